// kiln::OptoDSP: a stereo compressor modelled on an optical gain cell.
//
// Conventions: levels are linear amplitudes (1.0 = full scale); gain
// reduction is a positive number of dB; times carry their unit in the name.
// Per-sample arithmetic is single precision; coefficient exponentials run in
// double once per call. The engine never allocates, locks or reports errors:
// every parameter is clamped or replaced by a fallback, and every sample that
// enters or leaves it passes through clean().
//
// The fast paths (both channels of the audio path in one vector operation,
// the measured filters as a wavefront over each stretch of frames, values
// computed again only when their inputs' bits change, calls skipped where
// their result is known exactly) leave every output bit as the plain
// per-sample evaluation gives it; the golden-output tests pin that.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "MeasuredLinearFilter.h"
#include "ParameterTable.h"

namespace kiln {

struct Parameters {
    float gainDb = 0.0f;
    float ratio = 4.0f;
    float thresholdDb = -20.0f;
    float attackMs = 10.0f;
    float releaseSeconds = 0.3f;
    int timing = 1; // 0 "Fixed", 1 "Manual", 2 "Fix+Man"
    int sidechain = 0; // 1 = external side-chain input, anything else internal
    float sidechainHz = 0.0f; // 0 = side-chain high-pass off
    float mix = 1.0f;
    bool power = true;
    bool bypass = false;
    bool vintage = false;
};

// Both channels of one frame side by side: a single SSE operation for the
// two on x86_64, a single Advanced SIMD one on arm64, two scalar ones on
// armhf. Each lane sees the operation it
// would see alone, so a channel's bits do not depend on which is used.
struct StereoSample {
#if defined(__SSE2__)
    __m128 lanes;

    static StereoSample of(float both)
    {
        return { _mm_set1_ps(both) };
    }
    // Two floats at `frame`, the first channel's first.
    static StereoSample load(const float* frame)
    {
        return { _mm_castsi128_ps(_mm_loadu_si64(frame)) };
    }
    void store(float* frame) const
    {
        _mm_storeu_si64(frame, _mm_castps_si128(lanes));
    }
    float first() const
    {
        return _mm_cvtss_f32(lanes);
    }
    float second() const
    {
        return _mm_cvtss_f32(_mm_shuffle_ps(lanes, lanes, 1));
    }
    friend StereoSample operator+(StereoSample a, StereoSample b)
    {
        return { _mm_add_ps(a.lanes, b.lanes) };
    }
    friend StereoSample operator-(StereoSample a, StereoSample b)
    {
        return { _mm_sub_ps(a.lanes, b.lanes) };
    }
    friend StereoSample operator*(StereoSample a, StereoSample b)
    {
        return { _mm_mul_ps(a.lanes, b.lanes) };
    }
    // What OptoDSP::clean() gives each lane: the clamp keeps -0 and every
    // value within range, and the mask turns infinities and NaNs into 0.
    StereoSample cleaned() const
    {
        const __m128 magnitude = _mm_and_ps(lanes, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        const __m128 finite = _mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY));
        const __m128 clamped
            = _mm_min_ps(_mm_max_ps(lanes, _mm_set1_ps(-1000000.0f)), _mm_set1_ps(1000000.0f));
        return { _mm_and_ps(clamped, finite) };
    }
#elif defined(__aarch64__)
    float32x2_t lanes;

    static StereoSample of(float both)
    {
        return { vdup_n_f32(both) };
    }
    // Two floats at `frame`, the first channel's first.
    static StereoSample load(const float* frame)
    {
        return { vld1_f32(frame) };
    }
    void store(float* frame) const
    {
        vst1_f32(frame, lanes);
    }
    float first() const
    {
        return vget_lane_f32(lanes, 0);
    }
    float second() const
    {
        return vget_lane_f32(lanes, 1);
    }
    friend StereoSample operator+(StereoSample a, StereoSample b)
    {
        return { vadd_f32(a.lanes, b.lanes) };
    }
    friend StereoSample operator-(StereoSample a, StereoSample b)
    {
        return { vsub_f32(a.lanes, b.lanes) };
    }
    friend StereoSample operator*(StereoSample a, StereoSample b)
    {
        return { vmul_f32(a.lanes, b.lanes) };
    }
    // What OptoDSP::clean() gives each lane, as on x86_64: the clamp keeps
    // -0 and every value within range (a NaN stays a NaN through it), and
    // the mask turns infinities and NaNs into 0.
    StereoSample cleaned() const
    {
        const uint32x2_t finite = vcalt_f32(lanes, vdup_n_f32(INFINITY));
        const float32x2_t clamped
            = vmin_f32(vmax_f32(lanes, vdup_n_f32(-1000000.0f)), vdup_n_f32(1000000.0f));
        return { vreinterpret_f32_u32(vand_u32(vreinterpret_u32_f32(clamped), finite)) };
    }
#else
    float a, b;

    static StereoSample of(float both)
    {
        return { both, both };
    }
    static StereoSample load(const float* frame)
    {
        return { frame[0], frame[1] };
    }
    void store(float* frame) const
    {
        frame[0] = a;
        frame[1] = b;
    }
    float first() const
    {
        return a;
    }
    float second() const
    {
        return b;
    }
    friend StereoSample operator+(StereoSample x, StereoSample y)
    {
        return { x.a + y.a, x.b + y.b };
    }
    friend StereoSample operator-(StereoSample x, StereoSample y)
    {
        return { x.a - y.a, x.b - y.b };
    }
    friend StereoSample operator*(StereoSample x, StereoSample y)
    {
        return { x.a * y.a, x.b * y.b };
    }
    StereoSample cleaned() const;
#endif
};

