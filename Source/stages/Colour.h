// kiln::stage::Colour: the harmonics the cell adds while it reduces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "../Parameters.h"
#include "Helpers.h"
#include "StaticCurve.h"

namespace kiln::stage {

#if defined(__aarch64__)
// calibration::fixedColor's segments 1 ... 7 (then padding) as four
// tables of eight floats, each segment's start, width, depth and rise,
// the widths and rises by the same float subtractions that function
// makes. Advanced SIMD's table lookup reads them by the segment's
// number: six comparisons and four lookups instead of six rounds of
// four selections, whose constants do not all fit in registers beside
// the rest of the gain path.
struct FixedColourTables {
    float x0[8], width[8], y0[8], rise[8];
};
constexpr FixedColourTables fixedColourTablesOf(const float (&x)[8], const float (&y)[8])
{
    FixedColourTables t {};
    for (int k = 1; k < 8; ++k) {
        t.x0[k - 1] = x[k - 1];
        t.width[k - 1] = x[k] - x[k - 1];
        t.y0[k - 1] = y[k - 1];
        t.rise[k - 1] = y[k] - y[k - 1];
    }
    t.width[7] = 1.0f;
    return t;
}
inline constexpr FixedColourTables fixedModernTables
    = fixedColourTablesOf(calibration::fixedColourModernX, calibration::fixedColourModernY);
inline constexpr FixedColourTables fixedVintageTables
    = fixedColourTablesOf(calibration::fixedColourVintageX, calibration::fixedColourVintageY);

KILN_STAGE float32x2_t lookUp(const float (&table)[8], uint8x8_t at)
{
    const uint8x16x2_t bytes = vld1q_u8_x2(reinterpret_cast<const std::uint8_t*>(table));
    return vreinterpret_f32_u8(vqtbl2_u8(bytes, at));
}

// With the ends in order, the segment's number less one is how many of
// ends 1 ... 6 lie below the reduction; a NaN finds segment 1 here and 7
// in the selections below, and both give y[7].
KILN_STAGE lanes::Floats<2>::F fixedColourLookedUp(
    const lanes::Floats<2>::F& reduction, bool vintage)
{
    namespace cal = calibration;
    using V = lanes::Floats<2>;
    using F = V::F;
    const float* x = vintage ? cal::fixedColourVintageX : cal::fixedColourModernX;
    const float* y = vintage ? cal::fixedColourVintageY : cal::fixedColourModernY;
    const FixedColourTables& table = vintage ? fixedVintageTables : fixedModernTables;
    float32x2_t r;
    std::memcpy(&r, &reduction, sizeof r);
    uint32x2_t below = vcgt_f32(r, vdup_n_f32(x[1]));
    for (int k = 2; k <= 6; ++k)
        below = vadd_u32(below, vcgt_f32(r, vdup_n_f32(x[k])));
    // `below` is minus the count n; each lane's four bytes are 4n ... 4n + 3.
    const uint8x8_t at
        = vreinterpret_u8_u32(vmls_u32(vdup_n_u32(0x03020100u), below, vdup_n_u32(0x04040404u)));
    const float32x2_t v[4] = { lookUp(table.x0, at), lookUp(table.width, at), lookUp(table.y0, at),
        lookUp(table.rise, at) };
    F x0, width, y0, rise;
    std::memcpy(&x0, &v[0], sizeof x0);
    std::memcpy(&width, &v[1], sizeof width);
    std::memcpy(&y0, &v[2], sizeof y0);
    std::memcpy(&rise, &v[3], sizeof rise);
    F t = (reduction - x0) / width;
    t = t < V::of(0.0f) ? V::of(0.0f) : (V::of(1.0f) < t ? V::of(1.0f) : t); // std::clamp
    const F value = y0 + rise * t;
    return reduction <= V::of(x[7]) ? value : V::of(y[7]);
}
#endif

// calibration::fixedColor for N reductions side by side: one takes the
// calibration's own search; lanes select, segment by segment, the first
// whose end is at or above the reduction.
template <int N>
KILN_STAGE typename lanes::Floats<N>::F fixedColour(
    const typename lanes::Floats<N>::F& reduction, bool vintage)
{
    namespace cal = calibration;
    using V = lanes::Floats<N>;
    using F = typename V::F;
    if constexpr (N == 1) {
        return cal::fixedColor(reduction, vintage);
    } else {
#if defined(__aarch64__)
        if constexpr (N == 2)
            return fixedColourLookedUp(reduction, vintage);
#endif
        const float* x = vintage ? cal::fixedColourVintageX : cal::fixedColourModernX;
        const float* y = vintage ? cal::fixedColourVintageY : cal::fixedColourModernY;
        F x0 = V::of(x[6]), x1 = V::of(x[7]), y0 = V::of(y[6]), y1 = V::of(y[7]);
        for (int k = 6; k >= 1; --k) {
            const auto within = reduction <= V::of(x[k]);
            x0 = within ? V::of(x[k - 1]) : x0;
            x1 = within ? V::of(x[k]) : x1;
            y0 = within ? V::of(y[k - 1]) : y0;
            y1 = within ? V::of(y[k]) : y1;
        }
        F t = (reduction - x0) / (x1 - x0);
        t = t < V::of(0.0f) ? V::of(0.0f) : (V::of(1.0f) < t ? V::of(1.0f) : t); // std::clamp
        const F value = y0 + (y1 - y0) * t;
        return reduction <= V::of(x[7]) ? value : V::of(y[7]);
    }
}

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

