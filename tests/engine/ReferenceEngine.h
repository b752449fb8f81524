// The engine in its plain form: one sample at a time, every step in the
// order the signal meets it, every value computed where it is used, with
// the C library's functions and no shortcut. It is slow and obvious on
// purpose: the engine proper must stay within the bound ReferenceTest.cpp
// sets (it runs its own exponentials and logarithms), and when it does
// not, the first differing frame says where to look. It shares the calibration tables with the engine and
// nothing else: its measured filter and its control curves are its own.
#pragma once

#include <algorithm>
#include <cmath>

#include "MeasuredLinearFilter.h"
#include "OptoDSP.h"
#include "stages/Calibration.h"

namespace reference {

namespace cal = kiln::calibration;

// The calibration's control curves with the C library's functions, so that
// the guard does not share the engine's own exponentials and logarithms.
namespace curves {

inline float logInterpolate(float n, float lo, float mid, float hi)
{
    if (n < 0.5f)
        return lo * std::pow(mid / lo, n + n);
    return mid * std::pow(hi / mid, (n - 0.5f) + (n - 0.5f));
}

inline float attackPosition(float attackMs)
{
    return std::clamp(std::log(2.0f * attackMs) / cal::attackPositionSpan, 0.0f, 1.0f);
}

inline float releasePosition(float releaseSeconds)
{
    return std::clamp(
        std::log(releaseSeconds / cal::releaseMinimumSeconds) / cal::releasePositionSpan, 0.0f,
        1.0f);
}

inline float slowAttackSeconds(float position, bool vintage)
{
    return logInterpolate(position, cal::slowAttackBottom, cal::slowAttackMiddle[vintage],
        cal::slowAttackTop[vintage]);
}

inline float slowReleaseSeconds(float position, bool vintage)
{
    return logInterpolate(position, cal::slowReleaseBottom, cal::slowReleaseMiddle[vintage],
        cal::slowReleaseTop[vintage]);
}

// Bilinear in the logarithms of the grid.
inline float timingScale(float attack, float release, bool vintage)
{
    const float(*table)[5] = vintage ? cal::timingColourVintage : cal::timingColourModern;
    const float a = attack * 4.0f;
    const float b = release * 4.0f;
    const int i = std::min(static_cast<int>(a), 3);
    const int j = std::min(static_cast<int>(b), 3);
    const float fa = a - static_cast<float>(i);
    const float fb = b - static_cast<float>(j);
    const float top = (1.0f - fb) * std::log(table[i][j]) + fb * std::log(table[i][j + 1]);
    const float bottom
        = (1.0f - fb) * std::log(table[i + 1][j]) + fb * std::log(table[i + 1][j + 1]);
    return std::exp((1.0f - fa) * top + fa * bottom);
}

} // namespace curves

// The measured filter: twelve sections in transposed direct form II, in
// double, each cleared once both its state words fall below 1e-30.
struct PlainFilter {
    double state[12][2] = {};

    float process(float input)
    {
        double value = input;
        for (int i = 0; i < 12; ++i) {
            const double* c = kiln::measured_filter_detail::order24[i];
            const double output = state[i][0] + c[0] * value;
            double next0 = state[i][1] + (c[1] * value - c[4] * output);
            double next1 = c[2] * value - c[5] * output;
            if (std::fabs(next0) < 1e-30 && std::fabs(next1) < 1e-30)
                next0 = next1 = 0.0;
            state[i][0] = next0;
            state[i][1] = next1;
            value = output;
        }
        return static_cast<float>(value);
    }
};

class Engine {
public:
    void prepare(double rate)
    {
        sr = (std::isfinite(rate) && rate >= 8000.0) ? rate : 48000.0;
        reset();
    }

    void reset()
    {
        fastGR = slowGR = peakEnvelope = 0.0f;
        inMeter = outMeter = grMeter = 0.0f;
        signedLP1 = signedLP2 = 0.0f;
        squareLow = squareMean = squareHpX = squareHpY = 0.0f;
        for (int c = 0; c < 2; ++c) {
            filter[c] = PlainFilter {};
            for (float& v : dryDelay[c])
                v = 0.0f;
            dcX[c] = dcY[c] = shelfZ1[c] = shelfZ2[c] = keyX[c] = keyY[c] = 0.0f;
        }
        dryPosition = 0;
        initial = true;
    }

