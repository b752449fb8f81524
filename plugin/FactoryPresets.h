// The twelve read-only factory programs. Each holds the normalised values of
// the state parameters in state-slot order: Gain, Ratio, Thresh, Attack,
// Release, Timing, SC Src, SC HPF, Mix, Power, Bypass, Version, Meter.
// Program 0 is the parameters' defaults, which a new instance holds.
#pragma once

#include "ParameterTable.h"

namespace factory {

struct Preset {
    const char* name;
    float values[kiln::stateCount];
};

// A program of exactly one value per state slot: a stored setting added
// later does not build until every program gives it a value.
template <class... V>
constexpr Preset program(const char* name, V... values)
{
    static_assert(sizeof...(V) == kiln::stateCount, "a program holds one value per state slot");
    return { name, { values... } };
}

// The parameters' defaults, under a program's name.
constexpr Preset defaults(const char* name)
{
    Preset preset { name, {} };
    for (int slot = 0; slot < kiln::stateCount; ++slot)
        preset.values[slot] = kiln::describe(kiln::slotParameter(slot)).defaultValue;
    return preset;
}

constexpr int presetCount = 12;

// clang-format off
constexpr Preset presets[presetCount] = {
    defaults("Lead Vocal Before EQ"),
    program("Acoustic Guitar Parallel",
        0.07641196f, 0.75f, 0.345f, 0.6f, 0.215f, 0.5f, 0.0f, 0.0f, 0.6f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Banjo Warmth",
        0.33554816f, 0.75f, 0.35f, 0.8f, 0.4f, 0.5f, 0.0f, 1.0f, 0.72f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Lead Vocal Smooth",
        0.31893688f, 0.25f, 0.5833333f, 0.205f, 0.275f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Clap Room Lift",
        0.25249168f, 0.3375f, 0.4f, 0.395f, 0.33f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Lead Vocal After EQ",
        0.069767445f, 0.125f, 0.545f, 0.3f, 0.3f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Group Glue",
        0.003322259f, 0.5f, 0.65166664f, 0.5f, 0.88f, 0.5f, 0.0f, 1.0f, 0.85f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Piano Parallel Lift",
        0.07641196f, 0.75f, 0.345f, 0.6f, 0.215f, 0.5f, 0.0f, 0.0f, 0.6f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Bass Weight",
        0.2192691f, 0.725f, 0.53f, 0.33f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Snare Top Punch",
        0.1627907f, 0.725f, 0.475f, 0.31f, 0.325f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Mono Drum Room",
        0.11960133f, 0.8f, 0.28166667f, 0.705f, 0.15f, 0.5f, 0.0f, 0.5f, 0.8f, 1.0f, 0.0f, 1.0f, 0.5f),
    program("Electric Guitar Picking",
        0.04318937f, 0.125f, 0.33666667f, 0.7f, 0.16f, 0.5f, 0.0f, 1.0f, 0.7f, 1.0f, 0.0f, 1.0f, 0.5f),
};
// clang-format on

} // namespace factory
