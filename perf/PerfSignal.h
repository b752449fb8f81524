// The fixed stereo signal both cost hosts feed a plug-in: two tones under a
// slow burst envelope, from quiet to full scale, so a compressor moves
// through idle, attack, hold and release. One loop of loopFrames frames is
// computed once; blocks are read from it in place, so the host's own work per
// frame is the same for every plug-in measured.
#pragma once

#include <cmath>
#include <vector>

namespace perf {

constexpr int rateHz = 48000;
constexpr int blockFrames = 512;
constexpr int loopFrames = blockFrames * 96; // about one second

struct Signal {
    std::vector<float> left, right;

    Signal()
        : left(loopFrames)
        , right(loopFrames)
    {
        const double twoPi = 6.283185307179586;
        for (int i = 0; i < loopFrames; ++i) {
            double t = static_cast<double>(i) / rateHz;
            double envelope = 0.05 + 0.95 * std::pow(0.5 + 0.5 * std::sin(twoPi * 1.5 * t), 4.0);
            left[static_cast<size_t>(i)] = static_cast<float>(envelope
                * (0.6 * std::sin(twoPi * 220.0 * t) + 0.3 * std::sin(twoPi * 1330.0 * t)));
            right[static_cast<size_t>(i)] = static_cast<float>(envelope
                * (0.5 * std::sin(twoPi * 330.0 * t + 0.5) + 0.4 * std::sin(twoPi * 2010.0 * t)));
        }
    }
};

} // namespace perf
