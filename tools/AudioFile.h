// Audio files through libsndfile: WAV, AIFF and FLAC, read and written as
// 32-bit floats in blocks, so a render streams and never holds a whole file.
// Float-to-integer writes clip instead of wrapping around: a compressor's
// make-up gain can push a sample past full scale, and a wrapped sample is a
// loud click.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace render {

// What a file holds: rate, channels, length and libsndfile's format code
// (container and sample encoding).
struct AudioFormat {
    int sampleRateHz = 0;
    int channels = 0;
    int64_t frames = 0;
    int sndfileFormat = 0;
};

// "WAV, 24-bit PCM" and the like, and its two halves.
std::string containerName(int sndfileFormat);
std::string encodingName(int sndfileFormat);
std::string describeFormat(int sndfileFormat);

// An open input file. Only WAV, AIFF and FLAC are taken.
class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    bool open(const std::string& path, std::string& error);
    const AudioFormat& format() const { return format_; }
    // Reads up to frames interleaved frames; answers the number read, 0 at
    // the end, -1 on a read error (then error is set).
    int64_t read(float* interleaved, int64_t frames, std::string& error);

private:
    sf_private_tag* file_ = nullptr;
    AudioFormat format_;
    std::string path_;
};

// The format an output file gets: the container from its extension (.wav,
// .aif/.aiff, .flac), rate and channels from the input, and the input's
// sample encoding unless floatSamples asks for 32-bit float. Answers false
// with a one-line reason when the container cannot hold that encoding.
bool outputFormatFor(const std::string& path, const AudioFormat& input, bool floatSamples,
    AudioFormat& output, std::string& error);

// An output file written through a descriptor the caller owns (a temporary
// file that is renamed into place once the render has succeeded).
class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    bool open(int fd, const std::string& shownPath, const AudioFormat& format, std::string& error);
    bool write(const float* interleaved, int64_t frames, std::string& error);
    // Finishes the header; answers false when the data could not be written.
    bool close(std::string& error);

private:
    sf_private_tag* file_ = nullptr;
    std::string path_;
};

} // namespace render
