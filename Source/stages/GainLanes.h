// kiln::stage::GainLanes: the gain path's elementwise passes over a stretch,
// in lanes.
#pragma once

#include <algorithm>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "Colour.h"
#include "Helpers.h"
#include "MakeUpGain.h"
#include "StaticCurve.h"

namespace kiln::stage {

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

} // namespace kiln::stage