    // The manual modes' colour depth for the Attack and Release controls;
    // "Fixed" has its own and needs none.
    static float timingColourFor(const Parameters& p)
    {
        namespace cal = calibration;
        const float an = cal::attackPosition(p.attackMs);
        const float rn = cal::releasePosition(p.releaseSeconds);
        return p.timing == 0 ? 0.0f
            : p.timing == 2  ? (1.0f - rn) * (cal::fixManColourScale[p.vintage] * (1.0f - rn))
                             : cal::timingScale(an, rn, p.vintage);
    }

    // The filters' corners, the mode and the voicing with its polarity.
    void configure(const Parameters& p, double rate, float timingColour)
    {
        namespace cal = calibration;
        constexpr double twoPi = cal::twoPi;
        signedLP1 = onePole(rate, 1.0 / (twoPi * cal::signedFirstCornerHz));
        signedLP2 = onePole(rate, 1.0 / (twoPi * cal::signedSecondCornerHz));
        squareLP = onePole(rate, 1.0 / (twoPi * cal::squareLowCornerHz));
        squareMeanA = onePole(rate, 1.0 / (twoPi * cal::squareMeanCornerHz));
        squareHP = onePole(rate, 1.0 / (twoPi * cal::squareHighCornerHz));
        timing = p.timing;
        vintage = p.vintage;
        const float polarity = vintage ? -1.0f : 1.0f;
        fixedScale = polarity * cal::fixedColourScale[vintage];
        manualScale = polarity * timingColour;
        normalizationBits = noBits;
    }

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

    // The signed term's normalisation for the smoothed threshold.
    KILN_STAGE void follow(float threshold)
    {
        if (bitsOf(threshold) != normalizationBits) {
            normalizationBits = bitsOf(threshold);
            normalization
                = portable::exp10((calibration::normalizationReferenceDb - threshold) * 0.05f);
        }
    }

    // Which squared colour term modulated() computes: the mode's, or one
    // known beforehand.
    enum class Depth { ofMode, fixed, manual };

    // The reduction with its colour (dB, at least 0) for N samples side by
    // side, from the ballistics' reduction and the colour's sources, at the
    // smoothed threshold: one sample follows it where it has reduction,
    // lanes (whose loop has no room for the power of 10) after follow().
    // Without reduction both colour terms are zero times something finite
    // (onset = 1 - exp(-0) = 0, active = 0, fixedColor(0) = 0), and the sum
    // is then clamped to 0 anyway: one sample skips the exponentials there
    // (lanes compute them and select, which costs less than testing them).
    // Above 9 dB the onset is exactly 1: portable::exp(-18) is within
    // 0.51 ulp of 1.523e-8, under 2^-25, half an ulp of 1 from below, so
    // 1 - exp(-2R) rounds to 1.
    template <int N, Depth depth = Depth::ofMode>
    KILN_STAGE typename lanes::Floats<N>::F modulated(const typename lanes::Floats<N>::F& raw,
        const typename lanes::Floats<N>::F& colour, const typename lanes::Floats<N>::F& square,
        const Curve& curve, float manualDepth, float threshold)
    {
        namespace cal = calibration;
        using V = lanes::Floats<N>;
        using F = typename V::F;
        using Function = typename V::Function;
        const F zero = V::of(0.0f), one = V::of(1.0f);
        if constexpr (N == 1) {
            if (!(raw > 0.0f))
                return 0.0f;
            follow(threshold);
        }
        const F limit = V::of(cal::maximumColourReductionDb);
        const F dynamicB2 = V::template apply<Function::exp>(
            V::of(curve.bi) + (limit < raw ? limit : raw) * V::of(curve.be));
        bool decaying = true;
        if constexpr (N == 1)
            decaying = !(raw > 9.0f);
        F onset = one;
        if (decaying) {
            const F decay = V::template apply<Function::exp>(V::of(-2.0f) * raw);
            onset = raw > V::of(9.0f) ? one : one - decay;
        }
        const F modeScale = V::of(timing == 0 ? fixedScale : manualScale);
        const F signedMod = onset
            * (V::of(normalization)
                * ((colour * (dynamicB2 * modeScale)) * V::of(cal::signedColourScale)));
        F squaredMod;
        if (depth == Depth::ofMode ? timing == 0 : depth == Depth::fixed) {
            squaredMod = square * fixedColour<N>(raw, vintage);
        } else {
            const F share = raw / V::of(cal::manualColourFullDb);
            squaredMod = (one < share ? one : share) * (square * V::of(manualDepth));
        }
        F reduction = (raw + signedMod) + squaredMod;
        reduction = reduction > zero ? reduction : zero;
        return raw > zero ? reduction : zero;
    }
};

} // namespace kiln::stage
