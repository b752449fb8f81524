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

// renderSlices for the mono plug-in: the signal's left channel alone.
inline void renderMonoSlices(
    kiln::OptoDSP& engine, const kiln::Parameters& p, const Signal& in, std::size_t frames = 0)
{
    float left[sliceFrames];
    float right[sliceFrames];
    float* channels[1] = { left };
    const std::size_t total = frames == 0 ? in.frames() : frames;
    for (std::size_t at = 0; at < total; at += sliceFrames) {
        const int n = copySlice(in, at, total, left, right);
        engine.setParameters(p);
        engine.process(channels, 1, n, nullptr, 0);
    }
}

// renderSlices for the side-chain plug-in: the key copied beside the input
// as the plug-in copies it, and given to the engine (which reads it with
// Ext, p.sidechain 1).
inline void renderKeyedSlices(kiln::OptoDSP& engine, const kiln::Parameters& p, const Signal& in,
    const Signal& key, std::size_t frames = 0)
{
    float left[sliceFrames];
    float right[sliceFrames];
    float keyLeft[sliceFrames];
    float keyRight[sliceFrames];
    float* channels[2] = { left, right };
    const float* keys[2] = { keyLeft, keyRight };
    const std::size_t total = frames == 0 ? in.frames() : frames;
    for (std::size_t at = 0; at < total; at += sliceFrames) {
        const int n = copySlice(in, at, total, left, right);
        copySlice(key, at, total, keyLeft, keyRight);
        engine.setParameters(p);
        engine.process(channels, 2, n, keys, 2);
    }
}

// Runs `frames` frames of the signal (0: the signal once; more repeat it)
// in the plug-in's slices through pass(left, right, count, first frame of
// the slice in the signal), in the flush-to-zero mode the engine holds
// while it processes. Answers the sum of each slice's last outputs, for
// the caller to keep, so that no work can be left out.
template <class Pass> float renderSliced(const Signal& in, std::size_t frames, Pass pass)
{
    float left[sliceFrames];
    float right[sliceFrames];
    float sink = 0.0f;
    const std::size_t total = frames == 0 ? in.frames() : frames;
    for (std::size_t at = 0; at < total; at += sliceFrames) {
        const int n = copySlice(in, at, total, left, right);
        const kiln::lanes::FlushDenormals flushing;
        pass(left, right, n, at % in.frames());
        sink += left[n - 1] + right[n - 1];
    }
    return sink;
}

// The measured filters of both channels alone, as the engine runs them:
// frames interleaved, in the engine's stretches, through the
// filter's own pair path (a wavefront in AVX lanes on x86_64, three
// sections at a time in Advanced SIMD on arm64, section by section on
// armhf), in the flush-to-zero mode the engine holds. What the
// filters cost of the engine's work.
class Filters {
public:
    // Frames in place; the caller holds the flush-to-zero mode.
    void pass(float* left, float* right, int count)
    {
        constexpr int stretch = kiln::stage::stretchFrames;
        float frames[2 * stretch];
        for (int start = 0; start < count; start += stretch) {
            const int n = std::min(stretch, count - start);
            for (int i = 0; i < n; ++i) {
                frames[2 * i] = left[start + i];
                frames[2 * i + 1] = right[start + i];
            }
            kiln::MeasuredLinearFilter48k<24>::processPairs(
                filters_[0], filters_[1], frames, n, target_);
            for (int i = 0; i < n; ++i) {
                left[start + i] = frames[2 * i];
                right[start + i] = frames[2 * i + 1];
            }
        }
    }

    // `frames` frames of the signal through the filters, repeated as needed
    // (0: the signal once).
    void render(const Signal& in, std::size_t frames = 0)
    {
        sink_ += renderSliced(in, frames,
            [this](float* left, float* right, int n, std::size_t) { pass(left, right, n); });
    }
    float sink() const { return sink_; }

private:
    kiln::MeasuredLinearFilter48k<24> filters_[2];
    kiln::lanes::Target target_ = kiln::lanes::detected(); // the engine's default choice
    float sink_ = 0.0f;
};

