// Our own declarations of the parts of the VST 3 binary interface that the
// plug-in and the host side use, written from the published interface
// documentation: COM-style interfaces, each an object whose first word
// points at a table of functions. An interface is declared here as that
// table, in the documented order, each function taking the object as its
// first argument; on Linux (x86_64, AArch64 and 32-bit ARM alike) a virtual
// member function receives `this` as that first argument, with the
// platform's ordinary calling convention, so a table of plain functions is
// the same binary interface. Structures have the natural alignment of the
// platform (the interface packs nothing on Linux).
//
// Interface identifiers are 16 bytes. Outside Windows they are not in the
// COM layout: each of the four 32-bit words is stored most significant byte
// first, in order. Result codes are the non-COM ones (0 is success).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst3 {

using tresult = int32_t;
using TBool = uint8_t;
using ParamID = uint32_t;
using ParamValue = double;
using SampleRate = double;
using SpeakerArrangement = uint64_t;
using char16 = char16_t;
using String128 = char16[128];

// ---- Results -------------------------------------------------------------------
enum : tresult {
    // The one negative code. The others that are not success are positive, so a caller tests for
    // equality with resultOk, not for the sign.
    noInterface = -1,
    resultOk = 0,
    // The same value as resultOk, so a yes/no answer and a plain success read alike, and one
    // switch cannot hold a case for both.
    resultTrue = 0,
    resultFalse = 1,
    invalidArgument = 2,
    notImplemented = 3,
    internalError = 4,
    notInitialized = 5,
    outOfMemory = 6,
};

// ---- Identifiers ---------------------------------------------------------------
struct Uid {
    uint8_t bytes[16];
};

