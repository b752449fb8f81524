// The engine's life outside process(): defaults, rates, parameter
// conditioning, the first-call jump, and the shared helpers.
#include <gtest/gtest.h>

#include <limits>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::OptoDSP;
using kiln::Parameters;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(Conditioning, NewEngineHoldsTheDefaults)
{
    const OptoDSP engine;
    const Parameters& p = Probe::parameters(engine);
    EXPECT_EQ(p.gainDb, 0.0f);
    EXPECT_EQ(p.ratio, 4.0f);
    EXPECT_EQ(p.thresholdDb, -20.0f);
    EXPECT_EQ(p.attackMs, 10.0f);
    EXPECT_EQ(p.releaseSeconds, 0.3f);
    EXPECT_EQ(p.timing, 1);
    EXPECT_EQ(p.sidechain, 0);
    EXPECT_EQ(p.sidechainHz, 0.0f);
    EXPECT_EQ(p.mix, 1.0f);
    EXPECT_TRUE(p.power);
    EXPECT_FALSE(p.bypass);
    EXPECT_FALSE(p.vintage);
    EXPECT_EQ(Probe::rate(engine), 48000.0);
    EXPECT_TRUE(Probe::initial(engine));
    EXPECT_EQ(Probe::effectRamp(engine), 1.0f);
    EXPECT_EQ(Probe::compressionRamp(engine), 1.0f);
    EXPECT_EQ(Probe::smoothThreshold(engine), -20.0f);
    EXPECT_EQ(Probe::smoothRatio(engine), 4.0f);
    EXPECT_EQ(engine.gainReductionDb(), 0.0f);
    EXPECT_EQ(engine.inputDb(), -180.0f);
    EXPECT_EQ(engine.outputDb(), -180.0f);
    EXPECT_EQ(OptoDSP::latencySamples, 4);
}

TEST(Conditioning, PrepareFallsBackTo48kOnUnusableRates)
{
    const struct {
        double rate;
        double expected;
    } cases[] = {
        { 7999.9, 48000.0 },
        { 0.0, 48000.0 },
        { -44100.0, 48000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 },
        { 8000.0, 8000.0 },
        { 44100.0, 44100.0 },
        { 96000.0, 96000.0 },
        { 192000.0, 192000.0 },
    };
    for (const auto& c : cases) {
        OptoDSP engine;
        engine.prepare(c.rate);
        EXPECT_EQ(Probe::rate(engine), c.expected) << "rate " << c.rate;
        EXPECT_TRUE(Probe::initial(engine));
    }
}