// The least any implementation of this engine must do per stereo frame, on
// the arguments its gain path has on the same music, with the functions
// the engine calls (kiln::portable's) in the form it calls them:
//  - the two measured filters (24 sections each), as Filters runs them;
//  - the level in dB of the envelope (20 log10);
//  - the colour stage's two exponentials of the reduction R, e^(bi + be R)
//    and e^(-2R), the second making the onset 1 - e^(-2R), exactly 1 above
//    9 dB;
//  - the gain, 10^(-R/20).
// Where the target has lanes (x86_64, arm64) each runs in lanes over every
// frame of a stretch of the engine's length, as the engine runs them. On
// armhf each is a scalar call where the engine makes it: e^(-2R) up to
// 9 dB, 10^(-R/20) where its argument's bits moved, the level every frame
// (the engine leaves it out where the envelope is below its curve's knee).
// The envelope and R are the engine's own at each frame of the signal
// (Manual, Modern: the elements release slowly, so on music R is above 0
// almost everywhere), read through the probe once before the measured part.
// They move as the engine's do, so no call takes a shortcut that the
// engine's does not. Not in it: the colour's normalisation (computed once
// per threshold), and the glue that only the engine has: the detector, the
// static curve, the elements, the colour's recursions, the smoothers, the
// ramps and the mix. Music over floor is what those cost.
class Floor {
public:
    explicit Floor(const Signal& in)
        : envelope_(in.frames())
        , reduction_(in.frames())
    {
        // Frame by frame, so that the probe sees every frame's state.
        kiln::OptoDSP engine;
        engine.prepare(rate);
        const kiln::Parameters p = settings(1, false);
        for (int pass = 0; pass < 2; ++pass) { // the first one settles the envelopes
            for (std::size_t n = 0; n < in.frames(); ++n) {
                float left = in.left[n];
                float right = in.right[n];
                float* channels[2] = { &left, &right };
                engine.setParameters(p);
                engine.process(channels, 2, 1, nullptr, 0);
                envelope_[n] = kiln::OptoDSPProbe::peakEnvelope(engine);
                reduction_[n] = kiln::OptoDSPProbe::slowGR(engine);
            }
        }
    }

    // `frames` frames of the signal the floor was made with, repeated as
    // needed (0: the signal once).
    void render(const Signal& in, std::size_t frames = 0)
    {
        sink_
            += renderSliced(in, frames, [this](float* left, float* right, int n, std::size_t from) {
                   for (int start = 0; start < n; start += stretch) {
                       const int count = std::min(stretch, n - start);
                       pass(envelope_.data() + from + start, reduction_.data() + from + start,
                           left + start, right + start, count);
                   }
               });
    }
    float sink() const { return sink_; }

private:
    static constexpr int stretch = kiln::stage::stretchFrames;
    // The targets whose engine runs the gain path in lanes.
#if defined(__x86_64__) || defined(__aarch64__)
    static constexpr bool gainInLanes = true;
#else
    static constexpr bool gainInLanes = false;
#endif

    // One stretch of at most `stretch` frames, in place.
    void pass(const float* envelope, const float* reduction, float* left, float* right, int n)
    {
        namespace portable = kiln::portable;
        float* db = db_;
        float* b2 = b2_;
        float* onset = onset_;
        float* gain = gain_;
        for (int i = 0; i < n; ++i) {
            db[i] = std::max(envelope[i], kiln::calibration::dbFloorLevel);
            b2[i] = 1.1f - 0.28f * std::min(reduction[i], 50.0f);
            onset[i] = -2.0f * reduction[i];
            gain[i] = reduction[i] * -0.05f;
        }
        if constexpr (gainInLanes) {
            portable::log10Lanes(db, db, n, target_);
            portable::expLanes(b2, b2, n, target_);
            portable::expLanes(onset, onset, n, target_);
            portable::exp10Lanes(gain, gain, n, target_);
            for (int i = 0; i < n; ++i)
                onset[i] = reduction[i] > 9.0f ? 1.0f : 1.0f - onset[i];
        } else {
            for (int i = 0; i < n; ++i) {
                db[i] = portable::log10(db[i]);
                b2[i] = portable::exp(b2[i]);
                onset[i] = reduction[i] > 9.0f ? 1.0f : 1.0f - portable::exp(onset[i]);
                if (gain[i] != argument_) {
                    argument_ = gain[i];
                    lastGain_ = portable::exp10(gain[i]);
                }
                gain[i] = lastGain_;
            }
        }
        for (int i = 0; i < n; ++i) {
            // Every result reaches the output, so none can be left out.
            left[i] = left[i] * gain[i] + ((20.0f * db[i]) * b2[i]) * (onset[i] * 1e-12f);
            right[i] = right[i] * gain[i];
        }
        filters_.pass(left, right, n);
    }

    std::vector<float> envelope_, reduction_;
    Filters filters_;
    kiln::lanes::Target target_ = kiln::lanes::detected();
    // A stretch's arguments and results, which the lane forms take whole.
    float db_[stretch] {}, b2_[stretch] {}, onset_[stretch] {}, gain_[stretch] {};
    float argument_ = 1.0f;
    float lastGain_ = 10.0f;
    float sink_ = 0.0f;
};

} // namespace bench
