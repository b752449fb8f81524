// The CLAP shell around kiln::OptoDSP: the same engine, parameter
// description and conversion as the VST 2 and LV2 shells, behind the CLAP
// entry, its plug-in factory and a preset-discovery factory for the twelve
// factory programs. The factory lists the three plug-ins of Variant.h,
// Marrowlight first as it always was; an instance knows which it is and
// takes that one's parameter description, audio ports and state word.
//
// Values are what the LV2 ports hold: a continuous setting in its shown
// units (Mix in %), a stepped one as its detent's number (0, 1, 2; its texts
// name the detents), a reading in its units. The instance keeps each
// setting in the engine's units, so a value a host sets reaches the engine
// as the same bits whichever format sent it.
//
// Threads, as the interface assigns them: the main thread creates,
// activates, asks about parameters, saves and loads; the audio thread
// processes, resets and, while processing, flushes. The two share only
// atomics. process() takes no lock, allocates nothing and makes no system
// call; a block is cut at its parameter events, each taking effect at its
// frame.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "ClapABI.h"
#include "ClapState.h"
#include "Controls.h"
#include "FactoryPresets.h"
#include "OptoDSP.h"
#include "ParameterTable.h"
#include "Variant.h"

#ifndef MARROWLIGHT_VERSION
#error "the build gives the plug-in's version"
#endif

