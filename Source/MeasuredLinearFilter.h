// kiln::MeasuredLinearFilter48k: the band limit and phase of a measured unit,
// as a fixed cascade of Order/2 second-order sections.
//
// The coefficients are a 48 kHz design (band edge just below 20 kHz there)
// and are applied unchanged at every rate, so the edge moves with the rate.
// Sections run in transposed direct form II in double precision: the poles
// near the unit circle (radius up to about 0.946) would turn single-precision
// rounding into audible noise. The object holds nothing but its state words
// and is trivially copyable.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lanes/Target.h"
#include "lanes/Zeros.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define KILN_AVX_WAVE 1
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#define KILN_NEON_PAIRS 1
#endif

namespace kiln {

namespace measured_filter_detail {

// One row per section in processing order: b0, b1, b2, a0, a1, a2. The
// overall gain sits in section 0's numerator; a0 is 1 throughout and unused.
inline constexpr double order24[12][6] = {
    { 7.4581858921225834e-05, 0.0043311026116626015, 0.024150760423144849, 1, -0.56787149314751251,
        0.081863493535901818 },
    { 1, 4.1311446596958286, 3.9933483263338028, 1, -0.21758437718251589, 0.15044522394470641 },
    { 1, 2.1009792589946672, 1.1222264252663117, 1, -0.083769076474023152, 0.1797767780005281 },
    { 1, 0.79826546599314818, -0.24412034655975159, 1, 0.62594478261367181, 0.39159084966911717 },
    { 1, -0.11008883630354852, 0.12286885896427155, 1, 0.75997485351690819, 0.39509815715093288 },
    { 1, 2.0146907868281692, 1.0637906759537838, 1, 1.1837570854173656, 0.63756571153683306 },
    { 1, 1.9358858772473657, 1.0104693595385057, 1, 1.2526795088065938, 0.68148677991617213 },
    { 1, -1.6590345956217707, 0.71044921154604368, 1, -1.6590348932104486, 0.71044941147881935 },
    { 1, -0.76815094045571497, 0.86436984428916297, 1, -0.76815092396576001, 0.86436984194461486 },
    { 1, -1.5616591048977089, 0.86852132559063744, 1, -1.5616590756070279, 0.86852133202432857 },
    { 1, 0.96469740700240636, 0.40707463476053163, 1, 1.5438577837182281, 0.8888527036689382 },
    { 1, 1.6460284241682583, 0.73825533003367472, 1, 1.5523441157350277, 0.89434616606912853 },
};

// A section whose two state words have both fallen below this is cleared,
// so a decaying tail ends in exact silence instead of crawling towards the
// denormals.
inline constexpr double flushBelow = 1e-30;

// arm64's passes that leave the flush out and run again where one may have
// been due start exact instead where a section's first word is already
// under this: so far below any sound that the words may well dip under the
// limit within the run.
inline constexpr double nearFlush = 1e-20;

// The coefficients the sections multiply by (b0, b1, b2, a1, a2), each
// twice, for the two-channel path's lanes.
struct PairedCoefficients {
    alignas(16) double c[12][5][2];
};

constexpr PairedCoefficients pairUp()
{
    PairedCoefficients p {};
    const int columns[5] = { 0, 1, 2, 4, 5 };
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 5; ++k)
            p.c[i][k][0] = p.c[i][k][1] = order24[i][columns[k]];
    return p;
}

inline constexpr PairedCoefficients pairs24 = pairUp();

// The same coefficients for four lanes holding two neighbouring sections
// of both channels: { first, second } of section 2j, then of 2j + 1.
struct QuadCoefficients {
    alignas(32) double c[6][5][4];
};

constexpr QuadCoefficients quadUp()
{
    QuadCoefficients q {};
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 5; ++k)
            for (int lane = 0; lane < 4; ++lane)
                q.c[j][k][lane] = pairs24.c[2 * j + lane / 2][k][0];
    return q;
}

inline constexpr QuadCoefficients quads24 = quadUp();

// The coefficients once more for one chain cut into Lanes parts of
// 12 / Lanes neighbouring sections, a part to a lane: vector j holds in
// lane q those of section q * (12 / Lanes) + j.
template <int Lanes> struct SplitCoefficients {
    static constexpr std::size_t parts = 12 / Lanes;
    static constexpr std::size_t lanes = Lanes;
    alignas(8 * Lanes) double c[parts][5][lanes];
};

template <int Lanes> constexpr SplitCoefficients<Lanes> splitUp()
{
    SplitCoefficients<Lanes> s {};
    for (int j = 0; j < 12 / Lanes; ++j)
        for (int k = 0; k < 5; ++k)
            for (int lane = 0; lane < Lanes; ++lane)
                s.c[j][k][lane] = pairs24.c[lane * (12 / Lanes) + j][k][0];
    return s;
}

inline constexpr SplitCoefficients<2> halves24 = splitUp<2>();
inline constexpr SplitCoefficients<4> quarters24 = splitUp<4>();

} // namespace measured_filter_detail

