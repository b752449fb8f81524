// The host parameters: names and labels, host writes with clamping and
// detents, the automation query, and the value texts that show the
// conversion into physical units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "TestHost.h"

using namespace testhost;

namespace {

int slotOf(int index)
{
    return static_cast<int>(std::find(std::begin(stateParameters), std::end(stateParameters), index)
        - std::begin(stateParameters));
}

// Stores a state parameter exactly, past detents and host clamping: a chunk
// carries values as they are.
void load(const Instance& fx, int index, float value)
{
    std::array<float, stateCount> slots = programZeroSlots();
    slots[static_cast<size_t>(slotOf(index))] = value;
    Chunk chunk = makeChunk(slots);
    ASSERT_EQ(setChunk(fx, chunk.data()), 1) << "index " << index << " value " << value;
}

TEST(Parameters, NamesAndLabelsFillEightBytes)
{
    const char* expected[parameterCount][2] = {
        { "Gain", "dB" },
        { "Ratio", "" },
        { "Thresh", "dB" },
        { "Attack", "ms" },
        { "Release", "s" },
        { "Timing", "" },
        { "SC Src", "" },
        { "SC HPF", "Hz" },
        { "Mix", "%" },
        { "Power", "" },
        { "Bypass", "" },
        { "GR", "dB" },
        { "Input", "dB" },
        { "Output", "dB" },
        { "Version", "" },
        { "Meter", "" },
        { "Needle", "" },
        { "Active", "" },
    };
    Instance fx;
    for (int i = 0; i < parameterCount; ++i) {
        for (int which : { 0, 1 }) {
            TextAnswer answer = askText(
                fx, which == 0 ? effGetParamName : effGetParamLabel, i, paramTextCapacity);
            EXPECT_EQ(answer.result, 1);
            EXPECT_EQ(answer.text, expected[i][which]) << "parameter " << i;
            EXPECT_TRUE(answer.filled) << "parameter " << i;
            EXPECT_FALSE(answer.overrun) << "parameter " << i;
        }
    }
}

TEST(Parameters, LabelOfAnUnknownIndexIsEmpty)
{
    Instance fx;
    for (int32_t index : { parameterCount, 100, -1, std::numeric_limits<int32_t>::min() }) {
        TextAnswer answer = askText(fx, effGetParamLabel, index, paramTextCapacity);
        EXPECT_EQ(answer.result, 1) << index;
        EXPECT_EQ(answer.text, "") << index;
        EXPECT_TRUE(answer.filled) << index;
        EXPECT_FALSE(answer.overrun) << index;
    }
}

TEST(Parameters, TextRequestsWithoutABufferWriteNothing)
{
    Instance fx;
    EXPECT_EQ(fx.dispatch(effGetParamName, 0), 1);
    EXPECT_EQ(fx.dispatch(effGetParamLabel, 99), 1);
    EXPECT_EQ(fx.dispatch(effGetParamDisplay, parameterCount - 1), 1);
    EXPECT_EQ(fx.dispatch(effGetParamName, parameterCount), 0);
    EXPECT_EQ(fx.dispatch(effGetParamDisplay, parameterCount), 0);
}

TEST(Parameters, HostWritesAreClamped)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        int index;
        float value;
        float stored;
    } cases[] = {
        { 0, 0.25f, 0.25f },
        { 0, 1.5f, 1.0f },
        { 0, -0.2f, 0.0f },
        { 0, -0.0f, -0.0f },
        { 0, tiny, tiny },
        { 3, 0.3f, 0.3f },
        { 8, 2.0f, 1.0f },
        { 4, -1e30f, 0.0f },
        { 6, 0.7f, 0.0f },
        { 6, 1.0f, 0.0f },
        { 9, 7.0f, 1.0f },
        { 9, -3.0f, 0.0f },
        { 5, 1e30f, 1.0f },
        { 15, -5.0f, 0.0f },
    };
    for (const auto& c : cases) {
        Instance fx;
        fx.set(c.index, c.value);
        EXPECT_EQ(bitsOf(fx.get(c.index)), bitsOf(c.stored))
            << "index " << c.index << " value " << c.value << " stored " << fx.get(c.index);
    }
}

