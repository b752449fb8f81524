// kiln::OptoDSP: a stereo compressor modelled on an optical gain cell.
//
// Conventions: levels are linear amplitudes (1.0 = full scale); gain
// reduction is a positive number of dB; times carry their unit in the name.
// Per-sample arithmetic is single precision; coefficient exponentials run in
// double once per call. The engine never allocates, locks or reports errors:
// every parameter is clamped or replaced by a fallback, and every sample that
// enters or leaves it passes through clean().
//
// The engine is a chain of stages (namespace kiln::stage below), composed
// by OptoDSP::loop(); their measured numbers live in Calibration.h. The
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

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "Calibration.h"
#include "MeasuredLinearFilter.h"
#include "ParameterTable.h"
#include "PortableMath.h"
#include "lanes/FlushDenormals.h"
#include "lanes/StereoSample.h"
#include "lanes/Target.h"
#include "stages/Helpers.h"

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

namespace stage {

using lanes::StereoSample;

// The four continuous controls, gliding towards their settings.
struct Smoothers {
    float threshold = -20.0f; // dB
    float ratio = 4.0f;
    float gain = 0.0f; // the Gain control (dB), before its calibration
    float mix = 1.0f;
    // This call's.
    float a = 0.0f;
    float thresholdTarget = -20.0f, ratioTarget = 4.0f, gainTarget = 0.0f, mixTarget = 1.0f;
    bool mixOff = false; // the mix is set to exactly 0

    void jumpTo(const Parameters& p)
    {
        threshold = p.thresholdDb;
        ratio = p.ratio;
        gain = p.gainDb;
        mix = p.mix;
    }

    void aimAt(const Parameters& p, float coefficient)
    {
        a = coefficient;
        thresholdTarget = p.thresholdDb;
        ratioTarget = p.ratio;
        gainTarget = p.gainDb;
        mixTarget = p.mix;
        mixOff = p.mix == 0.0f;
    }

    KILN_STAGE void step()
    {
        threshold = thresholdTarget + (threshold - thresholdTarget) * a;
        ratio = ratioTarget + (ratio - ratioTarget) * a;
        gain = gainTarget + (gain - gainTarget) * a;
        mix = mixTarget + (mix - mixTarget) * a;
        // Nothing before the crossfade reads the mix: its snap can come
        // first.
        if (mixOff && mix < calibration::mixSnap)
            mix = 0.0f;
    }

    // One more step leaves every value on the same bits: the values can
    // then stay fixed for the whole call.
    bool settled() const
    {
        Smoothers next = *this;
        next.step();
        return bitsOf(next.threshold) == bitsOf(threshold) && bitsOf(next.ratio) == bitsOf(ratio)
            && bitsOf(next.gain) == bitsOf(gain) && bitsOf(next.mix) == bitsOf(mix);
    }
};

// The detector: the loudest side-chain channel with its sign, after the
// optional side-chain high-pass, and its peak envelope.
struct Detector {
    float keyX[2] = {}, keyY[2] = {}; // the high-pass's input and output, per channel
    float envelope = 0.0f;
    // This call's.
    float hpA = 0.0f, peakDecay = 0.0f;
    bool externalKey = false, keyHighPass = false;
    int keyChannels = 0;

    void reset()
    {
        for (int c = 0; c < 2; ++c)
            keyX[c] = keyY[c] = 0.0f;
        envelope = 0.0f;
    }

