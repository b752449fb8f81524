// The measured band-limiting filter on its own, and inside the engine at
// other rates.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "EngineProbe.h"

using namespace engine_test;
using kiln::MeasuredLinearFilter48k;

namespace {

constexpr double rate = 48000.0;
constexpr float engineFactor = 1.0010391f; // the engine's gain in front of the filter
constexpr std::size_t settleFrames = 4800;
constexpr std::size_t measureFrames = 48000; // whole periods of every whole-Hz tone

// Steady-state gain in dB of a sine at hz through a fresh filter, with the
// engine's factor in front.
double responseDb(double hz)
{
    MeasuredLinearFilter48k<24> filter;
    std::vector<float> out(settleFrames + measureFrames);
    for (std::size_t n = 0; n < out.size(); ++n) {
        const float x = static_cast<float>(std::cos(2.0 * pi * hz * static_cast<double>(n) / rate));
        out[n] = filter.process(x * engineFactor);
    }
    return dB(amplitudeAt(out, settleFrames, measureFrames, hz, rate));
}

TEST(MeasuredFilter, ImpulseStartsWithTheOverallGain)
{
    MeasuredLinearFilter48k<24> filter;
    EXPECT_EQ(filter.process(1.0f), static_cast<float>(7.4581858921225834e-05));
    EXPECT_NE(filter.process(0.0f), 0.0f);
}

TEST(MeasuredFilter, SettlesOnItsDcGain)
{
    MeasuredLinearFilter48k<24> plain;
    MeasuredLinearFilter48k<24> scaled;
    float y = 0.0f;
    float yScaled = 0.0f;
    for (int n = 0; n < 4800; ++n) {
        y = plain.process(1.0f);
        yScaled = scaled.process(engineFactor);
    }
    EXPECT_NEAR(y, 0.99988f, 1e-5f);
    EXPECT_NEAR(dB(yScaled), 0.008, 0.001);
}

TEST(MeasuredFilter, ResponseAt48k)
{
    constexpr double passTolerance = 0.01; // dB
    const struct {
        double hz, lowDb, highDb;
    } points[] = {
        { 1000.0, -passTolerance, passTolerance },
        { 20.0, -0.08, 0.01 },
        { 5000.0, -0.08, 0.01 },
        { 10000.0, -0.08, 0.01 },
        { 15000.0, -0.08, 0.01 },
        { 19000.0, -0.08, 0.01 },
        { 19200.0, -1.25, -1.05 },
        { 20000.0, -30.7, -30.5 },
    };
    for (const auto& p : points) {
        const double g = responseDb(p.hz);
        EXPECT_GE(g, p.lowDb) << p.hz << " Hz";
        EXPECT_LE(g, p.highDb) << p.hz << " Hz";
    }
    for (double hz = 21000.0; hz < 24000.0; hz += 250.0)
        EXPECT_LE(responseDb(hz), -75.0) << hz << " Hz";
    EXPECT_LE(responseDb(22000.0), -130.0);
}

TEST(MeasuredFilter, FlushesToExactSilenceAfterTheSignalStops)
{
    MeasuredLinearFilter48k<24> filter;
    EXPECT_EQ(filter.process(0.0f), 0.0f);
    EXPECT_TRUE(Probe::isClear(filter));

    for (int n = 0; n < 4800; ++n)
        filter.process(static_cast<float>(std::sin(0.05 * n)));
    ASSERT_FALSE(Probe::isClear(filter));
    int lastNonZero = -1;
    for (int n = 0; n < 48000; ++n)
        if (filter.process(0.0f) != 0.0f)
            lastNonZero = n;
    EXPECT_TRUE(Probe::isClear(filter));
    EXPECT_LT(lastNonZero, 24000) << "the tail should end well within the run";

    filter.process(1.0f);
    filter.reset();
    EXPECT_TRUE(Probe::isClear(filter));
}

// Where a tail ends: the flush clears a section once both its words fall
// below 1e-30, so an impulse at full scale rings down to about -600 dB and
// then stops, and a steady level of 1e-25 (-500 dB) still passes. The
// single-channel path and the two-channel path of every target.
TEST(MeasuredFilter, TailsEndNearMinus600dB)
{
    std::vector<std::pair<bool, kiln::lanes::Target>> paths
        = { { false, kiln::lanes::detected() } };
    for (const kiln::lanes::Target target : targetsHere())
        paths.push_back({ true, target });
    for (const auto& [paired, target] : paths) {
        SCOPED_TRACE(paired ? kiln::lanes::nameOf(target) : "single channel");
        MeasuredLinearFilter48k<24> filters[2];
        constexpr int frames = 4000;
        std::vector<float> impulseFrames(2 * frames, 0.0f);
        float* const impulse = impulseFrames.data();
        impulse[0] = impulse[1] = 1.0f;
        if (paired)
            MeasuredLinearFilter48k<24>::processPairs(
                filters[0], filters[1], impulse, frames, target);
        else
            for (int n = 0; n < frames; ++n)
                impulse[2 * n] = filters[0].process(impulse[2 * n]);
        int last = -1;
        for (int n = 0; n < frames; ++n)
            if (impulse[2 * n] != 0.0f)
                last = n;
        EXPECT_GT(last, 1150) << "paired " << paired;
        EXPECT_LT(last, 1320) << "paired " << paired;
        EXPECT_LT(std::fabs(impulse[2 * last]), 1e-29f) << "paired " << paired;

        std::vector<float> faintFrames(2 * frames, 1e-25f);
        float* const faint = faintFrames.data();
        if (paired)
            MeasuredLinearFilter48k<24>::processPairs(
                filters[0], filters[1], faint, frames, target);
        else
            for (int n = 0; n < frames; ++n)
                faint[2 * n] = filters[0].process(faint[2 * n]);
        EXPECT_NEAR(faint[2 * (frames - 1)], 0.99988e-25f, 1e-30f) << "paired " << paired;
    }
}

// A silent run skips the filters only while both channels are at rest: one
// channel ringing under silence, the other silent throughout, in runs of
// the engine's stretch, each channel exactly what process() gives it.
TEST(MeasuredFilter, SilenceSkipsOnlyWhatBothChannelsHaveSettled)
{
    constexpr int frames = 2048;
    for (const kiln::lanes::Target target : targetsHere())
        for (int ringing = 0; ringing < 2; ++ringing) {
            std::vector<float> inputFrames(2 * frames, 0.0f);
            inputFrames[static_cast<std::size_t>(ringing)] = 1.0f;
            std::vector<float> outputFrames = inputFrames;
            const float* const input = inputFrames.data();
            float* const output = outputFrames.data();
            MeasuredLinearFilter48k<24> paired[2];
            for (int n = 0; n < frames; n += 32)
                MeasuredLinearFilter48k<24>::processPairs(
                    paired[0], paired[1], output + 2 * n, 32, target);
            MeasuredLinearFilter48k<24> single[2];
            for (int n = 0; n < frames; ++n)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(
                        bitsOf(output[2 * n + c]), bitsOf(single[c].process(input[2 * n + c])))
                        << "frame " << n << ", channel " << c << ", channel " << ringing
                        << " ringing, " << kiln::lanes::nameOf(target);
        }
}

// A tail from any level ends in runs of the engine's stretch as it ends
// one frame at a time, outputs and state words alike after every run:
// impulses from full scale down to 1e-24, the second channel's a third of
// a decade below the first's, so that some run finds a section's words
// anywhere on their way down to the flush. Paths that leave the flush out
// must run again exactly where one was due.
TEST(MeasuredFilter, TailsFromEveryLevelEndAsOneChannelAlone)
{
    constexpr int frames = 2048;
    constexpr int run = 32;
    for (const kiln::lanes::Target target : targetsHere())
        for (int step = 0; step <= 96; ++step) {
            const float level[2] = { std::pow(10.0f, -0.25f * static_cast<float>(step)),
                -std::pow(10.0f, -0.25f * static_cast<float>(step) - 0.33f) };
            MeasuredLinearFilter48k<24> paired[2];
            MeasuredLinearFilter48k<24> single[2];
            MeasuredLinearFilter48k<24> alone; // the first channel by itself
            for (int start = 0; start < frames; start += run) {
                float inRun[2 * run] = {};
                if (start == 0) {
                    inRun[0] = level[0];
                    inRun[1] = level[1];
                }
                float input[2 * run];
                std::memcpy(input, inRun, sizeof input);
                float aloneRun[2 * run];
                std::memcpy(aloneRun, inRun, sizeof aloneRun);
                MeasuredLinearFilter48k<24>::processPairs(paired[0], paired[1], inRun, run, target);
                alone.processAlone(aloneRun, run, target);
                for (int n = 0; n < 2 * run; ++n) {
                    const float expected = single[n % 2].process(input[n]);
                    ASSERT_EQ(bitsOf(inRun[n]), bitsOf(expected))
                        << "frame " << start + n / 2 << ", channel " << n % 2 << ", impulse "
                        << level[n % 2] << ", " << kiln::lanes::nameOf(target);
                    ASSERT_EQ(bitsOf(aloneRun[n]), bitsOf(n % 2 == 0 ? expected : input[n]))
                        << "alone, frame " << start + n / 2 << ", sample " << n % 2
                        << ", impulse " << level[0] << ", " << kiln::lanes::nameOf(target);
                }
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(std::memcmp(&paired[c], &single[c], sizeof paired[c]), 0)
                        << "state words after frame " << start + run - 1 << ", channel " << c
                        << ", impulse " << level[c] << ", " << kiln::lanes::nameOf(target);
                ASSERT_EQ(std::memcmp(&alone, &single[0], sizeof alone), 0)
                    << "alone, state words after frame " << start + run - 1 << ", impulse "
                    << level[0] << ", " << kiln::lanes::nameOf(target);
            }
            EXPECT_TRUE(Probe::isClear(paired[0]) && Probe::isClear(paired[1])
                && Probe::isClear(alone))
                << "impulse " << level[0] << ", " << kiln::lanes::nameOf(target);
        }
}

// The two-channel paths, and the first channel alone, give each channel
// exactly what process() gives it, through loud input, silence, the flush
// at the end of a tail and the rest after it: one frame at a time, and in
// runs of lengths around the wavefront's depth (shorter runs take the
// frame-at-a-time path, longer ones fill and drain).
TEST(MeasuredFilter, PairedChannelsMatchSingleChannelsBitForBit)
{
    constexpr int runLengths[] = { 1, 10, 11, 12, 13, 31, 32, 127, 300 };
    const std::uint32_t seed = testSeed();
    Noise noise { seed };
    constexpr int frames = 4800 * 21;
    std::vector<float> inputFrames(2 * frames);
    float* const input = inputFrames.data();
    for (int n = 0; n < frames; ++n) {
        // Every third stretch is silence, the last too, with zeros of both
        // signs: a silent filter must still give +0.
        const bool loud = (n / 4800) % 3 != 2;
        const float zero = (n / 7) % 2 == 0 ? 0.0f : -0.0f;
        input[2 * n] = loud ? noise.next() : zero;
        input[2 * n + 1] = loud ? 0.5f * noise.next() : -zero;
    }
    MeasuredLinearFilter48k<24> single[2];
    MeasuredLinearFilter48k<24> paired[2];
    // In runs, through the two-channel path of each target.
    const std::vector<kiln::lanes::Target> targets = targetsHere();
    std::vector<std::array<MeasuredLinearFilter48k<24>, 2>> runs(targets.size());
    std::vector<std::vector<float>> runFrames(targets.size(), inputFrames);
    constexpr int lengths = static_cast<int>(std::size(runLengths));
    for (std::size_t t = 0; t < targets.size(); ++t)
        for (int n = 0, k = 0; n < frames; n += runLengths[k], k = (k + 1) % lengths)
            MeasuredLinearFilter48k<24>::processPairs(runs[t][0], runs[t][1],
                runFrames[t].data() + 2 * n, std::min(runLengths[k], frames - n), targets[t]);
    // The first channel alone, in the same runs, beside second samples it
    // must neither read nor write: those of a stretch earlier, so that each
    // is loud where the other is silent. First section by section, then
    // through each target's lanes.
    std::vector<float> aloneCopy = inputFrames;
    float* const aloneInput = aloneCopy.data();
    for (int n = 0; n < frames; ++n)
        aloneInput[2 * n + 1] = input[2 * ((n + frames - 4800) % frames)];
    std::vector<MeasuredLinearFilter48k<24>> alone(targets.size() + 1);
    std::vector<std::vector<float>> aloneFrames(targets.size() + 1, aloneCopy);
    for (std::size_t t = 0; t <= targets.size(); ++t)
        for (int n = 0, k = 0; n < frames; n += runLengths[k], k = (k + 1) % lengths) {
            float* const at = aloneFrames[t].data() + 2 * n;
            const int count = std::min(runLengths[k], frames - n);
            if (t == 0)
                alone[t].processFirst(at, count);
            else
                alone[t].processAlone(at, count, targets[t - 1]);
        }
    for (int n = 0; n < frames; ++n) {
        float a = input[2 * n];
        float b = input[2 * n + 1];
        const float expectedA = single[0].process(a);
        const float expectedB = single[1].process(b);
        MeasuredLinearFilter48k<24>::processPair(paired[0], paired[1], a, b);
        ASSERT_EQ(bitsOf(a), bitsOf(expectedA)) << "sample " << n << ", seed " << seed;
        for (std::size_t t = 0; t <= targets.size(); ++t) {
            const char* const path = t == 0 ? "by sections" : kiln::lanes::nameOf(targets[t - 1]);
            const float* const output = aloneFrames[t].data();
            ASSERT_EQ(bitsOf(output[2 * n]), bitsOf(expectedA))
                << "first alone, " << path << ", sample " << n << ", seed " << seed;
            ASSERT_EQ(bitsOf(output[2 * n + 1]), bitsOf(aloneInput[2 * n + 1]))
                << "first alone, " << path << ", second sample " << n;
        }
        ASSERT_EQ(bitsOf(b), bitsOf(expectedB)) << "sample " << n << ", seed " << seed;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            const float* const inRuns = runFrames[t].data();
            ASSERT_EQ(bitsOf(inRuns[2 * n]), bitsOf(expectedA))
                << "runs, " << kiln::lanes::nameOf(targets[t]) << ", sample " << n << ", seed "
                << seed;
            ASSERT_EQ(bitsOf(inRuns[2 * n + 1]), bitsOf(expectedB))
                << "runs, " << kiln::lanes::nameOf(targets[t]) << ", sample " << n << ", seed "
                << seed;
        }
    }
    EXPECT_TRUE(Probe::isClear(paired[0]));
    EXPECT_TRUE(Probe::isClear(paired[1]));
    for (const auto& filter : alone)
        EXPECT_TRUE(Probe::isClear(filter));
    for (const auto& filters : runs) {
        EXPECT_TRUE(Probe::isClear(filters[0]));
        EXPECT_TRUE(Probe::isClear(filters[1]));
    }
}

// The filter knows no rate: inside the engine its response is the same
// sample for sample at every rate (no gain reduction, Modern voicing, so
// nothing rate-dependent touches the processed path).
TEST(MeasuredFilter, SameCoefficientsAtEveryRate)
{
    kiln::Parameters params;
    params.thresholdDb = 20.0f; // compression off
    std::vector<float> reference;
    for (double r : { 48000.0, 44100.0, 96000.0, 22050.0 }) {
        kiln::OptoDSP engine = preparedEngine(r);
        Stereo s(256);
        s.left[0] = 0.5f;
        s.right[0] = 0.5f;
        render(engine, params, s);
        if (reference.empty())
            reference = s.left;
        EXPECT_EQ(s.left, reference) << r << " Hz";
        EXPECT_EQ(s.right, reference) << r << " Hz";
    }
}

} // namespace
