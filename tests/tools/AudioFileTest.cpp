// The output format decisions: RF64 where a WAV file could pass 4 GiB
// (tested by the decision, without writing gigabytes), 8-bit samples signed
// or unsigned as the container wants, and when --bits dithers. On the input
// side: what a stream's first bytes tell, and files that hold less than
// their header promises.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "AudioFile.h"

namespace render {
namespace {

AudioFormat input(int format, int channels = 2, int rate = 48000)
{
    AudioFormat f;
    f.sampleRateHz = rate;
    f.channels = channels;
    f.sndfileFormat = format;
    return f;
}

TEST(WavContainer, Rf64OnlyWhereTheDataCouldPassFourGibibytes)
{
    struct Case {
        int64_t frames;
        int channels;
        int encoding;
        int container;
    } cases[] = {
        { 48000LL * 3600, 2, SF_FORMAT_PCM_16, SF_FORMAT_WAV }, // 1 h, 0.7 GB
        { 48000LL * 3600 * 7, 2, SF_FORMAT_PCM_16, SF_FORMAT_RF64 }, // 7 h, 4.8 GB
        { 96000LL * 3600, 2, SF_FORMAT_PCM_24, SF_FORMAT_WAV }, // 2.1 GB
        { 96000LL * 7200, 2, SF_FORMAT_PCM_24, SF_FORMAT_WAV }, // 4.15 GB, still under 4 GiB
        { 96000LL * 7500, 2, SF_FORMAT_PCM_24, SF_FORMAT_RF64 }, // 4.32 GB
        { 192000LL * 3600, 1, SF_FORMAT_FLOAT, SF_FORMAT_WAV }, // 2.8 GB
        // Just under and just over what a WAV file can hold, with room for
        // its header.
        { 1073479679, 2, SF_FORMAT_PCM_16, SF_FORMAT_WAV },
        { 1073741824, 2, SF_FORMAT_PCM_16, SF_FORMAT_RF64 },
    };
    for (const Case& c : cases) {
        bool downgrade = true;
        EXPECT_EQ(wavContainerFor(c.frames, c.channels, c.encoding, downgrade), c.container)
            << c.frames << " frames of " << c.channels << " channels";
        EXPECT_FALSE(downgrade);
    }
    // A length not known beforehand: RF64, back to WAV if it stays small.
    bool downgrade = false;
    EXPECT_EQ(wavContainerFor(-1, 2, SF_FORMAT_PCM_16, downgrade), SF_FORMAT_RF64);
    EXPECT_TRUE(downgrade);
}

TEST(OutputFormat, LongWavOutputsAreRf64)
{
    AudioFormat out;
    bool dither = false;
    std::string error;
    OutputRequest request;
    request.expectedFrames = 48000LL * 3600 * 8;
    ASSERT_TRUE(outputFormatFor("long.wav", input(SF_FORMAT_WAV | SF_FORMAT_PCM_16), request, out,
        dither, error))
        << error;
    EXPECT_EQ(out.sndfileFormat, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    request.expectedFrames = 48000;
    ASSERT_TRUE(outputFormatFor("short.wav", input(SF_FORMAT_WAV | SF_FORMAT_PCM_16), request,
        out, dither, error));
    EXPECT_EQ(out.sndfileFormat, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

TEST(OutputFormat, EightBitSamplesAsTheContainerHoldsThem)
{
    AudioFormat out;
    bool dither = false;
    std::string error;
    const OutputRequest request;
    ASSERT_TRUE(outputFormatFor("o.flac", input(SF_FORMAT_WAV | SF_FORMAT_PCM_U8), request, out,
        dither, error))
        << error;
    EXPECT_EQ(out.sndfileFormat, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8);
    ASSERT_TRUE(outputFormatFor("o.wav", input(SF_FORMAT_AIFF | SF_FORMAT_PCM_S8), request, out,
        dither, error))
        << error;
    EXPECT_EQ(out.sndfileFormat, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
}

TEST(OutputFormat, BitsDitherOnlyWhenReducing)
{
    struct Case {
        int from;
        int bits;
        int encoding;
        bool dither;
    } cases[] = {
        { SF_FORMAT_FLOAT, 16, SF_FORMAT_PCM_16, true },
        { SF_FORMAT_FLOAT, 24, SF_FORMAT_PCM_24, true },
        { SF_FORMAT_PCM_24, 16, SF_FORMAT_PCM_16, true },
        { SF_FORMAT_PCM_32, 24, SF_FORMAT_PCM_24, true },
        { SF_FORMAT_PCM_16, 16, SF_FORMAT_PCM_16, false },
        { SF_FORMAT_PCM_16, 24, SF_FORMAT_PCM_24, false },
        { SF_FORMAT_PCM_U8, 16, SF_FORMAT_PCM_16, false },
        { SF_FORMAT_PCM_24, 0, SF_FORMAT_PCM_24, false },
    };
    for (const Case& c : cases) {
        OutputRequest request;
        request.bits = c.bits;
        AudioFormat out;
        bool dither = !c.dither;
        std::string error;
        ASSERT_TRUE(
            outputFormatFor("o.wav", input(SF_FORMAT_WAV | c.from), request, out, dither, error))
            << error;
        EXPECT_EQ(out.sndfileFormat & SF_FORMAT_SUBMASK, c.encoding) << c.from << " to " << c.bits;
        EXPECT_EQ(dither, c.dither) << c.from << " to " << c.bits;
    }
}

// bytes of value, least significant first unless bigEndian.
std::string number(uint64_t value, int bytes, bool bigEndian = false)
{
    std::string out(static_cast<size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i)
        out[static_cast<size_t>(bigEndian ? bytes - 1 - i : i)]
            = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A container's first bytes: its marker, its 32-bit length and its type.
std::string head(const char* marker, uint32_t length, bool bigEndian, const char* type)
{
    return std::string(marker) + number(length, 4, bigEndian) + type;
}

std::string rf64(uint64_t riffLength)
{
    return head("RF64", 0xFFFFFFFF, false, "WAVE") + "ds64" + number(28, 4) + number(riffLength, 8);
}

TEST(StreamHead, SignaturesTakenAndTheLengthTheHeaderGives)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
        int64_t declared;
        size_t wanted;
    } cases[] = {
        { "WAV", head("RIFF", 1000, false, "WAVE"), true, 1008, 0 },
        { "big-endian WAV", head("RIFX", 1000, true, "WAVE"), true, 1008, 0 },
        { "AIFF", head("FORM", 1000, true, "AIFF"), true, 1008, 0 },
        { "AIFC", head("FORM", 65536, true, "AIFC"), true, 65544, 0 },
        { "RF64, its length in the ds64 chunk", rf64(5000000000), true, 5000000008, 0 },
        { "RF64 whose length is left open", rf64(0), true, -1, 0 },
        { "FLAC", "fLaC", true, -1, 0 },
        { "WAV whose length is left open", head("RIFF", 0xFFFFFFFF, false, "WAVE"), true, -1, 0 },
        { "WAV too short for its own header", head("RIFF", 2, false, "WAVE"), true, -1, 0 },
        { "a RIFF that is not WAV", head("RIFF", 1000, false, "AVI "), false, -1, 0 },
        { "an IFF that is not AIFF", head("FORM", 1000, true, "8SVX"), false, -1, 0 },
        { "Sun audio", head(".snd", 24, true, "\x7f\xff\xff\xff"), false, -1, 0 },
        { "Ogg", head("OggS", 2, false, "\x01\x02\x03\x04"), false, -1, 0 },
        { "zeros", std::string(12, '\0'), false, -1, 0 },
        { "too short to tell", "RI", false, -1, 4 },
        { "text, told by its first four bytes", "not ", false, -1, 0 },
        { "a RIFF before its type", "RIFF", false, -1, 12 },
        { "RF64 before its ds64 chunk", head("RF64", 0xFFFFFFFF, false, "WAVE"), false, -1, 28 },
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        StreamHead found = inspectStreamHead(bytes, c.bytes.size());
        EXPECT_EQ(found.taken, c.taken) << c.what;
        EXPECT_EQ(found.declaredBytes, c.declared) << c.what;
        EXPECT_EQ(found.wanted, c.wanted) << c.what;
    }
}

// A file of a thousand stereo frames, whole or cut to half its bytes.
class CutShort : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
            + "/marrowlight-audio-file-test.XXXXXX";
        ASSERT_NE(mkdtemp(&folder_[0]), nullptr);
    }
    void TearDown() override
    {
        for (const std::string& path : written_)
            unlink(path.c_str());
        rmdir(folder_.c_str());
    }
    std::string write(int format, bool cut)
    {
        std::string path = folder_ + "/" + std::to_string(written_.size());
        written_.push_back(path);
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (file == nullptr)
            return path;
        std::vector<float> samples(2000, 0.25f);
        sf_writef_float(file, samples.data(), 1000);
        sf_close(file);
        if (cut) {
            FILE* f = std::fopen(path.c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            long size = std::ftell(f);
            std::fclose(f);
            EXPECT_EQ(truncate(path.c_str(), size / 2), 0);
        }
        return path;
    }
    std::string folder_;
    std::vector<std::string> written_;
};

TEST_F(CutShort, AHeaderPromisingMoreThanTheFileHoldsIsTold)
{
    struct Case {
        const char* what;
        int format;
        const char* said;
    } cases[] = {
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
            "the header promises 1000 frames, the file holds 4" },
        { "float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
            "the header promises 1000 frames, the file holds 4" },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
            "the header promises 1000 frames, the file holds 4" },
        { "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16,
            "the header promises 1000 frames, the file holds 4" },
        // Blocks of ADPCM have no fixed size per frame: told in bytes.
        { "ADPCM WAV", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, "bytes of audio, the file holds" },
    };
    for (const Case& c : cases)
        for (bool cut : { false, true }) {
            std::string path = write(c.format, cut);
            AudioReader reader;
            std::string error;
            ASSERT_TRUE(reader.open(path, error)) << c.what << ": " << error;
            std::vector<float> block(2 * 4096);
            int64_t frames = 0, n = 0;
            while ((n = reader.read(block.data(), 4096, error)) > 0)
                frames += n;
            ASSERT_EQ(n, 0) << c.what << ": " << error;
            std::vector<std::string> said = reader.warnings(frames);
            if (!cut) {
                EXPECT_TRUE(said.empty()) << c.what << ": " << (said.empty() ? "" : said[0]);
                continue;
            }
            ASSERT_EQ(said.size(), 1u) << c.what << " cut short";
            EXPECT_NE(said[0].find(c.said), std::string::npos) << c.what << ": " << said[0];
            EXPECT_NE(said[0].find("it may have been cut short"), std::string::npos) << said[0];
        }
}

} // namespace
} // namespace render
