// The output stage: the delay-matched dry path, the on/off ramps, make-up
// gain and voicing, channel handling and the meters.
#include <gtest/gtest.h>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::OptoDSP;
using kiln::Parameters;

namespace {

constexpr double rate = 48000.0;
constexpr int latency = OptoDSP::latencySamples;
constexpr double levelToleranceDb = 0.02;
constexpr std::size_t rampFrames = 4800; // 100 ms: every 3 ms ramp has landed

// A loud programme-like test signal with a few out-of-range samples.
Stereo testSignal(std::size_t frames)
{
    Stereo s = sine(frames, 220.0, rate, 0.9f);
    for (std::size_t n = 0; n < frames; ++n)
        s.right[n] = 0.8f * static_cast<float>(std::sin(0.21 * static_cast<double>(n)));
    s.left[100] = std::numeric_limits<float>::quiet_NaN();
    s.right[150] = 3e6f;
    s.left[333] = -std::numeric_limits<float>::infinity();
    return s;
}

// Output equals clean(input) delayed by exactly the latency.
::testing::AssertionResult isDelayedCleanInput(
    const Stereo& in, const Stereo& out, std::size_t inOffset = 0)
{
    const auto cleaned = [](float v) { return Probe::clean(v); };
    for (std::size_t n = 0; n < out.frames(); ++n) {
        const std::size_t k = n + inOffset;
        const float l = k >= latency ? cleaned(in.left[k - latency]) : 0.0f;
        const float r = k >= latency ? cleaned(in.right[k - latency]) : 0.0f;
        if (bitsOf(out.left[n]) != bitsOf(l) || bitsOf(out.right[n]) != bitsOf(r))
            return ::testing::AssertionFailure()
                << "frame " << n << ": " << out.left[n] << ", " << out.right[n] << " instead of "
                << l << ", " << r;
    }
    return ::testing::AssertionSuccess();
}

TEST(DryPath, EffectOutGivesExactlyTheCleanedInputFourSamplesLate)
{
    const struct {
        const char* what;
        Parameters params;
    } cases[] = {
        { "power off",
            [] {
                Parameters p;
                p.power = false;
                return p;
            }() },
        { "bypass",
            [] {
                Parameters p;
                p.bypass = true;
                return p;
            }() },
        { "mix 0",
            [] {
                Parameters p;
                p.mix = 0.0f;
                return p;
            }() },
        { "mix 0, gain off",
            [] {
                Parameters p;
                p.mix = 0.0f;
                p.gainDb = -0.1f;
                return p;
            }() },
        { "bypass, vintage, 30 dB gain",
            [] {
                Parameters p;
                p.bypass = true;
                p.vintage = true;
                p.gainDb = 30.0f;
                return p;
            }() },
    };
    for (const auto& c : cases) {
        OptoDSP engine = preparedEngine(rate);
        const Stereo in = testSignal(4800);
        Stereo out = in;
        render(engine, c.params, out);
        EXPECT_TRUE(isDelayedCleanInput(in, out)) << c.what;
        if (!c.params.power || c.params.bypass) {
            EXPECT_EQ(engine.gainReductionDb(), 0.0f) << c.what;
        }
    }
}

// Switching the effect out while it runs: once the ramps have landed the
// output is the delayed input again, exactly.
TEST(DryPath, SwitchingOutLandsOnTheDelayedInput)
{
    const struct {
        const char* what;
        void (*set)(Parameters&);
    } cases[] = {
        { "power off", [](Parameters& p) { p.power = false; } },
        { "bypass on", [](Parameters& p) { p.bypass = true; } },
        { "mix to 0", [](Parameters& p) { p.mix = 0.0f; } },
    };
    for (const auto& c : cases) {
        OptoDSP engine = preparedEngine(rate);
        Parameters params;
        Stereo run = testSignal(4800 + 2 * rampFrames);
        const Stereo in = run;
        Stereo head(4800);
        std::copy(run.left.begin(), run.left.begin() + 4800, head.left.begin());
        std::copy(run.right.begin(), run.right.begin() + 4800, head.right.begin());
        render(engine, params, head);
        c.set(params);
        Stereo fade(rampFrames);
        std::copy(run.left.begin() + 4800, run.left.begin() + 4800 + rampFrames, fade.left.begin());
        std::copy(
            run.right.begin() + 4800, run.right.begin() + 4800 + rampFrames, fade.right.begin());
        render(engine, params, fade);
        Stereo tail(rampFrames);
        std::copy(run.left.begin() + 4800 + rampFrames, run.left.end(), tail.left.begin());
        std::copy(run.right.begin() + 4800 + rampFrames, run.right.end(), tail.right.begin());
        render(engine, params, tail);
        EXPECT_TRUE(isDelayedCleanInput(in, tail, 4800 + rampFrames)) << c.what;
    }
}

TEST(Ramps, GlideAndLandExactlyOnZeroAndOne)
{
    const struct {
        const char* what;
        void (*off)(Parameters&);
        float (*blend)(const OptoDSP&);
    } cases[] = {
        { "effect", [](Parameters& p) { p.power = false; }, Probe::effectBlend },
        { "gain", [](Parameters& p) { p.gainDb = -0.1f; }, Probe::gainBlend },
        { "compression", [](Parameters& p) { p.thresholdDb = 20.0f; }, Probe::compressionBlend },
    };
    for (const auto& c : cases) {
        OptoDSP engine = preparedEngine(rate);
        Parameters on;
        Parameters off;
        c.off(off);
        Stereo s = sine(1, 440.0, rate, 0.5f);
        render(engine, on, s);
        ASSERT_EQ(c.blend(engine), 1.0f) << c.what;

        Stereo one(1, 0.5f);
        render(engine, off, one);
        EXPECT_GT(c.blend(engine), 0.9f) << c.what << ": glides, does not jump";
        EXPECT_LT(c.blend(engine), 1.0f) << c.what;
        Stereo fall(rampFrames, 0.5f);
        render(engine, off, fall);
        EXPECT_EQ(c.blend(engine), 0.0f) << c.what;

        render(engine, on, one);
        EXPECT_LT(c.blend(engine), 0.1f) << c.what;
        EXPECT_GT(c.blend(engine), 0.0f) << c.what;
        Stereo rise(rampFrames, 0.5f);
        render(engine, on, rise);
        EXPECT_EQ(c.blend(engine), 1.0f) << c.what;
    }
}

TEST(MakeUp, GainOffFadesTheProcessedPathToExactSilence)
{
    OptoDSP engine = preparedEngine(rate);
    Parameters params;
    Stereo head = testSignal(4800);
    render(engine, params, head);
    params.gainDb = -0.1f;
    Stereo fade = sine(rampFrames, 220.0, rate, 0.9f);
    render(engine, params, fade);
    Stereo tail = sine(rampFrames, 220.0, rate, 0.9f);
    render(engine, params, tail);
    for (std::size_t n = 0; n < tail.frames(); ++n)
        ASSERT_TRUE(tail.left[n] == 0.0f && tail.right[n] == 0.0f) << "frame " << n;
    EXPECT_TRUE(Probe::isClear(Probe::linearFilter(engine, 0)));
}

TEST(MakeUp, CalibratedGainAtItsPoints)
{
    const struct {
        float display;
        bool vintage;
        float gainDb;
    } points[] = {
        { 30.0f, false, 27.879776f },
        { 29.5f, true, 30.359646f + 0.5f * (30.580118f - 30.359646f) },
        { -0.1f, false, 0.0f },
        { -0.1f, true, 0.0f },
        { 0.0f, true, 0.0f },
        { 10.25f, false, 12.155086f + 0.25f * (13.35164f - 12.155086f) },
        { 45.0f, true, 30.580118f },
    };
    for (const auto& p : points)
        EXPECT_NEAR(calibration::calibratedGain(p.display, p.vintage), p.gainDb, 1e-5f)
            << p.display;
}

// Steady 1 kHz level through the whole engine without compression, in dB
// relative to the input.
double passGainDb(Parameters params, double hz = 1000.0, double atRate = rate)
{
    params.thresholdDb = 20.0f;
    OptoDSP engine = preparedEngine(atRate);
    Stereo s = sine(static_cast<std::size_t>(atRate), hz, atRate, 0.01f);
    render(engine, params, s);
    const std::size_t measure = static_cast<std::size_t>(atRate / 2);
    return dB(amplitudeAt(s.left, s.frames() - measure, measure, hz, atRate) / 0.01);
}

TEST(MakeUp, GainAndVoicingSetTheLevel)
{
    const double modernDb = passGainDb(Parameters {});
    EXPECT_NEAR(modernDb, -0.00888, levelToleranceDb); // insertion loss plus the filter's pass band
    Parameters ten;
    ten.gainDb = 10.0f;
    EXPECT_NEAR(passGainDb(ten) - modernDb, 12.155086, levelToleranceDb);

    // Vintage insertion loss by ratio, against Modern (the shelf is ~0 dB at 1 kHz).
    const struct {
        float ratio;
        double insertionDb;
    } vintage[] = { { 2.0f, -0.12642 }, { 4.0f, -0.41975 }, { 10.0f, -1.26954 } };
    for (const auto& v : vintage) {
        Parameters params;
        params.vintage = true;
        params.ratio = v.ratio;
        EXPECT_NEAR(passGainDb(params) - modernDb, v.insertionDb - -0.00888, levelToleranceDb)
            << "ratio " << v.ratio;
    }
}

// The Vintage shelf is at half its depth (-0.55 dB) at its corner:
// 12 kHz at 48 kHz, 0.4 x rate (8820 Hz) at 22.05 kHz.
TEST(Voicing, ShelfCornerFollowsTheRate)
{
    const struct {
        double rate, cornerHz;
    } cases[] = { { 48000.0, 12000.0 }, { 22050.0, 8820.0 } };
    Parameters modern;
    modern.ratio = 2.0f;
    Parameters vintage = modern;
    vintage.vintage = true;
    const double insertionDifferenceDb = -0.12642 - -0.00888;
    for (const auto& c : cases) {
        const double shelfDb = passGainDb(vintage, c.cornerHz, c.rate)
            - passGainDb(modern, c.cornerHz, c.rate) - insertionDifferenceDb;
        EXPECT_NEAR(shelfDb, -0.55, levelToleranceDb) << c.rate << " Hz";
    }
}

TEST(Channels, MonoAndExtraChannels)
{
    // Mono: channel 0 only; the meters average over one channel.
    {
        OptoDSP engine = preparedEngine(rate);
        Stereo s = sine(48000 * 3, 1000.0, rate, 0.5f);
        std::vector<float> untouched(s.frames(), 0.25f);
        for (std::size_t start = 0; start < s.frames(); start += 128) {
            float* channels[2] = { s.left.data() + start, untouched.data() + start };
            engine.setParameters(Parameters {});
            engine.process(channels, 1, 128, nullptr, 0);
        }
        EXPECT_EQ(untouched, std::vector<float>(s.frames(), 0.25f));
        EXPECT_NEAR(engine.inputDb(), dB(0.5 / std::sqrt(2.0)), levelToleranceDb);
    }
    // Six channels: the first two are processed as in stereo, the rest untouched.
    {
        OptoDSP stereo = preparedEngine(rate);
        OptoDSP six = preparedEngine(rate);
        Stereo a = testSignal(1024);
        Stereo b = a;
        std::vector<std::vector<float>> extra(4, std::vector<float>(1024, -0.5f));
        render(stereo, Parameters {}, a);
        for (int start = 0; start < 1024; start += 128) {
            float* channels[6]
                = { b.left.data() + start, b.right.data() + start, extra[0].data() + start,
                      extra[1].data() + start, extra[2].data() + start, extra[3].data() + start };
            six.setParameters(Parameters {});
            six.process(channels, 6, 128, nullptr, 0);
        }
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        for (const auto& e : extra)
            EXPECT_EQ(e, std::vector<float>(1024, -0.5f));
    }
}

TEST(Meters, ReadInputOutputAndGainReduction)
{
    OptoDSP engine = preparedEngine(rate);
    EXPECT_EQ(engine.inputDb(), -180.0f);

    // 300 ms meters: settled to 0.01 dB after 3 s.
    Parameters bypassed;
    bypassed.bypass = true;
    Stereo s = sine(48000 * 3, 1000.0, rate, 1.0f);
    render(engine, bypassed, s);
    EXPECT_NEAR(engine.inputDb(), -3.0103, levelToleranceDb);
    EXPECT_NEAR(engine.outputDb(), -3.0103, levelToleranceDb);
    EXPECT_EQ(engine.gainReductionDb(), 0.0f);

    OptoDSP compressing = preparedEngine(rate);
    Stereo t = sine(48000 * 3, 1000.0, rate, 1.0f);
    render(compressing, Parameters {}, t);
    EXPECT_GT(compressing.gainReductionDb(), 15.0f);
    EXPECT_LT(compressing.outputDb(), compressing.inputDb() - 15.0f);

    // Back at rest after long silence: every decay ends in exact zeros.
    Stereo silence(48000 * 30);
    render(compressing, Parameters {}, silence);
    EXPECT_EQ(compressing.inputDb(), -180.0f);
    EXPECT_EQ(compressing.gainReductionDb(), 0.0f);
}

// The engine flushes denormals only while it runs (the meters above settle on
// exact zeros because of it): the caller's arithmetic afterwards keeps its
// own gradual underflow.
TEST(Denormals, TheCallerGetsItsOwnModeBack)
{
    OptoDSP engine = preparedEngine(rate);
    Stereo s = testSignal(rampFrames);
    render(engine, Parameters {}, s);
    volatile float smallestNormal = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    EXPECT_GT(smallestNormal * half, 0.0f);
}

} // namespace