class OptoDSP {
public:
    static constexpr int latencySamples = 4;
    static_assert((latencySamples & (latencySamples - 1)) == 0, "the dry ring wraps with a mask");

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
        p.gainDb = conditioned(parameter::gain, p.gainDb);
        p.ratio = conditioned(parameter::ratio, p.ratio);
        p.thresholdDb = conditioned(parameter::threshold, p.thresholdDb);
        p.attackMs = conditioned(parameter::attack, p.attackMs);
        p.releaseSeconds = conditioned(parameter::release, p.releaseSeconds);
        p.mix = conditioned(parameter::mix, p.mix);
        p.sidechainHz = conditioned(parameter::sidechainFilter, p.sidechainHz);
        p.timing = std::clamp(p.timing, 0, describe(parameter::timing).span);

        if (initial) {
            smoothThreshold = p.thresholdDb;
            smoothRatio = p.ratio;
            smoothGain = p.gainDb;
            smoothMix = p.mix;
            effectBlend = (p.power && !p.bypass) ? 1.0f : 0.0f;
            gainBlend = gainIsOff(p.gainDb) ? 0.0f : 1.0f;
            compressionBlend = compressionIsOff(p.thresholdDb) ? 0.0f : 1.0f;
            initial = false;
        }
    }

    void process(float* const* channels, int numChannels, int numSamples,
        const float* const* external, int externalChannels)
    {
        if (channels == nullptr || numChannels < 1 || numSamples < 1)
            return;
        const FlushDenormals flush;
        run(channels, numChannels, numSamples, external, externalChannels);
    }

    float gainReductionDb() const { return grMeter; }
    float inputDb() const { return toDb(std::sqrt(std::max(0.0f, inMeter))); }
    float outputDb() const { return toDb(std::sqrt(std::max(0.0f, outMeter))); }

