// Fuzz target: the render tool's preset-file reader, a pure function from
// bytes to a parsed preset or a reason.
//
// Checked: a refusal carries a one-line reason and an acceptance none; an
// accepted preset is exactly what its header and the bytes after it say (the
// file holds the header and the chunk, nothing more, nothing less); and
// writing it out again gives a file that reads back as the same preset.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PresetFile.h"

namespace {

uint32_t bigWord(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16
        | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

bool samePreset(const render::Preset& a, const render::Preset& b)
{
    return a.fxId == b.fxId && a.fxVersion == b.fxVersion && a.parameterCount == b.parameterCount
        && a.programName == b.programName && a.chunk == b.chunk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    render::PresetParse parse = render::decodePreset(data, size);
    if (!parse.ok) {
        FUZZ_CHECK(!parse.error.empty(), "a refused preset of %zu bytes gives no reason", size);
        FUZZ_CHECK(parse.error.find('\n') == std::string::npos, "the reason spans lines: %s",
            parse.error.c_str());
        return 0;
    }
    FUZZ_CHECK(
        parse.error.empty(), "an accepted preset comes with a reason: %s", parse.error.c_str());
    const render::Preset& preset = parse.preset;
    FUZZ_CHECK(size == render::presetHeaderBytes + preset.chunk.size(),
        "%zu bytes accepted with a chunk of %zu", size, preset.chunk.size());
    FUZZ_CHECK(bigWord(data + 56) == preset.chunk.size(), "the chunk size field says %u",
        bigWord(data + 56));
    FUZZ_CHECK(preset.chunk.empty()
            || std::memcmp(
                   preset.chunk.data(), data + render::presetHeaderBytes, preset.chunk.size())
                == 0,
        "the chunk is not the bytes after the header");
    FUZZ_CHECK(static_cast<uint32_t>(preset.fxId) == bigWord(data + 16)
            && static_cast<uint32_t>(preset.fxVersion) == bigWord(data + 20)
            && static_cast<uint32_t>(preset.parameterCount) == bigWord(data + 24),
        "the header fields are not the ones read");
    FUZZ_CHECK(preset.programName.size() <= render::presetNameBytes
            && preset.programName.find('\0') == std::string::npos,
        "a program name of %zu bytes", preset.programName.size());

    std::vector<uint8_t> written = render::encodePreset(preset);
    render::PresetParse again = render::decodePreset(written.data(), written.size());
    FUZZ_CHECK(again.ok, "a preset written out is refused: %s", again.error.c_str());
    // The written name field always keeps its last byte for the terminator.
    render::Preset expected = preset;
    if (expected.programName.size() > render::presetNameBytes - 1)
        expected.programName.resize(render::presetNameBytes - 1);
    FUZZ_CHECK(samePreset(again.preset, expected), "a preset does not read back as written");

    std::string why;
    bool belongs = render::presetBelongsTo(preset, preset.fxId, why);
    FUZZ_CHECK(
        belongs && why.empty(), "a preset does not belong to its own plug-in: %s", why.c_str());
    belongs = render::presetBelongsTo(preset, preset.fxId ^ 1, why);
    FUZZ_CHECK(!belongs && !why.empty(), "a preset of another plug-in is taken");
    return 0;
}
