// kiln::stage::MakeUpGain: the calibrated make-up and the reduction as one
// linear gain.
#pragma once

#include <cstdint>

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

    KILN_STAGE float argument(float reduction) const { return (makeUpDb - reduction) * 0.05f; }

    KILN_STAGE void pass(const float* argumentAt, float* gainAt, int first, int end)
    {
        for (int i = first; i < end; ++i) {
            if (bitsOf(argumentAt[i]) != argumentBits) {
                argumentBits = bitsOf(argumentAt[i]);
                gain = portable::exp10(argumentAt[i]);
            }
            gainAt[i] = gain;
        }
    }
};

} // namespace kiln::stage
