#include "PluginSetup.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "Figures.h"
#include "Json.h"
#include "OutputFile.h"
#include "PresetFile.h"
#include "Settings.h"

namespace render {

namespace {

constexpr size_t largestPresetBytes = 16 * 1024 * 1024;
constexpr const char* defaultPluginName = "Marrowlight.so";
// The length a VST 2 host receives of a longer program name.
constexpr size_t cutProgramNameLength = 23;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string folderOfExecutable()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    path[n] = '\0';
    std::string s(path);
    size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? "" : s.substr(0, slash);
}

// Where hosts look for VST 2 plug-ins, in the order the tool tries them.
std::vector<std::string> vstFolders()
{
    std::vector<std::string> folders;
    for (const char* variable : { "VST_PATH", "LXVST_PATH" }) {
        const char* value = std::getenv(variable);
        if (value == nullptr)
            continue;
        std::string list = value;
        size_t at = 0;
        while (at <= list.size()) {
            size_t colon = list.find(':', at);
            if (colon == std::string::npos)
                colon = list.size();
            if (colon > at)
                folders.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
    }
    if (const char* home = std::getenv("HOME"))
        folders.push_back(std::string(home) + "/.vst");
    folders.push_back("/usr/local/lib/vst");
    folders.push_back("/usr/lib/vst");
    return folders;
}

// Where a plug-in given by a bare file name (or none: Marrowlight.so) is
// looked for: the working folder (for a name given), beside the tool, then
// ../lib/vst, then the VST path.
bool findPlugin(const std::string& name, std::string& path, std::string& error)
{
    const bool given = !name.empty();
    const std::string file = given ? name : defaultPluginName;
    std::vector<std::string> candidates;
    if (given)
        candidates.push_back(file);
    std::string here = folderOfExecutable();
    if (!here.empty()) {
        candidates.push_back(here + "/" + file);
        candidates.push_back(here + "/../lib/vst/" + file);
    }
    for (const std::string& folder : vstFolders())
        candidates.push_back(folder + "/" + file);
    for (const std::string& candidate : candidates)
        if (access(candidate.c_str(), R_OK) == 0) {
            path = candidate;
            return true;
        }
    const char* places
        = "beside the tool, in ../lib/vst or on the VST path ($VST_PATH, $LXVST_PATH, "
          "~/.vst, /usr/local/lib/vst, /usr/lib/vst)";
    if (given)
        error = file + ": No such file in the working folder, " + places
            + "; give its path with --plugin PATH";
    else
        error = std::string("no ") + file + " " + places + "; give one with --plugin PATH";
    return false;
}

bool selectProgram(host::Plugin& plugin, const std::string& wanted, std::string& error)
{
    const int programs = plugin.programCount();
    if (programs < 1) {
        error = "--program " + wanted + ": the plug-in has no programs";
        return false;
    }
    int chosen = -1;
    char* end = nullptr;
    long number = std::strtol(wanted.c_str(), &end, 10);
    if (*end == '\0' && !wanted.empty()) {
        if (number < 0 || number >= programs) {
            error = "--program " + wanted + ": there are programs 0 to "
                + std::to_string(programs - 1) + "; --list shows them";
            return false;
        }
        chosen = static_cast<int>(number);
    } else {
        // VST 2 hosts get program names through a 24-byte buffer, so a longer
        // name arrives cut to 23 characters; the full name still selects it.
        for (int i = 0; i < programs && chosen < 0; ++i) {
            std::string name = lower(plugin.programName(i));
            std::string given = lower(wanted);
            bool cut = name.size() == cutProgramNameLength;
            if (!name.empty() && (name == given || (cut && given.rfind(name, 0) == 0)))
                chosen = i;
        }
        if (chosen < 0) {
            error = "--program " + wanted + ": no program of that name; --list shows them";
            return false;
        }
    }
    if (!plugin.selectProgram(chosen)) {
        error = "--program " + wanted + ": the plug-in did not switch to program "
            + std::to_string(chosen);
        return false;
    }
    return true;
}

bool loadPreset(host::Plugin& plugin, const std::string& path, std::string& error)
{
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, largestPresetBytes, bytes, error))
        return false;
    PresetParse parse = decodePreset(bytes.data(), bytes.size());
    if (!parse.ok) {
        error = path + ": " + parse.error;
        return false;
    }
    if (!presetBelongsTo(parse.preset, plugin.numericId(), error)) {
        error = path + ": " + error;
        return false;
    }
    // The file holds a VST 2 state chunk.
    if (plugin.format() != host::Format::vst2 || !plugin.hasState()) {
        error = path + ": the plug-in does not take state chunks, so it cannot load this preset";
        return false;
    }
    if (!plugin.loadState(parse.preset.chunk)) {
        error = path
            + ": the plug-in refused the preset's state (damaged, or from an "
              "incompatible version of the plug-in)";
        return false;
    }
    return true;
}

