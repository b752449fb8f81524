// The LV2 shell around kiln::OptoDSP: the same engine, parameter
// description and conversion as the VST 2 shell, with the stored settings as
// control ports in their physical units.
//
// A port's value is taken once per run() call: a finite value is clamped to
// the port's range (a stepped control to its nearest detent) and kept; a
// value that is not finite leaves the last one kept, as the VST 2 shell
// ignores such a write. run() allocates nothing, takes no lock and makes no
// system call (hardRTCapable); the plug-in requires no host feature.
//
// The one object holds the three plug-ins of the bundle (Variant.h): the
// callbacks are built once for each, with its own port layout (Lv2Ports.h).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <lv2/core/lv2.h>

#include "Controls.h"
#include "EngineQuery.h"
#include "Lv2Ports.h"
#include "OptoDSP.h"
#include "ParameterTable.h"
#include "Variant.h"

namespace {

using kiln::Kind;
using kiln::parameterCount;
using kiln::parameterTable;
using kiln::stateCount;
namespace param = kiln::parameter;

constexpr double lowestRateHz = 8000.0;
constexpr double highestRateHz = 192000.0;

struct Plugin {
    const float* in[2];
    float* out[2];
    const float* key[2];
    const float* setting[stateCount]; // by state slot
    const float* enabled;
    float* reading[kiln::readingCount]; // in parameter order
    float* latency;
    float value[parameterCount]; // kept physical values, by parameter index
    bool hostEnabled;
    double rate;
    kiln::OptoDSP dsp;
};

static_assert(std::is_trivially_destructible<Plugin>::value, "cleanup hands the record to free()");
static_assert(alignof(Plugin) <= alignof(std::max_align_t), "malloc must align the record");

// A port value in the port's units as the engine takes it, or false when it
// is not finite and the kept value stands.
bool accept(const kiln::ParameterInfo& info, float port, float& kept)
{
    if (!std::isfinite(port))
        return false;
    switch (info.kind) {
    case Kind::continuous: {
        const float lo = info.lo * info.displayScale, hi = info.hi * info.displayScale;
        const float clamped = port > hi ? hi : (port < lo ? lo : port);
        kept = clamped / info.displayScale;
        return true;
    }
    case Kind::stepped:
        // A toggle follows LV2's rule: above zero is on.
        if (info.mapping == kiln::Mapping::toggle)
            kept = port > 0.0f ? 1.0f : 0.0f;
        else
            kept = info.stepValues[controls::nearestDetent(info, port)];
        return true;
    case Kind::fixed:
        kept = info.stepValues[0];
        return true;
    case Kind::reading:
        break;
    }
    return false;
}

float clamp(float x, float lo, float hi)
{
    return x > hi ? hi : (x < lo ? lo : x);
}

void publish(Plugin& p, const kiln::Parameters& settings)
{
    for (int i = 0; i < kiln::readingCount; ++i) {
        const int index = kiln::readingParameter(i);
        const kiln::ParameterInfo& info = parameterTable[index];
        if (p.reading[i] != nullptr)
            *p.reading[i] = clamp(controls::readingValue(p.dsp, settings,
                                      static_cast<int>(p.value[param::meter]), index),
                info.lo, info.hi);
    }
    if (p.latency != nullptr)
        *p.latency = static_cast<float>(kiln::OptoDSP::latencySamples);
}

template <variant::Kind kind>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*)
{
    constexpr kiln::ParameterSet parameters = variant::parametersOf(kind);
    // Written so that NaN, which fails every comparison, is refused too.
    if (!(rate >= lowestRateHz && rate <= highestRateHz))
        return nullptr;
    void* memory = std::malloc(sizeof(Plugin));
    if (memory == nullptr)
        return nullptr;
    Plugin* p = new (memory) Plugin;
    std::memset(p->in, 0, sizeof p->in);
    std::memset(p->out, 0, sizeof p->out);
    std::memset(p->key, 0, sizeof p->key);
    std::memset(p->setting, 0, sizeof p->setting);
    std::memset(p->reading, 0, sizeof p->reading);
    p->enabled = nullptr;
    p->latency = nullptr;
    for (float& v : p->value)
        v = 0.0f;
    // Until a host writes a port, the settings are the defaults (program 0).
    for (int slot = 0; slot < stateCount; ++slot) {
        const int index = kiln::slotParameter(slot);
        p->value[index] = controls::physical(parameters[index], parameters[index].defaultValue);
    }
    p->hostEnabled = true;
    p->rate = rate;
    p->dsp.prepare(rate);
    return p;
}

