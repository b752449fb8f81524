// The twelve factory programs: their names, what selecting one stores, and
// the report to the host that follows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "FactoryPresets.h"
#include "TestHost.h"

using namespace testhost;

namespace {

// What a host's program list shows: names cut to 23 characters.
const char* const listedNames[12] = {
    "Lead Vocal Before EQ",
    "Acoustic Guitar Paralle",
    "Banjo Warmth",
    "Lead Vocal Smooth",
    "Clap Room Lift",
    "Lead Vocal After EQ",
    "Group Glue",
    "Piano Parallel Lift",
    "Bass Weight",
    "Snare Top Punch",
    "Mono Drum Room",
    "Electric Guitar Picking",
};

// The programs as a user knows them, written down independently of the
// program table (the README's table): Gain dB, Ratio, Thresh dB, Attack ms,
// Release s, Timing, SC HPF Hz and Mix %. The host's texts round some of
// them further (23.97 ms shows as "24.0"), so a number agrees within half
// a unit of the last digit of each.
const char* const displayed[12][8] = {
    { "0.0", "6.0:1", "-10.5", "23.97", "0.245", "Manual", "220", "100" },
    { "2.2", "8.0:1", "-19.3", "23.22", "0.156", "Manual", "OFF", "60" },
    { "10.0", "8.0:1", "-19.0", "83.46", "0.416", "Manual", "220", "72" },
    { "9.5", "4.0:1", "-5.0", "1.86", "0.215", "Fix+Man", "OFF", "100" },
    { "7.5", "4.7:1", "-16.0", "6.26", "0.287", "Manual", "OFF", "100" },
    { "2.0", "3.0:1", "-7.3", "3.41", "0.245", "Manual", "OFF", "100" },
    { "0.0", "6.0:1", "-0.9", "12.25", "5.295", "Manual", "220", "85" },
    { "2.2", "8.0:1", "-19.3", "23.22", "0.156", "Manual", "OFF", "60" },
    { "6.5", "7.8:1", "-8.2", "4.13", "0.050", "Fix+Man", "OFF", "100" },
    { "4.8", "7.8:1", "-11.5", "3.63", "0.280", "Fix+Man", "OFF", "100" },
    { "3.5", "8.4:1", "-23.1", "45.45", "0.111", "Manual", "80", "80" },
    { "1.2", "3.0:1", "-19.8", "44.02", "0.117", "Manual", "220", "70" },
};

void expectStateOfProgram(const Instance& fx, int program)
{
    for (int slot = 0; slot < stateCount; ++slot)
        EXPECT_EQ(fx.get(stateParameters[slot]), factory::presets[program].values[slot])
            << "program " << program << ", slot " << slot;
}

TEST(Programs, NamesFillTwentyFourBytes)
{
    Instance fx;
    for (int32_t program = 0; program < 12; ++program) {
        TextAnswer listed = askText(fx, effGetProgramNameIndexed, program, programNameCapacity);
        EXPECT_EQ(listed.result, 1);
        EXPECT_EQ(listed.text, listedNames[program]);
        EXPECT_TRUE(listed.filled) << program;
        EXPECT_FALSE(listed.overrun) << program;

        ASSERT_EQ(fx.dispatch(effSetProgram, 0, program), 1);
        TextAnswer current = askText(fx, effGetProgramName, 0, programNameCapacity);
        EXPECT_EQ(current.result, 1);
        EXPECT_EQ(current.text, listedNames[program]);
        EXPECT_TRUE(current.filled) << program;
        EXPECT_FALSE(current.overrun) << program;
    }
    EXPECT_EQ(fx.dispatch(effGetProgramNameIndexed, 5, 0, nullptr), 1);
    EXPECT_EQ(fx.dispatch(effGetProgramName, 0, 0, nullptr), 1);
}

TEST(Programs, SelectingOneStoresItsValuesAsTheyAre)
{
    for (int program = 0; program < 12; ++program) {
        Instance fx;
        fx.dispatch(effSetProgram, 0, program == 0 ? 5 : 0);
        fx.set(0, 0.9f);
        ASSERT_EQ(fx.dispatch(effSetProgram, 0, program), 1);
        expectStateOfProgram(fx, program);
        EXPECT_EQ(fx.dispatch(effGetProgram), program);
        EXPECT_EQ(fx.get(16), 1.0f) << "a reading changed";
    }
}

TEST(Programs, SelectionIsReportedOnceWithTheFinalValues)
{
    Instance fx;
    fx.dispatch(effSetProgram, 0, 3);
    fx.dispatch(effSetProgram, 0, 4);
    fx.dispatch(effSetProgram, 0, 9);
    const Notification first = nextNotification(fx);
    ASSERT_TRUE(first.refreshed());
    for (int slot = 0; slot < stateCount; ++slot) {
        ASSERT_LT(static_cast<size_t>(slot), first.calls.size());
        EXPECT_EQ(first.calls[static_cast<size_t>(slot)].index, stateParameters[slot]);
        EXPECT_EQ(first.calls[static_cast<size_t>(slot)].opt, factory::presets[9].values[slot]);
    }
    EXPECT_FALSE(nextNotification(fx).refreshed());
}

TEST(Programs, ReselectingTheCurrentOneKeepsTheEdits)
{
    Instance fx;
    fx.set(0, 0.9f);
    fx.set(5, 1.0f);
    const Snapshot before = snapshot(fx);
    EXPECT_EQ(fx.dispatch(effSetProgram, 0, 0), 1);
    EXPECT_EQ(snapshot(fx), before);
    EXPECT_FALSE(refreshPending(fx));
}

TEST(Programs, EditsKeepTheProgramNumberAndName)
{
    Instance fx;
    fx.dispatch(effSetProgram, 0, 3);
    fx.set(0, 0.1f);
    fx.set(9, 0.0f);
    EXPECT_EQ(fx.dispatch(effGetProgram), 3);
    EXPECT_EQ(askText(fx, effGetProgramName, 0, programNameCapacity).text, "Lead Vocal Smooth");
    EXPECT_EQ(factory::presets[3].values[0], 0.31893688f) << "the table itself is unchanged";
}

// Half a unit of the last digit of a number's text.
double halfUnit(const std::string& number)
{
    const std::size_t point = number.find('.');
    if (point == std::string::npos)
        return 0.5;
    return 0.5 * std::pow(10.0, -static_cast<double>(number.size() - point - 1));
}

// The same text, or both numbers within their rounding.
bool agrees(const std::string& shown, const std::string& known)
{
    if (shown == known)
        return true;
    char* end = nullptr;
    const double a = std::strtod(shown.c_str(), &end);
    if (end == shown.c_str() || *end != '\0')
        return false;
    const double b = std::strtod(known.c_str(), &end);
    if (end == known.c_str() || *end != '\0')
        return false;
    return std::fabs(a - b) <= halfUnit(shown) + halfUnit(known) + 1e-9;
}

TEST(Programs, ShowTheValuesTheyAreKnownBy)
{
    const int32_t shown[8] = { 0, 1, 2, 3, 4, 5, 7, 8 }; // Gain ... Timing, SC HPF, Mix
    Instance fx;
    for (int32_t program = 0; program < 12; ++program) {
        ASSERT_EQ(fx.dispatch(effSetProgram, 0, program), 1);
        for (int k = 0; k < 8; ++k) {
            const std::string text
                = askText(fx, effGetParamDisplay, shown[k], paramTextCapacity).text;
            EXPECT_TRUE(agrees(text, displayed[program][k]))
                << "program " << program << ", parameter " << shown[k] << " shows \"" << text
                << "\", known as " << displayed[program][k];
        }
    }
}

} // namespace
