// The VST 3 shell around kiln::OptoDSP: the module's entry points, the
// factory, and one instance record that is component, audio processor, edit
// controller and unit info at once (a single-component effect, which hosts
// find by asking the component for the edit controller). The one factory
// offers the three plug-ins of Variant.h, each a class of its own: the
// record says which it is, and so its buses, its parameter description and
// the VST 2 identity its state carries.
//
// The same engine, parameter description, conversions, factory programs and
// state chunk as the VST 2 shell: a normalised value becomes the physical
// one exactly as there, the component state is the VST 2 chunk byte for
// byte, and with no automation points inside a block the output is the VST
// 2 render's. Points inside a block take effect at their frame: the block
// is cut at them.
//
// Control threads (the factory, the controller, the state) and the audio
// thread (process) share only the atomics of the record; nothing here takes
// a lock or allocates after the instance is made.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "Controls.h"
#include "FactoryPresets.h"
#include "OptoDSP.h"
#include "StateChunk.h"
#include "Variant.h"
#include "Vst3ABI.h"

namespace {

using kiln::Kind;
using kiln::parameterCount;
using kiln::parameterTable; // what the three plug-ins share: ids, readings
using kiln::stateCount;
using vst3::tresult;
namespace param = kiln::parameter;

// Each plug-in's class id, name and subcategories are its identity's
// (Variant.h); its state chunk carries its VST 2 identity, so either format
// reads the other's state.
constexpr int classCount = 3;
constexpr const char* vendorName = "Varnholt";
constexpr const char* vendorUrl = "";
#ifndef MARROWLIGHT_VERSION
#define MARROWLIGHT_VERSION "0.0.0"
#endif
constexpr const char* versionText = MARROWLIGHT_VERSION;
constexpr const char* interfaceVersion = "VST 3.7.0";

constexpr double lowestRateHz = 8000.0;
constexpr double highestRateHz = 192000.0;
using controls::tailFrames;
constexpr int programCount = factory::presetCount;
constexpr int programListId = 0;
// The controller's parameters: the table's, then the program change.
constexpr int vst3ParameterCount = parameterCount + 1;
constexpr int programIndex = parameterCount;
// Queues of one block the audio thread follows at once; a host sends one
// queue per parameter, so more than there are parameters is never needed.
constexpr int maxQueues = 2 * vst3ParameterCount;

constexpr size_t chunkSize = chunk::written.size;

// Each plug-in's parameter description, by variant::Kind.
constexpr kiln::ParameterSet parameterSets[classCount]
    = { variant::parametersOf(variant::Kind::stereo), variant::parametersOf(variant::Kind::mono),
          variant::parametersOf(variant::Kind::sidechain) };

struct Plugin;

// One interface pointer of the record: the table, and where in the record it sits.
template <typename Table> struct Face {
    const Table* table;
};

struct Plugin {
    Face<vst3::ComponentTable> component; // first: the record's address is the component's
    Face<vst3::ProcessorTable> processor;
    Face<vst3::ControllerTable> controller;
    Face<vst3::UnitInfoTable> unitInfo;
    std::atomic<uint32_t> references;
    std::atomic<float> values[parameterCount]; // normalised, by parameter index
    std::atomic<float> meterDb[3];
    std::atomic<int> program;
    std::atomic<bool> resetRequested;
    std::atomic<double> requestedRate;
    std::atomic<void*> handler; // the host's component handler, held
    const variant::Identity* identity; // which plug-in it is, for its life
    const kiln::ParameterSet* table; // that plug-in's parameter description
    double rate;
    kiln::OptoDSP dsp;
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free
        && std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
        && std::atomic<uint32_t>::is_always_lock_free && std::atomic<void*>::is_always_lock_free,
    "the audio path needs lock-free atomics");
static_assert(std::is_trivially_destructible<Plugin>::value, "release hands the record to free()");
static_assert(alignof(Plugin) <= alignof(std::max_align_t), "malloc must align the record");

template <typename Table> Plugin& recordOf(void* face);

template <> Plugin& recordOf<vst3::ComponentTable>(void* face)
{
    return *reinterpret_cast<Plugin*>(static_cast<char*>(face) - offsetof(Plugin, component));
}
template <> Plugin& recordOf<vst3::ProcessorTable>(void* face)
{
    return *reinterpret_cast<Plugin*>(static_cast<char*>(face) - offsetof(Plugin, processor));
}
template <> Plugin& recordOf<vst3::ControllerTable>(void* face)
{
    return *reinterpret_cast<Plugin*>(static_cast<char*>(face) - offsetof(Plugin, controller));
}
template <> Plugin& recordOf<vst3::UnitInfoTable>(void* face)
{
    return *reinterpret_cast<Plugin*>(static_cast<char*>(face) - offsetof(Plugin, unitInfo));
}

// ---- Text ------------------------------------------------------------------

void toUtf16(vst3::char16* out, const char* s, size_t capacity = 128)
{
    size_t i = 0;
    for (; i + 1 < capacity && s[i] != '\0'; ++i)
        out[i] = static_cast<vst3::char16>(static_cast<unsigned char>(s[i]));
    for (; i < capacity; ++i)
        out[i] = 0;
}

// A host's UTF-16 text as ASCII, or false when it holds anything else or
// does not fit.
bool fromUtf16(const vst3::char16* in, char* out, size_t capacity)
{
    if (in == nullptr)
        return false;
    for (size_t i = 0; i < capacity; ++i) {
        if (in[i] > 0x7F)
            return false;
        out[i] = static_cast<char>(in[i]);
        if (in[i] == 0)
            return true;
    }
    return false;
}

bool sameWord(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

// ---- Parameters --------------------------------------------------------------

// The parameter index of a VST 3 id; -1 for none, programIndex for the program.
int indexOf(vst3::ParamID id)
{
    if (id == static_cast<vst3::ParamID>(kiln::vst3ProgramId))
        return programIndex;
    for (int i = 0; i < parameterCount; ++i)
        if (static_cast<vst3::ParamID>(parameterTable[i].vst3Id) == id)
            return i;
    return -1;
}

float clamp01(double x)
{
    // Written so that NaN lands on 0.
    return x > 1.0 ? 1.0f : (x >= 0.0 ? static_cast<float>(x) : 0.0f);
}

// What a stored setting keeps of a host's normalised value: the VST 2
// shell's value for it (a stepped control on its detent).
float keptValue(const kiln::ParameterInfo& info, float n)
{
    switch (info.kind) {
    case Kind::continuous:
        return n;
    case Kind::stepped:
        return static_cast<float>(controls::detentOf(info, n)) / static_cast<float>(info.span);
    case Kind::fixed:
    case Kind::reading:
        break;
    }
    return 0.0f;
}

void loadProgram(Plugin& p, int number)
{
    for (int slot = 0; slot < stateCount; ++slot)
        p.values[kiln::slotParameter(slot)].store(factory::presets[number].values[slot]);
    p.program.store(number);
}

int programOf(double n)
{
    return static_cast<int>(std::lround(clamp01(n) * (programCount - 1)));
}

// A host's new value: a stored setting, or the program. Readings and
// values that are not finite are refused; answers whether it was taken.
bool setValue(Plugin& p, int index, double n)
{
    if (!std::isfinite(n))
        return false;
    if (index == programIndex) {
        const int number = programOf(n);
        // Hosts reselect the current program on loading a project; keep the edits.
        if (number != p.program.load())
            loadProgram(p, number);
        return true;
    }
    if (index < 0 || (*p.table)[index].kind == Kind::reading)
        return false;
    p.values[index].store(keptValue((*p.table)[index], clamp01(n)));
    return true;
}

double valueOf(const Plugin& p, int index)
{
    if (index == programIndex)
        return static_cast<double>(p.program.load()) / (programCount - 1);
    return static_cast<double>(p.values[index].load());
}

kiln::Parameters parameters(const Plugin& p)
{
    float value[parameterCount] = {};
    for (int slot = 0; slot < stateCount; ++slot) {
        const int index = kiln::slotParameter(slot);
        value[index] = controls::physical((*p.table)[index], p.values[index].load());
    }
    return controls::engineParameters(value);
}

// A level as the VST 2 shell shows it: below the silent level, "-inf".
void showLevel(float db, char* out, size_t capacity)
{
    if (db < kiln::silentDb)
        controls::copyText(out, "-inf", capacity);
    else
        std::snprintf(out, capacity, "%.1f", static_cast<double>(db));
}

// A reading's text at its current value, from the level itself as the VST 2
// shell shows it (a level below the reading's range included).
void describeReading(const Plugin& p, int index, char* out, size_t capacity)
{
    const int mode = controls::detentOf(parameterTable[param::meter], p.values[param::meter].load());
    switch (index) {
    case param::grReading:
        std::snprintf(out, capacity, parameterTable[index].format,
            static_cast<double>(p.meterDb[0].load()));
        break;
    case param::inputReading:
        showLevel(p.meterDb[1].load(), out, capacity);
        break;
    case param::outputReading:
        showLevel(p.meterDb[2].load(), out, capacity);
        break;
    case param::needle:
        if (mode == controls::meterReduction)
            std::snprintf(out, capacity, "%.1f", static_cast<double>(p.meterDb[0].load()));
        else
            showLevel(p.meterDb[mode == controls::meterInput ? 1 : 2].load(), out, capacity);
        break;
    default:
        controls::copyText(out, p.values[index].load() > 0.5f ? "Active" : "Standby", capacity);
        break;
    }
}

// The text of any value: a setting as every format shows it, a reading in
// its units, the program by name.
void describe(const kiln::ParameterSet& table, int index, double n, char* out, size_t capacity)
{
    if (index == programIndex) {
        controls::copyText(out, factory::presets[programOf(n)].name, capacity);
        return;
    }
    const kiln::ParameterInfo& info = table[index];
    if (info.kind != Kind::reading) {
        controls::settingText(info, keptValue(info, clamp01(n)), out, capacity);
        return;
    }
    const float value = info.lo + clamp01(n) * (info.hi - info.lo);
    if (index == param::active)
        controls::copyText(out, value > 0.5f ? "Active" : "Standby", capacity);
    else
        std::snprintf(out, capacity, info.format, static_cast<double>(value));
}

// The normalised value of a physical one within the range: the mapping's
// inverse, the logarithmic one by bisection over the mapping itself, so a
// value maps back to the same physical value the shells compute.
double inverse(const kiln::ParameterInfo& info, double x)
{
    const double lo = info.lo, hi = info.hi;
    const double clamped = x < lo ? lo : (x > hi ? hi : x);
    if (info.mapping != kiln::Mapping::logarithmic)
        return (clamped - lo) / (hi - lo);
    double below = 0.0, above = 1.0;
    for (int i = 0; i < 40; ++i) {
        const double middle = 0.5 * (below + above);
        if (static_cast<double>(controls::physical(info, static_cast<float>(middle))) < clamped)
            below = middle;
        else
            above = middle;
    }
    return above;
}

// The normalised value a shown text stands for: a detent's or program's
// name, "OFF" where a control has it, or a number in the shown units.
bool parse(const kiln::ParameterSet& table, int index, const char* text, double& n)
{
    if (index == programIndex) {
        for (int i = 0; i < programCount; ++i)
            if (sameWord(text, factory::presets[i].name)) {
                n = static_cast<double>(i) / (programCount - 1);
                return true;
            }
        return false;
    }
    const kiln::ParameterInfo& info = table[index];
    if (info.kind == Kind::reading)
        return false;
    if (info.kind != Kind::continuous) {
        for (int i = 0; i <= info.span; ++i)
            if (sameWord(text, info.stepNames[i])) {
                n = info.span == 0 ? 0.0 : static_cast<double>(i) / info.span;
                return true;
            }
        return false;
    }
    if (info.off != kiln::Off::none && sameWord(text, "OFF")) {
        n = info.off == kiln::Off::atOrBelow ? 0.0 : 1.0;
        return true;
    }
    char* end = nullptr;
    const double shown = std::strtod(text, &end);
    if (end == text || !std::isfinite(shown))
        return false;
    while (*end == ' ')
        ++end;
    // What may follow the number: the unit, or the ratio's ":1".
    if (*end != '\0' && !sameWord(end, info.label) && !sameWord(end, ":1"))
        return false;
    n = inverse(info, shown / static_cast<double>(info.displayScale));
    return true;
}

// ---- Streams ---------------------------------------------------------------

// Reads up to size bytes, however few the stream hands over at a time;
// answers how many it got. Each read that gets nothing ends it.
size_t readAll(void* stream, uint8_t* out, size_t size)
{
    const vst3::StreamTable& t = vst3::tableOf<vst3::StreamTable>(stream);
    size_t got = 0;
    while (got < size) {
        int32_t n = 0;
        if (t.read(stream, out + got, static_cast<int32_t>(size - got), &n) != vst3::resultOk
            || n <= 0 || static_cast<size_t>(n) > size - got)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool writeAll(void* stream, const uint8_t* bytes, size_t size)
{
    const vst3::StreamTable& t = vst3::tableOf<vst3::StreamTable>(stream);
    size_t put = 0;
    while (put < size) {
        int32_t n = 0;
        if (t.write(stream, const_cast<uint8_t*>(bytes + put), static_cast<int32_t>(size - put), &n)
                != vst3::resultOk
            || n <= 0 || static_cast<size_t>(n) > size - put)
            return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

tresult saveState(Plugin& p, void* stream)
{
    if (stream == nullptr)
        return vst3::invalidArgument;
    uint8_t bytes[chunkSize];
    float slots[stateCount];
    for (int slot = 0; slot < stateCount; ++slot)
        slots[slot] = p.values[kiln::slotParameter(slot)].load();
    chunk::write(
        bytes, chunk::written, static_cast<uint32_t>(p.identity->vst2Id), p.program.load(), slots);
    return writeAll(stream, bytes, chunkSize) ? vst3::resultOk : vst3::resultFalse;
}

constexpr size_t largestKnown()
{
    size_t n = 0;
    for (const chunk::Layout& layout : chunk::known)
        n = layout.size > n ? layout.size : n;
    return n;
}

// A state is the VST 2 chunk: the header says its version and so its size;
// the reader checks all of it before anything is stored.
tresult loadState(Plugin& p, void* stream)
{
    if (stream == nullptr)
        return vst3::invalidArgument;
    uint8_t bytes[largestKnown()];
    size_t size = readAll(stream, bytes, chunk::headerSize);
    if (size != chunk::headerSize)
        return vst3::resultFalse;
    const uint32_t version = chunk::word(bytes + 4);
    size_t want = 0;
    for (const chunk::Layout& layout : chunk::known)
        if (layout.version == version)
            want = layout.size;
    if (want == 0)
        return vst3::resultFalse;
    size += readAll(stream, bytes + size, want - size);
    chunk::State<stateCount> state;
    if (!chunk::read(bytes, size, static_cast<uint32_t>(p.identity->vst2Id), programCount,
            chunk::known, chunk::knownCount, factory::presets[0].values, state))
        return vst3::resultFalse;
    controls::keepOfferedSource(*p.table, state.slots);
    for (int slot = 0; slot < stateCount; ++slot)
        p.values[kiln::slotParameter(slot)].store(state.slots[slot]);
    p.program.store(state.program);
    return vst3::resultOk;
}

// Tells the host its view of the parameters is out of date.
void valuesChanged(Plugin& p)
{
    void* handler = p.handler.load();
    if (handler != nullptr)
        vst3::tableOf<vst3::ComponentHandlerTable>(handler).restartComponent(
            handler, vst3::restartParamValuesChanged);
}

// ---- The unknown base, one for every face ----------------------------------------

uint32_t addRef(Plugin& p)
{
    return p.references.fetch_add(1) + 1;
}

uint32_t release(Plugin& p)
{
    const uint32_t left = p.references.fetch_sub(1) - 1;
    if (left == 0) {
        void* handler = p.handler.exchange(nullptr);
        if (handler != nullptr)
            vst3::tableOf<vst3::ComponentHandlerTable>(handler).release(handler);
        p.~Plugin();
        std::free(&p);
    }
    return left;
}

tresult queryInterface(Plugin& p, const uint8_t* iid, void** object)
{
    if (object == nullptr)
        return vst3::invalidArgument;
    *object = nullptr;
    if (iid == nullptr)
        return vst3::invalidArgument;
    if (vst3::sameUid(iid, vst3::iid::unknown) || vst3::sameUid(iid, vst3::iid::pluginBase)
        || vst3::sameUid(iid, vst3::iid::component))
        *object = &p.component;
    else if (vst3::sameUid(iid, vst3::iid::audioProcessor))
        *object = &p.processor;
    else if (vst3::sameUid(iid, vst3::iid::editController))
        *object = &p.controller;
    else if (vst3::sameUid(iid, vst3::iid::unitInfo))
        *object = &p.unitInfo;
    else
        return vst3::noInterface;
    addRef(p);
    return vst3::resultOk;
}

template <typename Table> tresult faceQuery(void* self, const uint8_t* iid, void** object)
{
    return queryInterface(recordOf<Table>(self), iid, object);
}
template <typename Table> uint32_t faceAddRef(void* self)
{
    return addRef(recordOf<Table>(self));
}
template <typename Table> uint32_t faceRelease(void* self)
{
    return release(recordOf<Table>(self));
}

// initialize and terminate are shared by the component and the controller
// faces: a host may call them on either, or on both.
tresult initialize(void*, void*)
{
    return vst3::resultOk;
}

tresult terminate(void*)
{
    return vst3::resultOk;
}

// ---- Component ---------------------------------------------------------------

Plugin& component(void* self)
{
    return recordOf<vst3::ComponentTable>(self);
}

// The audio buses: the main input and output of the plug-in's channels,
// and for the side-chain plug-in a second input, the key, a stereo aux bus.
constexpr int keyBus = 1;

int busCount(const Plugin& p, int32_t type, int32_t direction)
{
    if (type != vst3::mediaAudio)
        return 0;
    if (direction == vst3::busInput)
        return p.identity->keyChannels > 0 ? 2 : 1;
    return direction == vst3::busOutput ? 1 : 0;
}

// A bus's channels; 0 for no such bus.
int busChannels(const Plugin& p, int32_t type, int32_t direction, int32_t index)
{
    if (index < 0 || index >= busCount(p, type, direction))
        return 0;
    return index == keyBus ? p.identity->keyChannels : p.identity->mainChannels;
}

vst3::SpeakerArrangement arrangementOf(int channels)
{
    return channels == 1 ? vst3::arrangementMono : vst3::arrangementStereo;
}

const char* busName(const Plugin& p, int32_t direction, int32_t index)
{
    if (index == keyBus)
        return "Key";
    if (p.identity->mainChannels == 1)
        return direction == vst3::busInput ? "Mono In" : "Mono Out";
    return direction == vst3::busInput ? "Stereo In" : "Stereo Out";
}

const vst3::ComponentTable componentTable = {
    faceQuery<vst3::ComponentTable>,
    faceAddRef<vst3::ComponentTable>,
    faceRelease<vst3::ComponentTable>,
    initialize,
    terminate,
    // One class: the controller is this record, found through the component.
    [](void*, uint8_t*) -> tresult { return vst3::resultFalse; },
    [](void*, int32_t) -> tresult { return vst3::resultOk; },
    [](void* self, int32_t type, int32_t direction) -> int32_t {
        return busCount(component(self), type, direction);
    },
    [](void* self, int32_t type, int32_t direction, int32_t index, vst3::BusInfo* bus) -> tresult {
        const Plugin& p = component(self);
        const int channels = busChannels(p, type, direction, index);
        if (bus == nullptr || channels == 0)
            return vst3::invalidArgument;
        bus->mediaType = vst3::mediaAudio;
        bus->direction = direction;
        bus->channelCount = channels;
        toUtf16(bus->name, busName(p, direction, index));
        // The key is VST 3's side-chain input: an aux bus, off until the host turns it on.
        bus->busType = index == keyBus ? vst3::busAux : vst3::busMain;
        bus->flags = index == keyBus ? 0u : static_cast<uint32_t>(vst3::busDefaultActive);
        return vst3::resultOk;
    },
    [](void*, vst3::RoutingInfo*, vst3::RoutingInfo*) -> tresult { return vst3::notImplemented; },
    // Whether a bus is on changes nothing: the key of a host that passes no
    // key buffers is silence.
    [](void* self, int32_t type, int32_t direction, int32_t index, vst3::TBool) -> tresult {
        return busChannels(component(self), type, direction, index) > 0 ? vst3::resultOk
                                                                        : vst3::invalidArgument;
    },
    // Activation starts the signal state from silence, as a VST 2 resume does.
    [](void* self, vst3::TBool state) -> tresult {
        if (state != 0)
            component(self).resetRequested.store(true);
        return vst3::resultOk;
    },
    [](void* self, void* stream) -> tresult { return loadState(component(self), stream); },
    [](void* self, void* stream) -> tresult { return saveState(component(self), stream); },
};

// ---- Audio processor -------------------------------------------------------------

Plugin& processor(void* self)
{
    return recordOf<vst3::ProcessorTable>(self);
}

// A host's queue as the audio thread follows it through a block.
struct Cursor {
    void* queue;
    int index; // parameter index, or programIndex
    int32_t points;
    int32_t next; // the next point to take
    int32_t offset; // its frame
    double value;
};

bool fetch(Cursor& c)
{
    while (c.next < c.points) {
        int32_t offset = 0;
        double value = 0.0;
        if (vst3::tableOf<vst3::ParamValueQueueTable>(c.queue).getPoint(c.queue, c.next, &offset, &value)
            == vst3::resultOk) {
            c.offset = offset < 0 ? 0 : offset;
            c.value = value;
            return true;
        }
        ++c.next;
    }
    return false;
}

int gather(vst3::ParameterChanges* changes, Cursor (&cursors)[maxQueues])
{
    if (changes == nullptr)
        return 0;
    const vst3::ParameterChangesTable& t = *changes->table;
    int32_t count = t.getParameterCount(changes);
    count = count < 0 ? 0 : (count > maxQueues ? maxQueues : count);
    int n = 0;
    for (int32_t i = 0; i < count; ++i) {
        vst3::ParamValueQueue* queue = t.getParameterData(changes, i);
        if (queue == nullptr)
            continue;
        Cursor& c = cursors[n];
        c.queue = queue;
        c.index = indexOf(queue->table->getParameterId(queue));
        c.points = queue->table->getPointCount(queue);
        c.next = 0;
        if (c.index >= 0 && fetch(c))
            ++n;
    }
    return n;
}

// Takes every point at or before frame; answers the frame of the next one
// after it, or end.
int32_t takePoints(Plugin& p, Cursor* cursors, int n, int32_t frame, int32_t end)
{
    int32_t next = end;
    for (int i = 0; i < n; ++i) {
        Cursor& c = cursors[i];
        while (c.next < c.points && c.offset <= frame) {
            setValue(p, c.index, c.value);
            ++c.next;
            if (!fetch(c))
                break;
        }
        if (c.next < c.points && c.offset < next)
            next = c.offset;
    }
    return next;
}

// The readings at the block's last frame, for the host to show.
void reportReadings(Plugin& p, vst3::ParameterChanges* out, int32_t frames)
{
    if (out == nullptr)
        return;
    for (int i = 0; i < kiln::readingCount; ++i) {
        const int index = kiln::readingParameter(i);
        const vst3::ParamID id = static_cast<vst3::ParamID>(parameterTable[index].vst3Id);
        int32_t at = 0;
        vst3::ParamValueQueue* queue = out->table->addParameterData(out, &id, &at);
        if (queue != nullptr)
            queue->table->addPoint(
                queue, frames > 0 ? frames - 1 : 0, static_cast<double>(p.values[index].load()), &at);
    }
}

uint64_t silentChannels(float* const* channels, int channelCount, int32_t frames)
{
    uint64_t flags = 0;
    for (int c = 0; c < channelCount; ++c) {
        bool silent = true;
        for (int32_t i = 0; i < frames && silent; ++i)
            silent = channels[c][i] == 0.0f;
        flags |= silent ? uint64_t { 1 } << c : 0;
    }
    return flags;
}

// The main bus with the plug-in's channels, every one of them there.
bool hasMain(const vst3::AudioBusBuffers* buses, int32_t count, int channels)
{
    if (buses == nullptr || count < 1 || buses[0].numChannels != channels
        || buses[0].channelBuffers32 == nullptr)
        return false;
    for (int c = 0; c < channels; ++c)
        if (buses[0].channelBuffers32[c] == nullptr)
            return false;
    return true;
}

// The key's channels as the host passes them; a channel it does not pass
// (no key bus, fewer channels, null buffers) is null, which is silence.
void keyChannels(const vst3::ProcessData& data, const float* (&key)[2])
{
    key[0] = key[1] = nullptr;
    if (data.inputs == nullptr || data.numInputs <= keyBus
        || data.inputs[keyBus].channelBuffers32 == nullptr)
        return;
    const vst3::AudioBusBuffers& bus = data.inputs[keyBus];
    for (int c = 0; c < 2 && c < bus.numChannels; ++c)
        key[c] = bus.channelBuffers32[c];
}

tresult process(Plugin& p, vst3::ProcessData* data)
{
    if (data == nullptr)
        return vst3::invalidArgument;
    if (data->symbolicSampleSize != vst3::sample32)
        return vst3::resultFalse;
    if (p.resetRequested.exchange(false)) {
        p.rate = p.requestedRate.load();
        p.dsp.prepare(p.rate);
    }
    Cursor cursors[maxQueues];
    const int queues = gather(data->inputParameterChanges, cursors);
    const int32_t frames = data->numSamples;
    // A block without audio (hosts flush parameters so) takes every point.
    const int channels = p.identity->mainChannels;
    if (frames <= 0 || !hasMain(data->inputs, data->numInputs, channels)
        || !hasMain(data->outputs, data->numOutputs, channels)) {
        takePoints(p, cursors, queues, INT32_MAX, INT32_MAX);
        return vst3::resultOk;
    }
    float* const* in = data->inputs[0].channelBuffers32;
    float* const* out = data->outputs[0].channelBuffers32;
    const float* key[2];
    keyChannels(*data, key);
    kiln::Parameters settings {};
    for (int32_t frame = 0; frame < frames;) {
        const int32_t next = takePoints(p, cursors, queues, frame, frames);
        settings = parameters(p);
        p.dsp.setParameters(settings);
        controls::processBlock(p.dsp, p.identity->kind, in, key, out,
            static_cast<uint32_t>(frame), static_cast<uint32_t>(next - frame));
        frame = next;
    }
    // Points past the block's end hold from its end.
    takePoints(p, cursors, queues, INT32_MAX, INT32_MAX);
    data->outputs[0].silenceFlags = silentChannels(out, channels, frames);
    controls::publishReadings(p, settings);
    reportReadings(p, data->outputParameterChanges, frames);
    return vst3::resultOk;
}

const vst3::ProcessorTable processorTable = {
    faceQuery<vst3::ProcessorTable>,
    faceAddRef<vst3::ProcessorTable>,
    faceRelease<vst3::ProcessorTable>,
    // The buses as they are (stereo in and out; mono in and out; stereo in
    // and key, stereo out); anything else is refused and changes nothing.
    [](void* self, vst3::SpeakerArrangement* inputs, int32_t numIns,
        vst3::SpeakerArrangement* outputs, int32_t numOuts) -> tresult {
        const Plugin& p = processor(self);
        if (inputs == nullptr || outputs == nullptr
            || numIns != busCount(p, vst3::mediaAudio, vst3::busInput)
            || numOuts != busCount(p, vst3::mediaAudio, vst3::busOutput))
            return vst3::resultFalse;
        for (int32_t i = 0; i < numIns; ++i)
            if (inputs[i] != arrangementOf(busChannels(p, vst3::mediaAudio, vst3::busInput, i)))
                return vst3::resultFalse;
        return outputs[0] == arrangementOf(busChannels(p, vst3::mediaAudio, vst3::busOutput, 0))
            ? vst3::resultTrue
            : vst3::resultFalse;
    },
    [](void* self, int32_t direction, int32_t index, vst3::SpeakerArrangement* arr) -> tresult {
        const int channels = busChannels(processor(self), vst3::mediaAudio, direction, index);
        if (arr == nullptr || channels == 0)
            return vst3::invalidArgument;
        *arr = arrangementOf(channels);
        return vst3::resultOk;
    },
    // 32-bit samples only: a host that asks for 64-bit is told no here.
    [](void*, int32_t size) -> tresult {
        return size == vst3::sample32 ? vst3::resultTrue : vst3::resultFalse;
    },
    [](void*) -> uint32_t { return static_cast<uint32_t>(kiln::OptoDSP::latencySamples); },
    [](void* self, vst3::ProcessSetup* setup) -> tresult {
        // Written so that NaN, which fails every comparison, is refused too.
        if (setup == nullptr || setup->symbolicSampleSize != vst3::sample32
            || !(setup->sampleRate >= lowestRateHz && setup->sampleRate <= highestRateHz)
            || setup->maxSamplesPerBlock < 1)
            return vst3::resultFalse;
        Plugin& p = processor(self);
        p.requestedRate.store(setup->sampleRate);
        p.resetRequested.store(true);
        return vst3::resultOk;
    },
    [](void*, vst3::TBool) -> tresult { return vst3::resultOk; },
    [](void* self, vst3::ProcessData* data) -> tresult { return process(processor(self), data); },
    [](void*) -> uint32_t { return tailFrames; },
};

// ---- Edit controller -----------------------------------------------------------

Plugin& controllerOf(void* self)
{
    return recordOf<vst3::ControllerTable>(self);
}

int32_t flagsOf(const kiln::ParameterSet& table, int index)
{
    if (index == programIndex)
        return vst3::paramCanAutomate | vst3::paramIsList | vst3::paramIsProgramChange;
    const kiln::ParameterInfo& info = table[index];
    int32_t flags = info.automatable ? vst3::paramCanAutomate : 0;
    if (info.kind == Kind::reading || info.kind == Kind::fixed)
        flags |= vst3::paramIsReadOnly;
    if (info.kind == Kind::stepped && info.mapping == kiln::Mapping::steps)
        flags |= vst3::paramIsList;
    if (index == param::bypass)
        flags |= vst3::paramIsBypass;
    return flags;
}

tresult parameterInfo(const kiln::ParameterSet& table, int32_t index, vst3::ParameterInfo* info)
{
    if (info == nullptr || index < 0 || index >= vst3ParameterCount)
        return vst3::invalidArgument;
    std::memset(info, 0, sizeof *info);
    info->unitId = vst3::rootUnitId;
    info->flags = flagsOf(table, index);
    if (index == programIndex) {
        info->id = static_cast<vst3::ParamID>(kiln::vst3ProgramId);
        toUtf16(info->title, "Program");
        toUtf16(info->shortTitle, "Program");
        toUtf16(info->units, "");
        info->stepCount = programCount - 1;
        info->defaultNormalizedValue = 0.0;
        return vst3::resultOk;
    }
    const kiln::ParameterInfo& p = table[index];
    // The ids are the stereo plug-in's in all three (the side-chain plug-in's
    // SC Src row names no format's id of its own).
    info->id = static_cast<vst3::ParamID>(parameterTable[index].vst3Id);
    toUtf16(info->title, p.name);
    toUtf16(info->shortTitle, p.name);
    toUtf16(info->units, p.label);
    info->stepCount = p.kind == Kind::stepped ? p.span : 0;
    info->defaultNormalizedValue = static_cast<double>(p.defaultValue);
    return vst3::resultOk;
}

// A plain value: a detent's or program's number, else the value in its shown units.
double toPlain(const kiln::ParameterSet& table, int index, double n)
{
    if (index == programIndex)
        return static_cast<double>(programOf(n));
    const kiln::ParameterInfo& info = table[index];
    const float kept = clamp01(n);
    switch (info.kind) {
    case Kind::stepped:
        return static_cast<double>(controls::detentOf(info, kept));
    case Kind::fixed:
        return 0.0;
    case Kind::continuous:
        return static_cast<double>(controls::physical(info, kept) * info.displayScale);
    case Kind::reading:
        break;
    }
    return static_cast<double>(info.lo + kept * (info.hi - info.lo));
}

double toNormalised(const kiln::ParameterSet& table, int index, double plain)
{
    if (!std::isfinite(plain))
        return 0.0;
    if (index == programIndex)
        return static_cast<double>(clamp01(plain / (programCount - 1)));
    const kiln::ParameterInfo& info = table[index];
    const double lo = info.lo, hi = info.hi;
    switch (info.kind) {
    case Kind::stepped:
        return static_cast<double>(clamp01(plain / info.span));
    case Kind::fixed:
        return 0.0;
    case Kind::continuous:
        return inverse(info, plain / static_cast<double>(info.displayScale));
    case Kind::reading:
        break;
    }
    return static_cast<double>(clamp01((plain - lo) / (hi - lo)));
}

const vst3::ControllerTable controllerTable = {
    faceQuery<vst3::ControllerTable>,
    faceAddRef<vst3::ControllerTable>,
    faceRelease<vst3::ControllerTable>,
    initialize,
    terminate,
    // The component's state, handed over by the host: the same record already holds it, but
    // a state that is not ours is refused here too.
    [](void* self, void* stream) -> tresult { return loadState(controllerOf(self), stream); },
    [](void* self, void* stream) -> tresult { return loadState(controllerOf(self), stream); },
    [](void* self, void* stream) -> tresult { return saveState(controllerOf(self), stream); },
    [](void*) -> int32_t { return vst3ParameterCount; },
    [](void* self, int32_t index, vst3::ParameterInfo* info) -> tresult {
        return parameterInfo(*controllerOf(self).table, index, info);
    },
    [](void* self, vst3::ParamID id, vst3::ParamValue value, vst3::char16* string) -> tresult {
        const int index = indexOf(id);
        if (index < 0 || string == nullptr)
            return vst3::invalidArgument;
        char text[64];
        // A reading at its current value shows what the VST 2 shell shows.
        const Plugin& p = controllerOf(self);
        if (index != programIndex && parameterTable[index].kind == Kind::reading
            && static_cast<float>(value) == p.values[index].load())
            describeReading(p, index, text, sizeof text);
        else
            describe(*p.table, index, value, text, sizeof text);
        toUtf16(string, text);
        return vst3::resultOk;
    },
    [](void* self, vst3::ParamID id, vst3::char16* string, vst3::ParamValue* value) -> tresult {
        const int index = indexOf(id);
        char text[128];
        double n = 0.0;
        if (index < 0 || value == nullptr || !fromUtf16(string, text, sizeof text)
            || !parse(*controllerOf(self).table, index, text, n))
            return vst3::resultFalse;
        *value = n;
        return vst3::resultOk;
    },
    [](void* self, vst3::ParamID id, vst3::ParamValue value) -> vst3::ParamValue {
        const int index = indexOf(id);
        return index < 0 ? 0.0 : toPlain(*controllerOf(self).table, index, value);
    },
    [](void* self, vst3::ParamID id, vst3::ParamValue plain) -> vst3::ParamValue {
        const int index = indexOf(id);
        return index < 0 ? 0.0 : toNormalised(*controllerOf(self).table, index, plain);
    },
    [](void* self, vst3::ParamID id) -> vst3::ParamValue {
        const int index = indexOf(id);
        return index < 0 ? 0.0 : valueOf(controllerOf(self), index);
    },
    [](void* self, vst3::ParamID id, vst3::ParamValue value) -> tresult {
        Plugin& p = controllerOf(self);
        const int index = indexOf(id);
        if (index < 0)
            return vst3::invalidArgument;
        const int before = p.program.load();
        if (!setValue(p, index, value))
            return vst3::resultFalse;
        if (index == programIndex && p.program.load() != before)
            valuesChanged(p);
        return vst3::resultOk;
    },
    [](void* self, void* handler) -> tresult {
        if (handler != nullptr)
            vst3::tableOf<vst3::ComponentHandlerTable>(handler).addRef(handler);
        void* old = controllerOf(self).handler.exchange(handler);
        if (old != nullptr)
            vst3::tableOf<vst3::ComponentHandlerTable>(old).release(old);
        return vst3::resultOk;
    },
    // No editor: hosts show their generic view.
    [](void*, const char*) -> void* { return nullptr; },
};

// ---- Unit info: the factory programs as one program list --------------------------

const vst3::UnitInfoTable unitInfoTable = {
    faceQuery<vst3::UnitInfoTable>,
    faceAddRef<vst3::UnitInfoTable>,
    faceRelease<vst3::UnitInfoTable>,
    [](void*) -> int32_t { return 1; },
    [](void*, int32_t index, vst3::UnitInfo* info) -> tresult {
        if (index != 0 || info == nullptr)
            return vst3::invalidArgument;
        info->id = vst3::rootUnitId;
        info->parentUnitId = vst3::noParentUnitId;
        toUtf16(info->name, "Root");
        info->programListId = programListId;
        return vst3::resultOk;
    },
    [](void*) -> int32_t { return 1; },
    [](void*, int32_t index, vst3::ProgramListInfo* info) -> tresult {
        if (index != 0 || info == nullptr)
            return vst3::invalidArgument;
        info->id = programListId;
        toUtf16(info->name, "Factory Programs");
        info->programCount = programCount;
        return vst3::resultOk;
    },
    [](void*, int32_t listId, int32_t index, vst3::char16* name) -> tresult {
        if (listId != programListId || index < 0 || index >= programCount || name == nullptr)
            return vst3::invalidArgument;
        toUtf16(name, factory::presets[index].name);
        return vst3::resultOk;
    },
    [](void*, int32_t, int32_t, const char*, vst3::char16*) -> tresult { return vst3::resultFalse; },
    [](void*, int32_t, int32_t) -> tresult { return vst3::resultFalse; },
    [](void*, int32_t, int32_t, int16_t, vst3::char16*) -> tresult { return vst3::resultFalse; },
    [](void*) -> int32_t { return vst3::rootUnitId; },
    [](void*, int32_t id) -> tresult {
        return id == vst3::rootUnitId ? vst3::resultOk : vst3::invalidArgument;
    },
    [](void*, int32_t, int32_t, int32_t, int32_t, int32_t* unit) -> tresult {
        if (unit == nullptr)
            return vst3::invalidArgument;
        *unit = vst3::rootUnitId;
        return vst3::resultOk;
    },
    [](void*, int32_t, int32_t, void*) -> tresult { return vst3::notImplemented; },
};

// ---- Construction --------------------------------------------------------------

Plugin* create(const variant::Identity& identity)
{
    void* memory = std::malloc(sizeof(Plugin));
    if (memory == nullptr)
        return nullptr;
    Plugin* p = new (memory) Plugin;
    p->component.table = &componentTable;
    p->processor.table = &processorTable;
    p->controller.table = &controllerTable;
    p->unitInfo.table = &unitInfoTable;
    p->references.store(1);
    p->identity = &identity;
    p->table = &parameterSets[static_cast<int>(identity.kind)];
    for (int i = 0; i < parameterCount; ++i)
        p->values[i].store((*p->table)[i].defaultValue);
    p->meterDb[0].store(parameterTable[param::grReading].fallback);
    p->meterDb[1].store(parameterTable[param::inputReading].fallback);
    p->meterDb[2].store(parameterTable[param::outputReading].fallback);
    p->program.store(0);
    p->resetRequested.store(true);
    p->requestedRate.store(44100.0);
    p->handler.store(nullptr);
    p->rate = 44100.0;
    return p;
}

// ---- Factory -------------------------------------------------------------------

void fillClassInfo(const variant::Identity& identity, uint8_t* cid, int32_t& cardinality,
    char* category, char* name)
{
    std::memcpy(cid, identity.vst3Class, 16);
    cardinality = vst3::manyInstances;
    controls::copyText(category, vst3::audioEffectCategory, 32);
    controls::copyText(name, identity.name, 64);
}

// The plug-in of a class id, or null.
const variant::Identity* identityOf(const char* cid)
{
    for (const variant::Identity* identity : variant::all)
        if (std::memcmp(cid, identity->vst3Class, 16) == 0)
            return identity;
    return nullptr;
}

// The factory lives as long as the module: its references are not counted.
const vst3::FactoryTable factoryTable = {
    [](void* self, const uint8_t* iid, void** object) -> tresult {
        if (object == nullptr)
            return vst3::invalidArgument;
        if (iid != nullptr
            && (vst3::sameUid(iid, vst3::iid::unknown) || vst3::sameUid(iid, vst3::iid::pluginFactory)
                || vst3::sameUid(iid, vst3::iid::pluginFactory2))) {
            *object = self;
            return vst3::resultOk;
        }
        *object = nullptr;
        return vst3::noInterface;
    },
    [](void*) -> uint32_t { return 1; },
    [](void*) -> uint32_t { return 1; },
    [](void*, vst3::PFactoryInfo* info) -> tresult {
        if (info == nullptr)
            return vst3::invalidArgument;
        controls::copyText(info->vendor, vendorName, sizeof info->vendor);
        controls::copyText(info->url, vendorUrl, sizeof info->url);
        controls::copyText(info->email, "", sizeof info->email);
        info->flags = 0;
        return vst3::resultOk;
    },
    [](void*) -> int32_t { return classCount; },
    [](void*, int32_t index, vst3::PClassInfo* info) -> tresult {
        if (index < 0 || index >= classCount || info == nullptr)
            return vst3::invalidArgument;
        fillClassInfo(
            *variant::all[index], info->cid, info->cardinality, info->category, info->name);
        return vst3::resultOk;
    },
    [](void*, const char* cid, const char* iid, void** object) -> tresult {
        if (object == nullptr)
            return vst3::invalidArgument;
        *object = nullptr;
        const variant::Identity* identity = cid != nullptr ? identityOf(cid) : nullptr;
        if (identity == nullptr || iid == nullptr)
            return vst3::noInterface;
        Plugin* p = create(*identity);
        if (p == nullptr)
            return vst3::outOfMemory;
        const tresult result = queryInterface(*p, reinterpret_cast<const uint8_t*>(iid), object);
        release(*p); // the reference the query took is the caller's
        return result;
    },
    [](void*, int32_t index, vst3::PClassInfo2* info) -> tresult {
        if (index < 0 || index >= classCount || info == nullptr)
            return vst3::invalidArgument;
        std::memset(info, 0, sizeof *info);
        const variant::Identity& identity = *variant::all[index];
        fillClassInfo(identity, info->cid, info->cardinality, info->category, info->name);
        info->classFlags = 0; // processor and controller are one object
        controls::copyText(
            info->subCategories, identity.vst3SubCategories, sizeof info->subCategories);
        controls::copyText(info->vendor, vendorName, sizeof info->vendor);
        controls::copyText(info->version, versionText, sizeof info->version);
        controls::copyText(info->sdkVersion, interfaceVersion, sizeof info->sdkVersion);
        return vst3::resultOk;
    },
};

vst3::Object<vst3::FactoryTable> theFactory = { &factoryTable };

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* GetPluginFactory()
{
    return &theFactory;
}

__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
    return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
    return true;
}

} // extern "C"
