#include "AudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace render {

namespace {

std::string lowerExtension(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool takenContainer(int major)
{
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64
        || major == SF_FORMAT_AIFF || major == SF_FORMAT_FLAC;
}

// The largest data a WAV file's 32-bit sizes can describe, less room for
// its header and the chunks beside the data.
constexpr int64_t largestWavDataBytes = 0xFFFFFFFFLL - 1024 * 1024;
// The dither's fixed seed: the same noise on every run and every target.
constexpr uint64_t ditherSeed = 0x6D6172726F776C74ULL;

int bytesPerSample(int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

bool formatOk(const AudioFormat& format)
{
    SF_INFO check {};
    check.samplerate = format.sampleRateHz;
    check.channels = format.channels;
    check.format = format.sndfileFormat;
    return sf_format_check(&check) != 0;
}

// Copies the standard input into an unnamed temporary file; -1 on failure.
int copyStandardInput(std::string& error)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
        + "/.marrowlight-render.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::string("standard input: cannot create a temporary file (")
            + std::strerror(errno) + "); set TMPDIR to a writable folder";
        return -1;
    }
    unlink(name.data());
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        ssize_t written = n > 0 ? ::write(fd, buffer, static_cast<size_t>(n)) : -1;
        if (n < 0 || written != n) {
            error = std::string("standard input: cannot keep a copy of it (")
                + std::strerror(errno) + ")";
            ::close(fd);
            return -1;
        }
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

} // namespace

int integerBits(int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

int wavContainerFor(int64_t frames, int channels, int sndfileFormat, bool& downgradeWhenSmall)
{
    downgradeWhenSmall = frames < 0;
    if (frames < 0)
        return SF_FORMAT_RF64;
    int64_t frameBytes = static_cast<int64_t>(channels) * bytesPerSample(sndfileFormat);
    return frames > largestWavDataBytes / std::max<int64_t>(frameBytes, 1) ? SF_FORMAT_RF64
                                                                            : SF_FORMAT_WAV;
}

namespace {

} // namespace

std::string containerName(int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        return "WAV";
    case SF_FORMAT_WAVEX:
        return "WAV (extensible)";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    default:
        return "audio";
    }
}

std::string encodingName(int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit PCM";
    case SF_FORMAT_PCM_16:
        return "16-bit PCM";
    case SF_FORMAT_PCM_24:
        return "24-bit PCM";
    case SF_FORMAT_PCM_32:
        return "32-bit PCM";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    default:
        return "other";
    }
}

std::string describeFormat(int sndfileFormat)
{
    return containerName(sndfileFormat) + ", " + encodingName(sndfileFormat);
}

AudioReader::~AudioReader()
{
    if (file_ != nullptr)
        sf_close(file_);
}

bool AudioReader::open(const std::string& path, std::string& error)
{
    SF_INFO info {};
    const std::string shown = path == "-" ? "standard input" : path;
    struct stat where { };
    if (path != "-" && stat(path.c_str(), &where) == 0 && S_ISDIR(where.st_mode)) {
        error = path + ": is a folder; give an audio file";
        return false;
    }
    SNDFILE* file = nullptr;
    if (path == "-") {
        int fd = copyStandardInput(error);
        if (fd < 0)
            return false;
        file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        if (file == nullptr)
            ::close(fd);
    } else {
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (file == nullptr) {
        error = shown + ": cannot read it as audio (" + sf_strerror(nullptr) + ")";
        return false;
    }
    if (!takenContainer(info.format & SF_FORMAT_TYPEMASK)) {
        sf_close(file);
        error = shown + ": not a WAV, AIFF or FLAC file; convert it to one of these first";
        return false;
    }
    if (file_ != nullptr)
        sf_close(file_);
    file_ = file;
    path_ = shown;
    format_.sampleRateHz = info.samplerate;
    format_.channels = info.channels;
    format_.frames = info.frames;
    format_.sndfileFormat = info.format;
    return true;
}

int64_t AudioReader::read(float* interleaved, int64_t frames, std::string& error)
{
    sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        error = path_ + ": read error (" + sf_strerror(file_) + ")";
        return -1;
    }
    return got;
}

bool outputFormatFor(const std::string& path, const AudioFormat& input,
    const OutputRequest& request, AudioFormat& output, bool& dither, std::string& error)
{
    std::string ext = lowerExtension(path);
    int inputMajor = input.sndfileFormat & SF_FORMAT_TYPEMASK;
    int major;
    if (ext == "wav")
        major = inputMajor == SF_FORMAT_WAVEX ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    else if (ext == "aif" || ext == "aiff")
        major = SF_FORMAT_AIFF;
    else if (ext == "flac")
        major = SF_FORMAT_FLAC;
    else if (request.stream)
        major = inputMajor == SF_FORMAT_RF64 ? SF_FORMAT_WAV : inputMajor;
    else {
        error = path + ": unknown output type; name the output .wav, .aiff or .flac";
        return false;
    }
    int inputSamples = input.sndfileFormat & SF_FORMAT_SUBMASK;
    int samples = inputSamples;
    if (request.floatSamples)
        samples = SF_FORMAT_FLOAT;
    else if (request.bits == 16)
        samples = SF_FORMAT_PCM_16;
    else if (request.bits == 24)
        samples = SF_FORMAT_PCM_24;
    int inputBits = integerBits(inputSamples);
    dither = request.bits > 0 && (inputBits == 0 || inputBits > request.bits);

    output = input;
    output.frames = 0;
    output.sndfileFormat = major | samples;
    // 8-bit samples: WAV holds them unsigned, FLAC and AIFF signed.
    if (samples == SF_FORMAT_PCM_U8 || samples == SF_FORMAT_PCM_S8) {
        for (int eight : { SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8 }) {
            output.sndfileFormat = major | eight;
            if (formatOk(output))
                break;
        }
    }
    if (!formatOk(output)) {
        error = path + ": " + containerName(major) + " cannot hold " + encodingName(samples)
            + " samples; name the output .wav, which holds every encoding";
        return false;
    }
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
        bool downgrade = false;
        if (wavContainerFor(request.expectedFrames, output.channels, output.sndfileFormat, downgrade)
                == SF_FORMAT_RF64
            && !downgrade)
            output.sndfileFormat = SF_FORMAT_RF64 | (output.sndfileFormat & SF_FORMAT_SUBMASK);
    }
    return true;
}

