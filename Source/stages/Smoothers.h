// kiln::stage::Smoothers: the four continuous controls (threshold in dB,
// ratio, the Gain control in dB and mix), each gliding from where it is
// towards its setting through an 8 ms one-pole, so that a moved control
// does not click.
#pragma once

#include "../Parameters.h"
#include "Helpers.h"

namespace kiln::stage {

struct Smoothers {
    float threshold = -20.0f; // dB
    float ratio = 4.0f;
    float gain = 0.0f; // the Gain control (dB), before its calibration
    float mix = 1.0f;
    // This call's.
    float a = 0.0f;
    float thresholdTarget = -20.0f, ratioTarget = 4.0f, gainTarget = 0.0f, mixTarget = 1.0f;
    bool mixOff = false; // the mix is set to exactly 0

    void jumpTo(const Parameters& p)
    {
        threshold = p.thresholdDb;
        ratio = p.ratio;
        gain = p.gainDb;
        mix = p.mix;
    }

    // This call's targets and glide.
    void configure(const Parameters& p, double rate)
    {
        a = onePole(rate, calibration::controlSmoothingSeconds);
        thresholdTarget = p.thresholdDb;
        ratioTarget = p.ratio;
        gainTarget = p.gainDb;
        mixTarget = p.mix;
        mixOff = p.mix == 0.0f;
    }

    KILN_STAGE void step()
    {
        threshold = thresholdTarget + (threshold - thresholdTarget) * a;
        ratio = ratioTarget + (ratio - ratioTarget) * a;
        gain = gainTarget + (gain - gainTarget) * a;
        mix = mixTarget + (mix - mixTarget) * a;
        // Nothing before the crossfade reads the mix: its snap can come
        // first.
        if (mixOff && mix < calibration::mixSnap)
            mix = 0.0f;
    }

    // One more step leaves every value on the same bits: the values can
    // then stay fixed for the whole call.
    bool settled() const
    {
        Smoothers next = *this;
        next.step();
        return bitsOf(next.threshold) == bitsOf(threshold) && bitsOf(next.ratio) == bitsOf(ratio)
            && bitsOf(next.gain) == bitsOf(gain) && bitsOf(next.mix) == bitsOf(mix);
    }
};

} // namespace kiln::stage
