#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace lv2host {

namespace {

// A URID map for plug-ins that need one (most third-party ones do) and for
// restoring presets. Single-threaded like the rest of the tools' host.
struct Urids {
    std::vector<std::unique_ptr<std::string>> uris;

    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Urids*>(handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (*self.uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        self.uris.push_back(std::make_unique<std::string>(uri));
        return static_cast<LV2_URID>(self.uris.size());
    }
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<Urids*>(handle);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1]->c_str() : nullptr;
    }
};

struct Chosen {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    Urids urids;
    LV2_URID_Map map { &urids, Urids::map };
    LV2_URID_Unmap unmap { &urids, Urids::unmap };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    const LV2_Feature* features[3] = { &mapFeature, &unmapFeature, nullptr };

    ~Chosen()
    {
        if (world != nullptr)
            lilv_world_free(world);
    }
};

Chosen& chosen()
{
    static Chosen c;
    return c;
}

// A node that frees itself.
struct Node {
    explicit Node(LilvNode* n)
        : node(n)
    {
    }
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};

Node uriNode(const char* uri)
{
    return Node(lilv_new_uri(chosen().world, uri));
}

struct Control {
    uint32_t index = 0;
    std::string name, symbol, label;
    float lo = 0.0f, hi = 1.0f, initial = 0.0f;
    bool output = false;
    bool integer = false;
    bool enumeration = false; // only its positions (a toggle's off and on) are values
    std::vector<std::pair<float, std::string>> points;
};

struct Adapter {
    AEffect effect; // first: its address is the adapter's
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<float> ports; // every control port's value, by port index
    std::vector<Control> controls;
    std::vector<uint32_t> audioIn, audioOut;
    int latencyPort = -1;
    int enabledPort = -1;
    std::vector<std::string> presetUris, presetNames;
    int program = 0;
    float rate = 44100.0f;
    int32_t blockFrames = 512;
    std::vector<float> silence, spare; // for audio ports beyond the host's channels
};

Adapter& self(AEffect* fx)
{
    return *static_cast<Adapter*>(fx->object);
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Lower case without spaces: "50 %" and "50%" compare equal.
std::string folded(const std::string& s)
{
    std::string out;
    for (char c : lower(s))
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

void write(void* ptr, const std::string& s, size_t capacity)
{
    if (ptr == nullptr)
        return;
    char* out = static_cast<char*>(ptr);
    std::memset(out, 0, capacity);
    std::memcpy(out, s.data(), std::min(s.size(), capacity - 1));
}

std::string unitLabel(const LilvPlugin* plugin, const LilvPort* port)
{
    Node unitKey = uriNode(LV2_UNITS__unit);
    LilvNodes* units = lilv_port_get_value(plugin, port, unitKey.node);
    std::string label;
    if (units != nullptr && lilv_nodes_size(units) > 0) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        Node symbolKey = uriNode(LV2_UNITS__symbol);
        LilvNode* symbol = lilv_world_get(chosen().world, unit, symbolKey.node, nullptr);
        if (symbol != nullptr) {
            label = lilv_node_as_string(symbol);
            lilv_node_free(symbol);
        } else if (lilv_node_is_uri(unit)) {
            // The units vocabulary's own symbols, for worlds that have not loaded it.
            static const std::pair<const char*, const char*> known[]
                = { { LV2_UNITS__db, "dB" }, { LV2_UNITS__ms, "ms" }, { LV2_UNITS__s, "s" },
                      { LV2_UNITS__hz, "Hz" }, { LV2_UNITS__khz, "kHz" }, { LV2_UNITS__pc, "%" },
                      { LV2_UNITS__frame, "frames" }, { LV2_UNITS__coef, "" } };
            for (const auto& k : known)
                if (std::strcmp(lilv_node_as_uri(unit), k.first) == 0)
                    label = k.second;
        }
    }
    lilv_nodes_free(units);
    return label;
}

// Natural order, so preset 10 follows preset 9.
bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i]))
            && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