// Values as the plug-in shows them, or normalised ones.
bool applyShownSettings(
    host::Plugin& plugin, const std::vector<Setting>& settings, std::string& error)
{
    PluginParameters parameters(plugin);
    for (const Setting& setting : settings)
        if (!(setting.normalised ? applyNormalisedSetting(parameters, setting.text, error)
                                 : applySetting(parameters, setting.text, error)))
            return false;
    return true;
}

// An LV2 port or a CLAP parameter takes a value in its own units, and has no
// normalised one.
bool applyPortSettings(
    host::Plugin& plugin, const std::vector<Setting>& settings, std::string& error)
{
    for (const Setting& setting : settings) {
        if (setting.normalised) {
            error = "--set-normalised " + setting.text
                + (plugin.format() == host::Format::clap
                        ? ": a CLAP plug-in has no normalised values; give the value as it shows "
                          "it with --set (--list shows its range)"
                        : ": an LV2 plug-in has no normalised values; give the value in the port's "
                          "units with --set (--list shows its range)");
            return false;
        }
        if (!applyPhysicalSetting(plugin, setting.text, error))
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<host::Plugin> loadPlugin(const Options& options, std::string& error)
{
    std::string path = options.pluginPath;
    // An LV2 bundle or URI, a CLAP object or id and a VST 3 bundle have
    // search paths of their own.
    const bool ownSearch = !path.empty()
        && (host::namesLv2(path) || host::namesClap(path) || host::namesVst3(path));
    if (!ownSearch && path.find('/') == std::string::npos && !findPlugin(path, path, error))
        return nullptr;
    std::unique_ptr<host::Plugin> plugin = host::openPlugin(path, error);
    if (plugin == nullptr)
        return nullptr;
    if (plugin->inputCount() < 1 || plugin->outputCount() < 1) {
        error = path + ": the plug-in has " + counted(plugin->inputCount(), "input") + " and "
            + counted(plugin->outputCount(), "output")
            + "; an audio effect needs at least one of each";
        return nullptr;
    }
    return plugin;
}

bool presetBytes(host::Plugin& plugin, std::vector<unsigned char>& bytes, std::string& error)
{
    Preset preset;
    // The file holds a VST 2 state chunk.
    if (plugin.format() != host::Format::vst2 || !plugin.saveState(preset.chunk)) {
        error = "--save-preset: the plug-in hands out no state chunk, so there is nothing to save";
        return false;
    }
    preset.fxId = plugin.numericId();
    preset.fxVersion = plugin.version();
    preset.parameterCount = plugin.parameterCount();
    preset.programName = plugin.currentProgramName();
    bytes = encodePreset(preset);
    return true;
}

bool applySettings(host::Plugin& plugin, const Options& options, std::string& error)
{
    if (!options.loadPreset.empty() && !loadPreset(plugin, options.loadPreset, error))
        return false;
    if (options.programGiven && !selectProgram(plugin, options.program, error))
        return false;
    return plugin.hasNormalisedValues() ? applyShownSettings(plugin, options.settings, error)
                                        : applyPortSettings(plugin, options.settings, error);
}

std::string pluginDescription(const host::Plugin& plugin)
{
    std::string vendor = plugin.vendor();
    std::string named = plugin.name() + (vendor.empty() ? "" : " (" + vendor + ")") + ", ";
    if (plugin.format() == host::Format::vst3)
        return named + "class " + plugin.id();
    if (plugin.format() != host::Format::vst2)
        return named + plugin.id();
    return named + "ID " + plugin.id() + ", version " + std::to_string(plugin.version());
}

std::string pluginJson(const host::Plugin& plugin, int instances)
{
    const bool namedById
        = plugin.format() == host::Format::clap || plugin.format() == host::Format::vst3;
    JsonObject json;
    json.addText("path", plugin.path())
        .addText("entryPoint", plugin.entryPoint())
        .addText("name", plugin.name())
        .addText("vendor", plugin.vendor())
        .addText("id", namedById ? plugin.id() : host::fourCharacterCode(plugin.numericId()))
        .add("version", plugin.version())
        .add("inputs", plugin.inputCount())
        .add("outputs", plugin.outputCount())
        .add("keyInputs", plugin.keyInputCount())
        .add("latencyFrames", plugin.latencyFrames())
        .add("instances", instances);
    const std::string target = plugin.processorTarget();
    if (!target.empty())
        json.addText("processorTarget", target);
    return json.str();
}

} // namespace render
