// kiln::stage::Colour: the harmonics the cell adds while it reduces.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Helpers.h"
#include "StaticCurve.h"

namespace kiln::stage {

// The colour stage: the gain reduction follows the signal (second
// harmonic) and its square (third harmonic).
struct Colour {
    float lp1 = 0.0f, lp2 = 0.0f; // the signed term's two low passes
    float squareLow = 0.0f, squareMean = 0.0f; // "Fixed": the square's low pass and slow mean
    float squareHpX = 0.0f, squareHpY = 0.0f; // manual modes: the square's high pass
    // This call's.
    float signedLP1 = 0.0f, signedLP2 = 0.0f, squareLP = 0.0f, squareMeanA = 0.0f, squareHP = 0.0f;
    int timing = 0;
    bool vintage = false;
    // The voicing's polarity (+1 or -1) sits in the depths: a product's
    // sign flips exactly with either factor's.
    float fixedScale = 0.0f, manualScale = 0.0f;
    std::uint32_t normalizationBits = noBits; // kept while the smoothed threshold's bits stay
    float normalization = 0.0f;

    void reset() { lp1 = lp2 = squareLow = squareMean = squareHpX = squareHpY = 0.0f; }

    // The manual modes' colour depth for the Attack and Release controls;
    // "Fixed" has its own and needs none.
    static float timingColourFor(const Parameters& p)
    {
        namespace cal = calibration;
        const float an = cal::attackPosition(p.attackMs);
        const float rn = cal::releasePosition(p.releaseSeconds);
        return p.timing == 0 ? 0.0f
            : p.timing == 2  ? (1.0f - rn) * (cal::fixManColourScale[p.vintage] * (1.0f - rn))
                             : cal::timingScale(an, rn, p.vintage);
    }

    // The filters' corners, the mode and the voicing with its polarity.
    void configure(const Parameters& p, double rate, float timingColour)
    {
        namespace cal = calibration;
        constexpr double twoPi = cal::twoPi;
        signedLP1 = onePole(rate, 1.0 / (twoPi * cal::signedFirstCornerHz));
        signedLP2 = onePole(rate, 1.0 / (twoPi * cal::signedSecondCornerHz));
        squareLP = onePole(rate, 1.0 / (twoPi * cal::squareLowCornerHz));
        squareMeanA = onePole(rate, 1.0 / (twoPi * cal::squareMeanCornerHz));
        squareHP = onePole(rate, 1.0 / (twoPi * cal::squareHighCornerHz));
        timing = p.timing;
        vintage = p.vintage;
        const float polarity = vintage ? -1.0f : 1.0f;
        fixedScale = polarity * cal::fixedColourScale[vintage];
        manualScale = polarity * timingColour;
        normalizationBits = noBits;
    }

    // The recursions, one sample: `colour` gets the signed term's source,
    // `square` the squared term's for the mode.
    KILN_STAGE void step(float signedDetector, float envelope, float& colour, float& square)
    {
        namespace cal = calibration;
        lp1 = signedDetector + (lp1 - signedDetector) * signedLP1;
        lp2 = lp1 + (lp2 - lp1) * signedLP2;
        // Within -1 ... 1 as it stands, since the envelope is at least the
        // detector's magnitude: limiting it to -2 ... 2 would change nothing.
        const float normal = signedDetector
            / (envelope > cal::colourEnvelopeFloor ? envelope : cal::colourEnvelopeFloor);
        const float s = normal * normal;
        squareLow = s + (squareLow - s) * squareLP;
        squareMean = s + (squareMean - s) * squareMeanA;
        squareHpY = squareHP * (squareHpY + s - squareHpX);
        squareHpX = s;
        colour = lp2;
        square = timing == 0 ? squareLow - squareMean : squareHpY;
    }

    // The exponentials of the samples with reduction. Without reduction
    // both colour terms are zero times something finite (onset = 1 -
    // exp(-0) = 0, active = 0, fixedColor(0) = 0), and the sum is then
    // clamped to 0 anyway: they are not needed, and the lanes' values for
    // those samples are never read. Above 9 dB the onset is exactly 1:
    // portable::exp(-18) is within 0.51 ulp of 1.523e-8, under 2^-25, half
    // an ulp of 1 from below, so 1 - exp(-2R) rounds to 1.
    KILN_STAGE void exponentials(const float* rawAt, float threshold, const Curve& curve,
        float* dynamicB2At, float* onsetAt, int first, int end)
    {
        namespace cal = calibration;
        for (int i = first; i < end; ++i) {
            const float rawReduction = rawAt[i];
            if (rawReduction > 0.0f) {
                follow(threshold);
                dynamicB2At[i] = portable::exp(
                    curve.bi + std::min(rawReduction, cal::maximumColourReductionDb) * curve.be);
                onsetAt[i]
                    = rawReduction > 9.0f ? 1.0f : 1.0f - portable::exp(-2.0f * rawReduction);
            }
        }
    }

    // The signed term's normalisation for the smoothed threshold.
    KILN_STAGE void follow(float threshold)
    {
        if (bitsOf(threshold) != normalizationBits) {
            normalizationBits = bitsOf(threshold);
            normalization
                = portable::exp10((calibration::normalizationReferenceDb - threshold) * 0.05f);
        }
    }

    // The reduction with its colour (dB, at least 0).
    KILN_STAGE float modulated(float rawReduction, float colour, float square, float dynamicB2,
        float onset, float manualDepth) const
    {
        namespace cal = calibration;
        float reduction = 0.0f;
        if (rawReduction > 0.0f) {
            const float modeScale = timing == 0 ? fixedScale : manualScale;
            const float signedMod = onset
                * (normalization * ((colour * (dynamicB2 * modeScale)) * cal::signedColourScale));
            float squaredMod;
            if (timing == 0) {
                squaredMod = square * cal::fixedColor(rawReduction, vintage);
            } else {
                const float active = std::min(rawReduction / cal::manualColourFullDb, 1.0f);
                squaredMod = active * (square * manualDepth);
            }
            reduction = (rawReduction + signedMod) + squaredMod;
            if (!(reduction > 0.0f))
                reduction = 0.0f;
        }
        return reduction;
    }
};

} // namespace kiln::stage