template <int Order = 24> class MeasuredLinearFilter48k {
    static_assert(Order == 24, "only the 24th-order measured set exists");

public:
    // Group delay is about 3.55 samples in the pass band; the engine rounds
    // it up for its dry path. Nothing reads these two: they document the
    // design.
    static constexpr unsigned latencySamples = 4;
    static constexpr double verifiedSampleRate = 48000.0;

    void reset()
    {
        for (auto& words : state_)
            words[0] = words[1] = 0.0;
    }

    float process(float input)
    {
        double value = input;
        for (int i = 0; i < sections; ++i)
            value = section(state_[i], measured_filter_detail::order24[i], value);
        return static_cast<float>(value);
    }

    // One sample through each of two filters (the two channels of a stereo
    // signal): each result is bit for bit what process() gives, as every
    // lane performs the same IEEE operations in the same order. The two
    // chains are independent, so they share SSE2 lanes on x86_64 and
    // Advanced SIMD lanes on arm64, and interleave on armhf (whose VFP has
    // no vector doubles).
    static void processPair(
        MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second, float& a, float& b)
    {
#if defined(__SSE2__)
        using measured_filter_detail::pairs24;
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        const __m128d limit = _mm_set1_pd(measured_filter_detail::flushBelow);
        __m128d value = _mm_set_pd(static_cast<double>(b), static_cast<double>(a));
#pragma GCC unroll 12
        for (int i = 0; i < sections; ++i) {
            const __m128d c[5] = { _mm_load_pd(pairs24.c[i][0]), _mm_load_pd(pairs24.c[i][1]),
                _mm_load_pd(pairs24.c[i][2]), _mm_load_pd(pairs24.c[i][3]),
                _mm_load_pd(pairs24.c[i][4]) };
            const __m128d s0 = _mm_loadh_pd(_mm_load_sd(&first.state_[i][0]), &second.state_[i][0]);
            const __m128d s1 = _mm_loadh_pd(_mm_load_sd(&first.state_[i][1]), &second.state_[i][1]);
            const __m128d output = _mm_add_pd(s0, _mm_mul_pd(c[0], value));
            __m128d next0
                = _mm_add_pd(s1, _mm_sub_pd(_mm_mul_pd(c[1], value), _mm_mul_pd(c[3], output)));
            __m128d next1 = _mm_sub_pd(_mm_mul_pd(c[2], value), _mm_mul_pd(c[4], output));
            // The larger magnitude under the limit means both are.
            const __m128d flush = _mm_cmplt_pd(
                _mm_max_pd(_mm_and_pd(next0, magnitude), _mm_and_pd(next1, magnitude)), limit);
            next0 = _mm_andnot_pd(flush, next0);
            next1 = _mm_andnot_pd(flush, next1);
            _mm_storel_pd(&first.state_[i][0], next0);
            _mm_storeh_pd(&second.state_[i][0], next0);
            _mm_storel_pd(&first.state_[i][1], next1);
            _mm_storeh_pd(&second.state_[i][1], next1);
            value = output;
        }
        a = static_cast<float>(_mm_cvtsd_f64(value));
        b = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(value, value)));
#elif defined(KILN_NEON_PAIRS)
        const float64x2_t limit = vdupq_n_f64(measured_filter_detail::flushBelow);
        float64x2_t least = limit; // unread by the exact steps
        float64x2_t value = vcvt_f64_f32(float32x2_t { a, b });
#pragma GCC unroll 12
        for (int i = 0; i < sections; ++i) {
            // Each filter's two words of section i, then one vector per word.
            const float64x2_t x = vld1q_f64(first.state_[i]);
            const float64x2_t y = vld1q_f64(second.state_[i]);
            float64x2_t w0 = vzip1q_f64(x, y);
            float64x2_t w1 = vzip2q_f64(x, y);
            value
                = neonStep<true>(w0, w1, measured_filter_detail::pairs24.c[i], limit, least, value);
            vst1q_f64(first.state_[i], vzip1q_f64(w0, w1));
            vst1q_f64(second.state_[i], vzip2q_f64(w0, w1));
        }
        const float32x2_t out = vcvt_f32_f64(value);
        a = vget_lane_f32(out, 0);
        b = vget_lane_f32(out, 1);
#else
        double va = a;
        double vb = b;
        for (int i = 0; i < sections; ++i) {
            va = section(first.state_[i], measured_filter_detail::order24[i], va);
            vb = section(second.state_[i], measured_filter_detail::order24[i], vb);
        }
        a = static_cast<float>(va);
        b = static_cast<float>(vb);
