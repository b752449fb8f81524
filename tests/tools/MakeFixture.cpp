// Writes small audio files for the tool's tests, so no fixture is stored or
// fetched: a sine per channel (each channel its own frequency, so a swapped
// or dropped channel shows) at a given level, all through the file or as a
// burst in silence.
//
// usage: make_fixture OUT TYPE RATE CHANNELS SECONDS [AMPLITUDE [BURST_AT BURST_SECONDS]]
//   TYPE: wav8 wav16 wav24 wavfloat aiff16 aiff24 flac16 flac24 au16
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: make_fixture OUT TYPE RATE CHANNELS SECONDS [AMPLITUDE]\n");
        return 2;
    }
    struct Type {
        const char* name;
        int format;
    };
    const Type types[] = {
        { "wav8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { "wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "wavfloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "au16", SF_FORMAT_AU | SF_FORMAT_PCM_16 },
    };
    int format = 0;
    for (const Type& t : types)
        if (std::strcmp(argv[2], t.name) == 0)
            format = t.format;
    SF_INFO info {};
    info.format = format;
    info.samplerate = std::atoi(argv[3]);
    info.channels = std::atoi(argv[4]);
    double seconds = std::atof(argv[5]);
    double amplitude = argc > 6 ? std::atof(argv[6]) : 0.5;
    const long burstFrom = argc > 8 ? std::lround(std::atof(argv[7]) * info.samplerate) : 0;
    const long burstTo = argc > 8
        ? burstFrom + std::lround(std::atof(argv[8]) * info.samplerate)
        : std::lround(seconds * info.samplerate);
    SNDFILE* file = format != 0 ? sf_open(argv[1], SFM_WRITE, &info) : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "make_fixture: cannot write %s as %s: %s\n", argv[1], argv[2],
            sf_strerror(nullptr));
        return 1;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const long frames = std::lround(seconds * info.samplerate);
    const int channels = info.channels;
    std::vector<float> data(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (long i = burstFrom; i < std::min(frames, burstTo); ++i)
        for (int c = 0; c < channels; ++c)
            data[static_cast<size_t>(i * channels + c)] = static_cast<float>(amplitude
                * std::sin(
                    2.0 * M_PI * (440.0 + 110.0 * c) * static_cast<double>(i) / info.samplerate));
    sf_writef_float(file, data.data(), frames);
    return sf_close(file) == 0 ? 0 : 1;
}
