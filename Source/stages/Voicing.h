// kiln::stage::Voicing: the wet path from the gain to the measured filter.
#pragma once

#include <algorithm>

#include "../Parameters.h"
#include "../lanes/StereoSample.h"
#include "Helpers.h"

namespace kiln::stage {

using lanes::StereoSample;

// High-shelf coefficients.
struct Shelf {
    float b0, b1, b2, a1, a2;

    // -1.1 dB, slope 1, corner 12 kHz or 0.4 x rate below 30 kHz, so it
    // stays clear of Nyquist. Designed in double.
    static Shelf at(double rate)
    {
        namespace cal = calibration;
        constexpr double A = cal::shelfA;
        constexpr double twoRootA = cal::shelfTwoRootA;
        const double f0 = std::min(cal::shelfCornerHz, cal::shelfCornerShareOfRate * rate);
        const double w = cal::twoPi * f0 / rate;
        const double cw = portable::cos(w);
        const double sw = portable::sin(w);
        const double alpha = sw / cal::rootTwo;
        const double beta = twoRootA * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * cw + beta;
        Shelf s;
        s.b0 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cw + beta) / a0);
        s.b1 = static_cast<float>(-2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0);
        s.b2 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * cw - beta) / a0);
        s.a1 = static_cast<float>(2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0);
        s.a2 = static_cast<float>(((A + 1.0) - (A - 1.0) * cw - beta) / a0);
        return s;
    }
};

// The wet path up to the measured filter: gain, insertion, make-up ramp,
// the DC blocker and the high shelf (both always run, so a voicing change
// finds them settled), and the voicing's choice between them.
struct Voicing {
    float dcX[2] = {}, dcY[2] = {}; // the DC blocker's input and output, per channel
    float z1[2] = {}, z2[2] = {}; // the shelf's state
    // This call's.
    float insertion = 1.0f, audioHP = 0.0f;
    Shelf shelf {};

    void reset()
    {
        for (int c = 0; c < 2; ++c)
            dcX[c] = dcY[c] = z1[c] = z2[c] = 0.0f;
    }

    // The voicing's insertion loss (Vintage's against the ratio), the DC
    // blocker's corner and the shelf at the rate.
    void configure(const Parameters& p, double rate)
    {
        namespace cal = calibration;
        const float vintageInsertion = cal::alongSegment(cal::ratioSegment(p.ratio),
            cal::vintageInsertionLow, cal::vintageInsertionLowStep, cal::vintageInsertionHigh,
            cal::vintageInsertionHighStep);
        insertion
            = portable::exp10(p.vintage ? vintageInsertion * 0.05f : cal::modernInsertionExponent);
        audioHP = static_cast<float>(portable::exp(-cal::dcBlockerRadians / rate));
        shelf = Shelf::at(rate);
    }

    // A stretch of interleaved frames into `processed`, for a voicing and
    // a make-up known for the whole stretch; no call, so the states
    // stay in registers and successive samples' recursions overlap.
    // With one channel (nc 1), the second lane of `processed` and of the
    // states may be left as they were.
    template <bool vintage, bool unitMakeUp, int nc = 2>
    KILN_STAGE void pass(
        const float* dryAt, const float* gainAt, const float* makeUpAt, float* processed, int count)
    {
        using Sample = lanes::AudioSample<nc>;
        Sample x = Sample::load(dcX), y = Sample::load(dcY);
        Sample s1 = Sample::load(z1), s2 = Sample::load(z2);
        const Sample factor = Sample::of(calibration::measuredFilterMakeUp);
        for (int i = 0; i < count; ++i) {
            Sample wet
                = (Sample::load(dryAt + 2 * i) * Sample::of(gainAt[i])) * Sample::of(insertion);
            if constexpr (!unitMakeUp)
                wet = wet * Sample::of(makeUpAt[i]);
            const Sample hp = Sample::of(audioHP) * (y + wet - x);
            x = wet;
            y = hp;
            const Sample filtered = Sample::of(shelf.b0) * hp + s1;
            s1 = s2 + (Sample::of(shelf.b1) * hp - Sample::of(shelf.a1) * filtered);
            s2 = Sample::of(shelf.b2) * hp - Sample::of(shelf.a2) * filtered;
            ((vintage ? filtered : wet) * factor).store(processed + 2 * i);
        }
        x.store(dcX);
        y.store(dcY);
        s1.store(z1);
        s2.store(z2);
    }
};

} // namespace kiln::stage
