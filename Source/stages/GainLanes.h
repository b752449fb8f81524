// kiln::stage::GainLanes: the gain path's elementwise passes over a group
// of samples, N side by side (N = 1: one at a time), and their build for
// each lane width a processor target runs.
//
// The static curve from the envelope, and from the ballistics' reduction
// and the colour's sources the reduction with its colour and the gain: the
// stages' own templates, so every lane does to its sample what one sample
// alone gets, operation for operation, and the bits do not depend on the
// lane width. Only what is skipped differs: where a result is known (no
// logarithm at or below the quiet level, no colour without reduction, no
// power of 10 of the same argument twice) one sample at a time skips the
// work, and lanes do it and select the known result.
#pragma once

#include "Colour.h"
#include "Helpers.h"
#include "MakeUpGain.h"
#include "StaticCurve.h"

namespace kiln::stage {

template <int N> struct GainLanes {
    using V = lanes::Floats<N>;
    using Depth = Colour::Depth;

    // Samples [i, i + N): the reduction with its colour, and the gain.
    template <Depth depth = Depth::ofMode>
    KILN_STAGE static void gainStep(Colour& c, const StaticCurve& k, MakeUpGain& m, float threshold,
        const float* rawAt, const float* colourAt, const float* squareAt, float* reductionAt,
        float* gainAt, int i)
    {
        const typename V::F reduction = c.template modulated<N, depth>(V::load(rawAt + i),
            V::load(colourAt + i), V::load(squareAt + i), k.curve, k.manualDepth, threshold);
        V::store(reductionAt + i, reduction);
        V::store(gainAt + i, m.template gainFor<N>(reduction));
    }

    // Samples [first, end), N at a time and the rest one at a time.
    KILN_STAGE static void gainPass(Colour& c, const StaticCurve& k, MakeUpGain& m, float threshold,
        const float* rawAt, const float* colourAt, const float* squareAt, float* reductionAt,
        float* gainAt, int first, int end)
    {
        if constexpr (N > 1)
            c.follow(threshold);
        int i = first;
#if defined(__aarch64__)
        // One loop per mode: the "Fixed" lookup's tables would otherwise
        // take registers from the manual modes' loop too.
        constexpr bool byMode = N > 1;
#else
        constexpr bool byMode = false;
#endif
        if constexpr (byMode) {
            if (c.timing == 0) {
                for (; i + N <= end; i += N)
                    gainStep<Depth::fixed>(
                        c, k, m, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, i);
            } else {
                for (; i + N <= end; i += N)
                    gainStep<Depth::manual>(
                        c, k, m, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, i);
            }
        } else {
            for (; i + N <= end; i += N)
                gainStep(c, k, m, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, i);
        }
        if constexpr (N > 1)
            for (; i < end; ++i)
                GainLanes<1>::gainStep(
                    c, k, m, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, i);
    }
};

// The lane widths GainLanes is built for beside one: four with AVX and two
// with SSE2 on x86_64, two with Advanced SIMD on arm64; armhf has none, and
// calls nothing below.
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr bool hasGainLanes = true;
#else
inline constexpr bool hasGainLanes = false;
#endif

#if defined(__x86_64__)
__attribute__((target("avx"))) inline void curveLanesAvx(
    const StaticCurve& k, const float* envelopeAt, float* targetAt, int count)
{
    k.pass<4>(envelopeAt, targetAt, 0, count);
}
__attribute__((target("avx"))) inline void gainLanesAvx(Colour& c, const StaticCurve& k,
    float makeUpDb, float threshold, const float* rawAt, const float* colourAt,
    const float* squareAt, float* reductionAt, float* gainAt, int count)
{
    MakeUpGain m;
    m.makeUpDb = makeUpDb;
    GainLanes<4>::gainPass(
        c, k, m, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, 0, count);
}
#endif

// The passes over a stretch in lanes of `width`, 2 or 4 (what
// lanes::floatLanes gives for the engine's target). The make-up comes by
// value: the power of 10 one sample at a time keeps starts afresh for a
// stretch's last samples, which costs a call and saves the loop keeping
// the make-up in memory.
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
    k.pass<2>(envelopeAt, targetAt, 0, count);
}

inline void gainLanes(int width, Colour& c, const StaticCurve& k, float makeUpDb, float threshold,
    const float* rawAt, const float* colourAt, const float* squareAt, float* reductionAt,
    float* gainAt, int count)
{
#if defined(__x86_64__)
    if (width == 4) {
        gainLanesAvx(
            c, k, makeUpDb, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, count);
        return;
    }
#endif
    (void)width;
    MakeUpGain m;
    m.makeUpDb = makeUpDb;
    GainLanes<2>::gainPass(
        c, k, m, threshold, rawAt, colourAt, squareAt, reductionAt, gainAt, 0, count);
}

} // namespace kiln::stage