// A stepped control selects a detent: the one it is on (within a thousandth
// of a step), else the next one in the direction the host's control moves.
TEST(Parameters, SteppedControlsSnapInTheirDirectionOfTravel)
{
    struct Write {
        float value;
        float stored;
    };
    const struct {
        const char* what;
        int index;
        float startFromUnknown; // loaded by chunk, no position known; < 0: fresh instance
        std::vector<Write> writes;
    } cases[] = {
        { "up from rest", 5, 0.0f, { { 0.3f, 0.5f }, { 0.2f, 0.0f }, { 0.2f, 0.0f } } },
        { "near a detent", 5, 0.0f, { { 0.4996f, 0.5f } } },
        { "just off a detent", 5, 1.0f, { { 0.498f, 0.0f } } },
        { "on a detent", 5, -1.0f,
            { { 0.9f, 1.0f }, { 0.5f, 0.5f }, { 0.0f, 0.0f }, { 1.0f, 1.0f } } },
        { "a slider's small moves", 5, -1.0f,
            { { 0.5f, 0.5f }, { 0.6f, 1.0f }, { 0.55f, 0.5f }, { 0.55f, 0.5f }, { 0.58f, 1.0f } } },
        { "a jump from the top", 5, -1.0f, { { 1.0f, 1.0f }, { 0.3f, 0.0f } } },
        { "a jump of exactly half a step", 5, -1.0f,
            { { 0.5f, 0.5f }, { 0.55f, 1.0f }, { 0.8f, 0.5f } } },
        { "Power down from on", 9, -1.0f, { { 0.9f, 0.0f } } },
        { "Power up from off", 9, 0.0f, { { 0.1f, 1.0f } } },
        { "Bypass up from off", 10, -1.0f, { { 0.2f, 1.0f } } },
        { "Version down from Modern", 14, -1.0f, { { 0.9f, 0.0f } } },
        { "SC HPF down from 220 Hz", 7, -1.0f, { { 0.8f, 0.5f } } },
        { "Meter down from GR", 15, -1.0f, { { 0.3f, 0.0f } } },
        { "Meter up from GR", 15, -1.0f, { { 0.7f, 1.0f } } },
    };
    for (const auto& c : cases) {
        Instance fx;
        if (c.startFromUnknown >= 0.0f)
            load(fx, c.index, c.startFromUnknown);
        int step = 0;
        for (const Write& w : c.writes) {
            fx.set(c.index, w.value);
            EXPECT_EQ(fx.get(c.index), w.stored)
                << c.what << ", write " << step << " of " << w.value;
            ++step;
        }
    }
}

TEST(Parameters, ProgramsAndChunksForgetTheHostsLastPosition)
{
    {
        Instance fx;
        trackTimingPosition(fx);
        EXPECT_TRUE(timingPositionKept(fx)) << "the probe itself";
    }
    {
        Instance fx;
        trackTimingPosition(fx);
        ASSERT_EQ(fx.dispatch(effSetProgram, 0, 8), 1); // Timing Fix+Man
        EXPECT_FALSE(timingPositionKept(fx)) << "after a program change";
    }
    {
        Instance fx;
        trackTimingPosition(fx);
        std::array<float, stateCount> slots = programZeroSlots();
        slots[5] = 1.0f;
        Chunk chunk = makeChunk(slots);
        ASSERT_EQ(setChunk(fx, chunk.data()), 1);
        EXPECT_FALSE(timingPositionKept(fx)) << "after a chunk load";
    }
}

TEST(Parameters, AutomatableAreTheControlsButSidechainSource)
{
    Instance fx;
    for (int32_t index = -2; index <= parameterCount + 1; ++index) {
        const bool expected = (index >= 0 && index <= 5) || (index >= 7 && index <= 10)
            || index == 14 || index == 15;
        EXPECT_EQ(fx.dispatch(effCanBeAutomated, index), expected ? 1 : 0) << index;
    }
    EXPECT_EQ(fx.dispatch(effCanBeAutomated, std::numeric_limits<int32_t>::min()), 0);
}

TEST(Parameters, ReadsOutsideTheTableAnswerZero)
{
    Instance fx;
    for (int32_t index : { parameterCount, -1, 1000, std::numeric_limits<int32_t>::min(),
             std::numeric_limits<int32_t>::max() })
        EXPECT_EQ(bitsOf(fx.get(index)), bitsOf(0.0f)) << index;
}

