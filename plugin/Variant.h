// The three plug-ins built from the one engine: Marrowlight (stereo),
// Marrowlight Mono (one input, one output) and Marrowlight SC (the stereo
// plug-in with a stereo key input). What differs between them is written
// here, once; everything else (parameters, programs, behaviour) is shared.
//
// Each plug-in's identity is what hosts store to find it again: its VST 2
// unique ID, its LV2 URI, its CLAP id and its VST 3 class id. They are
// fixed for good, written as literals, and pinned in
// tests/shell/StoredFormatTest.cpp. The stereo plug-in's are the ones it has
// always had.
#pragma once

#include <cstdint>

#include "ParameterTable.h"

namespace variant {

enum class Kind : int { stereo = 0, mono = 1, sidechain = 2 };

struct Identity {
    Kind kind;
    const char* name; // what hosts list it as
    int32_t vst2Id; // four characters, most significant first
    const char* vst2Object; // the VST 2 object's file name
    const char* lv2Uri;
    const char* lv2Prefix; // of its presets' and port groups' URIs
    const char* ttlName; // its description file in the bundle
    const char* presetsName; // its presets' file in the bundle
    const char* comment;
    int mainChannels; // input and output channels
    int keyChannels; // key input channels
    const char* clapId; // its id in the one CLAP object
    const char* clapChannels; // the CLAP feature naming its channels
    const char* vst3Class; // the VST 3 class id's 16 bytes, as text
    const char* vst3SubCategories;
};

inline constexpr Identity stereo = { Kind::stereo, "Marrowlight", 0x514D5256, // "QMRV"
    "Marrowlight.so", kiln::lv2Uri, "urn:varnholt:marrowlight", "Marrowlight.ttl", "presets.ttl",
    "A stereo compressor modelled on an optical gain cell.", 2, 0, kiln::clapPluginId, "stereo",
    "VarnholtMarrowl3", "Fx|Dynamics" };
inline constexpr Identity mono = { Kind::mono, "Marrowlight Mono", 0x514D524D, // "QMRM"
    "MarrowlightMono.so", "urn:varnholt:marrowlight-mono", "urn:varnholt:marrowlight-mono",
    "MarrowlightMono.ttl", "presets-mono.ttl",
    "A mono compressor modelled on an optical gain cell.", 1, 0, "com.varnholt.marrowlight-mono",
    "mono", "VarnholtMarrowlM", "Fx|Dynamics|Mono" };
inline constexpr Identity sidechain = { Kind::sidechain, "Marrowlight SC", 0x514D5253, // "QMRS"
    "MarrowlightSC.so", "urn:varnholt:marrowlight-sc", "urn:varnholt:marrowlight-sc",
    "MarrowlightSC.ttl", "presets-sc.ttl",
    "A stereo compressor modelled on an optical gain cell, keyed by its own input or by a "
    "stereo side-chain input.",
    2, 2, "com.varnholt.marrowlight-sc", "stereo", "VarnholtMarrowlS", "Fx|Dynamics" };

inline constexpr const Identity* all[3] = { &stereo, &mono, &sidechain };

constexpr const Identity& of(Kind kind)
{
    return *all[static_cast<int>(kind)];
}

// Each plug-in's parameter description: the side-chain plug-in's SC Src
// offers Ext.
constexpr kiln::ParameterSet parametersOf(Kind kind)
{
    return kiln::parameterSet(of(kind).keyChannels > 0);
}

} // namespace variant
