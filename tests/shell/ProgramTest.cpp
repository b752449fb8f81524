// The twelve factory programs: their names, what selecting one stores, and
// the report to the host that follows.
#include <gtest/gtest.h>

#include <limits>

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

} // namespace