void describePorts(Adapter& a)
{
    const LilvPlugin* plugin = a.plugin;
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    a.ports.assign(count, 0.0f);
    std::vector<float> lo(count), hi(count), def(count);
    lilv_plugin_get_port_ranges_float(plugin, lo.data(), hi.data(), def.data());
    Node audio = uriNode(LV2_CORE__AudioPort), control = uriNode(LV2_CORE__ControlPort);
    Node input = uriNode(LV2_CORE__InputPort), integer = uriNode(LV2_CORE__integer);
    Node toggled = uriNode(LV2_CORE__toggled), enabled = uriNode(LV2_CORE__enabled);
    Node enumeration = uriNode(LV2_CORE__enumeration);
    Node latency = uriNode(LV2_CORE__reportsLatency);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, input.node);
        if (lilv_port_is_a(plugin, port, audio.node)) {
            (isInput ? a.audioIn : a.audioOut).push_back(i);
            continue;
        }
        if (!lilv_port_is_a(plugin, port, control.node))
            continue;
        Control c;
        c.index = i;
        c.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        LilvNode* name = lilv_port_get_name(plugin, port);
        c.name = name != nullptr ? lilv_node_as_string(name) : c.symbol;
        lilv_node_free(name);
        c.label = unitLabel(plugin, port);
        const bool toggle = lilv_port_has_property(plugin, port, toggled.node);
        c.lo = std::isnan(lo[i]) ? 0.0f : lo[i];
        c.hi = std::isnan(hi[i]) ? (toggle ? 1.0f : c.lo + 1.0f) : hi[i];
        c.initial = std::isnan(def[i]) ? c.lo : def[i];
        c.output = !isInput;
        c.integer = toggle || lilv_port_has_property(plugin, port, integer.node);
        if (toggle)
            c.points = { { 0.0f, "off" }, { 1.0f, "on" } };
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH(scale_points, p, points)
            {
                const LilvScalePoint* point = lilv_scale_points_get(points, p);
                c.points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                    lilv_node_as_string(lilv_scale_point_get_label(point)));
            }
            lilv_scale_points_free(points);
        }
        std::sort(c.points.begin(), c.points.end());
        c.enumeration = !c.points.empty()
            && (toggle || lilv_port_has_property(plugin, port, enumeration.node));
        if (lilv_port_has_property(plugin, port, latency.node) && !isInput)
            a.latencyPort = static_cast<int>(i);
        if (isInput && lilv_port_has_property(plugin, port, enabled.node))
            a.enabledPort = static_cast<int>(i);
        a.ports[i] = c.initial;
        a.controls.push_back(c);
    }
    if (const LilvPort* port
        = lilv_plugin_get_port_by_designation(plugin, input.node, enabled.node))
        a.enabledPort = static_cast<int>(lilv_port_get_index(plugin, port));
}

void describePresets(Adapter& a)
{
    Node presetClass = uriNode(LV2_PRESETS__Preset);
    Node label = uriNode(LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(a.plugin, presetClass.node);
    std::vector<std::string> uris;
    LILV_FOREACH(nodes, i, presets)
    uris.emplace_back(lilv_node_as_uri(lilv_nodes_get(presets, i)));
    lilv_nodes_free(presets);
    std::sort(uris.begin(), uris.end(), naturalLess);
    for (const std::string& uri : uris) {
        Node preset = uriNode(uri.c_str());
        lilv_world_load_resource(chosen().world, preset.node);
        LilvNode* name = lilv_world_get(chosen().world, preset.node, label.node, nullptr);
        a.presetUris.push_back(uri);
        a.presetNames.emplace_back(name != nullptr ? lilv_node_as_string(name) : uri);
        lilv_node_free(name);
    }
}

const Control* controlAt(Adapter& a, int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= a.controls.size())
        return nullptr;
    return &a.controls[static_cast<size_t>(index)];
}

