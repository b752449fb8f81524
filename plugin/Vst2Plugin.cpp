// The VST 2 shell around kiln::OptoDSP: entry point, instance record,
// dispatcher, audio and parameter callbacks, texts, programs and state chunk.
// It is built once per plug-in (Variant.h), MARROWLIGHT_VARIANT naming which:
// the stereo one, the mono one (one input, one output) or the side-chain one
// (four inputs: the main left and right, then the key's left and right).
//
// The shell's functions are reached only through the effect record. Two kinds
// of host thread reach an instance: control threads (dispatcher, setParameter,
// getParameter), more than one of them at a time when a host saves from
// several, and the audio thread (process, processReplacing). They share only
// the atomics of Plugin, each accessed with sequentially consistent
// operations, and the chunk blocks, which those atomics hand out; nothing
// here takes a lock or allocates after construction.
//
// The callbacks are thin: recover the instance, check the request, answer 0
// to what is refused, forward. A refused request changes nothing.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <pthread.h>
#include <sched.h>

#include "Controls.h"
#include "EngineQuery.h"
#include "FactoryPresets.h"
#include "OptoDSP.h"
#include "StateChunk.h"
#include "Variant.h"
#include "Vst2ABI.h"

#if !defined(MARROWLIGHT_VARIANT)
#error "the build names the plug-in as MARROWLIGHT_VARIANT (0 stereo, 1 mono, 2 side-chain)"
#endif

namespace {

using kiln::controlCount;
using kiln::Kind;
using kiln::parameterCount;
using kiln::stateCount;
namespace param = kiln::parameter;

constexpr variant::Kind kind = static_cast<variant::Kind>(MARROWLIGHT_VARIANT);
constexpr const variant::Identity& identity = variant::of(kind);
constexpr kiln::ParameterSet parameterTable = variant::parametersOf(kind);
constexpr int mainChannels = identity.mainChannels;
constexpr int keyChannels = identity.keyChannels;

constexpr int32_t uid = identity.vst2Id;
constexpr int32_t pluginVersion = 100;
constexpr intptr_t vstVersion = 2400;
constexpr int32_t sliceFrames = controls::sliceFrames;
constexpr intptr_t largestBlockFrames = 1048576;
constexpr float lowestRateHz = 8000.0f;
constexpr float highestRateHz = 192000.0f;
constexpr double notifySeconds = 0.05;

constexpr const char* effectName = identity.name;
constexpr const char* vendorName = "Varnholt";
constexpr const char* productName = identity.name;

struct SlotMap {
    int index[stateCount];
};

constexpr SlotMap makeSlotMap()
{
    SlotMap map {};
    for (int i = 0; i < parameterCount; ++i)
        if (parameterTable[i].slot >= 0)
            map.index[parameterTable[i].slot] = i;
    return map;
}

constexpr SlotMap slotMap = makeSlotMap();

// The parameter index that state slot i holds.
constexpr int stateIndex(int i)
{
    return slotMap.index[i];
}

static_assert(stateIndex(controlCount - 1) == param::bypass && stateIndex(11) == param::version
        && stateIndex(12) == param::meter,
    "slots 0..10 are the controls, then Version and Meter");

// The state chunk (StateChunk.h): what getChunk writes.
constexpr size_t chunkSize = chunk::written.size;

// The host copies a chunk after effGetChunk returns, and may save from more
// than one thread at once. So each saving thread gets a block of its own,
// which only it rewrites, on its next request. Another thread takes it over
// only when chunkBlocks other threads have saved since (the last of them
// takes it), the least recently written block going first. A block's
// holder is the thread it was last written for, or blockFree, or blockBusy
// while one thread writes it: whoever swaps in blockBusy owns the bytes
// until it stores its own identity back. Only control threads ever touch
// the blocks.
constexpr int chunkBlocks = 4;
constexpr uintptr_t blockFree = 0;
constexpr uintptr_t blockBusy = ~uintptr_t { 0 };

struct ChunkBlock {
    std::atomic<uintptr_t> holder;
    std::atomic<uint32_t> written; // the instance's save count when last claimed
    uint8_t bytes[chunkSize];
};

// One instance: everything it uses lives here, in one allocation.
struct Plugin {
    explicit Plugin(AudioMaster cb);

