// Fuzz target: arbitrary bytes and sizes handed to effSetChunk.
//
// Two instances, A and B, receive the same prelude of program changes and
// parameter writes; then only A is offered the block. A refused block must
// leave A indistinguishable from B, also in what later writes and audio show;
// an accepted block must be a well-formed chunk, hold exactly the state it
// carries, and come back out of effGetChunk so that B accepts it too.
//
// Input: flags, prelude, then the block itself.
//   flags bit 0  offer a null pointer instead of the block
//   flags bit 1  write the correct checksum into its place (bytes 64..67) first
//   flags bit 2  select a program in the prelude
#include <vector>

#include "FuzzSupport.h"

namespace {

using fuzz::ByteReader;
using fuzz::chunkBytes;
using fuzz::chunkSlots;
using fuzz::Snapshot;

// SC Src's slot, which every loaded chunk holds at 0, and where it lies.
constexpr int sourceSlot = kiln::parameterTable[kiln::parameter::sidechainSource].slot;
constexpr size_t sourceAt = chunk::headerSize + 4 * static_cast<size_t>(sourceSlot);

// At the lowest rate the readings go out every 400 frames. A refused block
// whose checksum holds reaches the parser's value checks, where a partial
// load could ask for a refresh that only the notifications show: it is
// probed for that long. Any other refusal is decided before a value is
// read; its state and audio are still compared, on a short probe.
constexpr float probeRateHz = 8000.0f;
constexpr int notifyingFrames = 400;
constexpr int shortFrames = 32;

// What both instances go through before A is offered the block: an
// optional program change and up to three parameter writes.
struct Prelude {
    bool program = false;
    int programNumber = 0;
    int writes = 0;
    int index[3] = {};
    float value[3] = {};
};

void applyPrelude(AEffect* fx, const Prelude& prelude)
{
    fuzz::dispatch(fx, effSetSampleRate, 0, 0, nullptr, probeRateHz);
    if (prelude.program)
        fuzz::dispatch(fx, effSetProgram, 0, prelude.programNumber);
    for (int i = 0; i < prelude.writes; ++i)
        fx->setParameter(fx, prelude.index[i], prelude.value[i]);
}

// Writes that depend on the remembered detent positions, so a block that
// changed them shows up even when the values agree.
void probeWrites(AEffect* fx)
{
    for (int index = 0; index < fuzz::parameterCount; ++index)
        if (kiln::parameterTable[index].kind == kiln::Kind::stepped) {
            fx->setParameter(fx, index, 0.35f);
            fx->setParameter(fx, index, 0.3f);
        }
}

// One probe block's output, both channels.
struct Audio {
    std::vector<float> left, right;
};

Audio probeAudio(AEffect* fx, int frames)
{
    static const Audio tone = [] {
        Audio t { std::vector<float>(notifyingFrames), std::vector<float>(notifyingFrames) };
        for (int i = 0; i < notifyingFrames; ++i) {
            t.left[static_cast<size_t>(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
            t.right[static_cast<size_t>(i)] = 0.25f * std::sin(0.11f * static_cast<float>(i));
        }
        return t;
    }();
    const size_t n = static_cast<size_t>(frames);
    Audio out { std::vector<float>(n), std::vector<float>(n) };
    // A copy each time: the plug-in gets buffers of exactly the block's size.
    std::vector<float> inL(tone.left.begin(), tone.left.begin() + frames);
    std::vector<float> inR(tone.right.begin(), tone.right.begin() + frames);
    float* inputs[2] = { inL.data(), inR.data() };
    float* outputs[2] = { out.left.data(), out.right.data() };
    fx->processReplacing(fx, inputs, outputs, frames);
    return out;
}

bool sameAudio(const Audio& a, const Audio& b)
{
    const size_t bytes = a.left.size() * sizeof(float);
    return a.left.size() == b.left.size() && std::memcmp(a.left.data(), b.left.data(), bytes) == 0
        && std::memcmp(a.right.data(), b.right.data(), bytes) == 0;
}

// What the chunk format admits, decided here from the format alone.
bool wellFormed(const uint8_t* block, size_t size)
{
    if (block == nullptr || size != chunkBytes)
        return false;
    uint32_t counts = fuzz::word(block + 8);
    if (fuzz::word(block) != fuzz::chunkMagic || fuzz::word(block + 4) != chunk::written.version
        || (counts & 0xFFFF) != static_cast<uint32_t>(chunkSlots) || (counts >> 16) >= 12)
        return false;
    if (fuzz::chunkChecksum(block) != fuzz::word(block + fuzz::checksumAt))
        return false;
    for (int slot = 0; slot < chunkSlots; ++slot) {
        float value;
        uint32_t bits = fuzz::word(block + chunk::headerSize + 4 * static_cast<size_t>(slot));
        std::memcpy(&value, &bits, sizeof value);
        if (!fuzz::inUnitRange(value))
            return false;
    }
    return true;
}

// Both instances are compared the same way: state, then what the same
// writes do, then the audio and notifications of one block.
void expectIndistinguishable(AEffect* a, AEffect* b, int frames, const char* why)
{
    Snapshot sa = fuzz::snapshot(a), sb = fuzz::snapshot(b);
    FUZZ_CHECK(sa == sb, "%s: the readable state differs", why);
    probeWrites(a);
    probeWrites(b);
    sa = fuzz::snapshot(a);
    sb = fuzz::snapshot(b);
    FUZZ_CHECK(sa == sb, "%s: the same writes lead to different state", why);
    fuzz::hostCalls().clear();
    Audio audioA = probeAudio(a, frames), audioB = probeAudio(b, frames);
    FUZZ_CHECK(sameAudio(audioA, audioB), "%s: the same block sounds different", why);
    FUZZ_CHECK(fuzz::sameCalls(fuzz::callsOf(a), fuzz::callsOf(b)),
        "%s: the host is notified differently", why);
}

void expectHolds(AEffect* fx, const uint8_t* block)
{
    Snapshot s = fuzz::snapshot(fx);
    FUZZ_CHECK(s.program == static_cast<intptr_t>(fuzz::word(block + 8) >> 16),
        "accepted block: program %ld", static_cast<long>(s.program));
    for (int slot = 0; slot < chunkSlots; ++slot) {
        const int index = kiln::slotParameter(slot);
        uint32_t expected = slot == sourceSlot
            ? 0u
            : fuzz::word(block + chunk::headerSize + 4 * static_cast<size_t>(slot));
        FUZZ_CHECK(s.values[index] == expected,
            "accepted block: slot %d holds %08x, the block %08x", slot, s.values[index], expected);
    }
    FUZZ_CHECK(s.chunkSize == static_cast<intptr_t>(chunkBytes), "effGetChunk answers %ld",
        static_cast<long>(s.chunkSize));
    FUZZ_CHECK(std::memcmp(s.chunk, block, sourceAt) == 0
            && std::memcmp(
                   s.chunk + sourceAt + 4, block + sourceAt + 4, fuzz::checksumAt - sourceAt - 4)
                == 0,
        "the chunk handed out differs from the one loaded");
    FUZZ_CHECK(fuzz::word(s.chunk + sourceAt) == 0, "the chunk carries a side-chain source");
    FUZZ_CHECK(fuzz::word(s.chunk + fuzz::checksumAt) == fuzz::chunkChecksum(s.chunk),
        "the chunk handed out has a wrong checksum");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    uint8_t flags = in.byte();
    Prelude prelude;
    prelude.program = (flags & 4) != 0;
    prelude.programNumber = in.byte() % 12;
    prelude.writes = in.byte() % 4;
    for (int i = 0; i < prelude.writes; ++i) {
        // Every index, and one past each end.
        prelude.index[i] = in.byte() % (fuzz::parameterCount + 2) - 1;
        prelude.value[i] = in.interestingFloat();
    }

    // The block lives in its own allocation of exactly its size, so a read
    // past its end is caught.
    size_t blockSize = in.remaining();
    std::vector<uint8_t> storage(blockSize);
    in.bytes(storage.data(), blockSize);
    if ((flags & 2) != 0 && blockSize >= chunkBytes)
        fuzz::put(storage.data() + fuzz::checksumAt, fuzz::chunkChecksum(storage.data()));
    const std::vector<uint8_t> original = storage;
    uint8_t* block = (flags & 1) != 0 ? nullptr : storage.data();

    fuzz::hostCalls().clear();
    AEffect* a = VSTPluginMain(fuzz::checkingMaster);
    AEffect* b = VSTPluginMain(fuzz::checkingMaster);
    FUZZ_CHECK(a != nullptr && b != nullptr, "no instance");
    applyPrelude(a, prelude);
    applyPrelude(b, prelude);

    intptr_t accepted = fuzz::dispatch(a, effSetChunk, 0, static_cast<intptr_t>(blockSize), block);
    FUZZ_CHECK(
        accepted == 0 || accepted == 1, "effSetChunk answers %ld", static_cast<long>(accepted));
    FUZZ_CHECK(storage == original, "effSetChunk wrote into the host's block");
    bool expected = wellFormed(block, blockSize);
    FUZZ_CHECK((accepted == 1) == expected, "a %s block of %zu bytes was %s",
        expected ? "well-formed" : "malformed", blockSize, accepted ? "accepted" : "refused");

    if (accepted == 0) {
        bool nearChunk = block != nullptr && blockSize == chunkBytes
            && fuzz::word(block + fuzz::checksumAt) == fuzz::chunkChecksum(block);
        expectIndistinguishable(a, b, nearChunk ? notifyingFrames : shortFrames, "refused block");
    } else {
        expectHolds(a, block);
        Snapshot fromA = fuzz::snapshot(a);
        FUZZ_CHECK(
            fuzz::dispatch(b, effSetChunk, 0, static_cast<intptr_t>(chunkBytes), fromA.chunk) == 1,
            "the chunk handed out is refused");
        fuzz::hostCalls().clear();
        Audio audioA = probeAudio(a, notifyingFrames);
        bool refreshed = false;
        for (const fuzz::HostCall& call : fuzz::callsOf(a))
            refreshed = refreshed || call.opcode == audioMasterUpdateDisplay;
        FUZZ_CHECK(refreshed, "an accepted block is not announced to the host");
        Audio audioB = probeAudio(b, notifyingFrames);
        FUZZ_CHECK(sameAudio(audioA, audioB), "the round trip sounds different");
        FUZZ_CHECK(fuzz::sameCalls(fuzz::callsOf(a), fuzz::callsOf(b)),
            "the round trip notifies the host differently");
    }
    fuzz::checkParameterRange(a);

    fuzz::dispatch(a, effClose);
    fuzz::dispatch(b, effClose);
    return 0;
}