std::string shown(const Control& c, float value)
{
    for (const auto& point : c.points)
        if (point.first == value)
            return point.second;
    char text[32];
    std::snprintf(text, sizeof text, c.integer ? "%.0f" : "%.2f", static_cast<double>(value));
    return text;
}

std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

void readLatency(Adapter& a)
{
    if (a.latencyPort >= 0)
        a.effect.initialDelay
            = static_cast<int32_t>(std::lround(a.ports[static_cast<size_t>(a.latencyPort)]));
}

// Hosts connect every port before running; the control ports stay
// connected to the adapter's values.
void connectAll(Adapter& a)
{
    for (const Control& c : a.controls)
        lilv_instance_connect_port(a.instance, c.index, &a.ports[c.index]);
    a.silence.assign(static_cast<size_t>(a.blockFrames), 0.0f);
    a.spare.assign(static_cast<size_t>(a.blockFrames), 0.0f);
    for (uint32_t i : a.audioIn)
        lilv_instance_connect_port(a.instance, i, a.silence.data());
    for (uint32_t i : a.audioOut)
        lilv_instance_connect_port(a.instance, i, a.spare.data());
}

void stopInstance(Adapter& a)
{
    if (a.instance == nullptr)
        return;
    lilv_instance_deactivate(a.instance);
    lilv_instance_free(a.instance);
    a.instance = nullptr;
}

// A resume: a fresh instance at the current rate, activated, and run over no
// frames so that its latency port holds a value before the first block.
bool startInstance(Adapter& a)
{
    stopInstance(a);
    a.instance = lilv_plugin_instantiate(a.plugin, static_cast<double>(a.rate), chosen().features);
    if (a.instance == nullptr)
        return false;
    connectAll(a);
    lilv_instance_activate(a.instance);
    lilv_instance_run(a.instance, 0);
    readLatency(a);
    return true;
}

void applyPreset(Adapter& a, int number)
{
    Node preset = uriNode(a.presetUris[static_cast<size_t>(number)].c_str());
    LilvState* state = lilv_state_new_from_world(chosen().world, &chosen().map, preset.node);
    if (state == nullptr)
        return;
    lilv_state_restore(
        state, a.instance,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
            auto& adapter = *static_cast<Adapter*>(data);
            for (const Control& c : adapter.controls)
                if (!c.output && c.symbol == symbol && size == sizeof(float))
                    std::memcpy(&adapter.ports[c.index], value, sizeof(float));
        },
        &a, 0, chosen().features);
    lilv_state_free(state);
}

intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    Adapter& a = self(fx);
    switch (opcode) {
    case effOpen:
        return 1;
    case effClose:
        stopInstance(a);
        delete &a;
        return 1;
    case effSetProgram:
        if (value < 0 || static_cast<size_t>(value) >= a.presetUris.size())
            return 0;
        a.program = static_cast<int>(value);
        applyPreset(a, a.program);
        return 1;
    case effGetProgram:
        return a.program;
    case effGetProgramName:
        write(ptr, a.presetNames.empty() ? "" : a.presetNames[static_cast<size_t>(a.program)], 256);
        return 1;
    case effGetProgramNameIndexed:
        if (index < 0 || static_cast<size_t>(index) >= a.presetNames.size())
            return 0;
        write(ptr, a.presetNames[static_cast<size_t>(index)], 256);
        return 1;
    case effGetParamName:
    case effGetParamLabel:
    case effGetParamDisplay: {
        const Control* c = controlAt(a, index);
        if (c == nullptr)
            return 0;
        write(ptr,
            opcode == effGetParamName
                ? c->name
                : (opcode == effGetParamLabel ? c->label : shown(*c, a.ports[c->index])),
            256);
        return 1;
    }
    case effCanBeAutomated: {
        const Control* c = controlAt(a, index);
        return c != nullptr && !c->output;
    }
    case effSetSampleRate:
        if (!(opt > 0.0f))
            return 0;
        a.rate = opt;
        return 1;
    case effSetBlockSize:
        if (value < 1)
            return 0;
        a.blockFrames = static_cast<int32_t>(value);
        return 1;
    case effMainsChanged:
        if (value != 0)
            return startInstance(a) ? 1 : 0;
        stopInstance(a);
        return 1;
    case effSetBypass:
        if (a.enabledPort < 0)
            return 0;
        a.ports[static_cast<size_t>(a.enabledPort)] = value != 0 ? 0.0f : 1.0f;
        return 1;
    case effGetEffectName:
    case effGetProductString: {
        LilvNode* name = lilv_plugin_get_name(a.plugin);
        write(ptr, name != nullptr ? lilv_node_as_string(name) : "",
            opcode == effGetEffectName ? 32 : 64);
        lilv_node_free(name);
        return 1;
    }
    case effGetVendorString: {
        LilvNode* author = lilv_plugin_get_author_name(a.plugin);
        write(ptr, author != nullptr ? lilv_node_as_string(author) : "", 64);
        lilv_node_free(author);
        return 1;
    }
    case effStartProcess:
    case effStopProcess:
        return 1;
    default:
        return 0;
    }
}

