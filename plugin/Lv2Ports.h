// The LV2 plug-in's identity and port layout, shared by the shell and the
// generator of its description files. The URI, the port indexes and the
// symbols are fixed for good: hosts store them in their sessions.
#pragma once

#include "ParameterTable.h"

namespace lv2ports {

inline constexpr const char* pluginUri = "urn:varnholt:marrowlight";
// Preset i is this prefix followed by the program number.
inline constexpr const char* presetUriPrefix = "urn:varnholt:marrowlight:preset:";
inline constexpr const char* binaryName = "Marrowlight.so";
// The stereo groups the audio ports form, input and output.
inline constexpr const char* inputGroupUri = "urn:varnholt:marrowlight:in";
inline constexpr const char* outputGroupUri = "urn:varnholt:marrowlight:out";

// Audio, then the 13 stored settings in state-slot order, the host's
// enable switch, the five readings in parameter order, and the latency.
enum : int {
    inLeft,
    inRight,
    outLeft,
    outRight,
    firstSetting,
    enabled = firstSetting + kiln::stateCount,
    firstReading,
    latency = firstReading + 5,
    count,
};

inline constexpr const char* audioSymbols[4] = { "in_l", "in_r", "out_l", "out_r" };
inline constexpr const char* audioNames[4] = { "In L", "In R", "Out L", "Out R" };

// Parameter index of each reading port, in port order.
inline constexpr int readingParameters[5]
    = { kiln::parameter::grReading, kiln::parameter::inputReading, kiln::parameter::outputReading,
          kiln::parameter::needle, kiln::parameter::active };

// The parameter index of each state slot.
constexpr int slotParameter(int slot)
{
    for (int i = 0; i < kiln::parameterCount; ++i)
        if (kiln::parameterTable[i].slot == slot)
            return i;
    return -1;
}

} // namespace lv2ports
