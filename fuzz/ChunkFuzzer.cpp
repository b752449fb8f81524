// Fuzz target: arbitrary bytes and sizes handed to effSetChunk, of any of
// the three plug-ins (Variant.h), whose shells are all linked in.
//
// Two instances of one plug-in, A and B, receive the same prelude of program
// changes and parameter writes; then only A is offered the block. A refused
// block must leave A indistinguishable from B, also in what later writes and
// audio show; an accepted block must be a well-formed chunk headed by that
// plug-in's own ID, hold exactly the state it carries, and come back out of
// effGetChunk so that B accepts it too, while each of the other two plug-ins
// refuses it and is left as it was.
//
// Input: flags, prelude, then the block itself.
//   flags bit 0  offer a null pointer instead of the block
//   flags bit 1  write the correct checksum into its place (bytes 64..67) first
//   flags bit 2  select a program in the prelude
//   flags bits 3-4 the plug-in: 0 (and 3) stereo, 1 mono, 2 side-chain
#include <vector>

#include "FuzzSupport.h"
#include "Variant.h"

// The mono and side-chain shells' entry points, renamed in their build.
extern "C" AEffect* monoPluginMain(AudioMaster master);
extern "C" AEffect* sidechainPluginMain(AudioMaster master);

namespace {

using fuzz::ByteReader;
using fuzz::chunkBytes;
using fuzz::chunkSlots;
using fuzz::Snapshot;

// SC Src's slot, which a chunk loaded by the stereo or mono plug-in holds
// at 0, and where it lies.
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

// One plug-in: its shell, its channels, and the ID that heads its chunks,
// written out here as hosts have stored it.
struct Shell {
    const variant::Identity& identity;
    AEffect* (*open)(AudioMaster);
    uint32_t id;
};

const Shell shells[] = { { variant::stereo, VSTPluginMain, 0x514D5256 },
    { variant::mono, monoPluginMain, 0x514D524D },
    { variant::sidechain, sidechainPluginMain, 0x514D5253 } };
constexpr int shellCount = sizeof shells / sizeof shells[0];

// Whether the plug-in keeps SC Src as the chunk carries it.
bool keepsSource(const Shell& shell)
{
    return shell.identity.keyChannels > 0;
}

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
void probeWrites(AEffect* fx, const Shell& shell)
{
    const kiln::ParameterSet table = variant::parametersOf(shell.identity.kind);
    for (int index = 0; index < fuzz::parameterCount; ++index)
        if (table[index].kind == kiln::Kind::stepped) {
            fx->setParameter(fx, index, 0.35f);
            fx->setParameter(fx, index, 0.3f);
        }
}

// One probe block's output, both channels (the mono plug-in's in left).
struct Audio {
    std::vector<float> left, right;
};

// The main input's two channels, then a louder key's, so that SC Src set
// to Ext sounds different from Int.
Audio probeAudio(AEffect* fx, const Shell& shell, int frames)
{
    constexpr size_t length = static_cast<size_t>(notifyingFrames);
    static const std::vector<float> tones = [] {
        const float level[4] = { 0.5f, 0.25f, 0.9f, 0.8f };
        const float step[4] = { 0.05f, 0.11f, 0.02f, 0.03f };
        std::vector<float> t(4 * length);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = level[i / length] * std::sin(step[i / length] * static_cast<float>(i % length));
        return t;
    }();
    const size_t n = static_cast<size_t>(frames);
    Audio out { std::vector<float>(n), std::vector<float>(n) };
    // A copy each time: the plug-in gets buffers of exactly the block's size,
    // one for each of its inputs.
    const size_t channels
        = static_cast<size_t>(shell.identity.mainChannels + shell.identity.keyChannels);
    std::vector<std::vector<float>> in(channels);
    float* inputs[4] = {};
    for (size_t c = 0; c < channels; ++c) {
        in[c].assign(tones.begin() + static_cast<long>(c * length),
            tones.begin() + static_cast<long>(c * length + n));
        inputs[c] = in[c].data();
    }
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

// What the chunk format admits from the plug-in, decided here from the
// format and the plug-in's ID alone.
bool wellFormed(const uint8_t* block, size_t size, const Shell& shell)
{
    if (block == nullptr || size != chunkBytes)
        return false;
    uint32_t counts = fuzz::word(block + 8);
    if (fuzz::word(block) != shell.id || fuzz::word(block + 4) != chunk::written.version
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
void expectIndistinguishable(
    AEffect* a, AEffect* b, const Shell& shell, int frames, const char* why)
{
    Snapshot sa = fuzz::snapshot(a), sb = fuzz::snapshot(b);
    FUZZ_CHECK(sa == sb, "%s: the readable state differs", why);
    probeWrites(a, shell);
    probeWrites(b, shell);
    sa = fuzz::snapshot(a);
    sb = fuzz::snapshot(b);
    FUZZ_CHECK(sa == sb, "%s: the same writes lead to different state", why);
    fuzz::hostCalls().clear();
    Audio audioA = probeAudio(a, shell, frames), audioB = probeAudio(b, shell, frames);
    FUZZ_CHECK(sameAudio(audioA, audioB), "%s: the same block sounds different", why);
    FUZZ_CHECK(fuzz::sameCalls(fuzz::callsOf(a), fuzz::callsOf(b)),
        "%s: the host is notified differently", why);
}

void expectHolds(AEffect* fx, const uint8_t* block, const Shell& shell)
{
    const bool keeps = keepsSource(shell);
    Snapshot s = fuzz::snapshot(fx);
    FUZZ_CHECK(s.program == static_cast<intptr_t>(fuzz::word(block + 8) >> 16),
        "accepted block: program %ld", static_cast<long>(s.program));
    for (int slot = 0; slot < chunkSlots; ++slot) {
        const int index = kiln::slotParameter(slot);
        uint32_t expected = slot == sourceSlot && !keeps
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
    FUZZ_CHECK(fuzz::word(s.chunk + sourceAt) == (keeps ? fuzz::word(block + sourceAt) : 0u),
        "the chunk carries side-chain source %08x", fuzz::word(s.chunk + sourceAt));
    FUZZ_CHECK(fuzz::word(s.chunk + fuzz::checksumAt) == fuzz::chunkChecksum(s.chunk),
        "the chunk handed out has a wrong checksum");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    uint8_t flags = in.byte();
    const Shell& shell = shells[((flags >> 3) & 3) % shellCount];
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
    AEffect* a = shell.open(fuzz::checkingMaster);
    AEffect* b = shell.open(fuzz::checkingMaster);
    FUZZ_CHECK(a != nullptr && b != nullptr, "no instance");
    applyPrelude(a, prelude);
    applyPrelude(b, prelude);

    intptr_t accepted = fuzz::dispatch(a, effSetChunk, 0, static_cast<intptr_t>(blockSize), block);
    FUZZ_CHECK(
        accepted == 0 || accepted == 1, "effSetChunk answers %ld", static_cast<long>(accepted));
    FUZZ_CHECK(storage == original, "effSetChunk wrote into the host's block");
    bool expected = wellFormed(block, blockSize, shell);
    FUZZ_CHECK((accepted == 1) == expected, "a %s block of %zu bytes was %s",
        expected ? "well-formed" : "malformed", blockSize, accepted ? "accepted" : "refused");

    if (accepted == 0) {
        bool nearChunk = block != nullptr && blockSize == chunkBytes
            && fuzz::word(block + fuzz::checksumAt) == fuzz::chunkChecksum(block);
        expectIndistinguishable(
            a, b, shell, nearChunk ? notifyingFrames : shortFrames, "refused block");
    } else {
        expectHolds(a, block, shell);
        Snapshot fromA = fuzz::snapshot(a);
        FUZZ_CHECK(
            fuzz::dispatch(b, effSetChunk, 0, static_cast<intptr_t>(chunkBytes), fromA.chunk) == 1,
            "the chunk handed out is refused");
        fuzz::hostCalls().clear();
        Audio audioA = probeAudio(a, shell, notifyingFrames);
        bool refreshed = false;
        for (const fuzz::HostCall& call : fuzz::callsOf(a))
            refreshed = refreshed || call.opcode == audioMasterUpdateDisplay;
        FUZZ_CHECK(refreshed, "an accepted block is not announced to the host");
        Audio audioB = probeAudio(b, shell, notifyingFrames);
        FUZZ_CHECK(sameAudio(audioA, audioB), "the round trip sounds different");
        FUZZ_CHECK(fuzz::sameCalls(fuzz::callsOf(a), fuzz::callsOf(b)),
            "the round trip notifies the host differently");
        // The chunk handed out, offered to each other plug-in after the
        // same prelude.
        for (const Shell& other : shells) {
            if (&other == &shell)
                continue;
            AEffect* c = other.open(fuzz::checkingMaster);
            FUZZ_CHECK(c != nullptr, "no instance of %s", other.identity.name);
            applyPrelude(c, prelude);
            const Snapshot before = fuzz::snapshot(c);
            FUZZ_CHECK(
                fuzz::dispatch(c, effSetChunk, 0, static_cast<intptr_t>(chunkBytes), fromA.chunk)
                    == 0,
                "%s accepts the chunk of %s", other.identity.name, shell.identity.name);
            FUZZ_CHECK(fuzz::snapshot(c) == before, "%s refuses the chunk of %s but changes",
                other.identity.name, shell.identity.name);
            fuzz::dispatch(c, effClose);
        }
    }
    fuzz::checkParameterRange(a);

    fuzz::dispatch(a, effClose);
    fuzz::dispatch(b, effClose);
    return 0;
}
