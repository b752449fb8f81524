// Writes the LV2 bundle's description files (manifest.ttl, and for each of
// the three plug-ins of Variant.h its description and presets:
// Marrowlight.ttl and presets.ttl for the stereo one, MarrowlightMono.ttl,
// presets-mono.ttl, MarrowlightSC.ttl, presets-sc.ttl) from the parameter
// description and the factory programs, so no port can drift from the VST 2
// parameter it mirrors. The plug-in's
// minor and micro versions are the project's minor and patch numbers, which
// the build passes in.
// usage: marrowlight-lv2-ttl BUNDLE_DIRECTORY
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Controls.h"
#include "FactoryPresets.h"
#include "Lv2Ports.h"
#include "ParameterTable.h"
#include "Variant.h"

#if !defined(MARROWLIGHT_LV2_MINOR) || !defined(MARROWLIGHT_LV2_MICRO)
#error "the build passes the LV2 version as MARROWLIGHT_LV2_MINOR and MARROWLIGHT_LV2_MICRO"
#endif
static_assert(MARROWLIGHT_LV2_MINOR > 0 && MARROWLIGHT_LV2_MINOR % 2 == 0,
    "hosts show a zero or odd minor version as a development version");

namespace {

using kiln::Kind;
using kiln::ParameterInfo;

// The plug-in being described: its identity, ports and parameters.
struct Described {
    const variant::Identity& identity;
    const lv2ports::Layout& layout;
    kiln::ParameterSet parameters;
    std::string prefix() const { return identity.lv2Prefix; }
    std::string inputGroup() const { return prefix() + ":in"; }
    std::string outputGroup() const { return prefix() + ":out"; }
    std::string keyGroup() const { return prefix() + ":key"; }
};

Described described(variant::Kind kind)
{
    return { variant::of(kind), lv2ports::layoutOf(kind), variant::parametersOf(kind) };
}

// The shortest text that reads back as the same float, with a decimal point
// or an exponent so that Turtle reads it as a number with a fraction.
std::string number(float x)
{
    char text[48];
    bool found = false;
    // Fixed notation where it is short; nine significant digits always read back.
    if (x == 0.0f || std::fabs(x) >= 0.0001f)
        for (int decimals = 1; decimals <= 12 && !found; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(x));
            found = std::strtof(text, nullptr) == x;
        }
    if (!found)
        std::snprintf(text, sizeof text, "%.9e", static_cast<double>(x));
    return text;
}

const char* unitOf(kiln::Unit unit)
{
    switch (unit) {
    case kiln::Unit::db:
        return "units:db";
    case kiln::Unit::ms:
        return "units:ms";
    case kiln::Unit::s:
        return "units:s";
    case kiln::Unit::hz:
        return "units:hz";
    case kiln::Unit::percent:
        return "units:pc";
    case kiln::Unit::ratio:
        return "[ a units:Unit ; rdfs:label \"ratio\" ; units:symbol \":1\" ; units:render "
               "\"%.1f:1\" ]";
    case kiln::Unit::none:
        break;
    }
    return nullptr;
}

const char* prefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                       "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                       "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix mod: <http://moddevices.com/ns/mod#> .\n"
                       "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                       "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                       "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

std::string uri(const std::string& s)
{
    return "<" + s + ">";
}

std::string presetUri(const Described& d, int program)
{
    return uri(d.prefix() + ":preset:" + std::to_string(program));
}

