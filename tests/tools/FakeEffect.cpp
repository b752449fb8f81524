// A small stand-in VST 2 effect for the tool's tests, built in several
// flavours: a working one with exactly known behaviour, and broken ones that
// a host must refuse. The working one delays its input by latencyFrames and
// scales it by twice its Gain value, so a compensated render at Gain 0.5
// must give back the input bit for bit. Its GR parameter reports, as text
// only, the reduction that a gain below unity amounts to; its Stall
// parameter makes every audio call sleep, for runs that must take a while.
//
// FAKE_NULL_INSTANCE: the entry point answers null.
// FAKE_WRONG_MAGIC: the record carries another magic.
// FAKE_NO_ENTRY: the object exports no entry point.
// FAKE_LATE_LATENCY: reports no latency until its first block, 100 frames
// from then on, and (falsely) 101 after two seconds at 48 kHz.
// FAKE_MONO: one input and one output.
// FAKE_GR_NEGATIVE: the GR text carries the reduction as a negative gain
// change ("-6.0"), as some compressors show it.
// FAKE_OLD_ENTRY: the entry point is exported as "main" only, as older
// plug-ins do.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Vst2ABI.h"

namespace {

constexpr int latencyFrames = 100;
#ifdef FAKE_MONO
constexpr int channelCount = 1;
#else
constexpr int channelCount = 2;
#endif
constexpr int32_t fakeId = 0x54444C59; // "TDLY"
#ifdef FAKE_GR_NEGATIVE
constexpr double grSign = -1.0;
#else
constexpr double grSign = 1.0;
#endif
constexpr size_t chunkBytes = 12;
const char* const programNames[2] = { "Unity", "Half Level" };
const float programGains[2] = { 0.5f, 0.25f };

struct Fake {
    AEffect effect;
    float gain = 0.5f;
    float stall = 0.0f;
    int program = 0;
    float delay[2][latencyFrames] = {};
    int at = 0;
    long processed = 0;
    unsigned char chunk[chunkBytes] = {};
};

Fake& self(AEffect* fx)
{
    return *static_cast<Fake*>(fx->object);
}

void copyText(void* ptr, const char* s)
{
    if (ptr != nullptr)
        std::snprintf(static_cast<char*>(ptr), paramTextCapacity, "%s", s);
}

intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index, intptr_t value, void* ptr, float)
{
    Fake& f = self(fx);
    char text[32];
    switch (opcode) {
    case effClose:
        delete &f;
        return 1;
    case effSetProgram:
        if (value < 0 || value > 1)
            return 0;
        f.program = static_cast<int>(value);
        f.gain = programGains[f.program];
        return 1;
    case effGetProgram:
        return f.program;
    case effGetProgramName:
        std::snprintf(static_cast<char*>(ptr), programNameCapacity, "%s", programNames[f.program]);
        return 1;
    case effGetProgramNameIndexed:
        if (index < 0 || index > 1)
            return 0;
        std::snprintf(static_cast<char*>(ptr), programNameCapacity, "%s", programNames[index]);
        return 1;
    case effGetParamName:
        copyText(ptr, index == 0 ? "Gain" : index == 1 ? "Stall" : "GR");
        return 1;
    case effGetParamLabel:
        copyText(ptr, index == 0 ? "x" : index == 1 ? "" : "dB");
        return 1;
    case effGetParamDisplay:
        if (index == 0)
            std::snprintf(text, sizeof text, "%.2f", static_cast<double>(f.gain * 2.0f));
        else if (index == 1)
            std::snprintf(text, sizeof text, "%s", f.stall > 0.5f ? "on" : "off");
        else
            std::snprintf(text, sizeof text, "%.1f",
                (f.gain < 0.5f ? -20.0 * std::log10(static_cast<double>(f.gain) * 2.0) : 0.0)
                    * grSign);
        copyText(ptr, text);
        return 1;
    case effCanBeAutomated:
        // GR is a reading: hosts may not set it.
        return index == 0 || index == 1 ? 1 : 0;
    case effGetEffectName:
        std::snprintf(static_cast<char*>(ptr), effectNameCapacity, "Fake Delay");
        return 1;
    case effGetChunk: {
        std::memcpy(f.chunk, "TDLY", 4);
        std::memcpy(f.chunk + 4, &f.gain, 4);
        std::memcpy(f.chunk + 8, &f.stall, 4);
        *static_cast<void**>(ptr) = f.chunk;
        return static_cast<intptr_t>(chunkBytes);
    }
    case effSetChunk: {
        const unsigned char* bytes = static_cast<const unsigned char*>(ptr);
        if (value != static_cast<intptr_t>(chunkBytes) || std::memcmp(bytes, "TDLY", 4) != 0)
            return 0;
        std::memcpy(&f.gain, bytes + 4, 4);
        std::memcpy(&f.stall, bytes + 8, 4);
        return 1;
    }
    case effMainsChanged:
        if (value != 0) {
            std::memset(f.delay, 0, sizeof f.delay);
            f.at = 0;
        }
        return 1;
    default:
        return 0;
    }
}

