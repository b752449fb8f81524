// The one description of Marrowlight's 18 parameters: what each is called,
// its unit, its physical range, how a host's 0..1 value becomes that range,
// its detents, its OFF point and how it is shown. The engine reads the
// ranges, fallbacks and OFF points when it conditions its Parameters; the
// plug-in shells and the LV2 description generator read all of it. Nothing
// here knows of a plug-in format.
#pragma once

namespace kiln {

// Parameter indexes, in the order hosts of the normalised interface see them.
namespace parameter {
enum : int {
    gain,
    ratio,
    threshold,
    attack,
    release,
    timing,
    sidechainSource,
    sidechainFilter,
    mix,
    power,
    bypass,
    grReading,
    inputReading,
    outputReading,
    version,
    meter,
    needle,
    active,
    count,
};
} // namespace parameter

constexpr int parameterCount = parameter::count;
constexpr int controlCount = 11; // the front-panel controls, indexes 0..10
constexpr int stateCount = 13; // what programs and stored state carry

// What a host may do with a parameter: a continuous control is stored as
// sent (after clamping), a stepped one snaps to its detents, a fixed one is
// always at its first detent, and a reading is written only by the audio path.
enum class Kind { continuous, stepped, fixed, reading };

// How a normalised value n in 0..1 becomes the physical value:
// linear lo + n (hi - lo); logarithmic lo (hi / lo)^n; steps picks detent
// lround(span n), halves upward; toggle is on only above one half, so 0.5 is
// off; none for what is not mapped (the readings).
enum class Mapping { linear, logarithmic, steps, toggle, none };

enum class Unit { none, db, ratio, ms, s, hz, percent };

// Where a control switches its stage off: at or below the point (Gain), at
// or above it (Thresh), or nowhere.
enum class Off { none, atOrBelow, atOrAbove };

struct ParameterInfo {
    const char* name; // at most 7 characters: hosts show it in an 8-byte field
    const char* symbol; // a C identifier, stable: hosts store it in sessions
    const char* label; // unit label beside the value, at most 7 characters
    Unit unit;
    Kind kind;
    Mapping mapping;
    // The physical range: the mapping's ends and the engine's clamp.
    float lo, hi;
    float fallback; // what the engine takes in place of a value that is not finite
    int span; // steps between the first and last detent; 0 when continuous
    const float* stepValues; // physical value of each detent (span + 1 of them)
    const char* const* stepNames; // text of each detent
    Off off;
    float offPoint;
    const char* format; // printf format of the shown value
    float displayScale; // the shown value is the physical one times this
    int slot; // place in programs and stored state, -1 for the readings
    bool automatable;
};

namespace detail {
inline constexpr float timingValues[] = { 0.0f, 1.0f, 2.0f };
inline constexpr const char* timingNames[] = { "Fixed", "Manual", "Fix+Man" };
inline constexpr float sourceValues[] = { 0.0f };
inline constexpr const char* sourceNames[] = { "Int" };
// The side-chain high-pass corners of the three detents, in Hz; 0 is off.
inline constexpr float filterValues[] = { 0.0f, 80.0f, 220.0f };
inline constexpr const char* filterNames[] = { "OFF", "80", "220" };
inline constexpr float toggleValues[] = { 0.0f, 1.0f };
inline constexpr const char* switchNames[] = { "OFF", "ON" };
// Stored 1 for Modern: the voicing the programs and a new instance use.
inline constexpr const char* versionNames[] = { "Vintage", "Modern" };
inline constexpr float meterValues[] = { 0.0f, 1.0f, 2.0f };
inline constexpr const char* meterNames[] = { "Input", "GR", "Output" };
} // namespace detail

// clang-format off
inline constexpr ParameterInfo parameterTable[parameterCount] = {
    { "Gain", "gain", "dB", Unit::db, Kind::continuous, Mapping::linear, -0.1f, 30.0f, 0.0f,
      0, nullptr, nullptr, Off::atOrBelow, -0.05f, "%.1f", 1.0f, 0, true },
    { "Ratio", "ratio", "", Unit::ratio, Kind::continuous, Mapping::linear, 2.0f, 10.0f, 4.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.1f:1", 1.0f, 1, true },
    { "Thresh", "threshold", "dB", Unit::db, Kind::continuous, Mapping::linear, -40.0f, 20.0f, -20.0f,
      0, nullptr, nullptr, Off::atOrAbove, 19.95f, "%.1f", 1.0f, 2, true },
    { "Attack", "attack", "ms", Unit::ms, Kind::continuous, Mapping::logarithmic, 0.5f, 300.0f, 10.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.1f", 1.0f, 3, true },
    { "Release", "release", "s", Unit::s, Kind::continuous, Mapping::logarithmic, 0.05f, 10.0f, 0.3f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.2f", 1.0f, 4, true },
    { "Timing", "timing", "", Unit::none, Kind::stepped, Mapping::steps, 0.0f, 2.0f, 1.0f,
      2, detail::timingValues, detail::timingNames, Off::none, 0.0f, "%.0f", 1.0f, 5, true },
    { "SC Src", "sc_source", "", Unit::none, Kind::fixed, Mapping::steps, 0.0f, 0.0f, 0.0f,
      0, detail::sourceValues, detail::sourceNames, Off::none, 0.0f, "%.0f", 1.0f, 6, false },
    { "SC HPF", "sc_hpf", "Hz", Unit::hz, Kind::stepped, Mapping::steps, 0.0f, 220.0f, 0.0f,
      2, detail::filterValues, detail::filterNames, Off::none, 0.0f, "%.0f", 1.0f, 7, true },
    { "Mix", "mix", "%", Unit::percent, Kind::continuous, Mapping::linear, 0.0f, 1.0f, 1.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.0f", 100.0f, 8, true },
    { "Power", "power", "", Unit::none, Kind::stepped, Mapping::toggle, 0.0f, 1.0f, 1.0f,
      1, detail::toggleValues, detail::switchNames, Off::none, 0.0f, "%.0f", 1.0f, 9, true },
    { "Bypass", "bypass", "", Unit::none, Kind::stepped, Mapping::toggle, 0.0f, 1.0f, 0.0f,
      1, detail::toggleValues, detail::switchNames, Off::none, 0.0f, "%.0f", 1.0f, 10, true },
    { "GR", "gr", "dB", Unit::db, Kind::reading, Mapping::none, 0.0f, 30.0f, 0.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.1f", 1.0f, -1, false },
    { "Input", "input", "dB", Unit::db, Kind::reading, Mapping::none, -60.0f, 6.0f, -180.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.1f", 1.0f, -1, false },
    { "Output", "output", "dB", Unit::db, Kind::reading, Mapping::none, -60.0f, 6.0f, -180.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.1f", 1.0f, -1, false },
    { "Version", "version", "", Unit::none, Kind::stepped, Mapping::steps, 0.0f, 1.0f, 1.0f,
      1, detail::toggleValues, detail::versionNames, Off::none, 0.0f, "%.0f", 1.0f, 11, true },
    { "Meter", "meter", "", Unit::none, Kind::stepped, Mapping::steps, 0.0f, 2.0f, 1.0f,
      2, detail::meterValues, detail::meterNames, Off::none, 0.0f, "%.0f", 1.0f, 12, true },
    { "Needle", "needle", "", Unit::none, Kind::reading, Mapping::none, 0.0f, 1.0f, 1.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.3f", 1.0f, -1, false },
    { "Active", "active", "", Unit::none, Kind::reading, Mapping::none, 0.0f, 1.0f, 1.0f,
      0, nullptr, nullptr, Off::none, 0.0f, "%.0f", 1.0f, -1, false },
};
// clang-format on

constexpr const ParameterInfo& describe(int index)
{
    return parameterTable[index];
}

// Whether a physical value lies at the parameter's OFF position.
constexpr bool isOff(const ParameterInfo& info, float value)
{
    return info.off == Off::atOrBelow ? value <= info.offPoint
                                      : (info.off == Off::atOrAbove && value >= info.offPoint);
}

// A level below this is shown as minus infinity.
constexpr float silentDb = -90.0f;

namespace detail {
constexpr bool slotsAreConsistent()
{
    int seen[stateCount] = {};
    for (const ParameterInfo& info : parameterTable) {
        if ((info.slot < 0) != (info.kind == Kind::reading))
            return false;
        if (info.slot >= 0 && ++seen[info.slot] != 1)
            return false;
    }
    return true;
}
} // namespace detail

static_assert(detail::slotsAreConsistent(), "every stored setting has one slot, readings none");

} // namespace kiln
