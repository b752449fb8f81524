// The output format decisions: RF64 where a WAV file could pass 4 GiB
// (tested by the decision, without writing gigabytes), 8-bit samples signed
// or unsigned as the container wants, and when --bits dithers.
#include <gtest/gtest.h>
#include <sndfile.h>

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

} // namespace
} // namespace render