#endif
    }

    // A run of frames of two channels, interleaved (first, second), through
    // the two filters in place: every sample bit for bit what processPair()
    // gives it. Where the target has AVX (lanes::wavefront), the sections
    // work as a wavefront: while
    // section i takes frame n, section i + 1 takes frame n - 1, so the
    // twelve recursions run side by side instead of one waiting on the
    // other, four lanes at a time (two channels of two sections). Each
    // lane still performs its section's operations in their order, with
    // separate multiplies and adds (no fused ones), so the rounding is
    // that of the plain path.
    static void processPairs(MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second,
        float* frames, int count, lanes::Target target)
    {
#if defined(KILN_AVX_WAVE)
        if (silent(frames, count) && first.atRest() && second.atRest()) {
            for (int n = 0; n < 2 * count; ++n)
                frames[n] = 0.0f;
            return;
        }
        if (waves(count, target)) {
            if (count <= replayFrames) {
                // A wavefront that has to be run again finds its input here.
                float input[2 * replayFrames];
                for (int n = 0; n < 2 * count; ++n)
                    input[n] = frames[n];
                if (!wave<false>(first, second, frames, count)) {
                    for (int n = 0; n < 2 * count; ++n)
                        frames[n] = input[n];
                    wave<true>(first, second, frames, count);
                }
            } else {
                wave<true>(first, second, frames, count);
            }
            return;
        }
        for (int n = 0; n < count; ++n)
            processPair(first, second, frames[2 * n], frames[2 * n + 1]);
#elif defined(KILN_NEON_PAIRS)
        (void)target; // the same path for every arm64 target
        // Four sections at a time over a run of frames, both channels in
        // the two lanes of a vector: the coefficients and state words of
        // the four stay in registers, and only every fourth section's
        // output goes through memory. A group runs first without the
        // flush, and again exact only where a flush may have been due (see
        // neonSections); each reads one buffer of values and writes the
        // other, so its input is still there for that.
        constexpr int run = 32;
        float64x2_t values[2][run];
        for (int start = 0; start < count; start += run) {
            const int n = count - start < run ? count - start : run;
            float* const at = frames + 2 * start;
            int k = restingSections(first, second, at, n);
            if (k == sections)
                continue;
            if (k > 0)
                for (int i = 0; i < n; ++i)
                    values[0][i] = vdupq_n_f64(0.0);
            bool fromFrames = k == 0;
            int from = 0;
            while (k < sections) {
                const int group = sections - k < 4 ? sections - k : 4;
                const bool toFrames = k + group == sections;
                float64x2_t* const in = values[from];
                float64x2_t* const out = values[1 - from];
                if (group == 4)
                    neonRun<4>(first, second, k, at, in, out, n, fromFrames, toFrames);
                else if (group == 3)
                    neonRun<3>(first, second, k, at, in, out, n, fromFrames, toFrames);
                else if (group == 2)
                    neonRun<2>(first, second, k, at, in, out, n, fromFrames, toFrames);
                else
                    neonRun<1>(first, second, k, at, in, out, n, fromFrames, toFrames);
                fromFrames = false;
                from = 1 - from;
                k += group;
            }
        }
#else
        (void)target;
        // Without vector doubles, section by section: each section runs
        // over a run of frames with its coefficients and both channels'
        // state words held in registers, instead of loading and storing
        // them for every frame as processPair() must.
        constexpr int run = 32;
        double a[run];
        double b[run];
        for (int start = 0; start < count; start += run) {
            const int n = count - start < run ? count - start : run;
            float* const at = frames + 2 * start;
            int k = restingSections(first, second, at, n);
            if (k == sections)
                continue;
            // The first section that runs reads the frames (or the +0 the
            // skipped ones give), the last writes them back.
            if (k == 0) {
                sectionRun<true, false>(first, second, k++, at, a, b, n);
            } else {
                for (int i = 0; i < n; ++i)
                    a[i] = b[i] = 0.0;
            }
            for (; k < sections - 1; ++k)
                sectionRun<false, false>(first, second, k, at, a, b, n);
            sectionRun<false, true>(first, second, sections - 1, at, a, b, n);
        }
#endif
    }

    // The first channel of a run of interleaved frames (first, second)
    // through this filter in place, section by section as armhf's
    // processPairs() runs them: every first sample bit for bit what
    // process() gives it. The second samples are neither read nor written.
    void processFirst(float* frames, int count)
    {
        constexpr int run = 32;
        double a[run];
        for (int start = 0; start < count; start += run) {
            const int n = count - start < run ? count - start : run;
            float* const at = frames + 2 * start;
            int k = 0;
            if (firstSilent(at, n))
                while (k < sections && atRest(k))
                    ++k;
            if (k == sections) {
                for (int i = 0; i < n; ++i)
                    at[2 * i] = 0.0f;
                continue;
            }
            if (k == 0) {
                firstRun<true, false>(k++, at, a, n);
            } else {
                for (int i = 0; i < n; ++i)
                    a[i] = 0.0;
            }
            for (; k < sections - 1; ++k)
                firstRun<false, false>(k, at, a, n);
            firstRun<false, true>(sections - 1, at, a, n);
        }
    }

    // The first channel alone, as processFirst(), where vector doubles let
    // one chain share their lanes: the chain is cut into as many parts as a
    // vector has lanes (two with Advanced SIMD, four with AVX, chosen at run
    // time), and while part 0 takes frame n, part q takes frame n - q. The
    // parts' sections step side by side, one vector per section of a part,
    // each lane performing its section's operations in their order. What a
    // lane needs from frames before or after the run (the first frames'
    // later parts, the last frames' earlier ones) runs one section at a
    // time, as process() runs it. Elsewhere, and for short runs and silent
    // ones, processFirst() itself.
    void processAlone(float* frames, int count, lanes::Target target)
    {
#if defined(KILN_AVX_WAVE) || defined(KILN_NEON_PAIRS)
        constexpr int run = 32;
        for (int start = 0; start < count; start += run) {
            const int n = count - start < run ? count - start : run;
            float* const at = frames + 2 * start;
#if defined(KILN_AVX_WAVE)
            const bool cuts = n >= 8 && lanes::wavefront(target);
#else
            (void)target; // the same path for every arm64 target
            const bool cuts = true;
#endif
            if (!cuts || (atRest(0) && firstSilent(at, n))) {
                processFirst(at, n);
                continue;
            }
            float input[run];
            for (int i = 0; i < n; ++i)
                input[i] = at[2 * i];
            if (!cut<false>(at, input, n))
                cut<true>(at, input, n);
        }
#else
        (void)target;
        processFirst(frames, count);
#endif
    }

private:
    static constexpr int sections = Order / 2;

#if defined(KILN_AVX_WAVE)
    // The wavefront needs as many frames as it has stages to fill.
    static bool waves(int count, lanes::Target target)
    {
        return count >= sections - 1 && lanes::wavefront(target);
    }

    // The longest run whose input processPairs() keeps for a second
    // wavefront; longer runs take the exact one at once.
    static constexpr int replayFrames = 64;
