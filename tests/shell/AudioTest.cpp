// The audio callbacks seen from the host: what they refuse, that slicing,
// summing and in-place buffers do not change the sound, the readings they
// publish and the notifications they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "TestHost.h"

using namespace testhost;

namespace {

constexpr float poisonSample = 7.0f;
constexpr float needleTolerance = 1e-4f; // readings carry the dB value to about 1e-5 dB

// Equal as numbers: a sum may turn -0.0 into 0.0.
bool sameValues(const Stereo& a, const Stereo& b)
{
    return a.left == b.left && a.right == b.right;
}

Stereo process(const Stereo& input, int32_t blockFrames, int program = 3)
{
    Instance fx;
    fx.dispatch(effSetProgram, 0, program);
    Stereo in = input, out(input.frames());
    run(fx, in, out, blockFrames);
    return out;
}

TEST(Audio, RefusedCallsTouchNothing)
{
    for (Callback callback : { Callback::replace, Callback::accumulate }) {
        Instance fx;
        fx.dispatch(effSetBypass, 0, 1);
        fx.dispatch(effSetSampleRate, 0, 0, nullptr, 8000.0f);
        Stereo in(64, 0.5f), out(64, poisonSample);
        float* noChannel[2] = { nullptr, nullptr };
        auto call = [&](float** inputs, float** outputs, int32_t samples) {
            if (callback == Callback::replace)
                fx->processReplacing(fx.get(), inputs, outputs, samples);
            else
                fx->process(fx.get(), inputs, outputs, samples);
        };
        for (int32_t samples : { 0, -1, -128, std::numeric_limits<int32_t>::min() })
            call(in.channels(), out.channels(), samples);
        call(nullptr, out.channels(), 64);
        call(in.channels(), nullptr, 64);
        call(noChannel, out.channels(), 64);
        call(in.channels(), noChannel, 64);
        for (int c = 0; c < 2; ++c) {
            float* oneMissing[2] = { in.left.data(), in.right.data() };
            oneMissing[c] = nullptr;
            call(oneMissing, out.channels(), 64);
            float* oneOutMissing[2] = { out.left.data(), out.right.data() };
            oneOutMissing[c] = nullptr;
            call(in.channels(), oneOutMissing, 64);
        }
        EXPECT_TRUE(out == Stereo(64, poisonSample)) << "outputs written";
        EXPECT_EQ(fx.get(17), 1.0f) << "readings published";
        // No frame counted: the first notification comes after 50 ms at 8 kHz.
        EXPECT_EQ(nextNotification(fx, 100).frames, 400);
        EXPECT_EQ(fx.get(17), 0.0f);
    }
}

// However the host cuts its audio, the engine sees the same slices of at
// most 128 frames, so the sound is the same as if the host had sent them.
TEST(Audio, HostBlocksAreCutInto128FrameSlices)
{
    const uint32_t seed = testSeed();
    SCOPED_TRACE(testing::Message() << "MARROWLIGHT_SEED=" << seed);
    const Stereo input = noise(3 * 4096, 0.8f, seed);
    for (int32_t blockFrames : { 1, 127, 128, 129, 300, 4096 }) {
        Instance whole, sliced, summed;
        for (const Instance* fx : { &whole, &sliced, &summed })
            fx->dispatch(effSetProgram, 0, 3);
        Stereo in = input, wholeOut(input.frames()), slicedOut(input.frames()),
               summedOut(input.frames());
        run(whole, in, wholeOut, blockFrames);
        run(summed, in, summedOut, blockFrames, Callback::accumulate);
        const int32_t total = static_cast<int32_t>(input.frames());
        for (int32_t at = 0; at < total; at += blockFrames)
            for (int32_t slice = at; slice < std::min(at + blockFrames, total); slice += 128) {
                const int32_t n = std::min({ 128, at + blockFrames - slice, total - slice });
                float* inputs[2] = { in.left.data() + slice, in.right.data() + slice };
                float* outputs[2]
                    = { slicedOut.left.data() + slice, slicedOut.right.data() + slice };
                sliced->processReplacing(sliced.get(), inputs, outputs, n);
            }
        EXPECT_TRUE(wholeOut == slicedOut) << blockFrames << "-frame blocks";
        EXPECT_TRUE(sameValues(summedOut, wholeOut)) << blockFrames << "-frame blocks summed";
        for (int reading : readingParameters)
            EXPECT_EQ(whole.get(reading), sliced.get(reading)) << "reading " << reading;
    }
}

TEST(Audio, AccumulateAddsWhatReplaceWrites)
{
    const uint32_t seed = testSeed();
    SCOPED_TRACE(testing::Message() << "MARROWLIGHT_SEED=" << seed);
    const Stereo input = noise(4096, 0.8f, seed);
    const Stereo existing = noise(4096, 0.5f, seed + 7);
    const Stereo replaced = process(input, 512);

    Instance fx;
    fx.dispatch(effSetProgram, 0, 3);
    Stereo in = input, out = existing;
    run(fx, in, out, 512, Callback::accumulate);
    Stereo expected = existing;
    for (size_t i = 0; i < expected.frames(); ++i) {
        expected.left[i] = replaced.left[i] + existing.left[i];
        expected.right[i] = replaced.right[i] + existing.right[i];
    }
    EXPECT_TRUE(out == expected);
}

TEST(Audio, InPlaceEqualsSeparateBuffers)
{
    const uint32_t seed = testSeed();
    SCOPED_TRACE(testing::Message() << "MARROWLIGHT_SEED=" << seed);
    const Stereo input = noise(4096, 0.8f, seed);
    for (Callback callback : { Callback::replace, Callback::accumulate }) {
        Instance separate, inPlace;
        separate.dispatch(effSetProgram, 0, 3);
        inPlace.dispatch(effSetProgram, 0, 3);
        // Accumulating in place adds to the input itself.
        Stereo in = input, out = callback == Callback::replace ? Stereo(input.frames()) : input;
        run(separate, in, out, 300, callback);
        Stereo shared = input;
        run(inPlace, shared, shared, 300, callback);
        EXPECT_TRUE(shared == out) << (callback == Callback::replace ? "replace" : "accumulate");
    }
}

void expectReadingsReported(const Instance& fx, const std::vector<HostCall>& calls, size_t from)
{
    ASSERT_EQ(calls.size(), from + 5);
    for (size_t i = 0; i < 5; ++i) {
        const HostCall& c = calls[from + i];
        EXPECT_EQ(c.opcode, audioMasterAutomate);
        EXPECT_EQ(c.index, readingParameters[i]);
        EXPECT_EQ(c.value, 0);
        EXPECT_TRUE(c.ptrIsNull);
        EXPECT_EQ(c.opt, fx.get(readingParameters[i])) << "reading " << readingParameters[i];
        EXPECT_EQ(c.effect, fx.get());
    }
}

// At 44.1 kHz a notification is due after 2205 frames: at the end of every
// fifth 512-frame block.
TEST(Audio, NotifiesEveryFiftyMillisecondsOfAudio)
{
    for (bool refresh : { false, true }) {
        SCOPED_TRACE(refresh ? "after a program change" : "no program change");
        Instance fx;
        if (refresh)
            fx.dispatch(effSetProgram, 0, 3);
        Stereo in(512), out(512);
        clearRecordedCalls();
        for (int block = 1; block <= 10; ++block) {
            fx->processReplacing(fx.get(), in.channels(), out.channels(), 512);
            const std::vector<HostCall> calls = fx.calls();
            if (block % 5 != 0) {
                EXPECT_TRUE(calls.empty()) << "block " << block;
                continue;
            }
            if (block == 5 && refresh) {
                ASSERT_EQ(calls.size(), 19u);
                for (int slot = 0; slot < stateCount; ++slot) {
                    const HostCall& c = calls[static_cast<size_t>(slot)];
                    EXPECT_EQ(c.opcode, audioMasterAutomate);
                    EXPECT_EQ(c.index, stateParameters[slot]);
                    EXPECT_EQ(c.value, 0);
                    EXPECT_TRUE(c.ptrIsNull);
                    EXPECT_EQ(c.opt, fx.get(stateParameters[slot]));
                }
                const HostCall& update = calls[static_cast<size_t>(stateCount)];
                EXPECT_EQ(update.opcode, audioMasterUpdateDisplay);
                EXPECT_EQ(update.index, 0);
                EXPECT_EQ(update.value, 0);
                EXPECT_TRUE(update.ptrIsNull);
                EXPECT_EQ(update.opt, 0.0f);
                expectReadingsReported(fx, calls, 14);
            } else {
                expectReadingsReported(fx, calls, 0);
            }
            clearRecordedCalls();
        }
    }
}

TEST(Audio, NotificationPeriodFollowsTheSampleRate)
{
    const struct {
        float rateHz;
        int32_t blockFrames;
        int period; // in blocks
    } cases[] = {
        { 44100.0f, 512, 5 },
        { 48000.0f, 512, 5 },
        { 22050.0f, 512, 3 },
        { 8000.0f, 400, 1 },
        { 44100.0f, 2205, 1 },
        { 44100.0f, 2204, 2 }, // frames past the threshold are dropped, not carried over
        { 192000.0f, 4096, 3 },
    };
    for (const auto& c : cases) {
        Instance fx;
        fx.dispatch(effSetSampleRate, 0, 0, nullptr, c.rateHz);
        Stereo in(static_cast<size_t>(c.blockFrames)), out(static_cast<size_t>(c.blockFrames));
        clearRecordedCalls();
        for (int block = 1; block <= 3 * c.period; ++block) {
            fx->processReplacing(fx.get(), in.channels(), out.channels(), c.blockFrames);
            const size_t expected = 5u * static_cast<size_t>(block / c.period);
            ASSERT_EQ(fx.calls().size(), expected)
                << c.rateHz << " Hz, " << c.blockFrames << "-frame blocks, block " << block;
        }
    }
}

// accumulate hands its block to the engine path in slices of 128 frames, and
// frames are counted slice by slice: with 300-frame blocks (128 + 128 + 44)
// the 50 ms come full at the end of a slice, 2228 frames in, and again
// 2228 frames later, inside the 15th block rather than at the end of the 16th.
TEST(Audio, AccumulateCountsFramesSliceBySlice)
{
    Instance fx;
    Stereo in(300), out(300);
    clearRecordedCalls();
    std::vector<int> notifiedInBlock;
    for (int block = 1; block <= 20; ++block) {
        const size_t before = fx.calls().size();
        fx->process(fx.get(), in.channels(), out.channels(), 300);
        if (fx.calls().size() != before)
            notifiedInBlock.push_back(block);
    }
    EXPECT_EQ(notifiedInBlock, (std::vector<int> { 8, 15 }));
}

TEST(Audio, NoHostCallbackMeansNoNotifications)
{
    Instance fx(nullptr);
    fx.dispatch(effSetProgram, 0, 3);
    fx.dispatch(effSetBypass, 0, 1);
    Stereo in = noise(512, 0.5f, testSeed()), out(512);
    clearRecordedCalls();
    for (int block = 0; block < 40; ++block)
        fx->processReplacing(fx.get(), in.channels(), out.channels(), 512);
    EXPECT_TRUE(fx.calls().empty());
    EXPECT_EQ(fx.get(17), 0.0f) << "readings are still published";
}

float needleAt(float db, const float (&stops)[9])
{
    if (db <= stops[0])
        return 0.0f;
    if (db >= stops[8])
        return 1.0f;
    int segment = 0;
    while (db >= stops[segment + 1])
        ++segment;
    return (static_cast<float>(segment)
               + (db - stops[segment]) / (stops[segment + 1] - stops[segment]))
        / 8.0f;
}

// The needle is a fixed function of the reading the Meter control selects;
// a reading at 0 or 1 lies beyond the needle's whole travel.
float expectedNeedle(const Instance& fx, float meter)
{
    static const float ioStops[9] = { -20, -10, -7, -5, -3, -1, 0, 1, 3 };
    static const float grStops[9] = { -20, -15, -10, -7, -5, -3, -2, -1, 0 };
    const long mode = std::lround(2.0f * meter);
    if (mode == 1) {
        const float reading = fx.get(11);
        return reading <= 0.0f ? 1.0f
                               : (reading >= 1.0f ? 0.0f : needleAt(-30.0f * reading, grStops));
    }
    const float reading = fx.get(mode == 0 ? 12 : 13);
    return reading <= 0.0f
        ? 0.0f
        : (reading >= 1.0f ? 1.0f : needleAt(66.0f * reading - 60.0f + 18.0f, ioStops));
}

TEST(Audio, NeedleFollowsTheSelectedReading)
{
    const uint32_t seed = testSeed();
    SCOPED_TRACE(testing::Message() << "MARROWLIGHT_SEED=" << seed);
    for (float meter : { 0.0f, 0.24f, 0.25f, 0.5f, 0.74f, 0.75f, 1.0f }) {
        for (float amplitude : { 0.0f, 0.003f, 0.03f, 0.3f, 1.0f }) {
            Instance fx;
            std::array<float, stateCount> slots = programZeroSlots();
            slots[12] = meter;
            const Chunk chunk = makeChunk(slots, 0);
            ASSERT_EQ(setChunk(fx, chunk.data()), 1);
            Stereo in = noise(512, amplitude, seed), out(512);
            for (int block = 0; block < 8; ++block) {
                fx->processReplacing(fx.get(), in.channels(), out.channels(), 512);
                EXPECT_NEAR(fx.get(16), expectedNeedle(fx, meter), needleTolerance)
                    << "Meter " << meter << ", amplitude " << amplitude << ", block " << block;
            }
        }
    }
}

TEST(Audio, ActiveOnlyWhenPoweredAndNotBypassed)
{
    Stereo in(64), out(64);
    for (int power : { 0, 1 })
        for (int bypass : { 0, 1 })
            for (int hostBypass : { 0, 1 }) {
                Instance fx;
                fx.set(9, static_cast<float>(power));
                fx.set(10, static_cast<float>(bypass));
                fx.dispatch(effSetBypass, 0, hostBypass);
                fx->processReplacing(fx.get(), in.channels(), out.channels(), 64);
                const float expected = power == 1 && bypass == 0 && hostBypass == 0 ? 1.0f : 0.0f;
                EXPECT_EQ(fx.get(17), expected)
                    << "power " << power << " bypass " << bypass << " host bypass " << hostBypass;
            }
}

} // namespace