    void setParameters(const kiln::Parameters& values)
    {
        p = values;
        p.gainDb = bounded(p.gainDb, -0.1f, 30.0f, 0.0f);
        p.ratio = bounded(p.ratio, 2.0f, 10.0f, 4.0f);
        p.thresholdDb = bounded(p.thresholdDb, -40.0f, 20.0f, -20.0f);
        p.attackMs = bounded(p.attackMs, 0.5f, 300.0f, 10.0f);
        p.releaseSeconds = bounded(p.releaseSeconds, 0.05f, 10.0f, 0.3f);
        p.mix = bounded(p.mix, 0.0f, 1.0f, 1.0f);
        p.sidechainHz = bounded(p.sidechainHz, 0.0f, 220.0f, 0.0f);
        p.timing = std::clamp(p.timing, 0, 2);
        if (initial) {
            smoothThreshold = p.thresholdDb;
            smoothRatio = p.ratio;
            smoothGain = p.gainDb;
            smoothMix = p.mix;
            effectBlend = (p.power && !p.bypass) ? 1.0f : 0.0f;
            gainBlend = p.gainDb > -0.05f ? 1.0f : 0.0f;
            compressionBlend = p.thresholdDb < 19.95f ? 1.0f : 0.0f;
            initial = false;
        }
    }

