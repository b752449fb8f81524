/*
 * Opens an LV2 plug-in from a bundle folder or a URI and drives it through the host::Plugin
 * interface by way of lilv. openPlugin fills one World: it finds the plug-in, turns it down if it
 * requires a feature not offered here, then reads its ports and presets. Only then is an Lv2Plugin
 * made, because its constructor sizes its port values from that description. Instances made by
 * another() share the World, including its URID numbers, while each holds its own port values and
 * its own lilv instance. Saved states are Turtle text, which PresetCheck examines with serd before
 * lilv is allowed to read it.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <serd/serd.h>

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

#include "EngineQuery.h"

namespace lv2host {

namespace {

// A URID map for plug-ins that need one (most third-party ones do) and for
// presets and state. Single-threaded like the rest of the tools' host.
struct Urids {
    // The strings are held by pointer so that their characters stay put when the vector grows.
    // unmap hands out c_str(), and a short string stored directly in the vector would move with
    // its element and leave that pointer dangling.
    std::vector<std::unique_ptr<std::string>> uris;

    // A URI's number is its position plus one, since 0 is no valid URID. The first URI mapped gets
    // 1, the second 2, and mapping the first again finds it and gives 1. Entries are not removed,
    // so a number keeps its meaning as long as the World lives.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<Urids*>(handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (*self.uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        self.uris.push_back(std::make_unique<std::string>(uri));
        return static_cast<LV2_URID>(self.uris.size());
    }
    // The inverse of map. With three URIs held, 3 gives uris[2], while 0 and 4 give null.
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& self = *static_cast<Urids*>(handle);
        return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1]->c_str() : nullptr;
    }
};

// One control port as read from the description, input or output. Its position in World::controls
// is the parameter index callers use; index is the port's number in the plug-in, and the two
// differ as soon as an audio port precedes it.
struct Control {
    // Port number in the plug-in, used to connect the port and to find its value in
    // Lv2Plugin::ports_.
    uint32_t index = 0;
    std::string name, symbol, label;
    float lo = 0.0f, hi = 1.0f, initial = 0.0f;
    bool output = false;
    bool integer = false;
    bool enumeration = false; // only its positions (a toggle's off and on) are values
    // Named values in ascending order. They can be present without enumeration being set; values
    // between them are then allowed too.
    std::vector<std::pair<float, std::string>> points;
};

// One opened plug-in: lilv's world, the plug-in in it, what the host offers
// it, and its ports and presets as read once from its description. Shared
// by its instances, which it outlives.
struct World {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    Urids urids;
    // map and unmap hold the address of urids, and the features hold the addresses of map and
    // unmap. These members must keep this order and the World must stay where it was built, which
    // is why it is neither copied nor moved.
    LV2_URID_Map map { &urids, Urids::map };
    LV2_URID_Unmap unmap { &urids, Urids::unmap };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmap };
    // The list ends with a null pointer, as LV2 requires. A feature added here must also be let
    // through by missingFeatures, or plug-ins that require it are still turned down.
    const LV2_Feature* features[3] = { &mapFeature, &unmapFeature, nullptr };

    uint32_t portCount = 0;
    // Control ports in port order. Audio ports are not in it, so its size is usually less than
    // portCount.
    std::vector<Control> controls;
    std::vector<uint32_t> audioIn, audioOut; // audioIn's side-chain ports last
    // How many entries at the end of audioIn are side-chain ports.
    int keyInputs = 0;
    // Port number of the latency output, or -1 when the plug-in declares none.
    int latencyPort = -1;
    // Two parallel lists: the same index gives a preset's URI and its name, and that index is the
    // program number.
    std::vector<std::string> presetUris, presetNames;

    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() { lilv_world_free(world); }
};

// A node that frees itself.
struct Node {
    // Takes ownership of the node. It may be null, as for a plug-in with no author, so code that
    // reads the node tests it first where that can happen.
    explicit Node(LilvNode* n)
        : node(n)
    {
    }
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};

// Returned without a copy or a move, both of which are ruled out for Node: the object is built
// directly in the caller's variable.
Node uriNode(const World& w, const char* uri)
{
    return Node(lilv_new_uri(w.world, uri));
}

// The port's unit is looked up first, then that unit's own symbol, which also serves units a
// plug-in defines for itself. Only a unit without a symbol in the world falls back to the table. A
// port with no unit, or one found in neither place, gets an empty label.
std::string unitLabel(const World& w, const LilvPort* port)
{
    Node unitKey = uriNode(w, LV2_UNITS__unit);
    LilvNodes* units = lilv_port_get_value(w.plugin, port, unitKey.node);
    std::string label;
    if (units != nullptr && lilv_nodes_size(units) > 0) {
        const LilvNode* unit = lilv_nodes_get_first(units);
        Node symbolKey = uriNode(w, LV2_UNITS__symbol);
        LilvNode* symbol = lilv_world_get(w.world, unit, symbolKey.node, nullptr);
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
    // Both positions advance together: characters are compared one by one until both sides reach a
    // digit, then whole runs of digits are compared as numbers.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i]))
            && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            // Without leading zeros, the longer run is the larger number, so length decides before
            // text does: "9" has one digit and "10" two, so 9 comes first. Comparing text at equal
            // length orders "10" before "12". No conversion to an integer means no overflow on
            // long runs. Leading zeros count as length, so "9" comes before "09".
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
    // One string has run out and everything before was equal, so the one with less left comes
    // first: "Hall" before "Hall 2". Equal strings leave 0 on both sides and give false, as
    // std::sort needs.
    return a.size() - i < b.size() - j;
}

// Sorts the ports into audio inputs, audio outputs and controls, and fills in what the description
// leaves out. The constructor and startInstance rely on the port numbers gathered here.
void describePorts(World& w)
{
    const LilvPlugin* plugin = w.plugin;
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    w.portCount = count;
    std::vector<float> lo(count), hi(count), def(count);
    // lilv writes NaN for a minimum, maximum or default that is not stated; the tests below
    // replace each one.
    lilv_plugin_get_port_ranges_float(plugin, lo.data(), hi.data(), def.data());
    Node audio = uriNode(w, LV2_CORE__AudioPort), control = uriNode(w, LV2_CORE__ControlPort);
    Node input = uriNode(w, LV2_CORE__InputPort), integer = uriNode(w, LV2_CORE__integer);
    Node toggled = uriNode(w, LV2_CORE__toggled);
    Node enumeration = uriNode(w, LV2_CORE__enumeration);
    Node latency = uriNode(w, LV2_CORE__reportsLatency);
    // lv2:isSideChain, which lv2.h names no macro for.
    Node sideChain = uriNode(w, LV2_CORE_PREFIX "isSideChain");
    // Side-chain inputs are set aside here, since they may be declared before the main inputs.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, input.node);
        if (lilv_port_is_a(plugin, port, audio.node)) {
            if (isInput && lilv_port_has_property(plugin, port, sideChain.node))
                keys.push_back(i);
            else
                (isInput ? w.audioIn : w.audioOut).push_back(i);
            continue;
        }
        if (!lilv_port_is_a(plugin, port, control.node))
            continue;
        Control c;
        c.index = i;
        // The symbol node belongs to the port and is not freed, unlike the name below, which lilv
        // returns as a new node for the caller to free.
        c.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        LilvNode* name = lilv_port_get_name(plugin, port);
        c.name = name != nullptr ? lilv_node_as_string(name) : c.symbol;
        lilv_node_free(name);
        c.label = unitLabel(w, port);
        const bool toggle = lilv_port_has_property(plugin, port, toggled.node);
        // The minimum is settled first because the other two fall back on it. A port stating only
        // a minimum of 20 gets the range 20 to 21 and starts at 20; a toggle stating nothing gets
        // 0 to 1 and starts at 0.
        c.lo = std::isnan(lo[i]) ? 0.0f : lo[i];
        c.hi = std::isnan(hi[i]) ? (toggle ? 1.0f : c.lo + 1.0f) : hi[i];
        c.initial = std::isnan(def[i]) ? c.lo : def[i];
        c.output = !isInput;
        // A toggle counts as whole-numbered too, so a value that matches no point is shown without
        // decimals.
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
        // Descriptions list scale points in any order; sorting puts them in ascending value for
        // the callers that receive them as positions.
        std::sort(c.points.begin(), c.points.end());
        // Scale points alone do not restrict a port: they may just name a few spots in a
        // continuous range. Only a toggle or a port with the enumeration property is limited to
        // them.
        c.enumeration = !c.points.empty()
            && (toggle || lilv_port_has_property(plugin, port, enumeration.node));
        if (lilv_port_has_property(plugin, port, latency.node) && !isInput)
            w.latencyPort = static_cast<int>(i);
        w.controls.push_back(c);
    }
    // The key input after the main one, as a host's inputs are handed over.
    w.keyInputs = static_cast<int>(keys.size());
    // With port 0 a side-chain input and ports 1 and 2 main inputs, audioIn becomes 1, 2, 0 and
    // keyInputs is 1. process() matches the caller's buffers to this order, not to the port
    // numbers.
    w.audioIn.insert(w.audioIn.end(), keys.begin(), keys.end());
}

// Fills the program list. The URIs are copied out and sorted before anything is loaded, so a
// program's number follows the natural order of the URIs, not the order in which lilv returns them
// or the order of the labels.
void describePresets(World& w)
{
    Node presetClass = uriNode(w, LV2_PRESETS__Preset);
    Node label = uriNode(w, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(w.plugin, presetClass.node);
    std::vector<std::string> uris;
    LILV_FOREACH(nodes, i, presets)
    uris.emplace_back(lilv_node_as_uri(lilv_nodes_get(presets, i)));
    lilv_nodes_free(presets);
    std::sort(uris.begin(), uris.end(), naturalLess);
    for (const std::string& uri : uris) {
        Node preset = uriNode(w, uri.c_str());
        // A bundle's manifest usually only points to the file holding a preset. Loading it brings
        // in the label read next and the port values selectProgram later takes from the world.
        lilv_world_load_resource(w.world, preset.node);
        LilvNode* name = lilv_world_get(w.world, preset.node, label.node, nullptr);
        w.presetUris.push_back(uri);
        // A preset without a label is listed under its URI, so the two lists keep the same length.
        w.presetNames.emplace_back(name != nullptr ? lilv_node_as_string(name) : uri);
        lilv_node_free(name);
    }
}

// A value that equals a named point exactly is shown by its name; otherwise a whole-numbered port
// shows 4 as "4" and another port shows it as "4.00". The unit is not included.
std::string shown(const Control& c, float value)
{
    for (const auto& point : c.points)
        if (point.first == value)
            return point.second;
    char text[32];
    std::snprintf(text, sizeof text, c.integer ? "%.0f" : "%.2f", static_cast<double>(value));
    return text;
}

std::string uriOf(const World& w)
{
    return lilv_node_as_uri(lilv_plugin_get_uri(w.plugin));
}

// The URI a saved state is given; a state is read back by its plug-in's URI,
// never by this one.
constexpr const char* stateUri = "urn:marrowlight-render:state";

// lilv reads a state from text that describes no preset by dereferencing
// the subject it did not find, so the text is read with serd first: it must
// parse, and describe exactly one preset, of this plug-in.
class PresetCheck {
public:
    // One object serves one text: the subjects gathered while reading are not cleared, so a second
    // text would be counted together with the first.
    explicit PresetCheck(const std::string& pluginUri)
        : env_(serd_env_new(nullptr))
        , pluginUri_(pluginUri)
    {
        // The prefixes lilv's own reader knows without a declaration.
        const std::pair<const char*, const char*> known[] = {
            { "atom", "http://lv2plug.in/ns/ext/atom#" },
            { "lv2", "http://lv2plug.in/ns/lv2core#" },
            { "pset", "http://lv2plug.in/ns/ext/presets#" },
            { "rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#" },
            { "rdfs", "http://www.w3.org/2000/01/rdf-schema#" },
            { "state", "http://lv2plug.in/ns/ext/state#" },
            { "xsd", "http://www.w3.org/2001/XMLSchema#" },
        };
        // Without these, a short name such as pset:Preset in a text that does not declare the
        // prefix would expand to nothing and the preset would go unseen. A declaration in the text
        // itself replaces the one set here.
        for (const auto& k : known)
            serd_env_set_prefix_from_strings(env_, reinterpret_cast<const uint8_t*>(k.first),
                reinterpret_cast<const uint8_t*>(k.second));
    }
    ~PresetCheck() { serd_env_free(env_); }
    PresetCheck(const PresetCheck&) = delete;
    PresetCheck& operator=(const PresetCheck&) = delete;

    // Reads the whole text, then judges what onStatement gathered. The verdict has to wait for the
    // end because a subject's type and the plug-in it applies to may come in either order, and a
    // second preset may follow the first.
    bool describesOnePreset(const std::string& text)
    {
        SerdReader* reader
            = serd_reader_new(SERD_TURTLE, this, nullptr, onBase, onPrefix, onStatement, nullptr);
        // A refused state is told by the answer, not on the standard error.
        serd_reader_set_error_sink(
            reader, [](void*, const SerdError*) { return SERD_SUCCESS; }, nullptr);
        const SerdStatus status
            = serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.c_str()));
        serd_reader_free(reader);
        // A text with two presets fails on the count, even if one is for this plug-in. A single
        // preset fails if it applies only to another plug-in, because its subject is then missing
        // from ours_.
        return status == SERD_SUCCESS && presets_.size() == 1
            && std::find(ours_.begin(), ours_.end(), presets_.front()) != ours_.end();
    }

private:
    // Gives a node in full so that different spellings compare equal: a prefixed name and the
    // complete URI yield the same string. Blank nodes have no URI and are kept apart by the "_:"
    // in front of their label. A node that cannot be expanded gives an empty string.
    std::string expanded(const SerdNode* node) const
    {
        if (node->type == SERD_BLANK)
            return "_:" + std::string(reinterpret_cast<const char*>(node->buf), node->n_bytes);
        SerdNode full = serd_env_expand_node(env_, node);
        std::string out = full.buf != nullptr ? reinterpret_cast<const char*>(full.buf) : "";
        serd_node_free(&full);
        return out;
    }
    // Base and prefix declarations go into env_ as they are met, since the names that follow them
    // in the text are expanded against them.
    static SerdStatus onBase(void* self, const SerdNode* uri)
    {
        return serd_env_set_base_uri(static_cast<PresetCheck*>(self)->env_, uri);
    }
    static SerdStatus onPrefix(void* self, const SerdNode* name, const SerdNode* uri)
    {
        return serd_env_set_prefix(static_cast<PresetCheck*>(self)->env_, name, uri);
    }
    // Notes the subject of the two kinds of statement that matter and passes over the rest.
    // Success is returned either way so that reading continues to the end.
    static SerdStatus onStatement(void* handle, SerdStatementFlags, const SerdNode*,
        const SerdNode* subject, const SerdNode* predicate, const SerdNode* object, const SerdNode*,
        const SerdNode*)
    {
        auto& self = *static_cast<PresetCheck*>(handle);
        const std::string p = self.expanded(predicate);
        if (p == LILV_NS_RDF "type" && self.expanded(object) == LV2_PRESETS__Preset)
            self.presets_.push_back(self.expanded(subject));
        if (p == LV2_CORE__appliesTo && self.expanded(object) == self.pluginUri_)
            self.ours_.push_back(self.expanded(subject));
        return SERD_SUCCESS;
    }

    SerdEnv* env_;
    std::string pluginUri_;
    // Subjects described as a preset, and subjects that apply to this plug-in, both in full form.
    std::vector<std::string> presets_, ours_;
};

// One instance of an LV2 plug-in behind the plug-in interface. The control
// ports stay connected to the values held here, so they persist across the
// fresh instance each activation makes (an LV2 instance is made for one
// sample rate).
class Lv2Plugin final : public host::Plugin {
public:
    explicit Lv2Plugin(std::shared_ptr<World> world);
    ~Lv2Plugin() override;
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    // The instance that answers until the first activation, so the latency
    // port speaks before a host has chosen its rate.
    bool start() { return startInstance(); }

    host::Format format() const override { return host::Format::lv2; }
    std::string name() const override;
    std::string vendor() const override;
    std::string id() const override { return uriOf(*w_); }
    int32_t numericId() const override { return 0; }
    int32_t version() const override { return 0; }
    std::string path() const override { return uriOf(*w_); }
    std::string entryPoint() const override { return "lv2_descriptor"; }

    int inputCount() const override { return static_cast<int>(w_->audioIn.size()); }
    int outputCount() const override { return static_cast<int>(w_->audioOut.size()); }
    int keyInputCount() const override { return w_->keyInputs; }

    int parameterCount() const override { return static_cast<int>(w_->controls.size()); }
    host::ParameterInfo parameterInfo(int index) const override;
    std::string parameterName(int index) const override;
    std::string parameterUnit(int index) const override;
    std::string parameterText(int index) const override;
    bool parameterSettable(int index) const override;

    bool hasNormalisedValues() const override { return false; }
    float normalised(int) const override { return 0.0f; }
    bool setNormalised(int, float) override { return false; }
    bool hasPhysicalValues() const override { return true; }
    float physical(int index) const override;
    bool setPhysical(int index, float value) override;

    int programCount() const override { return static_cast<int>(w_->presetUris.size()); }
    std::string programName(int index) const override;
    int currentProgram() const override { return program_; }
    std::string currentProgramName() const override { return programName(program_); }
    bool selectProgram(int index) override;

    bool hasState() const override { return true; }
    bool saveState(std::vector<uint8_t>& bytes) const override;
    bool loadState(const std::vector<uint8_t>& bytes) override;

    int latencyFrames() const override;
    std::string processorTarget() const override;

    bool activate(double sampleRateHz, int32_t maxBlockFrames) override;
    void deactivate() override;
    bool processesInPlace() const override;
    void process(float** inputs, float** outputs, int32_t frames) override;

    std::unique_ptr<host::Plugin> another(std::string& error) const override;

private:
    // Looks up by parameter index and returns null when it is out of range; the parameter methods
    // then answer with an empty text, zero or false.
    const Control* control(int index) const;
    const Control* inputNamed(const char* symbol) const;
    bool startInstance();
    void freeInstance();

    // Shared with the instances made by another(); the World is freed when the last of them goes.
    std::shared_ptr<World> w_;
    LilvInstance* instance_ = nullptr;
    // Whether the instance is between its activate and deactivate calls; process() does nothing
    // while this is false.
    bool active_ = false;
    // Sized by the number of ports, audio ones included, so a port number can index it directly;
    // the entries of the audio ports go unused.
    std::vector<float> ports_; // every control port's value, by port index
    int program_ = 0;
    // The rate and block size used by start(), before activate() has given others.
    float rateHz_ = 44100.0f;
    int32_t blockFrames_ = 512;
    std::vector<float> silence_, spare_; // the audio ports' buffers outside process()
};

// Values begin at the ports' defaults. The World must already be described, since portCount and
// controls are read here.
Lv2Plugin::Lv2Plugin(std::shared_ptr<World> world)
    : w_(std::move(world))
    , ports_(w_->portCount, 0.0f)
{
    for (const Control& c : w_->controls)
        ports_[c.index] = c.initial;
}

Lv2Plugin::~Lv2Plugin()
{
    // Done in the body, while w_ still holds the World: the instance was handed the World's URID
    // features and came from its lilv world.
    freeInstance();
}

std::string Lv2Plugin::name() const
{
    Node name(lilv_plugin_get_name(w_->plugin));
    return name.node != nullptr ? lilv_node_as_string(name.node) : "";
}

std::string Lv2Plugin::vendor() const
{
    Node author(lilv_plugin_get_author_name(w_->plugin));
    return author.node != nullptr ? lilv_node_as_string(author.node) : "";
}

const Control* Lv2Plugin::control(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= w_->controls.size())
        return nullptr;
    return &w_->controls[static_cast<size_t>(index)];
}

// Symbols, not port numbers, identify values in presets and states. Outputs are skipped, so a
// state or preset cannot write to a reading such as the latency.
const Control* Lv2Plugin::inputNamed(const char* symbol) const
{
    for (const Control& c : w_->controls)
        if (!c.output && c.symbol == symbol)
            return &c;
    return nullptr;
}

host::ParameterInfo Lv2Plugin::parameterInfo(int index) const
{
    host::ParameterInfo info;
    const Control* c = control(index);
    if (c == nullptr)
        return info;
    // The id is the port number, not the parameter index the caller passed in.
    info.id = static_cast<int32_t>(c->index);
    info.symbol = c->symbol;
    info.reading = c->output;
    info.hasRange = true;
    info.lo = c->lo;
    info.hi = c->hi;
    info.initial = c->initial;
    info.integer = c->integer;
    info.enumeration = c->enumeration;
    for (const auto& point : c->points)
        info.positions.push_back(host::Position { point.first, point.second });
    return info;
}

std::string Lv2Plugin::parameterName(int index) const
{
    const Control* c = control(index);
    return c != nullptr ? c->name : "";
}

std::string Lv2Plugin::parameterUnit(int index) const
{
    const Control* c = control(index);
    return c != nullptr ? c->label : "";
}

std::string Lv2Plugin::parameterText(int index) const
{
    const Control* c = control(index);
    return c != nullptr ? shown(*c, ports_[c->index]) : "";
}

bool Lv2Plugin::parameterSettable(int index) const
{
    const Control* c = control(index);
    return c != nullptr && !c->output;
}

float Lv2Plugin::physical(int index) const
{
    const Control* c = control(index);
    return c != nullptr ? ports_[c->index] : 0.0f;
}

bool Lv2Plugin::setPhysical(int index, float value)
{
    const Control* c = control(index);
    // Outputs are the plug-in's to write, and NaN or an infinity is refused. The value is not held
    // to lo and hi: one outside the range is stored as given.
    if (c == nullptr || c->output || !std::isfinite(value))
        return false;
    ports_[c->index] = value;
    return true;
}

std::string Lv2Plugin::programName(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= w_->presetNames.size())
        return "";
    return w_->presetNames[static_cast<size_t>(index)];
}

// An index out of range leaves the current program as it was. The preset's port values arrive one
// at a time in the callback, which passes over symbols that name no input; loadState, by contrast,
// refuses a state containing one.
bool Lv2Plugin::selectProgram(int index)
{
    if (index < 0 || index >= programCount())
        return false;
    program_ = index;
    Node preset = uriNode(*w_, w_->presetUris[static_cast<size_t>(index)].c_str());
    LilvState* state = lilv_state_new_from_world(w_->world, &w_->map, preset.node);
    if (state == nullptr)
        return true;
    lilv_state_restore(
        state, instance_,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
            auto& self = *static_cast<Lv2Plugin*>(data);
            const Control* c = self.inputNamed(symbol);
            if (c != nullptr && size == sizeof(float))
                std::memcpy(&self.ports_[c->index], value, sizeof(float));
        },
        this, 0, w_->features);
    lilv_state_free(state);
    return true;
}

// lilv builds the state from the instance's own properties and the input values supplied by the
// callback, then writes it as text. It needs a live instance, but not an active one, so it also
// works after deactivate().
bool Lv2Plugin::saveState(std::vector<uint8_t>& bytes) const
{
    if (instance_ == nullptr)
        return false;
    struct Asked {
        const Lv2Plugin* self;
        LV2_URID floatType;
    } asked { this, w_->map.map(w_->map.handle, LV2_ATOM__Float) };
    // No folders are given for files. The callback answers with the address of the held value and
    // names its type with the number for atom:Float from the shared map, the same one loadState
    // compares against.
    LilvState* state = lilv_state_new_from_instance(
        w_->plugin, instance_, &w_->map, nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void* {
            const auto& a = *static_cast<const Asked*>(data);
            const Control* c = a.self->inputNamed(symbol);
            if (c == nullptr)
                return nullptr;
            *size = sizeof(float);
            *type = a.floatType;
            return &a.self->ports_[c->index];
        },
        &asked, 0, w_->features);
    if (state == nullptr)
        return false;
    char* text = lilv_state_to_string(w_->world, &w_->map, &w_->unmap, state, stateUri, nullptr);
    lilv_state_free(state);
    if (text == nullptr)
        return false;
    // The closing zero is left out, since loadState refuses bytes containing one. The text was
    // allocated by lilv and goes back through lilv_free.
    bytes.assign(text, text + std::strlen(text));
    lilv_free(text);
    return true;
}

// Goes from cheap checks to costly ones: bytes, then the serd check, then lilv's own reading, then
// every port value. A state refused at any of these points leaves the held values and the
// instance's properties as they were.
bool Lv2Plugin::loadState(const std::vector<uint8_t>& bytes)
{
    // Text without zero bytes: lilv reads a C string.
    if (bytes.empty() || std::find(bytes.begin(), bytes.end(), 0) != bytes.end())
        return false;
    const std::string text(bytes.begin(), bytes.end());
    if (!PresetCheck(uriOf(*w_)).describesOnePreset(text))
        return false;
    LilvState* state = lilv_state_new_from_string(w_->world, &w_->map, text.c_str());
    if (state == nullptr)
        return false;
    // Owned by the state, so it is compared while the state exists and not freed here.
    const LilvNode* uri = lilv_state_get_plugin_uri(state);
    // The values go into a copy, taken only when every one of them fits.
    struct Restore {
        const Lv2Plugin* self;
        LV2_URID floatType;
        std::vector<float> ports;
        bool valid;
    } restore { this, w_->map.map(w_->map.handle, LV2_ATOM__Float), ports_,
        uri != nullptr && lilv_node_equals(uri, lilv_plugin_get_uri(w_->plugin)) };
    // The copy starts from the current values, so inputs the state does not mention keep theirs.
    // An unknown symbol, an output, a type other than atom:Float or a value that is not finite
    // marks the state invalid. An 8-byte double, for example, fails on size before any byte is
    // copied.
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
            auto& r = *static_cast<Restore*>(data);
            const Control* c = r.self->inputNamed(symbol);
            float v = 0.0f;
            if (c != nullptr && size == sizeof v && type == r.floatType)
                std::memcpy(&v, value, sizeof v);
            if (c == nullptr || size != sizeof v || type != r.floatType || !std::isfinite(v))
                r.valid = false;
            else
                r.ports[c->index] = v;
        },
        &restore);
    // The plug-in's own properties are restored only once the port values have passed. No value
    // callback is given, as the ports have been dealt with above.
    if (restore.valid && lilv_state_get_num_properties(state) > 0)
        lilv_state_restore(state, instance_, nullptr, nullptr, 0, w_->features);
    lilv_state_free(state);
    if (restore.valid)
        ports_ = std::move(restore.ports);
    return restore.valid;
}

int Lv2Plugin::latencyFrames() const
{
    if (w_->latencyPort < 0)
        return 0;
    // The port carries a float, rounded here to the nearest whole frame: 63.6 gives 64, where a
    // plain cast would give 63.
    return static_cast<int>(std::lround(ports_[static_cast<size_t>(w_->latencyPort)]));
}

// Asks the instance through an optional extension. A plug-in that does not offer it, or has no
// name to give, yields an empty string.
std::string Lv2Plugin::processorTarget() const
{
    if (instance_ == nullptr)
        return {};
    const auto* query = static_cast<const enginequery::TargetInterface*>(
        lilv_instance_get_extension_data(instance_, enginequery::lv2TargetUri));
    if (query == nullptr || query->name == nullptr)
        return {};
    const char* name = query->name(lilv_instance_get_handle(instance_));
    // The length is capped, so a name without a closing zero is not read past the agreed capacity.
    // The result is a copy and does not depend on the instance's memory.
    return name != nullptr ? std::string(name, strnlen(name, enginequery::targetNameCapacity - 1))
                           : std::string();
}

// LV2 pairs each deactivate with an activate, so an instance that deactivate() has already stopped
// is only freed. Calling this with no instance does nothing.
void Lv2Plugin::freeInstance()
{
    if (instance_ == nullptr)
        return;
    if (active_)
        lilv_instance_deactivate(instance_);
    active_ = false;
    lilv_instance_free(instance_);
    instance_ = nullptr;
}

// A fresh instance at the current rate, every port connected as hosts do
// before running, activated and run over no frames so that its latency port
// holds a value before the first block.
bool Lv2Plugin::startInstance()
{
    // The old instance goes first. If making the new one fails there is none left: saveState then
    // returns false and process() does nothing.
    freeInstance();
    instance_ = lilv_plugin_instantiate(w_->plugin, static_cast<double>(rateHz_), w_->features);
    if (instance_ == nullptr)
        return false;
    for (const Control& c : w_->controls)
        lilv_instance_connect_port(instance_, c.index, &ports_[c.index]);
    // Sized before the ports are connected, because assign may move the buffers. The inputs share
    // one silent buffer and the outputs another, which only has to give them somewhere to write.
    silence_.assign(static_cast<size_t>(blockFrames_), 0.0f);
    spare_.assign(static_cast<size_t>(blockFrames_), 0.0f);
    for (uint32_t i : w_->audioIn)
        lilv_instance_connect_port(instance_, i, silence_.data());
    for (uint32_t i : w_->audioOut)
        lilv_instance_connect_port(instance_, i, spare_.data());
    lilv_instance_activate(instance_);
    active_ = true;
    lilv_instance_run(instance_, 0);
    return true;
}

bool Lv2Plugin::activate(double sampleRateHz, int32_t maxBlockFrames)
{
    const auto rate = static_cast<float>(sampleRateHz);
    // Written as a negated comparison so that NaN is refused along with zero and negative rates. A
    // refused call keeps the present instance and settings.
    if (!(rate > 0.0f) || maxBlockFrames < 1)
        return false;
    rateHz_ = rate;
    blockFrames_ = maxBlockFrames;
    return startInstance();
}

void Lv2Plugin::deactivate()
{
    // The instance stays for the state requests until the next activation.
    if (active_)
        lilv_instance_deactivate(instance_);
    active_ = false;
}

// A plug-in that declares inPlaceBroken must be given separate input and output buffers.
bool Lv2Plugin::processesInPlace() const
{
    Node broken = uriNode(*w_, LV2_CORE__inPlaceBroken);
    return !lilv_plugin_has_feature(w_->plugin, broken.node);
}

// Needs an activate() first and no more frames than it was given. Otherwise it returns with the
// outputs untouched: after activating for 512, a call with 513 produces nothing.
void Lv2Plugin::process(float** inputs, float** outputs, int32_t frames)
{
    if (!active_ || frames < 1 || frames > blockFrames_)
        return;
    // Connected anew for every block, since the caller may pass other buffers each time. inputs
    // must hold one pointer per entry of audioIn, the key inputs last.
    for (size_t i = 0; i < w_->audioIn.size(); ++i)
        lilv_instance_connect_port(instance_, w_->audioIn[i], inputs[i]);
    for (size_t i = 0; i < w_->audioOut.size(); ++i)
        lilv_instance_connect_port(instance_, w_->audioOut[i], outputs[i]);
    lilv_instance_run(instance_, static_cast<uint32_t>(frames));
}

// Used for the first instance and for further ones alike. start() runs the plug-in once over no
// frames, so the object returned can already report its latency.
std::unique_ptr<host::Plugin> instantiate(std::shared_ptr<World> world, std::string& error)
{
    auto plugin = std::make_unique<Lv2Plugin>(world);
    if (!plugin->start()) {
        error = uriOf(*world) + ": the plug-in returned no instance";
        return nullptr;
    }
    return plugin;
}

// The bundle is not read again, because the World is shared. The new instance starts from the
// ports' defaults and program 0, not from this one's current values.
std::unique_ptr<host::Plugin> Lv2Plugin::another(std::string& error) const
{
    return instantiate(w_, error);
}

bool hasManifest(const std::string& folder)
{
    struct stat info { };
    return stat((folder + "/manifest.ttl").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A scheme, then a colon (urn:..., http://...), and no file of that name.
bool looksLikeUri(const std::string& where)
{
    // "urn:a:b" passes. "./x:y" fails on its first character and "a/b:c" on the slash before the
    // colon. A name that passes but exists as a file or folder is taken as a path.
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

// A colon-separated search path with its relative entries resolved against
// the working folder; empty entries are dropped, "~" is left to lilv.
std::string absoluteSearchPath(const std::string& path)
{
    // Called with null and 0, getcwd allocates the buffer itself, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    const std::string here = cwd != nullptr ? cwd : ".";
    std::free(cwd);
    std::string result;
    // In the folder /w, "a::/b" gives "a", an empty entry and "/b", so the result is "/w/a:/b".
    // After the last entry, start is one past the size, which ends the loop.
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

// The folder's own name without ".lv2": "Marrowlight" for .../Marrowlight.lv2/.
std::string bundleName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path = path.substr(slash + 1);
    // The length test keeps a folder called just ".lv2" from ending up with an empty name.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".lv2") == 0)
        path.resize(path.size() - 4);
    return path;
}

// The bundle's only plug-in, or of several the one named as the bundle is
// (Marrowlight in Marrowlight.lv2), or false with a reason.
bool findInBundle(World& w, const std::string& where, std::string& error)
{
    if (!hasManifest(where)) {
        error = where + ": no such LV2 bundle (a folder holding manifest.ttl)";
        return false;
    }
    std::string path = where;
    if (path.back() != '/')
        path += '/';
    char* absolute = realpath(path.c_str(), nullptr);
    // lilv wants a bundle as an absolute URI ending in a slash, since the file names in its
    // manifest are resolved against it. realpath returns no trailing slash, so one is added.
    std::string uri
        = std::string("file://") + (absolute != nullptr ? absolute : path.c_str()) + "/";
    std::free(absolute);
    Node bundle(lilv_new_uri(w.world, uri.c_str()));
    // Only this bundle is loaded, so the list below holds its plug-ins and not the installed ones.
    // The units vocabulary is not loaded either, which is when unitLabel needs its table.
    lilv_world_load_bundle(w.world, bundle.node);
    const LilvPlugins* all = lilv_world_get_all_plugins(w.world);
    if (lilv_plugins_size(all) == 1) {
        w.plugin = lilv_plugins_get(all, lilv_plugins_begin(all));
        return true;
    }
    const std::string named = bundleName(where);
    std::string uris; // the first few, for the message
    int listed = 0;
    const LilvPlugin* found = nullptr;
    int matches = 0;
    LILV_FOREACH(plugins, i, all)
    {
        const LilvPlugin* plugin = lilv_plugins_get(all, i);
        // The count rises with each plug-in, so the first three are named, the fourth adds ", ..."
        // and later ones add nothing.
        if (listed++ < 3)
            uris += std::string(uris.empty() ? "" : ", ")
                + lilv_node_as_uri(lilv_plugin_get_uri(plugin));
        else if (listed == 4)
            uris += ", ...";
        LilvNode* name = lilv_plugin_get_name(plugin);
        if (name != nullptr && named == lilv_node_as_string(name)) {
            found = plugin;
            ++matches;
        }
        lilv_node_free(name);
    }
    // No match and several matches both end here, as a choice by name must be unique. A bundle
    // describing no plug-in at all is reported here too, with a count of 0.
    if (matches != 1) {
        error = where + ": the bundle describes " + std::to_string(lilv_plugins_size(all))
            + " LV2 plug-ins (" + uris
            + "); give the URI of the one to use, with LV2_PATH naming the bundle's folder";
        return false;
    }
    w.plugin = found;
    return true;
}

// The plug-in of that URI on the LV2 path, or false with a reason.
bool findByUri(World& w, const std::string& where, std::string& error)
{
    // lilv reads LV2_PATH, and without it the usual folders. It takes each
    // entry as a URI and crashes on a relative one, so the entries are made
    // absolute against the working folder first.
    if (const char* lv2Path = std::getenv("LV2_PATH")) {
        // The option has to be set before lilv_world_load_all, which searches the path.
        Node path(lilv_new_string(w.world, absoluteSearchPath(lv2Path).c_str()));
        lilv_world_set_option(w.world, LILV_OPTION_LV2_PATH, path.node);
    }
    lilv_world_load_all(w.world);
    const LilvPlugins* all = lilv_world_get_all_plugins(w.world);
    Node uri(lilv_new_uri(w.world, where.c_str()));
    // lilv gives no node for text it cannot take as a URI; that ends in the same message as a URI
    // that is not installed.
    w.plugin = uri.node != nullptr ? lilv_plugins_get_by_uri(all, uri.node) : nullptr;
    if (w.plugin == nullptr) {
        error = where + ": no LV2 plug-in of that URI on the LV2 path"
            + std::string(std::getenv("LV2_PATH") ? " ($LV2_PATH)"
                                                  : " (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2)")
            + "; lv2ls lists the installed ones";
        return false;
    }
    return true;
}

// Features it requires that this host does not offer, or "".
std::string missingFeatures(const World& w)
{
    LilvNodes* required = lilv_plugin_get_required_features(w.plugin);
    std::string missing;
    LILV_FOREACH(nodes, i, required)
    {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        if (std::strcmp(feature, LV2_URID__map) != 0 && std::strcmp(feature, LV2_URID__unmap) != 0)
            missing += std::string(missing.empty() ? "" : ", ") + feature;
    }
    lilv_nodes_free(required);
    return missing;
}

} // namespace

// The ending alone is enough, even if nothing exists at that path: openPlugin then gets to report
// the missing bundle. A folder with a manifest counts whatever it is called.
bool namesLv2(const std::string& where)
{
    if (hasManifest(where) || looksLikeUri(where))
        return true;
    return (where.size() > 4 && where.compare(where.size() - 4, 4, ".lv2") == 0)
        || (where.size() > 5 && where.compare(where.size() - 5, 5, ".lv2/") == 0);
}

// The order matters: the features and ports can be read only once the plug-in is found, and the
// ports must be described before an instance is made. On a failure the World is released on return
// and error holds the reason.
std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error)
{
    auto world = std::make_shared<World>();
    if (!(looksLikeUri(where) ? findByUri(*world, where, error)
                              : findInBundle(*world, where, error)))
        return nullptr;
    const std::string missing = missingFeatures(*world);
    if (!missing.empty()) {
        error = where + ": the plug-in requires host features this tool does not offer: " + missing;
        return nullptr;
    }
    describePorts(*world);
    describePresets(*world);
    return instantiate(std::move(world), error);
}

} // namespace lv2host
