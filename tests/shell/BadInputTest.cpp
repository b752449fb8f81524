// Requests a host should not make: each is refused (answers 0) or ignored,
// and leaves the instance exactly as it was, down to the pending refresh,
// the sample rate, the notification counter and the host's last detent
// position. Host buffers are written only up to their capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "FactoryPresets.h"
#include "TestHost.h"

using namespace testhost;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr intptr_t intptrMin = std::numeric_limits<intptr_t>::min();
constexpr intptr_t intptrMax = std::numeric_limits<intptr_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();

// A valid block holding program 9, far from the state under test.
Chunk otherState()
{
    std::array<float, stateCount> slots {};
    std::copy(std::begin(factory::presets[9].values), std::end(factory::presets[9].values),
        slots.begin());
    return makeChunk(slots, 9);
}

Chunk withWord(size_t offset, uint32_t value, bool reseal = true)
{
    Chunk chunk = otherState();
    putWord(chunk.data() + offset, value);
    if (reseal)
        seal(chunk);
    return chunk;
}

Chunk withSlot(int slot, float value)
{
    return withWord(12 + 4 * static_cast<size_t>(slot), bitsOf(value));
}

std::function<intptr_t(const Instance&)> chunkRequest(
    const Chunk& chunk, intptr_t size = static_cast<intptr_t>(chunkSize))
{
    return [chunk, size](const Instance& fx) { return setChunk(fx, chunk.data(), size); };
}

std::function<intptr_t(const Instance&)> textRequest(int32_t opcode, int32_t index, size_t capacity)
{
    return [=](const Instance& fx) {
        TextAnswer answer = askText(fx, opcode, index, capacity);
        EXPECT_TRUE(answer.untouched) << "opcode " << opcode << " index " << index << " wrote";
        return answer.result;
    };
}

std::function<intptr_t(const Instance&)> write(int32_t index, float value)
{
    return [=](const Instance& fx) {
        fx.set(index, value);
        return intptr_t { 0 };
    };
}

std::function<intptr_t(const Instance&)> audio(bool nullInput, int32_t samples)
{
    return [=](const Instance& fx) {
        Stereo in(64, 0.5f), out(64, 7.0f);
        fx->processReplacing(
            fx.get(), nullInput ? nullptr : in.channels(), out.channels(), samples);
        fx->process(fx.get(), nullInput ? nullptr : in.channels(), out.channels(), samples);
        EXPECT_TRUE(out == Stereo(64, 7.0f));
        return intptr_t { 0 };
    };
}

// An edited instance: program 3 with edits, readings published, the
// refresh already reported, the notification counter at 0 and the host's
// Timing position known.
void edit(const Instance& fx)
{
    fx.dispatch(effSetProgram, 0, 3);
    fx.set(0, 0.42f);
    fx.set(8, 0.8f);
    fx.set(15, 1.0f);
    Stereo in = noise(1024, 0.6f, testSeed()), out(1024);
    run(fx, in, out, 256);
    nextNotification(fx);
    trackTimingPosition(fx);
}

