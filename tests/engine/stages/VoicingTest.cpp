// The voicing alone: Modern passes the gain's signal flat, with its
// insertion and the measured filter's make-up; Vintage blocks DC (9 Hz
// corner), loses its insertion against the ratio and shelves the top by
// 1.1 dB, half of it at the corner (12 kHz, or 0.4 x the rate); the gain
// and the make-up scale it; the channels stay apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StageTest.h"
#include "stages/Voicing.h"

using kiln::Parameters;
using kiln::stage::Voicing;

namespace {

constexpr double filterMakeUpDb = 0.0090156; // 20 log10(1.0010391)

// Both channels (interleaved) through the voicing in stretches of 32
// frames, at a gain and make-up held throughout.
std::vector<float> voiced(bool vintage, float ratio, double rate, const std::vector<float>& in,
    float gain = 1.0f, float makeUp = 1.0f)
{
    Parameters p;
    p.vintage = vintage;
    p.ratio = ratio;
    Voicing v;
    v.configure(p, rate);
    const std::vector<float> gains(32, gain), makeUps(32, makeUp);
    std::vector<float> out(in.size());
    const std::size_t frames = in.size() / 2;
    for (std::size_t start = 0; start < frames; start += 32) {
        const int count = static_cast<int>(std::min<std::size_t>(32, frames - start));
        const float* dry = in.data() + 2 * start;
        float* processed = out.data() + 2 * start;
        const bool unit = makeUp == 1.0f;
        if (vintage)
            unit ? v.pass<true, true>(dry, gains.data(), makeUps.data(), processed, count)
                 : v.pass<true, false>(dry, gains.data(), makeUps.data(), processed, count);
        else
            unit ? v.pass<false, true>(dry, gains.data(), makeUps.data(), processed, count)
                 : v.pass<false, false>(dry, gains.data(), makeUps.data(), processed, count);
    }
    return out;
}

// The level (dB) of a tone through the voicing, on the left channel, its
// second second measured.
double toneDb(bool vintage, float ratio, double rate, double hz)
{
    const std::size_t frames = static_cast<std::size_t>(2.0 * rate);
    std::vector<float> in(2 * frames);
    for (std::size_t n = 0; n < frames; ++n)
        in[2 * n] = in[2 * n + 1] = stage_test::sine(0.5, hz, rate, n);
    const std::vector<float> out = voiced(vintage, ratio, rate, in);
    std::vector<float> left(frames);
    for (std::size_t n = 0; n < frames; ++n)
        left[n] = out[2 * n];
    return stage_test::dB(stage_test::amplitudeAt(left, frames / 2, frames / 2, hz, rate) / 0.5);
}

TEST(StageVoicing, ModernIsFlatWithItsInsertion)
{
    const double insertionDb = -0.00888;
    std::vector<float> in(2 * 4000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = i < 2000 ? 0.5f : static_cast<float>(std::sin(0.37 * static_cast<double>(i * i)));
    const double k = std::pow(10.0, (insertionDb + filterMakeUpDb) / 20.0);
    for (double rate : { 44100.0, 96000.0 }) {
        const std::vector<float> flat = voiced(false, 4.0f, rate, in);
        const std::vector<float> scaled = voiced(false, 4.0f, rate, in, 0.5f, 0.25f);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // A few roundings of the products: within 1e-6 of the sample.
            const double tolerance = 1e-6 * std::fabs(in[i]) + 1e-12;
            ASSERT_NEAR(flat[i], in[i] * k, tolerance) << "sample " << i << " at " << rate;
            ASSERT_NEAR(scaled[i], in[i] * k * 0.125, tolerance)
                << "sample " << i << " at " << rate;
        }
    }
}

TEST(StageVoicing, VintageBlocksDcAndShelvesTheTop)
{
    // 22.05 kHz: the corner at 0.4 x the rate.
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0 }) {
        SCOPED_TRACE(rate);
        const double corner = std::min(12000.0, 0.4 * rate);
        // Relative to 1 kHz, in both filters' pass bands.
        const double reference = toneDb(true, 2.0f, rate, 1000.0);
        EXPECT_NEAR(toneDb(true, 2.0f, rate, 9.0) - reference, -3.01, 0.05) << "DC blocker corner";
        EXPECT_NEAR(toneDb(true, 2.0f, rate, 90.0) - reference, 0.0, 0.05);
        EXPECT_NEAR(toneDb(true, 2.0f, rate, corner) - reference, -0.55, 0.005) << "shelf corner";
        double last = 0.0;
        for (double hz : { 2000.0, 4000.0, 8000.0, corner, std::floor(0.45 * rate) }) {
            const double db = toneDb(true, 2.0f, rate, hz) - reference;
            // Falling, but for the blocker's own slight rise to Nyquist.
            EXPECT_LE(db, last + 0.001) << hz << " Hz";
            EXPECT_GE(db, -1.1) << hz << " Hz";
            last = db;
        }
        EXPECT_LT(last, -0.8) << "the shelf's depth near Nyquist";

        // A steady input fades to where the blocker's rounding of y + x - x
        // (half an ulp of x) holds it, under -80 dB.
        std::vector<float> steady(2 * static_cast<std::size_t>(rate), 0.5f);
        const std::vector<float> out = voiced(true, 2.0f, rate, steady);
        EXPECT_LT(std::fabs(out.back()),
            stage_test::restingTolerance(0.5, 1.0 / (2.0 * stage_test::pi * 9.0), rate))
            << "DC after a second";
    }
}

TEST(StageVoicing, VintageInsertionFollowsTheRatio)
{
    const struct {
        float ratio;
        double insertionDb;
    } cases[] = { { 2.0f, -0.12642 }, { 3.0f, -0.12642 - 0.29333 * 0.5 }, { 4.0f, -0.41975 },
        { 10.0f, -0.41975 - 0.84979 } };
    // The DC blocker's pass band sits 0.005 dB down: the ratios' levels
    // against each other to 0.001 dB, each to 0.01 dB.
    const double atTwo = toneDb(true, 2.0f, 48000.0, 1000.0);
    for (const auto& c : cases) {
        const double db = toneDb(true, c.ratio, 48000.0, 1000.0);
        EXPECT_NEAR(db, c.insertionDb + filterMakeUpDb, 0.01) << "ratio " << c.ratio;
        EXPECT_NEAR(db - atTwo, c.insertionDb - cases[0].insertionDb, 0.001) << "ratio " << c.ratio;
    }
}

TEST(StageVoicing, ChannelsStayApart)
{
    for (bool vintage : { false, true }) {
        std::vector<float> in(2 * 2000, 0.0f);
        for (std::size_t n = 0; n < 2000; ++n)
            in[2 * n] = stage_test::sine(0.9, 3000.0, 48000.0, n);
        const std::vector<float> out = voiced(vintage, 4.0f, 48000.0, in);
        for (std::size_t n = 0; n < 2000; ++n)
            ASSERT_EQ(out[2 * n + 1], 0.0f) << "frame " << n << ", vintage " << vintage;
    }
}

} // namespace
