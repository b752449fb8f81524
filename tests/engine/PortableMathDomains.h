// What both checks of the portable functions need: a float's bits and back,
// whether an argument lies in a function's domain, and the arguments the
// engine gives the functions of parameter conditioning and coefficient
// design.
#pragma once

#include "ParameterTable.h"
#include "PortableMath.h"
#include "stages/Calibration.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

namespace portable_check {

inline float fromBits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline bool inDomain(kiln::portable::detail::Function function, float x)
{
    using namespace kiln::portable::detail;
    switch (function) {
    case Function::exp:
        return x >= expLowest && x <= expHighest;
    case Function::exp10:
        return x >= exp10Lowest && x <= exp10Highest;
    case Function::dbToGain:
        return x >= dbLowest && x <= dbHighest;
    default:
        return x >= FLT_MIN && x <= FLT_MAX;
    }
}

// The bases pow() gets, each with exponents 0 ... 1: the logarithmic
// controls' hi / lo, and the slow element's times middle / bottom and
// top / middle in both voicings.
inline std::vector<float> powBases()
{
    namespace cal = kiln::calibration;
    std::vector<float> bases;
    for (const kiln::ParameterInfo& info : kiln::parameterTable)
        if (info.mapping == kiln::Mapping::logarithmic)
            bases.push_back(info.hi / info.lo);
    for (int v = 0; v < 2; ++v) {
        bases.push_back(cal::slowAttackMiddle[v] / cal::slowAttackBottom);
        bases.push_back(cal::slowAttackTop[v] / cal::slowAttackMiddle[v]);
        bases.push_back(cal::slowReleaseMiddle[v] / cal::slowReleaseBottom);
        bases.push_back(cal::slowReleaseTop[v] / cal::slowReleaseMiddle[v]);
    }
    return bases;
}

// The rates the checks of the design functions visit: the common ones and
// the lowest the engine takes.
inline constexpr double designRates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0,
    48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0, 768000.0 };

// The engine's arguments of the double exp() at those rates: each smoother
// and pole, the side-chain filter's corners and the DC blocker.
inline std::vector<double> engineExpArguments()
{
    namespace cal = kiln::calibration;
    const double seconds[] = { cal::controlSmoothingSeconds, cal::meterSeconds, cal::switchSeconds,
        cal::fixedAttackSeconds, cal::fixedReleaseSeconds, cal::peakDecayFixedSeconds,
        cal::peakDecaySeconds, 1.0 / (cal::twoPi * cal::signedFirstCornerHz),
        1.0 / (cal::twoPi * cal::signedSecondCornerHz), 1.0 / (cal::twoPi * cal::squareLowCornerHz),
        1.0 / (cal::twoPi * cal::squareMeanCornerHz), 1.0 / (cal::twoPi * cal::squareHighCornerHz),
        cal::slowAttackBottom, cal::slowAttackTop[0], cal::slowReleaseTop[1], 0.00001 };
    std::vector<double> arguments;
    for (double sr : designRates) {
        for (double s : seconds)
            arguments.push_back(-1.0 / (sr * s));
        const kiln::ParameterInfo& filter = kiln::parameterTable[kiln::parameter::sidechainFilter];
        for (int i = 0; i <= filter.span; ++i)
            arguments.push_back((-cal::twoPi * static_cast<double>(filter.stepValues[i])) / sr);
        arguments.push_back(-cal::dcBlockerRadians / sr);
    }
    return arguments;
}

// The shelf's argument of sin() and cos() at those rates.
inline std::vector<double> shelfArguments()
{
    namespace cal = kiln::calibration;
    std::vector<double> arguments;
    for (double sr : designRates)
        arguments.push_back(
            cal::twoPi * std::min(cal::shelfCornerHz, cal::shelfCornerShareOfRate * sr) / sr);
    return arguments;
}

} // namespace portable_check
