// The audio and parameter callbacks neither allocate nor lock, counted by
// stand-ins for the allocator and pthread_mutex_lock that the plug-in binds
// to; and the one allocation of an instance is undone on failure and on
// close.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "Interposer.h"
#include "TestHost.h"

using namespace testhost;

namespace {

TEST(RealTime, TheCountersSeeDeliberateCalls)
{
    interposer::startCounting();
    void* volatile block = std::malloc(16);
    std::free(block);
    int* volatile number = new int(3);
    delete number;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_GE(c.mallocs, 1) << c.describe();
    EXPECT_GE(c.frees, 1) << c.describe();
    EXPECT_EQ(c.news, 1) << c.describe();
    EXPECT_EQ(c.deletes, 1) << c.describe();
    EXPECT_EQ(c.mutexLocks, 1) << c.describe();
    EXPECT_EQ(c.liveBlocks, 0);
}

TEST(RealTime, AnInstanceIsOneAllocationFreedByClose)
{
    const vsthost::Module& plugin = module();
    ASSERT_TRUE(plugin.isOpen());
    interposer::startCounting();
    AEffect* fx = plugin.entry()(recordingMaster);
    const interposer::Counts created = interposer::stopCounting();
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(created.mallocs + created.callocs, 1) << created.describe();
    interposer::startCounting();
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
    const interposer::Counts closed = interposer::stopCounting();
    EXPECT_EQ(closed.frees, 1) << closed.describe();
    EXPECT_EQ(created.liveBlocks + closed.liveBlocks, 0);
}

TEST(RealTime, FailedAllocationAnswersNullAndLeavesNothing)
{
    const vsthost::Module& plugin = module();
    ASSERT_TRUE(plugin.isOpen());
    interposer::startCounting();
    interposer::failAllocations(true);
    AEffect* fx = plugin.entry()(recordingMaster);
    interposer::failAllocations(false);
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_EQ(fx, nullptr);
    EXPECT_GE(c.mallocs + c.callocs, 1) << "no allocation was attempted";
    EXPECT_EQ(c.liveBlocks, 0) << c.describe();

    Instance afterwards;
    EXPECT_NE(afterwards.get(), nullptr);
}

// After the first callback: nothing on the audio path may allocate or lock,
// including the reset it runs after a sample-rate change and the refresh
// report after a program change or chunk load.
TEST(RealTime, AudioAndParameterCallbacksNeitherAllocateNorLock)
{
    Instance fx;
    Stereo in = noise(4096, 0.8f, testSeed()), out(4096);
    fx->processReplacing(fx.get(), in.channels(), out.channels(), 256);
    void* address = nullptr;
    fx.dispatch(effGetChunk, 0, 0, &address);
    Chunk chunk;
    std::memcpy(chunk.data(), address, chunk.size());
    float** inputs = in.channels();
    float** outputs = out.channels();
    const float values[]
        = { 0.0f, 0.3f, 0.55f, 1.0f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN() };
    clearRecordedCalls();

    interposer::startCounting();
    for (int round = 0; round < 6; ++round) {
        fx.dispatch(effSetProgram, 0, round + 2);
        fx.dispatch(effSetSampleRate, 0, 0, nullptr, round % 2 == 0 ? 48000.0f : 8000.0f);
        fx.dispatch(effMainsChanged, 0, 1);
        fx.dispatch(effSetBypass, 0, round % 2);
        fx.dispatch(effGetChunk, 0, 0, &address);
        setChunk(fx, chunk.data());
        for (int32_t frames : { 1, 127, 128, 129, 300, 4096 }) {
            fx->processReplacing(fx.get(), inputs, outputs, frames);
            fx->process(fx.get(), inputs, outputs, frames);
            for (int32_t index = -1; index <= parameterCount; ++index) {
                fx->setParameter(fx.get(), index, values[(index + 1 + frames) % 7]);
                (void)fx->getParameter(fx.get(), index);
            }
        }
    }
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_EQ(c.total(), 0) << c.describe();
    EXPECT_FALSE(fx.calls().empty()) << "no notification ran inside the counted calls";
}

} // namespace