#endif

    // How many leading sections a run of n frames may skip: under a silent
    // run, those at rest in both filters, which would only give +0. When
    // that is all of them, the run is set to +0 here.
    static int restingSections(const MeasuredLinearFilter48k& first,
        const MeasuredLinearFilter48k& second, float* at, int n)
    {
        int k = 0;
        if (silent(at, n))
            while (k < sections && first.atRest(k) && second.atRest(k))
                ++k;
        if (k == sections)
            for (int i = 0; i < 2 * n; ++i)
                at[i] = 0.0f;
        return k;
    }

    // Section k of both filters over n frames, from the frames or the
    // doubles a, b (first, second) to the frames or back into a, b.
    template <bool fromFrames, bool toFrames>
    static void sectionRun(MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second, int k,
        float* frames, double* a, double* b, int n)
    {
        const double* c = measured_filter_detail::order24[k];
        const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[4], a2 = c[5];
        double a0 = first.state_[k][0], aw = first.state_[k][1];
        double s0 = second.state_[k][0], sw = second.state_[k][1];
        // Two frames a turn: VFP's loop then spends fewer instructions
        // moving state words between registers and branching.
#pragma GCC unroll 2
        for (int i = 0; i < n; ++i) {
            const double x = fromFrames ? static_cast<double>(frames[2 * i]) : a[i];
            const double y = fromFrames ? static_cast<double>(frames[2 * i + 1]) : b[i];
            const double u = step(a0, aw, b0, b1, b2, a1, a2, x);
            const double v = step(s0, sw, b0, b1, b2, a1, a2, y);
            if constexpr (toFrames) {
                frames[2 * i] = static_cast<float>(u);
                frames[2 * i + 1] = static_cast<float>(v);
            } else {
                a[i] = u;
                b[i] = v;
            }
        }
        first.state_[k][0] = a0;
        first.state_[k][1] = aw;
        second.state_[k][0] = s0;
        second.state_[k][1] = sw;
    }

    // Every first sample of n frames +0 or -0.
    static bool firstSilent(const float* frames, int n)
    {
        std::uint32_t heard = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, frames + 2 * i, sizeof bits);
            heard |= bits;
        }
        return (heard << 1) == 0;
    }

    // Section k over n frames' first samples, as sectionRun() for one
    // filter.
    template <bool fromFrames, bool toFrames> void firstRun(int k, float* frames, double* a, int n)
    {
        const double* c = measured_filter_detail::order24[k];
        const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[4], a2 = c[5];
        double w0 = state_[k][0], w1 = state_[k][1];
#pragma GCC unroll 2
        for (int i = 0; i < n; ++i) {
            const double x = fromFrames ? static_cast<double>(frames[2 * i]) : a[i];
            const double u = step(w0, w1, b0, b1, b2, a1, a2, x);
            if constexpr (toFrames)
                frames[2 * i] = static_cast<float>(u);
            else
                a[i] = u;
        }
        state_[k][0] = w0;
        state_[k][1] = w1;
    }