// Shifts each word right by 24, 16, 8 and 0, so 0x7A4D811C becomes the bytes 7A 4D 81 1C on a
// machine of either byte order. Copying the words from memory would reverse them on a
// little-endian one.
constexpr Uid makeUid(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const uint32_t words[4] = { a, b, c, d };
    // Initialised although every byte is written below: before C++20 a constexpr function may not
    // define an uninitialised variable.
    Uid uid {};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            uid.bytes[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    return uid;
}

// Takes void* because identifiers arrive as uint8_t* in some calls and char* in others. It reads
// up to 16 bytes from a and does not test for null, so callers do that first.
inline bool sameUid(const void* a, const Uid& b)
{
    const uint8_t* p = static_cast<const uint8_t*>(a);
    for (int i = 0; i < 16; ++i)
        if (p[i] != b.bytes[i])
            return false;
    return true;
}

namespace iid {
inline constexpr Uid unknown = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid pluginFactory = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid pluginFactory2 = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
// The base that adds initialize and terminate to the unknown functions. ComponentTable and
// ControllerTable both begin with those five entries, so a component pointer can answer a query
// for this identifier.
inline constexpr Uid pluginBase = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid component = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid audioProcessor = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid editController = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid unitInfo = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
inline constexpr Uid stream = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid parameterChanges = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid paramValueQueue = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid componentHandler = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid connectionPoint = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid hostApplication = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
} // namespace iid

// ---- Enumerations -----------------------------------------------------------
enum MediaType : int32_t { mediaAudio = 0, mediaEvent = 1 };
enum BusDirection : int32_t { busInput = 0, busOutput = 1 };
enum BusType : int32_t { busMain = 0, busAux = 1 };
enum : uint32_t { busDefaultActive = 1 };
// Says which member of the union in AudioBusBuffers holds the channel pointers, so it has to be
// checked before either is read.
enum SymbolicSampleSize : int32_t { sample32 = 0, sample64 = 1 };
enum ProcessMode : int32_t { processRealtime = 0, processPrefetch = 1, processOffline = 2 };
inline constexpr SpeakerArrangement speakerLeft = 1, speakerRight = 2;
// One bit per speaker: 1 | 2 = 3. The plug-in compares whole arrangements for equality, so a set
// with the right number of speakers but other bits is refused.
inline constexpr SpeakerArrangement arrangementStereo = speakerLeft | speakerRight;
// Bit 19, 0x80000, not speakerLeft: a single left channel (1) is a different arrangement from
// mono.
inline constexpr SpeakerArrangement arrangementMono = 1u << 19; // the centre speaker

// Bits to be combined in ParameterInfo::flags. The program parameter, for one, is automatable, a
// list and a program change: 1 + 8 + 32768 = 32777.
enum ParameterFlags : int32_t {
    paramCanAutomate = 1 << 0,
    paramIsReadOnly = 1 << 1,
    paramIsWrapAround = 1 << 2,
    paramIsList = 1 << 3,
    paramIsHidden = 1 << 4,
    paramIsProgramChange = 1 << 15,
    paramIsBypass = 1 << 16,
};

// Bits of the argument to restartComponent, by which the plug-in tells the host what to read
// again. After a program change it sends restartParamValuesChanged (4), since many values moved at
// once.
enum RestartFlags : int32_t {
    restartReloadComponent = 1 << 0,
    restartIoChanged = 1 << 1,
    restartParamValuesChanged = 1 << 2,
    restartLatencyChanged = 1 << 3,
};

enum StreamSeekMode : int32_t { seekSet = 0, seekCur = 1, seekEnd = 2 };

inline constexpr int32_t manyInstances = 0x7FFFFFFF;
inline constexpr int32_t rootUnitId = 0;
// Zero is a real identifier, both for the root unit and for the plug-in's program list, so "none"
// has to be -1 here and below.
inline constexpr int32_t noParentUnitId = -1;
inline constexpr int32_t noProgramListId = -1;
inline constexpr uint32_t noTail = 0;
inline constexpr const char* audioEffectCategory = "Audio Module Class";

// ---- Structures -----------------------------------------------------------------
struct PFactoryInfo {
    // The texts lie inside the structure rather than behind pointers, so a writer has to bound its
    // copy by the size of each array, the ending zero included.
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct PClassInfo {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

// Begins with the fields of PClassInfo at the same offsets, 116 bytes in all, and then goes on.
// That lets one helper fill the common part of both; a field put in before classFlags would break
// the match.
struct PClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

struct BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

// Three 4-byte fields end at 12, and the double's alignment of 8 moves sampleRate to 16. Where a
// double in a structure is aligned to 4, as on 32-bit x86 Linux, it would fall at 12, and the
// check below stops the build.
struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32_t numChannels;
    // One bit per channel, bit c for channel c: a stereo output that is silent on both sides is 3.
    // The plug-in sets it after rendering, from the samples it wrote.
    uint64_t silenceFlags;
    // Both members are pointers and share one word. On a 32-bit target 4 bytes of padding follow,
    // so that the size stays 24 and arrays of buses keep their stride.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

// Declared ahead because ProcessData points at them; their definitions have to wait until the
// tables they refer to are complete.
struct ParameterChanges; // IParameterChanges
struct ParamValueQueue; // IParamValueQueue

struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    // May be 0: a host can call process only to deliver parameter changes, and those still have to
    // be taken.
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    // An array of numInputs buses. The count has to be checked before a bus is indexed: the key,
    // at index 1, is there only when numInputs is at least 2.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // Either of these two may be null, when the host sends no changes or wants none back; the
    // plug-in tests both before use.
    ParameterChanges* inputParameterChanges;
    ParameterChanges* outputParameterChanges;
    void* inputEvents; // IEventList, unused here
    void* outputEvents;
    void* processContext; // ProcessContext, unused here
};

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // The number of steps, one less than the number of values: a two-way switch has 1, a list of n
    // programs n - 1, and a continuous parameter 0.
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};

struct UnitInfo {
    int32_t id;
    int32_t parentUnitId;
    String128 name;
    int32_t programListId;
};

struct ProgramListInfo {
    int32_t id;
    String128 name;
    int32_t programCount;
};

// ---- Interfaces: an object is a pointer to its table ------------------------------
// Every table begins with the three functions of the unknown base.
#define MARROWLIGHT_VST3_UNKNOWN                                                                   \
    tresult (*queryInterface)(void* self, const uint8_t* iid, void** object);                    \
    uint32_t (*addRef)(void* self);                                                                \
    uint32_t (*release)(void* self)

struct UnknownTable {
    // The macro leaves out its last semicolon, so that it is used like an ordinary member
    // declaration. These three have to stay first in every table, since a pointer of unknown kind
    // can only be asked through them.
    MARROWLIGHT_VST3_UNKNOWN;
};

// One table serves both factory identifiers, because the second interface only appends to the
// first. A caller that was given just the first may not reach for getClassInfo2: the table it
// holds may end before that entry.
struct FactoryTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*getFactoryInfo)(void* self, PFactoryInfo* info);
    int32_t (*countClasses)(void* self);
    tresult (*getClassInfo)(void* self, int32_t index, PClassInfo* info);
    // Despite the char type, cid and iid are 16 raw bytes, not text. They can contain zero bytes,
    // as pluginFactory2's first one is, so compare them with memcmp or sameUid and never with a
    // string function.
    tresult (*createInstance)(void* self, const char* cid, const char* iid, void** object);
    // The second factory interface adds this one.
    tresult (*getClassInfo2)(void* self, int32_t index, PClassInfo2* info);
};

