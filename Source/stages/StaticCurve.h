// kiln::stage::StaticCurve: the gain reduction the cell aims at for the
// envelope, and the curve's constants at a ratio.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "../Parameters.h"
#include "Helpers.h"

namespace kiln::stage {

// Slope, knee and colour constants of the static curve at a ratio.
struct Curve {
    float slope, halfKnee, kneeDivisor, vintageOffset, bi, be, manualB3;

    static Curve at(float r, bool vintage)
    {
        namespace cal = calibration;
        const cal::CurveTable& t = vintage ? cal::vintageCurve : cal::modernCurve;
        const cal::RatioSegment s = cal::ratioSegment(r);
        Curve k;
        k.slope = cal::alongSegment(s, t.slopeLow, t.slopeLowStep, t.slopeHigh, t.slopeHighStep);
        // Modern's low knee has no base (1.1 x position as measured): its
        // base of 0 adds nothing to a product at or above +0.
        const float knee
            = cal::alongSegment(s, t.kneeLow, t.kneeLowStep, t.kneeHigh, t.kneeHighStep);
        if (vintage) {
            const float offset = cal::alongSegment(
                s, t.offsetLow, t.offsetLowStep, t.offsetHigh, t.offsetHighStep);
            k.vintageOffset = offset + cal::vintageOffsetBaseDb;
        } else {
            k.vintageOffset = 0.0f;
        }
        k.bi = cal::interpolateRatio(s, t.bi);
        k.be = cal::interpolateRatio(s, t.be);
        k.manualB3 = cal::interpolateRatio(s, t.manualB3) * t.manualB3Scale;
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

    // The voicing, the mode and the manual modes' colour depth; what hangs
    // on the smoothed values is computed by follow().
    void configure(const Parameters& p, float timingColour)
    {
        vintage = p.vintage;
        timing = p.timing;
        timingColor = timingColour;
    }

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

    // The target (dB) for N envelope values side by side: 0 up to the
    // knee, the slope above it and a parabola between, which meets both.
    // At or below the quiet level it is known to be 0: one value skips the
    // logarithm there, lanes compute it and select.
    template <int N>
    KILN_STAGE typename lanes::Floats<N>::F targetFor(
        const typename lanes::Floats<N>::F& envelope) const
    {
        using V = lanes::Floats<N>;
        using F = typename V::F;
        if constexpr (N == 1) {
            if (!(envelope > quietLevel))
                return 0.0f;
        }
        const F over = toDb<N>(envelope) - V::of(line);
        const F half = V::of(curve.halfKnee);
        const F slope = V::of(curve.slope);
        const F lifted = over + half;
        F target
            = over >= half ? slope * over : lifted * (slope * lifted) / V::of(curve.kneeDivisor);
        target = over <= -half ? V::of(0.0f) : target;
        return envelope > V::of(quietLevel) ? target : V::of(0.0f);
    }

    // The targets of samples [first, end), N at a time and the rest one at
    // a time. In lanes a stretch all at or below the quiet level has the
    // known zero, as one sample has, so quiet passages skip the logarithm.
    template <int N>
    KILN_STAGE void pass(const float* envelopeAt, float* targetAt, int first, int end) const
    {
        using V = lanes::Floats<N>;
        int i = first;
        if constexpr (N > 1) {
            if (!V::anyAbove(quietLevel, envelopeAt + first, end - first)) {
                for (; i < end; ++i)
                    targetAt[i] = 0.0f;
                return;
            }
        }
        for (; i + N <= end; i += N)
            V::store(targetAt + i, targetFor<N>(V::load(envelopeAt + i)));
        if constexpr (N > 1)
            for (; i < end; ++i)
                targetAt[i] = targetFor<1>(envelopeAt[i]);
    }
};

} // namespace kiln::stage
