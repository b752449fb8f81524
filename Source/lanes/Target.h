// kiln::lanes::Target: the instruction sets the engine chooses between at
// run time, and the one place that asks the processor which it has.
//
// What the build's baseline has is used without asking: SSE2 on x86_64
// (both channels of the audio path in one vector, the measured filters'
// pairs of doubles), Advanced SIMD on arm64 (the same, and its gain lanes),
// nothing on armhf, whose boards do not all have NEON. A target chooses the
// rest: the gain path's lane width, which build of the sample loop runs and
// whether the measured filters run as a wavefront. Every target gives the
// same bits (every lane performs the same IEEE operations as a scalar, and
// no fused multiply-add is used); the golden tests run each one the
// processor has.
//
//   scalar  the gain path one sample at a time, as on armhf
//   sse2    two gain lanes (x86_64)
//   avx     four gain lanes, the filters' wavefront (x86_64 with AVX)
//   avx2    as avx, and the sample loop built for AVX2 (x86_64 with AVX2)
//   neon    two gain lanes of Advanced SIMD (arm64)
#pragma once

namespace kiln::lanes {

enum class Target { scalar, sse2, avx, avx2, neon };

// A target's name, as a test or a log shows it.
constexpr const char* nameOf(Target t)
{
    switch (t) {
    case Target::sse2:
        return "sse2";
    case Target::avx:
        return "avx";
    case Target::avx2:
        return "avx2";
    case Target::neon:
        return "neon";
    default:
        return "scalar";
    }
}

// This build's targets, each needing more of the processor than the one
// before it.
#if defined(__x86_64__)
inline constexpr Target buildTargets[]
    = { Target::scalar, Target::sse2, Target::avx, Target::avx2 };
#elif defined(__aarch64__)
inline constexpr Target buildTargets[] = { Target::scalar, Target::neon };
#else
inline constexpr Target buildTargets[] = { Target::scalar };
#endif

// Whether the processor running this has what target `t` needs; false for a
// target this build has not got. The only question put to the processor.
inline bool processorHas(Target t)
{
#if defined(__x86_64__)
    // The checks read what libgcc found, which it may not have looked for
    // yet when this runs from a static constructor.
    __builtin_cpu_init();
    switch (t) {
    case Target::scalar:
    case Target::sse2:
        return true;
    case Target::avx:
        return __builtin_cpu_supports("avx");
    case Target::avx2:
        return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2");
    default:
        return false;
    }
#elif defined(__aarch64__)
    return t == Target::scalar || t == Target::neon;
#else
    return t == Target::scalar;
#endif
}

// The best target at or below `wanted` among this build's that the
// processor has; a target of another architecture stands for the best.
inline Target atMost(Target wanted)
{
    Target chosen = Target::scalar;
    for (const Target t : buildTargets) {
        if (processorHas(t))
            chosen = t;
        if (t == wanted)
            break;
    }
    return chosen;
}

// The best target the processor has: the engine's default choice.
inline Target detected()
{
    return atMost(buildTargets[sizeof buildTargets / sizeof buildTargets[0] - 1]);
}

// What a target runs. How many floats side by side in the gain path and in
// the portable functions' lane forms (1: their scalar form).
constexpr int floatLanes(Target t)
{
    return t == Target::avx || t == Target::avx2 ? 4 : t == Target::scalar ? 1 : 2;
}

// The sample loop's build for AVX2.
constexpr bool wideLoop(Target t)
{
    return t == Target::avx2;
}

// The measured filters as a wavefront in AVX lanes.
constexpr bool wavefront(Target t)
{
    return t == Target::avx || t == Target::avx2;
}

} // namespace kiln::lanes