#if defined(KILN_NEON_PAIRS)
    // One section's step on both channels' lanes: step()'s operations in
    // its order, lane by lane.
    //
    // Exact, with its flush of both words. Otherwise without the flush,
    // keeping instead the least magnitude the new first words took, as the
    // AVX wavefront does: the flush needs both words under the limit, so
    // while that least stays at or above it no flush was due and every
    // value is the exact step's. A NaN word is never under the limit, and
    // vminnmq_f64 passes over it.
    template <bool Exact>
    static float64x2_t neonStep(float64x2_t& w0, float64x2_t& w1, const double (*c)[2],
        float64x2_t limit, float64x2_t& least, float64x2_t value)
    {
        const float64x2_t output = vaddq_f64(w0, vmulq_f64(vld1q_f64(c[0]), value));
        const float64x2_t next1
            = vsubq_f64(vmulq_f64(vld1q_f64(c[2]), value), vmulq_f64(vld1q_f64(c[4]), output));
        const float64x2_t next0 = vaddq_f64(
            w1, vsubq_f64(vmulq_f64(vld1q_f64(c[1]), value), vmulq_f64(vld1q_f64(c[3]), output)));
        if constexpr (Exact) {
            // The larger magnitude under the limit means both are (a NaN
            // is never under it, as in step()).
            const uint64x2_t flush
                = vcltq_f64(vmaxq_f64(vabsq_f64(next0), vabsq_f64(next1)), limit);
            w0 = vreinterpretq_f64_u64(vbicq_u64(vreinterpretq_u64_f64(next0), flush));
            w1 = vreinterpretq_f64_u64(vbicq_u64(vreinterpretq_u64_f64(next1), flush));
        } else {
            least = vminnmq_f64(least, vabsq_f64(next0));
            w0 = next0;
            w1 = next1;
        }
        return output;
    }

    // Sections k ... k + Group - 1 of both filters over n frames, from the
    // frames or `in` to the frames or `out`. Exact, each step flushes as
    // step() does, and the pass returns true. Otherwise the steps leave the
    // flush out (neonStep), and the pass returns false when one may have
    // been due: it has then left the filters' states as they were, and the
    // exact pass is to run again over the same input.
    template <unsigned Group, bool fromFrames, bool toFrames, bool Exact>
    static bool neonSections(MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second, int k,
        float* frames, const float64x2_t* in, float64x2_t* out, int n)
    {
        const float64x2_t limit = vdupq_n_f64(measured_filter_detail::flushBelow);
        float64x2_t least = vdupq_n_f64(INFINITY);
        float64x2_t w0[Group];
        float64x2_t w1[Group];
#pragma GCC unroll 4
        for (unsigned g = 0; g < Group; ++g) {
            const float64x2_t x = vld1q_f64(first.state_[k + static_cast<int>(g)]);
            const float64x2_t y = vld1q_f64(second.state_[k + static_cast<int>(g)]);
            w0[g] = vzip1q_f64(x, y);
            w1[g] = vzip2q_f64(x, y);
        }
        if constexpr (!Exact) {
            // A group whose first words are already near the limit (a tail
            // near its end, or a signal far below full scale) would likely
            // have to run again: it runs exact at once, leaving everything
            // as it was.
            float64x2_t smallest = vabsq_f64(w0[0]);
#pragma GCC unroll 4
            for (unsigned g = 1; g < Group; ++g)
                smallest = vminnmq_f64(smallest, vabsq_f64(w0[g]));
            const uint64x2_t near
                = vcltq_f64(smallest, vdupq_n_f64(measured_filter_detail::nearFlush));
            if ((vgetq_lane_u64(near, 0) | vgetq_lane_u64(near, 1)) != 0)
                return false;
        }
        const double(*c)[5][2] = measured_filter_detail::pairs24.c + k;
#pragma GCC unroll 2
        for (int i = 0; i < n; ++i) {
            float64x2_t value = fromFrames ? vcvt_f64_f32(vld1_f32(frames + 2 * i)) : in[i];
#pragma GCC unroll 4
            for (unsigned g = 0; g < Group; ++g)
                value = neonStep<Exact>(w0[g], w1[g], c[g], limit, least, value);
            if constexpr (toFrames)
                vst1_f32(frames + 2 * i, vcvt_f32_f64(value));
            else
                out[i] = value;
        }
        if constexpr (!Exact) {
            const uint64x2_t due = vcltq_f64(least, limit);
            if ((vgetq_lane_u64(due, 0) | vgetq_lane_u64(due, 1)) != 0)
                return false;
        }
#pragma GCC unroll 4
        for (unsigned g = 0; g < Group; ++g) {
            vst1q_f64(first.state_[k + static_cast<int>(g)], vzip1q_f64(w0[g], w1[g]));
            vst1q_f64(second.state_[k + static_cast<int>(g)], vzip2q_f64(w0[g], w1[g]));
        }
        return true;
    }

    // The pass without the flush, and the exact one where that finds a
    // flush may have been due. A group that reads the frames and writes
    // them back (only where it is every section) overwrites its input, so
    // it runs exact at once.
    template <unsigned Group, bool fromFrames, bool toFrames>
    static void neonGroup(MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second, int k,
        float* frames, const float64x2_t* in, float64x2_t* out, int n)
    {
        if constexpr (!(fromFrames && toFrames)) {
            if (neonSections<Group, fromFrames, toFrames, false>(
                    first, second, k, frames, in, out, n))
                return;
        }
        neonSections<Group, fromFrames, toFrames, true>(first, second, k, frames, in, out, n);
    }

    template <unsigned Group>
    static void neonRun(MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second, int k,
        float* frames, const float64x2_t* in, float64x2_t* out, int n, bool fromFrames,
        bool toFrames)
    {
        if (fromFrames && toFrames)
            neonGroup<Group, true, true>(first, second, k, frames, in, out, n);
        else if (fromFrames)
            neonGroup<Group, true, false>(first, second, k, frames, in, out, n);
        else if (toFrames)
            neonGroup<Group, false, true>(first, second, k, frames, in, out, n);
        else
            neonGroup<Group, false, false>(first, second, k, frames, in, out, n);
    }
#endif