    AEffect effect; // first member: its address is the instance's address
    AudioMaster master;
    std::atomic<float> values[parameterCount];
    std::atomic<float> meterDb[3];
    std::atomic<float> lastPosition[parameterCount];
    std::atomic<bool> hostBypass;
    std::atomic<bool> resetRequested;
    std::atomic<bool> refreshRequested;
    std::atomic<float> requestedRate;
    std::atomic<int> program;
    double rate;
    kiln::OptoDSP dsp;
    ChunkBlock chunks[chunkBlocks];
    std::atomic<uint32_t> saves;
    uint32_t meterFrames;
};

static_assert(std::atomic<float>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(std::atomic<int>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(
    std::atomic<uintptr_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
    "the chunk blocks are claimed without a lock");
// effClose hands the record back to free(): it may own nothing else, and
// malloc's alignment must do for every member.
static_assert(std::is_trivially_destructible<Plugin>::value, "the record owns no other resource");
static_assert(alignof(Plugin) <= alignof(std::max_align_t), "malloc must align the record");

Plugin& self(AEffect* fx)
{
    return *static_cast<Plugin*>(fx->object);
}

bool isParameter(int32_t index)
{
    return static_cast<uint32_t>(index) < parameterCount;
}

using controls::clamp01;

// Writes exactly capacity bytes: the string, cut to capacity - 1
// characters, then zeros. Hosts read these buffers as fixed-size fields.
void text(void* p, const char* s, size_t capacity)
{
    if (p == nullptr || capacity == 0)
        return;
    char* out = static_cast<char*>(p);
    std::memset(out, 0, capacity);
    for (size_t i = 0; i + 1 < capacity && s[i] != '\0'; ++i)
        out[i] = s[i];
}

// ---- Parameters ----------------------------------------------------------

// The physical record the engine consumes, from the current normalised values.
kiln::Parameters parameters(const Plugin& p)
{
    float value[parameterCount] = {};
    for (int i = 0; i < stateCount; ++i) {
        const int index = stateIndex(i);
        value[index] = controls::physical(parameterTable[index], p.values[index].load());
    }
    return controls::engineParameters(value);
}

// A host slider sweeping a stepped control lands between detents; the
// direction it is moving in decides which neighbour it selects.
float detentValue(Plugin& p, int32_t index, float value)
{
    const float span = static_cast<float>(parameterTable[index].span);
    const float pos = value * span;
    const float cur = span * p.values[index].load();
    const float previous = p.lastPosition[index].exchange(pos);
    float detent = std::round(pos);
    if (std::fabs(pos - detent) > 0.001f) {
        const bool tracking = previous >= 0.0f && std::fabs(pos - previous) < 0.5f;
        const float direction = tracking ? pos - previous : pos - cur;
        if (direction > 0.0f)
            detent = std::ceil(pos - 0.001f);
        else if (direction < 0.0f)
            detent = std::floor(pos + 0.001f);
        else
            detent = std::round(cur);
    }
    return clamp01(detent / span);
}

void setParameter(AEffect* fx, int32_t index, float value)
{
    // Hosts replay automation onto the readings and send NaN from broken curves.
    if (!isParameter(index) || parameterTable[index].kind == Kind::reading || !std::isfinite(value))
        return;
    Plugin& p = self(fx);
    value = clamp01(value);
    switch (parameterTable[index].kind) {
    case Kind::fixed:
        p.values[index].store(0.0f);
        break;
    case Kind::continuous:
        p.values[index].store(value);
        break;
    case Kind::stepped:
        p.values[index].store(detentValue(p, index, value));
        break;
    case Kind::reading:
        break;
    }
}

float getParameter(AEffect* fx, int32_t index)
{
    if (!isParameter(index))
        return 0.0f;
    return self(fx).values[index].load();
}

// ---- Parameter text --------------------------------------------------------

using Display = char[24];

void showNumber(Display& display, const char* format, float x)
{
    std::snprintf(display, sizeof display, format, static_cast<double>(x));
}

void showLevel(Display& display, float db)
{
    if (db < kiln::silentDb)
        text(display, "-inf", sizeof display);
    else
        showNumber(display, "%.1f", db);
}

// The text of a stored setting, as every format shows it.
void describeSetting(const Plugin& p, int32_t index, Display& display)
{
    controls::settingText(parameterTable[index], p.values[index].load(), display, sizeof display);
}

void describe(const Plugin& p, int32_t index, Display& display)
{
    std::memset(display, 0, sizeof display);
    switch (index) {
    case param::grReading:
        showNumber(display, parameterTable[index].format, p.meterDb[0].load());
        break;
    case param::inputReading:
        showLevel(display, p.meterDb[1].load());
        break;
    case param::outputReading:
        showLevel(display, p.meterDb[2].load());
        break;
    case param::needle: {
        const int mode
            = controls::detentOf(parameterTable[param::meter], p.values[param::meter].load());
        if (mode == controls::meterReduction)
            showNumber(display, "%.1f", p.meterDb[0].load());
        else
            showLevel(display, p.meterDb[mode == controls::meterInput ? 1 : 2].load());
        break;
    }
    case param::active:
        text(display, p.values[param::active].load() > 0.5f ? "Active" : "Standby", sizeof display);
        break;
    default:
        describeSetting(p, index, display);
        break;
    }
}

intptr_t getParamName(int32_t index, void* ptr)
{
    if (!isParameter(index))
        return 0;
    text(ptr, parameterTable[index].name, paramTextCapacity);
    return 1;
}

intptr_t getParamLabel(int32_t index, void* ptr)
{
    // Some hosts ask for labels past numParams; they get the empty label.
    text(ptr, isParameter(index) ? parameterTable[index].label : "", paramTextCapacity);
    return 1;
}

intptr_t getParamDisplay(const Plugin& p, int32_t index, void* ptr)
{
    if (!isParameter(index))
        return 0;
    Display display;
    describe(p, index, display);
    text(ptr, display, paramTextCapacity);
    return 1;
}

// ---- Programs and state ------------------------------------------------------

// Programs and chunks land here: the values first, then the program, and
// the refresh request last, so a notification that takes it reports them.
void loadState(Plugin& p, const float (&slots)[stateCount], int programNumber)
{
    for (int i = 0; i < stateCount; ++i) {
        p.values[stateIndex(i)].store(slots[i]);
        p.lastPosition[stateIndex(i)].store(-1.0f);
    }
    p.program.store(programNumber);
    p.refreshRequested.store(true);
}

intptr_t setProgram(Plugin& p, intptr_t value)
{
    if (static_cast<uintptr_t>(value) >= static_cast<uintptr_t>(factory::presetCount))
        return 0;
    const int number = static_cast<int>(value);
    // Hosts reselect the current program on loading a project; keep the edits.
    if (number != p.program.load())
        loadState(p, factory::presets[number].values, number);
    return 1;
}

intptr_t getProgramNameIndexed(int32_t index, void* ptr)
{
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(factory::presetCount))
        return 0;
    text(ptr, factory::presets[index].name, programNameCapacity);
    return 1;
}

// The calling thread, as a block's holder. A thread's identity is the
// address of its descriptor in glibc: neither blockFree nor blockBusy.
uintptr_t callingThread()
{
    static_assert(sizeof(pthread_t) == sizeof(uintptr_t), "a thread's identity fits a holder");
    return static_cast<uintptr_t>(pthread_self());
}

bool take(ChunkBlock& block, uintptr_t holder)
{
    return block.holder.compare_exchange_strong(holder, blockBusy);
}

// The block the calling thread writes its chunk into, held busy: its own if
// it still has one, else a free one, else the one least recently written.
// Every pass takes one unless all chunkBlocks are being written at that
// moment by other threads, each of which is a few microseconds from done.
ChunkBlock& claimBlock(Plugin& p, uintptr_t me)
{
    for (;;) {
        for (ChunkBlock& block : p.chunks)
            if (take(block, me)) {
                block.written.store(p.saves.fetch_add(1));
                return block;
            }
        ChunkBlock* oldest = nullptr;
        uintptr_t oldestHolder = blockFree;
        uint32_t oldestWritten = 0;
        uint32_t oldestAge = 0;
        for (ChunkBlock& block : p.chunks) {
            const uintptr_t holder = block.holder.load();
            const uint32_t written = block.written.load();
            // Read after written, so a claim made meanwhile cannot look ancient.
            const uint32_t age = holder == blockFree ? ~0u : p.saves.load() - written;
            if (holder != blockBusy && (oldest == nullptr || age > oldestAge)) {
                oldest = &block;
                oldestHolder = holder;
                oldestWritten = written;
                oldestAge = age;
            }
        }
        if (oldest != nullptr && take(*oldest, oldestHolder)) {
            // Its holder may have saved again since the look: that block is
            // not the oldest any more, so hand it back and look again.
            if (oldestHolder == blockFree || oldest->written.load() == oldestWritten) {
                oldest->written.store(p.saves.fetch_add(1));
                return *oldest;
            }
            oldest->holder.store(oldestHolder);
        }
        if (oldest == nullptr)
            sched_yield();
    }
}

intptr_t getChunk(Plugin& p, void* ptr)
{
    if (ptr == nullptr)
        return 0;
    const uintptr_t me = callingThread();
    ChunkBlock& block = claimBlock(p, me);
    const int program = p.program.load();
    float slots[stateCount];
    for (int i = 0; i < stateCount; ++i)
        slots[i] = p.values[stateIndex(i)].load();
    chunk::write(block.bytes, chunk::written, static_cast<uint32_t>(uid), program, slots);
    block.holder.store(me);
    *static_cast<uint8_t**>(ptr) = block.bytes;
    return static_cast<intptr_t>(chunkSize);
}

// The reader passes every check before anything is stored: a refused block
// changes nothing. A block of a version that carries fewer slots than there
// are settings leaves the others at their defaults (program 0).
intptr_t setChunk(Plugin& p, intptr_t value, const void* ptr)
{
    if (value < 0)
        return 0;
    chunk::State<stateCount> state;
    if (!chunk::read(static_cast<const uint8_t*>(ptr), static_cast<size_t>(value),
            static_cast<uint32_t>(uid), factory::presetCount, chunk::known, chunk::knownCount,
            factory::presets[0].values, state))
        return 0;
    controls::keepOfferedSource(parameterTable, state.slots);
    loadState(p, state.slots, state.program);
    return 1;
}

// ---- Dispatcher ------------------------------------------------------------

intptr_t setSampleRate(Plugin& p, float opt)
{
    // Written so that NaN, which fails every comparison, is refused too.
    if (!(opt >= lowestRateHz && opt <= highestRateHz))
        return 0;
    p.requestedRate.store(opt);
    p.resetRequested.store(true);
    return 1;
}

void destroy(Plugin& p)
{
    p.~Plugin();
    std::free(&p);
}

intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Hosts probe with opcodes of later interface versions; those never reach the instance.
    if (static_cast<uint32_t>(opcode) > static_cast<uint32_t>(effLastOpcode))
        return 0;
    Plugin& p = self(fx);
    switch (opcode) {
    case effOpen:
        return 1;
    case effClose:
        destroy(p);
        return 1;
    case effSetProgram:
        return setProgram(p, value);
    case effGetProgram:
        return p.program.load();
    case effGetProgramName:
        text(ptr, factory::presets[p.program.load()].name, programNameCapacity);
        return 1;
    case effGetParamLabel:
        return getParamLabel(index, ptr);
    case effGetParamDisplay:
        return getParamDisplay(p, index, ptr);
    case effGetParamName:
        return getParamName(index, ptr);
    case effSetSampleRate:
        return setSampleRate(p, opt);
    case effSetBlockSize:
        // Nothing to store: every block length is cut into slices anyway.
        return value >= 1 && value <= largestBlockFrames;
    case effMainsChanged:
        if (value != 0)
            p.resetRequested.store(true);
        return 1;
    case effGetChunk:
        return getChunk(p, ptr);
    case effSetChunk:
        return setChunk(p, value, ptr);
    case effCanBeAutomated:
        return isParameter(index) && parameterTable[index].automatable;
    case effGetProgramNameIndexed:
        return getProgramNameIndexed(index, ptr);
    case effGetPlugCategory:
        return plugCategoryEffect;
    case effSetBypass:
        p.hostBypass.store(value != 0);
        return 1;
    case effGetEffectName:
        text(ptr, effectName, effectNameCapacity);
        return 1;
    case effGetVendorString:
        text(ptr, vendorName, vendorStringCapacity);
        return 1;
    case effGetProductString:
        text(ptr, productName, productStringCapacity);
        return 1;
    case effGetVendorVersion:
        return pluginVersion;
    case effVendorSpecific:
        if (index != enginequery::vst2TargetQuery || ptr == nullptr)
            return 0;
        text(ptr, p.dsp.targetName(), enginequery::targetNameCapacity);
        return 1;
    case effCanDo:
        return ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "bypass") == 0;
    case effGetVstVersion:
        return vstVersion;
    case effStartProcess:
    case effStopProcess:
        return 1;
    default:
        return 0;
    }
}

