// The VST 2 single-program preset file that carries a plug-in's opaque
// state chunk (an .fxp file of kind "FPCh"). Every field is big-endian and is
// written and read byte by byte, so the codec behaves the same on every
// target and never reads past the bytes it is given.
//
// Layout: "CcnK", byte size (file size - 8), "FPCh", format version 1, fx ID
// (the plug-in's uniqueID), fx version, parameter count, a 28-byte program
// name, chunk size, then the chunk itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

constexpr size_t presetHeaderBytes = 60;
constexpr size_t presetNameBytes = 28;

// One parsed preset: what the header says about the plug-in it belongs to,
// and the chunk to hand to that plug-in.
struct Preset {
    int32_t fxId = 0;
    int32_t fxVersion = 0;
    int32_t parameterCount = 0;
    std::string programName; // at most 27 characters are written
    std::vector<uint8_t> chunk;
};

// Either a preset or a one-line reason why the bytes are not one.
struct PresetParse {
    bool ok = false;
    Preset preset;
    std::string error;
};

std::vector<uint8_t> encodePreset(const Preset& preset);

// A pure function of the bytes: checks every header field and that the
// chunk size agrees with the bytes that follow the header.
PresetParse decodePreset(const uint8_t* bytes, size_t size);

// Whether a parsed preset belongs to the plug-in with this uniqueID; if not,
// sets error to a one-line reason naming both plug-ins.
bool presetBelongsTo(const Preset& preset, int32_t uniqueId, std::string& error);

} // namespace render