// One field at a time pushed out of range or made non-finite.
TEST(Conditioning, EveryFieldIsClampedOrReplacedByItsFallback)
{
    struct Case {
        const char* what;
        void (*set)(Parameters&);
        float (*get)(const Parameters&);
        float expected;
    };
    const Case cases[] = {
        { "ratio NaN", [](Parameters& p) { p.ratio = nan; },
            [](const Parameters& p) { return p.ratio; }, 4.0f },
        { "ratio 1", [](Parameters& p) { p.ratio = 1.0f; },
            [](const Parameters& p) { return p.ratio; }, 2.0f },
        { "ratio 50", [](Parameters& p) { p.ratio = 50.0f; },
            [](const Parameters& p) { return p.ratio; }, 10.0f },
        { "threshold +inf", [](Parameters& p) { p.thresholdDb = inf; },
            [](const Parameters& p) { return p.thresholdDb; }, -20.0f },
        { "threshold 35", [](Parameters& p) { p.thresholdDb = 35.0f; },
            [](const Parameters& p) { return p.thresholdDb; }, 20.0f },
        { "threshold -90", [](Parameters& p) { p.thresholdDb = -90.0f; },
            [](const Parameters& p) { return p.thresholdDb; }, -40.0f },
        { "gain -5", [](Parameters& p) { p.gainDb = -5.0f; },
            [](const Parameters& p) { return p.gainDb; }, -0.1f },
        { "gain 40", [](Parameters& p) { p.gainDb = 40.0f; },
            [](const Parameters& p) { return p.gainDb; }, 30.0f },
        { "gain -inf", [](Parameters& p) { p.gainDb = -inf; },
            [](const Parameters& p) { return p.gainDb; }, 0.0f },
        { "attack 0", [](Parameters& p) { p.attackMs = 0.0f; },
            [](const Parameters& p) { return p.attackMs; }, 0.5f },
        { "attack 900", [](Parameters& p) { p.attackMs = 900.0f; },
            [](const Parameters& p) { return p.attackMs; }, 300.0f },
        { "attack NaN", [](Parameters& p) { p.attackMs = nan; },
            [](const Parameters& p) { return p.attackMs; }, 10.0f },
        { "release 20", [](Parameters& p) { p.releaseSeconds = 20.0f; },
            [](const Parameters& p) { return p.releaseSeconds; }, 10.0f },
        { "release 0.01", [](Parameters& p) { p.releaseSeconds = 0.01f; },
            [](const Parameters& p) { return p.releaseSeconds; }, 0.05f },
        { "release NaN", [](Parameters& p) { p.releaseSeconds = nan; },
            [](const Parameters& p) { return p.releaseSeconds; }, 0.3f },
        { "sidechain Hz 300", [](Parameters& p) { p.sidechainHz = 300.0f; },
            [](const Parameters& p) { return p.sidechainHz; }, 220.0f },
        { "sidechain Hz -1", [](Parameters& p) { p.sidechainHz = -1.0f; },
            [](const Parameters& p) { return p.sidechainHz; }, 0.0f },
        { "sidechain Hz NaN", [](Parameters& p) { p.sidechainHz = nan; },
            [](const Parameters& p) { return p.sidechainHz; }, 0.0f },
        { "mix -1", [](Parameters& p) { p.mix = -1.0f; }, [](const Parameters& p) { return p.mix; },
            0.0f },
        { "mix 2", [](Parameters& p) { p.mix = 2.0f; }, [](const Parameters& p) { return p.mix; },
            1.0f },
        { "mix NaN", [](Parameters& p) { p.mix = nan; }, [](const Parameters& p) { return p.mix; },
            1.0f },
        { "timing 7", [](Parameters& p) { p.timing = 7; },
            [](const Parameters& p) { return static_cast<float>(p.timing); }, 2.0f },
        { "timing -3", [](Parameters& p) { p.timing = -3; },
            [](const Parameters& p) { return static_cast<float>(p.timing); }, 0.0f },
        { "sidechain 2 kept", [](Parameters& p) { p.sidechain = 2; },
            [](const Parameters& p) { return static_cast<float>(p.sidechain); }, 2.0f },
    };
    for (const Case& c : cases) {
        OptoDSP engine;
        Parameters values;
        c.set(values);
        engine.setParameters(values);
        EXPECT_EQ(c.get(Probe::parameters(engine)), c.expected) << c.what;
    }
}

TEST(Conditioning, FirstCallJumpsSmoothedValuesAndRampsOntoTheirTargets)
{
    const struct {
        const char* what;
        Parameters values;
        float effect, gain, compression;
    } cases[] = {
        { "threshold 20 is off",
            [] {
                Parameters p;
                p.thresholdDb = 20.0f;
                return p;
            }(),
            1, 1, 0 },
        { "threshold 19.9 is on",
            [] {
                Parameters p;
                p.thresholdDb = 19.9f;
                return p;
            }(),
            1, 1, 1 },
        { "gain -0.1 is off",
            [] {
                Parameters p;
                p.gainDb = -0.1f;
                return p;
            }(),
            1, 0, 1 },
        { "gain -0.05 is off too",
            [] {
                Parameters p;
                p.gainDb = -0.05f;
                return p;
            }(),
            1, 0, 1 },
        { "gain -0.04 is on",
            [] {
                Parameters p;
                p.gainDb = -0.04f;
                return p;
            }(),
            1, 1, 1 },
        { "power off",
            [] {
                Parameters p;
                p.power = false;
                return p;
            }(),
            0, 1, 1 },
        { "bypass on",
            [] {
                Parameters p;
                p.bypass = true;
                return p;
            }(),
            0, 1, 1 },
    };
    for (const auto& c : cases) {
        OptoDSP engine;
        engine.setParameters(c.values);
        EXPECT_EQ(Probe::effectRamp(engine), c.effect) << c.what;
        EXPECT_EQ(Probe::makeUpRamp(engine), c.gain) << c.what;
        EXPECT_EQ(Probe::compressionRamp(engine), c.compression) << c.what;
        EXPECT_FALSE(Probe::initial(engine));
    }

    OptoDSP engine;
    Parameters values;
    values.thresholdDb = -33.0f;
    values.ratio = 7.0f;
    values.gainDb = 12.0f;
    values.mix = 0.25f;
    engine.setParameters(values);
    EXPECT_EQ(Probe::smoothThreshold(engine), -33.0f);
    EXPECT_EQ(Probe::smoothRatio(engine), 7.0f);
    EXPECT_EQ(Probe::smoothGain(engine), 12.0f);
    EXPECT_EQ(Probe::smoothMix(engine), 0.25f);

    // Later calls only condition: the smoothed values and ramps stay.
    Parameters next;
    next.thresholdDb = 20.0f;
    next.power = false;
    next.mix = 1.0f;
    engine.setParameters(next);
    EXPECT_EQ(Probe::parameters(engine).thresholdDb, 20.0f);
    EXPECT_EQ(Probe::smoothThreshold(engine), -33.0f);
    EXPECT_EQ(Probe::smoothMix(engine), 0.25f);
    EXPECT_EQ(Probe::effectRamp(engine), 1.0f);
    EXPECT_EQ(Probe::compressionRamp(engine), 1.0f);
}

