// The dry path alone: the dry signal comes out exactly the latency late,
// the processed one at once, the wet share blends between them, what
// leaves is cleaned, the output meter gets the frame's mean power, and a
// mono call leaves the second channel alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "StageTest.h"
#include "stages/DryPath.h"

using kiln::stage::DryPath;
using kiln::stage::Meters;

namespace {

// Interleaved frames of noise.
std::vector<float> noise(std::size_t frames, std::uint32_t seed)
{
    std::vector<float> v(2 * frames);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    }
    return v;
}

// The whole signal through the path in passes of uneven lengths (at most
// 32, as the engine's): both channels out.
template <std::size_t latency>
std::vector<float> rendered(const std::vector<float>& dry, const std::vector<float>& processed,
    float wetShare, Meters& meter)
{
    const int frames = static_cast<int>(dry.size() / 2);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* const channels[2] = { left.data(), right.data() };
    const std::vector<float> shares(32, wetShare);
    DryPath<latency> path;
    const int lengths[] = { 1, 7, 32, 3, 17, 32, 2 };
    int start = 0;
    for (int k = 0; start < frames; ++k) {
        const int count = std::min(lengths[k % 7], frames - start);
        path.template pass<2>(dry.data() + 2 * start, processed.data() + 2 * start, shares.data(),
            channels, start, count, meter);
        start += count;
    }
    std::vector<float> out(dry.size());
    for (std::size_t n = 0; n < left.size(); ++n) {
        out[2 * n] = left[n];
        out[2 * n + 1] = right[n];
    }
    return out;
}

template <std::size_t latency> void expectDelayedByTheLatency()
{
    const std::vector<float> dry = noise(300, 1), processed = noise(300, 2);
    Meters meter;
    meter.configure(48000.0);
    const std::vector<float> dryOut = rendered<latency>(dry, processed, 0.0f, meter);
    for (std::size_t i = 0; i < dry.size(); ++i) {
        const float expected = i < 2 * latency ? 0.0f : dry[i - 2 * latency];
        ASSERT_EQ(dryOut[i], expected) << "latency " << latency << ", sample " << i;
    }
    EXPECT_EQ(rendered<latency>(dry, processed, 1.0f, meter), processed);
    const std::vector<float> blend = rendered<latency>(dry, processed, 0.25f, meter);
    for (std::size_t i = 2 * latency; i < dry.size(); ++i) {
        const float d = dry[i - 2 * latency], p = processed[i];
        ASSERT_NEAR(blend[i], 0.75f * d + 0.25f * p, 1e-6f) << "sample " << i;
    }
}

TEST(StageDryPath, DryIsTheInputDelayedByTheLatency)
{
    expectDelayedByTheLatency<4>();
    expectDelayedByTheLatency<8>();
}

TEST(StageDryPath, OutputIsCleanedAndMetered)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> processed
        = { std::nanf(""), -inf, inf, 2e6f, -3e6f, 0.5f, 1e6f, -1e6f };
    const std::vector<float> expected = { 0.0f, 0.0f, 0.0f, 1e6f, -1e6f, 0.5f, 1e6f, -1e6f };
    Meters meter;
    meter.configure(48000.0);
    EXPECT_EQ(rendered<4>(std::vector<float>(processed.size()), processed, 1.0f, meter), expected);

    // A steady frame (0.6, 0.2): mean power 0.2, after ten time constants.
    const std::vector<float> steady = [] {
        std::vector<float> v;
        for (int n = 0; n < 144000; ++n)
            v.insert(v.end(), { 0.6f, 0.2f });
        return v;
    }();
    Meters steadyMeter;
    steadyMeter.configure(48000.0);
    rendered<4>(steady, steady, 1.0f, steadyMeter);
    EXPECT_NEAR(steadyMeter.out, 0.2, stage_test::restingTolerance(0.2, 0.3, 48000.0));
    EXPECT_EQ(steadyMeter.in, 0.0f);
}

TEST(StageDryPath, MonoLeavesTheSecondChannelAlone)
{
    DryPath<4> path;
    path.ring[1][1] = 0.125f; // a second channel's delayed sample, kept
    Meters meter;
    meter.configure(48000.0);
    const float dry[16] = { 0.5f, 0.0f, 0.25f, 0.0f, -0.5f, 0.0f, 0.75f, 0.0f, 1.0f, 0.0f, 0.3f,
        0.0f, 0.2f, 0.0f, 0.1f, 0.0f };
    const float processed[16] = {}, shares[8] = {};
    float out[8], untouched[8] = { 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f };
    float* const channels[2] = { out, untouched };
    path.pass<1>(dry, processed, shares, channels, 0, 8, meter);
    const float expected[8] = { 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.25f, -0.5f, 0.75f };
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(out[n], expected[n]) << n;
        EXPECT_EQ(untouched[n], 9.0f) << n;
    }
    // One channel's power is the meter's own: 0.75^2 last, on a meter of 0.
    Meters fresh;
    fresh.configure(48000.0);
    fresh.output(0.5625f);
    Meters single;
    single.configure(48000.0);
    DryPath<4> last;
    for (int i = 0; i < 4; ++i)
        last.ring[i][0] = 0.75f;
    const float zero[2] = {}, none[1] = {};
    float one[1];
    float* const oneChannel[2] = { one, nullptr };
    last.pass<1>(zero, zero, none, oneChannel, 0, 1, single);
    EXPECT_EQ(single.out, fresh.out);
}

} // namespace
