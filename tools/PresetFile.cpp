#include "PresetFile.h"

#include <algorithm>
#include <cstring>

#include "Plugin.h"

namespace render {

namespace {

constexpr uint32_t tag(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24)
        | (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16)
        | (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8)
        | static_cast<uint32_t>(static_cast<unsigned char>(d));
}

constexpr uint32_t fileTag = tag('C', 'c', 'n', 'K');
constexpr uint32_t chunkPresetTag = tag('F', 'P', 'C', 'h');
constexpr uint32_t parameterPresetTag = tag('F', 'x', 'C', 'k');
constexpr uint32_t chunkBankTag = tag('F', 'B', 'C', 'h');
constexpr uint32_t parameterBankTag = tag('F', 'x', 'B', 'k');
constexpr uint32_t formatVersion = 1;

void putBig(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

uint32_t bigWord(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
        | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

PresetParse refuse(std::string why)
{
    PresetParse parse;
    parse.error = std::move(why);
    return parse;
}

} // namespace

std::vector<uint8_t> encodePreset(const Preset& preset)
{
    std::vector<uint8_t> out;
    out.reserve(presetHeaderBytes + preset.chunk.size());
    putBig(out, fileTag);
    putBig(out, static_cast<uint32_t>(presetHeaderBytes - 8 + preset.chunk.size()));
    putBig(out, chunkPresetTag);
    putBig(out, formatVersion);
    putBig(out, static_cast<uint32_t>(preset.fxId));
    putBig(out, static_cast<uint32_t>(preset.fxVersion));
    putBig(out, static_cast<uint32_t>(preset.parameterCount));
    // The name field always ends in a zero byte: hosts read it as a C string.
    size_t nameLength = std::min(preset.programName.size(), presetNameBytes - 1);
    for (size_t i = 0; i < presetNameBytes; ++i)
        out.push_back(i < nameLength ? static_cast<uint8_t>(preset.programName[i]) : 0);
    putBig(out, static_cast<uint32_t>(preset.chunk.size()));
    out.insert(out.end(), preset.chunk.begin(), preset.chunk.end());
    return out;
}

PresetParse decodePreset(const uint8_t* bytes, size_t size)
{
    if (size < 8 || bytes == nullptr)
        return refuse("truncated: " + std::to_string(size) + " bytes, a preset is at least "
            + std::to_string(presetHeaderBytes));
    if (bigWord(bytes) != fileTag)
        return refuse("not a VST 2 preset file (it does not start with CcnK)");
    uint32_t byteSize = bigWord(bytes + 4);
    if (size < presetHeaderBytes)
        return refuse("truncated: " + std::to_string(size) + " bytes, a preset is at least "
            + std::to_string(presetHeaderBytes));
    uint32_t kind = bigWord(bytes + 8);
    if (kind == parameterPresetTag)
        return refuse("a preset of parameter values (FxCk); only presets that carry the "
                      "plug-in's state chunk (FPCh) can be loaded");
    if (kind == chunkBankTag || kind == parameterBankTag)
        return refuse("a bank of programs, not a single-program preset (FPCh)");
    if (kind != chunkPresetTag)
        return refuse("unknown preset kind " + host::fourCharacterCode(static_cast<int32_t>(kind))
            + "; expected a chunk preset (FPCh)");
    if (static_cast<uint64_t>(byteSize) + 8 != size)
        return refuse("the header gives " + std::to_string(static_cast<uint64_t>(byteSize) + 8)
            + " bytes, the file holds " + std::to_string(size)
            + " (truncated or with bytes appended)");
    uint32_t version = bigWord(bytes + 12);
    if (version != formatVersion)
        return refuse(
            "preset format version " + std::to_string(version) + "; only version 1 is known");

    Preset preset;
    preset.fxId = static_cast<int32_t>(bigWord(bytes + 16));
    preset.fxVersion = static_cast<int32_t>(bigWord(bytes + 20));
    preset.parameterCount = static_cast<int32_t>(bigWord(bytes + 24));
    if (preset.parameterCount < 0)
        return refuse("negative parameter count " + std::to_string(preset.parameterCount));
    const uint8_t* name = bytes + 28;
    size_t nameLength = 0;
    while (nameLength < presetNameBytes && name[nameLength] != 0)
        ++nameLength;
    preset.programName.assign(reinterpret_cast<const char*>(name), nameLength);

    uint32_t chunkSize = bigWord(bytes + 56);
    size_t available = size - presetHeaderBytes;
    if (chunkSize != available)
        return refuse("the header gives a chunk of " + std::to_string(chunkSize)
            + " bytes, the file holds " + std::to_string(available));
    preset.chunk.assign(bytes + presetHeaderBytes, bytes + size);

    PresetParse parse;
    parse.ok = true;
    parse.preset = std::move(preset);
    return parse;
}

bool presetBelongsTo(const Preset& preset, int32_t uniqueId, std::string& error)
{
    if (preset.fxId == uniqueId)
        return true;
    error = "a preset of another plug-in (ID " + host::fourCharacterCode(preset.fxId)
        + "), not of this one (ID " + host::fourCharacterCode(uniqueId) + ")";
    return false;
}

} // namespace render
