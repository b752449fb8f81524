// Hosts drive an instance in different orders; each order that real hosts
// use must work. Each sequence is compared with the plain order (create,
// audio) of a fresh instance, which sounds the same when the engine starts
// from the same state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "TestHost.h"

using namespace testhost;

namespace {

struct Played {
    Stereo out;
    int32_t framesToNotification;
};

// Runs 4096 frames of the same signal after the given host calls, then
// measures how far off the next notification is.
Played play(const std::function<void(const Instance&)>& before)
{
    Instance fx;
    before(fx);
    Stereo in = noise(4096, 0.7f, testSeed()), out(4096);
    run(fx, in, out, 512);
    for (size_t i = 0; i < out.frames(); ++i)
        EXPECT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << "frame " << i;
    return { out, nextNotification(fx, 64).frames };
}

TEST(HostOrder, EachOrderSoundsLikeAFreshInstance)
{
    const Played plain = play([](const Instance&) {});
    const struct {
        const char* what;
        std::function<void(const Instance&)> calls;
    } orders[] = {
        { "requests before effOpen",
            [](const Instance& fx) {
                askText(fx, effGetParamName, 0, paramTextCapacity);
                askText(fx, effGetParamDisplay, 3, paramTextCapacity);
                Chunk chunk = getChunk(fx);
                EXPECT_EQ(setChunk(fx, chunk.data()), 1);
                EXPECT_EQ(fx.dispatch(effSetBlockSize, 0, 512), 1);
                EXPECT_EQ(fx.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f), 1);
                EXPECT_EQ(fx.dispatch(effOpen), 1);
            } },
        { "suspend with no resume before it",
            [](const Instance& fx) { EXPECT_EQ(fx.dispatch(effMainsChanged, 0, 0), 1); } },
        { "resume before any sample rate",
            [](const Instance& fx) { EXPECT_EQ(fx.dispatch(effMainsChanged, 0, 1), 1); } },
        { "the usual start",
            [](const Instance& fx) {
                fx.dispatch(effOpen);
                fx.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
                fx.dispatch(effSetBlockSize, 0, 512);
                fx.dispatch(effMainsChanged, 0, 1);
                fx.dispatch(effStartProcess);
            } },
        { "stopped and suspended, then restarted",
            [](const Instance& fx) {
                fx.dispatch(effMainsChanged, 0, 1);
                fx.dispatch(effStartProcess);
                Stereo in = noise(2048, 0.9f, testSeed() + 3), out(2048);
                run(fx, in, out, 512);
                fx.dispatch(effStopProcess);
                fx.dispatch(effMainsChanged, 0, 0);
                // The notification counter runs on across a reset; start it afresh.
                nextNotification(fx, 64);
                fx.dispatch(effMainsChanged, 0, 1);
            } },
    };
    for (const auto& order : orders) {
        const Played played = play(order.calls);
        EXPECT_TRUE(played.out == plain.out) << order.what;
        EXPECT_EQ(played.framesToNotification, plain.framesToNotification) << order.what;
    }
}

TEST(HostOrder, AudioBeforeStartProcess)
{
    Instance fx;
    Stereo in = noise(1024, 0.5f, testSeed()), out(1024);
    run(fx, in, out, 256);
    EXPECT_EQ(fx.dispatch(effStartProcess), 1);
    run(fx, in, out, 256);
    EXPECT_EQ(fx.dispatch(effStopProcess), 1);
    run(fx, in, out, 256);
    EXPECT_FALSE(nextNotification(fx).calls.empty());
}

// Hosts that write parameters on their audio thread do so between blocks
// and from inside their own callback.
intptr_t writingMaster(
    AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    recordingMaster(effect, opcode, index, value, ptr, opt);
    if (opcode == audioMasterAutomate && index == 17) {
        effect->setParameter(effect, 0, 0.7f);
        effect->setParameter(effect, 5, 0.0f);
        (void)effect->getParameter(effect, 16);
    }
    return 0;
}

TEST(HostOrder, ParametersWrittenFromTheAudioThread)
{
    Instance fx(writingMaster);
    std::thread audio([&fx] {
        Stereo in = noise(512, 0.5f, testSeed()), out(512);
        for (int block = 0; block < 12; ++block) {
            fx.set(8, block % 2 == 0 ? 0.25f : 0.75f);
            fx.set(9, block % 2 == 0 ? 1.0f : 0.0f);
            fx->processReplacing(fx.get(), in.channels(), out.channels(), 512);
        }
    });
    audio.join();
    EXPECT_EQ(fx.get(0), 0.7f) << "written from inside the host callback";
    EXPECT_EQ(fx.get(5), 0.0f);
    EXPECT_EQ(fx.get(8), 0.75f);
    EXPECT_EQ(fx.get(9), 0.0f);
    EXPECT_EQ(fx.get(17), 0.0f) << "Power off reached the audio path";
    EXPECT_FALSE(fx.calls().empty());
}

} // namespace