float getParameter(AEffect* fx, int32_t index)
{
    Adapter& a = self(fx);
    const Control* c = controlAt(a, index);
    if (c == nullptr || !(c->hi > c->lo))
        return 0.0f;
    return (a.ports[c->index] - c->lo) / (c->hi - c->lo);
}

void setParameter(AEffect* fx, int32_t index, float value)
{
    Adapter& a = self(fx);
    const Control* c = controlAt(a, index);
    if (c == nullptr || c->output || !std::isfinite(value))
        return;
    value = std::min(1.0f, std::max(0.0f, value));
    a.ports[c->index] = c->lo + value * (c->hi - c->lo);
}

void processReplacing(AEffect* fx, float** inputs, float** outputs, int32_t frames)
{
    Adapter& a = self(fx);
    if (a.instance == nullptr || frames < 1 || frames > a.blockFrames)
        return;
    const auto channels = static_cast<size_t>(a.effect.numInputs);
    for (size_t i = 0; i < a.audioIn.size(); ++i)
        lilv_instance_connect_port(
            a.instance, a.audioIn[i], i < channels ? inputs[i] : a.silence.data());
    for (size_t i = 0; i < a.audioOut.size(); ++i)
        lilv_instance_connect_port(a.instance, a.audioOut[i], i < 2 ? outputs[i] : a.spare.data());
    lilv_instance_run(a.instance, static_cast<uint32_t>(frames));
    readLatency(a);
}

AEffect* instantiate(AudioMaster master)
{
    (void)master;
    if (chosen().plugin == nullptr)
        return nullptr;
    auto* a = new Adapter;
    std::memset(&a->effect, 0, sizeof a->effect);
    a->plugin = chosen().plugin;
    describePorts(*a);
    describePresets(*a);
    AEffect& e = a->effect;
    e.magic = effectMagic;
    e.dispatcher = dispatch;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    e.numPrograms = static_cast<int32_t>(a->presetUris.size());
    e.numParams = static_cast<int32_t>(a->controls.size());
    e.numInputs = static_cast<int32_t>(std::min<size_t>(a->audioIn.size(), 2));
    e.numOutputs = static_cast<int32_t>(std::min<size_t>(a->audioOut.size(), 2));
    e.flags = effFlagsCanReplacing;
    e.ioRatio = 1.0f;
    e.object = a;
    // An instance from the start, so the latency port speaks before a host
    // has chosen its rate; the resume makes the one that processes.
    if (!startInstance(*a)) {
        delete a;
        return nullptr;
    }
    return &e;
}

bool hasManifest(const std::string& folder)
{
    struct stat info { };
    return stat((folder + "/manifest.ttl").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A scheme, then a colon (urn:..., http://...), and no file of that name.
bool looksLikeUri(const std::string& where)
{
    const size_t colon = where.find(':');
    if (colon == std::string::npos || colon == 0
        || !std::isalpha(static_cast<unsigned char>(where[0])))
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(where[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    struct stat info { };
    return stat(where.c_str(), &info) != 0;
}

} // namespace

namespace {

// A colon-separated search path with its relative entries resolved against
// the working folder; empty entries are dropped, "~" is left to lilv.
std::string absoluteSearchPath(const std::string& path)
{
    char* cwd = getcwd(nullptr, 0);
    const std::string here = cwd != nullptr ? cwd : ".";
    std::free(cwd);
    std::string result;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string entry = path.substr(start, end - start);
        if (!entry.empty() && entry[0] != '/' && entry[0] != '~')
            entry = here + "/" + entry;
        if (!entry.empty())
            result += (result.empty() ? "" : ":") + entry;
        start = end + 1;
    }
    return result;
}

} // namespace

bool namesLv2(const std::string& where)
{
    if (hasManifest(where) || looksLikeUri(where))
        return true;
    return (where.size() > 4 && where.compare(where.size() - 4, 4, ".lv2") == 0)
        || (where.size() > 5 && where.compare(where.size() - 5, 5, ".lv2/") == 0);
}

bool open(const std::string& where, vsthost::Module& module, std::string& error)
{
    Chosen& c = chosen();
    if (c.world != nullptr) {
        error = where + ": an LV2 plug-in is already open in this process";
        return false;
    }
    c.world = lilv_world_new();
    const LilvPlugins* all = nullptr;
    if (!looksLikeUri(where)) {
        if (!hasManifest(where)) {
            error = where + ": no such LV2 bundle (a folder holding manifest.ttl)";
            return false;
        }
        std::string path = where;
        if (path.back() != '/')
            path += '/';
        char* absolute = realpath(path.c_str(), nullptr);
        std::string uri
            = std::string("file://") + (absolute != nullptr ? absolute : path.c_str()) + "/";
        std::free(absolute);
        Node bundle(lilv_new_uri(c.world, uri.c_str()));
        lilv_world_load_bundle(c.world, bundle.node);
        all = lilv_world_get_all_plugins(c.world);
        if (lilv_plugins_size(all) != 1) {
            error = where + ": the bundle describes " + std::to_string(lilv_plugins_size(all))
                + " LV2 plug-ins; give the URI of the one to use, with LV2_PATH naming the "
                  "bundle's folder";
            return false;
        }
        c.plugin = lilv_plugins_get(all, lilv_plugins_begin(all));
    } else {
        // lilv reads LV2_PATH, and without it the usual folders. It takes
        // each entry as a URI and crashes on a relative one, so the entries
        // are made absolute against the working folder first.
        if (const char* lv2Path = std::getenv("LV2_PATH")) {
            Node path(lilv_new_string(c.world, absoluteSearchPath(lv2Path).c_str()));
            lilv_world_set_option(c.world, LILV_OPTION_LV2_PATH, path.node);
        }
        lilv_world_load_all(c.world);
        all = lilv_world_get_all_plugins(c.world);
        Node uri(lilv_new_uri(c.world, where.c_str()));
        c.plugin = uri.node != nullptr ? lilv_plugins_get_by_uri(all, uri.node) : nullptr;
        if (c.plugin == nullptr) {
            error = where + ": no LV2 plug-in of that URI on the LV2 path"
                + std::string(std::getenv("LV2_PATH")
                        ? " ($LV2_PATH)"
                        : " (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2)")
                + "; lv2ls lists the installed ones";
            return false;
        }
    }
    // Features it requires that this host does not offer.
    LilvNodes* required = lilv_plugin_get_required_features(c.plugin);
    std::string missing;
    LILV_FOREACH(nodes, i, required)
    {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        if (std::strcmp(feature, LV2_URID__map) != 0 && std::strcmp(feature, LV2_URID__unmap) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + feature;
    }
    lilv_nodes_free(required);
    if (!missing.empty()) {
        error = where + ": the plug-in requires host features this tool does not offer: " + missing;
        c.plugin = nullptr;
        return false;
    }
    module.adopt(instantiate, lilv_node_as_uri(lilv_plugin_get_uri(c.plugin)));
    return true;
}

bool owns(const AEffect* fx)
{
    return fx != nullptr && fx->dispatcher == dispatch;
}

std::string portTable(AEffect* fx)
{
    if (!owns(fx))
        return "";
    Adapter& a = self(fx);
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%4s  %-12s %-6s %10s %10s %10s  %-7s %s\n", "port", "symbol",
        "", "minimum", "maximum", "default", "unit", "positions");
    out += line;
    for (const Control& c : a.controls) {
        std::string positions;
        for (const auto& point : c.points)
            positions += (positions.empty() ? "" : ", ") + number(point.first) + " " + point.second;
        std::snprintf(line, sizeof line, "%4u  %-12s %-6s %10g %10g %10s  %-7s %s\n", c.index,
            c.symbol.c_str(), c.output ? "out" : "in", static_cast<double>(c.lo),
            static_cast<double>(c.hi), c.output ? "" : number(c.initial).c_str(), c.label.c_str(),
            positions.c_str());
        out += line;
    }
    return out;
}

bool controlRange(const AEffect* fx, int index, float& lo, float& hi)
{
    if (!owns(fx))
        return false;
    const Adapter& a = *static_cast<const Adapter*>(fx->object);
    if (index < 0 || static_cast<size_t>(index) >= a.controls.size())
        return false;
    lo = a.controls[static_cast<size_t>(index)].lo;
    hi = a.controls[static_cast<size_t>(index)].hi;
    return true;
}

std::string uri(const AEffect* fx)
{
    if (!owns(fx))
        return "";
    return lilv_node_as_uri(lilv_plugin_get_uri(static_cast<const Adapter*>(fx->object)->plugin));
}

bool setPort(AEffect* fx, const std::string& setting, std::string& error)
{
    Adapter& a = self(fx);
    const size_t eq = setting.find('=');
    const std::string name = lower(setting.substr(0, eq));
    const std::string text = eq == std::string::npos ? "" : setting.substr(eq + 1);
    const Control* found = nullptr;
    for (const Control& c : a.controls)
        if (!c.output && (lower(c.symbol) == name || lower(c.name) == name) && found == nullptr)
            found = &c;
    if (found == nullptr) {
        error = "--set " + setting + ": the plug-in has no control input named '"
            + setting.substr(0, eq) + "'; --list shows them";
        return false;
    }
    for (const auto& point : found->points)
        if (lower(point.second) == lower(text) && !text.empty()) {
            a.ports[found->index] = point.first;
            return true;
        }
    // A number in the port's units, which may follow it ("-20 dB", "50%").
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool numeric = end != text.c_str() && std::isfinite(value)
        && (folded(end).empty() || folded(end) == folded(found->label));
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g%s%s", static_cast<double>(found->lo),
        static_cast<double>(found->hi), found->label.empty() ? "" : " ", found->label.c_str());
    if (!numeric) {
        error = "--set " + setting + ": give a number in the port's units (" + range + ")"
            + (found->points.empty() ? "" : " or the name of one of its positions");
        return false;
    }
    // An enumeration (a toggle too) takes its positions only.
    if (found->enumeration) {
        std::string positions;
        for (const auto& point : found->points) {
            const double at = static_cast<double>(point.first);
            if (std::fabs(value - at) <= 1e-6 * std::max(1.0, std::fabs(at))) {
                a.ports[found->index] = point.first;
                return true;
            }
            positions += (positions.empty() ? "" : ", ") + number(point.first) + " " + point.second;
        }
        error
            = "--set " + setting + ": " + found->name + " takes one of its positions: " + positions;
        return false;
    }
    if (value < static_cast<double>(found->lo) || value > static_cast<double>(found->hi)) {
        error = "--set " + setting + ": " + found->name + " takes " + range;
        return false;
    }
    a.ports[found->index] = static_cast<float>(value);
    return true;
}

} // namespace lv2host