void replace(AEffect* fx, float** inputs, float** outputs, int32_t frames)
{
    Fake& f = self(fx);
    if (f.stall > 0.5f) {
        timespec pause { 0, 2000000 };
        nanosleep(&pause, nullptr);
    }
    float scale = f.gain * 2.0f;
    int at = f.at;
    for (int32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channelCount; ++c) {
            float x = inputs[c][i];
            outputs[c][i] = f.delay[c][at] * scale;
            f.delay[c][at] = x;
        }
        at = (at + 1) % latencyFrames;
    }
    f.at = at;
#ifdef FAKE_LATE_LATENCY
    f.processed += frames;
    fx->initialDelay = f.processed > 96000 ? latencyFrames + 1 : latencyFrames;
#endif
}

void setParameter(AEffect* fx, int32_t index, float value)
{
    if (index == 0)
        self(fx).gain = value;
    else if (index == 1)
        self(fx).stall = value;
}

float getParameter(AEffect* fx, int32_t index)
{
    return index == 0 ? self(fx).gain : index == 1 ? self(fx).stall : 0.0f;
}

} // namespace

#ifdef FAKE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) int notAPlugin()
{
    return 0;
}
#else
#ifdef FAKE_OLD_ENTRY
// C++ reserves the name main for the program's own; the symbol is named
// through the assembler instead.
extern "C" __attribute__((visibility("default"))) AEffect* oldEntry(AudioMaster) __asm__("main");
extern "C" AEffect* oldEntry(AudioMaster)
#else
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(AudioMaster)
#endif
{
#ifdef FAKE_NULL_INSTANCE
    return nullptr;
#else
#ifdef FAKE_WRONG_MAGIC
    // A host refuses this record and so can never close it: keep it out of
    // the heap rather than leak it.
    static Fake refused;
    Fake* f = &refused;
#else
    Fake* f = new Fake();
#endif
    AEffect& e = f->effect;
    std::memset(&e, 0, sizeof e);
#ifdef FAKE_WRONG_MAGIC
    e.magic = 0x12345678;
#else
    e.magic = effectMagic;
#endif
    e.dispatcher = dispatch;
    e.processReplacing = replace;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 2;
    e.numParams = 3;
    e.numInputs = channelCount;
    e.numOutputs = channelCount;
    e.flags = effFlagsCanReplacing | effFlagsProgramChunks;
#ifdef FAKE_LATE_LATENCY
    e.initialDelay = 0;
#else
    e.initialDelay = latencyFrames;
#endif
    e.ioRatio = 1.0f;
    e.object = f;
    e.uniqueID = fakeId;
    e.version = 1;
    return &e;
#endif
}
#endif
