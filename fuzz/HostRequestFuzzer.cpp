// Fuzz target: a host that sends anything. The input decodes into a sequence
// of dispatcher requests (any opcode, index, value, opt and pointer), parameter
// writes and reads, program changes, state chunks and audio blocks of random
// length and content, on one instance, which is closed at the end.
//
// Checked after every request: every parameter reads within 0..1 and the
// program is one of the twelve; every output sample of a processed block is
// finite and within +-1e6; a block that must not be processed leaves the
// host's buffers alone; a text answer is terminated within the capacity the
// host gave; only the requests that change state change any parameter or the
// program; a chunk handed out is accepted back. Text buffers, chunk blocks
// and audio buffers are separate heap allocations of exactly the stated size,
// so a write or read past them is caught by AddressSanitizer.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"

namespace {

using fuzz::ByteReader;

constexpr int maxOperations = 96;
// Audio is most of an input's cost. The shell cuts every block into slices
// of 128 frames, so blocks up to 300 frames reach every way a block ends,
// and 400 frames an input still let the readings go out once (every 400
// frames at the lowest rate).
constexpr int32_t maxFramesPerInput = 400;
constexpr float outputLimit = 1e6f;

// Capacity of the host's text buffer for each text request; 0 for requests
// that must not write through their pointer.
size_t textCapacity(int32_t opcode)
{
    switch (opcode) {
    case effGetProgramName:
    case effGetProgramNameIndexed:
        return programNameCapacity;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return paramTextCapacity;
    case effGetEffectName:
        return effectNameCapacity;
    case effGetVendorString:
        return vendorStringCapacity;
    case effGetProductString:
        return productStringCapacity;
    default:
        return 0;
    }
}

bool changesState(int32_t opcode)
{
    return opcode == effSetProgram || opcode == effSetChunk;
}

// What a request may change: the parameter values and the program.
struct Stored {
    uint32_t values[fuzz::parameterCount];
    intptr_t program;
};

bool sameState(const Stored& a, const Stored& b)
{
    return std::memcmp(a.values, b.values, sizeof a.values) == 0 && a.program == b.program;
}

// Read once after every request: it is what the next request starts from,
// and every parameter must read within 0..1 and the program be one of the
// twelve.
Stored stored(AEffect* fx)
{
    Stored s {};
    for (int i = 0; i < fuzz::parameterCount; ++i) {
        float value = fx->getParameter(fx, i);
        FUZZ_CHECK(
            fuzz::inUnitRange(value), "parameter %d reads %g", i, static_cast<double>(value));
        s.values[i] = fuzz::bitsOf(value);
    }
    s.program = fuzz::dispatch(fx, effGetProgram);
    FUZZ_CHECK(
        s.program >= 0 && s.program < 12, "current program %ld", static_cast<long>(s.program));
    return s;
}

int32_t decodeOpcode(ByteReader& in)
{
    uint8_t pick = in.byte();
    if (pick < 224)
        return pick % 80;
    return in.i32();
}

int32_t decodeIndex(ByteReader& in)
{
    uint8_t pick = in.byte();
    if (pick < 240)
        return pick % (fuzz::parameterCount + 4) - 2; // every index, and two past each end
    return in.i32();
}

intptr_t decodeValue(ByteReader& in)
{
    uint8_t pick = in.byte();
    if (pick < 128)
        return pick % 16;
    if (pick < 192)
        return static_cast<int32_t>(in.u32() % 2000000u) - 1000;
    return static_cast<intptr_t>(in.i32());
}

void handOutChunk(AEffect* fx)
{
    void** where = new void*(nullptr);
    intptr_t size = fuzz::dispatch(fx, effGetChunk, 0, 0, where);
    FUZZ_CHECK(size >= 0, "effGetChunk answers %ld", static_cast<long>(size));
    if (size > 0) {
        FUZZ_CHECK(
            *where != nullptr, "effGetChunk answers %ld but no address", static_cast<long>(size));
        // The host copies the block; the copy is exact-size so that a short
        // block shows up when it is read back.
        std::vector<uint8_t> copy(
            static_cast<const uint8_t*>(*where), static_cast<const uint8_t*>(*where) + size);
        Stored before = stored(fx);
        FUZZ_CHECK(fuzz::dispatch(fx, effSetChunk, 0, size, copy.data()) == 1,
            "the plug-in refuses its own chunk");
        FUZZ_CHECK(
            sameState(before, stored(fx)), "reloading the plug-in's own chunk changes its state");
    }
    delete where;
}

// A chunk of the right shape whose values and program come from the input,
// so the accepting path is reached as often as the refusing one.
void offerBuiltChunk(AEffect* fx, ByteReader& in)
{
    std::vector<uint8_t> block(fuzz::chunkBytes);
    fuzz::put(block.data(), fuzz::chunkMagic);
    fuzz::put(block.data() + 4, chunk::written.version);
    fuzz::put(block.data() + 8,
        static_cast<uint32_t>(fuzz::chunkSlots)
            | static_cast<uint32_t>(in.byte() % 13) << 16); // a program, or one past the last
    for (int slot = 0; slot < fuzz::chunkSlots; ++slot)
        fuzz::put(block.data() + chunk::headerSize + 4 * static_cast<size_t>(slot),
            fuzz::bitsOf(in.interestingFloat()));
    fuzz::put(block.data() + fuzz::checksumAt, fuzz::chunkChecksum(block.data()));
    intptr_t answer
        = fuzz::dispatch(fx, effSetChunk, 0, static_cast<intptr_t>(fuzz::chunkBytes), block.data());
    FUZZ_CHECK(answer == 0 || answer == 1, "effSetChunk answers %ld", static_cast<long>(answer));
}

// `before` is the state read after the previous request; answers the state
// after this one.
Stored dispatchAnything(AEffect* fx, ByteReader& in, const Stored& before)
{
    int32_t opcode = decodeOpcode(in);
    if (opcode == effClose)
        return before; // frees the instance; sent once, at the end
    int32_t index = decodeIndex(in);
    intptr_t value = decodeValue(in);
    float opt = in.interestingFloat();
    bool nullPointer = in.byte() < 32;

    intptr_t answer = 0;
    if (opcode == effGetChunk) {
        handOutChunk(fx);
        return stored(fx);
    }
    if (opcode == effSetChunk) {
        size_t size = in.byte() < 128 ? fuzz::chunkBytes : in.u16() % 256;
        std::vector<uint8_t> block(size);
        in.bytes(block.data(), size);
        answer = fuzz::dispatch(
            fx, opcode, index, static_cast<intptr_t>(size), nullPointer ? nullptr : block.data());
    } else if (size_t capacity = textCapacity(opcode)) {
        char* buffer = nullPointer ? nullptr : new char[capacity];
        if (buffer != nullptr)
            std::memset(buffer, 0x7F, capacity);
        answer = fuzz::dispatch(fx, opcode, index, value, buffer, opt);
        if (buffer != nullptr && answer != 0)
            FUZZ_CHECK(std::memchr(buffer, 0, capacity) != nullptr,
                "opcode %d index %d: text not terminated within %zu bytes", opcode, index,
                capacity);
        delete[] buffer;
    } else {
        // A zero-terminated string of input bytes: what effCanDo and the
        // rename request read, and for any other request a buffer that must
        // come back as it went.
        size_t length = in.byte() % 24;
        char* buffer = nullPointer ? nullptr : new char[length + 1];
        if (buffer != nullptr) {
            for (size_t i = 0; i < length; ++i)
                buffer[i] = static_cast<char>(in.byte() | 1);
            buffer[length] = '\0';
        }
        std::vector<char> original(buffer, buffer == nullptr ? nullptr : buffer + length + 1);
        answer = fuzz::dispatch(fx, opcode, index, value, buffer, opt);
        if (buffer != nullptr)
            FUZZ_CHECK(std::memcmp(buffer, original.data(), length + 1) == 0,
                "opcode %d wrote through its pointer", opcode);
        delete[] buffer;
    }
    Stored after = stored(fx);
    FUZZ_CHECK(changesState(opcode) || sameState(before, after),
        "opcode %d index %d value %ld changed the stored state (answer %ld)", opcode, index,
        static_cast<long>(value), static_cast<long>(answer));
    return after;
}

} // namespace

