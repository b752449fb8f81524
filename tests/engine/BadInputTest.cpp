// The engine never fails: unusable calls change nothing, and no input
// sample, however bad, reaches the output as anything but a finite,
// bounded value.
#include <gtest/gtest.h>

#include <limits>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::OptoDSP;
using kiln::Parameters;

namespace {

constexpr double rate = 48000.0;

TEST(BadInput, UnusableCallsChangeNothing)
{
    OptoDSP engine = preparedEngine(rate);
    Parameters params;
    params.thresholdDb = -35.0f;
    Stereo warm = sine(1000, 300.0, rate, 0.8f);
    render(engine, params, warm);
    params.thresholdDb = -10.0f; // the smoothed values are now on their way
    engine.setParameters(params);
    const OptoDSP before = engine;

    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    float* channels[2] = { left.data(), right.data() };
    engine.process(nullptr, 2, 64, nullptr, 0);
    engine.process(channels, 0, 64, nullptr, 0);
    engine.process(channels, -1, 64, nullptr, 0);
    engine.process(channels, 2, 0, nullptr, 0);
    engine.process(channels, 2, -5, nullptr, 0);
    EXPECT_EQ(left, std::vector<float>(64, 0.5f));
    EXPECT_EQ(right, std::vector<float>(64, 0.5f));
    EXPECT_EQ(Probe::smoothThreshold(engine), Probe::smoothThreshold(before));

    // From here on both behave identically, sample for sample.
    OptoDSP untouched = before;
    Stereo a = sine(4800, 300.0, rate, 0.8f);
    Stereo b = a;
    render(engine, params, a);
    render(untouched, params, b);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(engine.gainReductionDb(), untouched.gainReductionDb());
    EXPECT_EQ(engine.inputDb(), untouched.inputDb());
}

TEST(BadInput, NonFiniteAndHugeSamplesGiveFiniteBoundedOutput)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::max(), -1e30f, 1e6f, std::numeric_limits<float>::denorm_min() };
    Parameters loudest;
    loudest.gainDb = 30.0f;
    loudest.vintage = true;
    loudest.ratio = 2.0f;
    loudest.thresholdDb = 20.0f; // no compression: nothing holds the gain down
    Parameters external = loudest;
    external.sidechain = 1;
    external.sidechainHz = 220.0f;
    for (const Parameters& params : { loudest, external, Parameters {} }) {
        OptoDSP engine = preparedEngine(rate);
        for (float v : bad) {
            std::vector<float> left(256, v), right(256, 0.5f), key(256, v);
            float* channels[2] = { left.data(), right.data() };
            const float* keys[2] = { key.data(), key.data() };
            engine.setParameters(params);
            engine.process(channels, 2, 256, keys, 2);
            for (std::size_t n = 0; n < 256; ++n) {
                ASSERT_TRUE(std::isfinite(left[n]) && std::fabs(left[n]) <= 1e6f)
                    << v << ": " << left[n];
                ASSERT_TRUE(std::isfinite(right[n]) && std::fabs(right[n]) <= 1e6f)
                    << v << ": " << right[n];
            }
            EXPECT_TRUE(std::isfinite(engine.gainReductionDb())) << v;
            EXPECT_TRUE(std::isfinite(engine.inputDb())) << v;
            EXPECT_TRUE(std::isfinite(engine.outputDb())) << v;
        }
        // and it still processes normally afterwards
        Stereo s = sine(4800, 440.0, rate, 0.1f);
        render(engine, params, s);
        for (float v : s.left)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1e6f);
    }
}

// The output stage cleans both channels of a frame at once; each lane must
// come out as the one-sample clean() gives it, signed zero and the values on
// either side of the limit included.
TEST(BadInput, BothChannelsCleanedAsOne)
{
    const float limit = 1e6f;
    const float values[] = { std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(), std::nextafter(limit, 2e6f), limit,
        std::nextafter(limit, 0.0f), -std::nextafter(limit, 2e6f), -limit, 0.0f, -0.0f,
        std::numeric_limits<float>::denorm_min(), -0.25f, 1.0f };
    for (const float a : values) {
        for (const float b : values) {
            const float frame[2] = { a, b };
            const kiln::lanes::StereoSample out = kiln::lanes::StereoSample::load(frame).cleaned();
            EXPECT_EQ(bitsOf(out.first()), bitsOf(kiln::stage::clean(a))) << a << " beside " << b;
            EXPECT_EQ(bitsOf(out.second()), bitsOf(kiln::stage::clean(b))) << b << " beside " << a;
        }
    }
}

TEST(BadInput, NonFiniteParametersStillProduceSound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Parameters params;
    params.gainDb = nan;
    params.ratio = nan;
    params.thresholdDb = nan;
    params.attackMs = nan;
    params.releaseSeconds = nan;
    params.sidechainHz = nan;
    params.mix = nan;
    params.timing = 1000;
    OptoDSP a = preparedEngine(rate);
    OptoDSP b = preparedEngine(rate);
    Stereo sa = sine(4800, 440.0, rate, 0.5f);
    Stereo sb = sa;
    render(a, params, sa);
    Parameters fallback; // every fallback is the default, the mode the last one
    fallback.timing = 2;
    render(b, fallback, sb);
    EXPECT_EQ(sa.left, sb.left);
    EXPECT_EQ(sa.right, sb.right);
}

} // namespace
