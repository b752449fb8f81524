// kiln::calibration: the measured numbers of the engine, each with what it
// is. Every literal stands exactly as it was measured or derived: a value
// such as 2 pi x 9 Hz is written out rather than computed, since computing
// it could round differently and move an output bit.
#pragma once

#include <algorithm>
#include <cmath>

#include "../PortableMath.h"

namespace kiln::calibration {

constexpr double twoPi = 6.283185307179586;

// Time constants (seconds) of the one-pole smoothers.
constexpr double controlSmoothingSeconds = 0.008; // threshold, ratio, gain and mix
constexpr double meterSeconds = 0.3; // the three meters
constexpr double switchSeconds = 0.003; // Power, Bypass, Gain OFF and Thresh OFF ramps
constexpr double fixedAttackSeconds = 0.001; // the fast optical element
constexpr double fixedReleaseSeconds = 0.006;
constexpr double peakDecayFixedSeconds = 0.002; // the envelope's fall in "Fixed"
constexpr double peakDecaySeconds = 0.01; // in the manual modes

// Corners (Hz) of the colour stage's filters.
constexpr double signedFirstCornerHz = 100.0; // signed term, first low pass
constexpr double signedSecondCornerHz = 1000.0; // signed term, second low pass
constexpr double squareLowCornerHz = 260.0; // squared term, "Fixed": low pass ...
constexpr double squareMeanCornerHz = 10.0; // ... minus its slow mean
constexpr double squareHighCornerHz = 800.0; // squared term, manual modes: high pass

// The DC blocker's corner as an angular frequency: 2 pi x 9 Hz.
constexpr double dcBlockerRadians = 56.548667764616276;

// Smoothing and ramps land exactly on their end: a ramp within this of its
// target snaps to it, a mix heading for 0 below this is 0.
constexpr float rampSnap = 0.0001f;
constexpr float mixSnap = 0.00001f;

// Static curve.
constexpr float detectionOffsetDb = -0.356f; // the cell's detection threshold below the line
constexpr float fixedModeOffsetDb = -0.65f; // further down in "Fixed"
constexpr float vintageOffsetBaseDb = 15.894f; // takes the Vintage offset back to the line
constexpr float minimumKneeDb = 0.001f; // keeps the knee's divisor above 0

// The control positions of the calibrated segments: ratio 2 ... 4 and
// 4 ... 10, and the cell's threshold offset (dB) at control levels (dB).
constexpr float thresholdLevels[6] = { -40.0f, -30.0f, -20.0f, -10.0f, 0.0f, 20.0f };
constexpr float thresholdOffsets[6] = { -15.21f, -15.21f, -15.894f, -13.278f, -12.433f, -12.433f };

// The static curve of one voicing: slope and knee on each ratio segment as
// base + step x position, and the colour constants at ratios 2, 4 and 10.
struct CurveTable {
    float slopeLow, slopeLowStep, slopeHigh, slopeHighStep;
    float kneeLow, kneeLowStep, kneeHigh, kneeHighStep;
    float offsetLow, offsetLowStep, offsetHigh, offsetHighStep; // Vintage only (dB)
    float bi[3]; // the signed colour's exponent at no reduction
    float be[3]; // and its change per dB of reduction
    float manualB3[3]; // the manual modes' squared colour, before its scale
    float manualB3Scale;
};

constexpr CurveTable modernCurve = {
    0.6101f,
    0.083490014f,
    0.69359f,
    0.19723004f, //
    0.0f,
    1.1f,
    1.1f,
    1.6f, // the low knee is 1.1 x position, with no base
    0.0f,
    0.0f,
    0.0f,
    0.0f, //
    { 1.046608f, 1.119134f, 1.404044f }, //
    { -0.30141f, -0.286431f, -0.268695f }, //
    { 1.2f, 0.6f, -0.3f },
    -0.003f,
};

constexpr CurveTable vintageCurve = {
    0.5764068f,
    0.1093902f,
    0.685797f,
    0.23316944f, //
    18.5f,
    2.9f,
    21.4f,
    1.9f, //
    -14.82f,
    1.14f,
    -13.68f,
    1.08f, //
    { 2.128865f, 2.068897f, 2.065906f }, //
    { -0.301114f, -0.273491f, -0.238397f }, //
    { 1.4f, 1.1f, 0.45f },
    -0.01f,
};

// Optical elements.
constexpr float fixedElementShare = 0.9f; // the fast element aims at 90 % of the curve

// Attack (0.5 ... 300 ms) and release (0.05 ... 10 s) positions: the
// logarithms of 2 x ms and of s / 0.05 over their full spans.
constexpr float attackPositionSpan = 6.3969297f; // ln 600
constexpr float releaseMinimumSeconds = 0.05f;
constexpr float releasePositionSpan = 5.2983174f; // ln 200

// The slow element's time constants (seconds) at positions 0, 0.5 and 1.
constexpr float slowAttackBottom = 0.009f;
constexpr float slowAttackMiddle[2] = { 0.0757f, 0.018f }; // Modern, Vintage
constexpr float slowAttackTop[2] = { 0.6745f, 0.119f };
constexpr float slowReleaseBottom = 0.018f;
constexpr float slowReleaseMiddle[2] = { 0.885f, 0.19f };
constexpr float slowReleaseTop[2] = { 6.19f, 8.47f };

// Colour stage.
constexpr float signedColourScale = 12.66f; // the signed term's depth at -20 dB threshold
constexpr float normalizationReferenceDb = -20.0f; // the threshold the depth is measured at
constexpr float colourEnvelopeFloor = 0.00001f; // keeps the normalised signal's divisor above 0
constexpr float fixedColourScale[2] = { 1.45f, 2.3f }; // "Fixed" signed depth: Modern, Vintage
constexpr float fixManColourScale[2] = { 0.88f, 0.6f }; // "Fix+Man" depth against release
constexpr float manualColourFullDb = 6.0f; // the manual squared term's full depth from here
constexpr float maximumColourReductionDb = 50.0f; // the signed depth's exponent stops here

// Third-harmonic depth of "Fixed" against gain reduction (dB).
constexpr float fixedColourModernX[8]
    = { 0.0f, 2.75f, 6.61f, 10.61f, 14.61f, 18.58f, 21.88f, 60.0f };
constexpr float fixedColourModernY[8] = { 0.0f, 2.52f, 3.56f, 3.57f, 3.28f, 2.9f, 2.6f, 0.7f };
constexpr float fixedColourVintageX[8]
    = { 0.0f, 2.11f, 4.99f, 8.58f, 12.53f, 16.65f, 20.2f, 60.0f };
constexpr float fixedColourVintageY[8] = { 0.0f, 1.22f, 2.3f, 3.0f, 3.35f, 3.47f, 3.48f, 3.48f };

// Colour depth of the manual modes on a grid of attack (rows) and release
// (columns) positions 0, 0.25, ..., 1.
constexpr float timingColourModern[5][5] = {
    { 1.0f, 0.199415f, 0.048352f, 0.021965f, 0.012883f },
    { 0.174316f, 0.199633f, 0.048352f, 0.021965f, 0.012883f },
    { 0.003472f, 0.005726f, 0.013104f, 0.019824f, 0.011638f },
    { 0.002022f, 0.002091f, 0.002343f, 0.002772f, 0.003398f },
    { 0.002481f, 0.001997f, 0.00206f, 0.002177f, 0.00235f },
};
constexpr float timingColourVintage[5][5] = {
    { 1.0f, 0.26635f, 0.051188f, 0.013916f, 0.00213f },
    { 0.999807f, 0.266353f, 0.051188f, 0.013916f, 0.00213f },
    { 0.023371f, 0.040804f, 0.051353f, 0.01381f, 0.00213f },
    { 0.003299f, 0.003469f, 0.006426f, 0.013851f, 0.002f },
    { 0.00184f, 0.001742f, 0.00253f, 0.005747f, 0.001969f },
};

// Make-up gain actually applied (dB) for each whole dB of the Gain control
// from 0 to 30: the cell's make-up is not linear in the control.
constexpr float makeUpModern[31] = { 0.0f, 1.2700347f, 2.377839f, 3.3601985f, 4.4184046f,
    5.5162616f, 6.4907975f, 7.3669386f, 8.162747f, 9.916115f, 12.155086f, 13.35164f, 14.40314f,
    15.340983f, 16.18736f, 16.958538f, 17.83254f, 18.719727f, 19.524637f, 20.261238f, 20.94023f,
    22.200682f, 23.240196f, 24.117266f, 24.913836f, 25.643454f, 26.281584f, 26.868595f, 27.418432f,
    27.87959f, 27.879776f };
constexpr float makeUpVintage[31] = { 0.0f, 1.3405691f, 2.813554f, 4.072583f, 5.2197633f,
    6.2359095f, 7.251837f, 8.191141f, 9.038709f, 9.810871f, 11.178297f, 12.483197f, 13.617425f,
    14.731168f, 15.9541445f, 17.025984f, 17.97997f, 19.089296f, 20.085287f, 20.97872f, 21.814299f,
    23.358164f, 24.671583f, 25.813469f, 26.822529f, 27.698349f, 28.463537f, 29.151777f, 29.783024f,
    30.359646f, 30.580118f };
constexpr float maximumGainDb = 30.0f;

// Output stage.
constexpr float modernInsertionExponent = -0.000444f; // -0.00888 dB, as the exponent of 10
// Vintage insertion loss (dB) on each ratio segment: base + step x position.
constexpr float vintageInsertionLow = -0.12642f;
constexpr float vintageInsertionLowStep = -0.29333f;
constexpr float vintageInsertionHigh = -0.41975f;
constexpr float vintageInsertionHighStep = -0.84979f;
constexpr float measuredFilterMakeUp = 1.0010391f; // undoes the measured filter's pass-band loss

// The Vintage high shelf: -1.1 dB, slope 1, corner 12 kHz or 0.4 x rate.
constexpr double shelfA = 0.9386420366721353; // 10^(-1.1/40)
constexpr double shelfTwoRootA = 1.937670804519834; // 2 sqrt(A)
constexpr double shelfCornerHz = 12000.0;
constexpr double shelfCornerShareOfRate = 0.4;
constexpr double rootTwo = 1.4142135623730951;

// What enters or leaves the engine stays within this magnitude.
constexpr float sampleLimit = 1000000.0f;
// toDb's floor: -180 dB.
constexpr float dbFloorLevel = 0.000000001f;

// Where a ratio already limited to 2 ... 10 lies on the calibrated
// segments, 2 ... 4 (`low`) and 4 ... 10: how far along its segment, 0 ... 1.
struct RatioSegment {
    bool low;
    float position;
};

inline RatioSegment ratioSegment(float r)
{
    const bool low = r <= 4.0f;
    return { low, low ? (r - 2.0f) * 0.5f : (r - 4.0f) / 6.0f };
}

// A value that is base + step x position on each segment.
inline float alongSegment(
    RatioSegment s, float lowBase, float lowStep, float highBase, float highStep)
{
    return s.low ? lowBase + lowStep * s.position : highBase + highStep * s.position;
}

// Piecewise linear through (2, lo), (4, mid), (10, hi).
inline float interpolateRatio(RatioSegment s, float lo, float mid, float hi)
{
    return alongSegment(s, lo, mid - lo, mid, hi - mid);
}

inline float interpolateRatio(RatioSegment s, const float (&at)[3])
{
    return interpolateRatio(s, at[0], at[1], at[2]);
}

inline float interpolateRatio(float r, float lo, float mid, float hi)
{
    return interpolateRatio(ratioSegment(r), lo, mid, hi);
}

inline float interpolateRatio(float r, const float (&at)[3])
{
    return interpolateRatio(ratioSegment(r), at);
}

// Geometric path through lo (n = 0), mid (n = 0.5) and hi (n = 1).
inline float logInterpolate(float n, float lo, float mid, float hi)
{
    if (n < 0.5f)
        return lo * portable::pow(mid / lo, n + n);
    return mid * portable::pow(hi / mid, (n - 0.5f) + (n - 0.5f));
}

// Attack and release controls on logarithmic scales of 0 ... 1.
inline float attackPosition(float attackMs)
{
    return std::clamp(portable::log(2.0f * attackMs) / attackPositionSpan, 0.0f, 1.0f);
}

inline float releasePosition(float releaseSeconds)
{
    return std::clamp(
        portable::log(releaseSeconds / releaseMinimumSeconds) / releasePositionSpan, 0.0f, 1.0f);
}

inline float slowAttackSeconds(float position, bool vintage)
{
    return logInterpolate(
        position, slowAttackBottom, slowAttackMiddle[vintage], slowAttackTop[vintage]);
}

inline float slowReleaseSeconds(float position, bool vintage)
{
    return logInterpolate(
        position, slowReleaseBottom, slowReleaseMiddle[vintage], slowReleaseTop[vintage]);
}

// The cell's detection threshold sits below the control by an amount that
// depends on the control itself (dB).
inline float thresholdOffset(float threshold)
{
    for (int i = 0; i < 5; ++i) {
        if (threshold <= thresholdLevels[i + 1]) {
            const float f = std::clamp(
                (threshold - thresholdLevels[i]) / (thresholdLevels[i + 1] - thresholdLevels[i]),
                0.0f, 1.0f);
            return thresholdOffsets[i] + (thresholdOffsets[i + 1] - thresholdOffsets[i]) * f;
        }
    }
    return thresholdOffsets[5];
}

// Third-harmonic depth of "Fixed" against gain reduction (dB).
inline float fixedColor(float gr, bool vintage)
{
    const float* x = vintage ? fixedColourVintageX : fixedColourModernX;
    const float* y = vintage ? fixedColourVintageY : fixedColourModernY;
    for (int k = 1; k < 8; ++k) {
        if (gr <= x[k]) {
            const float t = std::clamp((gr - x[k - 1]) / (x[k] - x[k - 1]), 0.0f, 1.0f);
            return y[k - 1] + (y[k] - y[k - 1]) * t;
        }
    }
    return y[7];
}

// Colour depth of the manual modes against the attack and release positions
// (0 ... 1): bilinear in the logarithms of the grid, so it moves
// geometrically between grid points.
inline float timingScale(float attack, float release, bool vintage)
{
    const float(*table)[5] = vintage ? timingColourVintage : timingColourModern;
    const float a = attack * 4.0f;
    const float b = release * 4.0f;
    const int i = std::min(static_cast<int>(a), 3);
    const int j = std::min(static_cast<int>(b), 3);
    const float fa = a - static_cast<float>(i);
    const float fb = b - static_cast<float>(j);
    const float top
        = (1.0f - fb) * portable::log(table[i][j]) + fb * portable::log(table[i][j + 1]);
    const float bottom
        = (1.0f - fb) * portable::log(table[i + 1][j]) + fb * portable::log(table[i + 1][j + 1]);
    return portable::exp((1.0f - fa) * top + fa * bottom);
}

// Make-up gain actually applied (dB) for a Gain control setting (dB).
inline float calibratedGain(float display, bool vintage)
{
    const float position = std::clamp(display, 0.0f, maximumGainDb);
    const float* values = vintage ? makeUpVintage : makeUpModern;
    const int i = std::min(static_cast<int>(position), 29);
    const float f = position - static_cast<float>(i);
    return values[i] + (values[i + 1] - values[i]) * f;
}

} // namespace kiln::calibration
