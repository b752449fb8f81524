// The engine against its plain per-sample form (ReferenceEngine.h) on
// seeded random scenarios: rates, channel counts, block sizes, automation
// of every parameter (out-of-range and non-finite values too), resets, bad
// samples and an external side-chain. The first frame and channel where
// the two part is reported with the scenario's seed; ENGINE_TEST_SEED
// replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "EngineProbe.h"
#include "ReferenceEngine.h"
#include "Scenarios.h"

namespace {

// How far apart the engine and the reference may be: exact (every bit), or
// a level in dB below full scale, and below the sample's own magnitude
// where the reference is beyond full scale (one ulp of a +90 dBFS sample is
// already -54 dBFS); the gain reduction meter within a number of dB, and the
// input and output meters within another (the same unless given).
struct Tolerance {
    double sampleDb;
    double meterDb;
    double levelMeterDb = -1.0;

    static Tolerance exact() { return { -std::numeric_limits<double>::infinity(), 0.0, 0.0 }; }
    bool isExact() const { return std::isinf(sampleDb); }
    bool samplesAgree(float a, float reference) const
    {
        // Bits that agree agree, NaNs a mono call leaves alone included.
        if (isExact() || engine_test::bitsOf(a) == engine_test::bitsOf(reference))
            return engine_test::bitsOf(a) == engine_test::bitsOf(reference);
        return std::fabs(static_cast<double>(a) - static_cast<double>(reference))
            <= std::pow(10.0, sampleDb / 20.0)
            * std::max(1.0, std::fabs(static_cast<double>(reference)));
    }
    // `reduction`: the gain reduction meter, otherwise a level meter.
    bool metersAgree(float a, float reference, bool reduction) const
    {
        if (isExact())
            return engine_test::bitsOf(a) == engine_test::bitsOf(reference);
        const double allowed = reduction || levelMeterDb < 0.0 ? meterDb : levelMeterDb;
        return std::fabs(static_cast<double>(a) - static_cast<double>(reference)) <= allowed;
    }
};

struct Output {
    bool badSamples = false; // samples far beyond full scale, infinities and NaNs injected
    std::vector<float> channel[2];
    std::vector<float> meters; // gain reduction, input, output after each block
    std::vector<std::size_t> blockEnds; // frame after each block
};

// A small generator of its own, so a seed means the same scenario on every
// target.
struct Random {
    std::uint32_t state;
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    bool chance(int oneIn) { return below(oneIn) == 0; }
    float between(float lo, float hi)
    {
        return lo + (hi - lo) * static_cast<float>(next() >> 8) * (1.0f / 16777216.0f);
    }
};

// One parameter moved to a random value: usually within its range, now and
// then at an edge, an OFF point, outside the range or not finite.
void automate(Random& random, kiln::Parameters& p)
{
    const float odd[]
        = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(), -1e9f, 1e9f };
    const auto value = [&](float lo, float hi, float off) {
        switch (random.below(12)) {
        case 0:
            return lo;
        case 1:
            return hi;
        case 2:
            return off;
        case 3:
            return odd[random.below(5)];
        default:
            return random.between(lo, hi);
        }
    };
    switch (random.below(13)) {
    case 0:
        p.gainDb = value(-0.1f, 30.0f, -0.05f);
        break;
    case 1:
        p.ratio = value(2.0f, 10.0f, 4.0f);
        break;
    case 2:
        p.thresholdDb = value(-40.0f, 20.0f, 19.95f);
        break;
    case 3:
        p.attackMs = value(0.5f, 300.0f, 10.0f);
        break;
    case 4:
        p.releaseSeconds = value(0.05f, 10.0f, 0.3f);
        break;
    case 5:
        p.timing = random.below(5) - 1;
        break;
    case 6:
        p.sidechain = random.below(3);
        break;
    case 7:
        p.sidechainHz = random.chance(2) ? 0.0f : value(0.0f, 220.0f, 80.0f);
        break;
    case 8:
        p.mix = random.chance(3) ? 0.0f : value(0.0f, 1.0f, 1.0f);
        break;
    case 9:
        p.power = !p.power;
        break;
    case 10:
        p.bypass = !p.bypass;
        break;
    default:
        p.vintage = !p.vintage;
        break;
    }
}

