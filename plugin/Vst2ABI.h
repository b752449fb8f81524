// The subset of the VST 2 plug-in interface this plug-in speaks: the effect
// record handed to the host, the callback signatures in both directions and
// the numbers that cross the boundary. Written from the documented record
// layout; only numeric values and the layout matter to a host.
//
// The record is laid out for the platform's C ABI. On 32-bit ARM (the
// deliverable) every pointer and intptr_t is 4 bytes and the record is 144
// bytes; a 32-bit alignment slip is the classic mistake, so both pointer
// widths are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

struct AEffect;

// Host callback; also the signature of the plug-in's dispatcher.
using AudioMaster = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                 void* ptr, float opt);
using DispatcherProc = AudioMaster;
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t samples);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   int32_t samples);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);

struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // adds into the outputs
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;  // in sample frames
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;  // the plug-in's instance
    void* user;    // the host's
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;  // overwrites the outputs
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(AEffect) == 144, "AEffect must be 144 bytes on 32-bit targets");
static_assert(offsetof(AEffect, dispatcher) == 4, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 20, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == 40, "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == 48, "AEffect layout");
static_assert(offsetof(AEffect, ioRatio) == 60, "AEffect layout");
static_assert(offsetof(AEffect, object) == 64, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 72, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 80, "AEffect layout");
static_assert(offsetof(AEffect, future) == 88, "AEffect layout");
#else
static_assert(sizeof(AEffect) == 192, "AEffect must be 192 bytes on 64-bit targets");
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect layout");
static_assert(offsetof(AEffect, ioRatio) == 92, "AEffect layout");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(offsetof(AEffect, future) == 136, "AEffect layout");
#endif

// "VstP" packed with the first character in the most significant byte.
constexpr int32_t effectMagic = 0x56737450;

// Flag bits.
constexpr int32_t effFlagsCanReplacing = 16;
constexpr int32_t effFlagsProgramChunks = 32;

// Dispatcher opcodes.
constexpr int32_t effOpen = 0;
constexpr int32_t effClose = 1;
constexpr int32_t effSetProgram = 2;
constexpr int32_t effGetProgram = 3;
constexpr int32_t effSetProgramName = 4;
constexpr int32_t effGetProgramName = 5;
constexpr int32_t effGetParamLabel = 6;
constexpr int32_t effGetParamDisplay = 7;
constexpr int32_t effGetParamName = 8;
constexpr int32_t effSetSampleRate = 10;
constexpr int32_t effSetBlockSize = 11;
constexpr int32_t effMainsChanged = 12;
constexpr int32_t effGetChunk = 23;
constexpr int32_t effSetChunk = 24;
constexpr int32_t effCanBeAutomated = 26;
constexpr int32_t effGetProgramNameIndexed = 29;
constexpr int32_t effGetPlugCategory = 35;
constexpr int32_t effSetBypass = 44;
constexpr int32_t effGetEffectName = 45;
constexpr int32_t effGetVendorString = 47;
constexpr int32_t effGetProductString = 48;
constexpr int32_t effGetVendorVersion = 49;
constexpr int32_t effVendorSpecific = 50;
constexpr int32_t effCanDo = 51;
constexpr int32_t effGetVstVersion = 58;
constexpr int32_t effStartProcess = 71;
constexpr int32_t effStopProcess = 72;
constexpr int32_t effLastOpcode = 72;

// Host opcodes the plug-in sends.
constexpr int32_t audioMasterAutomate = 0;
constexpr int32_t audioMasterUpdateDisplay = 42;

// Capacities of host text buffers, terminating zero included.
constexpr size_t paramTextCapacity = 8;
constexpr size_t programNameCapacity = 24;
constexpr size_t effectNameCapacity = 32;
constexpr size_t vendorStringCapacity = 64;
constexpr size_t productStringCapacity = 64;

constexpr intptr_t plugCategoryEffect = 1;
