// Fuzz target: arbitrary bytes handed to the CLAP shell's state load, of any
// of the three plug-ins the one object holds (Variant.h), through a stream
// that hands them out a few at a time.
//
// Two instances of one plug-in, A and B, get the same values by flush; then
// only A is offered the bytes. A refused state must leave A saving exactly
// what B saves; an accepted one must leave every parameter in its range, be
// what A then saves, byte for byte (the plug-in keeps what it read to the
// bit, its own identity word included), and B must take it too, while each
// of the other two plug-ins, after the same flush, refuses it and saves
// what it saved before. The plug-in never reads past the state it takes.
//
// Input: flags, then the bytes.
//   flags bits 0..2  the largest read the stream answers, 1 to 8 bytes, or
//                    (7) all that is asked
//   flags bit 3      seal the block: write the right checksum at bytes 64..67
//   flags bit 4      set two settings by flush first
//   flags bits 5..6  the plug-in: 0 (and 3) stereo, 1 mono, 2 side-chain
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ClapABI.h"
#include "FuzzSupport.h"
#include "ParameterTable.h"
#include "Variant.h"

extern "C" const clap::PluginEntry clap_entry;

namespace {

struct Stream {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t chunk;
};

std::vector<uint8_t> save(const clap::Plugin* plugin, const clap::PluginState* state)
{
    std::vector<uint8_t> out;
    const clap::OutputStream stream
        = { &out, [](const clap::OutputStream* s, const void* data, uint64_t size) -> int64_t {
               auto& v = *static_cast<std::vector<uint8_t>*>(s->ctx);
               const auto* p = static_cast<const uint8_t*>(data);
               v.insert(v.end(), p, p + size);
               return static_cast<int64_t>(size);
           } };
    FUZZ_CHECK(state->save(plugin, &stream), "save refused");
    return out;
}

bool load(const clap::Plugin* plugin, const clap::PluginState* state, Stream& input)
{
    const clap::InputStream stream
        = { &input, [](const clap::InputStream* s, void* buffer, uint64_t size) -> int64_t {
               Stream& in = *static_cast<Stream*>(s->ctx);
               const size_t n = std::min({ static_cast<size_t>(size), in.size - in.at, in.chunk });
               if (n > 0)
                std::memcpy(buffer, in.data + in.at, n);
               in.at += n;
               return static_cast<int64_t>(n);
           } };
    return state->load(plugin, &stream);
}

struct Instance {
    Instance(const clap::Host* host, const variant::Identity& identity)
    {
        const auto* factory
            = static_cast<const clap::PluginFactory*>(clap_entry.getFactory(clap::pluginFactoryId));
        plugin = factory->createPlugin(factory, host, identity.clapId);
        FUZZ_CHECK(plugin != nullptr && plugin->init(plugin), "no instance of %s", identity.name);
        state = static_cast<const clap::PluginState*>(plugin->getExtension(plugin, clap::extState));
        params
            = static_cast<const clap::PluginParams*>(plugin->getExtension(plugin, clap::extParams));
    }
    ~Instance() { plugin->destroy(plugin); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void set(const clap::EventParamValue (&events)[2]) const
    {
        const clap::InputEvents in = { const_cast<clap::EventParamValue*>(events),
            [](const clap::InputEvents*) { return 2u; },
            [](const clap::InputEvents* list, uint32_t i) -> const clap::EventHeader* {
                return &static_cast<const clap::EventParamValue*>(list->ctx)[i].header;
            } };
        params->flush(plugin, &in, nullptr);
    }

    const clap::Plugin* plugin;
    const clap::PluginState* state;
    const clap::PluginParams* params;
};

clap::EventParamValue event(int index, double value)
{
    clap::EventParamValue e {};
    e.header = { sizeof e, 0, clap::coreEventSpace, clap::eventParamValue, 0 };
    e.paramId = static_cast<clap::Id>(kiln::parameterTable[index].clapId);
    e.noteId = -1;
    e.value = value;
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if ((flags & 8) != 0 && bytes.size() >= 68)
        fuzz::put(bytes.data() + 64, static_cast<uint32_t>(crc32(0, bytes.data(), 64)));
    const size_t chunk = (flags & 7) == 7 ? ~size_t { 0 } : static_cast<size_t>(flags & 7) + 1;

    static const clap::Host host = { clap::version, nullptr, "fuzz", "Varnholt", "", "1",
        [](const clap::Host*, const char*) -> const void* { return nullptr; },
        [](const clap::Host*) {}, [](const clap::Host*) {}, [](const clap::Host*) {} };
    static const bool initialised = clap_entry.init("");
    FUZZ_CHECK(initialised, "the entry refused to initialise");
    const variant::Identity& identity = *variant::all[((flags >> 5) & 3) % 3];
    const clap::EventParamValue events[2]
        = { event(kiln::parameter::gain, 4.5), event(kiln::parameter::meter, 2.0) };
    Instance a(&host, identity), b(&host, identity);
    if ((flags & 16) != 0) {
        a.set(events);
        b.set(events);
    }
    const std::vector<uint8_t> before = save(b.plugin, b.state);
    Stream input = { bytes.data(), bytes.size(), 0, chunk };
    const bool taken = load(a.plugin, a.state, input);
    const std::vector<uint8_t> after = save(a.plugin, a.state);
    if (!taken) {
        FUZZ_CHECK(after == before, "a refused state changed the instance");
        return 0;
    }
    // What it took lies in every parameter's range.
    for (uint32_t i = 0; i < a.params->count(a.plugin); ++i) {
        clap::ParamInfo info {};
        double value = 0.0;
        FUZZ_CHECK(a.params->getInfo(a.plugin, i, &info)
                && a.params->getValue(a.plugin, info.id, &value) && value >= info.minValue
                && value <= info.maxValue,
            "parameter %u holds %g after a state load", static_cast<unsigned>(i), value);
    }
    FUZZ_CHECK(input.at == after.size() && std::equal(after.begin(), after.end(), bytes.begin()),
        "an accepted state is not what the instance saves");
    Stream again = { after.data(), after.size(), 0, chunk };
    FUZZ_CHECK(load(b.plugin, b.state, again), "a saved state was refused");
    FUZZ_CHECK(save(b.plugin, b.state) == after, "a loaded state saves differently");
    // The state it saves, offered to each other plug-in after the same flush.
    for (const variant::Identity* other : variant::all) {
        if (other == &identity)
            continue;
        Instance c(&host, *other);
        if ((flags & 16) != 0)
            c.set(events);
        const std::vector<uint8_t> own = save(c.plugin, c.state);
        Stream offered = { after.data(), after.size(), 0, chunk };
        FUZZ_CHECK(!load(c.plugin, c.state, offered), "%s takes the state of %s", other->name,
            identity.name);
        FUZZ_CHECK(save(c.plugin, c.state) == own, "%s refuses the state of %s but changes",
            other->name, identity.name);
    }
    return 0;
}
