// Shared by the engine's benchmarks: the signals, the slicing the plug-in
// does, and the arithmetic floor.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "EngineProbe.h"
#include "OptoDSP.h"
#include "Scenarios.h"

namespace bench {

constexpr int sliceFrames = 128;
constexpr double rate = 48000.0;

struct Signal {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};

// Programme material: tones, noise, loud, quiet and silent passages.
inline Signal music(std::size_t frames)
{
    Signal s { std::vector<float>(frames), std::vector<float>(frames) };
    scenarios::Programme programme(0xbe4c4u);
    for (std::size_t n = 0; n < frames; ++n)
        programme.next(s.left[n], s.right[n]);
    return s;
}

// Full scale: a 1 kHz tone at 0 dBFS peak with a little noise.
inline Signal fullScale(std::size_t frames)
{
    Signal s = music(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const float tone = static_cast<float>(
            0.9 * std::sin(2.0 * 3.141592653589793 * 1000.0 * static_cast<double>(n) / rate));
        s.left[n] = tone + 0.1f * s.right[n];
        s.right[n] = tone - 0.1f * s.right[n];
    }
    return s;
}

inline kiln::Parameters settings(int timing, bool vintage)
{
    kiln::Parameters p;
    p.timing = timing;
    p.vintage = vintage;
    return p;
}

enum class Guard { on, off };

// Copies the slice starting at frame `at` of a run of `total` frames into
// left and right and returns its length; the signal repeats as needed
// (whole slices: its length is a multiple of the slice).
inline int copySlice(const Signal& in, std::size_t at, std::size_t total, float* left, float* right)
{
    const int n = static_cast<int>(std::min<std::size_t>(sliceFrames, total - at));
    const auto from = static_cast<std::ptrdiff_t>(at % in.frames());
    std::copy(in.left.begin() + from, in.left.begin() + from + n, left);
    std::copy(in.right.begin() + from, in.right.begin() + from + n, right);
    return n;
}

// The plug-in's road: each slice copied into scratch arrays, then processed
// in place. `frames` may exceed the signal, which then repeats.
inline void renderSlices(kiln::OptoDSP& engine, const kiln::Parameters& p, const Signal& in,
    Guard guard = Guard::on, std::size_t frames = 0)
{
    float left[sliceFrames];
    float right[sliceFrames];
    float* channels[2] = { left, right };
    const std::size_t total = frames == 0 ? in.frames() : frames;
    for (std::size_t at = 0; at < total; at += sliceFrames) {
        const int n = copySlice(in, at, total, left, right);
        engine.setParameters(p);
        if (guard == Guard::on)
            engine.process(channels, 2, n, nullptr, 0);
        else
            kiln::OptoDSPProbe::processUnguarded(engine, channels, 2, n);
    }
}

// The least any implementation must do per stereo frame: the two measured
// filters (24 sections) and the five transcendental calls of the gain
// path (log10f of the level; expf, expf, powf of the colour stage; powf of
// the gain). The calls' arguments follow the left channel's level, but
// they are 0 while it is below -20 dB, where powf(10, 0) takes libm's
// shortcut: on quiet material the floor is cheaper than real work.
class Floor {
public:
    void render(const Signal& in, std::size_t frames = 0)
    {
        float left[sliceFrames];
        float right[sliceFrames];
        const std::size_t total = frames == 0 ? in.frames() : frames;
        for (std::size_t at = 0; at < total; at += sliceFrames) {
            const int n = copySlice(in, at, total, left, right);
            for (int i = 0; i < n; ++i) {
                const float level = std::fabs(left[i]) + 1e-9f;
                const float db = std::log10(level);
                const float r = db > -1.0f ? db + 1.0f : 0.0f;
                const float b2 = std::exp(1.1f - 0.28f * r);
                const float onset = std::exp(-2.0f * r);
                const float norm = std::pow(10.0f, 0.05f * r);
                const float gain = std::pow(10.0f, -0.05f * r);
                const float mod = b2 * onset * norm;
                float a = left[i] * gain + mod;
                float b = right[i] * gain;
                kiln::MeasuredLinearFilter48k<24>::processPair(filters_[0], filters_[1], a, b);
                left[i] = a;
                right[i] = b;
            }
            sink_ += left[n - 1] + right[n - 1];
        }
    }
    float sink() const { return sink_; }

private:
    kiln::MeasuredLinearFilter48k<24> filters_[2];
    float sink_ = 0.0f;
};

} // namespace bench