std::string quoted(const char* s)
{
    std::string out = "\"";
    for (const char* c = s; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

std::string portHead(
    const char* type, const char* direction, int index, const char* symbol, const char* name)
{
    return "    [\n        a lv2:" + std::string(type) + " , lv2:" + direction
        + " ;\n        lv2:index " + std::to_string(index) + " ;\n        lv2:symbol "
        + quoted(symbol) + " ;\n        lv2:name " + quoted(name) + " ;\n";
}

std::string range(float lo, float hi)
{
    return "        lv2:minimum " + number(lo) + " ;\n        lv2:maximum " + number(hi) + " ;\n";
}

std::string scalePoint(const char* label, float value)
{
    return "        lv2:scalePoint [ rdfs:label " + quoted(label) + " ; rdf:value " + number(value)
        + " ] ;\n";
}

// The finished port: the last ";" becomes the node's end.
std::string close(std::string port)
{
    port.erase(port.size() - 3);
    return port + "\n    ]";
}

bool settingPort(const Described& d, int slot, std::string& out)
{
    const ParameterInfo& info = d.parameters[kiln::slotParameter(slot)];
    const float physical = controls::physical(info, info.defaultValue);
    float shown;
    if (!controls::portValue(info, physical, shown))
        return false;
    std::string port
        = portHead("ControlPort", "InputPort", d.layout.setting[slot], info.lv2Symbol, info.name);
    port += "        lv2:default " + number(shown) + " ;\n";
    if (info.kind == Kind::continuous) {
        port += range(info.lo * info.displayScale, info.hi * info.displayScale);
        if (info.mapping == kiln::Mapping::logarithmic)
            port += "        lv2:portProperty pprops:logarithmic ;\n";
        if (info.off == kiln::Off::atOrBelow)
            port += scalePoint("OFF", info.lo);
        else if (info.off == kiln::Off::atOrAbove)
            port += scalePoint("OFF", info.hi);
    } else if (info.mapping == kiln::Mapping::toggle) {
        port += range(0.0f, 1.0f);
        port += "        lv2:portProperty lv2:toggled , lv2:integer ;\n";
    } else {
        // The stereo and mono plug-ins' SC Src has the one position "Int"; a range of 0 .. 1 keeps
        // hosts that scale a slider by its width from dividing by zero.
        const float hi = info.span > 0 ? info.stepValues[info.span] : 1.0f;
        port += range(info.stepValues[0], hi);
        port += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
        for (int detent = 0; detent <= info.span; ++detent)
            port += scalePoint(info.stepNames[detent], info.stepValues[detent]);
    }
    if (!info.automatable)
        port += "        lv2:portProperty pprops:notAutomatic ;\n";
    if (const char* unit = unitOf(info.unit))
        port += "        units:unit " + std::string(unit) + " ;\n";
    out += close(port);
    return true;
}

std::string readingPort(const Described& d, int i)
{
    const ParameterInfo& info = d.parameters[kiln::readingParameter(i)];
    std::string port
        = portHead("ControlPort", "OutputPort", d.layout.reading[i], info.lv2Symbol, info.name);
    port += range(info.lo, info.hi);
    if (kiln::readingParameter(i) == kiln::parameter::active)
        port += "        lv2:portProperty lv2:toggled ;\n";
    if (const char* unit = unitOf(info.unit))
        port += "        units:unit " + std::string(unit) + " ;\n";
    return close(port);
}

bool write(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "marrowlight-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The audio ports' stereo or mono groups, as hosts lay out their
// connections, and the key input's group, a side chain of the input.
std::string groups(const Described& d)
{
    const bool mono = d.identity.mainChannels == 1;
    const std::string shape = mono ? "pg:MonoGroup" : "pg:StereoGroup";
    std::string ttl = uri(d.inputGroup()) + "\n    a pg:InputGroup , " + shape
        + " ;\n    lv2:symbol \"in\" ;\n    rdfs:label \"Input\" .\n\n" + uri(d.outputGroup())
        + "\n    a pg:OutputGroup , " + shape
        + " ;\n    lv2:symbol \"out\" ;\n    rdfs:label \"Output\" ;\n    pg:source "
        + uri(d.inputGroup()) + " .\n\n";
    if (d.identity.keyChannels > 0)
        ttl += uri(d.keyGroup())
            + "\n    a pg:InputGroup , pg:StereoGroup ;\n    lv2:symbol \"key\" ;\n"
              "    rdfs:label \"Key\" ;\n    pg:sideChainOf "
            + uri(d.inputGroup()) + " .\n\n";
    return ttl;
}

// The port's description for an audio port of the main input or output,
// or of the key input.
std::string audioPort(const Described& d, const lv2ports::Port& what, const kiln::PortInfo& info)
{
    const bool key = what.role == lv2ports::Role::keyIn;
    const bool input = key || what.role == lv2ports::Role::audioIn;
    const bool mono = d.identity.mainChannels == 1 && !key;
    const std::string group = key ? d.keyGroup() : (input ? d.inputGroup() : d.outputGroup());
    return close(portHead("AudioPort", input ? "InputPort" : "OutputPort", info.lv2Port,
                     info.lv2Symbol, info.name)
        + (key ? "        lv2:portProperty lv2:isSideChain ;\n" : "") + "        pg:group "
        + uri(group) + " ;\n        lv2:designation "
        + (mono ? "pg:center" : (what.which == 0 ? "pg:left" : "pg:right")) + " ;\n");
}

std::string enabledPort(const Described& d)
{
    const kiln::PortInfo& info = kiln::lv2EnabledPort;
    return close(portHead("ControlPort", "InputPort", d.layout.enabled, info.lv2Symbol, info.name)
        + "        lv2:default 1.0 ;\n" + range(0.0f, 1.0f)
        + "        lv2:designation lv2:enabled ;\n"
        + "        lv2:portProperty lv2:toggled , lv2:integer ;\n");
}

std::string latencyPort(const Described& d)
{
    const kiln::PortInfo& info = kiln::lv2LatencyPort;
    return close(portHead("ControlPort", "OutputPort", d.layout.latency, info.lv2Symbol, info.name)
        + range(0.0f, static_cast<float>(kiln::OptoDSP::latencySamples))
        + "        lv2:designation lv2:latency ;\n"
        + "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
        + "        units:unit units:frame ;\n");
}

// The description of port i, by what the port is.
bool port(const Described& d, int i, std::string& out)
{
    const lv2ports::Port& what = d.layout.port[i];
    const bool mono = d.identity.mainChannels == 1;
    switch (what.role) {
    case lv2ports::Role::audioIn:
        out += audioPort(
            d, what, mono ? lv2ports::monoAudioPorts[0] : kiln::lv2AudioPorts[what.which]);
        return true;
    case lv2ports::Role::audioOut:
        out += audioPort(
            d, what, mono ? lv2ports::monoAudioPorts[1] : kiln::lv2AudioPorts[2 + what.which]);
        return true;
    case lv2ports::Role::keyIn:
        out += audioPort(d, what, lv2ports::keyPorts[what.which]);
        return true;
    case lv2ports::Role::setting:
        return settingPort(d, what.which, out);
    case lv2ports::Role::enabled:
        out += enabledPort(d);
        return true;
    case lv2ports::Role::reading:
        out += readingPort(d, what.which);
        return true;
    case lv2ports::Role::latency:
        out += latencyPort(d);
        return true;
    }
    return false;
}

// What hosts and plug-in platforms show of the plug-in besides its ports:
// its licence, maker (as the VST 2 shell and the package name it), the
// brand and label a platform's small display has room for, and its version.
bool plugin(const Described& d, std::string& ttl)
{
    ttl = prefixes + groups(d);
    ttl += uri(d.identity.lv2Uri) + "\n    a lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
        + "    doap:name " + quoted(d.identity.name) + " ;\n" + "    rdfs:comment "
        + quoted(d.identity.comment) + " ;\n"
        + "    doap:license <http://opensource.org/licenses/MIT> ;\n"
        + "    doap:maintainer [\n        foaf:name \"Varnholt\" ;\n"
        + "        foaf:mbox <mailto:audio@varnholt.invalid>\n    ] ;\n"
        + "    mod:brand \"Varnholt\" ;\n    mod:label " + quoted(d.identity.name) + " ;\n"
        + "    lv2:minorVersion " + std::to_string(MARROWLIGHT_LV2_MINOR) + " ;\n"
        + "    lv2:microVersion " + std::to_string(MARROWLIGHT_LV2_MICRO) + " ;\n"
        + "    pg:mainInput " + uri(d.inputGroup()) + " ;\n    pg:mainOutput "
        + uri(d.outputGroup()) + " ;\n"
        + "    lv2:optionalFeature lv2:hardRTCapable ;\n    lv2:port\n";
    for (int i = 0; i < d.layout.count; ++i) {
        if (!port(d, i, ttl))
            return false;
        ttl += i + 1 < d.layout.count ? " ,\n" : " .\n";
    }
    return true;
}

bool presets(const Described& d, std::string& ttl)
{
    ttl = prefixes;
    for (int program = 0; program < factory::presetCount; ++program) {
        const factory::Preset& preset = factory::presets[program];
        ttl += presetUri(d, program) + "\n    a pset:Preset ;\n    lv2:appliesTo "
            + uri(d.identity.lv2Uri) + " ;\n    rdfs:label " + quoted(preset.name)
            + " ;\n    lv2:port";
        for (int slot = 0; slot < kiln::stateCount; ++slot) {
            const ParameterInfo& info = d.parameters[kiln::slotParameter(slot)];
            float port;
            if (!controls::portValue(info, controls::physical(info, preset.values[slot]), port)) {
                std::fprintf(stderr, "marrowlight-lv2-ttl: no port value gives %s of program %d\n",
                    info.name, program);
                return false;
            }
            ttl += std::string(slot == 0 ? " " : " ,\n        ") + "[ lv2:symbol "
                + quoted(info.lv2Symbol) + " ; pset:value " + number(port) + " ]";
        }
        ttl += " .\n\n";
    }
    return true;
}

// The three plug-ins, all in the one object, and their presets.
std::string manifest()
{
    std::string ttl = prefixes;
    for (const variant::Identity* identity : variant::all) {
        const Described d = described(identity->kind);
        ttl += uri(identity->lv2Uri) + "\n    a lv2:Plugin ;\n    lv2:binary <"
            + lv2ports::binaryName + "> ;\n    rdfs:seeAlso <" + identity->ttlName + "> .\n\n";
        for (int program = 0; program < factory::presetCount; ++program)
            ttl += presetUri(d, program) + "\n    a pset:Preset ;\n    lv2:appliesTo "
                + uri(identity->lv2Uri) + " ;\n    rdfs:seeAlso <" + identity->presetsName
                + "> .\n\n";
    }
    return ttl;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: marrowlight-lv2-ttl BUNDLE_DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/manifest.ttl", manifest());
    for (const variant::Identity* identity : variant::all) {
        const Described d = described(identity->kind);
        std::string description, programs;
        ok = ok && plugin(d, description) && presets(d, programs)
            && write(dir + "/" + identity->ttlName, description)
            && write(dir + "/" + identity->presetsName, programs);
    }
    return ok ? 0 : 1;
}
