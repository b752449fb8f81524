// The colour stage alone: without reduction it adds nothing; its signed
// source is the key through two low passes (100 Hz and 1 kHz), its depth
// scales with the threshold's distance from -20 dB and flips sign with the
// voicing; its squared source ignores a steady key and moves with a
// changing one, and in the manual modes reaches full depth at 6 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StageTest.h"
#include "stages/Colour.h"

using kiln::Parameters;
using kiln::stage::Colour;
using kiln::stage::Curve;

namespace {

struct Cell {
    Colour colour;
    Curve curve;
    float manualDepth;
};

Cell configured(bool vintage, int timing, double rate = 48000.0, float attackMs = 10.0f,
    float releaseSeconds = 0.3f)
{
    Parameters p;
    p.vintage = vintage;
    p.timing = timing;
    p.attackMs = attackMs;
    p.releaseSeconds = releaseSeconds;
    const float ratio = p.ratio;
    Cell s;
    const float timingColour = Colour::timingColourFor(p);
    s.colour.configure(p, rate, timingColour);
    s.curve = Curve::at(ratio, vintage);
    s.manualDepth = timingColour * s.curve.manualB3;
    return s;
}

float modulated(Cell& s, float raw, float colour, float square, float threshold = -20.0f)
{
    return s.colour.modulated<1>(raw, colour, square, s.curve, s.manualDepth, threshold);
}

TEST(StageColour, NoReductionNoColour)
{
    for (bool vintage : { false, true }) {
        for (int timing : { 0, 1, 2 }) {
            Cell s = configured(vintage, timing);
            for (float raw : { 0.0f, -0.0f, -3.0f })
                for (float source : { -1.0f, 0.0f, 0.7f })
                    EXPECT_EQ(modulated(s, raw, source, source), 0.0f) << raw << ", " << source;
            // No colour source, no colour; and never below no reduction.
            for (float raw : { 0.01f, 3.0f, 12.0f, 40.0f })
                EXPECT_EQ(modulated(s, raw, 0.0f, 0.0f), raw);
            EXPECT_EQ(modulated(s, 1.0f, vintage ? 1e6f : -1e6f, 0.0f), 0.0f);
        }
    }
}

// The signed source on a key of a tone: the two low passes' response.
TEST(StageColour, SignedSourceIsTheKeysLowEnd)
{
    const double rate = 48000.0;
    // A one-pole of corner fc at the rate: (1 - a) / |1 - a e^-jw|.
    const auto lowPass = [rate](double hz, double corner) {
        const double a = std::exp(-2.0 * stage_test::pi * corner / rate);
        const double w = 2.0 * stage_test::pi * hz / rate;
        return (1.0 - a) / std::sqrt(1.0 - 2.0 * a * std::cos(w) + a * a);
    };
    for (double hz : { 0.0, 50.0, 300.0, 4000.0 }) {
        Cell s = configured(false, 1, rate);
        std::vector<float> source(96000);
        for (std::size_t n = 0; n < source.size(); ++n) {
            const float key = hz == 0.0 ? 0.5f : stage_test::sine(0.5, hz, rate, n);
            float square;
            s.colour.step(key, 0.5f, source[n], square);
        }
        const double level = hz == 0.0
            ? static_cast<double>(source.back()) / 0.5
            : stage_test::amplitudeAt(source, 48000, 48000, hz, rate) / 0.5;
        const double expected = lowPass(hz, 100.0) * lowPass(hz, 1000.0);
        EXPECT_NEAR(level, expected, 0.002 * expected + 1e-6) << hz << " Hz";
    }
}

// The signed term's depth grows as the threshold falls, 10 x from -20 dB
// to -40 dB; Vintage turns it the other way round; it fades in with the
// reduction, in proportion near none.
TEST(StageColour, SignedDepthFollowsThresholdAndVoicing)
{
    const auto signedTerm = [](Cell& c, float raw, float threshold) {
        return static_cast<double>(modulated(c, raw, 0.05f, 0.0f, threshold)) - raw;
    };
    for (int timing : { 0, 1 }) {
        SCOPED_TRACE(timing);
        Cell modern = configured(false, timing), vintage = configured(true, timing);
        const float raw = 12.0f; // above 9 dB the onset is whole
        const double ulp = std::ldexp(1.0, -20); // of 12 and of the sums near it
        const double atMinus20 = signedTerm(modern, raw, -20.0f);
        ASSERT_GT(atMinus20, 0.0);
        EXPECT_NEAR(signedTerm(modern, raw, -40.0f), 10.0 * atMinus20, 12.0 * ulp);
        EXPECT_NEAR(signedTerm(modern, raw, 0.0f), 0.1 * atMinus20, 2.0 * ulp);
        EXPECT_LT(signedTerm(vintage, raw, -20.0f), 0.0);
        const double tiny = signedTerm(modern, 1e-4f, -20.0f),
                     small = signedTerm(modern, 1e-3f, -20.0f);
        EXPECT_GT(tiny, 0.0);
        EXPECT_NEAR(tiny / small, 0.1, 0.005);
    }
}

// A steady key leaves the squared source at 0 in every mode; a key whose
// level moves (a tone under a held envelope) does not.
TEST(StageColour, SquaredSourceMovesOnlyWithTheKey)
{
    const double rate = 48000.0;
    for (int timing : { 0, 1 }) {
        for (bool steady : { true, false }) {
            Cell s = configured(false, timing, rate);
            float lowest = 1.0f, highest = -1.0f;
            for (std::size_t n = 0; n < 96000; ++n) {
                const float key = steady ? 0.5f : stage_test::sine(0.5, 200.0, rate, n);
                float colour, square;
                s.colour.step(key, 0.5f, colour, square);
                if (n >= 48000) {
                    lowest = std::min(lowest, square);
                    highest = std::max(highest, square);
                }
            }
            if (steady) {
                EXPECT_LT(std::max(std::fabs(lowest), std::fabs(highest)), 1e-4f) << timing;
            } else {
                EXPECT_GT(highest - lowest, 0.1f) << timing;
            }
        }
    }
}

// In the manual modes the squared term grows with the reduction up to its
// full depth at 6 dB, and holds there (the shortest times: the deepest).
TEST(StageColour, ManualSquaredDepthIsFullFromSixDb)
{
    for (bool vintage : { false, true }) {
        for (int timing : { 1, 2 }) {
            SCOPED_TRACE(::testing::Message() << "vintage " << vintage << ", timing " << timing);
            Cell c = configured(vintage, timing, 48000.0, 0.5f, 0.05f);
            const auto squared = [&](float raw) {
                return static_cast<double>(modulated(c, raw, 0.0f, 1.0f)) - raw;
            };
            const double ulp = std::ldexp(1.0, -20), full = squared(6.0f);
            ASSERT_GT(std::fabs(full), 1000.0 * ulp);
            EXPECT_NEAR(squared(3.0f), 0.5 * full, 2.0 * ulp);
            EXPECT_NEAR(squared(12.0f), full, 2.0 * ulp);
        }
    }
}

} // namespace
