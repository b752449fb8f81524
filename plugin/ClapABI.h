// Our own declarations of the parts of the CLAP interface that the CLAP
// shell (ClapPlugin.cpp) and the CLAP loader (host/ClapHost.cpp) use,
// written from the published layout: the entry, the plug-in factory, the
// plug-in and host records, the process call with its audio buffers and
// events, and the extensions audio-ports, params, state, latency, tail,
// preset-load and the preset-discovery factory, with the host's
// thread-check, params, latency, state and preset-load extensions.
//
// Every record is a plain C struct of fixed-width integers, doubles and
// pointers, so its layout follows from the pointer width alone; the checks
// at the end hold each size and field offset to the published one for 32-
// and 64-bit targets (armhf, arm64, x86_64).
//
// Thread annotations follow the interface's rules: [main] for the main
// thread, [audio] for the audio thread, [any] for either.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

namespace clap {

// ---- Versions, identifiers ---------------------------------------------------

struct Version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The interface version this code is written against.
constexpr Version version = { 1, 2, 0 };

// A host or plug-in of major version 1 understands any other of major 1.
inline bool compatible(const Version& v)
{
    return v.major >= 1;
}

using Id = uint32_t;
constexpr Id invalidId = 0xFFFFFFFFu;

constexpr uint32_t nameSize = 256;
constexpr uint32_t pathSize = 1024;

struct Host;
struct Plugin;

// ---- The entry and the plug-in factory ----------------------------------------

struct PluginEntry {
    Version clapVersion;
    bool (*init)(const char* pluginPath); // [main] once before anything else
    void (*deinit)(); // [main] after the last instance is gone
    const void* (*getFactory)(const char* factoryId); // [any]
};

struct PluginDescriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null
};

inline constexpr const char* pluginFactoryId = "clap.plugin-factory";

struct PluginFactory {
    uint32_t (*getPluginCount)(const PluginFactory* factory); // [any]
    const PluginDescriptor* (*getPluginDescriptor)(const PluginFactory* factory, uint32_t index);
    // [main] Null when the id is not the factory's or the host is not compatible.
    const Plugin* (*createPlugin)(
        const PluginFactory* factory, const Host* host, const char* pluginId);
};

// ---- Host and plug-in ---------------------------------------------------------

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*getExtension)(const Host* host, const char* extensionId); // [any]
    void (*requestRestart)(const Host* host); // [any]
    void (*requestProcess)(const Host* host); // [any]
    void (*requestCallback)(const Host* host); // [any]
};

struct Process;

enum ProcessStatus : int32_t {
    processError = 0,
    processContinue = 1,
    processContinueIfNotQuiet = 2,
    processTail = 3,
    processSleep = 4,
};

struct Plugin {
    const PluginDescriptor* desc;
    void* pluginData;
    bool (*init)(const Plugin* plugin); // [main]
    void (*destroy)(const Plugin* plugin); // [main]
    bool (*activate)(const Plugin* plugin, double sampleRate, uint32_t minFrames,
        uint32_t maxFrames); // [main]
    void (*deactivate)(const Plugin* plugin); // [main]
    bool (*startProcessing)(const Plugin* plugin); // [audio]
    void (*stopProcessing)(const Plugin* plugin); // [audio]
    void (*reset)(const Plugin* plugin); // [audio]
    int32_t (*process)(const Plugin* plugin, const Process* process); // [audio]
    const void* (*getExtension)(const Plugin* plugin, const char* id); // [any]
    void (*onMainThread)(const Plugin* plugin); // [main]
};

// ---- Events -----------------------------------------------------------------

struct EventHeader {
    uint32_t size; // of the whole event, header included
    uint32_t time; // frame within the block
    uint16_t spaceId;
    uint16_t type;
    uint32_t flags;
};

constexpr uint16_t coreEventSpace = 0;

enum EventType : uint16_t {
    eventNoteOn = 0,
    eventNoteOff = 1,
    eventNoteChoke = 2,
    eventNoteEnd = 3,
    eventNoteExpression = 4,
    eventParamValue = 5,
    eventParamMod = 6,
    eventParamGestureBegin = 7,
    eventParamGestureEnd = 8,
    eventTransport = 9,
    eventMidi = 10,
    eventMidiSysex = 11,
    eventMidi2 = 12,
};

