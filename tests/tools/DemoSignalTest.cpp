// The built-in demo signal: the same samples on every target, and the
// sections it promises (bursts, a sustained tone, silence) where it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DemoSignal.h"

namespace {

constexpr int rateHz = 48000;
// FNV-1a over the bit patterns of every sample, left then right. Both
// targets must produce this value: the armhf and native renders of the demo
// are compared against each other.
constexpr uint64_t expectedChecksum = 0x82b4badb45da210aull;
constexpr double sineTolerance = 1e-11;

uint64_t checksum(const render::StereoSignal& s)
{
    uint64_t hash = 1469598103934665603ull;
    for (const std::vector<float>* channel : { &s.left, &s.right })
        for (float x : *channel) {
            uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            for (int i = 0; i < 4; ++i) {
                hash ^= (bits >> (8 * i)) & 0xFFu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

struct Section {
    double peak = 0.0;
    double rms = 0.0;
};

Section measure(const render::StereoSignal& s, double fromSeconds, double toSeconds)
{
    size_t from = static_cast<size_t>(fromSeconds * rateHz);
    size_t to = static_cast<size_t>(toSeconds * rateHz);
    Section out;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        for (float x : { s.left[i], s.right[i] }) {
            out.peak = std::max(out.peak, std::fabs(static_cast<double>(x)));
            sum += static_cast<double>(x) * static_cast<double>(x);
        }
    out.rms = std::sqrt(sum / (2.0 * static_cast<double>(to - from)));
    return out;
}

double db(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

TEST(DemoSignal, IsTheSameBitForBitOnEveryTarget)
{
    render::StereoSignal s = render::demoSignal(rateHz);
    EXPECT_EQ(checksum(s), expectedChecksum) << std::hex << checksum(s);
    EXPECT_EQ(checksum(render::demoSignal(rateHz)), checksum(s));
}

TEST(DemoSignal, LastsTenSecondsAndNeverClips)
{
    render::StereoSignal s = render::demoSignal(rateHz);
    EXPECT_EQ(s.frames(), static_cast<size_t>(10 * rateHz));
    EXPECT_EQ(s.right.size(), s.left.size());
    EXPECT_LT(measure(s, 0.0, 10.0).peak, 1.0);
}

TEST(DemoSignal, HasBurstsThenAToneThenSilence)
{
    render::StereoSignal s = render::demoSignal(rateHz);
    // Each drum hit is loud at its start and has fallen by more than 25 dB
    // before the next.
    for (double beat = 0.0; beat < 4.0; beat += 0.5) {
        double hitDb = db(measure(s, beat, beat + 0.02).peak);
        EXPECT_GT(hitDb, -8.0) << "hit at " << beat << " s";
        EXPECT_LT(db(measure(s, beat + 0.45, beat + 0.5).rms), hitDb - 25.0)
            << "tail before " << beat + 0.5 << " s";
    }
    // The tone is held: no 50 ms stretch in the middle of a phrase drops out.
    for (double t = 4.5; t < 7.5; t += 0.05) {
        if (t > 5.7 && t < 6.3)
            continue; // the breath between the phrases
        EXPECT_GT(db(measure(s, t, t + 0.05).rms), -30.0) << "tone at " << t << " s";
    }
    EXPECT_EQ(measure(s, 8.0, 10.0).peak, 0.0);
}

TEST(DemoSignal, PortableSineFollowsTheSine)
{
    for (int i = -4000; i <= 4000; ++i) {
        double cycles = i / 997.0;
        EXPECT_NEAR(render::portableSine(cycles), std::sin(2.0 * M_PI * cycles), sineTolerance)
            << cycles;
    }
}

} // namespace
