#include "AudioFile.h"

#include <sndfile.h>

#include <cctype>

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
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF
        || major == SF_FORMAT_FLAC;
}

} // namespace

std::string containerName(int sndfileFormat)
{
    switch (sndfileFormat & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        return "WAV";
    case SF_FORMAT_WAVEX:
        return "WAV (extensible)";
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
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = path + ": cannot read it as audio (" + sf_strerror(nullptr) + ")";
        return false;
    }
    if (!takenContainer(info.format & SF_FORMAT_TYPEMASK)) {
        sf_close(file);
        error = path + ": not a WAV, AIFF or FLAC file; convert it to one of these first";
        return false;
    }
    if (file_ != nullptr)
        sf_close(file_);
    file_ = file;
    path_ = path;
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

bool outputFormatFor(const std::string& path, const AudioFormat& input, bool floatSamples,
    AudioFormat& output, std::string& error)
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
    else {
        error = path + ": unknown output type; name the output .wav, .aiff or .flac";
        return false;
    }
    int samples = floatSamples ? SF_FORMAT_FLOAT : (input.sndfileFormat & SF_FORMAT_SUBMASK);
    output = input;
    output.frames = 0;
    output.sndfileFormat = major | samples;
    SF_INFO check {};
    check.samplerate = output.sampleRateHz;
    check.channels = output.channels;
    check.format = output.sndfileFormat;
    if (!sf_format_check(&check)) {
        error = path + ": " + containerName(major) + " cannot hold " + encodingName(samples)
            + " samples; name the output .wav, which holds every encoding";
        return false;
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
    return true;
}

bool AudioWriter::write(const float* interleaved, int64_t frames, std::string& error)
{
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