enum EventFlags : uint32_t {
    eventIsLive = 1u << 0,
    eventDontRecord = 1u << 1,
};

struct EventParamValue {
    EventHeader header;
    Id paramId;
    void* cookie;
    int32_t noteId; // -1: every note
    int16_t portIndex;
    int16_t channel;
    int16_t key;
    double value;
};

struct EventParamGesture {
    EventHeader header;
    Id paramId;
};

struct InputEvents {
    void* ctx;
    uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, uint32_t index);
};

struct OutputEvents {
    void* ctx;
    bool (*tryPush)(const OutputEvents* list, const EventHeader* event);
};

// ---- Process ------------------------------------------------------------------

struct AudioBuffer {
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    uint64_t constantMask;
};

struct EventTransport;

struct Process {
    int64_t steadyTime; // -1 when the host has none
    uint32_t framesCount;
    const EventTransport* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// ---- Plug-in extensions ---------------------------------------------------------

inline constexpr const char* extAudioPorts = "clap.audio-ports";
inline constexpr const char* portMono = "mono";
inline constexpr const char* portStereo = "stereo";

enum AudioPortFlags : uint32_t {
    audioPortIsMain = 1u << 0,
    audioPortSupports64Bits = 1u << 1,
    audioPortPrefers64Bits = 1u << 2,
    audioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo {
    Id id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    Id inPlacePair;
};

struct PluginAudioPorts {
    uint32_t (*count)(const Plugin* plugin, bool isInput); // [main]
    bool (*get)(const Plugin* plugin, uint32_t index, bool isInput, AudioPortInfo* info); // [main]
};

inline constexpr const char* extParams = "clap.params";

enum ParamInfoFlags : uint32_t {
    paramIsStepped = 1u << 0,
    paramIsPeriodic = 1u << 1,
    paramIsHidden = 1u << 2,
    paramIsReadonly = 1u << 3,
    paramIsBypass = 1u << 4,
    paramIsAutomatable = 1u << 5,
    paramIsAutomatablePerNoteId = 1u << 6,
    paramIsAutomatablePerKey = 1u << 7,
    paramIsAutomatablePerChannel = 1u << 8,
    paramIsAutomatablePerPort = 1u << 9,
    paramIsModulatable = 1u << 10,
    paramRequiresProcess = 1u << 15,
    paramIsEnum = 1u << 16,
};

struct ParamInfo {
    Id id;
    uint32_t flags;
    void* cookie;
    char name[nameSize];
    char module[pathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams {
    uint32_t (*count)(const Plugin* plugin); // [main]
    bool (*getInfo)(const Plugin* plugin, uint32_t index, ParamInfo* info); // [main]
    bool (*getValue)(const Plugin* plugin, Id paramId, double* value); // [main]
    bool (*valueToText)(const Plugin* plugin, Id paramId, double value, char* display,
        uint32_t size); // [main]
    bool (*textToValue)(const Plugin* plugin, Id paramId, const char* display,
        double* value); // [main]
    // [audio] while processing, else [main]; never at the same time as process.
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

inline constexpr const char* extState = "clap.state";

// read and write answer how many bytes they moved, 0 at the end, below 0 on error.
struct InputStream {
    void* ctx;
    int64_t (*read)(const InputStream* stream, void* buffer, uint64_t size);
};

struct OutputStream {
    void* ctx;
    int64_t (*write)(const OutputStream* stream, const void* buffer, uint64_t size);
};

struct PluginState {
    bool (*save)(const Plugin* plugin, const OutputStream* stream); // [main]
    bool (*load)(const Plugin* plugin, const InputStream* stream); // [main]
};

inline constexpr const char* extLatency = "clap.latency";

struct PluginLatency {
    uint32_t (*get)(const Plugin* plugin); // [main]
};

inline constexpr const char* extTail = "clap.tail";

struct PluginTail {
    uint32_t (*get)(const Plugin* plugin); // [main, audio]
};

// Presets found by the preset-discovery factory are loaded through this.
inline constexpr const char* extPresetLoad = "clap.preset-load";
inline constexpr const char* extPresetLoadCompat = "clap.preset-load.draft/2";

struct PluginPresetLoad {
    bool (*fromLocation)(const Plugin* plugin, uint32_t locationKind, const char* location,
        const char* loadKey); // [main]
};

// ---- Host extensions ------------------------------------------------------------

inline constexpr const char* extThreadCheck = "clap.thread-check";

struct HostThreadCheck {
    bool (*isMainThread)(const Host* host); // [any]
    bool (*isAudioThread)(const Host* host); // [any]
};

struct HostParams {
    void (*rescan)(const Host* host, uint32_t flags); // [main]
    void (*clear)(const Host* host, Id paramId, uint32_t flags); // [main]
    void (*requestFlush)(const Host* host); // [any]
};

inline constexpr const char* extHostParams = extParams;

struct HostLatency {
    void (*changed)(const Host* host); // [main]
};

struct HostState {
    void (*markDirty)(const Host* host); // [main]
};

struct HostPresetLoad {
    void (*onError)(const Host* host, uint32_t locationKind, const char* location,
        const char* loadKey, int32_t osError, const char* message); // [main]
    void (*loaded)(const Host* host, uint32_t locationKind, const char* location,
        const char* loadKey); // [main]
};

// ---- The preset-discovery factory -------------------------------------------------

inline constexpr const char* presetDiscoveryFactoryId = "clap.preset-discovery-factory/2";
inline constexpr const char* presetDiscoveryFactoryIdCompat
    = "clap.preset-discovery-factory/draft-2";

enum PresetLocationKind : uint32_t {
    presetLocationFile = 0,
    presetLocationPlugin = 1, // inside the plug-in's own object; the location is null
};

enum PresetFlags : uint32_t {
    presetIsFactoryContent = 1u << 0,
    presetIsUserContent = 1u << 1,
    presetIsDemoContent = 1u << 2,
    presetIsFavorite = 1u << 3,
};

struct UniversalPluginId {
    const char* abi; // "clap"
    const char* id;
};

using Timestamp = uint64_t;

struct PresetMetadataReceiver {
    void* receiverData;
    void (*onError)(const PresetMetadataReceiver* receiver, int32_t osError, const char* message);
    bool (*beginPreset)(
        const PresetMetadataReceiver* receiver, const char* name, const char* loadKey);
    void (*addPluginId)(const PresetMetadataReceiver* receiver, const UniversalPluginId* pluginId);
    void (*setSoundpackId)(const PresetMetadataReceiver* receiver, const char* soundpackId);
    void (*setFlags)(const PresetMetadataReceiver* receiver, uint32_t flags);
    void (*addCreator)(const PresetMetadataReceiver* receiver, const char* creator);
    void (*setDescription)(const PresetMetadataReceiver* receiver, const char* description);
    void (*setTimestamps)(
        const PresetMetadataReceiver* receiver, Timestamp creation, Timestamp modification);
    void (*addFeature)(const PresetMetadataReceiver* receiver, const char* feature);
    void (*addExtraInfo)(
        const PresetMetadataReceiver* receiver, const char* key, const char* value);
};

struct PresetFiletype {
    const char* name;
    const char* description;
    const char* fileExtension;
};

struct PresetLocation {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};

struct PresetSoundpack;

struct PresetIndexer {
    Version clapVersion;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexerData;
    bool (*declareFiletype)(const PresetIndexer* indexer, const PresetFiletype* filetype);
    bool (*declareLocation)(const PresetIndexer* indexer, const PresetLocation* location);
    bool (*declareSoundpack)(const PresetIndexer* indexer, const PresetSoundpack* soundpack);
    const void* (*getExtension)(const PresetIndexer* indexer, const char* extensionId);
};

struct PresetProviderDescriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
};

struct PresetProvider {
    const PresetProviderDescriptor* desc;
    void* providerData;
    bool (*init)(const PresetProvider* provider);
    void (*destroy)(const PresetProvider* provider);
    bool (*getMetadata)(const PresetProvider* provider, uint32_t locationKind, const char* location,
        const PresetMetadataReceiver* receiver);
    const void* (*getExtension)(const PresetProvider* provider, const char* extensionId);
};

struct PresetDiscoveryFactory {
    uint32_t (*count)(const PresetDiscoveryFactory* factory);
    const PresetProviderDescriptor* (*getDescriptor)(
        const PresetDiscoveryFactory* factory, uint32_t index);
    const PresetProvider* (*create)(const PresetDiscoveryFactory* factory,
        const PresetIndexer* indexer, const char* providerId);
};

} // namespace clap

} // extern "C"

// ---- The published layout ------------------------------------------------------
//
// Sizes and offsets for 32-bit (armhf) and 64-bit (arm64, x86_64) targets:
// a pointer is 4 or 8 bytes, and 64-bit integers and doubles are 8-aligned
// on all three.
namespace clap::layout {

constexpr bool wide = sizeof(void*) == 8;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "a 32- or 64-bit target");
static_assert(alignof(double) == 8 && alignof(int64_t) == 8 && alignof(uint64_t) == 8,
    "doubles and 64-bit integers are 8-aligned");
static_assert(sizeof(bool) == 1, "bool is one byte");

constexpr std::size_t pick(std::size_t narrow, std::size_t broad)
{
    return wide ? broad : narrow;
}

#define MARROWLIGHT_CLAP_AT(type, field, narrow, broad)                                            \
    static_assert(offsetof(type, field) == pick(narrow, broad), #type "::" #field " offset")
#define MARROWLIGHT_CLAP_SIZE(type, narrow, broad)                                                 \
    static_assert(sizeof(type) == pick(narrow, broad), #type " size")

MARROWLIGHT_CLAP_SIZE(Version, 12, 12);
MARROWLIGHT_CLAP_AT(Version, revision, 8, 8);

MARROWLIGHT_CLAP_SIZE(PluginEntry, 24, 40);
MARROWLIGHT_CLAP_AT(PluginEntry, init, 12, 16);
MARROWLIGHT_CLAP_AT(PluginEntry, deinit, 16, 24);
MARROWLIGHT_CLAP_AT(PluginEntry, getFactory, 20, 32);

MARROWLIGHT_CLAP_SIZE(PluginDescriptor, 48, 88);
MARROWLIGHT_CLAP_AT(PluginDescriptor, id, 12, 16);
MARROWLIGHT_CLAP_AT(PluginDescriptor, name, 16, 24);
MARROWLIGHT_CLAP_AT(PluginDescriptor, vendor, 20, 32);
MARROWLIGHT_CLAP_AT(PluginDescriptor, url, 24, 40);
MARROWLIGHT_CLAP_AT(PluginDescriptor, manualUrl, 28, 48);
MARROWLIGHT_CLAP_AT(PluginDescriptor, supportUrl, 32, 56);
MARROWLIGHT_CLAP_AT(PluginDescriptor, version, 36, 64);
MARROWLIGHT_CLAP_AT(PluginDescriptor, description, 40, 72);
MARROWLIGHT_CLAP_AT(PluginDescriptor, features, 44, 80);

MARROWLIGHT_CLAP_SIZE(PluginFactory, 12, 24);
MARROWLIGHT_CLAP_AT(PluginFactory, getPluginDescriptor, 4, 8);
MARROWLIGHT_CLAP_AT(PluginFactory, createPlugin, 8, 16);

MARROWLIGHT_CLAP_SIZE(Host, 48, 88);
MARROWLIGHT_CLAP_AT(Host, hostData, 12, 16);
MARROWLIGHT_CLAP_AT(Host, name, 16, 24);
MARROWLIGHT_CLAP_AT(Host, vendor, 20, 32);
MARROWLIGHT_CLAP_AT(Host, url, 24, 40);
MARROWLIGHT_CLAP_AT(Host, version, 28, 48);
MARROWLIGHT_CLAP_AT(Host, getExtension, 32, 56);
MARROWLIGHT_CLAP_AT(Host, requestRestart, 36, 64);
MARROWLIGHT_CLAP_AT(Host, requestProcess, 40, 72);
MARROWLIGHT_CLAP_AT(Host, requestCallback, 44, 80);

MARROWLIGHT_CLAP_SIZE(Plugin, 48, 96);
MARROWLIGHT_CLAP_AT(Plugin, pluginData, 4, 8);
MARROWLIGHT_CLAP_AT(Plugin, init, 8, 16);
MARROWLIGHT_CLAP_AT(Plugin, destroy, 12, 24);
MARROWLIGHT_CLAP_AT(Plugin, activate, 16, 32);
MARROWLIGHT_CLAP_AT(Plugin, deactivate, 20, 40);
MARROWLIGHT_CLAP_AT(Plugin, startProcessing, 24, 48);
MARROWLIGHT_CLAP_AT(Plugin, stopProcessing, 28, 56);
MARROWLIGHT_CLAP_AT(Plugin, reset, 32, 64);
MARROWLIGHT_CLAP_AT(Plugin, process, 36, 72);
MARROWLIGHT_CLAP_AT(Plugin, getExtension, 40, 80);
MARROWLIGHT_CLAP_AT(Plugin, onMainThread, 44, 88);

MARROWLIGHT_CLAP_SIZE(EventHeader, 16, 16);
MARROWLIGHT_CLAP_AT(EventHeader, time, 4, 4);
MARROWLIGHT_CLAP_AT(EventHeader, spaceId, 8, 8);
MARROWLIGHT_CLAP_AT(EventHeader, type, 10, 10);
MARROWLIGHT_CLAP_AT(EventHeader, flags, 12, 12);

MARROWLIGHT_CLAP_SIZE(EventParamValue, 48, 56);
MARROWLIGHT_CLAP_AT(EventParamValue, paramId, 16, 16);
MARROWLIGHT_CLAP_AT(EventParamValue, cookie, 20, 24);
MARROWLIGHT_CLAP_AT(EventParamValue, noteId, 24, 32);
MARROWLIGHT_CLAP_AT(EventParamValue, portIndex, 28, 36);
MARROWLIGHT_CLAP_AT(EventParamValue, channel, 30, 38);
MARROWLIGHT_CLAP_AT(EventParamValue, key, 32, 40);
MARROWLIGHT_CLAP_AT(EventParamValue, value, 40, 48);

MARROWLIGHT_CLAP_SIZE(EventParamGesture, 20, 20);
MARROWLIGHT_CLAP_AT(EventParamGesture, paramId, 16, 16);

MARROWLIGHT_CLAP_SIZE(InputEvents, 12, 24);
MARROWLIGHT_CLAP_AT(InputEvents, size, 4, 8);
MARROWLIGHT_CLAP_AT(InputEvents, get, 8, 16);
MARROWLIGHT_CLAP_SIZE(OutputEvents, 8, 16);
MARROWLIGHT_CLAP_AT(OutputEvents, tryPush, 4, 8);

MARROWLIGHT_CLAP_SIZE(AudioBuffer, 24, 32);
MARROWLIGHT_CLAP_AT(AudioBuffer, data64, 4, 8);
MARROWLIGHT_CLAP_AT(AudioBuffer, channelCount, 8, 16);
MARROWLIGHT_CLAP_AT(AudioBuffer, latency, 12, 20);
MARROWLIGHT_CLAP_AT(AudioBuffer, constantMask, 16, 24);

MARROWLIGHT_CLAP_SIZE(Process, 40, 64);
MARROWLIGHT_CLAP_AT(Process, framesCount, 8, 8);
MARROWLIGHT_CLAP_AT(Process, transport, 12, 16);
MARROWLIGHT_CLAP_AT(Process, audioInputs, 16, 24);
MARROWLIGHT_CLAP_AT(Process, audioOutputs, 20, 32);
MARROWLIGHT_CLAP_AT(Process, audioInputsCount, 24, 40);
MARROWLIGHT_CLAP_AT(Process, audioOutputsCount, 28, 44);
MARROWLIGHT_CLAP_AT(Process, inEvents, 32, 48);
MARROWLIGHT_CLAP_AT(Process, outEvents, 36, 56);

MARROWLIGHT_CLAP_SIZE(AudioPortInfo, 276, 288);
MARROWLIGHT_CLAP_AT(AudioPortInfo, name, 4, 4);
MARROWLIGHT_CLAP_AT(AudioPortInfo, flags, 260, 260);
MARROWLIGHT_CLAP_AT(AudioPortInfo, channelCount, 264, 264);
MARROWLIGHT_CLAP_AT(AudioPortInfo, portType, 268, 272);
MARROWLIGHT_CLAP_AT(AudioPortInfo, inPlacePair, 272, 280);
MARROWLIGHT_CLAP_SIZE(PluginAudioPorts, 8, 16);

MARROWLIGHT_CLAP_SIZE(ParamInfo, 1320, 1320);
MARROWLIGHT_CLAP_AT(ParamInfo, flags, 4, 4);
MARROWLIGHT_CLAP_AT(ParamInfo, cookie, 8, 8);
MARROWLIGHT_CLAP_AT(ParamInfo, name, 12, 16);
MARROWLIGHT_CLAP_AT(ParamInfo, module, 268, 272);
MARROWLIGHT_CLAP_AT(ParamInfo, minValue, 1296, 1296);
MARROWLIGHT_CLAP_AT(ParamInfo, maxValue, 1304, 1304);
MARROWLIGHT_CLAP_AT(ParamInfo, defaultValue, 1312, 1312);
MARROWLIGHT_CLAP_SIZE(PluginParams, 24, 48);
MARROWLIGHT_CLAP_AT(PluginParams, getValue, 8, 16);
MARROWLIGHT_CLAP_AT(PluginParams, flush, 20, 40);

MARROWLIGHT_CLAP_SIZE(InputStream, 8, 16);
MARROWLIGHT_CLAP_AT(InputStream, read, 4, 8);
MARROWLIGHT_CLAP_SIZE(OutputStream, 8, 16);
MARROWLIGHT_CLAP_AT(OutputStream, write, 4, 8);
MARROWLIGHT_CLAP_SIZE(PluginState, 8, 16);
MARROWLIGHT_CLAP_AT(PluginState, load, 4, 8);
MARROWLIGHT_CLAP_SIZE(PluginLatency, 4, 8);
MARROWLIGHT_CLAP_SIZE(PluginTail, 4, 8);
MARROWLIGHT_CLAP_SIZE(PluginPresetLoad, 4, 8);

MARROWLIGHT_CLAP_SIZE(HostThreadCheck, 8, 16);
MARROWLIGHT_CLAP_AT(HostThreadCheck, isAudioThread, 4, 8);
MARROWLIGHT_CLAP_SIZE(HostParams, 12, 24);
MARROWLIGHT_CLAP_AT(HostParams, requestFlush, 8, 16);
MARROWLIGHT_CLAP_SIZE(HostLatency, 4, 8);
MARROWLIGHT_CLAP_SIZE(HostState, 4, 8);
MARROWLIGHT_CLAP_SIZE(HostPresetLoad, 8, 16);

MARROWLIGHT_CLAP_SIZE(UniversalPluginId, 8, 16);
MARROWLIGHT_CLAP_SIZE(PresetMetadataReceiver, 44, 88);
MARROWLIGHT_CLAP_AT(PresetMetadataReceiver, beginPreset, 8, 16);
MARROWLIGHT_CLAP_AT(PresetMetadataReceiver, addPluginId, 12, 24);
MARROWLIGHT_CLAP_AT(PresetMetadataReceiver, setFlags, 20, 40);
MARROWLIGHT_CLAP_AT(PresetMetadataReceiver, setTimestamps, 32, 64);
MARROWLIGHT_CLAP_AT(PresetMetadataReceiver, addExtraInfo, 40, 80);
MARROWLIGHT_CLAP_SIZE(PresetFiletype, 12, 24);
MARROWLIGHT_CLAP_SIZE(PresetLocation, 16, 32);
MARROWLIGHT_CLAP_AT(PresetLocation, name, 4, 8);
MARROWLIGHT_CLAP_AT(PresetLocation, kind, 8, 16);
MARROWLIGHT_CLAP_AT(PresetLocation, location, 12, 24);
MARROWLIGHT_CLAP_SIZE(PresetIndexer, 48, 88);
MARROWLIGHT_CLAP_AT(PresetIndexer, indexerData, 28, 48);
MARROWLIGHT_CLAP_AT(PresetIndexer, declareFiletype, 32, 56);
MARROWLIGHT_CLAP_AT(PresetIndexer, declareLocation, 36, 64);
MARROWLIGHT_CLAP_AT(PresetIndexer, getExtension, 44, 80);
MARROWLIGHT_CLAP_SIZE(PresetProviderDescriptor, 24, 40);
MARROWLIGHT_CLAP_AT(PresetProviderDescriptor, vendor, 20, 32);
MARROWLIGHT_CLAP_SIZE(PresetProvider, 24, 48);
MARROWLIGHT_CLAP_AT(PresetProvider, getMetadata, 16, 32);
MARROWLIGHT_CLAP_SIZE(PresetDiscoveryFactory, 12, 24);
MARROWLIGHT_CLAP_AT(PresetDiscoveryFactory, create, 8, 16);

#undef MARROWLIGHT_CLAP_AT
#undef MARROWLIGHT_CLAP_SIZE

} // namespace clap::layout
