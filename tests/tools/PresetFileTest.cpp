// The .fxp codec: the exact bytes it writes, and that the reader refuses
// every damaged or foreign file with a reason instead of reading past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PresetFile.h"

using render::decodePreset;
using render::encodePreset;
using render::Preset;

namespace {

constexpr int32_t marrowlightId = 0x514D5256; // "QMRV"
constexpr size_t marrowlightChunkBytes = 68;

Preset marrowlightPreset()
{
    Preset p;
    p.fxId = marrowlightId;
    p.fxVersion = 100;
    p.parameterCount = 18;
    p.programName = "Lead Vocal Before EQ";
    for (size_t i = 0; i < marrowlightChunkBytes; ++i)
        p.chunk.push_back(static_cast<uint8_t>(i * 7 + 1));
    return p;
}

uint32_t bigWordAt(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t { bytes[at] } << 24) | (uint32_t { bytes[at + 1] } << 16)
        | (uint32_t { bytes[at + 2] } << 8) | uint32_t { bytes[at + 3] };
}

void putBigWord(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(PresetFile, WritesTheStandardBigEndianLayout)
{
    std::vector<uint8_t> bytes = encodePreset(marrowlightPreset());
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "CcnK");
    EXPECT_EQ(bigWordAt(bytes, 4), 120u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "FPCh");
    EXPECT_EQ(bigWordAt(bytes, 12), 1u);
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 20), "QMRV");
    EXPECT_EQ(bigWordAt(bytes, 20), 100u);
    EXPECT_EQ(bigWordAt(bytes, 24), 18u);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(bytes.data() + 28)), "Lead Vocal Before EQ");
    for (size_t i = 28 + 20; i < 56; ++i)
        EXPECT_EQ(bytes[i], 0) << "name padding at " << i;
    EXPECT_EQ(bigWordAt(bytes, 56), 68u);
    EXPECT_EQ(bytes[60], 1);
    EXPECT_EQ(bytes[127], static_cast<uint8_t>(67 * 7 + 1));
}

TEST(PresetFile, ReadsBackWhatItWrites)
{
    Preset original = marrowlightPreset();
    std::vector<uint8_t> bytes = encodePreset(original);
    render::PresetParse parse = decodePreset(bytes.data(), bytes.size());
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.preset.fxId, original.fxId);
    EXPECT_EQ(parse.preset.fxVersion, original.fxVersion);
    EXPECT_EQ(parse.preset.parameterCount, original.parameterCount);
    EXPECT_EQ(parse.preset.programName, original.programName);
    EXPECT_EQ(parse.preset.chunk, original.chunk);
}

TEST(PresetFile, ProgramNameFillsAtMost27CharactersAndReadsAll28)
{
    Preset p = marrowlightPreset();
    p.programName = std::string(40, 'n');
    std::vector<uint8_t> bytes = encodePreset(p);
    EXPECT_EQ(bytes[28 + 26], 'n');
    EXPECT_EQ(bytes[28 + 27], 0);
    // Other hosts fill all 28 bytes with no terminator.
    bytes[28 + 27] = 'm';
    render::PresetParse parse = decodePreset(bytes.data(), bytes.size());
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.preset.programName, std::string(27, 'n') + "m");
}

TEST(PresetFile, EmptyChunkIsAValidPreset)
{
    Preset p = marrowlightPreset();
    p.chunk.clear();
    std::vector<uint8_t> bytes = encodePreset(p);
    render::PresetParse parse = decodePreset(bytes.data(), bytes.size());
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_TRUE(parse.preset.chunk.empty());
}

TEST(PresetFile, RefusesEveryTruncationAndAppendedBytes)
{
    std::vector<uint8_t> bytes = encodePreset(marrowlightPreset());
    for (size_t size = 0; size < bytes.size(); ++size) {
        // A fresh copy of exactly size bytes, so a read past it is caught by
        // the sanitizer build.
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
        render::PresetParse parse = decodePreset(prefix.data(), prefix.size());
        EXPECT_FALSE(parse.ok) << "prefix of " << size << " bytes";
        EXPECT_FALSE(parse.error.empty());
    }
    bytes.push_back(0);
    EXPECT_FALSE(decodePreset(bytes.data(), bytes.size()).ok);
}

TEST(PresetFile, RefusesEachDamagedHeaderFieldWithItsReason)
{
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        const char* reason;
    };
    const Case cases[] = {
        { "file magic", 0, 0x52494646u /* RIFF */, "not a VST 2 preset" },
        { "byte size too small", 4, 119, "the header gives 127 bytes" },
        { "byte size too large", 4, 121, "the header gives 129 bytes" },
        { "parameter-list preset", 8, 0x4678436Bu /* FxCk */, "parameter values (FxCk)" },
        { "chunk bank", 8, 0x46424368u /* FBCh */, "a bank of programs" },
        { "parameter bank", 8, 0x4678426Bu /* FxBk */, "a bank of programs" },
        { "unknown kind", 8, 0x41424344u /* ABCD */, "unknown preset kind ABCD" },
        { "format version 2", 12, 2, "format version 2" },
        { "format version 0", 12, 0, "format version 0" },
        { "negative parameter count", 24, 0xFFFFFFFFu, "negative parameter count" },
        { "chunk size too small", 56, 67, "a chunk of 67 bytes, the file holds 68" },
        { "chunk size too large", 56, 69, "a chunk of 69 bytes" },
        { "chunk size past 4 GiB", 56, 0xFFFFFFFFu, "a chunk of 4294967295 bytes" },
    };
    const std::vector<uint8_t> good = encodePreset(marrowlightPreset());
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        putBigWord(bytes, c.offset, c.value);
        render::PresetParse parse = decodePreset(bytes.data(), bytes.size());
        EXPECT_FALSE(parse.ok) << c.what;
        EXPECT_NE(parse.error.find(c.reason), std::string::npos)
            << c.what << ": the reason given was: " << parse.error;
    }
}

TEST(PresetFile, BelongsOnlyToThePluginWithItsId)
{
    Preset p = marrowlightPreset();
    std::string error;
    EXPECT_TRUE(render::presetBelongsTo(p, marrowlightId, error));
    EXPECT_FALSE(render::presetBelongsTo(p, 0x54444C59 /* TDLY */, error));
    EXPECT_NE(error.find("QMRV"), std::string::npos) << error;
    EXPECT_NE(error.find("TDLY"), std::string::npos) << error;
}

} // namespace
