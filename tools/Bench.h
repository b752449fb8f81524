// The timing mode: a fixed, deterministic stereo signal (the demo signal)
// through any plug-in, activated at 48 kHz for blocks of --block frames
// (512 unless given), processed several times over. Reports the cost
// per stereo frame and the real-time factor; the figures are ratios within
// one run, since the machine's speed varies between runs.
#pragma once

#include <string>

#include "Plugin.h"

namespace render {

constexpr int benchSampleRateHz = 48000;
constexpr int benchBlockFrames = 512;

struct BenchResult {
    int repeats = 0;
    int blockFrames = 0;
    int64_t framesPerRepeat = 0;
    double medianNsPerFrame = 0.0;
    double minNsPerFrame = 0.0;
    // Seconds of audio processed per second of work, at the median.
    double realtimeFactor() const
    {
        return medianNsPerFrame > 0.0 ? 1e9 / benchSampleRateHz / medianNsPerFrame : 0.0;
    }
};

// Runs the benchmark on a plug-in that has not been activated.
BenchResult runBench(host::Plugin& plugin, int repeats, int blockFrames = benchBlockFrames);

} // namespace render
