// kiln::lanes::FlushDenormals: the engine's arithmetic mode while it runs.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kiln::lanes {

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

} // namespace kiln::lanes
