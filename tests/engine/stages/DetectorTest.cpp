// The detector alone: the envelope takes a peak at once and falls with the
// timing mode's time, sits on a sine's peak, keys on the louder channel
// with its sign, on the external key when it is chosen, and the side-chain
// high-pass takes the key's low end away.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "StageTest.h"
#include "stages/Detector.h"

using kiln::Parameters;
using kiln::stage::Detector;

namespace {

Detector configured(int timing, float sidechainHz, double rate, int externalChannels = 0)
{
    Parameters p;
    p.timing = timing;
    p.sidechainHz = sidechainHz;
    p.sidechain = externalChannels > 0 ? 1 : 0;
    Detector d;
    d.configure(p, rate, 2, externalChannels);
    return d;
}

// One stereo frame through the detector: the envelope.
float step(Detector& d, float left, float right, float* signedDetector = nullptr)
{
    const float frame[2] = { left, right };
    float key;
    const float envelope = d.step<2>(frame, nullptr, 0, key);
    if (signedDetector != nullptr)
        *signedDetector = key;
    return envelope;
}

TEST(StageDetector, TakesAPeakAtOnceAndFallsWithTheMode)
{
    const struct {
        int timing;
        double fallSeconds;
    } modes[] = { { 0, 0.002 }, { 1, 0.01 }, { 2, 0.01 } };
    for (double rate : stage_test::rates) {
        for (const auto& m : modes) {
            SCOPED_TRACE(::testing::Message() << "timing " << m.timing << " at " << rate);
            Detector d = configured(m.timing, 0.0f, rate);
            EXPECT_EQ(step(d, 0.5f, -0.25f), 0.5f);
            float last = 0.5f;
            const double tau = stage_test::timeConstantOf(
                [&] {
                    const float e = step(d, 0.0f, 0.0f);
                    EXPECT_LE(e, last);
                    last = e;
                    return static_cast<double>(e);
                },
                0.5, 0.0, rate, static_cast<long>(rate));
            EXPECT_NEAR(tau, m.fallSeconds, stage_test::timeTolerance(m.fallSeconds, rate));
            // A new peak above the falling envelope is taken at once.
            EXPECT_EQ(step(d, -0.75f, 0.0f), 0.75f);
        }
    }
}

// On a steady sine the envelope's top is the sine's peak, and between
// peaks (every half period) it falls by the mode's time at most.
TEST(StageDetector, SitsOnASinesPeak)
{
    const double rate = 48000.0, hz = 1000.0, amplitude = 0.25; // a sample on each peak
    for (int timing : { 0, 1 }) {
        const double fallSeconds = timing == 0 ? 0.002 : 0.01;
        Detector d = configured(timing, 0.0f, rate);
        float top = 0.0f, bottom = 1.0f;
        for (std::size_t n = 0; n < 9600; ++n) {
            const float x = stage_test::sine(amplitude, hz, rate, n);
            const float e = step(d, x, 0.5f * x);
            if (n >= 4800) {
                top = std::max(top, e);
                bottom = std::min(bottom, e);
            }
        }
        EXPECT_NEAR(top, amplitude, 1e-6) << "timing " << timing;
        EXPECT_GE(bottom, amplitude * std::exp(-0.5 / hz / fallSeconds) * 0.999)
            << "timing " << timing;
    }
}

TEST(StageDetector, KeysOnTheLouderChannelWithItsSign)
{
    const struct {
        float left, right, key;
    } frames[] = {
        { 0.3f, -0.5f, -0.5f }, { -0.4f, 0.2f, -0.4f },
        { 0.25f, -0.25f, 0.25f }, // a tie: the first channel
        { 0.0f, -0.1f, -0.1f }, { -0.0f, 0.0f, 0.0f }, // silence gives +0
    };
    for (const auto& f : frames) {
        Detector d = configured(1, 0.0f, 48000.0);
        float key;
        const float envelope = step(d, f.left, f.right, &key);
        EXPECT_EQ(kiln::stage::bitsOf(key), kiln::stage::bitsOf(f.key))
            << f.left << ", " << f.right;
        EXPECT_EQ(envelope, std::fabs(f.key));
    }

    // One channel: its own sample.
    Detector mono = configured(1, 0.0f, 48000.0);
    const float sample = -0.3f;
    float key;
    EXPECT_EQ(mono.step<1>(&sample, nullptr, 0, key), 0.3f);
    EXPECT_EQ(key, -0.3f);
}

// With the external key chosen the input is not heard: the key's own
// channels (up to two) are, and a missing key is silence.
TEST(StageDetector, ListensToTheExternalKeyWhenChosen)
{
    const float keyLeft[] = { 0.1f, 0.0f }, keyRight[] = { -0.2f, 0.0f };
    const float* const key[] = { keyLeft, keyRight };
    const float loud[2] = { 0.9f, 0.9f };
    const struct {
        int channels;
        const float* const* key;
        float envelope;
    } cases[] = { { 2, key, 0.2f }, { 1, key, 0.1f }, { 2, nullptr, 0.0f } };
    for (const auto& c : cases) {
        Detector d = configured(1, 0.0f, 48000.0, c.channels);
        float signedKey;
        EXPECT_EQ(d.step<2>(loud, c.key, 0, signedKey), c.envelope) << c.channels << " channels";
        EXPECT_EQ(std::fabs(signedKey), c.envelope);
    }
}

// The side-chain high-pass: a steady key fades from the envelope, a tone
// at the corner is 3 dB down, and one far above it passes.
TEST(StageDetector, HighPassTakesTheKeysLowEnd)
{
    const double rate = 48000.0;
    for (float corner : { 80.0f, 220.0f }) {
        SCOPED_TRACE(corner);
        Detector steady = configured(1, corner, rate);
        float e = 0.0f;
        for (int n = 0; n < 4800; ++n)
            e = step(steady, 0.5f, 0.5f);
        EXPECT_LT(e, 0.005f);
        Detector unfiltered = configured(1, 0.0f, rate);
        for (int n = 0; n < 4800; ++n)
            e = step(unfiltered, 0.5f, 0.5f);
        EXPECT_EQ(e, 0.5f);

        // The key through the filter, on each channel alone (the other
        // silent), and on one external channel.
        const struct {
            double hz, gain, tolerance;
        } tones[] = { { corner, std::sqrt(0.5), 0.02 }, { 40.0 * corner, 1.0, 0.02 } };
        for (const auto& t : tones) {
            for (int channel : { 0, 1, 2 }) {
                Detector d = configured(1, corner, rate, channel == 2 ? 1 : 0);
                std::vector<float> keyed(48000), external(keyed.size());
                // One key channel; the second slot, as a host's second key
                // pointer, is never read with one channel configured.
                const float* const externals[] = { external.data(), nullptr };
                for (std::size_t n = 0; n < keyed.size(); ++n) {
                    const float x = stage_test::sine(0.25, t.hz, rate, n);
                    external[n] = x;
                    const float frame[2] = { channel == 0 ? x : 0.0f, channel == 1 ? x : 0.0f };
                    d.step<2>(frame, externals, static_cast<int>(n), keyed[n]);
                }
                EXPECT_NEAR(stage_test::amplitudeAt(keyed, 24000, 24000, t.hz, rate) / 0.25, t.gain,
                    t.tolerance)
                    << t.hz << " Hz, channel " << channel;
            }
        }
    }
}

} // namespace