struct ComponentTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*getControllerClassId)(void* self, uint8_t* classId);
    tresult (*setIoMode)(void* self, int32_t mode);
    int32_t (*getBusCount)(void* self, int32_t type, int32_t direction);
    tresult (*getBusInfo)(void* self, int32_t type, int32_t direction, int32_t index, BusInfo* bus);
    tresult (*getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
    tresult (*activateBus)(void* self, int32_t type, int32_t direction, int32_t index, TBool state);
    tresult (*setActive)(void* self, TBool state);
    // The stream is an interface pointer too, passed as void*; its functions are reached through
    // tableOf with StreamTable.
    tresult (*setState)(void* self, void* stream);
    tresult (*getState)(void* self, void* stream);
};

struct ProcessorTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*setBusArrangements)(void* self, SpeakerArrangement* inputs, int32_t numIns,
        SpeakerArrangement* outputs, int32_t numOuts);
    tresult (*getBusArrangement)(void* self, int32_t direction, int32_t index, SpeakerArrangement* arr);
    tresult (*canProcessSampleSize)(void* self, int32_t symbolicSampleSize);
    uint32_t (*getLatencySamples)(void* self);
    tresult (*setupProcessing)(void* self, ProcessSetup* setup);
    tresult (*setProcessing)(void* self, TBool state);
    tresult (*process)(void* self, ProcessData* data);
    uint32_t (*getTailSamples)(void* self);
};

struct ControllerTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*initialize)(void* self, void* context);
    tresult (*terminate)(void* self);
    tresult (*setComponentState)(void* self, void* stream);
    tresult (*setState)(void* self, void* stream);
    tresult (*getState)(void* self, void* stream);
    int32_t (*getParameterCount)(void* self);
    tresult (*getParameterInfo)(void* self, int32_t index, ParameterInfo* info);
    // No capacity is passed: string stands for a String128, and the plug-in writes all 128 units,
    // filling the rest with zeros. A shorter buffer would be overrun.
    tresult (*getParamStringByValue)(void* self, ParamID id, ParamValue value, char16* string);
    tresult (*getParamValueByString)(void* self, ParamID id, char16* string, ParamValue* value);
    // This conversion, the next and getParamNormalized return the value itself and so cannot
    // report an error; the plug-in answers 0.0 for an identifier it does not know.
    ParamValue (*normalizedParamToPlain)(void* self, ParamID id, ParamValue value);
    ParamValue (*plainParamToNormalized)(void* self, ParamID id, ParamValue plain);
    ParamValue (*getParamNormalized)(void* self, ParamID id);
    tresult (*setParamNormalized)(void* self, ParamID id, ParamValue value);
    // The receiver keeps the handler, so it takes a reference to the new one before it releases
    // the old. In the other order, setting the same handler again could destroy it in between.
    tresult (*setComponentHandler)(void* self, void* handler);
    void* (*createView)(void* self, const char* name);
};

