// The CLAP shell through our own CLAP host: identity and factories, audio
// ports, parameters and their texts (against the VST 2 shell's), presets,
// state, latency; every call on the thread the interface gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "ClapTestHost.h"
#include "Controls.h"
#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "TestHost.h"

using namespace claptest;
using kiln::Kind;
using kiln::parameterTable;
namespace param = kiln::parameter;

namespace {

constexpr clap::Id hostBypass = static_cast<clap::Id>(kiln::clapHostBypassId);

clap::Id idOf(int index)
{
    return static_cast<clap::Id>(parameterTable[index].clapId);
}

// A VST 2 host's normalised value as the CLAP value of the same setting.
double hostValue(int index, float normalised)
{
    const kiln::ParameterInfo& t = parameterTable[index];
    const float engine = controls::physical(t, normalised);
    if (t.kind == Kind::continuous)
        return static_cast<double>(engine) * static_cast<double>(t.displayScale);
    return t.kind == Kind::fixed ? 0.0 : controls::nearestDetent(t, engine);
}

// The host's thread checks see calls made on the wrong thread.
TEST(ClapThreads, TheHostSeesCallsOnTheWrongThread)
{
    Host host;
    host.onMain("on the main thread");
    EXPECT_TRUE(host.violations().empty());
    host.onAudio("process");
    std::thread([&host] { host.onMain("params.rescan"); }).join();
    ASSERT_EQ(host.violations().size(), 2u);
    EXPECT_EQ(host.violations()[0], "process off the audio thread");
    EXPECT_EQ(host.violations()[1], "params.rescan off the main thread");
}

// The factory lists the three plug-ins, Marrowlight first as it always was.
TEST(ClapIdentity, TheEntryOffersThreePluginsAndThePresetFactory)
{
    const clap::PluginEntry& e = entry();
    EXPECT_EQ(e.clapVersion.major, 1u);
    EXPECT_EQ(e.getFactory("no.such.factory"), nullptr);
    const struct {
        const char* id;
        const char* name;
        const char* features;
    } plugins[] = {
        { "com.varnholt.marrowlight", "Marrowlight", "audio-effect compressor stereo " },
        { "com.varnholt.marrowlight-mono", "Marrowlight Mono", "audio-effect compressor mono " },
        { "com.varnholt.marrowlight-sc", "Marrowlight SC", "audio-effect compressor stereo " },
    };
    const clap::PluginFactory& f = pluginFactory();
    ASSERT_EQ(f.getPluginCount(&f), 3u);
    EXPECT_EQ(f.getPluginDescriptor(&f, 3), nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(plugins[i].name);
        const clap::PluginDescriptor& d = *f.getPluginDescriptor(&f, i);
        EXPECT_STREQ(d.id, plugins[i].id);
        EXPECT_STREQ(d.name, plugins[i].name);
        EXPECT_STREQ(d.vendor, "Varnholt");
        EXPECT_STREQ(d.version, "1.2.0");
        std::string features;
        for (const char* const* feature = d.features; *feature != nullptr; ++feature)
            features += std::string(*feature) + " ";
        EXPECT_EQ(features, plugins[i].features);
        Host host;
        ASSERT_TRUE(host.create(d.id));
        EXPECT_EQ(host.plugin()->desc, &d);
    }
    EXPECT_NE(e.getFactory(clap::presetDiscoveryFactoryId), nullptr);
    EXPECT_EQ(e.getFactory(clap::presetDiscoveryFactoryId),
        e.getFactory(clap::presetDiscoveryFactoryIdCompat));

    Host wrongId;
    EXPECT_FALSE(wrongId.create("com.varnholt.other"));
    EXPECT_EQ(wrongId.plugin(), nullptr);
}

// Each plug-in's audio ports: a main port each way, in place, of two
// channels (one in Marrowlight Mono); Marrowlight SC's key a second input,
// stereo, not the main one.
TEST(ClapIdentity, EachPluginsAudioPorts)
{
    const struct {
        const char* id;
        bool input;
        uint32_t index;
        const char* name;
        uint32_t channels;
        const char* type;
        bool main;
        bool inPlace;
    } cases[] = {
        { stereoId, true, 0, "Input", 2, clap::portStereo, true, true },
        { stereoId, false, 0, "Output", 2, clap::portStereo, true, true },
        { monoId, true, 0, "Input", 1, "mono", true, true },
        { monoId, false, 0, "Output", 1, "mono", true, true },
        { sidechainId, true, 0, "Input", 2, clap::portStereo, true, true },
        { sidechainId, true, 1, "Key", 2, clap::portStereo, false, false },
        { sidechainId, false, 0, "Output", 2, clap::portStereo, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.input ? " input " : " output ") + c.name);
        Host host;
        ASSERT_TRUE(host.create(c.id));
        const auto* ports = host.extension<clap::PluginAudioPorts>(clap::extAudioPorts);
        ASSERT_NE(ports, nullptr);
        const uint32_t count = c.input && std::strcmp(c.id, sidechainId) == 0 ? 2u : 1u;
        EXPECT_EQ(ports->count(host.plugin(), c.input), count);
        clap::AudioPortInfo info {};
        ASSERT_TRUE(ports->get(host.plugin(), c.index, c.input, &info));
        EXPECT_EQ(info.id, c.index);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.channelCount, c.channels);
        EXPECT_STREQ(info.portType, c.type);
        EXPECT_EQ((info.flags & clap::audioPortIsMain) != 0, c.main);
        EXPECT_EQ(info.inPlacePair, c.inPlace ? info.id : clap::invalidId);
        EXPECT_FALSE(ports->get(host.plugin(), count, c.input, &info));
        EXPECT_TRUE(host.violations().empty());
    }
}

