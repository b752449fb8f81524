// The 68-byte state chunk: its bytes, the round trip through a host, what it
// accepts, and that no damaged block gets through.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "FactoryPresets.h"
#include "TestHost.h"

using namespace testhost;

namespace {

TEST(Chunk, FreshInstanceHoldsProgramZeroWithAStandardChecksum)
{
    Instance fx;
    const Chunk chunk = getChunk(fx);
    const uint8_t header[12] = { 0x56, 0x52, 0x4D, 0x51, 1, 0, 0, 0, 13, 0, 0, 0 };
    EXPECT_EQ(std::memcmp(chunk.data(), header, sizeof header), 0);
    for (int slot = 0; slot < stateCount; ++slot)
        EXPECT_EQ(wordAt(chunk.data() + 12 + 4 * slot), bitsOf(factory::presets[0].values[slot]))
            << "slot " << slot;
    EXPECT_EQ(wordAt(chunk.data() + 64), static_cast<uint32_t>(crc32(0L, chunk.data(), 64)));
}

TEST(Chunk, EveryRequestGetsTheSameBlock)
{
    Instance fx;
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(fx.dispatch(effGetChunk, 0, 0, &first), static_cast<intptr_t>(chunkSize));
    Chunk copy;
    std::memcpy(copy.data(), first, copy.size());
    ASSERT_EQ(fx.dispatch(effGetChunk, 1, 5, &second), static_cast<intptr_t>(chunkSize));
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::memcmp(second, copy.data(), copy.size()), 0);
}

// A host copies the block after the call, perhaps later: what a thread was
// handed stays as it was while up to three other threads save, each into a
// block of its own; past that, the one saved longest ago is taken over, and
// every thread still gets the current state.
TEST(Chunk, EachSavingThreadKeepsItsBlockUntilItAsksAgain)
{
    Instance fx;
    struct Saved {
        void* address = nullptr;
        Chunk chunk {};
    };
    auto save = [&fx](float threshold) {
        fx.set(0, threshold);
        Saved s;
        EXPECT_EQ(fx.dispatch(effGetChunk, 0, 0, &s.address), static_cast<intptr_t>(chunkSize));
        if (s.address != nullptr)
            std::memcpy(s.chunk.data(), s.address, s.chunk.size());
        EXPECT_EQ(wordAt(s.chunk.data() + 12), bitsOf(fx.get(0)));
        EXPECT_EQ(
            wordAt(s.chunk.data() + 64), static_cast<uint32_t>(crc32(0L, s.chunk.data(), 64)));
        return s;
    };
    // Each stays alive to the end, as a host's threads do: a thread that has
    // ended may pass its identity on to the next one started.
    struct Threads {
        std::promise<void> finish;
        std::shared_future<void> finished = finish.get_future().share();
        std::vector<std::thread> running;
        ~Threads()
        {
            finish.set_value();
            for (std::thread& thread : running)
                thread.join();
        }
    } threads;
    auto saveOnAnotherThread = [&save, &threads](float threshold) {
        std::promise<Saved> saved;
        std::future<Saved> result = saved.get_future();
        threads.running.emplace_back(
            [&save, threshold, finished = threads.finished, saved = std::move(saved)]() mutable {
                saved.set_value(save(threshold));
                finished.wait();
            });
        return result.get();
    };

    const Saved first = save(0.1f);
    for (float threshold : { 0.2f, 0.3f, 0.4f }) {
        const Saved other = saveOnAnotherThread(threshold);
        EXPECT_NE(other.address, first.address) << threshold;
    }
    ASSERT_NE(first.address, nullptr);
    EXPECT_EQ(std::memcmp(first.address, first.chunk.data(), first.chunk.size()), 0);
    const Saved again = save(0.5f);
    ASSERT_EQ(again.address, first.address);

    for (float threshold : { 0.6f, 0.7f, 0.8f })
        saveOnAnotherThread(threshold);
    EXPECT_EQ(std::memcmp(again.address, again.chunk.data(), again.chunk.size()), 0)
        << "taken over while three blocks were saved longer ago";
    for (float threshold : { 0.9f, 1.0f })
        saveOnAnotherThread(threshold);
    save(0.05f);
}