struct UnitInfoTable {
    MARROWLIGHT_VST3_UNKNOWN;
    int32_t (*getUnitCount)(void* self);
    tresult (*getUnitInfo)(void* self, int32_t index, UnitInfo* info);
    int32_t (*getProgramListCount)(void* self);
    tresult (*getProgramListInfo)(void* self, int32_t index, ProgramListInfo* info);
    tresult (*getProgramName)(void* self, int32_t listId, int32_t index, char16* name);
    tresult (*getProgramInfo)(
        void* self, int32_t listId, int32_t index, const char* attribute, char16* value);
    tresult (*hasProgramPitchNames)(void* self, int32_t listId, int32_t index);
    tresult (*getProgramPitchName)(
        void* self, int32_t listId, int32_t index, int16_t pitch, char16* name);
    int32_t (*getSelectedUnit)(void* self);
    tresult (*selectUnit)(void* self, int32_t id);
    tresult (*getUnitByBus)(
        void* self, int32_t type, int32_t direction, int32_t bus, int32_t channel, int32_t* unit);
    tresult (*setUnitProgramData)(void* self, int32_t listOrUnit, int32_t index, void* stream);
};

struct StreamTable {
    MARROWLIGHT_VST3_UNKNOWN;
    // Success does not mean that all the bytes came. The number delivered is in bytesRead, so the
    // caller loops until it has enough or a call yields nothing.
    tresult (*read)(void* self, void* buffer, int32_t bytes, int32_t* bytesRead);
    tresult (*write)(void* self, void* buffer, int32_t bytes, int32_t* bytesWritten);
    tresult (*seek)(void* self, int64_t position, int32_t mode, int64_t* result);
    tresult (*tell)(void* self, int64_t* position);
};

struct ParameterChangesTable {
    MARROWLIGHT_VST3_UNKNOWN;
    int32_t (*getParameterCount)(void* self);
    // Can return null even for an index below the count, so the result is tested before its table
    // is used.
    ParamValueQueue* (*getParameterData)(void* self, int32_t index);
    // Takes the identifier by address, and writes the position of the queue through index. A null
    // result means there is no queue to add points to.
    ParamValueQueue* (*addParameterData)(void* self, const ParamID* id, int32_t* index);
};

struct ParamValueQueueTable {
    MARROWLIGHT_VST3_UNKNOWN;
    ParamID (*getParameterId)(void* self);
    int32_t (*getPointCount)(void* self);
    // Gives one change: the frame within the block and the normalised value from there on. The
    // plug-in passes over a point whose call fails and goes on with the next.
    tresult (*getPoint)(void* self, int32_t index, int32_t* sampleOffset, ParamValue* value);
    tresult (*addPoint)(void* self, int32_t sampleOffset, ParamValue value, int32_t* index);
};

// The host implements this one and the plug-in calls it, so the direction is the reverse of the
// component, processor and controller tables.
struct ComponentHandlerTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*beginEdit)(void* self, ParamID id);
    tresult (*performEdit)(void* self, ParamID id, ParamValue value);
    tresult (*endEdit)(void* self, ParamID id);
    tresult (*restartComponent)(void* self, int32_t flags);
};

struct ConnectionPointTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*connect)(void* self, void* other);
    tresult (*disconnect)(void* self, void* other);
    tresult (*notify)(void* self, void* message);
};

struct HostApplicationTable {
    MARROWLIGHT_VST3_UNKNOWN;
    tresult (*getName)(void* self, char16* name);
    tresult (*createInstance)(void* self, const uint8_t* cid, const uint8_t* iid, void** object);
};

#undef MARROWLIGHT_VST3_UNKNOWN

// An interface pointer as the other side holds it: the address of a word
// that points at the table.
template <typename Table> struct Object {
    // The only member, so the object's address is the address of this word. A record with several
    // interfaces holds one such word for each, and self then differs with the interface called;
    // the callee subtracts the word's offset to find the record.
    const Table* table;
};

// Adds no data, only a distinct type with a typed table, so that a queue cannot be passed where a
// list of changes is meant.
struct ParameterChanges : Object<ParameterChangesTable> { };
struct ParamValueQueue : Object<ParamValueQueueTable> { };