template <variant::Kind kind> void connectPort(LV2_Handle instance, uint32_t port, void* data)
{
    constexpr const lv2ports::Layout& layout = lv2ports::layoutOf(kind);
    Plugin& p = *static_cast<Plugin*>(instance);
    if (port >= static_cast<uint32_t>(layout.count))
        return;
    const lv2ports::Port& what = layout.port[port];
    switch (what.role) {
    case lv2ports::Role::audioIn:
        p.in[what.which] = static_cast<const float*>(data);
        break;
    case lv2ports::Role::audioOut:
        p.out[what.which] = static_cast<float*>(data);
        break;
    case lv2ports::Role::keyIn:
        p.key[what.which] = static_cast<const float*>(data);
        break;
    case lv2ports::Role::setting:
        p.setting[what.which] = static_cast<const float*>(data);
        break;
    case lv2ports::Role::enabled:
        p.enabled = static_cast<const float*>(data);
        break;
    case lv2ports::Role::reading:
        p.reading[what.which] = static_cast<float*>(data);
        break;
    case lv2ports::Role::latency:
        // Hosts read the latency before they first run the plug-in, to
        // compensate from the start: it holds from the moment it is connected.
        p.latency = static_cast<float*>(data);
        if (p.latency != nullptr)
            *p.latency = static_cast<float>(kiln::OptoDSP::latencySamples);
        break;
    }
}

// The host restarts processing: the signal state starts from silence, and
// the first block after it jumps to its settings, as after a VST 2 resume.
void activate(LV2_Handle instance)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    p.dsp.prepare(p.rate);
}

template <variant::Kind kind> void run(LV2_Handle instance, uint32_t frames)
{
    constexpr kiln::ParameterSet parameters = variant::parametersOf(kind);
    Plugin& p = *static_cast<Plugin*>(instance);
    for (int slot = 0; slot < stateCount; ++slot) {
        const int index = kiln::slotParameter(slot);
        if (p.setting[slot] != nullptr)
            accept(parameters[index], *p.setting[slot], p.value[index]);
    }
    if (p.enabled != nullptr && std::isfinite(*p.enabled))
        p.hostEnabled = *p.enabled > 0.0f;

    kiln::Parameters settings = controls::engineParameters(p.value);
    if (!settings.bypass)
        settings.bypass = !p.hostEnabled;

    // A host that has not connected the audio yet still gets its readings;
    // a key input it has not connected is silence.
    constexpr int channels = variant::of(kind).mainChannels;
    bool connected = frames > 0;
    for (int c = 0; c < channels; ++c)
        connected = connected && p.in[c] != nullptr && p.out[c] != nullptr;
    if (connected) {
        p.dsp.setParameters(settings);
        controls::processBlock(p.dsp, kind, p.in, p.key, p.out, 0, frames);
    }
    publish(p, settings);
}

void deactivate(LV2_Handle)
{
}

void cleanup(LV2_Handle instance)
{
    Plugin* p = static_cast<Plugin*>(instance);
    p->~Plugin();
    std::free(p);
}

const char* targetName(void* instance)
{
    return static_cast<Plugin*>(instance)->dsp.targetName();
}

const enginequery::TargetInterface targetInterface = { targetName };

const void* extensionData(const char* uri)
{
    if (uri != nullptr && std::strcmp(uri, enginequery::lv2TargetUri) == 0)
        return &targetInterface;
    return nullptr;
}

template <variant::Kind kind> constexpr LV2_Descriptor describe()
{
    return {
        variant::of(kind).lv2Uri,
        instantiate<kind>,
        connectPort<kind>,
        activate,
        run<kind>,
        deactivate,
        cleanup,
        extensionData,
    };
}

// In the order of Variant.h: the stereo plug-in first, as it always was.
const LV2_Descriptor descriptors[] = { describe<variant::Kind::stereo>(),
    describe<variant::Kind::mono>(), describe<variant::Kind::sidechain>() };

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : nullptr;
}