    void process(float* const* channels, int numChannels, int numSamples,
        const float* const* external, int externalChannels)
    {
        if (channels == nullptr || numChannels < 1 || numSamples < 1)
            return;
        // The engine's own arithmetic mode: denormals flushed to zero.
        const kiln::lanes::FlushDenormals flush;
        const int nc = std::min(numChannels, 2);
        const bool vintage = p.vintage;
        const int timing = p.timing;
        const double twoPi = cal::twoPi;

        // Once per call: the coefficients.
        const float smooth = coefficient(0.008);
        const float meterA = coefficient(0.3);
        const float switchSmoothing = coefficient(0.003);
        const float an = curves::attackPosition(p.attackMs);
        const float rn = curves::releasePosition(p.releaseSeconds);
        const float attack = coefficient(curves::slowAttackSeconds(an, vintage));
        const float release = coefficient(curves::slowReleaseSeconds(rn, vintage));
        const float fixedA = coefficient(0.001);
        const float fixedR = coefficient(0.006);
        const float peakDecay = coefficient(timing == 0 ? 0.002 : 0.01);
        const float hpA = static_cast<float>(std::exp((-twoPi * p.sidechainHz) / sr));
        const float signedA1 = coefficient(1.0 / (twoPi * 100.0));
        const float signedA2 = coefficient(1.0 / (twoPi * 1000.0));
        const float squareLowA = coefficient(1.0 / (twoPi * 260.0));
        const float squareMeanA = coefficient(1.0 / (twoPi * 10.0));
        const float squareHpA = coefficient(1.0 / (twoPi * 800.0));
        const float timingColor = timing == 2
            ? (1.0f - rn) * ((vintage ? 0.6f : 0.88f) * (1.0f - rn))
            : curves::timingScale(an, rn, vintage);
        const float ratioPosition
            = p.ratio <= 4.0f ? (p.ratio - 2.0f) * 0.5f : (p.ratio - 4.0f) / 6.0f;
        const float vintageInsertion = p.ratio <= 4.0f ? -0.12642f + ratioPosition * -0.29333f
                                                       : -0.41975f + ratioPosition * -0.84979f;
        const float insertion = std::pow(10.0f, vintage ? vintageInsertion * 0.05f : -0.000444f);
        const float audioHP = static_cast<float>(std::exp(-56.548667764616276 / sr)); // 9 Hz
        const Shelf shelf = shelfFor(sr);
        const float channelCount = static_cast<float>(nc);

        for (int n = 0; n < numSamples; ++n) {
            // Smoothing of the four continuous controls.
            smoothThreshold = p.thresholdDb + (smoothThreshold - p.thresholdDb) * smooth;
            smoothRatio = p.ratio + (smoothRatio - p.ratio) * smooth;
            smoothGain = p.gainDb + (smoothGain - p.gainDb) * smooth;
            smoothMix = p.mix + (smoothMix - p.mix) * smooth;

            // Input capture into the dry delay.
            float dry[2] = { 0.0f, 0.0f };
            float delayed[2] = { 0.0f, 0.0f };
            float inPower = 0.0f;
            for (int c = 0; c < nc; ++c) {
                dry[c] = clean(channels[c][n]);
                delayed[c] = dryDelay[c][dryPosition];
                dryDelay[c][dryPosition] = dry[c];
                inPower += dry[c] * dry[c];
            }

            // Detector: the loudest side-chain channel, with its sign,
            // after the optional high-pass; then the peak envelope.
            const int detectorChannels = p.sidechain == 1 ? std::min(externalChannels, 2) : nc;
            float detector = 0.0f;
            float signedDetector = 0.0f;
            for (int c = 0; c < detectorChannels; ++c) {
                float x;
                if (p.sidechain == 1)
                    x = (external != nullptr && external[c] != nullptr) ? clean(external[c][n])
                                                                        : 0.0f;
                else
                    x = dry[c];
                if (p.sidechainHz > 0.0f) {
                    const float y = (x + keyY[c] - keyX[c]) * hpA;
                    keyX[c] = x;
                    keyY[c] = clean(y);
                    x = y;
                }
                if (std::fabs(x) > detector) {
                    detector = std::fabs(x);
                    signedDetector = x;
                }
            }
            peakEnvelope = std::max(detector, peakEnvelope * peakDecay);

            // Static curve: slope, knee and offsets for the smoothed ratio.
            const float r = std::clamp(smoothRatio, 2.0f, 10.0f);
            const bool lowSegment = r <= 4.0f;
            const float position = lowSegment ? (r - 2.0f) * 0.5f : (r - 4.0f) / 6.0f;
            float slope;
            float knee;
            if (vintage) {
                slope = lowSegment ? 0.5764068f + 0.1093902f * position
                                   : 0.685797f + 0.23316944f * position;
                knee = lowSegment ? 18.5f + 2.9f * position : 21.4f + 1.9f * position;
            } else {
                slope = lowSegment ? 0.6101f + 0.083490014f * position
                                   : 0.69359f + 0.19723004f * position;
                knee = lowSegment ? 1.1f * position : 1.1f + 1.6f * position;
            }
            float offset = cal::thresholdOffset(smoothThreshold) + -0.356f;
            if (vintage) {
                const float vintageOffset
                    = lowSegment ? -14.82f + 1.14f * position : -13.68f + 1.08f * position;
                offset = offset + (vintageOffset + 15.894f);
            }
            if (timing == 0)
                offset = offset + -0.65f;
            const float over = toDb(peakEnvelope) - (smoothThreshold + offset);
            const float halfKnee = knee * 0.5f;
            float target;
            if (over <= -halfKnee)
                target = 0.0f;
            else if (over >= halfKnee)
                target = slope * over;
            else
                target = (over + halfKnee) * (slope * (over + halfKnee))
                    / (2.0f * std::max(knee, 0.001f));

            // The two optical elements, both always running, and the mode.
            const float fixedTarget = target * 0.9f;
            fastGR
                = fixedTarget + (fastGR - fixedTarget) * (fixedTarget > fastGR ? fixedA : fixedR);
            slowGR = target + (slowGR - target) * (target > slowGR ? attack : release);
            float selected = timing == 0 ? fastGR : slowGR;
            if (timing == 2)
                selected = std::max(fastGR, slowGR);

            compressionBlend = snapBlend(
                compressionBlend, p.thresholdDb >= 19.95f ? 0.0f : 1.0f, switchSmoothing);
            const float rawReduction = selected * compressionBlend;

            // Colour: the reduction follows the signal (second harmonic)
            // and its square (third harmonic).
            signedLP1 = signedDetector + (signedLP1 - signedDetector) * signedA1;
            signedLP2 = signedLP1 + (signedLP2 - signedLP1) * signedA2;
            const float normal = std::clamp(
                signedDetector / (peakEnvelope > 0.00001f ? peakEnvelope : 0.00001f), -2.0f, 2.0f);
            const float square = normal * normal;
            squareLow = square + (squareLow - square) * squareLowA;
            squareMean = square + (squareMean - square) * squareMeanA;
            squareHpY = squareHpA * (squareHpY + square - squareHpX);
            squareHpX = square;

            const cal::CurveTable& curve = vintage ? cal::vintageCurve : cal::modernCurve;
            const float bi = cal::interpolateRatio(r, curve.bi);
            const float be = cal::interpolateRatio(r, curve.be);
            const float dynamicB2 = std::exp(bi + std::min(rawReduction, 50.0f) * be);
            const float onset = 1.0f - std::exp(-2.0f * rawReduction);
            const float normalization = std::pow(10.0f, (-20.0f - smoothThreshold) * 0.05f);
            const float modeScale = timing == 0 ? (vintage ? 2.3f : 1.45f) : timingColor;
            const float polarity = vintage ? -1.0f : 1.0f;
            const float signedMod = onset
                * (normalization * ((signedLP2 * (polarity * dynamicB2 * modeScale)) * 12.66f));
            float squaredMod;
            if (timing == 0) {
                squaredMod = (squareLow - squareMean) * cal::fixedColor(rawReduction, vintage);
            } else {
                const float active = std::clamp(rawReduction / 6.0f, 0.0f, 1.0f);
                const float manualB3
                    = cal::interpolateRatio(r, curve.manualB3) * curve.manualB3Scale;
                squaredMod = active * (squareHpY * (timingColor * manualB3));
            }
            float reduction = (rawReduction + signedMod) + squaredMod;
            if (!(reduction > 0.0f))
                reduction = 0.0f;

            // Output stage: ramps, make-up and reduction as one gain, the
            // voicing, the measured filter, the crossfade with the delayed
            // dry signal, and the meters.
            effectBlend
                = snapBlend(effectBlend, p.power && !p.bypass ? 1.0f : 0.0f, switchSmoothing);
            gainBlend = snapBlend(gainBlend, p.gainDb <= -0.05f ? 0.0f : 1.0f, switchSmoothing);
            if (p.mix == 0.0f && smoothMix < 0.00001f)
                smoothMix = 0.0f;
            const float gain
                = std::pow(10.0f, (cal::calibratedGain(smoothGain, vintage) - reduction) * 0.05f);
            float outPower = 0.0f;
            for (int c = 0; c < nc; ++c) {
                const float wet = ((dry[c] * gain) * insertion) * gainBlend;
                const float hp = audioHP * (dcY[c] + wet - dcX[c]);
                dcX[c] = wet;
                dcY[c] = hp;
                const float filtered = shelf.b0 * hp + shelfZ1[c];
                shelfZ1[c] = shelfZ2[c] + (shelf.b1 * hp - shelf.a1 * filtered);
                shelfZ2[c] = shelf.b2 * hp - shelf.a2 * filtered;
                const float voiced = vintage ? filtered : wet;
                const float processed = filter[c].process(voiced * 1.0010391f);
                const float out
                    = clean(delayed[c] + (processed - delayed[c]) * (effectBlend * smoothMix));
                channels[c][n] = out;
                outPower += out * out;
            }
            const float inLevel = inPower / channelCount;
            const float outLevel = outPower / channelCount;
            inMeter = inLevel + (inMeter - inLevel) * meterA;
            outMeter = outLevel + (outMeter - outLevel) * meterA;
            dryPosition = (dryPosition + 1) % 4;
            grMeter = reduction * effectBlend;
        }
    }

