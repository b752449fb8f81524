// What both checks of the portable functions need: a float's bits and back,
// and whether an argument lies in a function's domain.
#pragma once

#include "PortableMath.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

namespace portable_check {

inline float fromBits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline bool inDomain(kiln::portable::detail::Function function, float x)
{
    using namespace kiln::portable::detail;
    switch (function) {
    case Function::exp:
        return x >= expLowest && x <= expHighest;
    case Function::exp10:
        return x >= exp10Lowest && x <= exp10Highest;
    case Function::dbToGain:
        return x >= dbLowest && x <= dbHighest;
    default:
        return x >= FLT_MIN && x <= FLT_MAX;
    }
}

} // namespace portable_check