// ---- Audio -------------------------------------------------------------------

// The main channels must be there; a key channel may be missing (silence).
bool hasAudio(float* const* inputs, float* const* outputs, int32_t samples)
{
    if (inputs == nullptr || outputs == nullptr || samples < 1)
        return false;
    for (int c = 0; c < mainChannels; ++c)
        if (inputs[c] == nullptr || outputs[c] == nullptr)
            return false;
    return true;
}

void automate(const Plugin& p, AEffect* fx, int index)
{
    p.master(fx, audioMasterAutomate, index, 0, nullptr, p.values[index].load());
}

// Every 50 ms of audio the readings go to the host; after a program or chunk
// load the stored parameters go first, with a request to redraw.
void notifyHost(Plugin& p, AEffect* fx, int32_t samples)
{
    p.meterFrames += static_cast<uint32_t>(samples);
    if (p.master == nullptr)
        return;
    const uint32_t threshold = static_cast<uint32_t>(p.rate * notifySeconds);
    if (p.meterFrames < threshold)
        return;
    p.meterFrames = 0;
    if (p.refreshRequested.exchange(false)) {
        for (int i = 0; i < stateCount; ++i)
            automate(p, fx, stateIndex(i));
        p.master(fx, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    }
    for (int i = 0; i < parameterCount; ++i)
        if (parameterTable[i].kind == Kind::reading)
            automate(p, fx, i);
}

void replace(AEffect* fx, float** inputs, float** outputs, int32_t samples)
{
    // Hosts call with empty blocks or missing channels while they set up.
    if (!hasAudio(inputs, outputs, samples))
        return;
    Plugin& p = self(fx);
    if (p.resetRequested.exchange(false)) {
        p.rate = static_cast<double>(p.requestedRate.load());
        p.dsp.prepare(p.rate);
    }
    kiln::Parameters settings = parameters(p);
    if (!settings.bypass)
        settings.bypass = p.hostBypass.load();
    p.dsp.setParameters(settings);

    // The side-chain plug-in's key: its inputs after the main ones.
    const float* const key[2] = { keyChannels > 0 ? inputs[mainChannels] : nullptr,
        keyChannels > 1 ? inputs[mainChannels + 1] : nullptr };
    controls::processBlock(p.dsp, kind, inputs, key, outputs, 0, static_cast<uint32_t>(samples));
    controls::publishReadings(p, settings);
    notifyHost(p, fx, samples);
}

void accumulate(AEffect* fx, float** inputs, float** outputs, int32_t samples)
{
    if (!hasAudio(inputs, outputs, samples))
        return;
    constexpr int inputCount = mainChannels + keyChannels;
    float l[sliceFrames] = {};
    float r[sliceFrames] = {};
    float* block[2] = { l, r };
    for (int32_t offset = 0; offset < samples;) {
        const int32_t n = samples - offset < sliceFrames ? samples - offset : sliceFrames;
        float* slice[inputCount];
        for (int c = 0; c < inputCount; ++c)
            slice[c] = inputs[c] != nullptr ? inputs[c] + offset : nullptr;
        replace(fx, slice, block, n);
        for (int c = 0; c < mainChannels; ++c)
            for (int32_t i = 0; i < n; ++i)
                outputs[c][offset + i] = block[c][i] + outputs[c][offset + i];
        offset += n;
    }
}

// ---- Construction ------------------------------------------------------------

Plugin::Plugin(AudioMaster cb)
{
    std::memset(&effect, 0, sizeof effect);
    master = cb;
    for (int i = 0; i < parameterCount; ++i) {
        values[i].store(parameterTable[i].defaultValue);
        lastPosition[i].store(0.0f);
    }
    hostBypass.store(false);
    resetRequested.store(true);
    refreshRequested.store(false);
    requestedRate.store(44100.0f);
    program.store(0);
    rate = 44100.0;
    for (ChunkBlock& block : chunks) {
        block.holder.store(blockFree);
        block.written.store(0);
        std::memset(block.bytes, 0, sizeof block.bytes);
    }
    saves.store(0);
    meterFrames = 0;
    for (int i = 0; i < stateCount; ++i)
        lastPosition[stateIndex(i)].store(-1.0f);
    meterDb[0].store(parameterTable[param::grReading].fallback);
    meterDb[1].store(parameterTable[param::inputReading].fallback);
    meterDb[2].store(parameterTable[param::outputReading].fallback);

    effect.magic = effectMagic;
    effect.dispatcher = dispatch;
    effect.process = accumulate;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = replace;
    effect.numPrograms = factory::presetCount;
    effect.numParams = parameterCount;
    effect.numInputs = mainChannels + keyChannels;
    effect.numOutputs = mainChannels;
    effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    effect.ioRatio = 1.0f;
    effect.object = this;
    effect.uniqueID = uid;
    effect.version = pluginVersion;
    effect.initialDelay = kiln::OptoDSP::latencySamples;
}

} // namespace

// The host calls this once per instance. Nothing may escape it: the build has
// no exceptions, and a failed allocation answers null with nothing left over.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(AudioMaster master)
{
    void* memory = std::malloc(sizeof(Plugin));
    if (memory == nullptr)
        return nullptr;
    Plugin* plugin = new (memory) Plugin(master);
    return &plugin->effect;
}
