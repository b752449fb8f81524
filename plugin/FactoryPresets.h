// The twelve read-only factory programs. Each holds the normalised values of
// the 13 state parameters in state-slot order: Gain, Ratio, Thresh, Attack,
// Release, Timing, SC Src, SC HPF, Mix, Power, Bypass, Version, Meter.
#pragma once

namespace factory {

struct Preset {
    const char* name;
    float values[13];
};

constexpr int presetCount = 12;

constexpr Preset presets[presetCount] = {
    {"Lead Vocal Before EQ",
     {0.003322259f, 0.5f, 0.49166667f, 0.605f, 0.3f, 0.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Acoustic Guitar Parallel",
     {0.07641196f, 0.75f, 0.345f, 0.6f, 0.215f, 0.5f, 0.0f, 0.0f, 0.6f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Banjo Warmth",
     {0.33554816f, 0.75f, 0.35f, 0.8f, 0.4f, 0.5f, 0.0f, 1.0f, 0.72f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Lead Vocal Smooth",
     {0.31893688f, 0.25f, 0.5833333f, 0.205f, 0.275f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Clap Room Lift",
     {0.25249168f, 0.3375f, 0.4f, 0.395f, 0.33f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Lead Vocal After EQ",
     {0.069767445f, 0.125f, 0.545f, 0.3f, 0.3f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Group Glue",
     {0.003322259f, 0.5f, 0.65166664f, 0.5f, 0.88f, 0.5f, 0.0f, 1.0f, 0.85f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Piano Parallel Lift",
     {0.07641196f, 0.75f, 0.345f, 0.6f, 0.215f, 0.5f, 0.0f, 0.0f, 0.6f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Bass Weight",
     {0.2192691f, 0.725f, 0.53f, 0.33f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Snare Top Punch",
     {0.1627907f, 0.725f, 0.475f, 0.31f, 0.325f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Mono Drum Room",
     {0.11960133f, 0.8f, 0.28166667f, 0.705f, 0.15f, 0.5f, 0.0f, 0.5f, 0.8f, 1.0f, 0.0f, 1.0f, 0.5f}},
    {"Electric Guitar Picking",
     {0.04318937f, 0.125f, 0.33666667f, 0.7f, 0.16f, 0.5f, 0.0f, 1.0f, 0.7f, 1.0f, 0.0f, 1.0f, 0.5f}},
};

}  // namespace factory