// The per-sample loops of an audio block, by name left out of coverage
// tracing (coverage-ignore.txt) like the engine's: what they compare is a
// sample index, not a decision of the input.
namespace fuzz::samples {

float decodeSample(ByteReader& in, uint8_t pattern, int i)
{
    switch (pattern % 4) {
    case 0:
        return 0.0f;
    case 1:
        return 0.9f * std::sin(0.031f * static_cast<float>(i));
    case 2:
        return in.interestingFloat();
    default:
        return in.anyFloat();
    }
}

void fill(std::vector<float> (&channel)[4], ByteReader& in, uint8_t pattern, bool accumulating)
{
    for (size_t i = 0; i < channel[0].size(); ++i) {
        channel[0][i] = decodeSample(in, pattern, static_cast<int>(i));
        channel[1][i] = decodeSample(in, static_cast<uint8_t>(pattern >> 2), static_cast<int>(i));
        // An accumulating host's outputs already hold a mix within full scale.
        channel[2][i] = accumulating ? 0.5f * std::sin(0.07f * static_cast<float>(i)) : 7.0f;
        channel[3][i] = accumulating ? -0.5f : 7.0f;
    }
}

void checkOutputs(float* const* outputs, size_t length, int32_t frames, bool accumulating)
{
    // An accumulated sample is the host's mix (within 0.5) plus the output.
    float limit = accumulating ? outputLimit + 0.5f : outputLimit;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < length; ++i) {
            float sample = outputs[c][i];
            FUZZ_CHECK(std::isfinite(sample) && std::fabs(sample) <= limit,
                "%s block of %d frames: output %d[%zu] = %g",
                accumulating ? "accumulating" : "replacing", frames, c, i,
                static_cast<double>(sample));
        }
}

} // namespace fuzz::samples