    // The next envelope value for the input frame `dry`; `signedDetector`
    // gets the loudest key sample with its sign.
    template <int nc>
    KILN_STAGE float step(
        const float* dry, const float* const* external, int n, float& signedDetector)
    {
        if constexpr (nc == 2) {
            if (!externalKey)
                return stereoStep(dry, signedDetector);
        }
        float detector = 0.0f;
        signedDetector = 0.0f;
        if (!externalKey && !keyHighPass) {
            for (int c = 0; c < nc; ++c) {
                if (std::fabs(dry[c]) > detector) {
                    detector = std::fabs(dry[c]);
                    signedDetector = dry[c];
                }
            }
        } else {
            // A bound known at compile time: the loop unrolls, and the
            // high-pass's states stay in registers.
            for (int c = 0; c < 2; ++c) {
                if (c == keyChannels)
                    break;
                float x;
                if (externalKey)
                    x = (external != nullptr && external[c] != nullptr) ? clean(external[c][n])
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
        return envelope;
    }

    // step() for both channels of the input as the key, written out: the
    // high-pass's states stay in registers, and the louder channel is
    // chosen by selections rather than branches, which the two channels'
    // turns at being the louder would mispredict. The selections give what
    // step()'s comparisons give: the first channel's sample unless its
    // magnitude is 0 (then +0), the second's where its magnitude is greater.
    KILN_STAGE float stereoStep(const float* dry, float& signedDetector)
    {
        float x0 = dry[0], x1 = dry[1];
        if (keyHighPass) {
            const float y0 = (x0 + keyY[0] - keyX[0]) * hpA;
            const float y1 = (x1 + keyY[1] - keyX[1]) * hpA;
            keyX[0] = x0;
            keyX[1] = x1;
            keyY[0] = clean(y0);
            keyY[1] = clean(y1);
            x0 = y0;
            x1 = y1;
        }
        const float m0 = std::fabs(x0), m1 = std::fabs(x1);
        const bool secondLouder = m1 > m0;
        signedDetector = secondLouder ? x1 : (m0 > 0.0f ? x0 : 0.0f);
        const float detector = secondLouder ? m1 : m0;
        envelope = std::max(detector, envelope * peakDecay);
        return envelope;
    }
};

// Slope, knee and colour constants of the static curve at a ratio.
struct Curve {
    float slope, halfKnee, kneeDivisor, vintageOffset, bi, be, manualB3;

    static Curve at(float r, bool vintage)
    {
        namespace cal = calibration;
        const cal::CurveTable& t = vintage ? cal::vintageCurve : cal::modernCurve;
        const bool lowSegment = r <= 4.0f;
        const float position = lowSegment ? (r - 2.0f) * 0.5f : (r - 4.0f) / 6.0f;
        Curve k;
        k.slope = lowSegment ? t.slopeLow + t.slopeLowStep * position
                             : t.slopeHigh + t.slopeHighStep * position;
        // Modern's low knee has no base: 1.1 x position as measured.
        const float knee = lowSegment
            ? (vintage ? t.kneeLow + t.kneeLowStep * position : t.kneeLowStep * position)
            : t.kneeHigh + t.kneeHighStep * position;
        if (vintage) {
            const float offset = lowSegment ? t.offsetLow + t.offsetLowStep * position
                                            : t.offsetHigh + t.offsetHighStep * position;
            k.vintageOffset = offset + cal::vintageOffsetBaseDb;
        } else {
            k.vintageOffset = 0.0f;
        }
        k.bi = cal::interpolateRatio(r, t.bi);
        k.be = cal::interpolateRatio(r, t.be);
        k.manualB3 = cal::interpolateRatio(r, t.manualB3) * t.manualB3Scale;
        k.halfKnee = knee * 0.5f;
        k.kneeDivisor = 2.0f * std::max(knee, cal::minimumKneeDb);
        return k;
    }
};

// A level whose true value in dB is at most `db`, without libm:
// 10^(db / 20) = 2^(n + f) >= 2^n (1 + f ln 2) for 0 <= f < 1, with a
// coefficient a little under ln 2.
inline float levelBelow(float db)
{
    const float y = db * (1.0f / 6.0206f);
    const float n = std::floor(y);
    return std::ldexp(1.0f + (y - n) * 0.6931f, static_cast<int>(n));
}

// The static curve: gain reduction (dB) against the envelope, for the
// smoothed ratio and threshold. What hangs on those two is computed again
// only when their bits change: once they have settled, never.
struct StaticCurve {
    // This call's.
    bool vintage = false;
    int timing = 0;
    float timingColor = 0.0f; // the manual modes' colour depth
    // Kept while the bits of the smoothed values stay.
    std::uint32_t ratioBits = noBits, thresholdBits = noBits;
    Curve curve {};
    float line = 0.0f; // smoothed threshold + offset: the detection threshold (dB)
    float quietLevel = 0.0f; // a peak at or below this gives no reduction
    float manualDepth = 0.0f; // timingColor x curve.manualB3

    // Head room between that level and the knee: far more than the
    // rounding of log10f and of the subtractions, so skipping the logarithm
    // at or below it gives the same zero target as computing it.
    static constexpr float quietMarginDb = 0.01f;

    KILN_STAGE void follow(float threshold, float ratio)
    {
        namespace cal = calibration;
        const float r = std::clamp(ratio, 2.0f, 10.0f);
        const bool ratioMoved = bitsOf(r) != ratioBits;
        if (ratioMoved) {
            ratioBits = bitsOf(r);
            curve = Curve::at(r, vintage);
            manualDepth = timingColor * curve.manualB3;
        }
        const bool thresholdMoved = bitsOf(threshold) != thresholdBits;
        if (thresholdMoved)
            thresholdBits = bitsOf(threshold);
        if (ratioMoved || thresholdMoved) {
            float offset = cal::thresholdOffset(threshold) + cal::detectionOffsetDb;
            if (vintage)
                offset = offset + curve.vintageOffset;
            if (timing == 0)
                offset = offset + cal::fixedModeOffsetDb;
            line = threshold + offset;
            quietLevel = levelBelow(line - curve.halfKnee - quietMarginDb);
        }
    }

    KILN_STAGE void pass(const float* envelopeAt, float* targetAt, int first, int end) const
    {
        for (int i = first; i < end; ++i) {
            float target = 0.0f;
            if (envelopeAt[i] > quietLevel) {
                const float over = toDb(envelopeAt[i]) - line;
                if (over <= -curve.halfKnee)
                    target = 0.0f;
                else if (over >= curve.halfKnee)
                    target = curve.slope * over;
                else
                    target = (over + curve.halfKnee) * (curve.slope * (over + curve.halfKnee))
                        / curve.kneeDivisor;
            }
            targetAt[i] = target;
        }
    }
};

// The two optical elements, a fast one with fixed times and a slow one
// with the manual attack and release, and the timing mode between them.
// Both always run, so a mode switch finds both settled.
struct OpticalElements {
    float fast = 0.0f, slow = 0.0f; // gain reduction (dB)
    // This call's.
    float fixedA = 0.0f, fixedR = 0.0f, attack = 0.0f, release = 0.0f;
    int timing = 0;

    void reset() { fast = slow = 0.0f; }

    KILN_STAGE float step(float target)
    {
        const float fixedTarget = target * calibration::fixedElementShare;
        fast = fixedTarget + (fast - fixedTarget) * (fixedTarget > fast ? fixedA : fixedR);
        slow = target + (slow - target) * (target > slow ? attack : release);
        float selected = timing == 0 ? fast : slow;
        if (timing == 2)
            selected = fast < slow ? slow : fast;
        return selected;
    }
};

// The switches' ramps: Thresh OFF (compression), Power and Bypass (effect),
// Gain OFF (make-up). A ramp that has landed stays put.
struct SwitchRamps {
    float compression = 1.0f, effect = 1.0f, makeUp = 1.0f;
    // This call's.
    float a = 0.0f;
    float compressionTarget = 1.0f, effectTarget = 1.0f, makeUpTarget = 1.0f;

    // Thresh at its OFF point fades compression out, Gain at its OFF point
    // the processed path.
    static float compressionFor(const Parameters& p)
    {
        return isOff(describe(parameter::threshold), p.thresholdDb) ? 0.0f : 1.0f;
    }
    static float effectFor(const Parameters& p) { return p.power && !p.bypass ? 1.0f : 0.0f; }
    static float makeUpFor(const Parameters& p)
    {
        return isOff(describe(parameter::gain), p.gainDb) ? 0.0f : 1.0f;
    }

    void jumpTo(const Parameters& p)
    {
        effect = effectFor(p);
        makeUp = makeUpFor(p);
        compression = compressionFor(p);
    }

    void aimAt(const Parameters& p, float coefficient)
    {
        a = coefficient;
        compressionTarget = compressionFor(p);
        effectTarget = effectFor(p);
        makeUpTarget = makeUpFor(p);
    }

    KILN_STAGE float stepCompression()
    {
        if (compression != compressionTarget)
            compression = snapBlend(compression, compressionTarget, a);
        return compression;
    }

    KILN_STAGE void stepOutput()
    {
        if (effect != effectTarget)
            effect = snapBlend(effect, effectTarget, a);
        if (makeUp != makeUpTarget)
            makeUp = snapBlend(makeUp, makeUpTarget, a);
    }
};

// The colour stage: the gain reduction follows the signal (second
// harmonic) and its square (third harmonic).
struct Colour {
    float lp1 = 0.0f, lp2 = 0.0f; // the signed term's two low passes
    float squareLow = 0.0f, squareMean = 0.0f; // "Fixed": the square's low pass and slow mean
    float squareHpX = 0.0f, squareHpY = 0.0f; // manual modes: the square's high pass
    // This call's.
    float signedLP1 = 0.0f, signedLP2 = 0.0f, squareLP = 0.0f, squareMeanA = 0.0f, squareHP = 0.0f;
    int timing = 0;
    bool vintage = false;
    // The voicing's polarity (+1 or -1) sits in the depths: a product's
    // sign flips exactly with either factor's.
    float fixedScale = 0.0f, manualScale = 0.0f;
    std::uint32_t normalizationBits = noBits; // kept while the smoothed threshold's bits stay
    float normalization = 0.0f;

    void reset() { lp1 = lp2 = squareLow = squareMean = squareHpX = squareHpY = 0.0f; }

    // The recursions, one sample: `colour` gets the signed term's source,
    // `square` the squared term's for the mode.
    KILN_STAGE void step(float signedDetector, float envelope, float& colour, float& square)
    {
        namespace cal = calibration;
        lp1 = signedDetector + (lp1 - signedDetector) * signedLP1;
        lp2 = lp1 + (lp2 - lp1) * signedLP2;
        // Within -1 ... 1 as it stands, since the envelope is at least the
        // detector's magnitude: limiting it to -2 ... 2 would change nothing.
        const float normal = signedDetector
            / (envelope > cal::colourEnvelopeFloor ? envelope : cal::colourEnvelopeFloor);
        const float s = normal * normal;
        squareLow = s + (squareLow - s) * squareLP;
        squareMean = s + (squareMean - s) * squareMeanA;
        squareHpY = squareHP * (squareHpY + s - squareHpX);
        squareHpX = s;
        colour = lp2;
        square = timing == 0 ? squareLow - squareMean : squareHpY;
    }

    // The exponentials of the samples with reduction. Without reduction
    // both colour terms are zero times something finite (onset = 1 -
    // exp(-0) = 0, active = 0, fixedColor(0) = 0), and the sum is then
    // clamped to 0 anyway: they are not needed, and the lanes' values for
    // those samples are never read. Above 9 dB the onset is exactly 1:
    // portable::exp(-18) is within 0.51 ulp of 1.523e-8, under 2^-25, half
    // an ulp of 1 from below, so 1 - exp(-2R) rounds to 1.
    KILN_STAGE void exponentials(const float* rawAt, float threshold, const Curve& curve,
        float* dynamicB2At, float* onsetAt, int first, int end)
    {
        namespace cal = calibration;
        for (int i = first; i < end; ++i) {
            const float rawReduction = rawAt[i];
            if (rawReduction > 0.0f) {
                follow(threshold);
                dynamicB2At[i] = portable::exp(
                    curve.bi + std::min(rawReduction, cal::maximumColourReductionDb) * curve.be);
                onsetAt[i]
                    = rawReduction > 9.0f ? 1.0f : 1.0f - portable::exp(-2.0f * rawReduction);
            }
        }
    }

    // The signed term's normalisation for the smoothed threshold.
    KILN_STAGE void follow(float threshold)
    {
        if (bitsOf(threshold) != normalizationBits) {
            normalizationBits = bitsOf(threshold);
            normalization
                = portable::exp10((calibration::normalizationReferenceDb - threshold) * 0.05f);
        }
    }

    // The reduction with its colour (dB, at least 0).
    KILN_STAGE float modulated(float rawReduction, float colour, float square, float dynamicB2,
        float onset, float manualDepth) const
    {
        namespace cal = calibration;
        float reduction = 0.0f;
        if (rawReduction > 0.0f) {
            const float modeScale = timing == 0 ? fixedScale : manualScale;
            const float signedMod = onset
                * (normalization * ((colour * (dynamicB2 * modeScale)) * cal::signedColourScale));
            float squaredMod;
            if (timing == 0) {
                squaredMod = square * cal::fixedColor(rawReduction, vintage);
            } else {
                const float active = std::min(rawReduction / cal::manualColourFullDb, 1.0f);
                squaredMod = active * (square * manualDepth);
            }
            reduction = (rawReduction + signedMod) + squaredMod;
            if (!(reduction > 0.0f))
                reduction = 0.0f;
        }
        return reduction;
    }
};

// Make-up and reduction as one linear gain. The calibrated make-up hangs
// on the smoothed Gain and the power of 10 on its argument: each is
// computed again only when the bits it hangs on change.
struct MakeUpGain {
    // This call's.
    bool vintage = false;
    std::uint32_t gainBits = noBits, argumentBits = noBits;
    float makeUpDb = 0.0f;
    float gain = 1.0f;

    KILN_STAGE void follow(float gainControl)
    {
        if (bitsOf(gainControl) != gainBits) {
            gainBits = bitsOf(gainControl);
            makeUpDb = calibration::calibratedGain(gainControl, vintage);
        }
    }

    KILN_STAGE float argument(float reduction) const { return (makeUpDb - reduction) * 0.05f; }

    KILN_STAGE void pass(const float* argumentAt, float* gainAt, int first, int end)
    {
        for (int i = first; i < end; ++i) {
            if (bitsOf(argumentAt[i]) != argumentBits) {
                argumentBits = bitsOf(argumentAt[i]);
                gain = portable::exp10(argumentAt[i]);
            }
            gainAt[i] = gain;
        }
    }
};

// The elementwise steps of the gain path over N samples side by side, in
// lanes of N floats (N = 1: plain scalars): the static curve from the
// envelope, and from the ballistics' reduction and the colour's sources the
// reduction with its colour and the gain. Each lane does to its sample what
// the scalar passes above do, operation for operation, so the bits do not
// depend on the lane width; where those passes skip work whose result is
// known (no logarithm at or below the quiet level, no colour without
// reduction, no power of 10 of the same argument twice), the lanes do it
// and select the known result, which costs less than the tests.
template <int N> struct GainLanes {
    using L = portable::detail::Lanes<N>;
    using F = typename L::F;
    using Function = portable::detail::Function;

    KILN_STAGE static F of(float v)
    {
        F f;
        L::splat(f, v);
        return f;
    }
    KILN_STAGE static F load(const float* at)
    {
        F f;
        std::memcpy(&f, at, sizeof f);
        return f;
    }
    KILN_STAGE static void store(float* at, const F& f) { std::memcpy(at, &f, sizeof f); }
    template <Function f> KILN_STAGE static F apply(const F& x)
    {
        // block() reads and writes through memcpy: the bytes of a vector.
        F y;
        portable::detail::block<N, f>(
            reinterpret_cast<const float*>(&x), reinterpret_cast<float*>(&y));
        return y;
    }

    // StaticCurve::pass.
    KILN_STAGE static void curve(const StaticCurve& k, const float* envelopeAt, float* targetAt)
    {
        const F envelope = load(envelopeAt);
        const F floor = of(calibration::dbFloorLevel);
        const F level = envelope > floor ? envelope : floor;
        const F over = of(20.0f) * apply<Function::log10>(level) - of(k.line);
        const F half = of(k.curve.halfKnee);
        const F slope = of(k.curve.slope);
        const F lifted = over + half;
        F target
            = over >= half ? slope * over : lifted * (slope * lifted) / of(k.curve.kneeDivisor);
        target = over <= -half ? of(0.0f) : target;
        store(targetAt, envelope > of(k.quietLevel) ? target : of(0.0f));
    }

#if defined(__aarch64__)
    // calibration::fixedColor's segments 1 ... 7 (then padding) as four
    // tables of eight floats, each segment's start, width, depth and rise,
    // the widths and rises by the same float subtractions that function
    // makes. Advanced SIMD's table lookup reads them by the segment's
    // number: six comparisons and four lookups instead of six rounds of
    // four selections, whose constants do not all fit in registers beside
    // the rest of the gain path.
    struct FixedTables {
        float x0[8], width[8], y0[8], rise[8];
    };
    static constexpr FixedTables tablesOf(const float (&x)[8], const float (&y)[8])
    {
        FixedTables t {};
        for (int k = 1; k < 8; ++k) {
            t.x0[k - 1] = x[k - 1];
            t.width[k - 1] = x[k] - x[k - 1];
            t.y0[k - 1] = y[k - 1];
            t.rise[k - 1] = y[k] - y[k - 1];
        }
        t.width[7] = 1.0f;
        return t;
    }
    static constexpr FixedTables fixedModernTables
        = tablesOf(calibration::fixedColourModernX, calibration::fixedColourModernY);
    static constexpr FixedTables fixedVintageTables
        = tablesOf(calibration::fixedColourVintageX, calibration::fixedColourVintageY);

    KILN_STAGE static float32x2_t lookUp(const float (&table)[8], uint8x8_t at)
    {
        const uint8x16x2_t bytes = vld1q_u8_x2(reinterpret_cast<const std::uint8_t*>(table));
        return vreinterpret_f32_u8(vqtbl2_u8(bytes, at));
    }

    // With the ends in order, the segment's number less one is how many of
    // ends 1 ... 6 lie below the reduction; a NaN finds segment 1 here and 7
    // in the selections below, and both give y[7].
    KILN_STAGE static F fixedColourLookedUp(const F& reduction, bool vintage)
    {
        namespace cal = calibration;
        const float* x = vintage ? cal::fixedColourVintageX : cal::fixedColourModernX;
        const float* y = vintage ? cal::fixedColourVintageY : cal::fixedColourModernY;
        const FixedTables& table = vintage ? fixedVintageTables : fixedModernTables;
        float32x2_t r;
        std::memcpy(&r, &reduction, sizeof r);
        uint32x2_t below = vcgt_f32(r, vdup_n_f32(x[1]));
        for (int k = 2; k <= 6; ++k)
            below = vadd_u32(below, vcgt_f32(r, vdup_n_f32(x[k])));
        // `below` is minus the count n; each lane's four bytes are 4n ... 4n + 3.
        const uint8x8_t at = vreinterpret_u8_u32(
            vmls_u32(vdup_n_u32(0x03020100u), below, vdup_n_u32(0x04040404u)));
        const float32x2_t v[4] = { lookUp(table.x0, at), lookUp(table.width, at),
            lookUp(table.y0, at), lookUp(table.rise, at) };
        F x0, width, y0, rise;
        std::memcpy(&x0, &v[0], sizeof x0);
        std::memcpy(&width, &v[1], sizeof width);
        std::memcpy(&y0, &v[2], sizeof y0);
        std::memcpy(&rise, &v[3], sizeof rise);
        F t = (reduction - x0) / width;
        t = t < of(0.0f) ? of(0.0f) : (of(1.0f) < t ? of(1.0f) : t); // std::clamp
        const F value = y0 + rise * t;
        return reduction <= of(x[7]) ? value : of(y[7]);
    }
#endif

    // calibration::fixedColor: the segment is the first whose end is at or
    // above the reduction.
    KILN_STAGE static F fixedColour(const F& reduction, bool vintage)
    {
        namespace cal = calibration;
#if defined(__aarch64__)
        if constexpr (N == 2)
            return fixedColourLookedUp(reduction, vintage);
#endif
        const float* x = vintage ? cal::fixedColourVintageX : cal::fixedColourModernX;
        const float* y = vintage ? cal::fixedColourVintageY : cal::fixedColourModernY;
        F x0 = of(x[6]), x1 = of(x[7]), y0 = of(y[6]), y1 = of(y[7]);
        for (int k = 6; k >= 1; --k) {
            const auto within = reduction <= of(x[k]);
            x0 = within ? of(x[k - 1]) : x0;
            x1 = within ? of(x[k]) : x1;
            y0 = within ? of(y[k - 1]) : y0;
            y1 = within ? of(y[k]) : y1;
        }
        F t = (reduction - x0) / (x1 - x0);
        t = t < of(0.0f) ? of(0.0f) : (of(1.0f) < t ? of(1.0f) : t); // std::clamp
        const F value = y0 + (y1 - y0) * t;
        return reduction <= of(x[7]) ? value : of(y[7]);
    }

    // Which squared colour term gain() computes: the mode's, or one known
    // beforehand.
    enum class Depth { ofMode, fixed, manual };

    // Colour::exponentials, Colour::modulated, MakeUpGain::argument and
    // MakeUpGain::pass; the colour's normalisation must follow the smoothed
    // threshold already.
    template <Depth depth = Depth::ofMode>
    KILN_STAGE static void gain(const Colour& c, const Curve& k, float manualDepth, float makeUpDb,
        const float* rawAt, const float* colourAt, const float* squareAt, float* reductionAt,
        float* gainAt)
    {
        namespace cal = calibration;
        const F zero = of(0.0f), one = of(1.0f);
        const F raw = load(rawAt);
        const F limit = of(cal::maximumColourReductionDb);
        const F dynamicB2 = apply<Function::exp>(of(k.bi) + (limit < raw ? limit : raw) * of(k.be));
        F onset = apply<Function::exp>(of(-2.0f) * raw);
        onset = raw > of(9.0f) ? one : one - onset;
        const F modeScale = of(c.timing == 0 ? c.fixedScale : c.manualScale);
        const F signedMod = onset
            * (of(c.normalization)
                * ((load(colourAt) * (dynamicB2 * modeScale)) * of(cal::signedColourScale)));
        const F square = load(squareAt);
        F squaredMod;
        if (depth == Depth::ofMode ? c.timing == 0 : depth == Depth::fixed) {
            squaredMod = square * fixedColour(raw, c.vintage);
        } else {
            const F share = raw / of(cal::manualColourFullDb);
            squaredMod = (one < share ? one : share) * (square * of(manualDepth));
        }
        F reduction = (raw + signedMod) + squaredMod;
        reduction = reduction > zero ? reduction : zero;
        reduction = raw > zero ? reduction : zero;
        store(reductionAt, reduction);
        store(gainAt, apply<Function::exp10>((of(makeUpDb) - reduction) * of(0.05f)));
    }

    // Some of `count` values (at least 0) is above `level`.
    KILN_STAGE static bool anyAbove(float level, const float* at, int count)
    {
        F top = of(0.0f);
        int i = 0;
        for (; i + N <= count; i += N) {
            const F v = load(at + i);
            top = top < v ? v : top;
        }
        float most = 0.0f;
        for (; i < count; ++i)
            most = std::max(most, at[i]);
        if constexpr (N == 1) {
            return std::max(most, top) > level;
        } else {
            for (int j = 0; j < N; ++j)
                most = std::max(most, top[j]);
            return most > level;
        }
    }

    // Both over `count` samples, N at a time and the rest one at a time.
    // A stretch all at or below the quiet level has the curve's known zero,
    // as in the scalar pass: quiet passages skip the logarithm.
    KILN_STAGE static void curvePass(
        const StaticCurve& k, const float* envelopeAt, float* targetAt, int count)
    {
        int i = 0;
        if (!anyAbove(k.quietLevel, envelopeAt, count)) {
            for (; i < count; ++i)
                targetAt[i] = 0.0f;
            return;
        }
        for (; i + N <= count; i += N)
            curve(k, envelopeAt + i, targetAt + i);
        for (; i < count; ++i)
            GainLanes<1>::curve(k, envelopeAt + i, targetAt + i);
    }

    KILN_STAGE static void gainPass(const Colour& c, const StaticCurve& k, float makeUpDb,
        const float* rawAt, const float* colourAt, const float* squareAt, float* reductionAt,
        float* gainAt, int count)
    {
        int i = 0;
#if defined(__aarch64__)
        // One loop per mode: the "Fixed" lookup's tables would otherwise
        // take registers from the manual modes' loop too.
        if (c.timing == 0) {
            for (; i + N <= count; i += N)
                gain<Depth::fixed>(c, k.curve, k.manualDepth, makeUpDb, rawAt + i, colourAt + i,
                    squareAt + i, reductionAt + i, gainAt + i);
        } else {
            for (; i + N <= count; i += N)
                gain<Depth::manual>(c, k.curve, k.manualDepth, makeUpDb, rawAt + i, colourAt + i,
                    squareAt + i, reductionAt + i, gainAt + i);
        }
#else
        for (; i + N <= count; i += N)
            gain(c, k.curve, k.manualDepth, makeUpDb, rawAt + i, colourAt + i, squareAt + i,
                reductionAt + i, gainAt + i);
#endif
        for (; i < count; ++i)
            GainLanes<1>::gain(c, k.curve, k.manualDepth, makeUpDb, rawAt + i, colourAt + i,
                squareAt + i, reductionAt + i, gainAt + i);
    }
};

// The lane widths GainLanes has: four with AVX and two with SSE2 on x86_64,
// two with Advanced SIMD on arm64; armhf has none and takes the scalar
// passes.
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr bool hasGainLanes = true;
#else
inline constexpr bool hasGainLanes = false;
#endif

#if defined(__x86_64__)
__attribute__((target("avx"))) inline void curveLanesAvx(
    const StaticCurve& k, const float* envelopeAt, float* targetAt, int count)
{
    GainLanes<4>::curvePass(k, envelopeAt, targetAt, count);
}
__attribute__((target("avx"))) inline void gainLanesAvx(const Colour& c, const StaticCurve& k,
    float makeUpDb, const float* rawAt, const float* colourAt, const float* squareAt,
    float* reductionAt, float* gainAt, int count)
{
    GainLanes<4>::gainPass(c, k, makeUpDb, rawAt, colourAt, squareAt, reductionAt, gainAt, count);
}
#endif

// GainLanes' passes over a stretch in lanes of `width`, one the processor
// has (on armhf, which takes the scalar passes, lanes of one).
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr int narrowLanes = 2;
#else
inline constexpr int narrowLanes = 1;
#endif

inline void curveLanes(
    int width, const StaticCurve& k, const float* envelopeAt, float* targetAt, int count)
{
#if defined(__x86_64__)
    if (width == 4) {
        curveLanesAvx(k, envelopeAt, targetAt, count);
        return;
    }
#endif
    (void)width;
    GainLanes<narrowLanes>::curvePass(k, envelopeAt, targetAt, count);
}

inline void gainLanes(int width, const Colour& c, const StaticCurve& k, float makeUpDb,
    const float* rawAt, const float* colourAt, const float* squareAt, float* reductionAt,
    float* gainAt, int count)
{
#if defined(__x86_64__)
    if (width == 4) {
        gainLanesAvx(c, k, makeUpDb, rawAt, colourAt, squareAt, reductionAt, gainAt, count);
        return;
    }
#endif
    (void)width;
    GainLanes<narrowLanes>::gainPass(
        c, k, makeUpDb, rawAt, colourAt, squareAt, reductionAt, gainAt, count);
}

// High-shelf coefficients.
struct Shelf {
    float b0, b1, b2, a1, a2;

    // -1.1 dB, slope 1, corner 12 kHz or 0.4 x rate below 30 kHz, so it
    // stays clear of Nyquist. Designed in double.
    static Shelf at(double rate)
    {
        namespace cal = calibration;
        constexpr double A = cal::shelfA;
        constexpr double twoRootA = cal::shelfTwoRootA;
        const double f0 = std::min(cal::shelfCornerHz, cal::shelfCornerShareOfRate * rate);
        const double w = cal::twoPi * f0 / rate;
        const double cw = portable::cos(w);
        const double sw = portable::sin(w);
        const double alpha = sw / cal::rootTwo;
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
};

// The wet path up to the measured filter: gain, insertion, make-up ramp,
// the DC blocker and the high shelf (both always run, so a voicing change
// finds them settled), and the voicing's choice between them.
struct Voicing {
    float dcX[2] = {}, dcY[2] = {}; // the DC blocker's input and output, per channel
    float z1[2] = {}, z2[2] = {}; // the shelf's state
    // This call's.
    float insertion = 1.0f, audioHP = 0.0f;
    Shelf shelf {};

    void reset()
    {
        for (int c = 0; c < 2; ++c)
            dcX[c] = dcY[c] = z1[c] = z2[c] = 0.0f;
    }

    // A stretch of interleaved frames into `processed`, for a voicing and
    // a make-up known for the whole stretch; no call, so the states
    // stay in registers and successive samples' recursions overlap.
    template <bool vintage, bool unitMakeUp>
    KILN_STAGE void pass(
        const float* dryAt, const float* gainAt, const float* makeUpAt, float* processed, int count)
    {
        StereoSample x = StereoSample::load(dcX), y = StereoSample::load(dcY);
        StereoSample s1 = StereoSample::load(z1), s2 = StereoSample::load(z2);
        const StereoSample factor = StereoSample::of(calibration::measuredFilterMakeUp);
        for (int i = 0; i < count; ++i) {
            StereoSample wet = (StereoSample::load(dryAt + 2 * i) * StereoSample::of(gainAt[i]))
                * StereoSample::of(insertion);
            if constexpr (!unitMakeUp)
                wet = wet * StereoSample::of(makeUpAt[i]);
            const StereoSample hp = StereoSample::of(audioHP) * (y + wet - x);
            x = wet;
            y = hp;
            const StereoSample filtered = StereoSample::of(shelf.b0) * hp + s1;
            s1 = s2 + (StereoSample::of(shelf.b1) * hp - StereoSample::of(shelf.a1) * filtered);
            s2 = StereoSample::of(shelf.b2) * hp - StereoSample::of(shelf.a2) * filtered;
            ((vintage ? filtered : wet) * factor).store(processed + 2 * i);
        }
        x.store(dcX);
        y.store(dcY);
        s1.store(z1);
        s2.store(z2);
    }
};

// The three meters: input and output power through a 300 ms one-pole, and
// the last sample's gain reduction.
struct Meters {
    float in = 0.0f, out = 0.0f, reduction = 0.0f;
    // This call's.
    float a = 0.0f;

    void reset() { in = out = reduction = 0.0f; }
    KILN_STAGE void input(float power) { in = power + (in - power) * a; }
    KILN_STAGE void output(float power) { out = power + (out - power) * a; }
};

// The dry path and the end of the wet one: the cleaned input delayed by the
// latency (both channels of a frame side by side), the crossfade of the
// processed signal with it, the output and its meter.
template <std::size_t latency> struct DryPath {
    static_assert((latency & (latency - 1)) == 0, "the ring wraps with a mask");
    float ring[latency][2] = {};
    int position = 0;

    void reset()
    {
        for (auto& frame : ring)
            frame[0] = frame[1] = 0.0f;
        position = 0;
    }

    // Frames [start, start + count) of the output from the processed
    // frames and the wet shares; each dry frame takes its delayed one's
    // place in the ring.
    template <int nc>
    KILN_STAGE void pass(const float* dryAt, const float* processed, const float* wetShareAt,
        float* const* channels, int start, int count, Meters& meter)
    {
        constexpr float invChannels = nc == 2 ? 0.5f : 1.0f; // x * 0.5f is x / 2.0f, exactly
        int at = position;
        for (int i = 0; i < count; ++i) {
            const int n = start + i;
            const StereoSample delayed = StereoSample::load(ring[at]);
            StereoSample::load(dryAt + 2 * i).store(ring[at]);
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
            meter.output(outPower * invChannels);
            at = (at + 1) & static_cast<int>(latency - 1);
        }
        position = at;
    }
};

} // namespace stage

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
        p.gainDb = conditioned(parameter::gain, p.gainDb);
        p.ratio = conditioned(parameter::ratio, p.ratio);
        p.thresholdDb = conditioned(parameter::threshold, p.thresholdDb);
        p.attackMs = conditioned(parameter::attack, p.attackMs);
        p.releaseSeconds = conditioned(parameter::release, p.releaseSeconds);
        p.mix = conditioned(parameter::mix, p.mix);
        p.sidechainHz = conditioned(parameter::sidechainFilter, p.sidechainHz);
        p.timing = std::clamp(p.timing, 0, describe(parameter::timing).span);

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
        namespace cal = calibration;
        constexpr double twoPi = cal::twoPi;
        const bool vintage = p.vintage;
        const int timing = p.timing;
        const float an = cal::attackPosition(p.attackMs);
        const float rn = cal::releasePosition(p.releaseSeconds);

        smoothers.aimAt(p, coefficient(cal::controlSmoothingSeconds));
        ramps.aimAt(p, coefficient(cal::switchSeconds));
        meters.a = coefficient(cal::meterSeconds);

        detector.hpA = static_cast<float>(portable::exp((-twoPi * p.sidechainHz) / sr));
        detector.peakDecay
            = coefficient(timing == 0 ? cal::peakDecayFixedSeconds : cal::peakDecaySeconds);
        detector.externalKey = p.sidechain == 1;
        detector.keyHighPass = p.sidechainHz > 0.0f;
        detector.keyChannels
            = detector.externalKey ? std::min(externalChannels, 2) : std::min(numChannels, 2);

        elements.attack = coefficient(cal::slowAttackSeconds(an, vintage));
        elements.release = coefficient(cal::slowReleaseSeconds(rn, vintage));
        elements.fixedA = coefficient(cal::fixedAttackSeconds);
        elements.fixedR = coefficient(cal::fixedReleaseSeconds);
        elements.timing = timing;

        colour.signedLP1 = coefficient(1.0 / (twoPi * cal::signedFirstCornerHz));
        colour.signedLP2 = coefficient(1.0 / (twoPi * cal::signedSecondCornerHz));
        colour.squareLP = coefficient(1.0 / (twoPi * cal::squareLowCornerHz));
        colour.squareMeanA = coefficient(1.0 / (twoPi * cal::squareMeanCornerHz));
        colour.squareHP = coefficient(1.0 / (twoPi * cal::squareHighCornerHz));
        colour.timing = timing;
        colour.vintage = vintage;
        // The manual modes' colour depth; "Fixed" has its own and needs none.
        const float timingColor = timing == 0 ? 0.0f
            : timing == 2 ? (1.0f - rn) * (cal::fixManColourScale[vintage] * (1.0f - rn))
                          : cal::timingScale(an, rn, vintage);
        const float polarity = vintage ? -1.0f : 1.0f;
        colour.fixedScale = polarity * cal::fixedColourScale[vintage];
        colour.manualScale = polarity * timingColor;
        colour.normalizationBits = stage::noBits;

        const float ratioPosition
            = p.ratio <= 4.0f ? (p.ratio - 2.0f) * 0.5f : (p.ratio - 4.0f) / 6.0f;
        const float vintageInsertion = p.ratio <= 4.0f
            ? cal::vintageInsertionLow + ratioPosition * cal::vintageInsertionLowStep
            : cal::vintageInsertionHigh + ratioPosition * cal::vintageInsertionHighStep;
        voicing.insertion
            = portable::exp10(vintage ? vintageInsertion * 0.05f : cal::modernInsertionExponent);
        voicing.audioHP = static_cast<float>(portable::exp(-cal::dcBlockerRadians / sr));
        voicing.shelf = stage::Shelf::at(sr);

        stage::StaticCurve curve;
        curve.vintage = vintage;
        curve.timing = timing;
        curve.timingColor = timingColor;
        stage::MakeUpGain makeUp;
        makeUp.vintage = vintage;
        lastSetUp.keep(p, sr, numChannels, externalChannels, curve, makeUp);
        loops(curve, makeUp, channels, numChannels, numSamples, external);
    }