#if defined(KILN_NEON_PAIRS)
    // processAlone()'s run of n frames in two parts: lane 0 takes frame i
    // through sections 0 ... 5, lane 1 frame i - 1 through 6 ... 11, from
    // `input` (the run's first samples as they came) to the frames. Exact,
    // each step flushes as step() does, and the pass returns true.
    // Otherwise the steps leave the flush out (neonStep) and the pass
    // returns false, leaving the state as it was, where one may have been
    // due.
    template <bool Exact> bool cut(float* frames, const float* input, int n)
    {
        using measured_filter_detail::order24;
        constexpr int part = sections / 2;
        // Through a pointer the compiler cannot see through: thirty
        // vectors of coefficients do not fit in the registers beside the
        // state words, and loads from one base take one instruction each,
        // where a constant's address would take two.
        const double(*c)[5][2] = measured_filter_detail::halves24.c;
        asm("" : "+r"(c));
        double st[static_cast<unsigned>(sections)][2];
        std::memcpy(st, state_, sizeof st);
        // Frame 0 through the first part; lane 1's frame -1 ended with the
        // last run.
        double carry = input[0];
        for (int k = 0; k < part; ++k)
            carry = section(st[k], order24[k], carry);
        float64x2_t w0[static_cast<unsigned>(part)];
        float64x2_t w1[static_cast<unsigned>(part)];
#pragma GCC unroll 6
        for (int j = 0; j < part; ++j) {
            w0[j] = float64x2_t { st[j][0], st[part + j][0] };
            w1[j] = float64x2_t { st[j][1], st[part + j][1] };
        }
        if constexpr (!Exact) {
            // As neonSections(): words already near the limit run exact at
            // once.
            float64x2_t smallest = vabsq_f64(w0[0]);
            for (int j = 1; j < part; ++j)
                smallest = vminnmq_f64(smallest, vabsq_f64(w0[j]));
            const uint64x2_t near
                = vcltq_f64(smallest, vdupq_n_f64(measured_filter_detail::nearFlush));
            if ((vgetq_lane_u64(near, 0) | vgetq_lane_u64(near, 1)) != 0)
                return false;
        }
        const float64x2_t limit = vdupq_n_f64(measured_filter_detail::flushBelow);
        float64x2_t least = vdupq_n_f64(INFINITY);
        float64x2_t value = vdupq_n_f64(carry);
        for (int i = 1; i < n; ++i) {
            // { frame i, what section 5 gave frame i - 1 }
            value = vzip1q_f64(vdupq_n_f64(static_cast<double>(input[i])), value);
#pragma GCC unroll 6
            for (int j = 0; j < part; ++j)
                value = neonStep<Exact>(w0[j], w1[j], c[j], limit, least, value);
            frames[2 * (i - 1)] = static_cast<float>(vgetq_lane_f64(value, 1));
        }
        if constexpr (!Exact) {
            const uint64x2_t due = vcltq_f64(least, limit);
            if ((vgetq_lane_u64(due, 0) | vgetq_lane_u64(due, 1)) != 0)
                return false;
        }
#pragma GCC unroll 6
        for (int j = 0; j < part; ++j) {
            st[j][0] = vgetq_lane_f64(w0[j], 0);
            st[part + j][0] = vgetq_lane_f64(w0[j], 1);
            st[j][1] = vgetq_lane_f64(w1[j], 0);
            st[part + j][1] = vgetq_lane_f64(w1[j], 1);
        }
        // Frame n - 1 through the second part.
        double last = vgetq_lane_f64(value, 0);
        for (int k = part; k < sections; ++k)
            last = section(st[k], order24[k], last);
        frames[2 * (n - 1)] = static_cast<float>(last);
        std::memcpy(state_, st, sizeof st);
        return true;
    }
#endif

#if defined(KILN_AVX_WAVE)
    // processAlone()'s run of n frames in four parts, with AVX: lane q takes
    // frame i - q through sections 3q ... 3q + 2, from `input` to the
    // frames. Exact, or without the flush and false where one may have been
    // due, as the Advanced SIMD cut.
    template <bool Exact> __attribute__((target("avx"))) bool cut(
        float* frames, const float* input, int n)
    {
        using measured_filter_detail::order24;
        constexpr int part = sections / 4;
        const auto& c = measured_filter_detail::quarters24.c;
        double st[static_cast<unsigned>(sections)][2];
        std::memcpy(st, state_, sizeof st);
        // Frames 0, 1 and 2 through the parts before the lanes that take
        // them: what the lanes' first step reads, in lanes 0 ... 2.
        double carry[3] = {};
        for (int f = 0; f < 3; ++f) {
            double v = input[f];
            for (int k = 0; k < (3 - f) * part; ++k)
                v = section(st[k], order24[k], v);
            carry[2 - f] = v;
        }
        __m256d w0[static_cast<unsigned>(part)];
        __m256d w1[static_cast<unsigned>(part)];
        for (int j = 0; j < part; ++j) {
            w0[j] = _mm256_setr_pd(st[j][0], st[part + j][0], st[2 * part + j][0], st[3 * part + j][0]);
            w1[j] = _mm256_setr_pd(st[j][1], st[part + j][1], st[2 * part + j][1], st[3 * part + j][1]);
        }
        const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        const __m256d limit = _mm256_set1_pd(measured_filter_detail::flushBelow);
        __m256d least = _mm256_set1_pd(INFINITY);
        __m256d value = _mm256_setr_pd(carry[0], carry[1], carry[2], 0.0);
        for (int i = 3; i < n; ++i) {
            // { frame i, what parts 0, 1 and 2 gave frames i - 1, i - 2, i - 3 }
            const __m256d shifted = _mm256_permute2f128_pd(
                value, _mm256_castpd128_pd256(_mm_set_sd(static_cast<double>(input[i]))), 0x02);
            value = _mm256_shuffle_pd(shifted, value, 0x4);
#pragma GCC unroll 3
            for (int j = 0; j < part; ++j) {
                const __m256d output
                    = _mm256_add_pd(w0[j], _mm256_mul_pd(_mm256_load_pd(c[j][0]), value));
                __m256d next0 = _mm256_add_pd(w1[j],
                    _mm256_sub_pd(_mm256_mul_pd(_mm256_load_pd(c[j][1]), value),
                        _mm256_mul_pd(_mm256_load_pd(c[j][3]), output)));
                __m256d next1 = _mm256_sub_pd(_mm256_mul_pd(_mm256_load_pd(c[j][2]), value),
                    _mm256_mul_pd(_mm256_load_pd(c[j][4]), output));
                if constexpr (Exact) {
                    const __m256d flush = _mm256_cmp_pd(_mm256_max_pd(_mm256_and_pd(next0, magnitude),
                                                            _mm256_and_pd(next1, magnitude)),
                        limit, _CMP_LT_OS);
                    next0 = _mm256_andnot_pd(flush, next0);
                    next1 = _mm256_andnot_pd(flush, next1);
                } else {
                    least = _mm256_min_pd(_mm256_and_pd(next0, magnitude), least);
                }
                w0[j] = next0;
                w1[j] = next1;
                value = output;
            }
            const __m128d high = _mm256_extractf128_pd(value, 1);
            frames[2 * (i - 3)] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(high, high)));
        }
        if constexpr (!Exact) {
            if (_mm256_movemask_pd(_mm256_cmp_pd(least, limit, _CMP_LT_OS)) != 0)
                return false;
        }
        for (int j = 0; j < part; ++j) {
            alignas(32) double words[2][4];
            _mm256_store_pd(words[0], w0[j]);
            _mm256_store_pd(words[1], w1[j]);
            for (int q = 0; q < 4; ++q) {
                st[q * part + j][0] = words[0][q];
                st[q * part + j][1] = words[1][q];
            }
        }
        // Frames n - 3, n - 2 and n - 1 through the parts after the lanes
        // that last had them (lanes 2, 1 and 0).
        alignas(32) double latest[4];
        _mm256_store_pd(latest, value);
        for (int f = 3; f >= 1; --f) {
            double v = latest[f - 1];
            for (int k = f * part; k < sections; ++k)
                v = section(st[k], order24[k], v);
            frames[2 * (n - f)] = static_cast<float>(v);
        }
        std::memcpy(state_, st, sizeof st);
        return true;
    }
