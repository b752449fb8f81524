// The Vintage voicing's high shelf, measured through the whole engine at the
// common rates against the shelf it is designed to be.
#include <gtest/gtest.h>

#include <complex>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::OptoDSP;
using kiln::Parameters;

namespace {

// The design: a high shelf of -1.1 dB with slope 1, half its depth at the
// corner, as the analog prototype A (A s^2 + sqrt(2 A) s + 1) / (s^2 +
// sqrt(2 A) s + A) with A = 10^(-1.1 / 40), taken to the rate by the
// bilinear transform with the corner prewarped (s = j tan(pi f / rate) /
// tan(pi corner / rate)). The corner is 12 kHz, or 0.4 x rate below 30 kHz.
double designShelfDb(double hz, double rate)
{
    const double a = std::pow(10.0, -1.1 / 40.0);
    const double corner = std::min(12000.0, 0.4 * rate);
    const std::complex<double> s(0.0, std::tan(pi * hz / rate) / std::tan(pi * corner / rate));
    const double damping = std::sqrt(2.0 * a);
    const std::complex<double> h = a * (a * s * s + damping * s + 1.0) / (s * s + damping * s + a);
    return dB(std::abs(h));
}

// Tones at these frequencies, all at once: each a whole number of periods
// in a tenth of a second at every rate here, so the DFT separates them.
constexpr double toneHz[] = { 1000.0, 2000.0, 4000.0, 6000.0, 8000.0, 10000.0, 11000.0, 12000.0,
    13000.0, 14000.0, 16000.0 };
constexpr double referenceHz = 1000.0;
constexpr float toneAmplitude = 0.01f;

// The level (dB) of each tone after a second through the engine, without
// compression.
std::vector<double> toneLevelsDb(bool vintage, double rate)
{
    const std::size_t frames = static_cast<std::size_t>(rate);
    Stereo s(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        double v = 0.0;
        for (double hz : toneHz)
            v += toneAmplitude * std::sin(2.0 * pi * hz * static_cast<double>(n) / rate);
        s.left[n] = s.right[n] = static_cast<float>(v);
    }
    Parameters params;
    params.vintage = vintage;
    params.thresholdDb = 20.0f; // compression off: the path is linear
    OptoDSP engine = preparedEngine(rate);
    render(engine, params, s);
    const std::size_t measure = frames / 10;
    std::vector<double> levels;
    for (double hz : toneHz)
        levels.push_back(
            dB(amplitudeAt(s.left, frames - measure, measure, hz, rate) / toneAmplitude));
    return levels;
}

// Vintage against Modern, tone by tone, is the shelf alone: the measured
// filter is common to both, the insertion losses differ by a constant, and
// the DC blocker (9 Hz) is within 0.0004 dB of flat from 1 kHz up. Both
// are taken relative to 1 kHz, where the shelf is within 0.0001 dB of flat.
// A tenth of a dB off the shelf's depth, or its corner 2 % off, moves a tone
// by 0.03 dB or more.
TEST(Voicing, VintageShelfHasItsDesignedResponseAtEachRate)
{
    constexpr double toleranceDb = 0.002;
    for (double rate : { 44100.0, 48000.0, 22050.0, 96000.0 }) {
        const std::vector<double> vintage = toneLevelsDb(true, rate);
        const std::vector<double> modern = toneLevelsDb(false, rate);
        const double reference = vintage[0] - modern[0];
        for (std::size_t k = 0; k < std::size(toneHz); ++k) {
            const double hz = toneHz[k];
            if (hz >= 0.45 * rate)
                continue;
            const double measured = vintage[k] - modern[k] - reference;
            const double designed = designShelfDb(hz, rate) - designShelfDb(referenceHz, rate);
            EXPECT_NEAR(measured, designed, toleranceDb)
                << "Vintage shelf at " << hz << " Hz, rate " << rate << " Hz: " << measured
                << " dB against the design's " << designed << " dB (relative to 1 kHz)";
        }
    }
}

} // namespace
