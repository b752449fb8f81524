// Both host threads on one instance at once, as hosts really call it: a
// control thread hammering parameters, programs, chunks and texts while an
// audio thread runs blocks of changing length, and more control threads
// saving the state as a host's autosave and project save do. Built under
// ThreadSanitizer in the tsan tree, where any unsynchronised access is
// reported.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "TestHost.h"

using namespace testhost;

namespace {

constexpr int audioBlocks = 4000;
constexpr int controlRounds = 16000;
constexpr int savers = 2;

// What a host may rely on in a block it was handed: the header, a program
// and count it can load, every value a setting in 0..1, and the checksum.
bool isComplete(const Chunk& chunk)
{
    const uint32_t countAndProgram = wordAt(chunk.data() + 8);
    bool storable = true;
    for (int slot = 0; slot < stateCount; ++slot) {
        const uint32_t bits = wordAt(chunk.data() + 12 + 4 * slot);
        storable = storable && (bits <= bitsOf(1.0f) || bits == bitsOf(-0.0f));
    }
    return wordAt(chunk.data()) == 0x514D5256u && wordAt(chunk.data() + 4) == 1u
        && (countAndProgram & 0xFFFFu) == 13u && (countAndProgram >> 16) < 12u && storable
        && wordAt(chunk.data() + 64) == static_cast<uint32_t>(crc32(0L, chunk.data(), 64));
}

TEST(Stress, ControlAndAudioThreadsShareAnInstance)
{
    const uint32_t seed = testSeed();
    SCOPED_TRACE(testing::Message() << "MARROWLIGHT_SEED=" << seed);
    Instance fx;
    std::atomic<int> ready { 0 };
    std::atomic<bool> controlDone { false };
    std::atomic<long> nonFinite { 0 }, badChunks { 0 }, refusedChunks { 0 }, badTexts { 0 };
    std::atomic<long> saved { 0 }, incompleteSaves { 0 }, overwrittenSaves { 0 };

    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2 + savers)
            std::this_thread::yield();
    };

    std::thread audio([&] {
        Stereo in = noise(256, 0.9f, seed), out(256);
        startTogether();
        for (int block = 0; block < audioBlocks; ++block) {
            const int32_t n = 1 + (block * 37) % 256;
            if (block % 4 == 3)
                fx->process(fx.get(), in.channels(), out.channels(), n);
            else
                fx->processReplacing(fx.get(), in.channels(), out.channels(), n);
            for (int32_t i = 0; i < n; ++i)
                if (!std::isfinite(out.left[static_cast<size_t>(i)])
                    || !std::isfinite(out.right[static_cast<size_t>(i)]))
                    nonFinite.fetch_add(1);
            std::fill(out.left.begin(), out.left.end(), 0.0f);
            std::fill(out.right.begin(), out.right.end(), 0.0f);
        }
    });

    // A host copies the block after the call returns, and may look at it
    // again: it must stay whole and unchanged until this thread asks again,
    // whatever the other threads ask meanwhile.
    auto save = [&] {
        startTogether();
        const void* held = nullptr;
        Chunk copy {};
        while (!controlDone.load()) {
            if (held != nullptr && std::memcmp(held, copy.data(), copy.size()) != 0)
                overwrittenSaves.fetch_add(1);
            void* address = nullptr;
            held = nullptr;
            if (fx.dispatch(effGetChunk, 0, 0, &address) != static_cast<intptr_t>(chunkSize)
                || address == nullptr) {
                incompleteSaves.fetch_add(1);
                continue;
            }
            std::memcpy(copy.data(), address, copy.size());
            if (!isComplete(copy))
                incompleteSaves.fetch_add(1);
            held = address;
            saved.fetch_add(1);
            std::this_thread::yield();
        }
    };
    std::thread saving[savers];
    for (std::thread& saver : saving)
        saver = std::thread(save);

    const float values[]
        = { 0.0f, 1.0f, 0.3f, 0.55f, -2.0f, 7.0f, std::numeric_limits<float>::quiet_NaN(), 0.999f };
    startTogether();
    for (int round = 0; round < controlRounds; ++round) {
        const int32_t index = round % parameterCount;
        fx.set(index, values[round % 8]);
        const float read = fx.get((round * 7) % parameterCount);
        if (!(read >= 0.0f && read <= 1.0f))
            nonFinite.fetch_add(1);
        if (round % 11 == 0)
            fx.dispatch(effSetProgram, 0, (round / 11) % 12);
        if (round % 5 == 0) {
            void* address = nullptr;
            if (fx.dispatch(effGetChunk, 0, 0, &address) != static_cast<intptr_t>(chunkSize)) {
                badChunks.fetch_add(1);
            } else {
                Chunk chunk;
                std::memcpy(chunk.data(), address, chunk.size());
                if (wordAt(chunk.data() + 64) != static_cast<uint32_t>(crc32(0L, chunk.data(), 64)))
                    badChunks.fetch_add(1);
                if (round % 15 == 0 && setChunk(fx, chunk.data()) != 1)
                    refusedChunks.fetch_add(1);
            }
        }
        if (round % 3 == 0) {
            TextAnswer answer
                = askText(fx, effGetParamDisplay, (round / 3) % parameterCount, paramTextCapacity);
            if (answer.result != 1 || !answer.filled || answer.overrun || answer.text.empty())
                badTexts.fetch_add(1);
        }
        if (round % 97 == 0)
            fx.dispatch(effSetBypass, 0, (round / 97) % 2);
        if (round % 389 == 0)
            fx.dispatch(effSetSampleRate, 0, 0, nullptr, round % 2 == 0 ? 48000.0f : 44100.0f);
        if (round % 541 == 0)
            fx.dispatch(effMainsChanged, 0, 1);
    }
    controlDone.store(true);
    audio.join();
    for (std::thread& saver : saving)
        saver.join();

    EXPECT_EQ(nonFinite.load(), 0) << "non-finite samples or parameter values out of 0..1";
    EXPECT_EQ(badChunks.load(), 0) << "chunks whose checksum does not match their bytes";
    EXPECT_EQ(refusedChunks.load(), 0) << "chunks the instance itself handed out, refused";
    EXPECT_EQ(badTexts.load(), 0);
    EXPECT_GT(saved.load(), 0) << "the saving threads never got a chunk";
    EXPECT_EQ(incompleteSaves.load(), 0) << "chunks refused or incomplete on a saving thread";
    EXPECT_EQ(overwrittenSaves.load(), 0)
        << "blocks that changed before the thread they were handed to asked again";
    EXPECT_FALSE(fx.calls().empty()) << "the audio thread never notified the host";
}

} // namespace
