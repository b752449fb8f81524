// kiln::stage::Meters: what the engine shows of its levels.
#pragma once

#include "Helpers.h"

namespace kiln::stage {

// The three meters: input and output power through a 300 ms one-pole, and
// the last sample's gain reduction.
struct Meters {
    float in = 0.0f, out = 0.0f, reduction = 0.0f;
    // This call's.
    float a = 0.0f;

    void reset() { in = out = reduction = 0.0f; }
    void configure(double rate) { a = onePole(rate, calibration::meterSeconds); }
    KILN_STAGE void input(float power) { in = power + (in - power) * a; }
    KILN_STAGE void output(float power) { out = power + (out - power) * a; }
};

} // namespace kiln::stage
