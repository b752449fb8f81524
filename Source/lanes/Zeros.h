// kiln::lanes::allZeros: whether a run of floats is silence.
#pragma once

#include <cstdint>
#include <cstring>

namespace kiln::lanes {

// Every one of `count` floats is +0 or -0: their bits less the sign are
// all 0. The first alone settles most runs of sound; the rest is read four
// at a time without an early exit, in vector lanes where the build has
// them.
inline bool allZeros(const float* at, int count)
{
    if (count > 0 && at[0] != 0.0f)
        return false;
    typedef std::uint32_t Bits __attribute__((vector_size(16)));
    Bits heard = { 0, 0, 0, 0 };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Bits v;
        std::memcpy(&v, at + i, sizeof v);
        heard |= v;
    }
    std::uint32_t rest = heard[0] | heard[1] | heard[2] | heard[3];
    for (; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, at + i, sizeof v);
        rest |= v;
    }
    return (rest & 0x7fffffffu) == 0;
}

} // namespace kiln::lanes
