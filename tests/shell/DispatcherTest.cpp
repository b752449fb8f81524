// The dispatcher's own opcodes: identity, capabilities, sample rate, block
// size, suspend and resume, bypass, and the refusal of every other opcode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "TestHost.h"

using namespace testhost;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(Dispatcher, AnswersTheFixedQueries)
{
    Instance fx;
    const struct {
        int32_t opcode;
        intptr_t result;
    } cases[] = {
        { effOpen, 1 },
        { effGetProgram, 0 },
        { effGetPlugCategory, 1 },
        { effGetVendorVersion, 100 },
        { effGetVstVersion, 2400 },
        { effStartProcess, 1 },
        { effStopProcess, 1 },
    };
    const Snapshot before = snapshot(fx);
    for (const auto& c : cases)
        EXPECT_EQ(fx.dispatch(c.opcode, 3, 5), c.result) << "opcode " << c.opcode;
    EXPECT_EQ(snapshot(fx), before);
    EXPECT_FALSE(refreshPending(fx));
}

TEST(Dispatcher, IdentityTextsFillTheirWholeBuffers)
{
    Instance fx;
    const struct {
        int32_t opcode;
        size_t capacity;
        const char* text;
    } cases[] = {
        { effGetEffectName, effectNameCapacity, "Marrowlight" },
        { effGetVendorString, vendorStringCapacity, "Varnholt" },
        { effGetProductString, productStringCapacity, "Marrowlight" },
    };
    for (const auto& c : cases) {
        TextAnswer answer = askText(fx, c.opcode, 0, c.capacity);
        EXPECT_EQ(answer.result, 1);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_TRUE(answer.filled) << c.text << ": not zero-padded to " << c.capacity;
        EXPECT_FALSE(answer.overrun) << c.text;
        EXPECT_EQ(fx.dispatch(c.opcode, 0, 0, nullptr), 1) << "null buffer";
    }
}

TEST(Dispatcher, ClaimsOnlyTheBypassCapability)
{
    Instance fx;
    const struct {
        const char* capability;
        intptr_t result;
    } cases[] = {
        { "bypass", 1 },
        { "Bypass", 0 },
        { "bypass ", 0 },
        { "bypas", 0 },
        { "", 0 },
        { "sendVstEvents", 0 },
        { "receiveVstMidiEvent", 0 },
        { "offline", 0 },
    };
    for (const auto& c : cases) {
        char buffer[32] = {};
        std::strcpy(buffer, c.capability);
        EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, buffer), c.result) << '"' << c.capability << '"';
    }
    EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, nullptr), 0);
}

TEST(Dispatcher, RefusesEveryOpcodeItDoesNotAnswer)
{
    const std::set<int32_t> answered = { 0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 23, 24, 26, 29, 35, 44,
        45, 47, 48, 49, 51, 58, 71, 72 };
    std::vector<int32_t> refused = { -1, -1000, std::numeric_limits<int32_t>::min(), 73, 1000,
        std::numeric_limits<int32_t>::max() };
    for (int32_t opcode = 0; opcode <= 72; ++opcode)
        if (answered.count(opcode) == 0)
            refused.push_back(opcode);

    Instance fx;
    fx.dispatch(effSetProgram, 0, 5);
    nextNotification(fx);
    const Snapshot before = snapshot(fx);
    for (int32_t opcode : refused) {
        // A name for effSetProgramName (4), a buffer for anything that might write.
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        char copy[sizeof buffer];
        std::memcpy(copy, buffer, sizeof buffer);
        EXPECT_EQ(fx.dispatch(opcode, 1, 1, buffer, 44100.0f), 0) << "opcode " << opcode;
        EXPECT_EQ(std::memcmp(buffer, copy, sizeof buffer), 0) << "opcode " << opcode << " wrote";
    }
    EXPECT_EQ(snapshot(fx), before);
    const Notification next = nextNotification(fx);
    EXPECT_FALSE(next.refreshed());
    EXPECT_EQ(next.frames, 2560) << "a refused opcode changed the sample rate";
}

// The rate is applied by the next audio callback; the notification period
// (50 ms of frames) shows which rate the engine was prepared with.
TEST(Dispatcher, SampleRateAcceptedFrom8To192kHz)
{
    const struct {
        float rateHz;
        intptr_t result;
        int32_t framesToNotification; // in 100-frame blocks, from the rate in force
    } cases[] = {
        { 8000.0f, 1, 400 },
        { 192000.0f, 1, 9600 },
        { 96000.0f, 1, 4800 },
        { 44100.0f, 1, 2300 },
        { 7999.9f, 0, 2300 },
        { std::nextafter(192000.0f, infinity), 0, 2300 },
        { 0.0f, 0, 2300 },
        { -48000.0f, 0, 2300 },
        { nan, 0, 2300 },
        { infinity, 0, 2300 },
        { -infinity, 0, 2300 },
    };
    for (const auto& c : cases) {
        Instance fx;
        EXPECT_EQ(fx.dispatch(effSetSampleRate, 0, 0, nullptr, c.rateHz), c.result) << c.rateHz;
        EXPECT_EQ(nextNotification(fx, 100).frames, c.framesToNotification) << c.rateHz;
    }
}