TEST(ClapIdentity, LatencyFourAndATail)
{
    Host host;
    ASSERT_TRUE(host.create());
    const auto* latency = host.extension<clap::PluginLatency>(clap::extLatency);
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->get(host.plugin()), 4u);
    ASSERT_TRUE(host.activate(48000.0));
    EXPECT_EQ(latency->get(host.plugin()), 4u);
    // The wet path's filter rings on after the input stops, as the VST 3
    // plug-in says too.
    const auto* tail = host.extension<clap::PluginTail>(clap::extTail);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->get(host.plugin()), 512u);
    EXPECT_EQ(host.extension<void>("clap.no-such-extension"), nullptr);
    EXPECT_TRUE(host.violations().empty());
}

// Each parameter as hosts list it: its id, flags, range and default in the
// LV2 port's units.
TEST(ClapParams, EveryParameterWithItsIdFlagsAndRange)
{
    Host host;
    ASSERT_TRUE(host.create());
    const clap::PluginParams& params = host.params();
    ASSERT_EQ(params.count(host.plugin()), static_cast<uint32_t>(kiln::parameterCount + 1));
    for (int i = 0; i < kiln::parameterCount; ++i) {
        const kiln::ParameterInfo& t = parameterTable[i];
        SCOPED_TRACE(t.name);
        clap::ParamInfo info {};
        ASSERT_TRUE(params.getInfo(host.plugin(), static_cast<uint32_t>(i), &info));
        EXPECT_EQ(info.id, idOf(i));
        EXPECT_STREQ(info.name, t.name);
        const bool stepped = t.kind == Kind::stepped || t.kind == Kind::fixed;
        EXPECT_EQ((info.flags & clap::paramIsStepped) != 0, stepped);
        EXPECT_EQ((info.flags & clap::paramIsEnum) != 0, stepped);
        EXPECT_EQ((info.flags & clap::paramIsReadonly) != 0, t.kind == Kind::reading);
        EXPECT_EQ((info.flags & clap::paramIsAutomatable) != 0, t.automatable);
        EXPECT_EQ(info.flags & clap::paramIsBypass, 0u);
        const double scale = static_cast<double>(t.displayScale);
        EXPECT_EQ(info.minValue,
            stepped ? 0.0 : static_cast<double>(t.lo) * (t.kind == Kind::continuous ? scale : 1.0));
        EXPECT_EQ(info.maxValue,
            stepped ? (t.kind == Kind::fixed ? 0.0 : t.span)
                    : static_cast<double>(t.hi) * (t.kind == Kind::continuous ? scale : 1.0));
        EXPECT_GE(info.defaultValue, info.minValue);
        EXPECT_LE(info.defaultValue, info.maxValue);
        EXPECT_EQ(
            host.value(info.id), t.kind == Kind::reading ? host.value(info.id) : info.defaultValue);
    }
    clap::ParamInfo bypass {};
    ASSERT_TRUE(
        params.getInfo(host.plugin(), static_cast<uint32_t>(kiln::parameterCount), &bypass));
    EXPECT_EQ(bypass.id, hostBypass);
    EXPECT_EQ(
        bypass.flags & (clap::paramIsBypass | clap::paramIsStepped | clap::paramIsAutomatable),
        clap::paramIsBypass | clap::paramIsStepped | clap::paramIsAutomatable);
    EXPECT_FALSE(
        params.getInfo(host.plugin(), static_cast<uint32_t>(kiln::parameterCount + 1), &bypass));
    double v = 0.0;
    EXPECT_FALSE(params.getValue(host.plugin(), 99, &v));
    // Program 0 in the LV2 units: -10.5 dB threshold, 100 % mix, SC HPF at 220 Hz.
    EXPECT_EQ(host.value(idOf(param::threshold)),
        static_cast<double>(kiln::describe(param::threshold).lo + 0.49166667f * 60.0f));
    EXPECT_EQ(host.value(idOf(param::mix)), 100.0);
    EXPECT_EQ(host.value(idOf(param::sidechainFilter)), 2.0);
    EXPECT_TRUE(host.violations().empty());
}

