// kiln::stage::MakeUpGain: the calibrated make-up and the reduction as one
// linear gain.
#pragma once

#include <cstdint>

#include "../Parameters.h"
#include "Helpers.h"

namespace kiln::stage {

// Make-up and reduction as one linear gain. The calibrated make-up hangs
// on the smoothed Gain and the power of 10 on its argument: each is
// computed again only when the bits it hangs on change.
struct MakeUpGain {
    // This call's.
    bool vintage = false;
    std::uint32_t gainBits = noBits, argumentBits = noBits;
    float makeUpDb = 0.0f;
    float gain = 1.0f;

    void configure(const Parameters& p) { vintage = p.vintage; }

    KILN_STAGE void follow(float gainControl)
    {
        if (bitsOf(gainControl) != gainBits) {
            gainBits = bitsOf(gainControl);
            makeUpDb = calibration::calibratedGain(gainControl, vintage);
        }
    }

    // The gain for N reductions (dB) side by side: 10^((make-up - reduction)
    // / 20). One lane computes the power again only when its argument's bits
    // change; several lanes compute it for every sample, which costs less
    // than testing them.
    template <int N>
    KILN_STAGE typename lanes::Floats<N>::F gainFor(const typename lanes::Floats<N>::F& reduction)
    {
        using V = lanes::Floats<N>;
        const typename V::F argument = (V::of(makeUpDb) - reduction) * V::of(0.05f);
        if constexpr (N == 1) {
            if (bitsOf(argument) != argumentBits) {
                argumentBits = bitsOf(argument);
                gain = V::template apply<V::Function::exp10>(argument);
            }
            return gain;
        } else {
            return V::template apply<V::Function::exp10>(argument);
        }
    }
};

} // namespace kiln::stage