AudioWriter::~AudioWriter()
{
    if (file_ != nullptr)
        sf_close(file_);
}

bool AudioWriter::open(
    int fd, const std::string& shownPath, const AudioFormat& format, std::string& error)
{
    SF_INFO info {};
    info.samplerate = format.sampleRateHz;
    info.channels = format.channels;
    info.format = format.sndfileFormat;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        error = shownPath + ": cannot write it (" + sf_strerror(nullptr) + ")";
        return false;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    file_ = file;
    path_ = shownPath;
    ditherStep_ = 0.0f;
    channels_ = format.channels;
    bits_ = integerBits(format.sndfileFormat);
    return true;
}

void AudioWriter::enableDither()
{
    if (file_ == nullptr || bits_ == 0)
        return;
    // libsndfile scales float to integer by 2^(bits - 1).
    ditherStep_ = std::ldexp(1.0f, 1 - bits_);
    ditherState_ = ditherSeed;
}

bool AudioWriter::write(const float* interleaved, int64_t frames, std::string& error)
{
    if (ditherStep_ > 0.0f) {
        // Two uniform values of 24 bits each (exact in a float) make the
        // triangular noise, from -1 to +1 step. libsndfile's clipping
        // conversion rounds down, so half a step more makes it round to
        // the nearest step, as the dither needs.
        size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
        dithered_.resize(count);
        constexpr float unit = 1.0f / 16777216.0f;
        for (size_t i = 0; i < count; ++i) {
            ditherState_ ^= ditherState_ << 13;
            ditherState_ ^= ditherState_ >> 7;
            ditherState_ ^= ditherState_ << 17;
            float a = static_cast<float>(ditherState_ >> 40) * unit;
            float b = static_cast<float>((ditherState_ >> 8) & 0xFFFFFFu) * unit;
            dithered_[i] = interleaved[i] + (a - b + 0.5f) * ditherStep_;
        }
        interleaved = dithered_.data();
    }
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        error = path_ + ": write error (" + sf_strerror(file_) + "); is the disk full?";
        return false;
    }
    return true;
}

bool AudioWriter::close(std::string& error)
{
    if (file_ == nullptr)
        return true;
    sf_write_sync(file_);
    int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0) {
        error = path_ + ": could not finish the file (" + sf_error_number(status) + ")";
        return false;
    }
    return true;
}

} // namespace render
