// The colour stage: its depth tables, and the harmonics it adds on real
// audio only while there is gain reduction.
#include <gtest/gtest.h>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::OptoDSP;
using kiln::Parameters;

namespace {

constexpr double rate = 48000.0;
constexpr float tableTolerance = 1e-5f;

TEST(ColourTables, InterpolateRatioFixedColorAndTimingScaleAtTheirPoints)
{
    EXPECT_NEAR(calibration::interpolateRatio(3.0f, 1.2f, 0.6f, -0.3f), 0.9f, tableTolerance);
    EXPECT_NEAR(calibration::interpolateRatio(7.0f, 1.2f, 0.6f, -0.3f), 0.15f, tableTolerance);
    EXPECT_EQ(calibration::interpolateRatio(2.0f, 1.2f, 0.6f, -0.3f), 1.2f);
    EXPECT_EQ(calibration::interpolateRatio(4.0f, 1.2f, 0.6f, -0.3f), 0.6f);
    EXPECT_EQ(calibration::interpolateRatio(10.0f, 1.2f, 0.6f, -0.3f), -0.3f);

    const struct {
        float gr;
        bool vintage;
        float depth;
    } fixed[] = {
        { 0.0f, false, 0.0f },
        { -3.0f, true, 0.0f },
        { 5.0f, false, 2.52f + (3.56f - 2.52f) * (5.0f - 2.75f) / (6.61f - 2.75f) },
        { 5.0f, true, 2.3019f },
        { 2.75f, false, 2.52f },
        { 70.0f, false, 0.7f },
        { 60.0f, true, 3.48f },
        { 60.0f, false, 0.7f },
    };
    for (const auto& f : fixed)
        EXPECT_NEAR(calibration::fixedColor(f.gr, f.vintage), f.depth, 1e-4f)
            << f.gr << " dB, vintage " << f.vintage;

    const struct {
        float attack, release;
        bool vintage;
        float scale;
    } timing[] = {
        { 0.0f, 0.0f, false, 1.0f },
        { 0.0f, 0.0f, true, 1.0f },
        { 1.0f, 1.0f, false, 0.00235f },
        { 1.0f, 1.0f, true, 0.001969f },
        { 0.5f, 0.5f, false, 0.013104f },
        { 0.25f, 0.75f, true, 0.013916f },
        // half way between grid points: the geometric mean
        { 0.0f, 0.125f, false, std::sqrt(1.0f * 0.199415f) },
    };
    for (const auto& t : timing)
        EXPECT_NEAR(
            calibration::timingScale(t.attack, t.release, t.vintage), t.scale, t.scale * 1e-5f)
            << t.attack << ", " << t.release << ", vintage " << t.vintage;
}

// Without gain reduction the colour stage adds nothing: every timing mode,
// each with its own colour, gives the same bits as compression switched
// off, and the meter reads 0.
// The gain path's lanes look the "Fixed" depth up their own way; every lane
// width must give calibration::fixedColor's bits, at and beside each
// segment's ends, across the range and beyond it.
template <int N> void expectLanesMatchFixedColor(bool vintage)
{
    using Lanes = kiln::lanes::Floats<N>;
    constexpr std::size_t width = N;
    const float* ends = vintage ? calibration::fixedColourVintageX : calibration::fixedColourModernX;
    std::vector<float> reductions = { -3.0f, -0.0f, 1e-30f, 70.0f, 1e30f, INFINITY, NAN };
    for (int k = 0; k < 8; ++k) {
        float r = std::nextafter(ends[k], -INFINITY);
        for (int n = 0; n < 3; ++n, r = std::nextafter(r, INFINITY))
            reductions.push_back(r);
    }
    for (float r = -1.0f; r < 65.0f; r += 0.0371f)
        reductions.push_back(r);
    while (reductions.size() % width != 0)
        reductions.push_back(0.5f);

    for (std::size_t i = 0; i < reductions.size(); i += width) {
        const auto depth = kiln::stage::fixedColour<N>(Lanes::load(&reductions[i]), vintage);
        float got[width];
        Lanes::store(got, depth);
        for (std::size_t j = 0; j < width; ++j) {
            const float want = calibration::fixedColor(reductions[i + j], vintage);
            EXPECT_EQ(bitsOf(got[j]), bitsOf(want))
                << N << " lanes, " << reductions[i + j] << " dB, vintage " << vintage << ": "
                << got[j] << " against " << want;
        }
    }
}

TEST(ColourTables, EveryLaneWidthLooksUpFixedColorsBits)
{
    for (const bool vintage : { false, true }) {
        expectLanesMatchFixedColor<1>(vintage);
        expectLanesMatchFixedColor<2>(vintage);
        expectLanesMatchFixedColor<4>(vintage);
    }
}

TEST(ColourStage, NoGainReductionMeansExactlyNoModulation)
{
    for (bool vintage : { false, true }) {
        Stereo in = sine(9600, 997.0, rate, 0.03f);
        for (std::size_t n = 0; n < in.frames(); ++n)
            in.right[n] = 0.03f * static_cast<float>(std::sin(0.37 * static_cast<double>(n)));
        Parameters off;
        off.vintage = vintage;
        off.thresholdDb = 20.0f; // compression faded out
        OptoDSP plain = preparedEngine(rate);
        Stereo expected = in;
        render(plain, off, expected);
        for (int timing = 0; timing <= 2; ++timing) {
            Parameters params = off;
            params.timing = timing;
            params.thresholdDb = 0.0f; // a -30 dB signal stays well below it
            OptoDSP engine = preparedEngine(rate);
            Stereo s = in;
            render(engine, params, s);
            EXPECT_EQ(s.left, expected.left) << "vintage " << vintage << ", timing " << timing;
            EXPECT_EQ(s.right, expected.right) << "vintage " << vintage << ", timing " << timing;
            EXPECT_EQ(engine.gainReductionDb(), 0.0f);
        }
    }
}

// The signed colour term on a steady level: +x and -x give the same
// reduction before colour (the detector takes the magnitude, the squared
// term the square), and the signed term with opposite signs. Half their
// difference is the signed term, half their sum the reduction before it.
struct SignedColour {
    double reductionDb; // before the signed term
    double signedDb;
};

SignedColour signedColourOf(const Parameters& params)
{
    constexpr float level = 0.5f;
    float reduction[2];
    for (int k = 0; k < 2; ++k) {
        OptoDSP engine = preparedEngine(rate);
        Stereo s(48000 * 2, k == 0 ? level : -level);
        render(engine, params, s);
        reduction[k] = engine.gainReductionDb();
    }
    return { 0.5 * (reduction[0] + reduction[1]), 0.5 * (reduction[0] - reduction[1]) };
}

// The polarity of the colour per voicing (Modern follows the signal,
// Vintage opposes it) in every mode, and the depth of each manual mode
// against Manual at its fastest times, whose depth is 1 in both voicings.
// Manual and Fix+Man settle on the same reduction (the slow element's), so
// the rest of the signed term cancels in the ratio.
TEST(ColourStage, SignedColourPolarityAndManualDepths)
{
    for (bool vintage : { false, true }) {
        Parameters unit;
        unit.vintage = vintage;
        unit.timing = 1;
        unit.attackMs = 0.5f;
        unit.releaseSeconds = 0.05f;
        const SignedColour reference = signedColourOf(unit);
        ASSERT_GT(reference.reductionDb, 9.0) << "the onset is then exactly 1";
        const double polarity = vintage ? -1.0 : 1.0;
        EXPECT_GT(reference.signedDb * polarity, 0.01) << "Manual, vintage " << vintage;

        Parameters fixed = unit;
        fixed.timing = 0;
        EXPECT_GT(signedColourOf(fixed).signedDb * polarity, 0.01) << "Fixed, vintage " << vintage;

        // Fix+Man: 0.88 (Modern) or 0.6 (Vintage) times (1 - release
        // position)^2, whatever the attack.
        const struct {
            int timing;
            float attackMs, releaseSeconds;
            double depth[2]; // Modern, Vintage
        } cases[] = {
            { 2, 0.5f, 0.05f, { 0.88, 0.6 } },
            { 2, 10.0f, 0.05f, { 0.88, 0.6 } },
            { 2, 0.5f, 0.3f, { 0.385458, 0.262812 } }, // position ln 6 / ln 200
            { 2, 0.5f, 10.0f, { 0.0, 0.0 } },
            // Manual: the grid's next release column, position 0.25
            { 1, 0.5f, 0.18803f, { 0.199415, 0.26635 } },
        };
        for (const auto& c : cases) {
            Parameters params = unit;
            params.timing = c.timing;
            params.attackMs = c.attackMs;
            params.releaseSeconds = c.releaseSeconds;
            const SignedColour colour = signedColourOf(params);
            // The slow element rests a rounding away from its target, further
            // the slower its release: 0.01 dB moves the ratio by 3e-5.
            EXPECT_NEAR(colour.reductionDb, reference.reductionDb, 0.01);
            EXPECT_NEAR(colour.signedDb / reference.signedDb, c.depth[vintage], 2e-3)
                << "timing " << c.timing << ", attack " << c.attackMs << " ms, release "
                << c.releaseSeconds << " s, vintage " << vintage;
        }
    }
}

// The colour stage takes the onset as exactly 1 above 9 dB of reduction
// and exactly 0 at none, without the exponential: check libm agrees.
TEST(ColourStage, OnsetIsExactlyOneAbove9dBAndZeroAtNone)
{
    volatile float zero = 0.0f;
    EXPECT_EQ(1.0f - std::exp(-2.0f * zero), 0.0f);
    std::uint32_t bits = bitsOf(9.0f) + 1;
    for (float r = 9.0f; r <= 200.0f; bits += 97) {
        std::memcpy(&r, &bits, sizeof r);
        ASSERT_EQ(1.0f - std::exp(-2.0f * r), 1.0f) << r;
    }
}

struct Harmonics {
    double gainReductionDb, secondDb, thirdDb;
};

// A 1 kHz tone held until everything has settled; harmonic levels relative
// to the fundamental over the last 100 periods.
Harmonics harmonicsOf(Parameters params, float amplitude)
{
    constexpr double hz = 1000.0;
    constexpr std::size_t measure = 4800;
    OptoDSP engine = preparedEngine(rate);
    Stereo s = sine(48000 * 2, hz, rate, amplitude);
    render(engine, params, s);
    const std::size_t from = s.frames() - measure;
    const double fundamental = amplitudeAt(s.left, from, measure, hz, rate);
    return { engine.gainReductionDb(),
        dB(amplitudeAt(s.left, from, measure, 2 * hz, rate) / fundamental),
        dB(amplitudeAt(s.left, from, measure, 3 * hz, rate) / fundamental) };
}

TEST(ColourStage, CompressionAddsSecondAndThirdHarmonicsThatVanishWithoutIt)
{
    // Each harmonic at least this, relative to the fundamental; the weakest,
    // the third in Modern's manual modes, sits near -82 dB.
    constexpr double audibleColourDb = -90.0;
    constexpr double numericalFloorDb = -120.0;
    for (bool vintage : { false, true }) {
        for (int timing = 0; timing <= 2; ++timing) {
            Parameters params;
            params.vintage = vintage;
            params.timing = timing;
            params.thresholdDb = -20.0f;
            // the fastest times, where the cell colours most
            params.attackMs = 0.5f;
            params.releaseSeconds = 0.05f;
            // about 10 dB of gain reduction in every mode and voicing
            const float amplitude = vintage ? 0.15f : 0.085f;
            const Harmonics on = harmonicsOf(params, amplitude);
            EXPECT_GT(on.gainReductionDb, 7.0);
            EXPECT_LT(on.gainReductionDb, 13.0);
            EXPECT_GT(on.secondDb, audibleColourDb)
                << "vintage " << vintage << ", timing " << timing;
            EXPECT_GT(on.thirdDb, audibleColourDb)
                << "vintage " << vintage << ", timing " << timing;

            params.thresholdDb = 20.0f; // compression faded out
            const Harmonics off = harmonicsOf(params, amplitude);
            EXPECT_EQ(off.gainReductionDb, 0.0);
            EXPECT_LT(off.secondDb, numericalFloorDb)
                << "vintage " << vintage << ", timing " << timing;
            EXPECT_LT(off.thirdDb, numericalFloorDb)
                << "vintage " << vintage << ", timing " << timing;
        }
    }
}

} // namespace
