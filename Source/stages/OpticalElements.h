// kiln::stage::OpticalElements: the cell's two light-dependent resistors'
// ballistics.
#pragma once

#include "../Parameters.h"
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

    // The fast element's fixed times, the slow one's from the Attack and
    // Release controls, and the mode.
    void configure(const Parameters& p, double rate)
    {
        namespace cal = calibration;
        attack = onePole(rate, cal::slowAttackSeconds(cal::attackPosition(p.attackMs), p.vintage));
        release = onePole(
            rate, cal::slowReleaseSeconds(cal::releasePosition(p.releaseSeconds), p.vintage));
        fixedA = onePole(rate, cal::fixedAttackSeconds);
        fixedR = onePole(rate, cal::fixedReleaseSeconds);
        timing = p.timing;
    }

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
