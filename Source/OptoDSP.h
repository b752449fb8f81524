// kiln::OptoDSP: a stereo compressor modelled on an optical gain cell.
//
// Conventions: levels are linear amplitudes (1.0 = full scale); gain
// reduction is a positive number of dB; times carry their unit in the name.
// Per-sample arithmetic is single precision; coefficient exponentials run in
// double once per call. The engine never allocates, locks or reports errors:
// every parameter is clamped or replaced by a fallback, and every sample that
// enters or leaves it passes through clean().
//
// The engine is a chain of stages (namespace kiln::stage, one header each
// in stages/), composed by OptoDSP::loop(); their measured numbers live in
// stages/Calibration.h. The lane types and the processor targets are in
// lanes/: the engine chooses its target once, at construction. The
// fast paths (both channels of the audio path in one vector operation, the
// gain path's elementwise steps in lanes over a stretch of frames, the
// measured filters as a wavefront over each stretch of frames, values
// computed again only when their inputs' bits change, calls skipped where
// their result is known exactly) leave every output bit as the plain
// per-sample form gives it: tests/engine/ReferenceEngine.h keeps that form,
// and the reference and golden-output tests pin it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "FieldList.h"
#include "MeasuredLinearFilter.h"
#include "ParameterTable.h"
#include "Parameters.h"
#include "PortableMath.h"
#include "lanes/FlushDenormals.h"
#include "lanes/Target.h"
#include "lanes/Zeros.h"
#include "stages/Calibration.h"
#include "stages/Colour.h"
#include "stages/Detector.h"
#include "stages/DryPath.h"
#include "stages/GainLanes.h"
#include "stages/Helpers.h"
#include "stages/MakeUpGain.h"
#include "stages/Meters.h"
#include "stages/OpticalElements.h"
#include "stages/Smoothers.h"
#include "stages/StaticCurve.h"
#include "stages/SwitchRamps.h"
#include "stages/Voicing.h"

namespace kiln {

class OptoDSP {
public:
    static constexpr int latencySamples = 4;

    // The processor target is chosen here, once: the best the processor
    // has, or the best at or below the one asked for (a test's choice).
    OptoDSP()
        : target_(lanes::detected())
    {
    }
    explicit OptoDSP(lanes::Target wanted)
        : target_(lanes::atMost(wanted))
    {
    }

    void prepare(double rate)
    {
        sr = (std::isfinite(rate) && rate >= 8000.0) ? rate : 48000.0;
        reset();
    }

    void reset()
    {
        detector.reset();
        elements.reset();
        colour.reset();
        voicing.reset();
        for (auto& filter : linearFilter)
            filter.reset();
        dry.reset();
        meters.reset();
        initial = true;
    }

    void setParameters(const Parameters& values)
    {
        p = values;
        forEachField(parameterFields, [this](const auto& f) {
            if (f.parameter != parameter::none)
                p.*f.member = conditioned(describe(f.parameter), p.*f.member);
        });

        if (initial) {
            smoothers.jumpTo(p);
            ramps.jumpTo(p);
            initial = false;
        }
    }

    void process(float* const* channels, int numChannels, int numSamples,
        const float* const* external, int externalChannels)
    {
        if (channels == nullptr || numChannels < 1 || numSamples < 1)
            return;
        const lanes::FlushDenormals flush;
        run(channels, numChannels, numSamples, external, externalChannels);
    }

    float gainReductionDb() const { return meters.reduction; }
    float inputDb() const { return stage::toDb(std::sqrt(std::max(0.0f, meters.in))); }
    float outputDb() const { return stage::toDb(std::sqrt(std::max(0.0f, meters.out))); }

