// Writes the LV2 bundle's description files (manifest.ttl, Marrowlight.ttl,
// presets.ttl) from the parameter description and the factory programs, so
// no port can drift from the VST 2 parameter it mirrors. The plug-in's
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

#if !defined(MARROWLIGHT_LV2_MINOR) || !defined(MARROWLIGHT_LV2_MICRO)
#error "the build passes the LV2 version as MARROWLIGHT_LV2_MINOR and MARROWLIGHT_LV2_MICRO"
#endif
static_assert(MARROWLIGHT_LV2_MINOR > 0 && MARROWLIGHT_LV2_MINOR % 2 == 0,
    "hosts show a zero or odd minor version as a development version");

namespace {

using kiln::Kind;
using kiln::ParameterInfo;
using kiln::parameterTable;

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

std::string presetUri(int program)
{
    return uri(lv2ports::presetUriPrefix + std::to_string(program));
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

bool settingPort(int slot, std::string& out)
{
    const ParameterInfo& info = parameterTable[kiln::slotParameter(slot)];
    const float physical = controls::physical(info, info.defaultValue);
    float shown;
    if (!controls::portValue(info, physical, shown))
        return false;
    std::string port
        = portHead("ControlPort", "InputPort", info.lv2Port, info.lv2Symbol, info.name);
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
        // SC Src has the one position "Int"; a range of 0 .. 1 keeps hosts
        // that scale a slider by its width from dividing by zero.
        const float hi = info.span > 0 ? info.stepValues[info.span] : 1.0f;
        port += range(info.stepValues[0], hi);
        port += "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
        for (int d = 0; d <= info.span; ++d)
            port += scalePoint(info.stepNames[d], info.stepValues[d]);
    }
    if (!info.automatable)
        port += "        lv2:portProperty pprops:notAutomatic ;\n";
    if (const char* unit = unitOf(info.unit))
        port += "        units:unit " + std::string(unit) + " ;\n";
    out += close(port);
    return true;
}

std::string readingPort(int i)
{
    const ParameterInfo& info = parameterTable[kiln::readingParameter(i)];
    std::string port
        = portHead("ControlPort", "OutputPort", info.lv2Port, info.lv2Symbol, info.name);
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

// The audio ports' stereo groups, as hosts lay out their connections.
std::string groups()
{
    return uri(lv2ports::inputGroupUri)
        + "\n    a pg:InputGroup , pg:StereoGroup ;\n    lv2:symbol \"in\" ;\n"
          "    rdfs:label \"Input\" .\n\n"
        + uri(lv2ports::outputGroupUri)
        + "\n    a pg:OutputGroup , pg:StereoGroup ;\n    lv2:symbol \"out\" ;\n"
          "    rdfs:label \"Output\" ;\n    pg:source "
        + uri(lv2ports::inputGroupUri) + " .\n\n";
}

std::string audioPort(const lv2ports::Port& what, const kiln::PortInfo& info)
{
    const bool input = what.role == lv2ports::Role::audioIn;
    const bool left = what.which == 0;
    return close(portHead("AudioPort", input ? "InputPort" : "OutputPort", info.lv2Port,
                     info.lv2Symbol, info.name)
        + "        pg:group " + uri(input ? lv2ports::inputGroupUri : lv2ports::outputGroupUri)
        + " ;\n        lv2:designation " + (left ? "pg:left" : "pg:right") + " ;\n");
}

std::string enabledPort()
{
    const kiln::PortInfo& info = kiln::lv2EnabledPort;
    return close(portHead("ControlPort", "InputPort", info.lv2Port, info.lv2Symbol, info.name)
        + "        lv2:default 1.0 ;\n" + range(0.0f, 1.0f)
        + "        lv2:designation lv2:enabled ;\n"
        + "        lv2:portProperty lv2:toggled , lv2:integer ;\n");
}

std::string latencyPort()
{
    const kiln::PortInfo& info = kiln::lv2LatencyPort;
    return close(portHead("ControlPort", "OutputPort", info.lv2Port, info.lv2Symbol, info.name)
        + range(0.0f, static_cast<float>(kiln::OptoDSP::latencySamples))
        + "        lv2:designation lv2:latency ;\n"
        + "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
        + "        units:unit units:frame ;\n");
}

// The description of port i, by what the port is.
bool port(int i, std::string& out)
{
    const lv2ports::Port& what = lv2ports::port(i);
    switch (what.role) {
    case lv2ports::Role::audioIn:
        out += audioPort(what, kiln::lv2AudioPorts[what.which]);
        return true;
    case lv2ports::Role::audioOut:
        out += audioPort(what, kiln::lv2AudioPorts[2 + what.which]);
        return true;
    case lv2ports::Role::setting:
        return settingPort(what.which, out);
    case lv2ports::Role::enabled:
        out += enabledPort();
        return true;
    case lv2ports::Role::reading:
        out += readingPort(what.which);
        return true;
    case lv2ports::Role::latency:
        out += latencyPort();
        return true;
    }
    return false;
}

// What hosts and plug-in platforms show of the plug-in besides its ports:
// its licence, maker (as the VST 2 shell and the package name it), the
// brand and label a platform's small display has room for, and its version.
bool plugin(std::string& ttl)
{
    ttl = prefixes + groups();
    ttl += uri(lv2ports::pluginUri) + "\n    a lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
        + "    doap:name \"Marrowlight\" ;\n"
        + "    rdfs:comment \"A stereo compressor modelled on an optical gain cell.\" ;\n"
        + "    doap:license <http://opensource.org/licenses/MIT> ;\n"
        + "    doap:maintainer [\n        foaf:name \"Varnholt\" ;\n"
        + "        foaf:mbox <mailto:audio@varnholt.invalid>\n    ] ;\n"
        + "    mod:brand \"Varnholt\" ;\n    mod:label \"Marrowlight\" ;\n"
        + "    lv2:minorVersion " + std::to_string(MARROWLIGHT_LV2_MINOR) + " ;\n"
        + "    lv2:microVersion " + std::to_string(MARROWLIGHT_LV2_MICRO) + " ;\n"
        + "    pg:mainInput " + uri(lv2ports::inputGroupUri) + " ;\n    pg:mainOutput "
        + uri(lv2ports::outputGroupUri) + " ;\n"
        + "    lv2:optionalFeature lv2:hardRTCapable ;\n    lv2:port\n";
    for (int i = 0; i < lv2ports::count; ++i) {
        if (!port(i, ttl))
            return false;
        ttl += i + 1 < lv2ports::count ? " ,\n" : " .\n";
    }
    return true;
}

bool presets(std::string& ttl)
{
    ttl = prefixes;
    for (int program = 0; program < factory::presetCount; ++program) {
        const factory::Preset& preset = factory::presets[program];
        ttl += presetUri(program) + "\n    a pset:Preset ;\n    lv2:appliesTo "
            + uri(lv2ports::pluginUri) + " ;\n    rdfs:label " + quoted(preset.name)
            + " ;\n    lv2:port";
        for (int slot = 0; slot < kiln::stateCount; ++slot) {
            const ParameterInfo& info = parameterTable[kiln::slotParameter(slot)];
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

std::string manifest()
{
    std::string ttl = prefixes;
    ttl += uri(lv2ports::pluginUri) + "\n    a lv2:Plugin ;\n    lv2:binary <"
        + lv2ports::binaryName + "> ;\n    rdfs:seeAlso <Marrowlight.ttl> .\n\n";
    for (int program = 0; program < factory::presetCount; ++program)
        ttl += presetUri(program) + "\n    a pset:Preset ;\n    lv2:appliesTo "
            + uri(lv2ports::pluginUri) + " ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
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
    std::string description, programs;
    if (!plugin(description) || !presets(programs))
        return 1;
    const bool ok = write(dir + "/manifest.ttl", manifest())
        && write(dir + "/Marrowlight.ttl", description) && write(dir + "/presets.ttl", programs);
    return ok ? 0 : 1;
}