    float gainReductionDb() const { return grMeter; }
    float inputDb() const { return toDb(std::sqrt(std::max(0.0f, inMeter))); }
    float outputDb() const { return toDb(std::sqrt(std::max(0.0f, outMeter))); }

private:
    struct Shelf {
        float b0, b1, b2, a1, a2;
    };

    // High shelf of -1.1 dB, slope 1, corner min(12 kHz, 0.4 x rate), in
    // double.
    static Shelf shelfFor(double rate)
    {
        const double A = 0.9386420366721353; // 10^(-1.1/40)
        const double f0 = std::min(12000.0, 0.4 * rate);
        const double w = cal::twoPi * f0 / rate;
        const double cw = std::cos(w);
        const double alpha = std::sin(w) / 1.4142135623730951;
        const double beta = 1.937670804519834 * alpha; // 2 sqrt(A) alpha
        const double a0 = (A + 1.0) - (A - 1.0) * cw + beta;
        return { static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cw + beta) / a0),
            static_cast<float>(-2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0),
            static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cw - beta) / a0),
            static_cast<float>(2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0),
            static_cast<float>(((A + 1.0) - (A - 1.0) * cw - beta) / a0) };
    }

    float coefficient(double sec) const
    {
        return static_cast<float>(std::exp(-1.0 / (sr * std::max(sec, 0.00001))));
    }

    static float bounded(float v, float lo, float hi, float fallback)
    {
        if (!std::isfinite(v))
            return fallback;
        return v > hi ? hi : (v < lo ? lo : v);
    }

    static float clean(float v)
    {
        if (!std::isfinite(v))
            return 0.0f;
        return v > 1000000.0f ? 1000000.0f : (v < -1000000.0f ? -1000000.0f : v);
    }

    static float toDb(float v) { return 20.0f * std::log10(v > 0.000000001f ? v : 0.000000001f); }

    static float snapBlend(float value, float target, float coefficient)
    {
        float out = target + (value - target) * coefficient;
        if (std::fabs(out - target) < 0.0001f)
            out = target;
        return out;
    }

    kiln::Parameters p;
    double sr = 48000.0;
    bool initial = true;
    float smoothThreshold = -20.0f, smoothRatio = 4.0f, smoothGain = 0.0f, smoothMix = 1.0f;
    float effectBlend = 1.0f, gainBlend = 1.0f, compressionBlend = 1.0f;
    float keyX[2] = {}, keyY[2] = {};
    float peakEnvelope = 0.0f, fastGR = 0.0f, slowGR = 0.0f;
    float signedLP1 = 0.0f, signedLP2 = 0.0f;
    float squareLow = 0.0f, squareMean = 0.0f, squareHpX = 0.0f, squareHpY = 0.0f;
    float dryDelay[2][4] = {};
    int dryPosition = 0;
    float dcX[2] = {}, dcY[2] = {}, shelfZ1[2] = {}, shelfZ2[2] = {};
    PlainFilter filter[2];
    float inMeter = 0.0f, outMeter = 0.0f, grMeter = 0.0f;
};

} // namespace reference
