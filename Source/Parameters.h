// kiln::Parameters: the engine's settings, in physical units, and the list
// of their fields that the engine's set-up cache compares and its
// conditioning walks. The stages' configure steps read them: each stage's
// header includes this one.
#pragma once

#include <tuple>

#include "FieldList.h"
#include "ParameterTable.h"

namespace kiln {

// The engine's settings, in physical units. A new record holds each
// parameter's fallback.
struct Parameters {
    float gainDb = describe(parameter::gain).fallback;
    float ratio = describe(parameter::ratio).fallback;
    float thresholdDb = describe(parameter::threshold).fallback;
    float attackMs = describe(parameter::attack).fallback;
    float releaseSeconds = describe(parameter::release).fallback;
    // 0 "Fixed", 1 "Manual", 2 "Fix+Man"
    int timing = static_cast<int>(describe(parameter::timing).fallback);
    int sidechain = 0; // 1 = external side-chain input, anything else internal
    // 0 = side-chain high-pass off
    float sidechainHz = describe(parameter::sidechainFilter).fallback;
    float mix = describe(parameter::mix).fallback;
    bool power = describe(parameter::power).fallback > 0.5f;
    bool bypass = describe(parameter::bypass).fallback > 0.5f;
    bool vintage = describe(parameter::version).fallback < 0.5f; // Version's detent 0
};

// Every field of Parameters, each with the parameter it is conditioned by.
// The set-up cache compares through this list and setParameters conditions
// through it, so a field missing here would go unseen: that fails to build.
inline constexpr auto parameterFields = std::make_tuple(field(&Parameters::gainDb, parameter::gain),
    field(&Parameters::ratio, parameter::ratio),
    field(&Parameters::thresholdDb, parameter::threshold),
    field(&Parameters::attackMs, parameter::attack),
    field(&Parameters::releaseSeconds, parameter::release),
    field(&Parameters::timing, parameter::timing),
    // No parameter sets the external key: the shells have none to offer.
    field(&Parameters::sidechain, parameter::none),
    field(&Parameters::sidechainHz, parameter::sidechainFilter),
    field(&Parameters::mix, parameter::mix), field(&Parameters::power, parameter::power),
    field(&Parameters::bypass, parameter::bypass), field(&Parameters::vintage, parameter::version));
static_assert(listsEveryField<Parameters>(parameterFields),
    "a field of Parameters is missing from parameterFields, or named twice");

} // namespace kiln
