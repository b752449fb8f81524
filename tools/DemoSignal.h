// The built-in demo signal: about ten seconds of stereo test material so a
// render needs no audio from anywhere. Four seconds of drum-like bursts (a
// pitched kick and a noisy snare), four seconds of a sung-like tone (a
// vibrato voice with harmonics and phrased loudness), then two seconds of
// silence to show the release.
//
// It is computed with plain IEEE arithmetic only (its own sine, an integer
// noise generator, decays by repeated multiplication), never the C maths
// library, so both targets produce the same samples bit for bit.
#pragma once

#include <cstddef>
#include <vector>

namespace render {

constexpr double demoSeconds = 10.0;

// Two channels of the same length, levels as linear amplitudes (1.0 = full
// scale).
struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
    size_t frames() const { return left.size(); }
};

StereoSignal demoSignal(int sampleRateHz);

// sin(2 pi cycles) from a polynomial, the same on every IEEE target.
double portableSine(double cycles);

} // namespace render
