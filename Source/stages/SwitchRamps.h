// kiln::stage::SwitchRamps: the switches' fades.
#pragma once

#include "../ParameterTable.h"
#include "../Parameters.h"
#include "Helpers.h"

namespace kiln::stage {

// The switches' ramps: Thresh OFF (compression), Power and Bypass (effect),
// Gain OFF (make-up). A ramp that has landed stays put.
struct SwitchRamps {
    float compression = 1.0f, effect = 1.0f, makeUp = 1.0f;
    // This call's.
    float a = 0.0f;
    float compressionTarget = 1.0f, effectTarget = 1.0f, makeUpTarget = 1.0f;

    // Thresh at its OFF point fades compression out, Gain at its OFF point
    // the processed path.
    static float compressionFor(const Parameters& p)
    {
        return isOff(describe(parameter::threshold), p.thresholdDb) ? 0.0f : 1.0f;
    }
    static float effectFor(const Parameters& p) { return p.power && !p.bypass ? 1.0f : 0.0f; }
    static float makeUpFor(const Parameters& p)
    {
        return isOff(describe(parameter::gain), p.gainDb) ? 0.0f : 1.0f;
    }

    void jumpTo(const Parameters& p)
    {
        effect = effectFor(p);
        makeUp = makeUpFor(p);
        compression = compressionFor(p);
    }

    // This call's targets and fade.
    void configure(const Parameters& p, double rate)
    {
        a = onePole(rate, calibration::switchSeconds);
        compressionTarget = compressionFor(p);
        effectTarget = effectFor(p);
        makeUpTarget = makeUpFor(p);
    }

    KILN_STAGE float stepCompression()
    {
        if (compression != compressionTarget)
            compression = snapBlend(compression, compressionTarget, a);
        return compression;
    }

    KILN_STAGE void stepOutput()
    {
        if (effect != effectTarget)
            effect = snapBlend(effect, effectTarget, a);
        if (makeUp != makeUpTarget)
            makeUp = snapBlend(makeUp, makeUpTarget, a);
    }
};

} // namespace kiln::stage