TEST(Chunk, RoundTripRestoresValuesAndProgram)
{
    Instance source;
    source.dispatch(effSetProgram, 0, 7);
    source.set(0, 0.4f);
    source.set(5, 0.0f);
    source.set(8, 0.33f);
    source.set(14, 0.0f);
    source.set(15, 1.0f);
    const Chunk chunk = getChunk(source);
    EXPECT_EQ(wordAt(chunk.data() + 8), 13u + 65536u * 7u);

    Instance target;
    nextNotification(target);
    ASSERT_EQ(setChunk(target, chunk.data()), 1);
    for (int index : stateParameters)
        EXPECT_EQ(bitsOf(target.get(index)), bitsOf(source.get(index))) << "index " << index;
    EXPECT_EQ(target.dispatch(effGetProgram), 7);
    EXPECT_EQ(getChunk(target), chunk);
    EXPECT_TRUE(refreshPending(target));
}

// Hosts hand back the very block the instance handed out.
TEST(Chunk, TakesBackItsOwnBlockInPlace)
{
    Instance fx;
    fx.set(2, 0.8f);
    void* address = nullptr;
    ASSERT_EQ(fx.dispatch(effGetChunk, 0, 0, &address), static_cast<intptr_t>(chunkSize));
    fx.set(2, 0.1f);
    EXPECT_EQ(setChunk(fx, address), 1);
    EXPECT_EQ(fx.get(2), 0.8f);
}

TEST(Chunk, IsAppliedEvenForTheCurrentProgram)
{
    Instance fx;
    const Chunk fresh = getChunk(fx);
    nextNotification(fx);
    fx.set(0, 0.9f);
    ASSERT_EQ(setChunk(fx, fresh.data()), 1);
    EXPECT_EQ(fx.get(0), factory::presets[0].values[0]);
    EXPECT_TRUE(refreshPending(fx));
}

TEST(Chunk, AcceptsEveryValueFromZeroToOne)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct {
        int slot;
        float value;
        float stored;
    } cases[] = {
        { 0, -0.0f, -0.0f },
        { 0, tiny, tiny },
        { 0, 1.0f, 1.0f },
        { 4, 0.0f, 0.0f },
        { 5, 0.3f, 0.3f }, // between detents, and stays there
        { 6, 0.7f, 0.0f }, // SC Src is always the internal signal
        { 12, 0.74f, 0.74f },
    };
    for (const auto& c : cases) {
        Instance fx;
        std::array<float, stateCount> slots = programZeroSlots();
        slots[static_cast<size_t>(c.slot)] = c.value;
        const Chunk chunk = makeChunk(slots);
        EXPECT_EQ(setChunk(fx, chunk.data()), 1) << "slot " << c.slot << " value " << c.value;
        EXPECT_EQ(bitsOf(fx.get(stateParameters[c.slot])), bitsOf(c.stored)) << "slot " << c.slot;
    }
    Instance fx;
    const Chunk last = makeChunk(programZeroSlots(), 11);
    EXPECT_EQ(setChunk(fx, last.data()), 1);
    EXPECT_EQ(fx.dispatch(effGetProgram), 11);
}

TEST(Chunk, AnySingleFlippedBitIsRefused)
{
    Instance fx;
    fx.set(0, 0.6f);
    nextNotification(fx);
    const Snapshot before = snapshot(fx);
    Chunk good = getChunk(fx);
    for (size_t bit = 0; bit < 64 * 8; ++bit) {
        Chunk damaged = good;
        damaged[bit / 8] = static_cast<uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
        EXPECT_EQ(setChunk(fx, damaged.data()), 0) << "bit " << bit % 8 << " of byte " << bit / 8;
    }
    EXPECT_EQ(snapshot(fx), before);
    EXPECT_FALSE(refreshPending(fx));
}

// A block that ends where the host's memory ends is read up to its last
// byte and no further.
TEST(Chunk, ReadsNothingPastTheBlock)
{
    Instance fx;
    GuardedPage page;
    uint8_t* block = page.tail(chunkSize);
    Chunk chunk = makeChunk(programZeroSlots(), 4);
    std::memcpy(block, chunk.data(), chunkSize);
    EXPECT_EQ(setChunk(fx, block), 1);
    block[63] ^= 1;
    EXPECT_EQ(setChunk(fx, block), 0);
    EXPECT_EQ(setChunk(fx, page.tail(4), 4), 0);
    EXPECT_EQ(setChunk(fx, page.tail(chunkSize - 1), chunkSize - 1), 0);
}

} // namespace
