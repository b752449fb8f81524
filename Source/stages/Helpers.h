// kiln::stage: the small helpers every stage uses, and the conventions of
// the stages' headers. Each stage is a small trivially copyable struct with
// its state, the coefficients of the current process() call and an inline
// step over one sample or pass over a stretch of samples; OptoDSP::loop()
// copies each into a local at entry and back at exit, and composes their
// passes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../PortableMath.h"
#include "../lanes/Floats.h"
#include "Calibration.h"

// The stages' steps and passes are inlined into the loop whatever their
// size: their state then lives in registers, as the loop's own locals do.
#define KILN_STAGE [[gnu::always_inline]] inline

namespace kiln::stage {

inline std::uint32_t bitsOf(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

constexpr std::uint32_t noBits = 0xffffffffu; // a NaN: no float compared here has it

// Every sample that enters or leaves the engine: finite and within
// +-1e6. Written so that the common case costs one comparison: a NaN fails
// it, and an infinity passes the range test but not the finite one.
inline float clean(float v)
{
    if (std::fabs(v) <= calibration::sampleLimit)
        return v;
    if (!std::isfinite(v))
        return 0.0f;
    return v > 0.0f ? calibration::sampleLimit : -calibration::sampleLimit;
}

// dB of levels side by side, with a floor of -180 dB. 20 x log10 rather
// than the portable gainToDb, which rounds once: the product's own rounding
// is what the plain per-sample form gives.
template <int N>
KILN_STAGE typename lanes::Floats<N>::F toDb(const typename lanes::Floats<N>::F& level)
{
    using V = lanes::Floats<N>;
    const auto floor = V::of(calibration::dbFloorLevel);
    return V::of(20.0f) * V::template apply<V::Function::log10>(level > floor ? level : floor);
}

inline float toDb(float level)
{
    return toDb<1>(level);
}

// One step of a 0 ... 1 ramp, landing exactly on its end.
inline float snapBlend(float value, float target, float coefficient)
{
    float out = target + (value - target) * coefficient;
    if (std::fabs(out - target) < calibration::rampSnap)
        out = target;
    return out;
}

// The coefficient a of a one-pole step y = x + (y - x) a with a time
// constant of `seconds` (at least 10 us) at `rate`.
inline float onePole(double rate, double seconds)
{
    return static_cast<float>(portable::exp(-1.0 / (rate * std::max(seconds, 0.00001))));
}

// The most samples a pass of the gain path covers.
inline constexpr int stretchFrames = 32;

} // namespace kiln::stage
