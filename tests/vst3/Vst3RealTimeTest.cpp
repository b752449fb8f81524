// Counted: process() neither allocates nor locks, whatever its parameter
// changes, programs and block sizes, and a refused request does not either;
// an instance is one allocation, freed by its last release.
#include <gtest/gtest.h>

#include "FactoryPresets.h"
#include "Interposer.h"
#include "Vst3Instance.h"

using testhost::Stereo;
using vst3test::Changes;
using vst3test::Instance;

namespace {

// Blocks of every program, with points for every parameter, counted.
void processes(
    Instance& p, std::vector<float*>& main, std::vector<float*>& keys, std::vector<float*>& outs)
{
    // The host's side is made before counting starts, as a host's is.
    std::vector<Changes> blocks(factory::presetCount);
    for (int program = 0; program < factory::presetCount; ++program) {
        Changes& c = blocks[static_cast<size_t>(program)];
        c.add(static_cast<vst3::ParamID>(kiln::vst3ProgramId), 0, program / 11.0);
        for (int i = 0; i < kiln::parameterCount; ++i)
            c.add(static_cast<vst3::ParamID>(kiln::parameterTable[i].vst3Id), 17 * (i + 1),
                static_cast<double>((program + i) % 5) / 4.0);
        c.queues.reserve(c.queues.size() + 1);
    }
    Changes reported;
    reported.queues.reserve(32);
    for (int i = 0; i < kiln::readingCount; ++i)
        reported.add(static_cast<vst3::ParamID>(kiln::parameterTable[kiln::readingParameter(i)].vst3Id), 0, 0.0);
    for (auto& q : reported.queues)
        q.points.reserve(64);
    interposer::startCounting();
    for (int program = 0; program < factory::presetCount; ++program)
        p.buses(main, keys, outs, 300 + 311 * program % 3000, &blocks[static_cast<size_t>(program)],
            &reported);
    p.buses(main, keys, outs, 0, nullptr, &reported);
    const interposer::Counts c = interposer::stopCounting();
    EXPECT_EQ(c.total(), 0) << c.describe();
}

// Each of the three plug-ins, the side-chain one keyed at Ext (SC Src moves
// through both positions with the other parameters).
TEST(Vst3RealTime, ProcessNeitherAllocatesNorLocks)
{
    for (int32_t cls : { vst3test::stereoClass, vst3test::monoClass, vst3test::sidechainClass }) {
        SCOPED_TRACE(cls);
        Instance p(cls);
        ASSERT_TRUE(p.ok());
        p.start(48000.0, 4096);
        Stereo in = testhost::noise(4096, 0.9f, testhost::testSeed()), out(4096);
        Stereo key = testhost::noise(4096, 0.9f, testhost::testSeed() + 1);
        std::vector<float*> main = { in.left.data(), in.right.data() };
        std::vector<float*> keys = { key.left.data(), key.right.data() };
        std::vector<float*> outs = { out.left.data(), out.right.data() };
        if (cls == vst3test::monoClass) {
            main.resize(1);
            outs.resize(1);
        }
        if (cls != vst3test::sidechainClass)
            keys.clear();
        processes(p, main, keys, outs);
    }
}

void oneAllocation(int32_t cls)
{
    void* f = vst3test::factory();
    ASSERT_NE(f, nullptr);
    vst3::PClassInfo info {};
    vst3test::t<vst3::FactoryTable>(f).getClassInfo(f, cls, &info);
    void* component = nullptr;
    interposer::startCounting();
    vst3test::t<vst3::FactoryTable>(f).createInstance(f, reinterpret_cast<const char*>(info.cid),
        reinterpret_cast<const char*>(vst3::iid::component.bytes), &component);
    const interposer::Counts created = interposer::stopCounting();
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(created.mallocs + created.callocs, 1) << created.describe();
    interposer::startCounting();
    vst3test::release(component);
    const interposer::Counts released = interposer::stopCounting();
    EXPECT_EQ(released.frees, 1) << released.describe();
    EXPECT_EQ(created.liveBlocks + released.liveBlocks, 0);
}

TEST(Vst3RealTime, AnInstanceIsOneAllocationFreedByItsLastRelease)
{
    for (int32_t cls : { vst3test::stereoClass, vst3test::monoClass, vst3test::sidechainClass }) {
        SCOPED_TRACE(cls);
        oneAllocation(cls);
    }
}

} // namespace
