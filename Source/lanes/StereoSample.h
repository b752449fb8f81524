// kiln::lanes::StereoSample: both channels of one frame side by side, in
// the vectors of the instruction set the build targets.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <type_traits>

#include "../stages/Helpers.h"

namespace kiln::lanes {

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
    // What stage::clean() gives each lane: the clamp keeps -0 and every
    // value within range, and the mask turns infinities and NaNs into 0.
    StereoSample cleaned() const
    {
        const __m128 magnitude = _mm_and_ps(lanes, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        const __m128 finite = _mm_cmplt_ps(magnitude, _mm_set1_ps(INFINITY));
        const __m128 clamped = _mm_min_ps(_mm_max_ps(lanes, _mm_set1_ps(-calibration::sampleLimit)),
            _mm_set1_ps(calibration::sampleLimit));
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
    // What stage::clean() gives each lane, as on x86_64: the clamp keeps
    // -0 and every value within range (a NaN stays a NaN through it), and
    // the mask turns infinities and NaNs into 0.
    StereoSample cleaned() const
    {
        const uint32x2_t finite = vcalt_f32(lanes, vdup_n_f32(INFINITY));
        const float32x2_t clamped = vmin_f32(vmax_f32(lanes, vdup_n_f32(-calibration::sampleLimit)),
            vdup_n_f32(calibration::sampleLimit));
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
    StereoSample cleaned() const
    {
        return { stage::clean(a), stage::clean(b) };
    }
#endif
};

// The first channel of a frame alone, with StereoSample's operations: the
// mono road's sample where StereoSample's two lanes are two scalar
// operations each (armhf), so that it leaves the silent second out. Its
// lane sees what StereoSample's first would.
struct FirstSample {
    float a;

    static FirstSample of(float value) { return { value }; }
    static FirstSample load(const float* frame) { return { frame[0] }; }
    // The first float at `frame`; the second stays as it was.
    void store(float* frame) const { frame[0] = a; }
    float first() const { return a; }
    friend FirstSample operator+(FirstSample x, FirstSample y) { return { x.a + y.a }; }
    friend FirstSample operator-(FirstSample x, FirstSample y) { return { x.a - y.a }; }
    friend FirstSample operator*(FirstSample x, FirstSample y) { return { x.a * y.a }; }
    FirstSample cleaned() const { return { stage::clean(a) }; }
};

// The sample the audio path of `nc` channels runs on: StereoSample, but
// FirstSample for one channel where StereoSample's lanes are not free.
#if defined(__SSE2__) || defined(__aarch64__)
template <int nc> using AudioSample = StereoSample;
#else
template <int nc> using AudioSample = std::conditional_t<nc == 1, FirstSample, StereoSample>;
#endif

} // namespace kiln::lanes