TEST(Conditioning, ResetClearsSignalStateButLeavesRampsForTheNextCall)
{
    OptoDSP engine = preparedEngine();
    Parameters loud;
    Stereo s = sine(9600, 1000.0, 48000.0, 1.0f);
    render(engine, loud, s);
    ASSERT_GT(Probe::slowGR(engine), 1.0f);
    ASSERT_GT(engine.gainReductionDb(), 1.0f);

    // Moving the threshold to off leaves compressionBlend mid-ramp.
    Parameters off = loud;
    off.thresholdDb = 20.0f;
    Stereo one(1);
    render(engine, off, one);
    const float blendBefore = Probe::compressionRamp(engine);
    ASSERT_GT(blendBefore, 0.0f);
    ASSERT_LT(blendBefore, 1.0f);

    engine.reset();
    EXPECT_EQ(Probe::fastGR(engine), 0.0f);
    EXPECT_EQ(Probe::slowGR(engine), 0.0f);
    EXPECT_EQ(Probe::peakEnvelope(engine), 0.0f);
    EXPECT_EQ(engine.gainReductionDb(), 0.0f);
    EXPECT_EQ(engine.inputDb(), -180.0f);
    EXPECT_EQ(engine.outputDb(), -180.0f);
    EXPECT_TRUE(Probe::isClear(Probe::linearFilter(engine, 0)));
    EXPECT_TRUE(Probe::isClear(Probe::linearFilter(engine, 1)));
    EXPECT_TRUE(Probe::initial(engine));
    EXPECT_EQ(Probe::compressionRamp(engine), blendBefore);

    engine.setParameters(off);
    EXPECT_EQ(Probe::compressionRamp(engine), 0.0f);
}

