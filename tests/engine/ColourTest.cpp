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

// The colour's depth against the ratio, on its calibration points (2, 4 and
// 10) and between them: the reduction and the harmonic levels a settled
// 1 kHz tone gets in each voicing and timing mode at the fastest times,
// measured on this engine and kept here. The signed term sets the second
// harmonic, the squared term the third (in the manual modes through the
// ratio's constant, in "Fixed" through the reduction alone). A constant
// moved by a few percent moves a level by tenths of a dB.
TEST(ColourStage, HarmonicLevelsAcrossTheRatioAsCalibrated)
{
    constexpr double reductionToleranceDb = 0.01;
    constexpr double harmonicToleranceDb = 0.05;
    const struct {
        float ratio;
        bool vintage;
        int timing;
        double gainReductionDb, secondDb, thirdDb;
    } cases[] = {
        { 2.0f, false, 0, 8.233, -56.42, -37.69 },
        { 2.0f, false, 1, 8.949, -61.58, -77.94 },
        { 2.0f, false, 2, 8.950, -62.69, -78.73 },
        { 2.0f, true, 0, 9.905, -42.12, -38.83 },
        { 2.0f, true, 1, 10.729, -51.75, -68.18 },
        { 2.0f, true, 2, 10.713, -56.19, -72.15 },
        { 4.0f, false, 0, 9.367, -57.53, -37.63 },
        { 4.0f, false, 1, 10.176, -62.84, -81.31 },
        { 4.0f, false, 2, 10.177, -63.95, -81.88 },
        { 4.0f, true, 0, 11.053, -43.03, -38.49 },
        { 4.0f, true, 1, 11.971, -52.67, -69.91 },
        { 4.0f, true, 2, 11.957, -57.11, -73.66 },
        { 7.0f, false, 0, 10.707, -58.79, -37.59 },
        { 7.0f, false, 1, 11.624, -64.31, -84.71 },
        { 7.0f, false, 2, 11.625, -65.42, -84.91 },
        { 7.0f, true, 0, 12.513, -44.65, -38.09 },
        { 7.0f, true, 1, 13.560, -54.41, -72.27 },
        { 7.0f, true, 2, 13.548, -58.85, -75.67 },
        { 10.0f, false, 0, 12.047, -59.85, -37.75 },
        { 10.0f, false, 1, 13.073, -65.55, -89.86 },
        { 10.0f, false, 2, 13.074, -66.66, -89.25 },
        { 10.0f, true, 0, 13.868, -45.58, -37.91 },
        { 10.0f, true, 1, 15.025, -55.40, -75.51 },
        { 10.0f, true, 2, 15.015, -59.84, -78.27 },
    };
    for (const auto& c : cases) {
        Parameters params;
        params.vintage = c.vintage;
        params.timing = c.timing;
        params.ratio = c.ratio;
        params.thresholdDb = -20.0f;
        params.attackMs = 0.5f;
        params.releaseSeconds = 0.05f;
        const Harmonics h = harmonicsOf(params, c.vintage ? 0.15f : 0.085f);
        const char* voicing = c.vintage ? "Vintage" : "Modern";
        EXPECT_NEAR(h.gainReductionDb, c.gainReductionDb, reductionToleranceDb)
            << "gain reduction at ratio " << c.ratio << ", " << voicing << ", timing " << c.timing;
        EXPECT_NEAR(h.secondDb, c.secondDb, harmonicToleranceDb)
            << "second harmonic (the signed colour term) at ratio " << c.ratio << ", " << voicing
            << ", timing " << c.timing;
        EXPECT_NEAR(h.thirdDb, c.thirdDb, harmonicToleranceDb)
            << "third harmonic (the squared colour term) at ratio " << c.ratio << ", " << voicing
            << ", timing " << c.timing;
    }
}

} // namespace