TEST(Dispatcher, TheLastOfSeveralRatesIsTheOneApplied)
{
    Instance fx;
    Stereo in(300), out(300);
    fx->processReplacing(fx.get(), in.channels(), out.channels(), 300); // at 44100 Hz
    fx.dispatch(effSetSampleRate, 0, 0, nullptr, 8000.0f);
    fx.dispatch(effSetSampleRate, 0, 0, nullptr, 16000.0f);
    // 300 frames already counted; 16 kHz notifies every 800.
    EXPECT_EQ(nextNotification(fx, 100).frames, 500);
    EXPECT_EQ(nextNotification(fx, 100).frames, 800);
}

TEST(Dispatcher, BlockSizeAcceptedFromOneFrameTo1048576)
{
    Instance fx;
    const struct {
        intptr_t frames;
        intptr_t result;
    } cases[] = {
        { 1, 1 },
        { 512, 1 },
        { 1048576, 1 },
        { 0, 0 },
        { -1, 0 },
        { 1048577, 0 },
        { std::numeric_limits<intptr_t>::min(), 0 },
        { std::numeric_limits<intptr_t>::max(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fx.dispatch(effSetBlockSize, 0, c.frames), c.result) << c.frames;
}

TEST(Dispatcher, HostBypassSwitchesTheEffectToStandby)
{
    Instance fx;
    Stereo in(64), out(64);
    const struct {
        intptr_t value;
        float active;
        const char* text;
    } cases[] = { { 7, 0.0f, "Standby" }, { 0, 1.0f, "Active" }, { -1, 0.0f, "Standby" },
        { 0, 1.0f, "Active" } };
    for (const auto& c : cases) {
        EXPECT_EQ(fx.dispatch(effSetBypass, 0, c.value), 1);
        fx->processReplacing(fx.get(), in.channels(), out.channels(), 64);
        EXPECT_EQ(fx.get(17), c.active) << "bypass " << c.value;
        EXPECT_EQ(askText(fx, effGetParamDisplay, 17, paramTextCapacity).text, c.text);
        // The Bypass parameter is the plug-in's own control, apart from the host's.
        EXPECT_EQ(fx.get(10), 0.0f);
        EXPECT_EQ(askText(fx, effGetParamDisplay, 10, paramTextCapacity).text, "OFF");
    }
}

// A reset clears the engine: after it, the instance sounds exactly like a
// fresh one; without it, the instance carries on from its history.
TEST(Dispatcher, OnlyResumeAndSampleRateResetTheEngine)
{
    const uint32_t seed = testSeed();
    SCOPED_TRACE(testing::Message() << "MARROWLIGHT_SEED=" << seed);
    Stereo history = noise(4096, 0.9f, seed);
    Stereo probe = noise(1024, 0.5f, seed + 1);

    auto play = [&](int32_t opcode, intptr_t value, float opt, bool withHistory) {
        Instance fx;
        fx.dispatch(effSetProgram, 0, 3);
        Stereo scratch(history.frames()), out(probe.frames());
        if (withHistory)
            run(fx, history, scratch, 512);
        if (opcode >= 0)
            fx.dispatch(opcode, 0, value, nullptr, opt);
        run(fx, probe, out, 512);
        return out;
    };
    const Stereo fresh = play(-1, 0, 0.0f, false);
    const Stereo carriedOn = play(-1, 0, 0.0f, true);

    const struct {
        const char* what;
        int32_t opcode;
        intptr_t value;
        float opt;
        bool resets;
    } cases[] = {
        { "resume", effMainsChanged, 1, 0.0f, true },
        { "same sample rate", effSetSampleRate, 0, 44100.0f, true },
        { "suspend", effMainsChanged, 0, 0.0f, false },
        { "open", effOpen, 0, 0.0f, false },
        { "start process", effStartProcess, 0, 0.0f, false },
        { "stop process", effStopProcess, 0, 0.0f, false },
        { "block size", effSetBlockSize, 512, 0.0f, false },
        { "refused rate", effSetSampleRate, 0, 7000.0f, false },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(play(c.opcode, c.value, c.opt, true) == (c.resets ? fresh : carriedOn))
            << c.what;
}

} // namespace
