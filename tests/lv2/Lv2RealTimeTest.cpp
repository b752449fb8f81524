// hardRTCapable, counted: run() neither allocates nor locks, whatever its
// settings do, and an instance is one allocation, undone by cleanup and on
// a refused or failed instantiate.
#include <gtest/gtest.h>

#include <string>

#include "Interposer.h"
#include "Lv2Instance.h"

using lv2test::Instance;
using testhost::Stereo;

namespace {

TEST(Lv2RealTime, RunNeitherAllocatesNorLocks)
{
    ASSERT_NE(lv2test::descriptor(), nullptr);
    Instance lv2;
    Stereo in = testhost::noise(4096, 0.9f, testhost::testSeed()), out(4096);
    interposer::startCounting();
    for (int program = 0; program < factory::presetCount; ++program) {
        lv2.loadProgram(program);
        lv2.port(lv2ports::enabled) = static_cast<float>(program % 2);
        lv2.run(in, out, 300);
    }
    lv2.setting(0) = std::numeric_limits<float>::quiet_NaN();
    lv2.run(in, out, 4096);
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_EQ(c.total(), 0) << c.describe();
}

TEST(Lv2RealTime, AnInstanceIsOneAllocationFreedByCleanup)
{
    const LV2_Descriptor* d = lv2test::descriptor();
    ASSERT_NE(d, nullptr);
    const LV2_Feature* const none[] = { nullptr };
    interposer::startCounting();
    LV2_Handle h = d->instantiate(d, 48000.0, "", none);
    const interposer::Counts created = interposer::stopCounting();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(created.mallocs + created.callocs, 1) << created.describe();
    interposer::startCounting();
    d->cleanup(h);
    const interposer::Counts closed = interposer::stopCounting();
    EXPECT_EQ(closed.frees, 1) << closed.describe();
    EXPECT_EQ(created.liveBlocks + closed.liveBlocks, 0);
}

TEST(Lv2RealTime, RefusedAndFailedInstantiateLeaveNothing)
{
    const LV2_Descriptor* d = lv2test::descriptor();
    ASSERT_NE(d, nullptr);
    interposer::startCounting();
    EXPECT_EQ(d->instantiate(d, 4000.0, "", nullptr), nullptr);
    interposer::failAllocations(true);
    EXPECT_EQ(d->instantiate(d, 48000.0, "", nullptr), nullptr);
    interposer::failAllocations(false);
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_EQ(c.mallocs + c.callocs, 1)
        << "only the allowed rate tries to allocate: " << c.describe();
    EXPECT_EQ(c.liveBlocks, 0) << c.describe();
}

} // namespace