private:
    // Holds the FPU in flush-to-zero mode for the duration of one process()
    // call and gives the caller back its own mode. Every recursion here
    // decays geometrically on silence and would otherwise settle on a
    // denormal (a one-pole step a * y with a > 0.5 rounds back to the
    // smallest denormal forever), which costs tens of times the normal
    // arithmetic on common cores. The values flushed lie below 1.2e-38.
    class FlushDenormals {
    public:
        FlushDenormals() noexcept
        {
#if defined(__x86_64__) || defined(__SSE__)
            saved_ = _mm_getcsr();
            _mm_setcsr(saved_ | 0x8040u); // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
            // FZ (bit 24) flushes scalar and Advanced SIMD arithmetic alike.
            __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
            const std::uint64_t flushing = saved_ | (std::uint64_t { 1 } << 24);
            __asm__ __volatile__("msr fpcr, %0" : : "r"(flushing));
#elif defined(__arm__) && defined(__ARM_FP)
            saved_ = __builtin_arm_get_fpscr();
            __builtin_arm_set_fpscr(saved_ | (1u << 24)); // FZ
#endif
        }
        ~FlushDenormals()
        {
#if defined(__x86_64__) || defined(__SSE__)
            _mm_setcsr(saved_);
#elif defined(__aarch64__)
            __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#elif defined(__arm__) && defined(__ARM_FP)
            __builtin_arm_set_fpscr(saved_);
#endif
        }
        FlushDenormals(const FlushDenormals&) = delete;
        FlushDenormals& operator=(const FlushDenormals&) = delete;

    private:
#if defined(__aarch64__)
        std::uint64_t saved_ = 0;
#else
        unsigned saved_ = 0;
#endif
    };

    void run(float* const* channels, int numChannels, int numSamples, const float* const* external,
        int externalChannels)
    {
        constexpr double twoPi = 6.283185307179586;
        const bool vintage = p.vintage;
        const int timing = p.timing;
        Block k;

        // Control path.
        k.smooth = coefficient(0.008);
        k.meterA = coefficient(0.3);
        const float an = attackPosition(p.attackMs);
        const float rn = releasePosition(p.releaseSeconds);
        k.attack = coefficient(slowAttackSeconds(an, vintage));
        k.release = coefficient(slowReleaseSeconds(rn, vintage));
        k.fixedA = coefficient(0.001);
        k.fixedR = coefficient(0.006);
        k.peakDecay = coefficient(timing == 0 ? 0.002 : 0.01);
        k.hpA = static_cast<float>(std::exp((-twoPi * p.sidechainHz) / sr));
        k.switchSmoothing = coefficient(0.003);

        // Colour stage.
        k.signedLP1 = coefficient(1.0 / (twoPi * 100.0));
        k.signedLP2 = coefficient(1.0 / (twoPi * 1000.0));
        k.squareLP = coefficient(1.0 / (twoPi * 260.0));
        k.squareMean = coefficient(1.0 / (twoPi * 10.0));
        k.squareHP = coefficient(1.0 / (twoPi * 800.0));
        // The manual modes' colour depth; "Fixed" has its own and needs none.
        k.timingColor = timing == 0 ? 0.0f
            : timing == 2           ? (1.0f - rn) * ((vintage ? 0.6f : 0.88f) * (1.0f - rn))
                                    : timingScale(an, rn, vintage);

        // Output stage.
        const float ratioPosition
            = p.ratio <= 4.0f ? (p.ratio - 2.0f) * 0.5f : (p.ratio - 4.0f) / 6.0f;
        const float vintageInsertion = p.ratio <= 4.0f ? -0.12642f + ratioPosition * -0.29333f
                                                       : -0.41975f + ratioPosition * -0.84979f;
        k.insertion = std::pow(10.0f, vintage ? vintageInsertion * 0.05f : -0.000444f);
        k.audioHP = static_cast<float>(std::exp(-56.548667764616276 / sr));
        k.shelf = shelfFor(sr);

        // Smoothed values that one more step leaves on the same bits stay
        // there for the whole call: the stereo loop then drops their
        // updates and what hangs on them.
        const bool settled = stays(smoothThreshold, p.thresholdDb, k.smooth)
            && stays(smoothRatio, p.ratio, k.smooth) && stays(smoothGain, p.gainDb, k.smooth)
            && bitsOf(mixStep(smoothMix, k.smooth)) == bitsOf(smoothMix);
        if (numChannels < 2)
            loop<1, false>(k, channels, numSamples, external, externalChannels);
        else if (settled)
            loop<2, true>(k, channels, numSamples, external, externalChannels);
        else
            loop<2, false>(k, channels, numSamples, external, externalChannels);
    }

    static bool stays(float value, float target, float smooth)
    {
        return bitsOf(target + (value - target) * smooth) == bitsOf(value);
    }

    // One smoothing step of the mix, with its snap onto an exact 0.
    float mixStep(float value, float smooth) const
    {
        float next = p.mix + (value - p.mix) * smooth;
        if (p.mix == 0.0f && next < 0.00001f)
            next = 0.0f;
        return next;
    }

    // Coefficients of one process() call.
    struct Shelf {
        float b0, b1, b2, a1, a2;
    };

    struct Block {
        float smooth, meterA, attack, release, fixedA, fixedR, peakDecay, hpA, switchSmoothing;
        float signedLP1, signedLP2, squareLP, squareMean, squareHP, timingColor;
        float insertion, audioHP;
        Shelf shelf;
    };

    // The sample loop, for a channel count known at compile time and, when
    // `settled`, with the four smoothed values fixed for the whole call.
    template <int nc, bool settled>
    void loop(const Block& k, float* const* channels, int numSamples, const float* const* external,
        int externalChannels)
    {
        const bool vintage = p.vintage;
        const int timing = p.timing;
        const float smooth = k.smooth, meterA = k.meterA, attack = k.attack, release = k.release;
        const float fixedA = k.fixedA, fixedR = k.fixedR, peakDecay = k.peakDecay, hpA = k.hpA;
        const float switchSmoothing = k.switchSmoothing, signedLP1 = k.signedLP1,
                    signedLP2 = k.signedLP2;
        const float squareLP = k.squareLP, squareMean = k.squareMean, squareHP = k.squareHP;
        const float timingColor = k.timingColor, insertion = k.insertion, audioHP = k.audioHP;
        const Shelf shelf = k.shelf;
        constexpr float invChannels = nc == 2 ? 0.5f : 1.0f; // x * 0.5f is x / 2.0f, exactly
        const bool effectOn = p.power && !p.bypass;
        const float effectTarget = effectOn ? 1.0f : 0.0f;
        const float gainTarget = gainIsOff(p.gainDb) ? 0.0f : 1.0f;
        const float compressionTarget = compressionIsOff(p.thresholdDb) ? 0.0f : 1.0f;
        const bool externalKey = p.sidechain == 1;
        const int detectorChannels = externalKey ? std::min(externalChannels, 2) : nc;
        const bool keyHighPass = p.sidechainHz > 0.0f;
        const float thresholdTarget = p.thresholdDb;
        const float ratioTarget = p.ratio;
        const float gainDbTarget = p.gainDb;
        const float mixTarget = p.mix;
        const bool mixOff = p.mix == 0.0f;
        // The voicing's polarity (+1 or -1) goes into the colour depths: a
        // product's sign flips exactly with either factor's.
        const float polarity = vintage ? -1.0f : 1.0f;
        const float fixedScale = polarity * (vintage ? 2.3f : 1.45f);
        const float manualScale = polarity * timingColor;

        // The state lives in locals for the loop: the output stores could
        // alias any float field, which would force every field back to
        // memory on every sample.
        float thresholdS = smoothThreshold;
        float ratioS = smoothRatio;
        float gainS = smoothGain;
        float mixS = smoothMix;
        float envelope = peakEnvelope;
        float fast = fastGR;
        float slow = slowGR;
        float compression = compressionBlend;
        float effect = effectBlend;
        float makeUp = gainBlend;
        float lp1 = colorSignedLP1;
        float lp2 = colorSignedLP2;
        float squareLow = colorSquareLow;
        float squareAverage = colorSquareMean;
        float squareHpX = colorSquareHpX;
        float squareHpY = colorSquareHpY;
        float inLevelMeter = inMeter;
        float outLevelMeter = outMeter;
        float reductionMeter = grMeter;
        int ring = dryPosition;
        // The audio path's states, both channels of a frame side by side.
        float delayLine[latencySamples][2];
        float keyX[2], keyY[2];
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < latencySamples; ++i)
                delayLine[i][c] = dryDelay[c][i];
            keyX[c] = hpX[c];
            keyY[c] = hpY[c];
        }
        StereoSample dcX = StereoSample::load(audioHPX);
        StereoSample dcY = StereoSample::load(audioHPY);
        StereoSample z1 = StereoSample::load(shelfZ1);
        StereoSample z2 = StereoSample::load(shelfZ2);

        // What depends only on the smoothed ratio and threshold, or on the
        // make-up gain, is computed when their bits change: once they have
        // settled, never. The same bits in give the same bits out.
        std::uint32_t ratioBits = noBits;
        std::uint32_t thresholdBits = noBits;
        std::uint32_t gainBits = noBits;
        std::uint32_t gainArgumentBits = noBits;
        Curve curve {};
        float line = 0.0f; // smoothed threshold + offset: the detection threshold (dB)
        float quietLevel = 0.0f; // a peak at or below this gives no reduction
        std::uint32_t normalizationBits = noBits;
        float normalization = 0.0f;
        float makeUpDb = 0.0f;
        float manualDepth = 0.0f; // timingColor * curve.manualB3
        float gain = 1.0f;

        // Brings what hangs on the smoothed values up to date.
        const auto follow = [&](float thresholdNow, float ratioNow, float gainNow) {
            const float r = std::clamp(ratioNow, 2.0f, 10.0f);
            const bool ratioMoved = bitsOf(r) != ratioBits;
            if (ratioMoved) {
                ratioBits = bitsOf(r);
                curve = curveFor(r, vintage);
                manualDepth = timingColor * curve.manualB3;
            }
            const bool thresholdMoved = bitsOf(thresholdNow) != thresholdBits;
            if (thresholdMoved)
                thresholdBits = bitsOf(thresholdNow);
            if (ratioMoved || thresholdMoved) {
                float offset = thresholdOffset(thresholdNow) + -0.356f;
                if (vintage)
                    offset = offset + curve.vintageOffset;
                if (timing == 0)
                    offset = offset + -0.65f;
                line = thresholdNow + offset;
                quietLevel = levelBelow(line - curve.halfKnee - quietMarginDb);
            }
            if (bitsOf(gainNow) != gainBits) {
                gainBits = bitsOf(gainNow);
                makeUpDb = calibratedGain(gainNow, vintage);
            }
        };
        if constexpr (settled)
            follow(thresholdS, ratioS, gainS);

        // The stereo loop goes over each stretch of samples in passes: the
        // gain path's, then the audio path's with no libm call. Apart, the
        // audio path keeps its states in registers (the calls clobber every
        // vector register), and its filter recursions of successive samples
        // overlap in the processor instead of waiting behind the calls.
        // The gain path itself runs in passes over a group of samples: the
        // recursions up to the envelope; the static curve; the ballistics
        // and ramps; the colour's exponentials; the reduction; the gain.
        // The libm calls then sit in passes of their own, where they depend
        // on nothing of their neighbours' and no state has to be saved
        // around them. Once the smoothed values have settled a group is the
        // whole stretch; while they move it is one sample, so every state
        // sees the same operations in the same order either way.
        constexpr int stretch = 32;
        float dryAt[2 * stretch]; // frames interleaved, a mono frame's second sample 0
        float envelopeAt[stretch];
        float colourAt[stretch]; // the signed colour term's low pass, lp2
        float squareAt[stretch]; // the squared colour term's source for the mode
        float targetAt[stretch];
        float rawAt[stretch]; // gain reduction before colour (dB)
        float dynamicB2At[stretch];
        float onsetAt[stretch];
        float argumentAt[stretch]; // the gain's exponent of 10
        float gainAt[stretch];
        float makeUpAt[stretch];
        float wetShareAt[stretch];
        for (int start = 0; start < numSamples; start += stretch) {
            const int count = std::min(stretch, numSamples - start);
            const int group = settled ? count : 1;
            // A make-up ramp that has landed on 1 stays there, and x * 1 is
            // x: the audio pass can leave the multiply out.
            const bool unitMakeUp = makeUp == 1.0f && gainTarget == 1.0f;
            for (int first = 0; first < count; first += group) {
                const int end = first + group;
                for (int i = first; i < end; ++i) {
                    const int n = start + i;
                    if constexpr (!settled) {
                        thresholdS = thresholdTarget + (thresholdS - thresholdTarget) * smooth;
                        ratioS = ratioTarget + (ratioS - ratioTarget) * smooth;
                        gainS = gainDbTarget + (gainS - gainDbTarget) * smooth;
                        mixS = mixTarget + (mixS - mixTarget) * smooth;
                        // Nothing before the crossfade reads the mix: its snap
                        // can come first.
                        if (mixOff && mixS < 0.00001f)
                            mixS = 0.0f;
                        follow(thresholdS, ratioS, gainS);
                    }

                    float dry[2] = { 0.0f, 0.0f };
                    if constexpr (nc == 1)
                        dryAt[2 * i + 1] = 0.0f;
                    float inPower = 0.0f;
                    for (int c = 0; c < nc; ++c) {
                        dry[c] = clean(channels[c][n]);
                        dryAt[2 * i + c] = dry[c];
                        inPower += dry[c] * dry[c];
                    }
                    const float inLevel = inPower * invChannels;
                    inLevelMeter = inLevel + (inLevelMeter - inLevel) * meterA;

                    // Detector: the loudest side-chain channel, with its sign.
                    float detector = 0.0f;
                    float signedDetector = 0.0f;
                    if (!externalKey && !keyHighPass) {
                        for (int c = 0; c < nc; ++c) {
                            if (std::fabs(dry[c]) > detector) {
                                detector = std::fabs(dry[c]);
                                signedDetector = dry[c];
                            }
                        }
                    } else {
                        for (int c = 0; c < detectorChannels; ++c) {
                            float x;
                            if (externalKey)
                                x = (external != nullptr && external[c] != nullptr)
                                    ? clean(external[c][n])
                                    : 0.0f;
                            else
                                x = dry[c];
                            if (keyHighPass) {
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
                    }
                    envelope = std::max(detector, envelope * peakDecay);
                    envelopeAt[i] = envelope;

                    // Colour: the gain reduction follows the signal (second
                    // harmonic) and its square (third harmonic).
                    lp1 = signedDetector + (lp1 - signedDetector) * signedLP1;
                    lp2 = lp1 + (lp2 - lp1) * signedLP2;
                    // Within -1 ... 1 as it stands, since the envelope is at
                    // least the detector's magnitude: limiting it to -2 ... 2
                    // would change nothing.
                    const float normal
                        = signedDetector / (envelope > 0.00001f ? envelope : 0.00001f);
                    const float square = normal * normal;
                    squareLow = square + (squareLow - square) * squareLP;
                    squareAverage = square + (squareAverage - square) * squareMean;
                    squareHpY = squareHP * (squareHpY + square - squareHpX);
                    squareHpX = square;
                    colourAt[i] = lp2;
                    squareAt[i] = timing == 0 ? squareLow - squareAverage : squareHpY;
                }

                // Static curve.
                for (int i = first; i < end; ++i) {
                    float target = 0.0f;
                    if (envelopeAt[i] > quietLevel) {
                        const float over = toDb(envelopeAt[i]) - line;
                        if (over <= -curve.halfKnee)
                            target = 0.0f;
                        else if (over >= curve.halfKnee)
                            target = curve.slope * over;
                        else
                            target = (over + curve.halfKnee)
                                * (curve.slope * (over + curve.halfKnee)) / curve.kneeDivisor;
                    }
                    targetAt[i] = target;
                }

                // Ballistics and the output stage's ramps; no call here, so
                // the states stay in registers.
                for (int i = first; i < end; ++i) {
                    // The two optical elements always run, so a mode switch
                    // finds both settled.
                    const float target = targetAt[i];
                    const float fixedTarget = target * 0.9f;
                    fast = fixedTarget
                        + (fast - fixedTarget) * (fixedTarget > fast ? fixedA : fixedR);
                    slow = target + (slow - target) * (target > slow ? attack : release);
                    float selected = timing == 0 ? fast : slow;
                    if (timing == 2)
                        selected = fast < slow ? slow : fast;

                    if (compression != compressionTarget) // a landed ramp stays put
                        compression = snapBlend(compression, compressionTarget, switchSmoothing);
                    rawAt[i] = selected * compression;

                    if (effect != effectTarget)
                        effect = snapBlend(effect, effectTarget, switchSmoothing);
                    if (makeUp != gainTarget)
                        makeUp = snapBlend(makeUp, gainTarget, switchSmoothing);
                    makeUpAt[i] = makeUp;
                    wetShareAt[i] = effect * mixS;
                }

                // The colour stage's exponentials. Without reduction both
                // colour terms are zero times something finite (onset =
                // 1 - exp(-0) = 0, active = 0, fixedColor(0) = 0), and the
                // sum is then clamped to 0 anyway: they are not needed.
                for (int i = first; i < end; ++i) {
                    const float rawReduction = rawAt[i];
                    if (rawReduction > 0.0f) {
                        if (bitsOf(thresholdS) != normalizationBits) {
                            normalizationBits = bitsOf(thresholdS);
                            normalization = std::pow(10.0f, (-20.0f - thresholdS) * 0.05f);
                        }
                        dynamicB2At[i]
                            = std::exp(curve.bi + std::min(rawReduction, 50.0f) * curve.be);
                        // Above 9 dB, exp(-2R) < 1.6e-8 is under half an ulp
                        // of 1, so the onset is exactly 1.
                        onsetAt[i]
                            = rawReduction > 9.0f ? 1.0f : 1.0f - std::exp(-2.0f * rawReduction);
                    }
                }

                float reduction = 0.0f;
                for (int i = first; i < end; ++i) {
                    const float rawReduction = rawAt[i];
                    reduction = 0.0f;
                    if (rawReduction > 0.0f) {
                        const float modeScale = timing == 0 ? fixedScale : manualScale;
                        const float signedMod = onsetAt[i]
                            * (normalization
                                * ((colourAt[i] * (dynamicB2At[i] * modeScale)) * 12.66f));
                        float squaredMod;
                        if (timing == 0) {
                            squaredMod = squareAt[i] * fixedColor(rawReduction, vintage);
                        } else {
                            const float active = std::min(rawReduction / 6.0f, 1.0f);
                            squaredMod = active * (squareAt[i] * manualDepth);
                        }
                        reduction = (rawReduction + signedMod) + squaredMod;
                        if (!(reduction > 0.0f))
                            reduction = 0.0f;
                    }
                    argumentAt[i] = (makeUpDb - reduction) * 0.05f;
                }
                reductionMeter = reduction * effect;

                // Make-up and reduction as one linear gain.
                for (int i = first; i < end; ++i) {
                    if (bitsOf(argumentAt[i]) != gainArgumentBits) {
                        gainArgumentBits = bitsOf(argumentAt[i]);
                        gain = std::pow(10.0f, argumentAt[i]);
                    }
                    gainAt[i] = gain;
                }
            }

            // Frames interleaved for the measured filters.
            float processed[2 * stretch];
            const StereoSample factor = StereoSample::of(1.0010391f);
            // For a voicing and a make-up known for the whole stretch.
            const auto audioPass = [&](auto voiced, auto unit) {
                for (int i = 0; i < count; ++i) {
                    StereoSample wet
                        = (StereoSample::load(dryAt + 2 * i) * StereoSample::of(gainAt[i]))
                        * StereoSample::of(insertion);
                    if constexpr (!decltype(unit)::value)
                        wet = wet * StereoSample::of(makeUpAt[i]);
                    const StereoSample hp = StereoSample::of(audioHP) * (dcY + wet - dcX);
                    dcX = wet;
                    dcY = hp;
                    const StereoSample filtered = StereoSample::of(shelf.b0) * hp + z1;
                    z1 = z2
                        + (StereoSample::of(shelf.b1) * hp - StereoSample::of(shelf.a1) * filtered);
                    z2 = StereoSample::of(shelf.b2) * hp - StereoSample::of(shelf.a2) * filtered;
                    ((decltype(voiced)::value ? filtered : wet) * factor).store(processed + 2 * i);
                }
            };
            using Yes = std::true_type;
            using No = std::false_type;
            if (vintage)
                unitMakeUp ? audioPass(Yes {}, Yes {}) : audioPass(Yes {}, No {});
            else
                unitMakeUp ? audioPass(No {}, Yes {}) : audioPass(No {}, No {});
            if constexpr (nc == 2)
                MeasuredLinearFilter48k<24>::processPairs(
                    linearFilter[0], linearFilter[1], processed, count);
            else
                for (int i = 0; i < count; ++i)
                    processed[2 * i] = linearFilter[0].process(processed[2 * i]);
            for (int i = 0; i < count; ++i) {
                const int n = start + i;
                const StereoSample delayed = StereoSample::load(delayLine[ring]);
                StereoSample::load(dryAt + 2 * i).store(delayLine[ring]);
                const StereoSample out = (delayed
                    + (StereoSample::load(processed + 2 * i) - delayed)
                        * StereoSample::of(wetShareAt[i]))
                                             .cleaned();
                const float first = out.first();
                channels[0][n] = first;
                float outPower = first * first;
                if constexpr (nc == 2) {
                    const float second = out.second();
                    channels[1][n] = second;
                    outPower += second * second;
                }
                const float outLevel = outPower * invChannels;
                outLevelMeter = outLevel + (outLevelMeter - outLevel) * meterA;
                ring = (ring + 1) & (latencySamples - 1);
            }
        }

        smoothThreshold = thresholdS;
        smoothRatio = ratioS;
        smoothGain = gainS;
        smoothMix = mixS;
        peakEnvelope = envelope;
        fastGR = fast;
        slowGR = slow;
        compressionBlend = compression;
        effectBlend = effect;
        gainBlend = makeUp;
        colorSignedLP1 = lp1;
        colorSignedLP2 = lp2;
        colorSignedY = lp2;
        colorSquareLow = squareLow;
        colorSquareMean = squareAverage;
        colorSquareHpX = squareHpX;
        colorSquareHpY = squareHpY;
        inMeter = inLevelMeter;
        outMeter = outLevelMeter;
        grMeter = reductionMeter;
        dryPosition = ring;
        // A mono call leaves the second channel's states as they were.
        for (int c = 0; c < nc; ++c)
            for (int i = 0; i < latencySamples; ++i)
                dryDelay[c][i] = delayLine[i][c];
        for (int c = 0; c < 2; ++c) {
            hpX[c] = keyX[c];
            hpY[c] = keyY[c];
        }
        if constexpr (nc == 2) {
            dcX.store(audioHPX);
            dcY.store(audioHPY);
            z1.store(shelfZ1);
            z2.store(shelfZ2);
        } else {
            audioHPX[0] = dcX.first();
            audioHPY[0] = dcY.first();
            shelfZ1[0] = z1.first();
            shelfZ2[0] = z2.first();
        }
    }

    // Slope, knee and colour depths of the static curve at a ratio: the
    // ratio control selects calibrated values on two segments, 2 ... 4 and
    // 4 ... 10.
    struct Curve {
        float slope, halfKnee, kneeDivisor, vintageOffset, bi, be, manualB3;
    };

    static Curve curveFor(float r, bool vintage)
    {
        const bool lowSegment = r <= 4.0f;
        const float position = lowSegment ? (r - 2.0f) * 0.5f : (r - 4.0f) / 6.0f;
        Curve k;
        float knee;
        if (vintage) {
            k.slope = lowSegment ? 0.5764068f + 0.1093902f * position
                                 : 0.685797f + 0.23316944f * position;
            knee = lowSegment ? 18.5f + 2.9f * position : 21.4f + 1.9f * position;
            const float offset
                = lowSegment ? -14.82f + 1.14f * position : -13.68f + 1.08f * position;
            k.vintageOffset = offset + 15.894f;
            k.bi = interpolateRatio(r, 2.128865f, 2.068897f, 2.065906f);
            k.be = interpolateRatio(r, -0.301114f, -0.273491f, -0.238397f);
            k.manualB3 = interpolateRatio(r, 1.4f, 1.1f, 0.45f) * -0.01f;
        } else {
            k.slope = lowSegment ? 0.6101f + 0.083490014f * position
                                 : 0.69359f + 0.19723004f * position;
            knee = lowSegment ? 1.1f * position : 1.1f + 1.6f * position;
            k.vintageOffset = 0.0f;
            k.bi = interpolateRatio(r, 1.046608f, 1.119134f, 1.404044f);
            k.be = interpolateRatio(r, -0.30141f, -0.286431f, -0.268695f);
            k.manualB3 = interpolateRatio(r, 1.2f, 0.6f, -0.3f) * -0.003f;
        }
        k.halfKnee = knee * 0.5f;
        k.kneeDivisor = 2.0f * std::max(knee, 0.001f);
        return k;
    }

    static constexpr std::uint32_t noBits = 0xffffffffu; // a NaN: no float compared here has it

    static std::uint32_t bitsOf(float v)
    {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    }

    // A level whose true value in dB is at most `db`, without libm:
    // 10^(db / 20) = 2^(n + f) >= 2^n (1 + f ln 2) for 0 <= f < 1, with a
    // coefficient a little under ln 2.
    static float levelBelow(float db)
    {
        const float y = db * (1.0f / 6.0206f);
        const float n = std::floor(y);
        return std::ldexp(1.0f + (y - n) * 0.6931f, static_cast<int>(n));
    }

    // Head room between that level and the knee: far more than the
    // rounding of log10f and of the subtractions, so skipping the logarithm
    // at or below it gives the same zero target as computing it.
    static constexpr float quietMarginDb = 0.01f;

    // High shelf of -1.1 dB, slope 1, corner 12 kHz or 0.4 x rate below
    // 30 kHz, so it stays clear of Nyquist. Designed in double.

    static Shelf shelfFor(double rate)
    {
        constexpr double A = 0.9386420366721353; // 10^(-1.1/40)
        constexpr double twoRootA = 1.937670804519834; // 2 sqrt(A)
        const double f0 = std::min(12000.0, 0.4 * rate);
        const double w = 6.283185307179586 * f0 / rate;
        const double cw = std::cos(w);
        const double sw = std::sin(w);
        const double alpha = sw / 1.4142135623730951;
        const double beta = twoRootA * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * cw + beta;
        Shelf s;
        s.b0 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cw + beta) / a0);
        s.b1 = static_cast<float>(-2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0);
        s.b2 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cw - beta) / a0);
        s.a1 = static_cast<float>(2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0);
        s.a2 = static_cast<float>(((A + 1.0) - (A - 1.0) * cw - beta) / a0);
        return s;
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

    // The clamp and fallback of one parameter's description.
    static float conditioned(int index, float v)
    {
        const ParameterInfo& info = describe(index);
        return bounded(v, info.lo, info.hi, info.fallback);
    }

    // Gain at its OFF point fades the processed path out; Thresh at its OFF
    // point fades compression out.
    static bool gainIsOff(float gainDb)
    {
        return isOff(describe(parameter::gain), gainDb);
    }
    static bool compressionIsOff(float thresholdDb)
    {
        return isOff(describe(parameter::threshold), thresholdDb);
    }

    // Written so that the common case costs one comparison: a NaN fails
    // it, and an infinity passes the range test but not the finite one.
    static float clean(float v)
    {
        if (std::fabs(v) <= 1000000.0f)
            return v;
        if (!std::isfinite(v))
            return 0.0f;
        return v > 0.0f ? 1000000.0f : -1000000.0f;
    }

    static float toDb(float v)
    {
        return 20.0f * std::log10(v > 0.000000001f ? v : 0.000000001f);
    }

    static float snapBlend(float value, float target, float coefficient)
    {
        float out = target + (value - target) * coefficient;
        if (std::fabs(out - target) < 0.0001f)
            out = target;
        return out;
    }

    // Geometric path through lo (n = 0), mid (n = 0.5) and hi (n = 1).
    static float logInterpolate(float n, float lo, float mid, float hi)
    {
        if (n < 0.5f)
            return lo * std::pow(mid / lo, n + n);
        return mid * std::pow(hi / mid, (n - 0.5f) + (n - 0.5f));
    }

    // Attack control (0.5 ... 300 ms) and release control (0.05 ... 10 s)
    // on logarithmic scales of 0 ... 1.
    static float attackPosition(float attackMs)
    {
        return std::clamp(std::log(2.0f * attackMs) / 6.3969297f, 0.0f, 1.0f);
    }

    static float releasePosition(float releaseSeconds)
    {
        return std::clamp(std::log(releaseSeconds / 0.05f) / 5.2983174f, 0.0f, 1.0f);
    }

    // Calibrated time constants of the slow optical element at a control
    // position; each voicing has its own middle and top.
    static float slowAttackSeconds(float position, bool vintage)
    {
        return logInterpolate(
            position, 0.009f, vintage ? 0.018f : 0.0757f, vintage ? 0.119f : 0.6745f);
    }

    static float slowReleaseSeconds(float position, bool vintage)
    {
        return logInterpolate(position, 0.018f, vintage ? 0.19f : 0.885f, vintage ? 8.47f : 6.19f);
    }

    // The cell's detection threshold sits below the control by an amount
    // that depends on the control itself (dB).
    static float thresholdOffset(float threshold)
    {
        static constexpr float levels[6] = { -40.0f, -30.0f, -20.0f, -10.0f, 0.0f, 20.0f };
        static constexpr float offsets[6]
            = { -15.21f, -15.21f, -15.894f, -13.278f, -12.433f, -12.433f };
        for (int i = 0; i < 5; ++i) {
            if (threshold <= levels[i + 1]) {
                const float f
                    = std::clamp((threshold - levels[i]) / (levels[i + 1] - levels[i]), 0.0f, 1.0f);
                return offsets[i] + (offsets[i + 1] - offsets[i]) * f;
            }
        }
        return offsets[5];
    }

    // Piecewise linear through (2, lo), (4, mid), (10, hi); r is already
    // limited to 2 ... 10.
    static float interpolateRatio(float r, float lo, float mid, float hi)
    {
        if (r <= 4.0f)
            return lo + (r - 2.0f) * 0.5f * (mid - lo);
        return mid + (r - 4.0f) / 6.0f * (hi - mid);
    }

    // Third-harmonic depth of the "Fixed" mode against gain reduction (dB).
    static float fixedColor(float gr, bool vintage)
    {
        static constexpr float modernX[8]
            = { 0.0f, 2.75f, 6.61f, 10.61f, 14.61f, 18.58f, 21.88f, 60.0f };
        static constexpr float modernY[8] = { 0.0f, 2.52f, 3.56f, 3.57f, 3.28f, 2.9f, 2.6f, 0.7f };
        static constexpr float vintX[8]
            = { 0.0f, 2.11f, 4.99f, 8.58f, 12.53f, 16.65f, 20.2f, 60.0f };
        static constexpr float vintY[8] = { 0.0f, 1.22f, 2.3f, 3.0f, 3.35f, 3.47f, 3.48f, 3.48f };
        const float* x = vintage ? vintX : modernX;
        const float* y = vintage ? vintY : modernY;
        for (int k = 1; k < 8; ++k) {
            if (gr <= x[k]) {
                const float t = std::clamp((gr - x[k - 1]) / (x[k] - x[k - 1]), 0.0f, 1.0f);
                return y[k - 1] + (y[k] - y[k - 1]) * t;
            }
        }
        return y[7];
    }

    // Colour depth of the manual modes against the attack and release
    // positions (0 ... 1): bilinear in the logarithms of a measured grid, so
    // it moves geometrically between grid points.
    static float timingScale(float attack, float release, bool vintage)
    {
        static constexpr float modern[5][5] = {
            { 1.0f, 0.199415f, 0.048352f, 0.021965f, 0.012883f },
            { 0.174316f, 0.199633f, 0.048352f, 0.021965f, 0.012883f },
            { 0.003472f, 0.005726f, 0.013104f, 0.019824f, 0.011638f },
            { 0.002022f, 0.002091f, 0.002343f, 0.002772f, 0.003398f },
            { 0.002481f, 0.001997f, 0.00206f, 0.002177f, 0.00235f },
        };
        static constexpr float vint[5][5] = {
            { 1.0f, 0.26635f, 0.051188f, 0.013916f, 0.00213f },
            { 0.999807f, 0.266353f, 0.051188f, 0.013916f, 0.00213f },
            { 0.023371f, 0.040804f, 0.051353f, 0.01381f, 0.00213f },
            { 0.003299f, 0.003469f, 0.006426f, 0.013851f, 0.002f },
            { 0.00184f, 0.001742f, 0.00253f, 0.005747f, 0.001969f },
        };
        const float(*table)[5] = vintage ? vint : modern;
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

    // Make-up gain actually applied (dB) for a Gain control setting (dB):
    // the cell's make-up is not linear in the control.
    static float calibratedGain(float display, bool vintage)
    {
        static constexpr float modern[31] = { 0.0f, 1.2700347f, 2.377839f, 3.3601985f, 4.4184046f,
            5.5162616f, 6.4907975f, 7.3669386f, 8.162747f, 9.916115f, 12.155086f, 13.35164f,
            14.40314f, 15.340983f, 16.18736f, 16.958538f, 17.83254f, 18.719727f, 19.524637f,
            20.261238f, 20.94023f, 22.200682f, 23.240196f, 24.117266f, 24.913836f, 25.643454f,
            26.281584f, 26.868595f, 27.418432f, 27.87959f, 27.879776f };
        static constexpr float vint[31] = { 0.0f, 1.3405691f, 2.813554f, 4.072583f, 5.2197633f,
            6.2359095f, 7.251837f, 8.191141f, 9.038709f, 9.810871f, 11.178297f, 12.483197f,
            13.617425f, 14.731168f, 15.9541445f, 17.025984f, 17.97997f, 19.089296f, 20.085287f,
            20.97872f, 21.814299f, 23.358164f, 24.671583f, 25.813469f, 26.822529f, 27.698349f,
            28.463537f, 29.151777f, 29.783024f, 30.359646f, 30.580118f };
        const float position = std::clamp(display, 0.0f, 30.0f);
        const float* values = vintage ? vint : modern;
        const int i = std::min(static_cast<int>(position), 29);
        const float f = position - static_cast<float>(i);
        return values[i] + (values[i + 1] - values[i]) * f;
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

    friend struct OptoDSPProbe; // white-box access for the engine's tests
    friend struct StereoSample;
};

#if !defined(__SSE2__) && !defined(__aarch64__)
inline StereoSample StereoSample::cleaned() const
{
    return { OptoDSP::clean(a), OptoDSP::clean(b) };
}
#endif

} // namespace kiln
