// The LV2 plug-in's identity and port layout, shared by the shell and the
// generator of its description files. The URI, the port indexes and the
// symbols are fixed for good: hosts store them in their sessions. Each is
// written once, as a literal, in the parameter description
// (ParameterTable.h); this header only arranges them by port.
#pragma once

#include "ParameterTable.h"

namespace lv2ports {

inline constexpr const char* pluginUri = kiln::lv2Uri;
// Preset i is this prefix followed by the program number.
inline constexpr const char* presetUriPrefix = "urn:varnholt:marrowlight:preset:";
inline constexpr const char* binaryName = "Marrowlight.so";
// The stereo groups the audio ports form, input and output.
inline constexpr const char* inputGroupUri = "urn:varnholt:marrowlight:in";
inline constexpr const char* outputGroupUri = "urn:varnholt:marrowlight:out";

enum : int {
    inLeft = kiln::lv2AudioPorts[0].lv2Port,
    inRight = kiln::lv2AudioPorts[1].lv2Port,
    outLeft = kiln::lv2AudioPorts[2].lv2Port,
    outRight = kiln::lv2AudioPorts[3].lv2Port,
    enabled = kiln::lv2EnabledPort.lv2Port,
    latency = kiln::lv2LatencyPort.lv2Port,
    count = kiln::lv2PortCount,
};

// What a port is: which kind, and which of its kind (the channel, the state
// slot, the reading's place in parameter order).
enum class Role { audioIn, audioOut, setting, enabled, reading, latency };

struct Port {
    Role role;
    int which;
};

struct PortMap {
    Port port[count];
};

constexpr PortMap makePortMap()
{
    PortMap map {};
    map.port[inLeft] = { Role::audioIn, 0 };
    map.port[inRight] = { Role::audioIn, 1 };
    map.port[outLeft] = { Role::audioOut, 0 };
    map.port[outRight] = { Role::audioOut, 1 };
    map.port[enabled] = { Role::enabled, 0 };
    map.port[latency] = { Role::latency, 0 };
    for (int slot = 0; slot < kiln::stateCount; ++slot)
        map.port[kiln::describe(kiln::slotParameter(slot)).lv2Port] = { Role::setting, slot };
    for (int i = 0; i < kiln::readingCount; ++i)
        map.port[kiln::describe(kiln::readingParameter(i)).lv2Port] = { Role::reading, i };
    return map;
}

// What each port index is, in port order.
inline constexpr PortMap portMap = makePortMap();

constexpr const Port& port(int index)
{
    return portMap.port[index];
}

constexpr bool isAudio(int index)
{
    return port(index).role == Role::audioIn || port(index).role == Role::audioOut;
}

// The port of a state slot's setting, and of the i-th reading.
constexpr int settingPort(int slot)
{
    return kiln::describe(kiln::slotParameter(slot)).lv2Port;
}

constexpr int readingPort(int i)
{
    return kiln::describe(kiln::readingParameter(i)).lv2Port;
}

} // namespace lv2ports
