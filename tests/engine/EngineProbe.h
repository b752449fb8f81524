// White-box access to the engine, for the states that nothing a caller sees
// shows, and the small signal helpers its tests share. The benchmarks use
// it too.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OptoDSP.h"

namespace kiln {

struct OptoDSPProbe {
    static const Parameters& parameters(const OptoDSP& e) { return e.p; }
    static double rate(const OptoDSP& e) { return e.sr; }
    static float fastGR(const OptoDSP& e) { return e.elements.fast; }
    static float slowGR(const OptoDSP& e) { return e.elements.slow; }
    static float peakEnvelope(const OptoDSP& e) { return e.detector.envelope; }
    static float effectRamp(const OptoDSP& e) { return e.ramps.effect; }
    static float makeUpRamp(const OptoDSP& e) { return e.ramps.makeUp; }
    static float compressionRamp(const OptoDSP& e) { return e.ramps.compression; }
    static float smoothThreshold(const OptoDSP& e) { return e.smoothers.threshold; }
    static float smoothRatio(const OptoDSP& e) { return e.smoothers.ratio; }
    static float smoothGain(const OptoDSP& e) { return e.smoothers.gain; }
    static float smoothMix(const OptoDSP& e) { return e.smoothers.mix; }
    static float keyX(const OptoDSP& e, int c) { return e.detector.keyX[c]; }
    static float keyY(const OptoDSP& e, int c) { return e.detector.keyY[c]; }
    static bool initial(const OptoDSP& e) { return e.initial; }
    static const MeasuredLinearFilter48k<24>& linearFilter(const OptoDSP& e, int c)
    {
        return e.linearFilter[c];
    }

    // Every state word of a filter is exactly zero.
    static bool isClear(const MeasuredLinearFilter48k<24>& f)
    {
        for (const auto& section : f.state_)
            if (section[0] != 0.0 || section[1] != 0.0)
                return false;
        return true;
    }

    static float bounded(float v, float lo, float hi, float fallback)
    {
        return OptoDSP::bounded(v, lo, hi, fallback);
    }

    // Makes the next call set up its coefficients afresh, as if what they
    // hang on had changed.
    static void forgetSetUp(OptoDSP& e) { e.lastSetUp.valid = false; }

    // The engine without its denormal guard, for the benchmarks to show
    // what the guard saves.
    static void processUnguarded(
        OptoDSP& e, float* const* channels, int numChannels, int numSamples)
    {
        e.run(channels, numChannels, numSamples, nullptr, 0);
    }
};

} // namespace kiln

namespace engine_test {

using Probe = kiln::OptoDSPProbe;
namespace calibration = kiln::calibration;

constexpr double pi = 3.14159265358979323846;

// A stereo signal, processed in place by the engine in host-sized slices.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    explicit Stereo(std::size_t frames, float value = 0.0f)
        : left(frames, value)
        , right(frames, value)
    {
    }
    std::size_t frames() const { return left.size(); }
};

inline Stereo sine(std::size_t frames, double hz, double rate, float amplitude)
{
    Stereo s(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const float v = static_cast<float>(
            amplitude * std::sin(2.0 * pi * hz * static_cast<double>(n) / rate));
        s.left[n] = v;
        s.right[n] = v;
    }
    return s;
}

// Runs the whole signal through the engine in slices of at most sliceFrames,
// setting the same parameters before each slice as the plug-in does.
inline void render(
    kiln::OptoDSP& engine, const kiln::Parameters& params, Stereo& s, int sliceFrames = 128)
{
    const int total = static_cast<int>(s.frames());
    for (int start = 0; start < total; start += sliceFrames) {
        const int n = std::min(sliceFrames, total - start);
        float* channels[2] = { s.left.data() + start, s.right.data() + start };
        engine.setParameters(params);
        engine.process(channels, 2, n, nullptr, 0);
    }
}

inline kiln::OptoDSP preparedEngine(double rate = 48000.0)
{
    kiln::OptoDSP engine;
    engine.prepare(rate);
    return engine;
}

// Amplitude of the component at hz in x[from, from + count), by a direct
// DFT; exact for whole numbers of periods.
inline double amplitudeAt(
    const std::vector<float>& x, std::size_t from, std::size_t count, double hz, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < count; ++n) {
        const double phase = 2.0 * pi * hz * static_cast<double>(n) / rate;
        re += x[from + n] * std::cos(phase);
        im += x[from + n] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

// Seed for random test input: ENGINE_TEST_SEED from the environment when
// set, so a failure can be replayed, else a fixed one.
inline std::uint32_t testSeed()
{
    const char* text = std::getenv("ENGINE_TEST_SEED");
    return text != nullptr ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0))
                           : 0x2545f491u;
}

// Uniform in -1 ... 1, from a small linear congruential generator.
struct Noise {
    std::uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    }
};

inline double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

inline std::uint32_t bitsOf(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The processor targets this machine has, for a test to run each.
inline std::vector<kiln::lanes::Target> targetsHere()
{
    std::vector<kiln::lanes::Target> here;
    for (const kiln::lanes::Target t : kiln::lanes::buildTargets)
        if (kiln::lanes::processorHas(t))
            here.push_back(t);
    return here;
}

} // namespace engine_test
