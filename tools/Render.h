// One offline render through an activated plug-in: blocks are read
// from a source, processed, measured and handed to a sink, with the plug-in's
// latency optionally trimmed from the start and flushed from the end so the
// output lines up with the input.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Plugin.h"

namespace render {

// Level in dBFS of a linear amplitude (1.0 = full scale); -infinity for 0.
double toDbfs(double amplitude);

// Peak and RMS of a stream of samples: of its finite ones, with a count of
// the others (NaN and infinities), which would make both meaningless.
struct Level {
    double peak = 0.0;
    double sumSquares = 0.0;
    uint64_t samples = 0; // finite ones
    uint64_t nonFinite = 0;
    void add(const float* samplesIn, size_t count);
    double peakDb() const { return toDbfs(peak); }
    double rmsDb() const;
};

// Where a plug-in publishes its gain reduction: a parameter named "GR" with
// the unit "dB". Marrowlight's VST 2 value is the reduction in dB divided
// by 30; for any other plug-in the value text is read as a number of dB.
// ceilingDb is the top of the reading's scale where the plug-in tells it
// (30 dB for Marrowlight's VST 2 parameter, a parameter's range), else 0.
struct GainReductionReading {
    int parameterIndex = -1;
    bool normalisedOver30Db = false;
    double ceilingDb = 0.0;
    bool available() const { return parameterIndex >= 0; }
};

GainReductionReading findGainReductionReading(const host::Plugin& plugin);
double readGainReductionDb(const host::Plugin& plugin, const GainReductionReading& reading);

// Levels over a short window of the render, for the plot.
struct HistoryPoint {
    float seconds;
    float inputDb;
    float outputDb;
    float gainReductionDb;
};

struct RenderStats {
    Level input;
    Level output;
    bool gainReductionAvailable = false;
    double maxGainReductionDb = 0.0;
    double meanGainReductionDb = 0.0;
    // Readings are taken once per process call: their time resolution.
    int readingEveryFrames = 0;
    // The reading reached the top of its scale (30 dB for Marrowlight):
    // the reduction was that much or more.
    bool gainReductionAtCeiling = false;
    double gainReductionCeilingDb = 0.0;
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    // The latency as reported once the first block was processed (some
    // plug-ins report it only once active), and what it was changed to
    // after that, if it was: the render stays aligned to the first.
    int latencyFrames = 0;
    bool latencyCompensated = false;
    bool latencyChangedLater = false;
    int laterLatencyFrames = 0;
    int64_t latencyChangedAtFrame = 0;
    double audioSeconds = 0.0;
    // The whole render, reading and writing included, and the plug-in's
    // process calls alone.
    double wallSeconds = 0.0;
    double processSeconds = 0.0;
    std::vector<HistoryPoint> history;
    double realtimeFactor() const { return wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0; }
    double processRealtimeFactor() const
    {
        return processSeconds > 0.0 ? audioSeconds / processSeconds : 0.0;
    }
};

// The two ends of a render, at the rate and in blocks of the size the
// plug-ins were activated with. read fills left and right with up to frames
// frames (a mono source fills both with the same samples) and answers how
// many it gave, 0 at the end, -1 on failure with error set. write takes the
// output channels (one or two) and may be empty for a render that only
// measures.
struct RenderJob {
    double sampleRateHz = 44100.0;
    int32_t blockFrames = 512;
    int inputChannels = 2;
    int outputChannels = 2;
    int64_t expectedFrames = 0;
    std::string keyName; // for the message when the key ends first
    bool compensateLatency = false;
    std::function<int64_t(float* left, float* right, int64_t frames, std::string& error)> read;
    // The key, for a plug-in with a side-chain input (host::Plugin's
    // keyInputCount()), read as read reads the input; it must give as many
    // frames as read does (fewer fails the render), and after the input's
    // end the key is silent too. Unset, the key inputs stay silent.
    std::function<int64_t(float* left, float* right, int64_t frames, std::string& error)> readKey;
    std::function<bool(const float* const* channels, int64_t frames, std::string& error)> write;
    std::function<void(double fraction)> progress;
    const volatile std::sig_atomic_t* interrupted = nullptr;
};

// The latency a plug-in reports now, in frames (never negative).
int reportedLatencyFrames(const host::Plugin& plugin);

// Runs the render through a plug-in that has been activated; answers false
// with a one-line reason when reading, writing or the run was stopped. With
// a second instance (a mono plug-in given a stereo file, one instance per
// channel), the first takes the left channel and the second the right.
bool runRender(host::Plugin& plugin, host::Plugin* rightPlugin, const RenderJob& job,
    RenderStats& stats, std::string& error);

} // namespace render
