#include "DemoSignal.h"

#include <cstdint>

namespace render {

namespace {

constexpr double drumsEndSeconds = 4.0;
constexpr double voiceEndSeconds = 8.0;
constexpr double beatSeconds = 0.5;
// Envelopes below this are cut to zero so no decay runs into subnormals,
// which some FPUs handle differently.
constexpr double silentEnvelope = 1e-7;

// xorshift32: the same sequence on every target.
struct Noise {
    uint32_t state = 0x9E3779B9u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// One decaying burst: amplitude falls by a fixed factor per sample.
struct Decay {
    double level = 0.0;
    double factor = 1.0;
    void trigger(double peak, double seconds, double rate)
    {
        level = peak;
        factor = 1.0 - 1.0 / (seconds * rate);
    }
    double next()
    {
        double out = level;
        level = level * factor;
        if (level < silentEnvelope)
            level = 0.0;
        return out;
    }
};

double wrap(double cycles)
{
    return cycles - static_cast<double>(static_cast<int64_t>(cycles));
}

} // namespace

double portableSine(double cycles)
{
    // Reduce to x in [-0.25, 0.25] cycles, where the series converges fast.
    double x = wrap(cycles);
    if (x < 0.0)
        x += 1.0;
    if (x > 0.5)
        x -= 1.0;
    if (x > 0.25)
        x = 0.5 - x;
    else if (x < -0.25)
        x = -0.5 - x;
    const double t = x * 6.283185307179586;
    const double t2 = t * t;
    // Taylor series to t^15: below 1e-12 of error for |t| <= pi / 2.
    double sum = -1.0 / 1307674368000.0;
    sum = 1.0 / 6227020800.0 + t2 * sum;
    sum = -1.0 / 39916800.0 + t2 * sum;
    sum = 1.0 / 362880.0 + t2 * sum;
    sum = -1.0 / 5040.0 + t2 * sum;
    sum = 1.0 / 120.0 + t2 * sum;
    sum = -1.0 / 6.0 + t2 * sum;
    sum = 1.0 + t2 * sum;
    return t * sum;
}

StereoSignal demoSignal(int sampleRateHz)
{
    const double rate = static_cast<double>(sampleRateHz);
    const size_t frames = static_cast<size_t>(demoSeconds * rate);
    StereoSignal out;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);

    Noise noise;
    Decay kick, kickPitch, snare, snareTone;
    double kickPhase = 0.0, snarePhase = 0.0;
    double voicePhase = 0.0, vibratoPhase = 0.0;
    const size_t beatFrames = static_cast<size_t>(beatSeconds * rate);
    const size_t drumsEnd = static_cast<size_t>(drumsEndSeconds * rate);
    const size_t voiceEnd = static_cast<size_t>(voiceEndSeconds * rate);

    for (size_t i = 0; i < frames; ++i) {
        double left = 0.0, right = 0.0;
        if (i < drumsEnd) {
            size_t inBeat = i % beatFrames;
            size_t beat = i / beatFrames;
            if (inBeat == 0 && beat % 2 == 0) {
                kick.trigger(0.6, 0.12, rate);
                kickPitch.trigger(1.0, 0.03, rate);
            }
            if (inBeat == 0 && beat % 2 == 1) {
                snare.trigger(0.4, 0.06, rate);
                snareTone.trigger(0.25, 0.04, rate);
            }
            // The kick sweeps from about 160 Hz down to 50 Hz.
            double kickHz = 50.0 + 110.0 * kickPitch.next();
            kickPhase = wrap(kickPhase + kickHz / rate);
            double k = kick.next() * portableSine(kickPhase);
            snarePhase = wrap(snarePhase + 190.0 / rate);
            double hiss = noise.next();
            double s = snare.next() * hiss + snareTone.next() * portableSine(snarePhase);
            // The snare sits a little to the right of the kick.
            left = k + 0.8 * s;
            right = k + 1.0 * s;
        } else if (i < voiceEnd) {
            double t = static_cast<double>(i - drumsEnd) / rate;
            // Two phrases, each swelling and fading; the second is louder.
            double phrase = t < 2.0 ? t / 2.0 : (t - 2.0) / 2.0;
            double swell = portableSine(0.5 * phrase);
            double loudness = (t < 2.0 ? 0.25 : 0.5) * swell;
            vibratoPhase = wrap(vibratoPhase + 5.5 / rate);
            double hz = (t < 2.0 ? 220.0 : 261.63) * (1.0 + 0.006 * portableSine(vibratoPhase));
            voicePhase = wrap(voicePhase + hz / rate);
            // A falling series of harmonics with a lift near the second
            // formant, like an open vowel.
            double v = portableSine(voicePhase) + 0.5 * portableSine(2.0 * voicePhase)
                + 0.35 * portableSine(3.0 * voicePhase) + 0.3 * portableSine(4.0 * voicePhase)
                + 0.12 * portableSine(5.0 * voicePhase) + 0.06 * portableSine(6.0 * voicePhase);
            double breath = 0.01 * noise.next();
            left = loudness * (0.45 * v + breath);
            right = loudness * (0.45 * v - breath);
        }
        out.left[i] = static_cast<float>(left);
        out.right[i] = static_cast<float>(right);
    }
    return out;
}

} // namespace render