// The values a text test visits: each end, the default, a few between, and
// every detent.
std::vector<double> probeValues(const clap::ParamInfo& info)
{
    std::vector<double> values = { info.minValue, info.maxValue, info.defaultValue };
    if (info.flags & clap::paramIsStepped)
        for (double v = info.minValue + 1.0; v < info.maxValue; v += 1.0)
            values.push_back(v);
    else
        for (double f : { 0.001, 0.13, 0.5, 0.77, 0.999 })
            values.push_back(info.minValue + f * (info.maxValue - info.minValue));
    return values;
}

// value -> text -> value gives the same text, for every parameter; and the
// texts of the settings are the VST 2 shell's, with the unit after a number.
TEST(ClapParams, TextsRoundTripAndAgreeWithTheVst2Shell)
{
    Host host;
    ASSERT_TRUE(host.create());
    const clap::PluginParams& params = host.params();
    for (uint32_t i = 0; i < params.count(host.plugin()); ++i) {
        clap::ParamInfo info {};
        ASSERT_TRUE(params.getInfo(host.plugin(), i, &info));
        SCOPED_TRACE(info.name);
        for (double v : probeValues(info)) {
            SCOPED_TRACE(v);
            const std::string shown = host.text(info.id, v);
            double back = -1.0;
            ASSERT_TRUE(params.textToValue(host.plugin(), info.id, shown.c_str(), &back)) << shown;
            EXPECT_EQ(host.text(info.id, back), shown);
            EXPECT_GE(back, info.minValue);
            EXPECT_LE(back, info.maxValue);
        }
        double ignored = 0.0;
        EXPECT_FALSE(params.textToValue(host.plugin(), info.id, "banana", &ignored));
        EXPECT_FALSE(params.textToValue(host.plugin(), info.id, "", &ignored));
    }

    // Each factory program through both shells: the same text for each setting.
    for (int program = 0; program < factory::presetCount; ++program) {
        testhost::Instance vst2;
        vst2.dispatch(effSetProgram, 0, program);
        for (int slot = 0; slot < kiln::stateCount; ++slot) {
            const int index = kiln::slotParameter(slot);
            const kiln::ParameterInfo& t = parameterTable[index];
            SCOPED_TRACE(std::string(t.name) + " in program " + std::to_string(program));
            const std::string theirs = testhost::askText(vst2, effGetParamDisplay, index, 8).text;
            const std::string ours
                = host.text(idOf(index), hostValue(index, factory::presets[program].values[slot]));
            const bool number = t.kind == Kind::continuous && theirs != "OFF" && t.label[0] != '\0';
            const std::string expected = number ? theirs + " " + t.label : theirs;
            // The VST 2 field holds 7 characters.
            EXPECT_EQ(ours.substr(0, theirs.size() < 7 ? ours.size() : 7),
                theirs.size() < 7 ? expected : theirs.substr(0, 7));
        }
    }
    EXPECT_TRUE(host.violations().empty());
}