// Renders the scenario of `seed` through an engine of type E.
template <typename E> Output render(std::uint32_t seed)
{
    Random random { seed | 1u };
    const double rates[] = { 48000.0, 44100.0, 96000.0, 22050.0, 192000.0 };
    const double rate = random.chance(2) ? 48000.0 : rates[random.below(5)];
    const int channels = random.chance(5) ? 1 : 2;
    const bool keyed = random.chance(5);
    const int keyChannels = random.below(3);
    const std::size_t frames = 24000 + static_cast<std::size_t>(random.below(24000));

    Output out;
    out.badSamples = random.chance(3);
    std::vector<float> key[2];
    scenarios::Programme programme(random.next());
    scenarios::Programme keyProgramme(random.next());
    for (int c = 0; c < 2; ++c) {
        out.channel[c].resize(frames);
        key[c].resize(frames);
    }
    for (std::size_t n = 0; n < frames; ++n) {
        programme.next(out.channel[0][n], out.channel[1][n]);
        keyProgramme.next(key[0][n], key[1][n]);
        if (out.badSamples && n % 4099 == 7)
            out.channel[n % 2][n] = n % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 3e7f;
    }

    E engine;
    engine.prepare(rate);
    kiln::Parameters p;
    for (int i = random.below(4); i > 0; --i)
        automate(random, p);
    std::size_t at = 0;
    while (at < frames) {
        if (random.chance(8))
            automate(random, p);
        if (random.chance(400))
            engine.reset();
        if (random.chance(900))
            engine.prepare(rates[random.below(5)]);
        const int size = random.chance(4) ? 128 : random.below(129);
        const int n
            = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), frames - at));
        float* io[2] = { out.channel[0].data() + at, out.channel[1].data() + at };
        const float* keys[2]
            = { key[0].data() + at, keyChannels == 1 ? nullptr : key[1].data() + at };
        engine.setParameters(p);
        engine.process(io, channels, n, keyed ? keys : nullptr, keyed ? keyChannels : 0);
        at += static_cast<std::size_t>(std::max(n, 0));
        out.meters.push_back(engine.gainReductionDb());
        out.meters.push_back(engine.inputDb());
        out.meters.push_back(engine.outputDb());
        out.blockEnds.push_back(at);
    }
    return out;
}

// Where two renders first part, as a message; empty when they agree.
std::string firstDifference(const Output& engine, const Output& plain, Tolerance tolerance)
{
    char text[200];
    for (std::size_t n = 0; n < engine.channel[0].size(); ++n) {
        for (int c = 0; c < 2; ++c) {
            const float a = engine.channel[c][n];
            const float b = plain.channel[c][n];
            if (!tolerance.samplesAgree(a, b)) {
                std::snprintf(text, sizeof text,
                    "frame %zu, channel %d: engine %.9g (0x%08" PRIx32
                    "), reference %.9g (0x%08" PRIx32 ")",
                    n, c, static_cast<double>(a), engine_test::bitsOf(a), static_cast<double>(b),
                    engine_test::bitsOf(b));
                return text;
            }
        }
    }
    static const char* const names[3] = { "gain reduction", "input", "output" };
    for (std::size_t i = 0; i < engine.meters.size(); ++i) {
        if (!tolerance.metersAgree(engine.meters[i], plain.meters[i], i % 3 == 0)) {
            std::snprintf(text, sizeof text,
                "%s meter after the block ending at frame %zu: engine %.9g, reference %.9g",
                names[i % 3], engine.blockEnds[i / 3], static_cast<double>(engine.meters[i]),
                static_cast<double>(plain.meters[i]));
            return text;
        }
    }
    return {};
}

// A fixed scenario's render (Scenarios.h) in the comparison's form.
template <typename E> Output renderFixed(const scenarios::Scenario& scenario)
{
    scenarios::Render r = scenarios::render<E>(scenario);
    Output out;
    out.badSamples = scenario.badSamples;
    out.channel[0] = std::move(r.left);
    out.channel[1] = std::move(r.right);
    out.meters = std::move(r.meters);
    std::size_t at = 0;
    for (int block = 0; at < out.channel[0].size(); ++block) {
        at = std::min(
            at + static_cast<std::size_t>(scenarios::blockFrames(block)), out.channel[0].size());
        out.blockEnds.push_back(at);
    }
    return out;
}

// The largest differences of a render from the reference's: in dBFS where
// the reference sample is within full scale, in dB of the sample beyond
// it, and of each meter in dB.
struct Deviation {
    double withinDbfs = -std::numeric_limits<double>::infinity();
    double beyondDb = -std::numeric_limits<double>::infinity();
    double meterDb[3] = {};

    static double db(double ratio) { return 20.0 * std::log10(ratio); }

    Deviation() = default;
    Deviation(const Output& engine, const Output& plain)
    {
        for (int c = 0; c < 2; ++c) {
            for (std::size_t n = 0; n < plain.channel[c].size(); ++n) {
                const double reference = plain.channel[c][n];
                const double difference = std::fabs(engine.channel[c][n] - reference);
                if (!(difference > 0.0))
                    continue;
                if (std::fabs(reference) <= 1.0)
                    withinDbfs = std::max(withinDbfs, db(difference));
                else
                    beyondDb = std::max(beyondDb, db(difference / std::fabs(reference)));
            }
        }
        for (std::size_t i = 0; i < plain.meters.size(); ++i)
            meterDb[i % 3] = std::max(
                meterDb[i % 3], std::fabs(static_cast<double>(engine.meters[i]) - plain.meters[i]));
    }

    void widen(const Deviation& d)
    {
        withinDbfs = std::max(withinDbfs, d.withinDbfs);
        beyondDb = std::max(beyondDb, d.beyondDb);
        for (int m = 0; m < 3; ++m)
            meterDb[m] = std::max(meterDb[m], d.meterDb[m]);
    }

