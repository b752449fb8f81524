// kiln::stage::OpticalElements: the cell's two light-dependent resistors'
// ballistics.
#pragma once

#include "Helpers.h"

namespace kiln::stage {

// The two optical elements, a fast one with fixed times and a slow one
// with the manual attack and release, and the timing mode between them.
// Both always run, so a mode switch finds both settled.
struct OpticalElements {
    float fast = 0.0f, slow = 0.0f; // gain reduction (dB)
    // This call's.
    float fixedA = 0.0f, fixedR = 0.0f, attack = 0.0f, release = 0.0f;
    int timing = 0;

    void reset() { fast = slow = 0.0f; }

    KILN_STAGE float step(float target)
    {
        const float fixedTarget = target * calibration::fixedElementShare;
        fast = fixedTarget + (fast - fixedTarget) * (fixedTarget > fast ? fixedA : fixedR);
        slow = target + (slow - target) * (target > slow ? attack : release);
        float selected = timing == 0 ? fast : slow;
        if (timing == 2)
            selected = fast < slow ? slow : fast;
        return selected;
    }
};

} // namespace kiln::stage