TEST(ClapParams, TextsHostsTypeAreRead)
{
    Host host;
    ASSERT_TRUE(host.create());
    const struct {
        int index;
        const char* text;
        double value;
    } cases[] = {
        { param::threshold, "-20 dB", -20.0 },
        { param::threshold, " -20.0dB ", -20.0 },
        { param::threshold, "-20", -20.0 },
        { param::threshold, "OFF", 20.0 },
        { param::gain, "off", static_cast<double>(-0.1f) },
        { param::ratio, "4.0:1", 4.0 },
        { param::ratio, "7", 7.0 },
        { param::mix, "50 %", 50.0 },
        { param::mix, "50%", 50.0 },
        { param::release, "1.5 s", 1.5 },
        { param::timing, "Fix+Man", 2.0 },
        { param::timing, "manual", 1.0 },
        { param::timing, "1", 1.0 },
        { param::sidechainFilter, "80", 1.0 },
        { param::sidechainFilter, "220 Hz", 2.0 },
        { param::sidechainFilter, "OFF", 0.0 },
        { param::version, "Vintage", 0.0 },
        { param::power, "on", 1.0 },
        { param::meter, "Output", 2.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double value = -99.0;
        ASSERT_TRUE(host.params().textToValue(host.plugin(), idOf(c.index), c.text, &value));
        EXPECT_EQ(value, c.value);
    }
    const struct {
        int index;
        const char* text;
    } refused[] = {
        { param::threshold, "-41" },
        { param::threshold, "21 dB" },
        { param::threshold, "nan" },
        { param::mix, "101 %" },
        { param::ratio, "4:2" },
        { param::timing, "Slow" },
        { param::sidechainSource, "Ext" },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        double value = -99.0;
        EXPECT_FALSE(host.params().textToValue(host.plugin(), idOf(r.index), r.text, &value));
        EXPECT_EQ(value, -99.0);
    }
    double value = -1.0;
    EXPECT_TRUE(host.params().textToValue(host.plugin(), hostBypass, "ON", &value));
    EXPECT_EQ(value, 1.0);
}

// flush outside processing sets what get_value reads; readings, unknown ids,
// other event spaces and values that are not finite change nothing.
TEST(ClapParams, FlushTakesSettingsAndIgnoresWhatItCannotTake)
{
    Host host;
    ASSERT_TRUE(host.create());
    const double before[] = { host.value(idOf(param::gain)), host.value(idOf(param::grReading)) };
    clap::EventParamValue foreign = valueEvent(0, idOf(param::gain), 5.0);
    foreign.header.spaceId = 7;
    clap::EventParamValue shortEvent = valueEvent(0, idOf(param::gain), 6.0);
    shortEvent.header.size = sizeof(clap::EventHeader);
    clap::EventParamValue modulation = valueEvent(0, idOf(param::gain), 7.0);
    modulation.header.type = clap::eventParamMod;
    const clap::EventParamValue ignored[] = { valueEvent(0, idOf(param::gain), std::nan("")),
        valueEvent(0, idOf(param::gain), INFINITY), valueEvent(0, idOf(param::grReading), 12.0),
        valueEvent(0, 4242, 1.0), foreign, shortEvent, modulation };
    EventList list;
    for (const auto& e : ignored)
        list.events.push_back(&e.header);
    list.events.push_back(nullptr);
    host.flush(list);
    EXPECT_EQ(host.value(idOf(param::gain)), before[0]);
    EXPECT_EQ(host.value(idOf(param::grReading)), before[1]);

    const clap::EventParamValue taken[] = { valueEvent(0, idOf(param::gain), 12.5),
        valueEvent(0, idOf(param::threshold), -99.0), valueEvent(0, idOf(param::timing), 1.7),
        valueEvent(0, idOf(param::sidechainSource), 1.0), valueEvent(0, hostBypass, 1.0) };
    EventList set;
    for (const auto& e : taken)
        set.events.push_back(&e.header);
    host.flush(set);
    EXPECT_EQ(host.value(idOf(param::gain)), 12.5);
    EXPECT_EQ(host.value(idOf(param::threshold)), -40.0); // clamped to the range
    EXPECT_EQ(host.value(idOf(param::timing)), 2.0); // the nearest detent
    EXPECT_EQ(host.value(idOf(param::sidechainSource)), 0.0); // fixed
    EXPECT_EQ(host.value(hostBypass), 1.0);
    EXPECT_TRUE(host.violations().empty());
}

// ---- Presets -------------------------------------------------------------------------

struct Found {
    std::vector<std::string> names, keys;
    std::vector<clap::PresetLocation> locations;
    std::vector<std::string> pluginIds; // each preset's, one after another
};

Found discover()
{
    const auto& f = *static_cast<const clap::PresetDiscoveryFactory*>(
        entry().getFactory(clap::presetDiscoveryFactoryId));
    Found found;
    clap::PresetIndexer indexer {};
    indexer.clapVersion = clap::version;
    indexer.name = "test";
    indexer.vendor = "test";
    indexer.url = "";
    indexer.version = "1";
    indexer.indexerData = &found;
    indexer.declareFiletype
        = [](const clap::PresetIndexer*, const clap::PresetFiletype*) { return true; };
    indexer.declareLocation = [](const clap::PresetIndexer* i, const clap::PresetLocation* l) {
        static_cast<Found*>(i->indexerData)->locations.push_back(*l);
        return true;
    };
    indexer.declareSoundpack
        = [](const clap::PresetIndexer*, const clap::PresetSoundpack*) { return true; };
    indexer.getExtension
        = [](const clap::PresetIndexer*, const char*) -> const void* { return nullptr; };
    clap::PresetMetadataReceiver receiver {};
    receiver.receiverData = &found;
    receiver.onError
        = [](const clap::PresetMetadataReceiver*, int32_t, const char*) { ADD_FAILURE(); };
    receiver.beginPreset
        = [](const clap::PresetMetadataReceiver* r, const char* name, const char* key) {
              static_cast<Found*>(r->receiverData)->names.push_back(name);
              static_cast<Found*>(r->receiverData)->keys.push_back(key);
              static_cast<Found*>(r->receiverData)->pluginIds.emplace_back();
              return true;
          };
    receiver.addPluginId
        = [](const clap::PresetMetadataReceiver* r, const clap::UniversalPluginId* id) {
              auto& ids = static_cast<Found*>(r->receiverData)->pluginIds;
              if (ids.empty())
                  ADD_FAILURE() << "a plug-in id before any preset";
              else
                  ids.back() += std::string(id->abi) + ":" + id->id + " ";
          };
    EXPECT_EQ(f.count(&f), 1u);
    const clap::PresetProviderDescriptor* d = f.getDescriptor(&f, 0);
    EXPECT_EQ(f.create(&f, &indexer, "no.such.provider"), nullptr);
    const clap::PresetProvider* provider = f.create(&f, &indexer, d->id);
    EXPECT_TRUE(provider->init(provider));
    EXPECT_FALSE(provider->getMetadata(provider, clap::presetLocationFile, "/tmp/x", &receiver));
    EXPECT_TRUE(provider->getMetadata(provider, clap::presetLocationPlugin, nullptr, &receiver));
    provider->destroy(provider);
    return found;
}

TEST(ClapPresets, TheTwelveProgramsAreListedAndLoad)
{
    const Found found = discover();
    ASSERT_EQ(found.locations.size(), 1u);
    EXPECT_EQ(found.locations[0].kind, clap::presetLocationPlugin);
    EXPECT_EQ(found.locations[0].location, nullptr);
    EXPECT_EQ(
        found.locations[0].flags & clap::presetIsFactoryContent, clap::presetIsFactoryContent);
    ASSERT_EQ(found.names.size(), static_cast<size_t>(factory::presetCount));
    // Each program is the three plug-ins'.
    for (const std::string& ids : found.pluginIds)
        EXPECT_EQ(ids,
            "clap:com.varnholt.marrowlight clap:com.varnholt.marrowlight-mono "
            "clap:com.varnholt.marrowlight-sc ");

    Host host;
    ASSERT_TRUE(host.create());
    const auto* load = host.extension<clap::PluginPresetLoad>(clap::extPresetLoad);
    ASSERT_NE(load, nullptr);
    for (int i = 0; i < factory::presetCount; ++i) {
        SCOPED_TRACE(found.names[static_cast<size_t>(i)]);
        EXPECT_EQ(found.names[static_cast<size_t>(i)], factory::presets[i].name);
        ASSERT_TRUE(load->fromLocation(host.plugin(), clap::presetLocationPlugin, nullptr,
            found.keys[static_cast<size_t>(i)].c_str()));
        for (int slot = 0; slot < kiln::stateCount; ++slot) {
            const int index = kiln::slotParameter(slot);
            EXPECT_EQ(host.value(idOf(index)), hostValue(index, factory::presets[i].values[slot]))
                << parameterTable[index].name;
        }
    }
    EXPECT_EQ(host.presetsLoaded(), factory::presetCount);
    EXPECT_EQ(host.rescans(), factory::presetCount);
    const double gain = host.value(idOf(param::gain));
    for (const char* key : { "12", "-1", "", "01", "x", "3 " })
        EXPECT_FALSE(load->fromLocation(host.plugin(), clap::presetLocationPlugin, nullptr, key))
            << key;
    EXPECT_FALSE(load->fromLocation(host.plugin(), clap::presetLocationFile, "/tmp/0", "0"));
    EXPECT_EQ(host.value(idOf(param::gain)), gain);
    EXPECT_TRUE(host.violations().empty());
}

} // namespace
