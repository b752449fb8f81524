// Audio files through libsndfile: WAV, AIFF and FLAC, read and written as
// 32-bit floats in blocks, so a render streams and never holds a whole file.
// Float-to-integer writes clip instead of wrapping around: a compressor's
// make-up gain can push a sample past full scale, and a wrapped sample is a
// loud click.
#pragma once

#include <csignal>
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

// What the first bytes of a stream say: whether they begin a container the
// tool reads (WAV as RIFF or RIFX, RF64, AIFF or AIFC, FLAC; after one ID3
// tag, as libsndfile takes it), and the length the container's header gives
// the whole stream, or -1 where it gives none (FLAC) or leaves it open (all
// ones, or too small to hold the header itself, as streaming writers leave
// it). wanted is more than count while more bytes are needed to decide.
struct StreamHead {
    size_t wanted = 0;
    bool taken = false;
    int64_t declaredBytes = -1;
};
StreamHead inspectStreamHead(const unsigned char* bytes, size_t count);

// An open input file. Only WAV (and RF64), AIFF and FLAC are taken. "-" is
// the standard input, copied to an unnamed temporary file first so that
// every container can be read from a pipe. Its first bytes are checked
// before anything is copied, the copy ends where the header says the
// stream does, and it never takes the temporary folder's free space below
// a reserve (a tenth of that file system, at most 1 GiB), so an endless
// stream cannot fill the disk.
class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opening waits for a FIFO's writer or the standard input's data; a
    // signal that sets *interrupted (through a handler installed without
    // SA_RESTART) stops the wait, and open answers false.
    bool open(const std::string& path, std::string& error,
        const volatile std::sig_atomic_t* interrupted = nullptr);
    const AudioFormat& format() const { return format_; }
    // Reads up to frames interleaved frames; answers the number read, 0 at
    // the end, -1 on a read error (then error is set).
    int64_t read(float* interleaved, int64_t frames, std::string& error);
    // What a reader of the whole input should be told, each a line naming
    // the input, once framesRead frames have been read: a header that
    // promised more frames than the file held (a cut-short file), and the
    // standard input going on past the end its header gives.
    std::vector<std::string> warnings(int64_t framesRead) const;

private:
    sf_private_tag* file_ = nullptr;
    AudioFormat format_;
    std::string path_;
    // The frames the header promises, as libsndfile's log tells it where
    // the file holds fewer; -1 when that is not known. In bytes of audio
    // where an encoding has no fixed size per frame.
    int64_t promisedFrames_ = -1;
    int64_t promisedBytes_ = -1;
    int64_t heldBytes_ = -1;
    bool inputWentOn_ = false;
};

// What the command line asks of the output's encoding.
struct OutputRequest {
    bool floatSamples = false; // 32-bit float
    int bits = 0; // 16 or 24; 0 keeps the input's encoding
    bool stream = false; // a pipe or device: without an extension, the input's container
    int64_t expectedFrames = -1; // -1 when not known beforehand
};

// The format an output file gets: the container from its extension (.wav,
// .aif/.aiff, .flac; a stream without one gets the input's), rate and
// channels from the input, and the input's sample encoding unless the
// request asks for float or a bit depth. 8-bit samples are signed or
// unsigned as the container wants them. A WAV file that may pass 4 GiB is
// written as RF64. dither says whether the samples must be dithered: a bit
// depth below the input's. Answers false with a one-line reason when the
// container cannot hold that encoding.
bool outputFormatFor(const std::string& path, const AudioFormat& input,
    const OutputRequest& request, AudioFormat& output, bool& dither, std::string& error);

// The container of a WAV output: RF64 when frames of that encoding may not
// fit in the 4 GiB a WAV file can address (or their number is not known, in
// which case the file is plain WAV again if it stays small enough).
int wavContainerFor(int64_t frames, int channels, int sndfileFormat, bool& downgradeWhenSmall);

// The integer bits of an encoding (8, 16, 24, 32), 0 for float.
int integerBits(int sndfileFormat);

// An output file written through a descriptor the caller owns (a temporary
// file that is renamed into place once the render has succeeded).
class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    bool open(int fd, const std::string& shownPath, const AudioFormat& format, std::string& error);
    // Adds triangular (TPDF) dither of one step of the output's integer
    // encoding to every sample, from a fixed seed, so every run and every
    // target writes the same file.
    void enableDither();
    bool write(const float* interleaved, int64_t frames, std::string& error);
    // Finishes the header; answers false when the data could not be written.
    bool close(std::string& error);

private:
    sf_private_tag* file_ = nullptr;
    std::string path_;
    float ditherStep_ = 0.0f;
    int channels_ = 0;
    int bits_ = 0;
    uint64_t ditherState_ = 0;
    std::vector<float> dithered_;
};

} // namespace render
