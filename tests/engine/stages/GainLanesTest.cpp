// The gain path's lanes alone: the static curve and the reduction with its
// colour and gain, in lanes of 2 and 4 and through the builds a processor
// target runs, give every sample the bits one sample at a time gives, for
// every mode and voicing, stretches of any length and quiet ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lanes/Target.h"
#include "stages/GainLanes.h"

using kiln::Parameters;
using kiln::stage::Colour;
using kiln::stage::GainLanes;
using kiln::stage::MakeUpGain;
using kiln::stage::StaticCurve;
using kiln::stage::stretchFrames;

namespace {

// Checks that every way of running the gain path's lanes agrees bit for bit with the one-lane
// pass. The test builds one chain of stages per setting and a stretch of seeded pseudo-random
// inputs, then runs the curve pass and the gain pass through the one-lane, N-lane and built
// versions. Each run takes the chain by value, so whatever a pass changes in it cannot reach the
// next run. The three result arrays are then compared sample by sample over the frames that were
// asked for.
constexpr int stretch = stretchFrames;

// A stretch of the gain path's inputs.
struct Inputs {
    float envelope[stretch], raw[stretch], colour[stretch], square[stretch];
};

Inputs inputsFor(std::uint32_t seed, bool quiet)
{
    // The top 24 bits of the state divided by 2^24 fit a float exactly, so a draw can be 0 but
    // never reaches 1. The seed is this function's own copy, and the same seed gives the same
    // stretch again.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f; // 0 ... 1
    };
    Inputs in;
    for (int i = 0; i < stretch; ++i) {
        // The loud case spreads evenly in decibels from 1.5 down to 0.00015: a draw of 0.5 gives
        // 0.01 * 1.5 = 0.015. The quiet case stays below 1e-4.
        in.envelope[i] = quiet ? 1e-4f * next() : std::pow(10.0f, -4.0f * next()) * 1.5f;
        const float r = next();
        // Some without reduction, some above 9 dB (the onset whole), some
        // beyond the colour's 50 dB.
        in.raw[i] = r < 0.15f ? 0.0f : (r > 0.95f ? 60.0f * r : 20.0f * next());
        // Both signs occur here and in the next line, from -1 and from -0.5 up to just under 1 and
        // 0.5.
        in.colour[i] = 2.0f * next() - 1.0f;
        in.square[i] = next() - 0.5f;
    }
    return in;
}

struct Chain {
    Colour colour;
    StaticCurve curve;
    MakeUpGain makeUp;
};

Chain chainFor(bool vintage, int timing, float ratio, float threshold, float gainControl)
{
    Parameters p;
    p.vintage = vintage;
    p.timing = timing;
    p.ratio = ratio;
    p.thresholdDb = threshold;
    // The colour and the curve are configured with the same timing colour, so it is worked out
    // once from the finished parameters.
    const float timingColour = Colour::timingColourFor(p);
    Chain c;
    c.colour.configure(p, 48000.0, timingColour);
    c.curve.configure(p, timingColour);
    c.curve.follow(threshold, ratio);
    c.makeUp.configure(p);
    c.makeUp.follow(gainControl);
    return c;
}

struct Outputs {
    // Zeroed because a pass is asked for only the first count frames, which leaves the rest with a
    // defined value.
    float target[stretch] = {}, reduction[stretch] = {}, gain[stretch] = {};
};

// The scalar pass: one sample at a time, from a fresh copy of the chain.
Outputs scalar(Chain c, const Inputs& in, float threshold, int count)
{
    Outputs out;
    c.curve.pass<1>(in.envelope, out.target, 0, count);
    // The reduction comes from the random raw values, not from the curve's target, so a curve
    // mismatch cannot spread into the gain results.
    GainLanes<1>::gainPass(c.colour, c.curve, c.makeUp, threshold, in.raw, in.colour, in.square,
        out.reduction, out.gain, 0, count);
    return out;
}

template <int N> Outputs inLanes(Chain c, const Inputs& in, float threshold, int count)
{
    Outputs out;
    c.curve.pass<N>(in.envelope, out.target, 0, count);
    GainLanes<N>::gainPass(c.colour, c.curve, c.makeUp, threshold, in.raw, in.colour, in.square,
        out.reduction, out.gain, 0, count);
    return out;
}

// Through the builds the engine calls for a lane width (AVX for 4).
Outputs built(int width, Chain c, const Inputs& in, float threshold, int count)
{
    Outputs out;
    kiln::stage::curveLanes(width, c.curve, in.envelope, out.target, count);
    // This entry takes the make-up as a plain value in dB, where the template pass takes the whole
    // stage.
    kiln::stage::gainLanes(width, c.colour, c.curve, c.makeUp.makeUpDb, threshold, in.raw,
        in.colour, in.square, out.reduction, out.gain, count);
    return out;
}

bool sameBits(const float* a, const float* b, int count)
{
    // Comparing bytes tells +0 from -0 and lets identical NaNs match, neither of which a float
    // comparison does.
    return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(count)) == 0;
}

void expectSame(const Outputs& lanes, const Outputs& one, int count, const char* what)
{
    // One sample at a time, so that a failure names the first sample that differs. An ASSERT
    // leaves only this function, and the caller goes on to the next comparison.
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(sameBits(&lanes.target[i], &one.target[i], 1))
            << what << ": target " << i << ": " << lanes.target[i] << " against " << one.target[i];
        ASSERT_TRUE(sameBits(&lanes.reduction[i], &one.reduction[i], 1))
            << what << ": reduction " << i << ": " << lanes.reduction[i] << " against "
            << one.reduction[i];
        ASSERT_TRUE(sameBits(&lanes.gain[i], &one.gain[i], 1))
            << what << ": gain " << i << ": " << lanes.gain[i] << " against " << one.gain[i];
    }
}

TEST(StageGainLanes, LanesGiveTheScalarPassesBits)
{
    // Running AVX instructions on a processor that lacks them would crash the test, so the 4-lane
    // build waits for this check.
    const bool avx = kiln::lanes::processorHas(kiln::lanes::Target::avx);
    std::uint32_t seed = 7;
    for (bool vintage : { false, true }) {
        for (int timing : { 0, 1, 2 }) {
            for (float ratio : { 2.0f, 4.5f, 10.0f }) {
                for (float threshold : { -30.0f, -8.0f }) {
                    SCOPED_TRACE(::testing::Message()
                        << "vintage " << vintage << ", timing " << timing << ", ratio " << ratio
                        << ", threshold " << threshold);
                    const Chain chain = chainFor(vintage, timing, ratio, threshold, 6.5f);
                    // Each length from one frame up covers counts that don't fill the last group
                    // of lanes, such as 3 frames in lanes of 2 or 4.
                    for (int count = 1; count <= stretch; ++count) {
                        for (bool quiet : { false, true }) {
                            const Inputs in = inputsFor(seed++, quiet);
                            const Outputs one = scalar(chain, in, threshold, count);
                            expectSame(
                                inLanes<2>(chain, in, threshold, count), one, count, "2 lanes");
                            expectSame(
                                inLanes<4>(chain, in, threshold, count), one, count, "4 lanes");
                            if (kiln::stage::hasGainLanes) {
                                expectSame(built(2, chain, in, threshold, count), one, count,
                                    "the 2-lane build");
                                if (avx)
                                    expectSame(built(4, chain, in, threshold, count), one, count,
                                        "the AVX build");
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace
