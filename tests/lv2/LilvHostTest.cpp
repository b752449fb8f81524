// The bundle as a real LV2 host finds it: Debian's lilv discovers it through
// LV2_PATH, reads its ports and presets, instantiates it, restores each
// preset and renders it, and the result is the VST 2 render of the same
// program, bit for bit. It also reads what plug-in platforms show beside the
// ports: the class, licence, maker, brand, label, version and stereo groups.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Controls.h"
#include "FactoryPresets.h"
#include "Lv2Ports.h"
#include "TestHost.h"

using testhost::Stereo;

namespace {

constexpr double rateHz = 44100.0;
constexpr size_t renderFrames = 4096;
constexpr uint32_t blockFrames = 300;

// What a host's URID map does, enough for restoring presets.
struct UridMap {
    std::vector<std::string> uris;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<UridMap*>(handle)->uris;
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
};

class Lilv : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, lv2ports::pluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr)
            << "lilv finds no plug-in " << lv2ports::pluginUri << " on LV2_PATH "
            << (std::getenv("LV2_PATH") ? std::getenv("LV2_PATH") : "(unset)");
        urid.handle = &uris;
        urid.map = UridMap::map;
    }
    void TearDown() override { lilv_world_free(world); }

    // Renders noise through a fresh lilv instance whose control ports hold values.
    Stereo render(std::vector<float>& values)
    {
        Stereo in = testhost::noise(renderFrames, 0.9f, testhost::testSeed()), out(renderFrames);
        LilvInstance* instance = lilv_plugin_instantiate(plugin, rateHz, nullptr);
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr)
            return out;
        for (int i = 0; i < lv2ports::count; ++i)
            if (!lv2ports::isAudio(i))
                lilv_instance_connect_port(
                    instance, static_cast<uint32_t>(i), &values[static_cast<size_t>(i)]);
        lilv_instance_activate(instance);
        for (size_t at = 0; at < renderFrames; at += blockFrames) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(blockFrames, renderFrames - at));
            lilv_instance_connect_port(instance, lv2ports::inLeft, in.left.data() + at);
            lilv_instance_connect_port(instance, lv2ports::inRight, in.right.data() + at);
            lilv_instance_connect_port(instance, lv2ports::outLeft, out.left.data() + at);
            lilv_instance_connect_port(instance, lv2ports::outRight, out.right.data() + at);
            lilv_instance_run(instance, n);
        }
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        return out;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap uris;
    LV2_URID_Map urid {};
};

std::string text(const LilvNode* node)
{
    return node != nullptr ? lilv_node_as_string(node) : "";
}

TEST_F(Lilv, PortsAsTheParameterDescriptionHasThem)
{
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), static_cast<uint32_t>(lv2ports::count));
    std::vector<float> lo(lv2ports::count), hi(lv2ports::count), def(lv2ports::count);
    lilv_plugin_get_port_ranges_float(plugin, lo.data(), hi.data(), def.data());
    LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* enabled = lilv_new_uri(world, LV2_CORE__enabled);
    LilvNode* latency = lilv_new_uri(world, LV2_CORE__reportsLatency);
    for (int slot = 0; slot < kiln::stateCount; ++slot) {
        const uint32_t index = static_cast<uint32_t>(lv2ports::settingPort(slot));
        const kiln::ParameterInfo& info = kiln::parameterTable[kiln::slotParameter(slot)];
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        SCOPED_TRACE(info.name);
        EXPECT_EQ(text(lilv_port_get_symbol(plugin, port)), info.lv2Symbol);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, control) && lilv_port_is_a(plugin, port, input));
        float expected = 0.0f;
        ASSERT_TRUE(controls::portValue(
            info, controls::physical(info, factory::presets[0].values[slot]), expected));
        EXPECT_EQ(def[index], expected) << "the default is program 0";
        if (info.kind == kiln::Kind::continuous) {
            EXPECT_EQ(lo[index], info.lo * info.displayScale);
            EXPECT_EQ(hi[index], info.hi * info.displayScale);
        }
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        const unsigned count = points != nullptr ? lilv_scale_points_size(points) : 0u;
        const bool hasOff = info.off != kiln::Off::none;
        const unsigned detents
            = info.kind == kiln::Kind::continuous || info.mapping == kiln::Mapping::toggle
            ? 0u
            : static_cast<unsigned>(info.span + 1);
        EXPECT_EQ(count, hasOff ? 1u : detents);
        lilv_scale_points_free(points);
    }
    const LilvPort* host = lilv_plugin_get_port_by_designation(plugin, input, enabled);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(lilv_port_get_index(plugin, host), static_cast<uint32_t>(lv2ports::enabled));
    EXPECT_EQ(def[lv2ports::enabled], 1.0f) << "a host setting every default must not bypass";
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), static_cast<uint32_t>(lv2ports::latency));
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u) << "hosts that offer no feature must load it";
    lilv_nodes_free(required);
    for (LilvNode* n : { control, input, enabled, latency })
        lilv_node_free(n);
}

// What a platform's plug-in list and its small displays show: the class, a
// free licence, the maker the VST 2 shell names, a brand and label within
// the room a display has (11 and 16 characters), and a version it takes for
// a stable release: an even minor above 0, the project's minor and patch.
TEST_F(Lilv, WhatPlatformsShowBesideThePorts)
{
    LilvNode* core = lilv_new_file_uri(world, nullptr, MARROWLIGHT_LV2_CORE_BUNDLE);
    lilv_world_load_bundle(world, core);
    lilv_world_load_specifications(world);
    lilv_world_load_plugin_classes(world);
    lilv_node_free(core);
    EXPECT_EQ(
        text(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin))), LV2_CORE__CompressorPlugin);
    auto value = [&](const char* predicate) {
        LilvNode* p = lilv_new_uri(world, predicate);
        LilvNodes* values = lilv_plugin_get_value(plugin, p);
        lilv_node_free(p);
        const unsigned count = values != nullptr ? lilv_nodes_size(values) : 0u;
        const LilvNode* first = count == 1 ? lilv_nodes_get_first(values) : nullptr;
        const std::string s = text(first);
        const int n = first != nullptr && lilv_node_is_int(first) ? lilv_node_as_int(first) : -1;
        lilv_nodes_free(values);
        EXPECT_EQ(count, 1u) << predicate;
        return std::make_pair(s, n);
    };
    EXPECT_EQ(
        value("http://usefulinc.com/ns/doap#license").first, "http://opensource.org/licenses/MIT");
    EXPECT_FALSE(value(LILV_NS_RDFS "comment").first.empty()) << "a description";

    char vendor[vendorStringCapacity] = {};
    testhost::Instance vst;
    vst.dispatch(effGetVendorString, 0, 0, vendor);
    LilvNode* name = lilv_plugin_get_author_name(plugin);
    LilvNode* mail = lilv_plugin_get_author_email(plugin);
    EXPECT_EQ(text(name), vendor);
    EXPECT_EQ(text(mail), "mailto:audio@varnholt.invalid") << "the package's maintainer";
    lilv_node_free(name);
    lilv_node_free(mail);

    const std::string brand = value("http://moddevices.com/ns/mod#brand").first;
    const std::string label = value("http://moddevices.com/ns/mod#label").first;
    EXPECT_EQ(brand, vendor);
    EXPECT_TRUE(!brand.empty() && brand.size() <= 11) << brand;
    EXPECT_TRUE(!label.empty() && label.size() <= 16) << label;

    const int minor = value(LV2_CORE__minorVersion).second;
    const int micro = value(LV2_CORE__microVersion).second;
    EXPECT_TRUE(minor > 0 && minor % 2 == 0) << "minor version " << minor;
    EXPECT_EQ(minor, MARROWLIGHT_LV2_MINOR);
    EXPECT_EQ(micro, MARROWLIGHT_LV2_MICRO);
}

// The audio ports as two stereo groups, input and output, each with its
// left and right, as hosts find them to lay out their connections.
TEST_F(Lilv, AudioPortsFormStereoGroups)
{
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* output = lilv_new_uri(world, LILV_URI_OUTPUT_PORT);
    LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* left = lilv_new_uri(world, LV2_PORT_GROUPS__left);
    LilvNode* right = lilv_new_uri(world, LV2_PORT_GROUPS__right);
    LilvNode* group = lilv_new_uri(world, LV2_PORT_GROUPS__group);
    LilvNode* type = lilv_new_uri(world, LILV_NS_RDF "type");
    LilvNode* stereo = lilv_new_uri(world, LV2_PORT_GROUPS__StereoGroup);
    LilvNode* inputGroup = lilv_new_uri(world, LV2_PORT_GROUPS__InputGroup);
    LilvNode* outputGroup = lilv_new_uri(world, LV2_PORT_GROUPS__OutputGroup);
    LilvNode* symbol = lilv_new_uri(world, LV2_CORE__symbol);
    const struct {
        int index;
        const char* symbol;
        LilvNode* direction;
        LilvNode* channel;
        const char* group;
        LilvNode* groupClass;
    } cases[] = {
        { lv2ports::inLeft, "in_l", input, left, lv2ports::inputGroupUri, inputGroup },
        { lv2ports::inRight, "in_r", input, right, lv2ports::inputGroupUri, inputGroup },
        { lv2ports::outLeft, "out_l", output, left, lv2ports::outputGroupUri, outputGroup },
        { lv2ports::outRight, "out_r", output, right, lv2ports::outputGroupUri, outputGroup },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_designation(plugin, c.direction, c.channel);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(lilv_port_get_index(plugin, port), static_cast<uint32_t>(c.index));
        EXPECT_EQ(text(lilv_port_get_symbol(plugin, port)), c.symbol);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, audio));
        LilvNode* inGroup = lilv_port_get(plugin, port, group);
        EXPECT_EQ(text(inGroup), c.group);
        if (inGroup != nullptr) {
            EXPECT_TRUE(lilv_world_ask(world, inGroup, type, stereo));
            EXPECT_TRUE(lilv_world_ask(world, inGroup, type, c.groupClass));
            LilvNode* groupSymbol = lilv_world_get(world, inGroup, symbol, nullptr);
            EXPECT_NE(groupSymbol, nullptr) << "a group has a symbol";
            lilv_node_free(groupSymbol);
        }
        lilv_node_free(inGroup);
    }
    for (LilvNode* n :
        { input, output, audio, left, right, group, type, stereo, inputGroup, outputGroup, symbol })
        lilv_node_free(n);
}

// Each factory program is a preset under its full name; restored into an
// instance it sounds exactly as the VST 2 shell's program.
TEST_F(Lilv, EachPresetSoundsAsItsVst2Program)
{
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    ASSERT_EQ(lilv_nodes_size(presets), static_cast<unsigned>(factory::presetCount));
    std::vector<bool> seen(factory::presetCount, false);
    LILV_FOREACH(nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        const std::string uri = lilv_node_as_uri(preset);
        const int program = std::stoi(uri.substr(std::strlen(lv2ports::presetUriPrefix)));
        ASSERT_TRUE(program >= 0 && program < factory::presetCount) << uri;
        SCOPED_TRACE(uri);
        seen[static_cast<size_t>(program)] = true;
        lilv_world_load_resource(world, preset);
        LilvNodes* labels = lilv_world_find_nodes(world, preset, label, nullptr);
        EXPECT_EQ(text(labels != nullptr ? lilv_nodes_get_first(labels) : nullptr),
            factory::presets[program].name);
        lilv_nodes_free(labels);

        LilvState* state = lilv_state_new_from_world(world, &urid, preset);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(lilv_state_get_num_properties(state), 0u);
        struct Target {
            const LilvPlugin* plugin;
            LilvWorld* world;
            std::vector<float> values;
            int restored;
        } target { plugin, world, std::vector<float>(lv2ports::count, 0.0f), 0 };
        target.values[lv2ports::enabled] = 1.0f;
        lilv_state_restore(
            state, nullptr,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
                auto& t = *static_cast<Target*>(data);
                LilvNode* s = lilv_new_string(t.world, symbol);
                const LilvPort* port = lilv_plugin_get_port_by_symbol(t.plugin, s);
                lilv_node_free(s);
                if (port != nullptr && size == sizeof(float)) {
                    std::memcpy(
                        &t.values[lilv_port_get_index(t.plugin, port)], value, sizeof(float));
                    ++t.restored;
                }
            },
            &target, 0, nullptr);
        lilv_state_free(state);
        EXPECT_EQ(target.restored, kiln::stateCount);

        Stereo lv2Out = render(target.values);
        testhost::Instance vst;
        vst.dispatch(effSetProgram, 0, program);
        Stereo in = testhost::noise(renderFrames, 0.9f, testhost::testSeed()), vstOut(renderFrames);
        testhost::run(vst, in, vstOut, static_cast<int32_t>(blockFrames));
        EXPECT_TRUE(vstOut == lv2Out) << "program " << program << ", seed " << testhost::testSeed();
        EXPECT_EQ(target.values[lv2ports::latency], 4.0f);
    }
    for (int p = 0; p < factory::presetCount; ++p)
        EXPECT_TRUE(seen[static_cast<size_t>(p)]) << "no preset for program " << p;
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(presetClass);
}

// What the parameter description says of the port a parameter has, read
// from the description here and nowhere else in this file: the port's
// unit, its scale points, the properties its mapping gives it and whether
// a host may automate it.
struct Described {
    const char* name;
    bool reading; // an output port, written by the plug-in
    const char* unit; // the LV2 unit's URI, ":1" for a ratio, nullptr for none
    bool logarithmic, toggled, enumerated, automatable;
    std::vector<std::pair<std::string, float>> detents; // label and port value
    bool offPoint; // a continuous control with a position that switches its stage off
};

const char* unitUri(kiln::Unit unit)
{
    switch (unit) {
    case kiln::Unit::db:
        return LV2_UNITS__db;
    case kiln::Unit::ms:
        return LV2_UNITS__ms;
    case kiln::Unit::s:
        return LV2_UNITS__s;
    case kiln::Unit::hz:
        return LV2_UNITS__hz;
    case kiln::Unit::percent:
        return LV2_UNITS__pc;
    case kiln::Unit::ratio:
        return ":1";
    case kiln::Unit::none:
        break;
    }
    return nullptr;
}

// The parameter whose port has this symbol, or -1.
int parameterWithSymbol(const std::string& symbol)
{
    for (int i = 0; i < kiln::parameterCount; ++i)
        if (symbol == kiln::parameterTable[i].lv2Symbol)
            return i;
    return -1;
}

Described described(int parameter)
{
    const kiln::ParameterInfo& info = kiln::parameterTable[parameter];
    Described d {};
    d.name = info.name;
    d.reading = info.kind == kiln::Kind::reading;
    d.unit = unitUri(info.unit);
    d.logarithmic = info.mapping == kiln::Mapping::logarithmic;
    d.toggled = info.mapping == kiln::Mapping::toggle;
    d.enumerated = info.mapping == kiln::Mapping::steps;
    d.automatable = info.automatable;
    if (d.enumerated)
        for (int i = 0; i <= info.span; ++i)
            d.detents.emplace_back(info.stepNames[i], info.stepValues[i] * info.displayScale);
    d.offPoint = info.kind == kiln::Kind::continuous && info.off != kiln::Off::none;
    return d;
}

// Whether a port value of the parameter's lies where its stage is off.
bool switchesOff(int parameter, float portValue)
{
    const kiln::ParameterInfo& info = kiln::parameterTable[parameter];
    return kiln::isOff(info, portValue / info.displayScale);
}

// A port's unit as the description files give it: the unit's URI, or the
// symbol of a unit they define themselves; "" for none.
std::string unitOf(LilvWorld* world, const LilvPlugin* plugin, const LilvPort* port)
{
    LilvNode* unitPredicate = lilv_new_uri(world, LV2_UNITS__unit);
    LilvNode* symbolPredicate = lilv_new_uri(world, LV2_UNITS__symbol);
    LilvNode* unit = lilv_port_get(plugin, port, unitPredicate);
    std::string found;
    if (unit != nullptr && lilv_node_is_uri(unit)) {
        found = lilv_node_as_uri(unit);
    } else if (unit != nullptr) {
        LilvNode* symbol = lilv_world_get(world, unit, symbolPredicate, nullptr);
        found = text(symbol);
        lilv_node_free(symbol);
    }
    lilv_node_free(unit);
    lilv_node_free(symbolPredicate);
    lilv_node_free(unitPredicate);
    return found;
}

// Every port's unit, scale points, logarithmic, toggled, enumeration and
// automation properties, as lilv reads them from the bundle, are what the
// parameter description says of the parameter the port's symbol names.
// The ports of no parameter (audio, the host's enable switch, the
// latency) have no unit but the latency's frames and no scale points.
TEST_F(Lilv, PortPropertiesAsTheParameterDescriptionHasThem)
{
    struct Property {
        const char* what;
        LilvNode* uri;
    };
    const Property logarithmic { "logarithmic", lilv_new_uri(world, LV2_PORT_PROPS__logarithmic) };
    const Property toggled { "toggled", lilv_new_uri(world, LV2_CORE__toggled) };
    const Property enumeration { "enumeration", lilv_new_uri(world, LV2_CORE__enumeration) };
    const Property notAutomatic { "notAutomatic",
        lilv_new_uri(world, LV2_PORT_PROPS__notAutomatic) };
    std::vector<int> ports(kiln::parameterCount, 0);
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> lo(count), hi(count);
    lilv_plugin_get_port_ranges_float(plugin, lo.data(), hi.data(), nullptr);
    for (uint32_t index = 0; index < count; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const std::string symbol = text(lilv_port_get_symbol(plugin, port));
        SCOPED_TRACE("port " + std::to_string(index) + " \"" + symbol + "\"");
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        std::vector<std::pair<std::string, float>> scale;
        LILV_FOREACH(scale_points, i, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            scale.emplace_back(text(lilv_scale_point_get_label(point)),
                lilv_node_as_float(lilv_scale_point_get_value(point)));
        }
        lilv_scale_points_free(points);
        const auto has
            = [&](const Property& p) { return lilv_port_has_property(plugin, port, p.uri); };
        const auto expectProperty = [&](const Property& p, bool described) {
            EXPECT_EQ(has(p), described)
                << "lv2:portProperty " << p.what << (described ? " missing" : " present")
                << ", against the parameter description";
        };
        const std::string unit = unitOf(world, plugin, port);

        const int parameter = parameterWithSymbol(symbol);
        if (parameter < 0) {
            const bool latency = symbol == "latency";
            EXPECT_TRUE(latency || symbol == "enabled" || symbol == "in_l" || symbol == "in_r"
                || symbol == "out_l" || symbol == "out_r")
                << "a port of no parameter";
            EXPECT_EQ(unit, latency ? LV2_UNITS__frame : "");
            EXPECT_TRUE(scale.empty());
            EXPECT_FALSE(has(logarithmic));
            continue;
        }
        ++ports[static_cast<size_t>(parameter)];
        const Described d = described(parameter);
        SCOPED_TRACE(d.name);
        EXPECT_EQ(unit, d.unit != nullptr ? d.unit : "")
            << "units:unit against the parameter description's unit";
        expectProperty(logarithmic, d.logarithmic);
        if (d.reading) {
            // Hosts never automate an output port: notAutomatic is for inputs.
            EXPECT_TRUE(scale.empty()) << "a reading has no scale points";
            continue;
        }
        expectProperty(toggled, d.toggled);
        expectProperty(enumeration, d.enumerated);
        expectProperty(notAutomatic, !d.automatable);
        if (d.offPoint) {
            ASSERT_EQ(scale.size(), 1u) << "one scale point, OFF";
            EXPECT_EQ(scale[0].first, "OFF");
            EXPECT_TRUE(switchesOff(parameter, scale[0].second))
                << "the OFF point at " << scale[0].second << " does not switch the stage off";
            EXPECT_TRUE(scale[0].second == lo[index] || scale[0].second == hi[index])
                << "the OFF point at " << scale[0].second << " is at neither end of " << lo[index]
                << " ... " << hi[index];
        } else {
            // lilv gives the points in no particular order.
            std::sort(scale.begin(), scale.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
            EXPECT_EQ(scale, d.detents) << "the scale points are the detents";
        }
    }
    for (int i = 0; i < kiln::parameterCount; ++i)
        EXPECT_EQ(ports[static_cast<size_t>(i)], 1) << "ports of " << described(i).name;
    for (const Property& p : { logarithmic, toggled, enumeration, notAutomatic })
        lilv_node_free(p.uri);
}

// The readings a host finds by their symbols carry what the VST 2 shell's
// readings of the same names do, block by block, for the same signal and
// settings (every control port at its default, which is program 0, as a new
// VST 2 instance has it). The signal is compressed by several dB, so the
// input and output levels are well apart.
TEST_F(Lilv, ReadingsBySymbolAreTheVst2Readings)
{
    const struct {
        const char* symbol;
        int vst2Parameter;
    } readings[] = {
        { "gr", kiln::parameter::grReading },
        { "input", kiln::parameter::inputReading },
        { "output", kiln::parameter::outputReading },
        { "needle", kiln::parameter::needle },
        { "active", kiln::parameter::active },
    };
    const auto indexOf = [&](const char* symbol) {
        LilvNode* s = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, s);
        lilv_node_free(s);
        EXPECT_NE(port, nullptr) << "no port \"" << symbol << "\"";
        return port != nullptr ? lilv_port_get_index(plugin, port) : 0u;
    };
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> values(count, 0.0f), lo(count), hi(count);
    lilv_plugin_get_port_ranges_float(plugin, lo.data(), hi.data(), values.data());
    for (float& v : values)
        if (std::isnan(v))
            v = 0.0f; // the ports with no default: the plug-in's outputs
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rateHz, nullptr);
    ASSERT_NE(instance, nullptr);
    for (uint32_t i = 0; i < count; ++i)
        lilv_instance_connect_port(instance, i, &values[i]);
    const uint32_t inLeft = indexOf("in_l"), inRight = indexOf("in_r");
    const uint32_t outLeft = indexOf("out_l"), outRight = indexOf("out_r");
    lilv_instance_activate(instance);

    testhost::Instance vst;
    Stereo in = testhost::noise(renderFrames, 0.9f, testhost::testSeed()), out(renderFrames);
    Stereo vstOut(renderFrames);
    for (size_t at = 0; at < renderFrames; at += blockFrames) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(blockFrames, renderFrames - at));
        lilv_instance_connect_port(instance, inLeft, in.left.data() + at);
        lilv_instance_connect_port(instance, inRight, in.right.data() + at);
        lilv_instance_connect_port(instance, outLeft, out.left.data() + at);
        lilv_instance_connect_port(instance, outRight, out.right.data() + at);
        lilv_instance_run(instance, n);
        float* inputs[2] = { in.left.data() + at, in.right.data() + at };
        float* outputs[2] = { vstOut.left.data() + at, vstOut.right.data() + at };
        vst->processReplacing(vst.get(), inputs, outputs, static_cast<int32_t>(n));
        for (const auto& r : readings) {
            // The VST 2 reading is normalised over the port's range.
            const uint32_t port = indexOf(r.symbol);
            const float expected = lo[port] + vst.get(r.vst2Parameter) * (hi[port] - lo[port]);
            EXPECT_NEAR(values[port], expected, 1e-4f)
                << "port \"" << r.symbol << "\" reads " << values[port]
                << " where the VST 2 shell's reading of that parameter is " << expected
                << ", after frame " << at + n << ", seed " << testhost::testSeed();
        }
        if (HasFailure())
            break; // the first block that differs says it all
    }
    const float input = values[indexOf("input")], output = values[indexOf("output")];
    if (!HasFailure()) {
        EXPECT_GT(std::fabs(input - output), 3.0f)
            << "the signal does not tell the input level (" << input
            << " dB) from the output level (" << output << " dB)";
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

} // namespace
