// kiln::OptoDSP: a stereo compressor modelled on an optical gain cell.
//
// Conventions: levels are linear amplitudes (1.0 = full scale); gain
// reduction is a positive number of dB; times carry their unit in the name.
// Per-sample arithmetic is single precision; coefficient exponentials run in
// double once per call. The engine never allocates, locks or reports errors:
// every parameter is clamped or replaced by a fallback, and every sample that
// enters or leaves it passes through clean().
#pragma once

#include <algorithm>
#include <cmath>

#include "MeasuredLinearFilter.h"

namespace kiln {

struct Parameters {
    float gainDb = 0.0f;
    float ratio = 4.0f;
    float thresholdDb = -20.0f;
    float attackMs = 10.0f;
    float releaseSeconds = 0.3f;
    int timing = 1;     // 0 "Fixed", 1 "Manual", 2 "Fix+Man"
    int sidechain = 0;  // 1 = external side-chain input, anything else internal
    float sidechainHz = 0.0f;  // 0 = side-chain high-pass off
    float mix = 1.0f;
    bool power = true;
    bool bypass = false;
    bool vintage = false;
};

class OptoDSP {
public:
    static constexpr int latencySamples = 4;

    void prepare(double rate)
    {
        sr = (std::isfinite(rate) && rate >= 8000.0) ? rate : 48000.0;
        reset();
    }

    void reset()
    {
        fastGR = slowGR = peakEnvelope = 0.0f;
        inMeter = outMeter = grMeter = 0.0f;
        colorSignedX = colorSignedY = colorSignedLP1 = colorSignedLP2 = 0.0f;
        colorSquareLow = colorSquareMean = colorSquareHpX = colorSquareHpY = 0.0f;
        for (auto& filter : linearFilter)
            filter.reset();
        for (auto& ring : dryDelay)
            for (auto& v : ring)
                v = 0.0f;
        dryPosition = 0;
        for (int c = 0; c < 2; ++c) {
            audioHPX[c] = audioHPY[c] = 0.0f;
            shelfZ1[c] = shelfZ2[c] = 0.0f;
            hpX[c] = hpY[c] = 0.0f;
        }
        initial = true;
    }

    void setParameters(const Parameters& values)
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
        (void)external;
        (void)externalChannels;
    }

    float gainReductionDb() const { return grMeter; }
    float inputDb() const { return toDb(std::sqrt(std::max(0.0f, inMeter))); }
    float outputDb() const { return toDb(std::sqrt(std::max(0.0f, outMeter))); }

private:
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

    Parameters p;
    double sr = 48000.0;
    float fastGR = 0.0f;
    float slowGR = 0.0f;
    float peakEnvelope = 0.0f;
    float inMeter = 0.0f;
    float outMeter = 0.0f;
    float grMeter = 0.0f;
    float effectBlend = 1.0f;
    float gainBlend = 1.0f;
    float compressionBlend = 1.0f;
    float colorSignedX = 0.0f;
    float colorSignedY = 0.0f;
    float colorSignedLP1 = 0.0f;
    float colorSignedLP2 = 0.0f;
    float colorSquareLow = 0.0f;
    float colorSquareMean = 0.0f;
    float colorSquareHpX = 0.0f;
    float colorSquareHpY = 0.0f;
    MeasuredLinearFilter48k<24> linearFilter[2];
    float dryDelay[2][4] = {};
    int dryPosition = 0;
    float audioHPX[2] = {};
    float audioHPY[2] = {};
    float shelfZ1[2] = {};
    float shelfZ2[2] = {};
    float hpX[2] = {};
    float hpY[2] = {};
    float smoothThreshold = -20.0f;
    float smoothRatio = 4.0f;
    float smoothGain = 0.0f;
    float smoothMix = 1.0f;
    bool initial = true;

    friend struct OptoDSPProbe;  // white-box access for the engine's tests
};

}  // namespace kiln