namespace {

using kiln::Kind;
using kiln::parameterCount;
using kiln::stateCount;
namespace param = kiln::parameter;

constexpr double lowestRateHz = 8000.0;
constexpr double highestRateHz = 192000.0;

// ---- Identity ------------------------------------------------------------------

const char* const features[3][4] = {
    { "audio-effect", "compressor", variant::stereo.clapChannels, nullptr },
    { "audio-effect", "compressor", variant::mono.clapChannels, nullptr },
    { "audio-effect", "compressor", variant::sidechain.clapChannels, nullptr },
};

constexpr clap::PluginDescriptor describePlugin(variant::Kind kind, const char* description)
{
    return { clap::version, variant::of(kind).clapId, variant::of(kind).name, "Varnholt", "", "",
        "", MARROWLIGHT_VERSION, description, features[static_cast<int>(kind)] };
}

// In the order of Variant.h.
const clap::PluginDescriptor descriptors[3] = {
    describePlugin(variant::Kind::stereo, "Stereo compressor modelled on an optical gain cell"),
    describePlugin(variant::Kind::mono, "Mono compressor modelled on an optical gain cell"),
    describePlugin(variant::Kind::sidechain,
        "Stereo compressor modelled on an optical gain cell, keyed by its own input or by a "
        "stereo side-chain input"),
};

// Each plug-in's parameter description: the same ids, SC Src's Ext only in
// Marrowlight SC.
constexpr kiln::ParameterSet tables[3] = { variant::parametersOf(variant::Kind::stereo),
    variant::parametersOf(variant::Kind::mono), variant::parametersOf(variant::Kind::sidechain) };

// ---- The instance ----------------------------------------------------------------

struct Instance {
    clap::Plugin plugin; // first member: its address is the instance's
    variant::Kind kind;
    const kiln::ParameterSet* table; // its parameter description
    const clap::Host* host;
    const clap::HostParams* hostParams;
    const clap::HostState* hostState;
    const clap::HostPresetLoad* hostPresetLoad;
    // The settings in the engine's units and the readings in theirs, by
    // parameter index.
    std::atomic<float> values[parameterCount];
    std::atomic<bool> hostBypass;
    std::atomic<int> program;
    double rate;
    bool active;
    kiln::OptoDSP dsp;
};

static_assert(std::atomic<float>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(std::atomic<int>::is_always_lock_free, "audio path needs lock-free atomics");
static_assert(
    std::is_trivially_destructible<Instance>::value, "destroy hands the record to free()");
static_assert(alignof(Instance) <= alignof(std::max_align_t), "malloc must align the record");

Instance& self(const clap::Plugin* plugin)
{
    return *static_cast<Instance*>(plugin->pluginData);
}

const kiln::ParameterInfo& infoOf(const Instance& p, int index)
{
    return (*p.table)[index];
}

// The parameter index of a CLAP id (the same in the three plug-ins);
// parameter::none for the host bypass or an id that is none of ours.
int indexOf(clap::Id id)
{
    for (int i = 0; i < parameterCount; ++i)
        if (static_cast<clap::Id>(kiln::parameterTable[i].clapId) == id)
            return i;
    return param::none;
}

bool isHostBypass(clap::Id id)
{
    return id == static_cast<clap::Id>(kiln::clapHostBypassId);
}

// The parameters in the order hosts list them: the table's, then the host bypass.
constexpr uint32_t paramCount = static_cast<uint32_t>(parameterCount) + 1;

// ---- Values ----------------------------------------------------------------------

// A host's value as the engine's, or false when it is not finite; clamped to
// the range, a stepped control to its nearest detent.
bool engineValue(const kiln::ParameterInfo& info, double value, float& engine)
{
    if (!std::isfinite(value))
        return false;
    switch (info.kind) {
    case Kind::continuous: {
        const double lo = static_cast<double>(info.lo) * static_cast<double>(info.displayScale);
        const double hi = static_cast<double>(info.hi) * static_cast<double>(info.displayScale);
        const double clamped = value > hi ? hi : (value < lo ? lo : value);
        engine = static_cast<float>(clamped / static_cast<double>(info.displayScale));
        return true;
    }
    case Kind::stepped: {
        const double span = static_cast<double>(info.span);
        const double clamped = value > span ? span : (value < 0.0 ? 0.0 : value);
        engine = info.stepValues[static_cast<int>(std::lround(clamped))];
        return true;
    }
    case Kind::fixed:
        engine = info.stepValues[0];
        return true;
    case Kind::reading: {
        const double clamped = value > static_cast<double>(info.hi)
            ? static_cast<double>(info.hi)
            : (value < static_cast<double>(info.lo) ? static_cast<double>(info.lo) : value);
        engine = static_cast<float>(clamped);
        return true;
    }
    }
    return false;
}

// The engine's value as a host's.
double hostValue(const kiln::ParameterInfo& info, float engine)
{
    switch (info.kind) {
    case Kind::continuous:
        return static_cast<double>(engine) * static_cast<double>(info.displayScale);
    case Kind::stepped:
        return static_cast<double>(controls::nearestDetent(info, engine));
    case Kind::fixed:
        return 0.0;
    case Kind::reading:
        break;
    }
    // A reading within its range, as the LV2 port holds it.
    return static_cast<double>(engine > info.hi ? info.hi : (engine < info.lo ? info.lo : engine));
}

float defaultEngineValue(const kiln::ParameterInfo& info)
{
    return info.kind == Kind::reading ? info.fallback : controls::physical(info, info.defaultValue);
}

// ---- Texts -----------------------------------------------------------------------

void copyText(char* out, uint32_t size, const char* text)
{
    if (out == nullptr || size == 0)
        return;
    std::snprintf(out, size, "%s", text);
}

void levelText(float db, char* out, size_t size)
{
    if (db < kiln::silentDb)
        std::snprintf(out, size, "%s", "-inf");
    else
        std::snprintf(out, size, "%.1f", static_cast<double>(db));
}

// The VST 2 shell's text of a value, then the unit (" dB"), as a generic
// host view shows it.
void describe(const kiln::ParameterInfo& info, int index, float engine, char* out, size_t size)
{
    char number[32] = {};
    switch (info.kind) {
    case Kind::continuous:
        controls::continuousText(info, engine, number, sizeof number);
        break;
    case Kind::stepped:
        std::snprintf(
            number, sizeof number, "%s", info.stepNames[controls::nearestDetent(info, engine)]);
        break;
    case Kind::fixed:
        std::snprintf(number, sizeof number, "%s", info.stepNames[0]);
        break;
    case Kind::reading:
        if (index == param::inputReading || index == param::outputReading)
            levelText(engine, number, sizeof number);
        else if (index == param::active)
            std::snprintf(number, sizeof number, "%s", engine > 0.5f ? "Active" : "Standby");
        else
            std::snprintf(number, sizeof number, info.format, static_cast<double>(engine));
        break;
    }
    const bool named = info.kind == Kind::stepped || info.kind == Kind::fixed
        || index == param::active || std::strcmp(number, "OFF") == 0
        || std::strcmp(number, "-inf") == 0;
    if (info.label[0] == '\0' || named)
        std::snprintf(out, size, "%s", number);
    else
        std::snprintf(out, size, "%s %s", number, info.label);
}

char lowerCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a equals b, ignoring case.
bool sameWord(const char* a, const char* b, size_t n)
{
    if (std::strlen(b) != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lowerCase(a[i]) != lowerCase(b[i]))
            return false;
    return true;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// A number inside the range, or one that misses an end only by the float
// the end is stored as ("0.05" for a Release of 0.05f), taken as that end.
bool within(double number, double lo, double hi, double& value)
{
    const double slack = 1e-6;
    if (number < lo && number >= lo - slack * (lo < 0.0 ? -lo : (lo > 1.0 ? lo : 1.0)))
        number = lo;
    if (number > hi && number <= hi + slack * (hi < 0.0 ? -hi : (hi > 1.0 ? hi : 1.0)))
        number = hi;
    if (!(number >= lo && number <= hi))
        return false;
    value = number;
    return true;
}

// Parses what describe() writes, and a bare number or detent name: a host's
// value, or false for a text that is none of them (nothing changes).
bool parse(const kiln::ParameterInfo& info, int index, const char* text, double& value)
{
    while (isSpace(*text))
        ++text;
    size_t n = std::strlen(text);
    while (n > 0 && isSpace(text[n - 1]))
        --n;
    // The unit, if it follows.
    const size_t unit = std::strlen(info.label);
    if (unit > 0 && n > unit && sameWord(text + n - unit, info.label, unit)) {
        n -= unit;
        while (n > 0 && isSpace(text[n - 1]))
            --n;
    }
    if (n == 0 || n > 63)
        return false;
    char word[64] = {};
    std::memcpy(word, text, n);
    if (info.kind == Kind::stepped || info.kind == Kind::fixed) {
        const int detents = info.kind == Kind::fixed ? 1 : info.span + 1;
        for (int i = 0; i < detents; ++i)
            if (sameWord(word, info.stepNames[i], n)) {
                value = i;
                return true;
            }
    }
    if (info.kind == Kind::continuous && sameWord(word, "OFF", n) && info.off != kiln::Off::none) {
        value = hostValue(info, info.off == kiln::Off::atOrBelow ? info.lo : info.hi);
        return true;
    }
    if (index == param::active) {
        if (sameWord(word, "Active", n) || sameWord(word, "Standby", n)) {
            value = sameWord(word, "Active", n) ? 1.0 : 0.0;
            return true;
        }
    }
    if ((index == param::inputReading || index == param::outputReading)
        && sameWord(word, "-inf", n)) {
        value = static_cast<double>(info.lo);
        return true;
    }
    // Ratio shows "4.0:1".
    if (n > 2 && word[n - 2] == ':' && word[n - 1] == '1' && info.unit == kiln::Unit::ratio)
        word[n - 2] = '\0';
    char* end = nullptr;
    const double number = std::strtod(word, &end);
    if (end == word || *end != '\0' || !std::isfinite(number))
        return false;
    switch (info.kind) {
    case Kind::continuous: {
        const double lo = static_cast<double>(info.lo) * static_cast<double>(info.displayScale);
        const double hi = static_cast<double>(info.hi) * static_cast<double>(info.displayScale);
        return within(number, lo, hi, value);
    }
    case Kind::stepped:
    case Kind::fixed:
        // A detent's value ("220" for SC HPF), or the nearest one.
        value = controls::nearestDetent(info, static_cast<float>(number));
        return info.kind == Kind::stepped || value == 0.0;
    case Kind::reading:
        return within(number, static_cast<double>(info.lo), static_cast<double>(info.hi), value);
    }
    return false;
}

// ---- Events ------------------------------------------------------------------------

// A parameter value event of the core space, or null for any other event.
const clap::EventParamValue* parameterEvent(const clap::EventHeader* header)
{
    if (header == nullptr || header->spaceId != clap::coreEventSpace
        || header->type != clap::eventParamValue || header->size < sizeof(clap::EventParamValue))
        return nullptr;
    return reinterpret_cast<const clap::EventParamValue*>(header);
}

// Takes a value event into the block's settings (and the instance's atomics,
// which the main thread reads): readings, unknown ids and values that are
// not finite are ignored.
void apply(
    Instance& p, const clap::EventHeader* header, float (&value)[parameterCount], bool& hostBypass)
{
    const clap::EventParamValue* event = parameterEvent(header);
    if (event == nullptr || !std::isfinite(event->value))
        return;
    if (isHostBypass(event->paramId)) {
        hostBypass = event->value > 0.5;
        p.hostBypass.store(hostBypass);
        return;
    }
    const int index = indexOf(event->paramId);
    if (index < 0 || infoOf(p, index).kind == Kind::reading)
        return;
    float engine = 0.0f;
    if (!engineValue(infoOf(p, index), event->value, engine))
        return;
    value[index] = engine;
    p.values[index].store(engine);
}

void load(const Instance& p, float (&value)[parameterCount], bool& hostBypass)
{
    for (int i = 0; i < parameterCount; ++i)
        value[i] = p.values[i].load();
    hostBypass = p.hostBypass.load();
}

uint32_t eventCount(const clap::InputEvents* in)
{
    return in == nullptr || in->size == nullptr || in->get == nullptr ? 0 : in->size(in);
}

void flush(const clap::Plugin* plugin, const clap::InputEvents* in, const clap::OutputEvents*)
{
    Instance& p = self(plugin);
    float value[parameterCount];
    bool hostBypass = false;
    load(p, value, hostBypass);
    const uint32_t n = eventCount(in);
    for (uint32_t i = 0; i < n; ++i)
        apply(p, in->get(in, i), value, hostBypass);
}

// ---- Audio -------------------------------------------------------------------------

kiln::Parameters settingsOf(const float (&value)[parameterCount], bool hostBypass)
{
    kiln::Parameters settings = controls::engineParameters(value);
    if (!settings.bypass)
        settings.bypass = hostBypass;
    return settings;
}

// The main port's channels of a buffer list (one for Marrowlight Mono, two
// for the others), or false.
bool mainChannels(
    const clap::AudioBuffer* buffers, uint32_t count, int channels, float* const*& data)
{
    if (buffers == nullptr || count < 1 || buffers[0].channelCount < static_cast<uint32_t>(channels)
        || buffers[0].data32 == nullptr)
        return false;
    for (int c = 0; c < channels; ++c)
        if (buffers[0].data32[c] == nullptr)
            return false;
    data = buffers[0].data32;
    return true;
}

// What a block is run on: the main input and output, and the key's two
// channels (null where the host gives none: silence).
struct Audio {
    float* const* in;
    float* const* out;
    const float* key[2];
};

// Marrowlight SC's key: the second input port's channels, as many as it has.
void keyChannels(const clap::Process& process, Audio& audio)
{
    audio.key[0] = audio.key[1] = nullptr;
    if (process.audioInputs == nullptr || process.audioInputsCount < 2
        || process.audioInputs[1].data32 == nullptr)
        return;
    const clap::AudioBuffer& key = process.audioInputs[1];
    for (uint32_t c = 0; c < 2 && c < key.channelCount; ++c)
        audio.key[c] = key.data32[c];
}

void run(
    Instance& p, const kiln::Parameters& settings, const Audio& audio, uint32_t from, uint32_t to)
{
    if (to <= from)
        return;
    p.dsp.setParameters(settings);
    controls::processBlock(p.dsp, p.kind, audio.in, audio.key, audio.out, from, to - from);
}

void publish(Instance& p, const kiln::Parameters& settings, const float (&value)[parameterCount])
{
    const int meterMode = static_cast<int>(value[param::meter]);
    for (int i = 0; i < kiln::readingCount; ++i) {
        const int index = kiln::readingParameter(i);
        const kiln::ParameterInfo& info = infoOf(p, index);
        const float reading = controls::readingValue(p.dsp, settings, meterMode, index);
        p.values[index].store(
            reading > info.hi ? info.hi : (reading < info.lo ? info.lo : reading));
    }
}

int32_t process(const clap::Plugin* plugin, const clap::Process* process)
{
    if (process == nullptr)
        return clap::processError;
    Instance& p = self(plugin);
    float value[parameterCount];
    bool hostBypass = false;
    load(p, value, hostBypass);

    const int channels = variant::of(p.kind).mainChannels;
    Audio buffers = { nullptr, nullptr, { nullptr, nullptr } };
    const bool audio
        = mainChannels(process->audioInputs, process->audioInputsCount, channels, buffers.in)
        && mainChannels(process->audioOutputs, process->audioOutputsCount, channels, buffers.out);
    if (p.kind == variant::Kind::sidechain)
        keyChannels(*process, buffers);
    const uint32_t frames = audio ? process->framesCount : 0;

    // Events come in time order; one dated before the frames already run
    // (out of order) takes effect at once, one past the block at its end.
    const clap::InputEvents* events = process->inEvents;
    const uint32_t n = eventCount(events);
    uint32_t done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const clap::EventHeader* header = events->get(events, i);
        if (parameterEvent(header) == nullptr)
            continue;
        const uint32_t at = header->time < frames ? header->time : frames;
        if (at > done) {
            run(p, settingsOf(value, hostBypass), buffers, done, at);
            done = at;
        }
        apply(p, header, value, hostBypass);
    }
    const kiln::Parameters settings = settingsOf(value, hostBypass);
    run(p, settings, buffers, done, frames);
    if (audio)
        publish(p, settings, value);
    return audio || process->framesCount == 0 ? clap::processContinue : clap::processError;
}

// ---- Life cycle ----------------------------------------------------------------------

bool init(const clap::Plugin* plugin)
{
    Instance& p = self(plugin);
    const clap::Host* host = p.host;
    if (host->getExtension != nullptr) {
        p.hostParams
            = static_cast<const clap::HostParams*>(host->getExtension(host, clap::extHostParams));
        p.hostState = static_cast<const clap::HostState*>(host->getExtension(host, clap::extState));
        p.hostPresetLoad = static_cast<const clap::HostPresetLoad*>(
            host->getExtension(host, clap::extPresetLoad));
        if (p.hostPresetLoad == nullptr)
            p.hostPresetLoad = static_cast<const clap::HostPresetLoad*>(
                host->getExtension(host, clap::extPresetLoadCompat));
    }
    return true;
}

void destroy(const clap::Plugin* plugin)
{
    Instance* p = &self(plugin);
    p->~Instance();
    std::free(p);
}

bool activate(const clap::Plugin* plugin, double rate, uint32_t, uint32_t)
{
    // Written so that NaN, which fails every comparison, is refused too.
    if (!(rate >= lowestRateHz && rate <= highestRateHz))
        return false;
    Instance& p = self(plugin);
    p.rate = rate;
    p.dsp.prepare(rate);
    p.active = true;
    return true;
}

void deactivate(const clap::Plugin* plugin)
{
    self(plugin).active = false;
}

bool startProcessing(const clap::Plugin*)
{
    return true;
}

void stopProcessing(const clap::Plugin*)
{
}

// The signal state starts from silence, and the next block jumps to its settings.
void reset(const clap::Plugin* plugin)
{
    Instance& p = self(plugin);
    p.dsp.prepare(p.rate);
}

void onMainThread(const clap::Plugin*)
{
}

// ---- audio-ports -----------------------------------------------------------------------

// One main port each way, of one channel in Marrowlight Mono, else two;
// Marrowlight SC's key a second input, stereo and not the main one, which
// is how CLAP marks a side-chain input.
uint32_t audioPortCount(const clap::Plugin* plugin, bool isInput)
{
    return isInput && variant::of(self(plugin).kind).keyChannels > 0 ? 2 : 1;
}

bool audioPortInfo(
    const clap::Plugin* plugin, uint32_t index, bool isInput, clap::AudioPortInfo* info)
{
    if (info == nullptr || index >= audioPortCount(plugin, isInput))
        return false;
    const variant::Identity& identity = variant::of(self(plugin).kind);
    std::memset(info, 0, sizeof *info);
    if (index == 1) {
        info->id = 1;
        copyText(info->name, sizeof info->name, "Key");
        info->flags = 0;
        info->channelCount = static_cast<uint32_t>(identity.keyChannels);
        info->portType = clap::portStereo;
        info->inPlacePair = clap::invalidId;
        return true;
    }
    info->id = 0;
    copyText(info->name, sizeof info->name, isInput ? "Input" : "Output");
    info->flags = clap::audioPortIsMain;
    info->channelCount = static_cast<uint32_t>(identity.mainChannels);
    info->portType = identity.mainChannels == 1 ? clap::portMono : clap::portStereo;
    info->inPlacePair = 0; // the input and output may be the same buffers
    return true;
}

const clap::PluginAudioPorts audioPorts = { audioPortCount, audioPortInfo };

// ---- params ----------------------------------------------------------------------------

uint32_t paramsCount(const clap::Plugin*)
{
    return paramCount;
}

bool paramInfo(const clap::Plugin* plugin, uint32_t index, clap::ParamInfo* info)
{
    if (index >= paramCount || info == nullptr)
        return false;
    std::memset(info, 0, sizeof *info);
    if (index == paramCount - 1) {
        info->id = static_cast<clap::Id>(kiln::clapHostBypassId);
        info->flags = clap::paramIsStepped | clap::paramIsEnum | clap::paramIsBypass
            | clap::paramIsAutomatable;
        copyText(info->name, sizeof info->name, "Host Bypass");
        info->minValue = 0.0;
        info->maxValue = 1.0;
        info->defaultValue = 0.0;
        return true;
    }
    const kiln::ParameterInfo& table = infoOf(self(plugin), static_cast<int>(index));
    info->id = static_cast<clap::Id>(kiln::parameterTable[index].clapId);
    copyText(info->name, sizeof info->name, table.name);
    copyText(info->module, sizeof info->module, table.kind == Kind::reading ? "Meters" : "");
    switch (table.kind) {
    case Kind::continuous:
        info->minValue = static_cast<double>(table.lo) * static_cast<double>(table.displayScale);
        info->maxValue = static_cast<double>(table.hi) * static_cast<double>(table.displayScale);
        break;
    case Kind::stepped:
    case Kind::fixed:
        info->flags |= clap::paramIsStepped | clap::paramIsEnum;
        info->minValue = 0.0;
        info->maxValue = table.kind == Kind::fixed ? 0.0 : static_cast<double>(table.span);
        break;
    case Kind::reading:
        info->flags |= clap::paramIsReadonly;
        info->minValue = static_cast<double>(table.lo);
        info->maxValue = static_cast<double>(table.hi);
        break;
    }
    if (table.automatable)
        info->flags |= clap::paramIsAutomatable;
    info->defaultValue = hostValue(table, defaultEngineValue(table));
    return true;
}

bool paramValue(const clap::Plugin* plugin, clap::Id id, double* value)
{
    if (value == nullptr)
        return false;
    const Instance& p = self(plugin);
    if (isHostBypass(id)) {
        *value = p.hostBypass.load() ? 1.0 : 0.0;
        return true;
    }
    const int index = indexOf(id);
    if (index < 0)
        return false;
    *value = hostValue(infoOf(p, index), p.values[index].load());
    return true;
}

bool valueToText(const clap::Plugin* plugin, clap::Id id, double value, char* out, uint32_t size)
{
    if (out == nullptr || size == 0 || !std::isfinite(value))
        return false;
    if (isHostBypass(id)) {
        copyText(out, size, value > 0.5 ? "ON" : "OFF");
        return true;
    }
    const int index = indexOf(id);
    float engine = 0.0f;
    if (index < 0 || !engineValue(infoOf(self(plugin), index), value, engine))
        return false;
    char text[64] = {};
    describe(infoOf(self(plugin), index), index, engine, text, sizeof text);
    copyText(out, size, text);
    return true;
}

bool textToValue(const clap::Plugin* plugin, clap::Id id, const char* text, double* value)
{
    if (text == nullptr || value == nullptr)
        return false;
    if (isHostBypass(id)) {
        const size_t n = std::strlen(text);
        if (sameWord(text, "ON", n) || sameWord(text, "1", n) || sameWord(text, "OFF", n)
            || sameWord(text, "0", n)) {
            *value = sameWord(text, "ON", n) || sameWord(text, "1", n) ? 1.0 : 0.0;
            return true;
        }
        return false;
    }
    const int index = indexOf(id);
    double parsed = 0.0;
    if (index < 0 || !parse(infoOf(self(plugin), index), index, text, parsed))
        return false;
    *value = parsed;
    return true;
}

const clap::PluginParams params
    = { paramsCount, paramInfo, paramValue, valueToText, textToValue, flush };

// ---- Programs --------------------------------------------------------------------------

// Settings land here: the values first, then the program.
void loadSettings(Instance& p, const float (&slots)[stateCount], int program)
{
    for (int slot = 0; slot < stateCount; ++slot)
        p.values[kiln::slotParameter(slot)].store(slots[slot]);
    p.program.store(program);
}

void loadProgram(Instance& p, int number)
{
    float slots[stateCount];
    for (int slot = 0; slot < stateCount; ++slot)
        slots[slot] = controls::physical(
            infoOf(p, kiln::slotParameter(slot)), factory::presets[number].values[slot]);
    loadSettings(p, slots, number);
}

// What the host hears of settings changed by the plug-in itself: the values to
// read again, and a project with unsaved changes.
void tellHost(const Instance& p)
{
    constexpr uint32_t rescanValues = 1u << 0;
    if (p.hostParams != nullptr && p.hostParams->rescan != nullptr)
        p.hostParams->rescan(p.host, rescanValues);
    if (p.hostState != nullptr && p.hostState->markDirty != nullptr)
        p.hostState->markDirty(p.host);
}

// A factory program's load key is its number, "0" to "11".
bool programOfKey(const char* key, int& number)
{
    if (key == nullptr || key[0] == '\0' || std::strlen(key) > 2)
        return false;
    int n = 0;
    for (const char* c = key; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + (*c - '0');
    }
    if ((key[0] == '0' && key[1] != '\0') || n >= factory::presetCount)
        return false;
    number = n;
    return true;
}

bool presetFromLocation(
    const clap::Plugin* plugin, uint32_t kind, const char* location, const char* key)
{
    Instance& p = self(plugin);
    int number = 0;
    if (kind != clap::presetLocationPlugin || !programOfKey(key, number)) {
        if (p.hostPresetLoad != nullptr && p.hostPresetLoad->onError != nullptr)
            p.hostPresetLoad->onError(p.host, kind, location, key, 0,
                "not one of Marrowlight's factory programs: their location is the plug-in, "
                "their load keys 0 to 11");
        return false;
    }
    loadProgram(p, number);
    tellHost(p);
    if (p.hostPresetLoad != nullptr && p.hostPresetLoad->loaded != nullptr)
        p.hostPresetLoad->loaded(p.host, kind, location, key);
    return true;
}

const clap::PluginPresetLoad presetLoad = { presetFromLocation };

// ---- state -------------------------------------------------------------------------------

bool writeAll(const clap::OutputStream* stream, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        const int64_t wrote = stream->write(stream, bytes, size);
        if (wrote <= 0 || static_cast<uint64_t>(wrote) > size)
            return false;
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

// Exactly size bytes, however the stream hands them out; false at an error
// or an end before them.
bool readAll(const clap::InputStream* stream, uint8_t* bytes, size_t size)
{
    while (size > 0) {
        const int64_t got = stream->read(stream, bytes, size);
        if (got <= 0 || static_cast<uint64_t>(got) > size)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool save(const clap::Plugin* plugin, const clap::OutputStream* stream)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;
    const Instance& p = self(plugin);
    float slots[stateCount];
    for (int slot = 0; slot < stateCount; ++slot)
        slots[slot] = p.values[kiln::slotParameter(slot)].load();
    uint8_t bytes[clapstate::written.size];
    clapstate::write(bytes, p.kind, p.program.load(), slots);
    return writeAll(stream, bytes, sizeof bytes);
}

// Reads the header, then as many bytes as its version has, and no more: a
// damaged or unknown state is refused before anything changes.
bool loadState(const clap::Plugin* plugin, const clap::InputStream* stream)
{
    if (stream == nullptr || stream->read == nullptr)
        return false;
    uint8_t bytes[clapstate::largest];
    if (!readAll(stream, bytes, chunk::headerSize))
        return false;
    const chunk::Layout* layout = nullptr;
    for (const chunk::Layout& known : clapstate::known)
        if (known.version == chunk::word(bytes + 4))
            layout = &known;
    if (layout == nullptr || layout->size > sizeof bytes
        || !readAll(stream, bytes + chunk::headerSize, layout->size - chunk::headerSize))
        return false;
    Instance& p = self(plugin);
    chunk::State<stateCount> state;
    if (!clapstate::read(bytes, layout->size, p.kind, *p.table, state))
        return false;
    loadSettings(p, state.slots, state.program);
    return true;
}

const clap::PluginState stateExtension = { save, loadState };

// ---- latency, tail -------------------------------------------------------------------------

uint32_t latency(const clap::Plugin*)
{
    return static_cast<uint32_t>(kiln::OptoDSP::latencySamples);
}

const clap::PluginLatency latencyExtension = { latency };

uint32_t tail(const clap::Plugin*)
{
    return controls::tailFrames;
}

const clap::PluginTail tailExtension = { tail };

const void* extension(const clap::Plugin*, const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp(id, clap::extAudioPorts) == 0)
        return &audioPorts;
    if (std::strcmp(id, clap::extParams) == 0)
        return &params;
    if (std::strcmp(id, clap::extState) == 0)
        return &stateExtension;
    if (std::strcmp(id, clap::extLatency) == 0)
        return &latencyExtension;
    if (std::strcmp(id, clap::extTail) == 0)
        return &tailExtension;
    if (std::strcmp(id, clap::extPresetLoad) == 0
        || std::strcmp(id, clap::extPresetLoadCompat) == 0)
        return &presetLoad;
    return nullptr;
}

// ---- The plug-in factory ------------------------------------------------------------------

constexpr uint32_t descriptorCount = sizeof descriptors / sizeof descriptors[0];

uint32_t pluginCount(const clap::PluginFactory*)
{
    return descriptorCount;
}

const clap::PluginDescriptor* pluginDescriptor(const clap::PluginFactory*, uint32_t index)
{
    return index < descriptorCount ? &descriptors[index] : nullptr;
}

const clap::Plugin* createPlugin(const clap::PluginFactory*, const clap::Host* host, const char* id)
{
    if (host == nullptr || !clap::compatible(host->clapVersion) || id == nullptr)
        return nullptr;
    uint32_t which = 0;
    while (which < descriptorCount && std::strcmp(id, descriptors[which].id) != 0)
        ++which;
    if (which == descriptorCount)
        return nullptr;
    void* memory = std::malloc(sizeof(Instance));
    if (memory == nullptr)
        return nullptr;
    Instance* p = new (memory) Instance;
    p->plugin = { &descriptors[which], p, init, destroy, activate, deactivate, startProcessing,
        stopProcessing, reset, process, extension, onMainThread };
    p->kind = variant::all[which]->kind;
    p->table = &tables[which];
    p->host = host;
    p->hostParams = nullptr;
    p->hostState = nullptr;
    p->hostPresetLoad = nullptr;
    for (int i = 0; i < parameterCount; ++i)
        p->values[i].store(defaultEngineValue(infoOf(*p, i)));
    p->hostBypass.store(false);
    p->program.store(0);
    p->rate = 44100.0;
    p->active = false;
    p->dsp.prepare(p->rate);
    return &p->plugin;
}

const clap::PluginFactory pluginFactory = { pluginCount, pluginDescriptor, createPlugin };

// ---- The preset-discovery factory ------------------------------------------------------------

const clap::PresetProviderDescriptor providerDescriptor = { clap::version,
    "com.varnholt.marrowlight.factory-programs", "Marrowlight factory programs", "Varnholt" };

struct Provider {
    clap::PresetProvider provider;
    const clap::PresetIndexer* indexer;
};

bool providerInit(const clap::PresetProvider* provider)
{
    const Provider& p = *static_cast<const Provider*>(provider->providerData);
    if (p.indexer == nullptr || p.indexer->declareLocation == nullptr)
        return false;
    const clap::PresetLocation location = { clap::presetIsFactoryContent,
        "Marrowlight factory programs", clap::presetLocationPlugin, nullptr };
    return p.indexer->declareLocation(p.indexer, &location);
}

void providerDestroy(const clap::PresetProvider* provider)
{
    std::free(provider->providerData);
}

bool providerMetadata(const clap::PresetProvider*, uint32_t kind, const char*,
    const clap::PresetMetadataReceiver* receiver)
{
    if (kind != clap::presetLocationPlugin || receiver == nullptr
        || receiver->beginPreset == nullptr)
        return false;
    static const char* const keys[factory::presetCount]
        = { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11" };
    // Each program is one of the three plug-ins' alike.
    const clap::UniversalPluginId ids[3] = { { "clap", descriptors[0].id },
        { "clap", descriptors[1].id }, { "clap", descriptors[2].id } };
    for (int i = 0; i < factory::presetCount; ++i) {
        if (!receiver->beginPreset(receiver, factory::presets[i].name, keys[i]))
            break;
        if (receiver->addPluginId != nullptr)
            for (const clap::UniversalPluginId& id : ids)
                receiver->addPluginId(receiver, &id);
        if (receiver->setFlags != nullptr)
            receiver->setFlags(receiver, clap::presetIsFactoryContent);
        if (receiver->addCreator != nullptr)
            receiver->addCreator(receiver, "Varnholt");
    }
    return true;
}

const void* providerExtension(const clap::PresetProvider*, const char*)
{
    return nullptr;
}

uint32_t providerCount(const clap::PresetDiscoveryFactory*)
{
    return 1;
}

const clap::PresetProviderDescriptor* providerDescriptorAt(
    const clap::PresetDiscoveryFactory*, uint32_t index)
{
    return index == 0 ? &providerDescriptor : nullptr;
}

const clap::PresetProvider* createProvider(
    const clap::PresetDiscoveryFactory*, const clap::PresetIndexer* indexer, const char* id)
{
    if (indexer == nullptr || id == nullptr || std::strcmp(id, providerDescriptor.id) != 0)
        return nullptr;
    void* memory = std::malloc(sizeof(Provider));
    if (memory == nullptr)
        return nullptr;
    Provider* p = new (memory) Provider;
    p->provider = { &providerDescriptor, p, providerInit, providerDestroy, providerMetadata,
        providerExtension };
    p->indexer = indexer;
    return &p->provider;
}

const clap::PresetDiscoveryFactory presetDiscoveryFactory
    = { providerCount, providerDescriptorAt, createProvider };

// ---- The entry -----------------------------------------------------------------------------

bool entryInit(const char*)
{
    return true;
}

void entryDeinit()
{
}

const void* entryFactory(const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp(id, clap::pluginFactoryId) == 0)
        return &pluginFactory;
    if (std::strcmp(id, clap::presetDiscoveryFactoryId) == 0
        || std::strcmp(id, clap::presetDiscoveryFactoryIdCompat) == 0)
        return &presetDiscoveryFactory;
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const clap::PluginEntry clap_entry
    = { clap::version, entryInit, entryDeinit, entryFactory };