    // The target this engine runs, and its name ("avx2", "neon", ...).
    lanes::Target target() const { return target_; }
    const char* targetName() const { return lanes::nameOf(target_); }

private:
    // This call's coefficients into the stages, then the loop.
    void run(float* const* channels, int numChannels, int numSamples, const float* const* external,
        int externalChannels)
    {
        // Everything up to the loop hangs only on the settings, the rate and
        // the channel counts: while they stay, the last call's values stand.
        if (lastSetUp.holds(p, sr, numChannels, externalChannels)) {
            colour.normalizationBits = stage::noBits;
            loops(lastSetUp.curve, lastSetUp.makeUp, channels, numChannels, numSamples, external);
            return;
        }
        smoothers.configure(p, sr);
        ramps.configure(p, sr);
        meters.configure(sr);
        detector.configure(p, sr, numChannels, externalChannels);
        elements.configure(p, sr);
        const float timingColour = stage::Colour::timingColourFor(p);
        colour.configure(p, sr, timingColour);
        voicing.configure(p, sr);
        stage::StaticCurve curve;
        curve.configure(p, timingColour);
        stage::MakeUpGain makeUp;
        makeUp.configure(p);
        lastSetUp.keep(p, sr, numChannels, externalChannels, curve, makeUp);
        loops(curve, makeUp, channels, numChannels, numSamples, external);
    }

    void loops(stage::StaticCurve curve, stage::MakeUpGain makeUp, float* const* channels,
        int numChannels, int numSamples, const float* const* external)
    {
        // Smoothed values that one more step leaves on the same bits stay
        // there for the whole call: the stereo loop then drops their
        // updates and what hangs on them.
        if (numChannels < 2) {
            if (smoothers.settled())
                loopFor<1, true>(curve, makeUp, channels, numSamples, external);
            else
                loopFor<1, false>(curve, makeUp, channels, numSamples, external);
        } else if (smoothers.settled())
            loopFor<2, true>(curve, makeUp, channels, numSamples, external);
        else
            loopFor<2, false>(curve, makeUp, channels, numSamples, external);
    }

    // What run() sets up before its loop, and what it was set up for.
    struct SetUp {
        bool valid = false;
        Parameters p;
        std::uint64_t rateBits = 0;
        int numChannels = 0, externalChannels = 0;
        stage::StaticCurve curve;
        stage::MakeUpGain makeUp;

        static bool same(float a, float b) { return stage::bitsOf(a) == stage::bitsOf(b); }
        static bool same(int a, int b) { return a == b; }
        static bool same(bool a, bool b) { return a == b; }

        bool holds(const Parameters& now, double rate, int channels, int externals) const
        {
            std::uint64_t bits;
            std::memcpy(&bits, &rate, sizeof bits);
            bool kept = valid && bits == rateBits && channels == numChannels
                && externals == externalChannels;
            forEachField(parameterFields,
                [&](const auto& f) { kept = kept && same(now.*f.member, p.*f.member); });
            return kept;
        }

        void keep(const Parameters& now, double rate, int channels, int externals,
            const stage::StaticCurve& c, const stage::MakeUpGain& m)
        {
            valid = true;
            p = now;
            std::memcpy(&rateBits, &rate, sizeof rateBits);
            numChannels = channels;
            externalChannels = externals;
            curve = c;
            makeUp = m;
        }
    };

    // The sample loop is built twice on x86_64: for the baseline processor
    // and for one with AVX2, which the avx2 target runs. AVX2 here brings the
    // three-operand encodings and wider integer lanes, not fused
    // multiply-add (-ffp-contract=off, and no FMA target): every operation
    // is the same IEEE operation either way, so both give the same bits.
    // Both builds are compiled from the one body below, in this one object,
    // and only the wide one carries the AVX2 target: the baseline build
    // calls nothing compiled for it.
    template <int nc, bool settled>
    void loopFor(stage::StaticCurve curve, stage::MakeUpGain makeUp, float* const* channels,
        int numSamples, const float* const* external)
    {
#if defined(__x86_64__)
        if (lanes::wideLoop(target_)) {
            wide<nc, settled>(curve, makeUp, channels, numSamples, external);
            return;
        }
#endif
        loop<nc, settled>(curve, makeUp, channels, numSamples, external);
    }

#if defined(__x86_64__)
    template <int nc, bool settled>
    __attribute__((target("avx2"))) void wide(stage::StaticCurve curve, stage::MakeUpGain makeUp,
        float* const* channels, int numSamples, const float* const* external)
    {
        loop<nc, settled>(curve, makeUp, channels, numSamples, external);
    }
#endif

