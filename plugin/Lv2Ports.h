// The LV2 plug-ins' identities and port layouts, shared by the shell and the
// generator of their description files. The stereo plug-in's are below
// under their own names; the mono and side-chain plug-ins' (Variant.h) come
// from the same description by a fixed rule, in Layout. The URIs, the port
// indexes and the symbols are fixed for good: hosts store them in their
// sessions. Each is written once, as a literal, in the parameter
// description (ParameterTable.h) or here; this header only arranges them by
// port.
#pragma once

#include "ParameterTable.h"
#include "Variant.h"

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

// The mono plug-in's audio ports, input then output. Its other ports are
// the stereo plug-in's, each two places lower, since LV2 numbers a plug-in's
// ports from 0 without a gap: gain is 2, the latency report 21.
inline constexpr kiln::PortInfo monoAudioPorts[2] = { { 0, "in", "In" }, { 1, "out", "Out" } };
constexpr int monoShift = 2;
// The side-chain plug-in's key input, left and right, after every port of
// the stereo plug-in, whose ports it has under the same indexes.
inline constexpr kiln::PortInfo keyPorts[2]
    = { { kiln::lv2PortCount, "key_l", "Key L" }, { kiln::lv2PortCount + 1, "key_r", "Key R" } };

// What a port is: which kind, and which of its kind (the channel, the state
// slot, the reading's place in parameter order).
enum class Role { audioIn, audioOut, setting, enabled, reading, latency, keyIn };

struct Port {
    Role role;
    int which;
};

constexpr int largestCount = kiln::lv2PortCount + 2;

// A plug-in's ports: what each index is, and the index of each thing.
struct Layout {
    int count;
    Port port[largestCount];
    int audioIn[2], audioOut[2], keyIn[2]; // by channel; -1 where there is none
    int setting[kiln::stateCount]; // by state slot
    int reading[kiln::readingCount]; // in parameter order
    int enabled, latency;
};

constexpr Layout makeLayout(variant::Kind kind)
{
    const variant::Identity& identity = variant::of(kind);
    const int shift = kind == variant::Kind::mono ? monoShift : 0;
    Layout layout {};
    layout.count = kiln::lv2PortCount - shift + identity.keyChannels;
    for (int c = 0; c < 2; ++c) {
        const bool here = c < identity.mainChannels;
        layout.audioIn[c] = !here         ? -1
            : kind == variant::Kind::mono ? monoAudioPorts[0].lv2Port
                                          : kiln::lv2AudioPorts[c].lv2Port;
        layout.audioOut[c] = !here        ? -1
            : kind == variant::Kind::mono ? monoAudioPorts[1].lv2Port
                                          : kiln::lv2AudioPorts[2 + c].lv2Port;
        layout.keyIn[c] = c < identity.keyChannels ? keyPorts[c].lv2Port : -1;
        if (layout.audioIn[c] >= 0)
            layout.port[layout.audioIn[c]] = { Role::audioIn, c };
        if (layout.audioOut[c] >= 0)
            layout.port[layout.audioOut[c]] = { Role::audioOut, c };
        if (layout.keyIn[c] >= 0)
            layout.port[layout.keyIn[c]] = { Role::keyIn, c };
    }
    layout.enabled = kiln::lv2EnabledPort.lv2Port - shift;
    layout.latency = kiln::lv2LatencyPort.lv2Port - shift;
    layout.port[layout.enabled] = { Role::enabled, 0 };
    layout.port[layout.latency] = { Role::latency, 0 };
    for (int slot = 0; slot < kiln::stateCount; ++slot) {
        layout.setting[slot] = kiln::describe(kiln::slotParameter(slot)).lv2Port - shift;
        layout.port[layout.setting[slot]] = { Role::setting, slot };
    }
    for (int i = 0; i < kiln::readingCount; ++i) {
        layout.reading[i] = kiln::describe(kiln::readingParameter(i)).lv2Port - shift;
        layout.port[layout.reading[i]] = { Role::reading, i };
    }
    return layout;
}

// Each plug-in's, by its Kind.
inline constexpr Layout layouts[3] = { makeLayout(variant::Kind::stereo),
    makeLayout(variant::Kind::mono), makeLayout(variant::Kind::sidechain) };

constexpr const Layout& layoutOf(variant::Kind kind)
{
    return layouts[static_cast<int>(kind)];
}

// Every index from 0 to count - 1 is one port, and each thing has one port.
constexpr bool coversEveryIndex(const Layout& layout)
{
    int seen[largestCount] = {};
    int things = 2 + kiln::stateCount + kiln::readingCount;
    for (int c = 0; c < 2; ++c)
        for (int index : { layout.audioIn[c], layout.audioOut[c], layout.keyIn[c] })
            if (index >= 0) {
                ++things;
                if (index >= layout.count || ++seen[index] != 1)
                    return false;
            }
    for (int index : layout.setting)
        if (index < 0 || index >= layout.count || ++seen[index] != 1)
            return false;
    for (int index : layout.reading)
        if (index < 0 || index >= layout.count || ++seen[index] != 1)
            return false;
    for (int index : { layout.enabled, layout.latency })
        if (index < 0 || index >= layout.count || ++seen[index] != 1)
            return false;
    return things == layout.count;
}

static_assert(
    coversEveryIndex(layouts[0]) && coversEveryIndex(layouts[1]) && coversEveryIndex(layouts[2]),
    "each plug-in's ports are numbered from 0 without a gap, one index each");

// The stereo plug-in's, as the stereo plug-in's tests and tools read them.
struct PortMap {
    Port port[count];
};

constexpr PortMap makePortMap()
{
    PortMap map {};
    for (int i = 0; i < count; ++i)
        map.port[i] = layouts[0].port[i];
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
