// kiln::lanes::Floats<N>: N floats side by side as one value, so that a
// pass is written once for any lane width. N = 1 is a plain float; more
// lanes are a GCC vector, whose operators act lane by lane with the IEEE
// operation the scalar performs, so a lane's bits do not depend on N.
#pragma once

#include <algorithm>
#include <cstring>

#include "../PortableMath.h"

// Inlined whatever their size, as the stages' steps are.
#define KILN_LANES [[gnu::always_inline]] inline

namespace kiln::lanes {

template <int N> struct Floats {
    using L = portable::detail::Lanes<N>;
    using F = typename L::F;
    using Function = portable::detail::Function;

    KILN_LANES static F of(float v)
    {
        F f;
        L::splat(f, v);
        return f;
    }
    KILN_LANES static F load(const float* at)
    {
        F f;
        std::memcpy(&f, at, sizeof f);
        return f;
    }
    KILN_LANES static void store(float* at, const F& f) { std::memcpy(at, &f, sizeof f); }

    // One of the portable functions, lane by lane.
    template <Function f> KILN_LANES static F apply(const F& x)
    {
        // block() reads and writes through memcpy: the bytes of a vector.
        F y;
        portable::detail::block<N, f>(
            reinterpret_cast<const float*>(&x), reinterpret_cast<float*>(&y));
        return y;
    }

    // Some of `count` values (at least 0) is above `level`.
    KILN_LANES static bool anyAbove(float level, const float* at, int count)
    {
        F top = of(0.0f);
        int i = 0;
        for (; i + N <= count; i += N) {
            const F v = load(at + i);
            top = top < v ? v : top;
        }
        float most = 0.0f;
        for (; i < count; ++i)
            most = std::max(most, at[i]);
        if constexpr (N == 1) {
            return std::max(most, top) > level;
        } else {
            for (int j = 0; j < N; ++j)
                most = std::max(most, top[j]);
            return most > level;
        }
    }
};

} // namespace kiln::lanes