    // The sample loop, for a channel count known at compile time and, when
    // `settled`, with the four smoothed values fixed for the whole call.
    //
    // It goes over each stretch of samples in passes: the gain path's, then
    // the audio path's with no exponential or logarithm. Apart, the audio
    // path keeps its states in registers, and its filter recursions of
    // successive samples overlap in the processor instead of waiting behind
    // the gain path's arithmetic. The gain path itself runs in passes over a
    // group of samples: the recursions up to the envelope and the colour's
    // sources, tight scalar passes; the static curve; the ballistics and
    // ramps, scalar again; the reduction with its colour and the gain. Once
    // the smoothed values have settled a group is the whole stretch, and
    // the elementwise passes run in lanes where the target has them
    // (GainLanes); while they move it is one sample, through the same
    // passes one lane wide. Every state sees the same operations in the
    // same order either way.
    template <int nc, bool settled>
    [[gnu::always_inline]] void loop(stage::StaticCurve curve, stage::MakeUpGain makeUp,
        float* const* channels, int numSamples, const float* const* external)
    {
        constexpr float invChannels = nc == 2 ? 0.5f : 1.0f; // x * 0.5f is x / 2.0f, exactly

        // The stages live in locals for the loop: the output stores could
        // alias any float field, which would force every field back to
        // memory on every sample.
        stage::Smoothers smooth = smoothers;
        stage::Detector detect = detector;
        stage::OpticalElements optical = elements;
        stage::SwitchRamps ramp = ramps;
        stage::Colour colouring = colour;
        stage::Voicing voice = voicing;
        stage::DryPath<static_cast<std::size_t>(latencySamples)> delay = dry;
        stage::Meters meter = meters;

        if constexpr (settled) {
            curve.follow(smooth.threshold, smooth.ratio);
            makeUp.follow(smooth.gain);
        }

        constexpr int stretch = stage::stretchFrames;
        const int width = lanes::floatLanes(target_); // 1: one sample at a time
        float dryAt[2 * stretch]; // frames interleaved, a mono frame's second sample 0
        float envelopeAt[stretch];
        float colourAt[stretch]; // the signed colour term's source
        float squareAt[stretch]; // the squared colour term's source for the mode
        float targetAt[stretch];
        float rawAt[stretch]; // gain reduction before colour (dB)
        float reductionAt[stretch]; // gain reduction with its colour (dB)
        float gainAt[stretch];
        float makeUpAt[stretch];
        float wetShareAt[stretch];
        float processed[2 * stretch]; // frames interleaved for the measured filters
        for (int start = 0; start < numSamples; start += stretch) {
            const int count = std::min(stretch, numSamples - start);
            const int group = settled ? count : 1;
            // A make-up ramp that has landed on 1 stays there, and x * 1 is
            // x: the audio pass can leave the multiply out.
            const bool unitMakeUp = ramp.makeUp == 1.0f && ramp.makeUpTarget == 1.0f;
            for (int first = 0; first < count; first += group) {
                const int end = first + group;
                // Smoothing, input capture, detector and the colour's
                // recursions.
                for (int i = first; i < end; ++i) {
                    const int n = start + i;
                    if constexpr (!settled) {
                        smooth.step();
                        curve.follow(smooth.threshold, smooth.ratio);
                        makeUp.follow(smooth.gain);
                    }
                    float frame[2] = { 0.0f, 0.0f };
                    if constexpr (nc == 1)
                        dryAt[2 * i + 1] = 0.0f;
                    float inPower = 0.0f;
                    for (int c = 0; c < nc; ++c) {
                        frame[c] = stage::clean(channels[c][n]);
                        dryAt[2 * i + c] = frame[c];
                        inPower += frame[c] * frame[c];
                    }
                    meter.input(inPower * invChannels);
                    float signedDetector;
                    envelopeAt[i] = detect.step<nc>(frame, external, n, signedDetector);
                    colouring.step(signedDetector, envelopeAt[i], colourAt[i], squareAt[i]);
                }

                // Once the smoothed values have settled, in the target's
                // lanes, if it has them; while they move, one sample at a
                // time.
                bool inLanes = false;
                if constexpr (settled && stage::hasGainLanes)
                    inLanes = width > 1;
                if constexpr (stage::hasGainLanes) {
                    if (inLanes)
                        stage::curveLanes(width, curve, envelopeAt, targetAt, count);
                }
                if (!inLanes)
                    curve.pass<1>(envelopeAt, targetAt, first, end);

                // Ballistics and the output stage's ramps; no call here, so
                // the states stay in registers.
                for (int i = first; i < end; ++i) {
                    const float selected = optical.step(targetAt[i]);
                    rawAt[i] = selected * ramp.stepCompression();
                    ramp.stepOutput();
                    makeUpAt[i] = ramp.makeUp;
                    wetShareAt[i] = ramp.effect * smooth.mix;
                }

                // A stretch of silence in: the wet path multiplies each
                // frame by its gain, and zero times any finite gain is that
                // same zero, sign and all. Only the last frame's reduction,
                // which the meter shows, is computed.
                const bool silentStretch = settled && lanes::allZeros(dryAt, 2 * count);
                if (silentStretch) {
                    for (int i = first; i < end - 1; ++i)
                        gainAt[i] = 1.0f;
                    stage::GainLanes<1>::gainStep(colouring, curve, makeUp, smooth.threshold, rawAt,
                        colourAt, squareAt, reductionAt, gainAt, end - 1);
                }
                if constexpr (stage::hasGainLanes) {
                    if (inLanes && !silentStretch)
                        stage::gainLanes(width, colouring, curve, makeUp.makeUpDb, smooth.threshold,
                            rawAt, colourAt, squareAt, reductionAt, gainAt, count);
                }
                if (!inLanes && !silentStretch)
                    stage::GainLanes<1>::gainPass(colouring, curve, makeUp, smooth.threshold, rawAt,
                        colourAt, squareAt, reductionAt, gainAt, first, end);
                meter.reduction = reductionAt[end - 1] * ramp.effect;
            }

            if (p.vintage)
                unitMakeUp ? voice.pass<true, true, nc>(dryAt, gainAt, makeUpAt, processed, count)
                           : voice.pass<true, false, nc>(dryAt, gainAt, makeUpAt, processed, count);
            else
                unitMakeUp
                    ? voice.pass<false, true, nc>(dryAt, gainAt, makeUpAt, processed, count)
                    : voice.pass<false, false, nc>(dryAt, gainAt, makeUpAt, processed, count);

            if constexpr (nc == 2) {
                MeasuredLinearFilter48k<24>::processPairs(
                    linearFilter[0], linearFilter[1], processed, count, target_);
            } else {
                linearFilter[0].processAlone(processed, count, target_);
            }

            delay.pass<nc>(dryAt, processed, wetShareAt, channels, start, count, meter);
        }

        smoothers = smooth;
        detector = detect;
        elements = optical;
        ramps = ramp;
        colour = colouring;
        meters = meter;
        if constexpr (nc == 2) {
            voicing = voice;
            dry = delay;
        } else {
            // A mono call leaves the second channel's states as they were.
            voicing.dcX[0] = voice.dcX[0];
            voicing.dcY[0] = voice.dcY[0];
            voicing.z1[0] = voice.z1[0];
            voicing.z2[0] = voice.z2[0];
            for (int i = 0; i < latencySamples; ++i)
                dry.ring[i][0] = delay.ring[i][0];
            dry.position = delay.position;
        }
    }

    static float bounded(float v, float lo, float hi, float fallback)
    {
        if (!std::isfinite(v))
            return fallback;
        return v > hi ? hi : (v < lo ? lo : v);
    }

    // A value clamped to its parameter's range, a non-finite one replaced
    // by its fallback; a detent number clamped to the detents; a switch as it is.
    static float conditioned(const ParameterInfo& info, float v)
    {
        return bounded(v, info.lo, info.hi, info.fallback);
    }
    static int conditioned(const ParameterInfo& info, int v)
    {
        return std::clamp(v, 0, info.span);
    }
    static bool conditioned(const ParameterInfo&, bool v)
    {
        return v;
    }

    Parameters p;
    double sr = 48000.0;
    bool initial = true;
    stage::Smoothers smoothers;
    stage::SwitchRamps ramps;
    stage::Detector detector;
    stage::OpticalElements elements;
    stage::Colour colour;
    stage::Voicing voicing;
    MeasuredLinearFilter48k<24> linearFilter[2];
    stage::DryPath<static_cast<std::size_t>(latencySamples)> dry;
    stage::Meters meters;
    SetUp lastSetUp;
    lanes::Target target_;

    friend struct OptoDSPProbe; // white-box access for the engine's tests
};

} // namespace kiln
