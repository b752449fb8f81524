// The engine's exact output on fixed scenarios, pinned by hashes of the
// output bits and meter readings. Any rewrite for speed must leave every
// bit in place on both targets; a deliberate change of sound updates the
// table, and says why in its commit.
#include <gtest/gtest.h>

#include <cinttypes>

#include "Scenarios.h"

using namespace scenarios;

namespace {

struct Golden {
    Scenario scenario;
    std::uint64_t hash;
};

// The same on both targets: their libm gives the same bits for every call
// the engine makes. Three seconds each: the timing modes in both voicings, at gentle and at
// fast, heavy settings, still or automated between blocks.
const Golden goldens[] = {
    {{"Fixed Modern", 3, settings(0, false, 4.0f, 10.0f, 0.3f, 0.0f), still, false}, 0x9719ff03d7f22456ull},
    {{"Manual Modern", 3, settings(1, false, 4.0f, 10.0f, 0.3f, 0.0f), still, false}, 0x6b11578bbce0dcecull},
    {{"Fix+Man Modern", 3, settings(2, false, 4.0f, 10.0f, 0.3f, 0.0f), still, false}, 0xab3892da6f42d565ull},
    {{"Fixed Vintage", 3, settings(0, true, 4.0f, 10.0f, 0.3f, 0.0f), still, false}, 0x5289cb6f1533a386ull},
    {{"Manual Vintage", 3, settings(1, true, 4.0f, 10.0f, 0.3f, 0.0f), still, false}, 0xf99ba0e966962e10ull},
    {{"Fix+Man Vintage", 3, settings(2, true, 4.0f, 10.0f, 0.3f, 0.0f), still, false}, 0x9abcfb0af196afeeull},
    {{"Manual Modern fast heavy", 3, settings(1, false, 10.0f, 0.5f, 0.05f, 12.0f), still, false}, 0x2215ffd90d811968ull},
    {{"Fix+Man Vintage slow", 3, settings(2, true, 2.0f, 300.0f, 10.0f, 3.0f), still, false}, 0x730cda10f25974cdull},
    {{"Fixed Vintage swept", 3, settings(0, true, 4.0f, 2.0f, 0.1f, 0.0f), sweep, false}, 0xda418cfa8d9888e4ull},
    {{"Manual Modern swept", 3, settings(1, false, 4.0f, 30.0f, 1.0f, 0.0f), sweep, false}, 0xe44c41f89fb0e698ull},
    {{"Fix+Man Modern swept", 3, settings(2, false, 6.0f, 1.0f, 2.0f, 20.0f), sweep, false}, 0xcec58bb8fbe391d3ull},
    {{"everything", 6, settings(1, false, 4.0f, 10.0f, 0.3f, 0.0f), everything, true}, 0xd2522e0d97590022ull},
};

TEST(Golden, OutputBitsMatchTheStoredHashes)
{
    for (const Golden& g : goldens) {
        const std::uint64_t h = hash(render(g.scenario));
        EXPECT_EQ(h, g.hash) << g.scenario.name << ": 0x" << std::hex << h;
    }
}

}  // namespace