namespace {

// One audio callback. Buffers are separate exact-size allocations; a block
// that must not be processed (null pointers, fewer than one frame) must leave
// them as they were.
void processBlock(AEffect* fx, ByteReader& in, int32_t& framesLeft)
{
    uint8_t shape = in.byte();
    bool accumulating = (shape & 1) != 0;
    bool inPlace = !accumulating && (shape & 2) != 0;
    int nullPointer = (shape >> 2) % 16; // 1..6 pick a pointer to leave null
    uint8_t pattern = in.byte();

    int32_t frames;
    uint8_t lengthPick = in.byte();
    if (lengthPick < 16)
        frames = -static_cast<int32_t>(lengthPick % 3); // 0, -1, -2
    else if (lengthPick < 24)
        frames = std::numeric_limits<int32_t>::min() + lengthPick;
    else if (lengthPick < 128)
        frames = lengthPick;
    else
        frames = in.u16() % 301;
    frames = std::min(frames, framesLeft);
    framesLeft -= std::max(frames, 0);

    size_t length = static_cast<size_t>(std::max(frames, 1));
    std::vector<float> channel[4];
    for (auto& c : channel)
        c.resize(length);
    fuzz::samples::fill(channel, in, pattern, accumulating);
    float* inputs[2] = { channel[0].data(), channel[1].data() };
    float* outputs[2] = { channel[2].data(), channel[3].data() };
    if (inPlace) {
        outputs[0] = inputs[0];
        outputs[1] = inputs[1];
    }
    float** inputList = inputs;
    float** outputList = outputs;
    if (nullPointer == 1)
        inputList = nullptr;
    else if (nullPointer == 2)
        outputList = nullptr;
    else if (nullPointer == 3 || nullPointer == 4)
        inputs[nullPointer - 3] = nullptr;
    else if (nullPointer == 5 || nullPointer == 6)
        outputs[nullPointer - 5] = nullptr;
    // Only a block that must be ignored needs the copy to compare against.
    bool ignored = frames < 1 || (nullPointer >= 1 && nullPointer <= 6);
    std::vector<float> before[4];
    if (ignored)
        for (int c = 0; c < 4; ++c)
            before[c] = channel[c];

    if (accumulating)
        fx->process(fx, inputList, outputList, frames);
    else
        fx->processReplacing(fx, inputList, outputList, frames);

    if (ignored) {
        for (int c = 0; c < 4; ++c)
            FUZZ_CHECK(
                std::memcmp(channel[c].data(), before[c].data(), length * sizeof(float)) == 0,
                "a block of %d frames with pointer case %d wrote channel %d", frames, nullPointer,
                c);
        return;
    }
    fuzz::samples::checkOutputs(outputs, length, frames, accumulating);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    bool withHost = in.byte() >= 32;
    fuzz::hostCalls().clear();
    AEffect* fx = VSTPluginMain(withHost ? fuzz::checkingMaster : nullptr);
    FUZZ_CHECK(fx != nullptr, "no instance");
    Stored current = stored(fx);

    int32_t framesLeft = maxFramesPerInput;
    for (int op = 0; op < maxOperations && !in.empty(); ++op) {
        switch (in.byte() % 8) {
        case 0:
        case 1:
            current = dispatchAnything(fx, in, current);
            continue;
        case 2: {
            int32_t index = decodeIndex(in);
            fx->setParameter(fx, index, in.interestingFloat());
            break;
        }
        case 3: {
            int32_t index = decodeIndex(in);
            float value = fx->getParameter(fx, index);
            FUZZ_CHECK(index >= 0 && index < fuzz::parameterCount ? fuzz::inUnitRange(value)
                                                                  : value == 0.0f,
                "getParameter(%d) = %g", index, static_cast<double>(value));
            break;
        }
        case 4:
            fuzz::dispatch(fx, effSetProgram, 0, in.byte() % 14);
            break;
        case 5:
            offerBuiltChunk(fx, in);
            break;
        default:
            processBlock(fx, in, framesLeft);
            break;
        }
        current = stored(fx);
    }
    FUZZ_CHECK(fuzz::dispatch(fx, effClose) == 1, "effClose does not answer 1");
    return 0;
}
