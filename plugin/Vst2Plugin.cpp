// The VST 2 shell around kiln::OptoDSP: entry point, instance record,
// dispatcher, audio and parameter callbacks, texts, programs and state chunk.
//
// The shell's functions are reached only through the effect record. Two host
// threads reach an instance: the control thread (dispatcher, setParameter,
// getParameter) and the audio thread (process, processReplacing). They share
// only the atomics of Plugin, each accessed with sequentially consistent
// operations; nothing here takes a lock or allocates after construction.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FactoryPresets.h"
#include "OptoDSP.h"
#include "Vst2ABI.h"

namespace {

constexpr int parameterCount = 18;
constexpr int controlCount = 11;
constexpr int stateCount = 13;
constexpr int32_t uid = 0x514D5256;  // "QMRV"
constexpr size_t chunkSize = 68;

struct Plugin {
    explicit Plugin(AudioMaster cb);

    AEffect effect;  // first member: its address is the instance's address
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
    uint8_t chunk[chunkSize];
    uint32_t meterFrames;
};

static_assert(std::atomic<float>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(std::atomic<int>::is_always_lock_free, "audio path needs lock-free atomics");

Plugin& self(AEffect* fx) { return *static_cast<Plugin*>(fx->object); }

int stateIndex(int i) { return i < controlCount ? i : (i == 11 ? 14 : 15); }

intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t /*index*/, intptr_t /*value*/,
                  void* /*ptr*/, float /*opt*/)
{
    if (static_cast<uint32_t>(opcode) > static_cast<uint32_t>(effLastOpcode))
        return 0;
    Plugin& p = self(fx);
    switch (opcode) {
    case effOpen:
        return 1;
    case effClose:
        p.~Plugin();
        std::free(&p);
        return 1;
    default:
        return 0;
    }
}

void replace(AEffect*, float**, float**, int32_t) {}
void accumulate(AEffect*, float**, float**, int32_t) {}
void setParameter(AEffect*, int32_t, float) {}

float getParameter(AEffect* fx, int32_t index)
{
    if (index < 0 || index >= parameterCount)
        return 0.0f;
    return self(fx).values[index].load();
}

Plugin::Plugin(AudioMaster cb)
{
    std::memset(&effect, 0, sizeof effect);
    master = cb;
    for (int i = 0; i < parameterCount; ++i) {
        values[i].store(0.0f);
        lastPosition[i].store(0.0f);
    }
    for (auto& m : meterDb)
        m.store(0.0f);
    hostBypass.store(false);
    resetRequested.store(true);
    refreshRequested.store(false);
    requestedRate.store(44100.0f);
    program.store(0);
    rate = 44100.0;
    std::memset(chunk, 0, sizeof chunk);
    meterFrames = 0;
    for (int i = 0; i < stateCount; ++i)
        lastPosition[stateIndex(i)].store(-1.0f);
    for (int i = 0; i < stateCount; ++i)
        values[stateIndex(i)].store(factory::presets[0].values[i]);
    values[16].store(1.0f);
    values[17].store(1.0f);
    meterDb[0].store(0.0f);
    meterDb[1].store(-180.0f);
    meterDb[2].store(-180.0f);

    effect.magic = effectMagic;
    effect.dispatcher = dispatch;
    effect.process = accumulate;
    effect.setParameter = setParameter;
    effect.getParameter = getParameter;
    effect.processReplacing = replace;
    effect.numPrograms = factory::presetCount;
    effect.numParams = parameterCount;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    effect.ioRatio = 1.0f;
    effect.object = this;
    effect.uniqueID = uid;
    effect.version = 100;
    effect.initialDelay = kiln::OptoDSP::latencySamples;
}

}  // namespace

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