    void loops(stage::StaticCurve curve, stage::MakeUpGain makeUp, float* const* channels,
        int numChannels, int numSamples, const float* const* external)
    {
        // Smoothed values that one more step leaves on the same bits stay
        // there for the whole call: the stereo loop then drops their
        // updates and what hangs on them.
        if (numChannels < 2)
            loopFor<1, false>(curve, makeUp, channels, numSamples, external);
        else if (smoothers.settled())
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

        // holds() names every field of Parameters; a new field must join it.
        static_assert(sizeof(Parameters) == 9 * 4 + 4, "a field was added to Parameters");

        static bool same(float a, float b) { return stage::bitsOf(a) == stage::bitsOf(b); }

        bool holds(const Parameters& now, double rate, int channels, int externals) const
        {
            std::uint64_t bits;
            std::memcpy(&bits, &rate, sizeof bits);
            return valid && bits == rateBits && channels == numChannels
                && externals == externalChannels && same(now.gainDb, p.gainDb)
                && same(now.ratio, p.ratio) && same(now.thresholdDb, p.thresholdDb)
                && same(now.attackMs, p.attackMs) && same(now.releaseSeconds, p.releaseSeconds)
                && now.timing == p.timing && now.sidechain == p.sidechain
                && same(now.sidechainHz, p.sidechainHz) && same(now.mix, p.mix)
                && now.power == p.power && now.bypass == p.bypass && now.vintage == p.vintage;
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
    // ramps, scalar again; the colour's exponentials, the reduction and the
    // gain. Once the smoothed values have settled a group is the whole
    // stretch, and the elementwise passes run in lanes where the target has
    // them (GainLanes); while they move it is one sample, through the
    // scalar passes. Every state sees the same operations in the same order
    // either way.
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
        const int width = lanes::floatLanes(target_); // 1: the scalar passes
        float dryAt[2 * stretch]; // frames interleaved, a mono frame's second sample 0
        float envelopeAt[stretch];
        float colourAt[stretch]; // the signed colour term's source
        float squareAt[stretch]; // the squared colour term's source for the mode
        float targetAt[stretch];
        float rawAt[stretch]; // gain reduction before colour (dB)
        float dynamicB2At[stretch];
        float onsetAt[stretch];
        float argumentAt[stretch]; // the gain's exponent of 10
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

                if constexpr (stage::hasGainLanes && settled) {
                    if (width > 1)
                        stage::curveLanes(width, curve, envelopeAt, targetAt, count);
                    else
                        curve.pass(envelopeAt, targetAt, first, end);
                } else {
                    curve.pass(envelopeAt, targetAt, first, end);
                }

                // Ballistics and the output stage's ramps; no call here, so
                // the states stay in registers.
                for (int i = first; i < end; ++i) {
                    const float selected = optical.step(targetAt[i]);
                    rawAt[i] = selected * ramp.stepCompression();
                    ramp.stepOutput();
                    makeUpAt[i] = ramp.makeUp;
                    wetShareAt[i] = ramp.effect * smooth.mix;
                }

                if constexpr (stage::hasGainLanes && settled) {
                    if (width > 1) {
                        colouring.follow(smooth.threshold);
                        stage::gainLanes(width, colouring, curve, makeUp.makeUpDb, rawAt, colourAt,
                            squareAt, reductionAt, gainAt, count);
                        meter.reduction = reductionAt[count - 1] * ramp.effect;
                        continue;
                    }
                }

                colouring.exponentials(
                    rawAt, smooth.threshold, curve.curve, dynamicB2At, onsetAt, first, end);

                float reduction = 0.0f;
                for (int i = first; i < end; ++i) {
                    reduction = colouring.modulated(rawAt[i], colourAt[i], squareAt[i],
                        dynamicB2At[i], onsetAt[i], curve.manualDepth);
                    argumentAt[i] = makeUp.argument(reduction);
                }
                meter.reduction = reduction * ramp.effect;

                makeUp.pass(argumentAt, gainAt, first, end);
            }

            if (p.vintage)
                unitMakeUp ? voice.pass<true, true>(dryAt, gainAt, makeUpAt, processed, count)
                           : voice.pass<true, false>(dryAt, gainAt, makeUpAt, processed, count);
            else
                unitMakeUp ? voice.pass<false, true>(dryAt, gainAt, makeUpAt, processed, count)
                           : voice.pass<false, false>(dryAt, gainAt, makeUpAt, processed, count);

            if constexpr (nc == 2)
                MeasuredLinearFilter48k<24>::processPairs(
                    linearFilter[0], linearFilter[1], processed, count, target_);
            else
                for (int i = 0; i < count; ++i)
                    processed[2 * i] = linearFilter[0].process(processed[2 * i]);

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

    float coefficient(double sec) const
    {
        return static_cast<float>(portable::exp(-1.0 / (sr * std::max(sec, 0.00001))));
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
