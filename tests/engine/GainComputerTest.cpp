// The control path: static curve, time constants, the two optical elements
// and their timing modes, the detector's source and high-pass.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include <algorithm>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::OptoDSP;
using kiln::Parameters;

namespace {

constexpr double rate = 48000.0;
constexpr float curveToleranceDb = 0.002f; // float arithmetic on ~25 dB values
constexpr float helperTolerance = 2e-6f;

constexpr float timeTolerance = 2e-5f; // relative: the expected times carry six digits

float fromDb(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Holds the detector on a constant level long enough for both optical
// elements to settle (0.5 ms attack: 9 ms time constant).
OptoDSP settledOn(float level, Parameters params)
{
    params.attackMs = 0.5f;
    OptoDSP engine = preparedEngine(rate);
    Stereo s(24000, level);
    render(engine, params, s);
    return engine;
}

TEST(StaticCurve, SettlesOnTheCalibratedGainReduction)
{
    const struct {
        const char* what;
        bool vintage;
        int timing;
        float ratio, thresholdDb, level;
        float slowGR, fastGR;
    } cases[] = {
        // slope 0.69359, offset -16.25: over 36.25
        { "Modern r4 -20", false, 1, 4.0f, -20.0f, 1.0f, 25.14264f, 22.62838f },
        // offset -16.9 in Fixed: over 36.9
        { "Modern Fixed r4 -20", false, 0, 4.0f, -20.0f, 1.0f, 25.59347f, 23.03412f },
        { "Modern r4 below the knee", false, 1, 4.0f, -20.0f, 0.01f, 0.0f, 0.0f },
        { "Modern r2 hard knee", false, 1, 2.0f, -20.0f, 1.0f, 0.6101f * 36.25f,
            0.9f * 0.6101f * 36.25f },
        { "Modern r2 hard knee, 3 dB over", false, 1, 2.0f, -20.0f, fromDb(-36.25f + 3.0f),
            0.6101f * 3.0f, 0.9f * 0.6101f * 3.0f },
        { "Modern r10", false, 1, 10.0f, -20.0f, 1.0f, 0.89082f * 36.25f,
            0.9f * 0.89082f * 36.25f },
        { "Modern r4 -40", false, 1, 4.0f, -40.0f, 1.0f, 0.69359f * 55.566f,
            0.9f * 0.69359f * 55.566f },
        // knee 21.4, slope 0.685797, offset -14.036
        { "Vintage r4 -20", true, 1, 4.0f, -20.0f, 1.0f, 23.34197f, 21.00777f },
        // over 0, the middle of the soft knee: slope * knee / 8
        { "Vintage r4 knee middle", true, 1, 4.0f, -20.0f, fromDb(-34.036f),
            0.685797f * 21.4f / 8.0f, 0.9f * 0.685797f * 21.4f / 8.0f },
    };
    for (const auto& c : cases) {
        Parameters params;
        params.vintage = c.vintage;
        params.timing = c.timing;
        params.ratio = c.ratio;
        params.thresholdDb = c.thresholdDb;
        const OptoDSP engine = settledOn(c.level, params);
        EXPECT_NEAR(Probe::slowGR(engine), c.slowGR, curveToleranceDb) << c.what;
        EXPECT_NEAR(Probe::fastGR(engine), c.fastGR, curveToleranceDb) << c.what;
    }
}

TEST(StaticCurve, ThresholdOffsetAndLogScaleAtTheirPoints)
{
    const struct {
        float thresholdDb, offsetDb;
    } offsets[] = {
        { -40.0f, -15.21f },
        { -30.0f, -15.21f },
        { -25.0f, -15.552f },
        { -20.0f, -15.894f },
        { -15.0f, -14.586f },
        { -10.0f, -13.278f },
        { 0.0f, -12.433f },
        { 12.0f, -12.433f },
        { 20.0f, -12.433f },
    };
    for (const auto& o : offsets)
        EXPECT_NEAR(calibration::thresholdOffset(o.thresholdDb), o.offsetDb, 1e-5f)
            << o.thresholdDb;

    EXPECT_EQ(calibration::logInterpolate(0.0f, 0.009f, 0.0757f, 0.6745f), 0.009f);
    EXPECT_EQ(calibration::logInterpolate(0.5f, 0.009f, 0.0757f, 0.6745f), 0.0757f);
    EXPECT_NEAR(
        calibration::logInterpolate(1.0f, 0.009f, 0.0757f, 0.6745f), 0.6745f, helperTolerance);
    // geometric: a quarter of the way is the geometric mean of lo and mid
    EXPECT_NEAR(calibration::logInterpolate(0.25f, 1.0f, 4.0f, 64.0f), 2.0f, helperTolerance);
    EXPECT_NEAR(calibration::logInterpolate(0.75f, 1.0f, 4.0f, 64.0f), 16.0f, 8 * helperTolerance);
}

// Below the knee the engine skips the logarithm on the strength of this
// level: it must not lie above the level it stands for by more than float
// rounding (the engine keeps 0.01 dB of head room), and it stays within
// 1.5 dB of it.
TEST(StaticCurve, QuietLevelIsALowerBound)
{
    constexpr double roundingDb = 0.001;
    for (double db = -200.0; db <= 40.0; db += 0.0137) {
        const float asked = static_cast<float>(db);
        const double levelDb
            = 20.0 * std::log10(static_cast<double>(kiln::stage::levelBelow(asked)));
        ASSERT_LE(levelDb, asked + roundingDb) << db;
        ASSERT_GT(levelDb, db - 1.5) << db;
    }
}

TEST(TimeConstants, AttackAndReleaseControlsMapOntoTheCalibratedTimes)
{
    EXPECT_NEAR(calibration::attackPosition(10.0f), 0.468308f, helperTolerance);
    EXPECT_EQ(calibration::attackPosition(0.5f), 0.0f);
    EXPECT_EQ(calibration::attackPosition(300.0f), 1.0f);
    EXPECT_NEAR(calibration::releasePosition(0.3f), 0.338175f, helperTolerance);
    EXPECT_EQ(calibration::releasePosition(0.05f), 0.0f);
    EXPECT_EQ(calibration::releasePosition(10.0f), 1.0f);

    const struct {
        float control;
        bool vintage;
        float attackSeconds;
    } attacks[] = {
        { 10.0f, false, 0.066142f },
        { 10.0f, true, 0.017226f },
        { 300.0f, false, 0.6745f },
        { 300.0f, true, 0.119f },
        { 0.5f, false, 0.009f },
        { 0.5f, true, 0.009f },
    };
    for (const auto& a : attacks)
        EXPECT_NEAR(
            calibration::slowAttackSeconds(calibration::attackPosition(a.control), a.vintage),
            a.attackSeconds, a.attackSeconds * timeTolerance)
            << a.control << " ms, vintage " << a.vintage;

    const struct {
        float control;
        bool vintage;
        float releaseSeconds;
    } releases[] = {
        { 0.3f, false, 0.250862f },
        { 0.3f, true, 0.088614f },
        { 10.0f, false, 6.19f },
        { 10.0f, true, 8.47f },
        { 0.05f, false, 0.018f },
        { 0.05f, true, 0.018f },
    };
    for (const auto& r : releases)
        EXPECT_NEAR(
            calibration::slowReleaseSeconds(calibration::releasePosition(r.control), r.vintage),
            r.releaseSeconds, r.releaseSeconds * timeTolerance)
            << r.control << " s, vintage " << r.vintage;
}

// The slow element rises with the attack time constant and falls with the
// release one: 1 - 1/e of the way after one attack constant, 1/e left after
// one release constant.
TEST(TimeConstants, SlowElementRisesAndFallsWithTheManualTimes)
{
    constexpr double attackSeconds = 0.066142; // 10 ms control, Modern
    constexpr double releaseSeconds = 0.250862; // 0.3 s control, Modern
    constexpr float target = 25.14264f;
    Parameters params;
    OptoDSP engine = preparedEngine(rate);

    Stereo rise(static_cast<std::size_t>(attackSeconds * rate + 0.5), 1.0f);
    render(engine, params, rise);
    EXPECT_NEAR(Probe::slowGR(engine) / target, 1.0 - std::exp(-1.0), 2e-3);

    Stereo hold(48000 * 3, 1.0f);
    render(engine, params, hold);
    // 100 ms of silence: the peak envelope is 87 dB down, the target is 0.
    Stereo gap(4800);
    render(engine, params, gap);
    const float start = Probe::slowGR(engine);
    ASSERT_GT(start, 1.0f);
    Stereo fall(static_cast<std::size_t>(releaseSeconds * rate + 0.5));
    render(engine, params, fall);
    EXPECT_NEAR(Probe::slowGR(engine) / start, std::exp(-1.0), 2e-3);
}

// The reduction before colour on a steady level: the mean of the meter's
// readings for +x and -x, whose signed colour terms cancel (see
// ColourTest.cpp). `phases` are lengths of the level and of silence after
// it; the result holds the reading after each.
std::vector<double> reductionAfter(const Parameters& params, float level,
    std::initializer_list<std::pair<std::size_t, bool>> phases)
{
    std::vector<double> sum(phases.size(), 0.0);
    for (float sign : { 1.0f, -1.0f }) {
        OptoDSP engine = preparedEngine(rate);
        std::size_t k = 0;
        for (const auto& [frames, loud] : phases) {
            Stereo s(frames, loud ? sign * level : 0.0f);
            render(engine, params, s);
            sum[k++] += 0.5 * engine.gainReductionDb();
        }
    }
    return sum;
}

// The fast element in "Fix+Man", where it leads while a long attack holds
// the slow one back: 1 - 1/e of its way after 1 ms, all of it after 10 ms.
TEST(TimeConstants, FastElementRisesIn1ms)
{
    Parameters params;
    params.timing = 2;
    params.attackMs = 300.0f;
    params.releaseSeconds = 10.0f;
    const std::vector<double> rise = reductionAfter(params, 0.5f, { { 48, true }, { 432, true } });
    ASSERT_GT(rise[1], 10.0);
    EXPECT_NEAR(rise[0] / rise[1], 1.0 - std::exp(-1.0), 0.01);
}

// With a long attack and release: on the way up "Fixed" follows the fast
// element and "Manual" the slow one, far behind; "Fix+Man" takes whichever
// reduces more, so it rises with the fast one and holds with "Manual" on
// the way down, when "Fixed" has long let go.
TEST(TimingModes, EachModeAppliesItsElement)
{
    std::vector<double> mode[3];
    for (int timing = 0; timing <= 2; ++timing) {
        Parameters params;
        params.timing = timing;
        params.attackMs = 300.0f;
        params.releaseSeconds = 10.0f;
        mode[timing]
            = reductionAfter(params, 1.0f, { { 480, true }, { 48000 * 5, true }, { 4800, false } });
    }
    // 10 ms in.
    EXPECT_GT(mode[0][0], 10.0);
    EXPECT_GT(mode[2][0], 10.0);
    EXPECT_LT(mode[1][0], 0.1 * mode[2][0]);
    // 5 s in: the slow element has arrived and reduces more than the fast.
    EXPECT_GT(mode[1][1], mode[2][0] / 0.95);
    EXPECT_NEAR(mode[2][1], mode[1][1], 0.01);
    // 100 ms of silence.
    EXPECT_LT(mode[0][2], 0.01);
    EXPECT_GT(mode[1][2], 0.95 * mode[1][1]);
    EXPECT_NEAR(mode[2][2], mode[1][2], 0.01);
}

TEST(Detector, HighPassCornerAndItsStateWhenOff)
{
    Parameters params;
    params.sidechainHz = 80.0f;
    OptoDSP engine = preparedEngine(rate);
    Stereo step(1, 1.0f);
    render(engine, params, step);
    // y = (x + y' - x') * hpA from rest with x = 1
    EXPECT_NEAR(Probe::keyY(engine, 0), std::exp(-2.0 * pi * 80.0 / rate), 1e-7);
    EXPECT_NEAR(Probe::keyY(engine, 0), 0.98958f, 1e-5f);
    EXPECT_EQ(Probe::keyX(engine, 1), 1.0f);

    // Off: the state keeps its values.
    Stereo more(500, 1.0f);
    render(engine, params, more);
    const float x = Probe::keyX(engine, 0);
    const float y = Probe::keyY(engine, 0);
    params.sidechainHz = 0.0f;
    Stereo other(500, -0.5f);
    render(engine, params, other);
    EXPECT_EQ(Probe::keyX(engine, 0), x);
    EXPECT_EQ(Probe::keyY(engine, 0), y);

    // On a constant level the high-passed detector lets go: only the step
    // at the start is seen, and the fast element has fully released.
    params.sidechainHz = 220.0f;
    OptoDSP filtered = preparedEngine(rate);
    Stereo dc(48000, 1.0f);
    render(filtered, params, dc);
    // (x + y) - x rounds y to steps of 2^-23 next to x = 1, so the
    // high-pass settles a few steps above 0 (-114 dB), far below any
    // threshold.
    EXPECT_LT(Probe::peakEnvelope(filtered), 1e-5f);
    EXPECT_LT(Probe::fastGR(filtered), 1e-6f);
}

TEST(Detector, FollowsTheLouderChannelAndTheChosenSource)
{
    // Right louder than left: the envelope holds the right channel's peak.
    {
        OptoDSP engine = preparedEngine(rate);
        Stereo s(64, 0.1f);
        std::fill(s.right.begin(), s.right.end(), -0.7f);
        render(engine, Parameters {}, s);
        EXPECT_EQ(Probe::peakEnvelope(engine), 0.7f);
    }
    // External source selected but not supplied: loud input never compresses.
    {
        Parameters params;
        params.sidechain = 1;
        OptoDSP engine = preparedEngine(rate);
        Stereo s(24000, 1.0f);
        render(engine, params, s);
        EXPECT_EQ(Probe::peakEnvelope(engine), 0.0f);
        EXPECT_EQ(Probe::slowGR(engine), 0.0f);
        EXPECT_EQ(engine.gainReductionDb(), 0.0f);
    }
    // External source supplied: quiet input compressed by the loud key;
    // a missing second key channel is silence, not a fault.
    {
        Parameters params;
        params.sidechain = 1;
        OptoDSP engine = preparedEngine(rate);
        std::vector<float> left(128, 0.01f), right(128, 0.01f), key(128, 1.0f);
        const float* keys[2] = { key.data(), nullptr };
        for (int block = 0; block < 100; ++block) {
            float* channels[2] = { left.data(), right.data() };
            engine.setParameters(params);
            engine.process(channels, 2, 128, keys, 2);
        }
        EXPECT_EQ(Probe::peakEnvelope(engine), 1.0f);
        EXPECT_GT(Probe::slowGR(engine), 10.0f);
    }
    // Any source value but 1 is the internal signal.
    {
        Parameters internal;
        Parameters five;
        five.sidechain = 5;
        OptoDSP a = preparedEngine(rate);
        OptoDSP b = preparedEngine(rate);
        Stereo sa = sine(4800, 440.0, rate, 0.9f);
        Stereo sb = sa;
        render(a, internal, sa);
        render(b, five, sb);
        EXPECT_EQ(sa.left, sb.left);
        EXPECT_EQ(sa.right, sb.right);
    }
}

// The SC HPF detent's physical value, as both shells give it to the engine.
float sidechainFilterDetentHz(int detent)
{
    return kiln::describe(kiln::parameter::sidechainFilter).stepValues[detent];
}

// The detector's high-pass at each detent of SC HPF is a one-pole high-pass
// with its pole at exp(-2 pi corner / rate), the corner being the detent's
// name: its gain, measured on the high-pass's output over whole periods of
// a settled tone an octave below, at and an octave above the corner,
// against that filter's. At 48 kHz such a one-pole is about 3.1 dB
// down at its corner and 1 dB at the octave above; a corner 1 Hz off moves
// the gain an octave below it by 0.03 dB, fifteen times the tolerance.
TEST(Detector, HighPassAtEachDetentHasItsCorner)
{
    const struct {
        int detent;
        double cornerHz;
    } detents[] = { { 1, 80.0 }, { 2, 220.0 } };
    for (const auto& d : detents) {
        for (const double hz : { d.cornerHz / 2.0, d.cornerHz, 2.0 * d.cornerHz }) {
            Parameters params;
            params.sidechainHz = sidechainFilterDetentHz(d.detent);
            OptoDSP engine = preparedEngine(rate);
            constexpr std::size_t settle = 9600, measure = 4800; // 0.1 s: whole periods
            const Stereo tone = sine(settle + measure, hz, rate, 0.5f);
            Stereo head = sine(settle, hz, rate, 0.5f);
            render(engine, params, head);
            // Then one frame a call, to read the high-pass's output of each.
            std::vector<float> keyed(tone.frames(), 0.0f);
            for (std::size_t n = settle; n < tone.frames(); ++n) {
                Stereo frame(1, tone.left[n]);
                render(engine, params, frame);
                keyed[n] = Probe::keyY(engine, 0);
            }
            const double measured = amplitudeAt(keyed, settle, measure, hz, rate) / 0.5;
            const double a = std::exp(-2.0 * pi * d.cornerHz / rate);
            const double w = 2.0 * pi * hz / rate;
            const double designed
                = a * std::sqrt(2.0 * (1.0 - std::cos(w)) / (1.0 - 2.0 * a * std::cos(w) + a * a));
            EXPECT_NEAR(dB(measured), dB(designed), 0.002)
                << "SC HPF detent " << d.detent << " (" << d.cornerHz << " Hz): the detector's "
                << "high-pass passes " << dB(measured) << " dB at " << hz << " Hz, a one-pole at "
                << d.cornerHz << " Hz " << dB(designed) << " dB";
        }
    }
}

} // namespace