#endif

    // Silence (+0 or -0) into a section at rest gives +0 and leaves it at
    // rest: whatever signs of zero the products take, the flush clears
    // both words to +0. Both words are only ever zero together as +0
    // (reset and the flush write +0, and two zero words are flushed), so
    // comparing with 0 is enough.
    static bool silent(const float* frames, int count)
    {
        return lanes::allZeros(frames, 2 * count);
    }

    bool atRest(int k) const
    {
        return state_[k][0] == 0.0 && state_[k][1] == 0.0;
    }

    // Every word +0 or -0, as atRest(k) for each section: their bits
    // gathered, less the sign, without an early exit.
    bool atRest() const
    {
        std::uint64_t heard = 0;
        for (const auto& words : state_)
            for (const double word : words) {
                std::uint64_t bits;
                std::memcpy(&bits, &word, sizeof bits);
                heard |= bits;
            }
        return (heard << 1) == 0;
    }

#if defined(KILN_AVX_WAVE)
#define KILN_AVX_INLINE __attribute__((target("avx"), always_inline)) inline
    // The wavefront's registers: the state words and the latest outputs of
    // section pairs (2j, 2j + 1), lanes { first 2j, second 2j, first 2j + 1,
    // second 2j + 1 }; and, for a wavefront without the flush, the smallest
    // magnitude its first words took.
    struct Wave {
        __m256d s0[6], s1[6], out[6];
        __m256d least;
    };

    // Pair j's step when sections First ... Last hold frames: a pair half
    // outside that range keeps its state (its output feeds only sections
    // that are outside it too on the next step).
    //
    // Exact, each step flushes as step() does. Otherwise it leaves the
    // flush out and keeps the least magnitude of the new first words
    // instead: the flush needs both words under the limit, so while that
    // least stays at or above it no flush was due, and every value is what
    // the exact steps give (a NaN word is never under the limit, and
    // _mm256_min_pd keeps its second operand when the first is a NaN). The
    // flush's tests and masks sit on the recursion's critical path; the
    // least does not.
    template <int J, int First, int Last, bool Exact>
    KILN_AVX_INLINE static void pairStep(Wave& w, __m128d input)
    {
        constexpr bool lowHolds = First <= 2 * J && 2 * J <= Last;
        constexpr bool highHolds = First <= 2 * J + 1 && 2 * J + 1 <= Last;
        if constexpr (lowHolds || highHolds) {
            using measured_filter_detail::quads24;
            const double(*c)[4] = quads24.c[J];
            // Section 2j takes what 2j - 1 gave on the last step, 2j + 1
            // what 2j gave.
            __m256d value;
            if constexpr (J == 0)
                value = _mm256_insertf128_pd(
                    _mm256_castpd128_pd256(input), _mm256_castpd256_pd128(w.out[0]), 1);
            else
                value = _mm256_permute2f128_pd(w.out[J - 1], w.out[J], 0x21);
            const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
            const __m256d output
                = _mm256_add_pd(w.s0[J], _mm256_mul_pd(_mm256_load_pd(c[0]), value));
            __m256d next0 = _mm256_add_pd(w.s1[J],
                _mm256_sub_pd(_mm256_mul_pd(_mm256_load_pd(c[1]), value),
                    _mm256_mul_pd(_mm256_load_pd(c[3]), output)));
            __m256d next1 = _mm256_sub_pd(_mm256_mul_pd(_mm256_load_pd(c[2]), value),
                _mm256_mul_pd(_mm256_load_pd(c[4]), output));
            constexpr int lanes = lowHolds ? (highHolds ? 0xf : 0x3) : 0xc;
            if constexpr (Exact) {
                const __m256d limit = _mm256_set1_pd(measured_filter_detail::flushBelow);
                const __m256d flush = _mm256_cmp_pd(
                    _mm256_max_pd(_mm256_and_pd(next0, magnitude), _mm256_and_pd(next1, magnitude)),
                    limit, _CMP_LT_OS);
                next0 = _mm256_andnot_pd(flush, next0);
                next1 = _mm256_andnot_pd(flush, next1);
            } else {
                const __m256d least = _mm256_min_pd(_mm256_and_pd(next0, magnitude), w.least);
                w.least = lanes == 0xf ? least : _mm256_blend_pd(w.least, least, lanes);
            }
            if constexpr (lanes == 0xf) {
                w.s0[J] = next0;
                w.s1[J] = next1;
            } else {
                w.s0[J] = _mm256_blend_pd(w.s0[J], next0, lanes);
                w.s1[J] = _mm256_blend_pd(w.s1[J], next1, lanes);
            }
            w.out[J] = output;
        }
    }

    // From the last pair down, so each reads its neighbour's output of the
    // previous step before that is replaced.
    template <int First, int Last, bool Exact>
    KILN_AVX_INLINE static void step(Wave& w, __m128d input)
    {
        pairStep<5, First, Last, Exact>(w, input);
        pairStep<4, First, Last, Exact>(w, input);
        pairStep<3, First, Last, Exact>(w, input);
        pairStep<2, First, Last, Exact>(w, input);
        pairStep<1, First, Last, Exact>(w, input);
        pairStep<0, First, Last, Exact>(w, input);
    }

    KILN_AVX_INLINE static __m128d frameAt(const float* frames, int n)
    {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si64(frames + 2 * n)));
    }

    // The last section's output (high half of pair 5) to its frame.
    KILN_AVX_INLINE static void emit(const Wave& w, float* frames, int n)
    {
        _mm_storeu_si64(
            frames + 2 * n, _mm_castps_si128(_mm_cvtpd_ps(_mm256_extractf128_pd(w.out[5], 1))));
    }

    // Filling: on step t, sections 0 ... t hold frames 0 ... t - i.
    template <bool Exact, std::size_t... T>
    KILN_AVX_INLINE static void fill(Wave& w, const float* frames, std::index_sequence<T...>)
    {
        (step<0, static_cast<int>(T), Exact>(w, frameAt(frames, static_cast<int>(T))), ...);
    }

    // Draining: on step count + e, sections e + 1 ... 11 hold the last
    // frames, and section 11 gives frame count - 11 + e.
    template <bool Exact, std::size_t... E>
    KILN_AVX_INLINE static void drain(Wave& w, float* frames, int count, std::index_sequence<E...>)
    {
        ((step<static_cast<int>(E) + 1, sections - 1, Exact>(w, _mm_setzero_pd()),
             emit(w, frames, count - (sections - 1) + static_cast<int>(E))),
            ...);
    }

    // The wavefront over `count` frames. Exact, it always returns true.
    // Otherwise it returns false when a flush may have been due: it has
    // then left the filters' states as they were, and the exact wavefront
    // is to run again over the frames as they were.
    template <bool Exact>
    __attribute__((target("avx"))) static bool wave(
        MeasuredLinearFilter48k& first, MeasuredLinearFilter48k& second, float* frames, int count)
    {
        Wave w;
        for (int j = 0; j < 6; ++j) {
            const double(*a)[2] = first.state_ + 2 * j;
            const double(*b)[2] = second.state_ + 2 * j;
            w.s0[j] = _mm256_setr_pd(a[0][0], b[0][0], a[1][0], b[1][0]);
            w.s1[j] = _mm256_setr_pd(a[0][1], b[0][1], a[1][1], b[1][1]);
            w.out[j] = _mm256_setzero_pd();
        }
        w.least = _mm256_set1_pd(INFINITY);
        constexpr int stages = sections - 1;
        fill<Exact>(w, frames, std::make_index_sequence<static_cast<std::size_t>(stages)>());
        for (int n = stages; n < count; ++n) {
            step<0, sections - 1, Exact>(w, frameAt(frames, n));
            emit(w, frames, n - stages);
        }
        drain<Exact>(
            w, frames, count, std::make_index_sequence<static_cast<std::size_t>(stages)>());
        if constexpr (!Exact) {
            const __m256d limit = _mm256_set1_pd(measured_filter_detail::flushBelow);
            if (_mm256_movemask_pd(_mm256_cmp_pd(w.least, limit, _CMP_LT_OS)) != 0)
                return false;
        }
        for (int j = 0; j < 6; ++j) {
            double(*a)[2] = first.state_ + 2 * j;
            double(*b)[2] = second.state_ + 2 * j;
            alignas(32) double words[2][4];
            _mm256_store_pd(words[0], w.s0[j]);
            _mm256_store_pd(words[1], w.s1[j]);
            for (int k = 0; k < 2; ++k) {
                a[0][k] = words[k][0];
                b[0][k] = words[k][1];
                a[1][k] = words[k][2];
                b[1][k] = words[k][3];
            }
        }
        return true;
    }
#undef KILN_AVX_INLINE
#endif

    // One section in transposed direct form II, on its two state words;
    // returns its output.
    static double step(double& word0, double& word1, double b0, double b1, double b2, double a1,
        double a2, double value)
    {
        using measured_filter_detail::flushBelow;
        const double output = word0 + b0 * value;
        double next1 = b2 * value - a2 * output; // first: it schedules better on VFP
        double next0 = word1 + (b1 * value - a1 * output);
        // Both words together: zeroing one word of a resonant section
        // while the other still rings feeds it a fresh impulse, and the
        // tail then cycles near the limit forever instead of ending.
        if (__builtin_expect(std::fabs(next0) < flushBelow, 0) && std::fabs(next1) < flushBelow)
            next0 = next1 = 0.0;
        word0 = next0;
        word1 = next1;
        return output;
    }

    static double section(double (&state)[2], const double* c, double value)
    {
        return step(state[0], state[1], c[0], c[1], c[2], c[4], c[5], value);
    }

    double state_[static_cast<unsigned>(sections)][2] = {};

    friend struct OptoDSPProbe;
};

} // namespace kiln
