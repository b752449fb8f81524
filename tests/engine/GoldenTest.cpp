// The engine's exact output on fixed scenarios, pinned by hashes of the
// output bits and meter readings. Any rewrite for speed must leave every
// bit in place on both targets; a deliberate change of sound updates the
// table, and says why in its commit.
#include <gtest/gtest.h>

#include <cinttypes>
#include <sstream>
#include <string>
#include <vector>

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

// Where two renders first part, or an empty text where they agree bit for
// bit.
std::string firstDifference(const Render& a, const Render& b)
{
    using engine_test::bitsOf;
    std::ostringstream where;
    where.precision(9);
    const std::vector<float>* channels[2][2] = { { &a.left, &b.left }, { &a.right, &b.right } };
    for (std::size_t n = 0; n < a.left.size(); ++n) {
        for (int c = 0; c < 2; ++c) {
            const float x = (*channels[c][0])[n], y = (*channels[c][1])[n];
            if (bitsOf(x) != bitsOf(y)) {
                where << "frame " << n << ", channel " << c << ": " << x << " against " << y;
                return where.str();
            }
        }
    }
    for (std::size_t k = 0; k < a.meters.size(); ++k) {
        if (bitsOf(a.meters[k]) != bitsOf(b.meters[k])) {
            where << "meter " << k % 3 << " after block " << k / 3;
            return where.str();
        }
    }
    return {};
}

// Every processor target the machine has gives the bits of the default
// choice, which the test above pins: the gain path one sample at a time
// (armhf's form) and in each lane width, the baseline build of the sample
// loop and the AVX2 one, the measured filters frame by frame and as a
// wavefront.
TEST(Golden, EveryTargetGivesTheBitsOfTheDefault)
{
    for (const kiln::lanes::Target target : engine_test::targetsHere()) {
        for (const Golden& g : goldens) {
            const Render forced = render(g.scenario, kiln::OptoDSP(target));
            if (hash(forced) != g.hash)
                ADD_FAILURE() << g.scenario.name << ", target " << kiln::lanes::nameOf(target)
                              << ": " << firstDifference(forced, render(g.scenario));
        }
    }
}

// The engine runs the target it is given, names it, and never one above
// what the processor has: by default the best it has.
TEST(Golden, TargetIsChosenOnceWithinWhatTheProcessorHas)
{
    using kiln::lanes::Target;
    const kiln::OptoDSP standard;
    EXPECT_STREQ(standard.targetName(), kiln::lanes::nameOf(kiln::lanes::detected()));
    EXPECT_TRUE(kiln::lanes::processorHas(standard.target()));
    for (const Target target : engine_test::targetsHere())
        EXPECT_STREQ(kiln::OptoDSP(target).targetName(), kiln::lanes::nameOf(target));
    // Every target of every architecture: what the processor lacks gives
    // the best it has below it; another architecture's, the default.
    for (const Target wanted :
        { Target::scalar, Target::sse2, Target::avx, Target::avx2, Target::neon }) {
        const Target got = kiln::OptoDSP(wanted).target();
        EXPECT_TRUE(kiln::lanes::processorHas(got)) << kiln::lanes::nameOf(wanted);
        if (kiln::lanes::processorHas(wanted))
            EXPECT_STREQ(kiln::lanes::nameOf(got), kiln::lanes::nameOf(wanted));
        else
            EXPECT_STRNE(kiln::lanes::nameOf(got), kiln::lanes::nameOf(wanted));
    }
    // Copies run what the original runs.
    kiln::OptoDSP copy;
    copy = kiln::OptoDSP(Target::scalar);
    EXPECT_STREQ(copy.targetName(), "scalar");
}

} // namespace