// The table of an interface pointer.
template <typename Table> const Table& tableOf(void* object)
{
    // The cast checks nothing: object has to be non-null and really belong to Table, or the call
    // goes through the wrong slot.
    return *static_cast<Object<Table>*>(object)->table;
}

// What the module exports.
using GetFactoryProc = void* (*)();
using ModuleEntryProc = bool (*)(void* sharedLibraryHandle);
using ModuleExitProc = bool (*)();

// ---- Layout checks, on every target ----------------------------------------------
constexpr size_t word = sizeof(void*);
static_assert(sizeof(Uid) == 16, "an identifier is 16 bytes");
static_assert(sizeof(char16) == 2 && sizeof(String128) == 256, "strings are 128 UTF-16 units");
static_assert(sizeof(PFactoryInfo) == 452, "factory info: 64 + 256 + 128 bytes of text, flags");
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, name) == 52, "class info");
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, sdkVersion) == 376
        && sizeof(PClassInfo2) == 440,
    "class info 2");
static_assert(offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268
        && sizeof(BusInfo) == 276,
    "bus info");
static_assert(offsetof(ProcessSetup, sampleRate) == 16 && sizeof(ProcessSetup) == 24,
    "the rate is a double at its natural alignment");
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8
        && offsetof(AudioBusBuffers, channelBuffers32) == 16 && sizeof(AudioBusBuffers) == 24,
    "bus buffers: a 64-bit word of silence flags, then the channels");
// The first term rounds 20 up to a multiple of the pointer size. With 8-byte pointers it is 20 + 4
// = 24, and processContext is at 72; with 4-byte ones nothing is added, giving 20 and 44.
static_assert(offsetof(ProcessData, inputs) == 20 + (word - 20 % word) % word
        && offsetof(ProcessData, processContext) == offsetof(ProcessData, inputs) + 6 * word,
    "process data: five words of counts, then seven pointers");
// 4 bytes of identifier and three strings of 256 make 772; stepCount brings that to 776, a
// multiple of 8, so the double needs no padding before it.
static_assert(offsetof(ParameterInfo, stepCount) == 772
        && offsetof(ParameterInfo, defaultNormalizedValue) == 776
        && offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788
        && sizeof(ParameterInfo) == 792,
    "parameter info");
static_assert(sizeof(UnitInfo) == 268 && offsetof(UnitInfo, programListId) == 264, "unit info");
static_assert(sizeof(ProgramListInfo) == 264 && offsetof(ProgramListInfo, programCount) == 260,
    "program list info");
// The order of the functions in each table.
static_assert(offsetof(FactoryTable, getFactoryInfo) == 3 * word
        && offsetof(FactoryTable, getClassInfo2) == 7 * word,
    "factory table");
// Slots 0 to 2 are the unknown base, so the first function of its own is slot 3. The size catches
// an entry added or dropped, and the offsets show on which side of them it happened.
static_assert(offsetof(ComponentTable, initialize) == 3 * word
        && offsetof(ComponentTable, getControllerClassId) == 5 * word
        && offsetof(ComponentTable, getState) == 13 * word && sizeof(ComponentTable) == 14 * word,
    "component table");
static_assert(offsetof(ProcessorTable, setBusArrangements) == 3 * word
        && offsetof(ProcessorTable, process) == 9 * word && sizeof(ProcessorTable) == 11 * word,
    "audio processor table");
static_assert(offsetof(ControllerTable, setComponentState) == 5 * word
        && offsetof(ControllerTable, getParamNormalized) == 14 * word
        && sizeof(ControllerTable) == 18 * word,
    "edit controller table");
static_assert(offsetof(UnitInfoTable, getProgramName) == 7 * word
        && sizeof(UnitInfoTable) == 15 * word,
    "unit info table");
static_assert(sizeof(StreamTable) == 7 * word && sizeof(ParameterChangesTable) == 6 * word
        && sizeof(ParamValueQueueTable) == 7 * word && sizeof(ComponentHandlerTable) == 7 * word,
    "stream, parameter changes, value queue and handler tables");

} // namespace vst3