TEST(BadInput, RefusedRequestsChangeNothing)
{
    constexpr uint32_t slots = static_cast<uint32_t>(stateCount);
    const struct {
        const char* what;
        std::function<intptr_t(const Instance&)> request;
    } cases[] = {
        { "program 12", [](const Instance& fx) { return fx.dispatch(effSetProgram, 0, 12); } },
        { "program -1", [](const Instance& fx) { return fx.dispatch(effSetProgram, 0, -1); } },
        { "program min",
            [](const Instance& fx) { return fx.dispatch(effSetProgram, 0, intptrMin); } },
        { "program max",
            [](const Instance& fx) { return fx.dispatch(effSetProgram, 0, intptrMax); } },
        { "program name 12", textRequest(effGetProgramNameIndexed, 12, programNameCapacity) },
        { "program name -1", textRequest(effGetProgramNameIndexed, -1, programNameCapacity) },
        { "program name min",
            textRequest(effGetProgramNameIndexed, int32Min, programNameCapacity) },
        { "parameter name past the last",
            textRequest(effGetParamName, parameterCount, paramTextCapacity) },
        { "parameter name -1", textRequest(effGetParamName, -1, paramTextCapacity) },
        { "parameter name min", textRequest(effGetParamName, int32Min, paramTextCapacity) },
        { "display past the last",
            textRequest(effGetParamDisplay, parameterCount, paramTextCapacity) },
        { "display -1", textRequest(effGetParamDisplay, -1, paramTextCapacity) },
        { "display max", textRequest(effGetParamDisplay, int32Max, paramTextCapacity) },
        { "automatable past the last",
            [](const Instance& fx) { return fx.dispatch(effCanBeAutomated, parameterCount); } },
        { "automatable -1", [](const Instance& fx) { return fx.dispatch(effCanBeAutomated, -1); } },
        { "rate 7999.9",
            [](const Instance& fx) {
                return fx.dispatch(effSetSampleRate, 0, 0, nullptr, 7999.9f);
            } },
        { "rate 192001",
            [](const Instance& fx) {
                return fx.dispatch(effSetSampleRate, 0, 0, nullptr, 192001.0f);
            } },
        { "rate NaN",
            [](const Instance& fx) { return fx.dispatch(effSetSampleRate, 0, 0, nullptr, nan); } },
        { "rate inf",
            [](const Instance& fx) { return fx.dispatch(effSetSampleRate, 0, 0, nullptr, inf); } },
        { "rate -inf",
            [](const Instance& fx) { return fx.dispatch(effSetSampleRate, 0, 0, nullptr, -inf); } },
        { "rate -48000",
            [](const Instance& fx) {
                return fx.dispatch(effSetSampleRate, 0, 0, nullptr, -48000.0f);
            } },
        { "block size 0", [](const Instance& fx) { return fx.dispatch(effSetBlockSize, 0, 0); } },
        { "block size 1048577",
            [](const Instance& fx) { return fx.dispatch(effSetBlockSize, 0, 1048577); } },
        { "can-do null", [](const Instance& fx) { return fx.dispatch(effCanDo, 0, 0, nullptr); } },
        { "rename program",
            [](const Instance& fx) {
                char name[24] = "Renamed";
                return fx.dispatch(effSetProgramName, 0, 0, name);
            } },
        { "opcode 73", [](const Instance& fx) { return fx.dispatch(73, 1, 1, nullptr, 1.0f); } },
        { "opcode -1", [](const Instance& fx) { return fx.dispatch(-1, 1, 1, nullptr, 1.0f); } },
        { "chunk into null",
            [](const Instance& fx) { return fx.dispatch(effGetChunk, 0, 0, nullptr); } },
        { "chunk a byte short", chunkRequest(otherState(), chunkSize - 1) },
        { "chunk a byte long", chunkRequest(otherState(), chunkSize + 1) },
        { "chunk of 0 bytes", chunkRequest(otherState(), 0) },
        { "chunk of -68 bytes", chunkRequest(otherState(), -68) },
        { "chunk of max bytes", chunkRequest(otherState(), intptrMax) },
        { "null chunk", [](const Instance& fx) { return setChunk(fx, nullptr); } },
        { "chunk magic", chunkRequest(withWord(0, 0x514D5257u)) },
        { "chunk version 0", chunkRequest(withWord(4, 0)) },
        { "chunk version 2", chunkRequest(withWord(4, 2)) },
        { "chunk count one short", chunkRequest(withWord(8, (slots - 1) | 9u << 16)) },
        { "chunk count one over", chunkRequest(withWord(8, (slots + 1) | 9u << 16)) },
        { "chunk program 12", chunkRequest(withWord(8, slots | 12u << 16)) },
        { "chunk program 65535", chunkRequest(withWord(8, slots | 0xFFFFu << 16)) },
        { "chunk checksum",
            chunkRequest(
                withWord(chunkSize - 4, wordAt(otherState().data() + chunkSize - 4) + 1, false)) },
        { "chunk NaN", chunkRequest(withSlot(0, nan)) },
        { "chunk inf", chunkRequest(withSlot(1, inf)) },
        { "chunk -inf", chunkRequest(withSlot(2, -inf)) },
        { "chunk -1", chunkRequest(withSlot(3, -1.0f)) },
        { "chunk 1.0000001", chunkRequest(withSlot(4, 1.0000001f)) },
        { "chunk negative subnormal",
            chunkRequest(withSlot(8, -std::numeric_limits<float>::denorm_min())) },
        { "chunk SC Src NaN", chunkRequest(withSlot(6, nan)) },
        { "chunk last slot 2", chunkRequest(withSlot(stateCount - 1, 2.0f)) },
        { "write GR", write(11, 0.3f) },
        { "write Input", write(12, 0.3f) },
        { "write Output", write(13, 0.3f) },
        { "write Needle", write(16, 0.3f) },
        { "write Active", write(17, 0.0f) },
        { "write past the last", write(parameterCount, 0.5f) },
        { "write -1", write(-1, 0.5f) },
        { "write min", write(int32Min, 0.5f) },
        { "write max", write(int32Max, 0.5f) },
        { "write NaN to Gain", write(0, nan) },
        { "write NaN to Timing", write(5, nan) },
        { "write inf to Timing", write(5, inf) },
        { "write -inf to Power", write(9, -inf) },
        { "write NaN to SC Src", write(6, nan) },
        { "read past the last",
            [](const Instance& fx) {
                return static_cast<intptr_t>(fx.get(parameterCount) != 0.0f);
            } },
        { "read -1", [](const Instance& fx) { return static_cast<intptr_t>(fx.get(-1) != 0.0f); } },
        { "audio of 0 frames", audio(false, 0) },
        { "audio of -1 frames", audio(false, -1) },
        { "audio without inputs", audio(true, 64) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Instance fx;
        edit(fx);
        const Snapshot before = snapshot(fx);
        EXPECT_EQ(c.request(fx), 0);
        EXPECT_EQ(snapshot(fx), before);
        const Notification next = nextNotification(fx);
        EXPECT_EQ(next.frames, 2560) << "sample rate or frame count changed";
        EXPECT_FALSE(next.refreshed()) << "a refresh was requested";
        EXPECT_TRUE(timingPositionKept(fx)) << "the host's Timing position was forgotten";
    }
}

TEST(BadInput, TheUndamagedBlockIsAccepted)
{
    Instance fx;
    edit(fx);
    const Chunk chunk = otherState();
    EXPECT_EQ(setChunk(fx, chunk.data()), 1);
    EXPECT_EQ(fx.dispatch(effGetProgram), 9);
}

// Buffers of exactly their capacity, ending where the host's memory ends:
// a byte written past them faults.
TEST(BadInput, TextAnswersStayInsideTheirBuffers)
{
    Instance fx;
    GuardedPage page;
    auto ask = [&](int32_t opcode, int32_t index, size_t capacity) {
        uint8_t* buffer = page.tail(capacity);
        std::memset(buffer, 0xA5, capacity);
        fx.dispatch(opcode, index, 0, buffer);
        EXPECT_EQ(buffer[capacity - 1], 0) << "opcode " << opcode << " index " << index;
    };
    for (int32_t index = 0; index < parameterCount; ++index)
        for (int32_t opcode : { effGetParamName, effGetParamLabel, effGetParamDisplay })
            ask(opcode, index, paramTextCapacity);
    for (int32_t program = 0; program < 12; ++program) {
        ask(effGetProgramNameIndexed, program, programNameCapacity);
        fx.dispatch(effSetProgram, 0, program);
        ask(effGetProgramName, 0, programNameCapacity);
    }
    ask(effGetEffectName, 0, effectNameCapacity);
    ask(effGetVendorString, 0, vendorStringCapacity);
    ask(effGetProductString, 0, productStringCapacity);

    uint8_t* capability = page.tail(7);
    std::memcpy(capability, "bypass", 7);
    EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, capability), 1);
}

} // namespace