// A call whose settings, rate and channel counts are those of the last
// call keeps that call's coefficients; any change among them sets them up
// again. Two engines through the same blocks, one made to set up afresh on
// every call, give the same bits whatever changes between the blocks.
TEST(Conditioning, KeptSetUpGivesTheBitsOfAFreshOne)
{
    struct Change {
        const char* what;
        int key; // the base settings' key: 0 internal, 1 with its high-pass, 2 external
        void (*apply)(Parameters&, double& rate, int& channels, int& keyChannels);
    };
    using P = Parameters;
    const Change changes[] = {
        { "nothing", 0, [](P&, double&, int&, int&) {} },
        { "gain", 0, [](P& p, double&, int&, int&) { p.gainDb = 6.0f; } },
        { "ratio", 0, [](P& p, double&, int&, int&) { p.ratio = 8.0f; } },
        { "threshold", 0, [](P& p, double&, int&, int&) { p.thresholdDb = -31.0f; } },
        { "attack", 0, [](P& p, double&, int&, int&) { p.attackMs = 20.0f; } },
        { "release", 0, [](P& p, double&, int&, int&) { p.releaseSeconds = 0.6f; } },
        { "timing", 0, [](P& p, double&, int&, int&) { p.timing = 2; } },
        { "side chain", 0, [](P& p, double&, int&, int&) { p.sidechain = 1; } },
        { "key high-pass", 0, [](P& p, double&, int&, int&) { p.sidechainHz = 60.0f; } },
        { "mix", 0, [](P& p, double&, int&, int&) { p.mix = 0.5f; } },
        { "power", 0, [](P& p, double&, int&, int&) { p.power = false; } },
        { "bypass", 0, [](P& p, double&, int&, int&) { p.bypass = true; } },
        { "voicing", 0, [](P& p, double&, int&, int&) { p.vintage = true; } },
        { "rate", 0, [](P&, double& rate, int&, int&) { rate = 44100.0; } },
        { "channels", 1, [](P&, double&, int& channels, int&) { channels = 1; } },
        { "key channels", 2, [](P&, double&, int&, int& keys) { keys = 1; } },
    };
    OptoDSP kept = preparedEngine(48000.0);
    OptoDSP fresh = preparedEngine(48000.0);
    Parameters base;
    base.thresholdDb = -30.0f;
    constexpr int frames = 64;
    // Channels of different levels, and a key louder than either, its
    // second channel the louder.
    Stereo input = sine(frames * 3 * std::size(changes), 220.0, 48000.0, 0.5f);
    for (float& v : input.right)
        v *= 0.25f;
    Stereo key = sine(input.frames(), 1500.0, 48000.0, 0.9f);
    for (float& v : key.left)
        v *= 0.5f;
    Stereo outKept = input;
    Stereo outFresh = input;
    std::size_t at = 0;
    // From the base settings, each change for two blocks, then back.
    for (const Change& change : changes) {
        for (int block = 0; block < 3; ++block) {
            Parameters p = base;
            p.sidechain = change.key == 2 ? 1 : 0;
            p.sidechainHz = change.key == 1 ? 60.0f : 0.0f;
            double rate = 48000.0;
            int channels = 2;
            int keyChannels = 2;
            if (block < 2)
                change.apply(p, rate, channels, keyChannels);
            if (rate != Probe::rate(kept)) {
                kept.prepare(rate);
                fresh.prepare(rate);
            }
            float* keptIo[2] = { outKept.left.data() + at, outKept.right.data() + at };
            float* freshIo[2] = { outFresh.left.data() + at, outFresh.right.data() + at };
            const float* keys[2] = { key.left.data() + at, key.right.data() + at };
            kept.setParameters(p);
            fresh.setParameters(p);
            Probe::forgetSetUp(fresh);
            kept.process(keptIo, channels, frames, keys, keyChannels);
            fresh.process(freshIo, channels, frames, keys, keyChannels);
            at += frames;
            ASSERT_EQ(outKept.left, outFresh.left) << change.what << ", block " << block;
            ASSERT_EQ(outKept.right, outFresh.right) << change.what << ", block " << block;
        }
    }
}

TEST(Helpers, GiveTheirValuesAtTheStatedPoints)
{
    using kiln::stage::onePole;
    EXPECT_NEAR(onePole(48000.0, 0.0), std::exp(-1.0 / 0.48), 1e-7);
    EXPECT_NEAR(onePole(48000.0, 0.003), 0.99308, 1e-5);
    EXPECT_EQ(onePole(48000.0, -1.0), onePole(48000.0, 0.00001));

    EXPECT_EQ(kiln::stage::toDb(0.0f), -180.0f);
    EXPECT_EQ(kiln::stage::toDb(-3.0f), -180.0f);
    EXPECT_EQ(kiln::stage::toDb(nan), -180.0f);
    EXPECT_EQ(kiln::stage::toDb(1.0f), 0.0f);
    EXPECT_NEAR(kiln::stage::toDb(0.5f), -6.0206f, 1e-4);

    EXPECT_EQ(kiln::stage::clean(nan), 0.0f);
    EXPECT_EQ(kiln::stage::clean(inf), 0.0f);
    EXPECT_EQ(kiln::stage::clean(-inf), 0.0f);
    EXPECT_EQ(kiln::stage::clean(2e6f), 1e6f);
    EXPECT_EQ(kiln::stage::clean(-2e6f), -1e6f);
    EXPECT_EQ(kiln::stage::clean(0.25f), 0.25f);

    EXPECT_EQ(Probe::bounded(inf, 0.0f, 1.0f, 0.5f), 0.5f); // the fallback, not the nearer bound
    EXPECT_EQ(Probe::bounded(-inf, 0.0f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(Probe::bounded(3.0f, 0.0f, 1.0f, 0.5f), 1.0f);

    EXPECT_EQ(kiln::stage::snapBlend(0.99995f, 1.0f, 0.99f), 1.0f);
    EXPECT_EQ(kiln::stage::snapBlend(0.00005f, 0.0f, 0.99f), 0.0f);
    EXPECT_NEAR(kiln::stage::snapBlend(0.5f, 1.0f, 0.99f), 0.505f, 1e-6);
}

} // namespace
