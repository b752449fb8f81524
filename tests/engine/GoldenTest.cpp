// The engine's exact output on fixed scenarios, pinned by hashes of the
// output bits and meter readings. Any rewrite for speed must leave every
// bit in place on both targets; a deliberate change of sound updates the
// table, and says why in its commit.
#include <gtest/gtest.h>

#include <cinttypes>

#include "EngineProbe.h"
#include "Scenarios.h"

using namespace scenarios;

namespace {

// The external side-chain with its high-pass: the plug-in never feeds it,
// but the engine offers it.
kiln::Parameters keyedSettings()
{
    kiln::Parameters p = settings(2, false, 6.0f, 3.0f, 0.5f, 6.0f);
    p.sidechain = 1;
    p.sidechainHz = 90.0f;
    return p;
}

struct Golden {
    Scenario scenario;
    std::uint64_t hash;
};

// The same on every target: the gain path's exponentials and logarithms
// are the project's own, in plain IEEE arithmetic. Three seconds each: the
// timing modes in both voicings, at gentle and at fast, heavy settings,
// still or automated between blocks; mono; and the external side-chain.
const Golden goldens[] = {
    { { "Fixed Modern", 3, settings(0, false, 4.0f, 10.0f, 0.3f, 0.0f), still, false },
        0x41f84ce4dc14bc00ull },
    { { "Manual Modern", 3, settings(1, false, 4.0f, 10.0f, 0.3f, 0.0f), still, false },
        0x4ba989b8ca1a990cull },
    { { "Fix+Man Modern", 3, settings(2, false, 4.0f, 10.0f, 0.3f, 0.0f), still, false },
        0x32f85ab38caa65b4ull },
    { { "Fixed Vintage", 3, settings(0, true, 4.0f, 10.0f, 0.3f, 0.0f), still, false },
        0xdee9731b857aa98dull },
    { { "Manual Vintage", 3, settings(1, true, 4.0f, 10.0f, 0.3f, 0.0f), still, false },
        0x0ae42d02fa7a7da4ull },
    { { "Fix+Man Vintage", 3, settings(2, true, 4.0f, 10.0f, 0.3f, 0.0f), still, false },
        0x4036fb76f7947e4bull },
    { { "Manual Modern fast heavy", 3, settings(1, false, 10.0f, 0.5f, 0.05f, 12.0f), still,
          false },
        0x083816b84eb26eb4ull },
    { { "Fix+Man Vintage slow", 3, settings(2, true, 2.0f, 300.0f, 10.0f, 3.0f), still, false },
        0x50303d5d5f67bb8dull },
    { { "Fixed Vintage swept", 3, settings(0, true, 4.0f, 2.0f, 0.1f, 0.0f), sweep, false },
        0x948e236dac50a4c0ull },
    { { "Manual Modern swept", 3, settings(1, false, 4.0f, 30.0f, 1.0f, 0.0f), sweep, false },
        0x856eb12770d3572aull },
    { { "Fix+Man Modern swept", 3, settings(2, false, 6.0f, 1.0f, 2.0f, 20.0f), sweep, false },
        0xd362f9ca671e5447ull },
    { { "everything", 6, settings(1, false, 4.0f, 10.0f, 0.3f, 0.0f), everything, true },
        0x8d13342c9651fcfdull },
    { { "mono Manual Vintage swept", 3, settings(1, true, 4.0f, 10.0f, 0.3f, 0.0f), sweep, false,
          1 },
        0x91f19dbc2bddededull },
    { { "keyed Fix+Man Modern, key high-pass", 3, keyedSettings(), sweep, false, 2, true },
        0x0a5e3dd3a81dac2eull },
};

TEST(Golden, OutputBitsMatchTheStoredHashes)
{
    for (const Golden& g : goldens) {
        const std::uint64_t h = hash(render(g.scenario));
        EXPECT_EQ(h, g.hash) << g.scenario.name << ": 0x" << std::hex << h;
    }
}

// The gain path's lanes and its scalar passes give the same bits: each
// scenario again with the scalar passes (armhf's) and with two lanes (SSE2's
// on x86_64, where AVX has four; Advanced SIMD's on arm64), and with two
// lanes in the baseline build of the loop, as a processor without AVX runs
// it.
TEST(Golden, EveryLaneWidthGivesTheSameBits)
{
    struct Limit {
        int width;
        void (*setUp)(kiln::OptoDSP&);
    };
    const Limit limits[] = {
        { 1, [](kiln::OptoDSP& e) { engine_test::Probe::limitLanes(e, 1); } },
        { 2, [](kiln::OptoDSP& e) { engine_test::Probe::limitLanes(e, 2); } },
        { 2,
            [](kiln::OptoDSP& e) {
                engine_test::Probe::limitLanes(e, 2);
                engine_test::Probe::useWideLoop(e, false);
            } },
    };
    for (const Golden& g : goldens)
        for (const Limit& limit : limits)
            EXPECT_EQ(hash(render(g.scenario, limit.setUp)), g.hash)
                << g.scenario.name << ", at most " << limit.width << " lanes";
}

// Where the processor has AVX2 the engine runs the AVX2 build of its
// sample loop, which the tests above pin; the baseline build must give the
// same bits.
TEST(Golden, BaselineBuildOfTheLoopGivesTheSameBits)
{
    if (!engine_test::Probe::wideLoop(kiln::OptoDSP {}))
        GTEST_SKIP() << "only the baseline loop runs here, and the tests above pin it";
    const auto baseline = [](kiln::OptoDSP& e) { engine_test::Probe::useWideLoop(e, false); };
    for (const Golden& g : goldens)
        EXPECT_EQ(hash(render(g.scenario, +baseline)), g.hash)
            << g.scenario.name << ", baseline loop";
}

} // namespace