    void print(const char* what) const
    {
        std::printf("%-34s within full scale %7.1f dBFS, beyond it %7.1f dB of the sample;"
                    " meters GR %.2g dB, in %.2g dB, out %.2g dB\n",
            what, withinDbfs, beyondDb, meterDb[0], meterDb[1], meterDb[2]);
    }
};

// The engine runs the project's own exponentials and logarithms, the
// reference the C library's: within -120 dB (of full scale, or of the
// sample beyond it) and the meters within 0.001 dB, on the seeded
// scenarios and on the long cross-target one, with its automation of
// everything and its bad samples.
//
// Where samples far beyond full scale come in (cleaned to +-1e6, +120 dBFS)
// no bound of that order can hold, whatever function rounds differently:
// the envelope's level is then about 120 dB, and one ulp of its curve
// target (7.6e-6 dB) passes whole into the first attack steps, where the
// slow element's `target + (0 - target) * attack` leaves about 0.07 dB; that
// is 1e-4 of it, the onset (about twice it) carries the same share into
// the signed colour term, and that term grows with the key's linear level
// to tens or thousands of dB, so the gain moves by up to 1e-3 of itself.
// Those scenarios meet -50 dB of max(full scale, |sample|), the reduction
// meter its 0.001 dB and the level meters, which follow the output, 0.01 dB;
// the figures printed say by how much.
TEST(Reference, EngineStaysWithinTheBoundOfThePlainForm)
{
    const Tolerance bound { -120.0, 0.001 };
    const Tolerance badInputBound { -50.0, 0.001, 0.01 };
    const std::uint32_t seed = engine_test::testSeed();
    std::printf("scenario seeds from ENGINE_TEST_SEED=0x%08" PRIx32 "\n", seed);
    Deviation worst[2]; // without and with bad samples
    Random seeds { seed };
    const auto compare = [&](const std::string& name, const Output& engine, const Output& plain) {
        const Deviation d(engine, plain);
        d.print(name.c_str());
        worst[engine.badSamples].widen(d);
        const std::string difference
            = firstDifference(engine, plain, engine.badSamples ? badInputBound : bound);
        EXPECT_TRUE(difference.empty()) << name << ": " << difference;
    };
    for (int s = 0; s < 24; ++s) {
        const std::uint32_t scenario = seeds.next();
        char name[40];
        std::snprintf(name, sizeof name, "scenario 0x%08" PRIx32, scenario);
        compare(name, render<kiln::OptoDSP>(scenario), render<reference::Engine>(scenario));
    }
    const scenarios::Scenario cross = scenarios::crossScenario();
    compare(cross.name, renderFixed<kiln::OptoDSP>(cross), renderFixed<reference::Engine>(cross));
    worst[0].print("worst without bad samples");
    worst[1].print("worst with bad samples");
}

// The comparison itself must see a difference of one bit, and a tolerance
// must admit what lies within it.
TEST(Reference, ComparisonFindsTheFirstDifferingFrameAndChannel)
{
    Output a;
    a.channel[0] = { 0.5f, 0.25f, 0.125f };
    a.channel[1] = { 0.0f, -0.0f, 1.0f };
    a.meters = { 1.0f, -10.0f, -12.0f };
    a.blockEnds = { 3 };
    Output b = a;
    EXPECT_EQ(firstDifference(a, b, Tolerance::exact()), "");
    b.channel[1][1] = 0.0f; // +0 against -0
    EXPECT_NE(
        firstDifference(a, b, Tolerance::exact()).find("frame 1, channel 1"), std::string::npos);
    EXPECT_EQ(firstDifference(a, b, { -120.0, 0.0 }), "");
    b.channel[0][2] = 0.125f + 1e-5f; // -100 dBFS away
    EXPECT_NE(firstDifference(a, b, { -120.0, 0.0 }).find("frame 2, channel 0"), std::string::npos);
    EXPECT_EQ(firstDifference(a, b, { -90.0, 0.0 }), "");
    b = a;
    b.meters[2] = -12.001f;
    EXPECT_NE(firstDifference(a, b, Tolerance::exact()).find("output meter"), std::string::npos);
    EXPECT_EQ(firstDifference(a, b, { -120.0, 0.01 }), "");

    // Beyond full scale the bound is a share of the reference's sample.
    Output loud = a;
    loud.channel[1][2] = 1000.0f;
    Output plain = loud;
    plain.channel[1][2] = 1000.00049f; // -126 dB of it
    EXPECT_EQ(firstDifference(loud, plain, { -120.0, 0.0 }), "");
    plain.channel[1][2] = 1000.002f; // -114 dB of it
    EXPECT_NE(firstDifference(loud, plain, { -120.0, 0.0 }).find("frame 2, channel 1"),
        std::string::npos);

    // The level meters may have a bound of their own; the reduction keeps its.
    b = a;
    b.meters[2] = -12.005f;
    EXPECT_NE(firstDifference(a, b, { -120.0, 0.001 }).find("output meter"), std::string::npos);
    EXPECT_EQ(firstDifference(a, b, { -120.0, 0.001, 0.01 }), "");
    b.meters[0] = 1.002f;
    EXPECT_NE(firstDifference(a, b, { -120.0, 0.001, 0.01 }).find("gain reduction meter"),
        std::string::npos);
}

} // namespace
