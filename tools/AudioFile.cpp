#include "AudioFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

// The bytes a frame takes in an encoding of fixed size, 0 for the others
// (ADPCM and the like, which come in blocks).
int64_t fixedFrameBytes(int sndfileFormat, int channels)
{
    int sample = 0;
    switch (sndfileFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        sample = 1;
        break;
    case SF_FORMAT_PCM_16:
        sample = 2;
        break;
    case SF_FORMAT_PCM_24:
        sample = 3;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        sample = 4;
        break;
    case SF_FORMAT_DOUBLE:
        sample = 8;
        break;
    default:
        break;
    }
    return static_cast<int64_t>(sample) * channels;
}

bool isMarker(const unsigned char* at, const char* text)
{
    return std::memcmp(at, text, 4) == 0;
}

uint64_t littleEndian(const unsigned char* at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

uint64_t bigEndian(const unsigned char* at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

// The length of the ID3 tag (header, body and footer) that begins bytes,
// 0 when they do not begin one; count is at least 10.
size_t id3TagBytes(const unsigned char* bytes)
{
    if (!(bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3') || bytes[3] < 2 || bytes[3] > 4)
        return 0;
    size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (bytes[i] >= 0x80)
            return 0;
        body = body << 7 | bytes[i];
    }
    return 10 + body + ((bytes[5] & 0x10) != 0 ? 10 : 0);
}

// The first bytes of a stream, for a message: "OggS", or 00 00 00 00.
std::string shownBytes(const unsigned char* bytes, size_t count)
{
    count = std::min<size_t>(count, 4);
    bool printable = count > 0;
    for (size_t i = 0; i < count; ++i)
        printable = printable && bytes[i] >= 0x20 && bytes[i] < 0x7F;
    if (printable)
        return "\"" + std::string(reinterpret_cast<const char*>(bytes), count) + "\"";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += (i ? " " : "") + std::string(two);
    }
    return hex;
}

// Reads from the standard input into buffer until it holds wanted bytes or
// the input ends: the bytes read, or -1 with error set. A signal that sets
// *interrupted stops the wait.
ssize_t readStandardInput(unsigned char* buffer, size_t wanted,
    const volatile std::sig_atomic_t* interrupted, std::string& error)
{
    size_t got = 0;
    while (got < wanted) {
        if (interrupted != nullptr && *interrupted != 0) {
            error = "interrupted; nothing was written";
            return -1;
        }
        ssize_t n = ::read(STDIN_FILENO, buffer + got, wanted - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("standard input: cannot read it (") + std::strerror(errno) + ")";
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The free space the copy of the standard input leaves in its folder: a
// tenth of the file system, at most 1 GiB.
constexpr uint64_t largestReserveBytes = 1ULL << 30;

// The copy of the standard input, in an unnamed temporary file.
class InputCopy {
public:
    explicit InputCopy(const std::string& folder)
        : folder_(folder)
    {
    }
    ~InputCopy()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool create(std::string& error)
    {
        std::string pattern = folder_ + "/.marrowlight-render.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error = std::string("standard input: cannot create a temporary file (")
                + std::strerror(errno) + "); set TMPDIR to a writable folder";
            return false;
        }
        unlink(name.data());
        return true;
    }
    bool append(const unsigned char* bytes, size_t count, std::string& error)
    {
        struct statvfs room { };
        if (fstatvfs(fd_, &room) == 0 && room.f_blocks > 0) {
            const uint64_t block = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
            const uint64_t free = static_cast<uint64_t>(room.f_bavail) * block;
            const uint64_t reserve
                = std::min(largestReserveBytes, static_cast<uint64_t>(room.f_blocks) * block / 10);
            if (free < reserve + count) {
                error = "standard input: copying it to " + folder_
                    + " would leave less than a tenth of that file system (or 1 GiB) free; give "
                      "the file by name, or set TMPDIR to a folder with more room";
                return false;
            }
        }
        if (::write(fd_, bytes, count) != static_cast<ssize_t>(count)) {
            error = std::string("standard input: cannot keep a copy of it (")
                + std::strerror(errno) + ")";
            return false;
        }
        written_ += static_cast<int64_t>(count);
        return true;
    }
    int64_t written() const { return written_; }
    // The descriptor, rewound, for the caller to own.
    int release()
    {
        lseek(fd_, 0, SEEK_SET);
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    std::string folder_;
    int fd_ = -1;
    int64_t written_ = 0;
};

// Copies the standard input into an unnamed temporary file once its first
// bytes show a container the tool reads, up to the end its header gives;
// -1 on failure. wentOn says whether more followed that end.
int copyStandardInput(
    const volatile std::sig_atomic_t* interrupted, bool& wentOn, std::string& error)
{
    const char* tmp = std::getenv("TMPDIR");
    InputCopy copy(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    std::vector<unsigned char> head(10);
    ssize_t n = readStandardInput(head.data(), head.size(), interrupted, error);
    if (n < 0)
        return -1;
    if (n == 0) {
        error = "standard input: it is empty; give it a WAV, AIFF or FLAC stream";
        return -1;
    }
    head.resize(static_cast<size_t>(n));
    if (!copy.create(error))
        return -1;

    unsigned char buffer[65536];
    // Passes on up to count bytes (all of them, or to the end when count is
    // negative); answers the number passed on, or -1.
    auto pass = [&](int64_t count) -> int64_t {
        int64_t passed = 0;
        while (count < 0 || passed < count) {
            size_t want = count < 0
                ? sizeof buffer
                : static_cast<size_t>(std::min<int64_t>(count - passed, sizeof buffer));
            ssize_t got = readStandardInput(buffer, want, interrupted, error);
            if (got < 0 || (got > 0 && !copy.append(buffer, static_cast<size_t>(got), error)))
                return -1;
            passed += got;
            if (static_cast<size_t>(got) < want)
                break;
        }
        return passed;
    };

    // A tag some encoders put first, which libsndfile passes over.
    const size_t tag = head.size() == 10 ? id3TagBytes(head.data()) : 0;
    if (tag > 0) {
        if (!copy.append(head.data(), head.size(), error))
            return -1;
        int64_t rest = static_cast<int64_t>(tag - head.size());
        int64_t passed = pass(rest);
        if (passed < 0)
            return -1;
        if (passed < rest) {
            error = "standard input: it ends inside the ID3 tag before its audio";
            return -1;
        }
        head.clear();
    }

    StreamHead found = inspectStreamHead(head.data(), head.size());
    while (found.wanted > head.size()) {
        size_t had = head.size();
        head.resize(found.wanted);
        n = readStandardInput(head.data() + had, found.wanted - had, interrupted, error);
        if (n < 0)
            return -1;
        head.resize(had + static_cast<size_t>(n));
        if (head.size() < found.wanted)
            break;
        found = inspectStreamHead(head.data(), head.size());
    }
    if (!found.taken) {
        error = "standard input: not a WAV, AIFF or FLAC stream ("
            + (head.size() < found.wanted
                    ? "it ends after "
                        + std::to_string(copy.written() + static_cast<int64_t>(head.size()))
                        + " bytes, before a header does"
                    : "it begins with " + shownBytes(head.data(), head.size()))
            + "); give it one of these";
        return -1;
    }
    if (!copy.append(head.data(), head.size(), error))
        return -1;
    if (found.declaredBytes < 0) {
        if (pass(-1) < 0)
            return -1;
    } else {
        int64_t end = static_cast<int64_t>(tag) + found.declaredBytes;
        int64_t rest = end - copy.written();
        if (pass(rest) < 0)
            return -1;
        // One byte more tells whether the stream went on (waiting, if need
        // be, for its writer to send it or to close).
        unsigned char more = 0;
        n = copy.written() == end ? readStandardInput(&more, 1, interrupted, error) : 0;
        if (n < 0)
            return -1;
        wentOn = n > 0;
    }
    return copy.release();
}

// What libsndfile's log says a file's header promises, where the file may
// hold less: WAV logs "data : PROMISED (should be HELD)" in bytes when it
// does, RF64 its ds64 chunk's "Data size : PROMISED" in bytes, AIFF the
// frame count "read from 'COMM' chunk (N)" when that is more than the file
// holds. A WAV data length of all ones is left open by a streaming writer
// and promises nothing; so does a length that no file could reach.
void readPromise(const std::string& log, int container, int64_t& promisedFrames,
    int64_t& promisedBytes, int64_t& heldBytes)
{
    constexpr long long largestLength = 1LL << 62;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        long long a = 0, b = 0;
        const char* text = line.c_str();
        const char* comm = std::strstr(text, "read from 'COMM' chunk (");
        if (std::sscanf(text, "data : %lld (should be %lld)", &a, &b) == 2 && a != 0xFFFFFFFFLL
            && a < largestLength) {
            promisedBytes = a;
            heldBytes = b;
        } else if (container == SF_FORMAT_RF64 && std::sscanf(text, " Data size : %lld", &a) == 1
            && a >= 0 && a < largestLength) {
            promisedBytes = a;
        } else if (comm != nullptr && std::sscanf(comm, "read from 'COMM' chunk (%lld)", &a) == 1
            && a >= 0 && a < largestLength) {
            promisedFrames = a;
        }
    }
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

StreamHead inspectStreamHead(const unsigned char* bytes, size_t count)
{
    StreamHead head;
    if (count < 4) {
        head.wanted = 4;
        return head;
    }
    if (isMarker(bytes, "fLaC")) {
        head.taken = true;
        return head;
    }
    bool known = false;
    for (const char* marker : { "RIFF", "RIFX", "RF64", "FORM" })
        known = known || isMarker(bytes, marker);
    if (!known)
        return head;
    if (count < 12) {
        head.wanted = 12;
        return head;
    }
    const bool wave = isMarker(bytes + 8, "WAVE");
    const bool aiff = isMarker(bytes + 8, "AIFF") || isMarker(bytes + 8, "AIFC");
    uint64_t size = 0xFFFFFFFFu;
    if (wave && isMarker(bytes, "RIFF"))
        size = littleEndian(bytes + 4, 4);
    else if ((wave && isMarker(bytes, "RIFX")) || (aiff && isMarker(bytes, "FORM")))
        size = bigEndian(bytes + 4, 4);
    else if (wave && isMarker(bytes, "RF64")) {
        // The lengths are in the ds64 chunk that follows.
        if (count < 28) {
            head.wanted = 28;
            return head;
        }
        size = isMarker(bytes + 12, "ds64") ? littleEndian(bytes + 20, 8) : ~0ULL;
        if (size == 0)
            size = ~0ULL;
    } else
        return head;
    head.taken = true;
    const bool open = size == 0xFFFFFFFFu || size == ~0ULL || size > (1ULL << 62);
    const int64_t declared = static_cast<int64_t>(size) + 8;
    head.declaredBytes = open || declared < static_cast<int64_t>(count) ? -1 : declared;
    return head;
}

bool AudioReader::open(
    const std::string& path, std::string& error, const volatile std::sig_atomic_t* interrupted)
{
    SF_INFO info {};
    const std::string shown = path == "-" ? "standard input" : path;
    struct stat where { };
    if (path != "-" && stat(path.c_str(), &where) == 0 && S_ISDIR(where.st_mode)) {
        error = path + ": is a folder; give an audio file";
        return false;
    }
    bool wentOn = false;
    int fd = -1;
    if (path == "-") {
        fd = copyStandardInput(interrupted, wentOn, error);
        if (fd < 0)
            return false;
    } else {
        // A FIFO's open waits for a writer: a signal ends the wait.
        do
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR && (interrupted == nullptr || *interrupted == 0));
        if (fd < 0) {
            error = interrupted != nullptr && *interrupted != 0
                ? "interrupted; nothing was written"
                : path + ": " + std::strerror(errno);
            return false;
        }
    }
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        ::close(fd);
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
    inputWentOn_ = wentOn;
    promisedFrames_ = promisedBytes_ = heldBytes_ = -1;
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    readPromise(
        log.data(), info.format & SF_FORMAT_TYPEMASK, promisedFrames_, promisedBytes_, heldBytes_);
    const int64_t frameBytes = fixedFrameBytes(info.format, info.channels);
    if (promisedBytes_ >= 0 && frameBytes > 0)
        promisedFrames_ = std::max(promisedFrames_, promisedBytes_ / frameBytes);
    return true;
}

std::vector<std::string> AudioReader::warnings(int64_t framesRead) const
{
    std::vector<std::string> said;
    const int64_t promised = std::max(promisedFrames_, format_.frames);
    const std::string cut = ": it may have been cut short";
    if (promised > framesRead)
        said.push_back(path_ + ": the header promises " + std::to_string(promised)
            + " frames, the file holds " + std::to_string(framesRead) + cut);
    else if (promisedFrames_ < 0 && heldBytes_ >= 0 && promisedBytes_ > heldBytes_)
        said.push_back(path_ + ": the header promises " + std::to_string(promisedBytes_)
            + " bytes of audio, the file holds " + std::to_string(heldBytes_) + cut);
    if (inputWentOn_)
        said.push_back(path_ + ": more data followed the end its header gives; it was not read");
    return said;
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