// The texts show the conversion into physical units at its ends, its
// middle and the boundaries of the stepped controls.
TEST(Parameters, ValueTextsShowPhysicalValues)
{
    const struct {
        int index;
        float value;
        const char* text;
    } cases[] = {
        { 0, 0.0f, "OFF" },
        { 0, 0.002f, "-0.0" },
        { 0, 0.25f, "7.4" },
        { 0, 1.0f, "30.0" },
        { 1, 0.0f, "2.0:1" },
        { 1, 0.5f, "6.0:1" },
        { 1, 1.0f, "10.0:1" },
        { 2, 0.0f, "-40.0" },
        { 2, 0.49166667f, "-10.5" },
        { 2, 0.9991f, "19.9" },
        { 2, 0.99925f, "OFF" },
        { 2, 1.0f, "OFF" },
        { 3, 0.0f, "0.5" },
        { 3, 0.5f, "12.2" },
        { 3, 1.0f, "300.0" },
        { 4, 0.0f, "0.05" },
        { 4, 0.5f, "0.71" },
        { 4, 1.0f, "10.00" },
        { 5, 0.0f, "Fixed" },
        { 5, 0.24f, "Fixed" },
        { 5, 0.25f, "Manual" },
        { 5, 0.3f, "Manual" },
        { 5, 0.5f, "Manual" },
        { 5, 0.75f, "Fix+Man" },
        { 5, 1.0f, "Fix+Man" },
        { 6, 0.0f, "Int" },
        { 7, 0.0f, "OFF" },
        { 7, 0.24f, "OFF" },
        { 7, 0.25f, "80" },
        { 7, 0.5f, "80" },
        { 7, 0.75f, "220" },
        { 7, 1.0f, "220" },
        { 8, 0.0f, "0" },
        { 8, 0.72f, "72" },
        { 8, 1.0f, "100" },
        { 9, 1.0f, "ON" },
        { 9, 0.51f, "ON" },
        { 9, 0.5f, "OFF" },
        { 9, 0.0f, "OFF" },
        { 10, 1.0f, "ON" },
        { 10, 0.5f, "OFF" },
        { 14, 1.0f, "Modern" },
        { 14, 0.5f, "Modern" },
        { 14, 0.49f, "Vintage" },
        { 14, 0.0f, "Vintage" },
        { 15, 0.2f, "Input" },
        { 15, 0.25f, "GR" },
        { 15, 0.74f, "GR" },
        { 15, 0.75f, "Output" },
    };
    for (const auto& c : cases) {
        Instance fx;
        load(fx, c.index, c.value);
        TextAnswer answer = askText(fx, effGetParamDisplay, c.index, paramTextCapacity);
        EXPECT_EQ(answer.result, 1);
        EXPECT_EQ(answer.text, c.text) << "index " << c.index << " at " << c.value;
        EXPECT_TRUE(answer.filled) << "index " << c.index << " at " << c.value;
        EXPECT_FALSE(answer.overrun) << "index " << c.index << " at " << c.value;
    }
}

// Before any audio the readings rest: no reduction, levels at the floor.
TEST(Parameters, ReadingTextsOfAFreshInstance)
{
    const struct {
        float meter; // Meter, which selects what Needle shows
        int index;
        const char* text;
    } cases[] = {
        { 0.5f, 11, "0.0" },
        { 0.5f, 12, "-inf" },
        { 0.5f, 13, "-inf" },
        { 0.5f, 17, "Active" },
        { 0.5f, 16, "0.0" },
        { 0.25f, 16, "0.0" },
        { 0.24f, 16, "-inf" },
        { 1.0f, 16, "-inf" },
    };
    for (const auto& c : cases) {
        Instance fx;
        load(fx, 15, c.meter);
        TextAnswer answer = askText(fx, effGetParamDisplay, c.index, paramTextCapacity);
        EXPECT_EQ(answer.text, c.text) << "index " << c.index << " with Meter " << c.meter;
        EXPECT_TRUE(answer.filled);
    }
}

TEST(Parameters, InstancesShareNothing)
{
    Instance a, b;
    const Snapshot before = snapshot(b);
    a.set(0, 0.9f);
    a.set(5, 0.0f);
    a.dispatch(effSetProgram, 0, 4);
    a.dispatch(effSetBypass, 0, 1);
    EXPECT_EQ(snapshot(b), before);
    EXPECT_FALSE(refreshPending(b));
    Stereo in(64), out(64);
    b->processReplacing(b.get(), in.channels(), out.channels(), 64);
    EXPECT_EQ(b.get(17), 1.0f) << "host bypass of another instance";
}

} // namespace
