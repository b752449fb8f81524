// marrowlight-render: a small plug-in host (VST 2 and LV2) that puts audio
// files, or a built-in demo signal, through a plug-in without a DAW, and reports what happened to
// the levels. See usageText() for the command line.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Bench.h"
#include "DemoSignal.h"
#include "Diff.h"
#include "Json.h"
#include "Options.h"
#include "OutputFile.h"
#include "Plot.h"
#include "Plugin.h"
#include "PresetFile.h"
#include "Render.h"
#include "Settings.h"

using namespace render;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitDifferent = 1;
constexpr int lowestRateHz = 8000;
constexpr int highestRateHz = 192000;
constexpr int demoRateHz = 48000;
constexpr size_t largestPresetBytes = 16 * 1024 * 1024;
constexpr const char* defaultPluginName = "Marrowlight.so";
// The length a VST 2 host receives of a longer program name.
constexpr size_t cutProgramNameLength = 23;

// The signal that stopped a render, or 0.
volatile std::sig_atomic_t interrupted = 0;
constexpr const char* stoppedMessage = "interrupted; nothing was written";

void onSignal(int signal)
{
    interrupted = signal;
}

int fail(const std::string& message, int status = exitFailure)
{
    std::fprintf(stderr, "marrowlight-render: %s\n", message.c_str());
    return status;
}

std::string formatDb(double db, const char* format = "%.1f")
{
    if (!std::isfinite(db))
        return db < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, format, db);
    return text;
}

// "1 frame", "2 frames".
std::string counted(long long n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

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
    const char* places = "beside the tool, in ../lib/vst or on the VST path ($VST_PATH, $LXVST_PATH, "
                         "~/.vst, /usr/local/lib/vst, /usr/lib/vst)";
    if (given)
        error = file + ": No such file in the working folder, " + places
            + "; give its path with --plugin PATH";
    else
        error = std::string("no ") + file + " " + places + "; give one with --plugin PATH";
    return false;
}

std::unique_ptr<host::Plugin> loadPlugin(const Options& options, std::string& error)
{
    std::string path = options.pluginPath;
    // An LV2 bundle or URI has its own search path.
    const bool lv2 = !path.empty() && host::namesLv2(path);
    if (!lv2 && path.find('/') == std::string::npos && !findPlugin(path, path, error))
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

// Settings in the order the help promises: preset, program, then each --set.
bool applySettings(host::Plugin& plugin, const Options& options, std::string& error)
{
    if (!options.loadPreset.empty() && !loadPreset(plugin, options.loadPreset, error))
        return false;
    if (options.programGiven && !selectProgram(plugin, options.program, error))
        return false;
    // An LV2 port takes a value in its own units, and has no normalised one.
    if (!plugin.hasNormalisedValues()) {
        for (const Setting& setting : options.settings) {
            if (setting.normalised) {
                error = "--set-normalised " + setting.text
                    + ": an LV2 plug-in has no normalised values; give the value in the port's "
                      "units with --set (--list shows its range)";
                return false;
            }
            if (!applyPhysicalSetting(plugin, setting.text, error))
                return false;
        }
        return true;
    }
    PluginParameters parameters(plugin);
    for (const Setting& setting : options.settings)
        if (!(setting.normalised ? applyNormalisedSetting(parameters, setting.text, error)
                                 : applySetting(parameters, setting.text, error)))
            return false;
    return true;
}

// "Marrowlight (Varnholt), ID QMRV, version 100"; an LV2 plug-in by its URI.
std::string pluginDescription(const host::Plugin& plugin)
{
    std::string vendor = plugin.vendor();
    std::string named = plugin.name() + (vendor.empty() ? "" : " (" + vendor + ")") + ", ";
    if (plugin.format() == host::Format::lv2)
        return named + plugin.id();
    return named + "ID " + plugin.id() + ", version " + std::to_string(plugin.version());
}

std::string pluginJson(const host::Plugin& plugin, int instances = 1)
{
    return JsonObject()
        .addText("path", plugin.path())
        .addText("entryPoint", plugin.entryPoint())
        .addText("name", plugin.name())
        .addText("vendor", plugin.vendor())
        .addText("id", host::fourCharacterCode(plugin.numericId()))
        .add("version", plugin.version())
        .add("inputs", plugin.inputCount())
        .add("outputs", plugin.outputCount())
        .add("latencyFrames", plugin.latencyFrames())
        .add("instances", instances)
        .str();
}

// A parameter's place in its range, 0 to 1: its normalised value where the
// format has one, else its physical value across its range.
double positionInRange(const host::Plugin& plugin, int index)
{
    if (plugin.hasNormalisedValues())
        return static_cast<double>(plugin.normalised(index));
    const host::ParameterInfo info = plugin.parameterInfo(index);
    if (!info.hasRange || !(info.hi > info.lo))
        return 0.0;
    return static_cast<double>((plugin.physical(index) - info.lo) / (info.hi - info.lo));
}

std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// The parameters with ranges as a table: what hosts store (an LV2 port's
// index and symbol), direction, range, default, unit and named positions.
std::string rangeTable(const host::Plugin& plugin)
{
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%4s  %-12s %-6s %10s %10s %10s  %-7s %s\n", "port", "symbol",
        "", "minimum", "maximum", "default", "unit", "positions");
    out += line;
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        const host::ParameterInfo c = plugin.parameterInfo(i);
        std::string positions;
        for (const host::Position& point : c.positions)
            positions += (positions.empty() ? "" : ", ") + number(point.value) + " " + point.label;
        std::snprintf(line, sizeof line, "%4d  %-12s %-6s %10g %10g %10s  %-7s %s\n", c.id,
            c.symbol.c_str(), c.reading ? "out" : "in", static_cast<double>(c.lo),
            static_cast<double>(c.hi), c.reading ? "" : number(c.initial).c_str(),
            plugin.parameterUnit(i).c_str(), positions.c_str());
        out += line;
    }
    return out;
}

void printListJson(const host::Plugin& plugin)
{
    const int current = plugin.programCount() > 0 ? plugin.currentProgram() : -1;
    std::string parameters, programs;
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        parameters += (i ? ", " : "")
            + JsonObject()
                  .add("index", i)
                  .addText("name", plugin.parameterName(i))
                  .add("value", positionInRange(plugin, i))
                  .addText("display", plugin.parameterText(i))
                  .addText("label", plugin.parameterUnit(i))
                  .str();
    }
    for (int i = 0; i < plugin.programCount(); ++i)
        programs += (i ? ", " : "")
            + JsonObject().add("index", i).addText("name", plugin.programName(i)).str();
    std::printf("%s\n",
        JsonObject()
            .add("plugin", pluginJson(plugin))
            .add("parameters", "[" + parameters + "]")
            .add("programs", "[" + programs + "]")
            .add("currentProgram", current)
            .str()
            .c_str());
}

void printListText(const host::Plugin& plugin)
{
    std::printf("%s\n%s, %s, latency %s\nentry point %s\n\n", pluginDescription(plugin).c_str(),
        counted(plugin.inputCount(), "input").c_str(),
        counted(plugin.outputCount(), "output").c_str(),
        counted(plugin.latencyFrames(), "frame").c_str(), plugin.entryPoint().c_str());
    std::printf("%5s  %-24s %-12s %-8s %s\n", "index", "name", "value", "label", "normalised");
    // A unit follows a number only: "OFF", not "OFF dB".
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        std::string shown = plugin.parameterText(i);
        std::printf("%5d  %-24s %-12s %-8s %.6g\n", i, plugin.parameterName(i).c_str(),
            shown.c_str(), showsNumber(shown) ? plugin.parameterUnit(i).c_str() : "",
            positionInRange(plugin, i));
    }
    if (plugin.hasPhysicalValues())
        std::printf("\n%s", rangeTable(plugin).c_str());
    if (plugin.programCount() > 0) {
        const int current = plugin.currentProgram();
        std::printf("\n%5s  %s\n", "index", "program");
        for (int i = 0; i < plugin.programCount(); ++i)
            std::printf("%5d  %s%s\n", i, plugin.programName(i).c_str(),
                i == current ? "   (current)" : "");
    }
}

int runList(const Options& options)
{
    std::string error;
    std::unique_ptr<host::Plugin> plugin = loadPlugin(options, error);
    if (plugin == nullptr || !applySettings(*plugin, options, error))
        return fail(error);
    if (options.json)
        printListJson(*plugin);
    else
        printListText(*plugin);
    return 0;
}

int runBenchCommand(const Options& options)
{
    std::string error;
    std::unique_ptr<host::Plugin> plugin = loadPlugin(options, error);
    if (plugin == nullptr)
        return fail(error);
    BenchResult result = runBench(*plugin, options.repeats, options.blockFrames);
    if (options.json) {
        std::printf("%s\n",
            JsonObject()
                .add("plugin", pluginJson(*plugin))
                .add("sampleRateHz", benchSampleRateHz)
                .add("blockFrames", result.blockFrames)
                .add("repeats", result.repeats)
                .add("framesPerRepeat", static_cast<double>(result.framesPerRepeat))
                .add("medianNsPerFrame", result.medianNsPerFrame)
                .add("minNsPerFrame", result.minNsPerFrame)
                .add("realtimeFactor", result.realtimeFactor())
                .str()
                .c_str());
        return 0;
    }
    std::printf("%s\n", pluginDescription(*plugin).c_str());
    std::printf("%s of %lld stereo frames at %d Hz in blocks of %d\n",
        counted(result.repeats, "repeat").c_str(), static_cast<long long>(result.framesPerRepeat),
        benchSampleRateHz, result.blockFrames);
    std::printf("ns per stereo frame: median %.1f, minimum %.1f\n", result.medianNsPerFrame,
        result.minNsPerFrame);
    std::printf("real-time factor: %.1fx (median)\n", result.realtimeFactor());
    return 0;
}

int runDiff(const Options& options)
{
    DiffResult result;
    std::string error;
    if (!diffFiles(options.diffA, options.diffB, result, error))
        return fail("diff: " + error, exitUsage);
    bool within = result.largestDb() <= options.toleranceDb;
    if (options.json) {
        std::printf("%s\n",
            JsonObject()
                .addText("a", options.diffA)
                .addText("b", options.diffB)
                .add("frames", static_cast<double>(result.frames))
                .add("channels", result.channels)
                .addBool("identical", result.differingSamples == 0)
                .add("largestDifference", result.largestDifference)
                .add("largestDifferenceDbfs", result.largestDb())
                .add("largestAtFrame", static_cast<double>(result.largestAtFrame))
                .add("largestInChannel", result.largestInChannel)
                .add("rmsDifferenceDbfs", result.rmsDb())
                .add("differingSamples", static_cast<double>(result.differingSamples))
                .add("toleranceDbfs", options.toleranceDb)
                .addBool("withinTolerance", within)
                .str()
                .c_str());
    } else if (result.differingSamples == 0) {
        std::printf("identical: %s, %s, every sample the same\n",
            counted(result.frames, "frame").c_str(), counted(result.channels, "channel").c_str());
    } else {
        std::printf("largest difference: %s dBFS at frame %lld, channel %d\n",
            formatDb(result.largestDb()).c_str(), static_cast<long long>(result.largestAtFrame),
            result.largestInChannel);
        std::printf("RMS of the difference: %s dBFS; %lld of %lld samples differ\n",
            formatDb(result.rmsDb()).c_str(), static_cast<long long>(result.differingSamples),
            static_cast<long long>(result.frames * result.channels));
        std::printf("%s the tolerance of %s dBFS\n", within ? "within" : "ABOVE",
            formatDb(options.toleranceDb).c_str());
    }
    return within ? 0 : exitDifferent;
}

// A progress bar on a terminal, for renders that take more than a second.
class ProgressBar {
public:
    ProgressBar()
        : enabled_(isatty(STDERR_FILENO) != 0)
    {
    }
    void update(double fraction)
    {
        if (!enabled_)
            return;
        auto now = Clock::now();
        if (now - started_ < std::chrono::seconds(1)
            || now - drawn_ < std::chrono::milliseconds(100))
            return;
        drawn_ = now;
        constexpr int width = 40;
        int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '-');
        std::fprintf(stderr, "\rrendering [%s] %3d%%", bar.c_str(),
            static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0));
        std::fflush(stderr);
        shown_ = true;
    }
    void finish()
    {
        if (shown_)
            std::fprintf(stderr, "\r%60s\r", "");
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point started_ = Clock::now();
    Clock::time_point drawn_ {};
};

int runRenderCommand(const Options& options)
{
    // Stopping a render must not leave its temporary files behind: the
    // render loop sees the request between blocks and cleans up, and so
    // does each step after it until the outputs are in place.
    catchStopSignals(onSignal);
    auto failedStatus = [] { return interrupted != 0 ? 128 + interrupted : exitFailure; };

    std::string error;
    std::vector<FileIdentity> inputs;
    const bool standardInput = options.input == "-";
    const std::string inputName
        = options.demo ? "demo signal" : (standardInput ? "standard input" : options.input);
    for (const std::string& path : { options.input, options.loadPreset }) {
        FileIdentity identity;
        if (!path.empty() && path != "-" && identify(path, identity))
            inputs.push_back(identity);
    }
    FileIdentity standardIn;
    if (standardInput && identifyDescriptor(STDIN_FILENO, "standard input", standardIn))
        inputs.push_back(standardIn);

    // The source: a file, or the demo signal.
    AudioReader reader;
    StereoSignal demo;
    AudioFormat inputFormat;
    bool rendering = options.demo || !options.input.empty();
    if (!options.input.empty()) {
        if (!standardInput && access(options.input.c_str(), R_OK) != 0)
            return fail(options.input + ": " + std::strerror(errno));
        // Waiting for a FIFO's writer or the standard input, Ctrl-C stops
        // the run as it stops a render.
        if (!reader.open(options.input, error, &interrupted))
            return fail(error, interrupted != 0 ? 128 + interrupted : exitFailure);
        inputFormat = reader.format();
        if (inputFormat.channels > 2)
            return fail(inputName + ": " + std::to_string(inputFormat.channels)
                + " channels; the tool takes mono or stereo, so mix it down first");
        if (inputFormat.sampleRateHz < lowestRateHz || inputFormat.sampleRateHz > highestRateHz)
            return fail(inputName + ": sample rate " + std::to_string(inputFormat.sampleRateHz)
                + " Hz is outside the 8000 to 192000 Hz the plug-in takes; resample it first");
    } else if (options.demo) {
        demo = demoSignal(demoRateHz);
        inputFormat.sampleRateHz = demoRateHz;
        inputFormat.channels = 2;
        inputFormat.frames = static_cast<int64_t>(demo.frames());
        inputFormat.sndfileFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    }

    // Every destination is checked and opened before any work.
    AudioFormat outputFormat;
    PendingOutput audioOut;
    bool dither = false;
    if (!options.output.empty()) {
        if (!audioOut.create(options.output, options.force, inputs, error))
            return fail(error);
        OutputRequest request;
        request.floatSamples = options.floatSamples;
        request.bits = options.bits;
        request.stream = audioOut.streamed();
        // The length is known but for the latency's tail, which a margin in
        // the choice of RF64 covers.
        request.expectedFrames = inputFormat.frames;
        if (!outputFormatFor(options.output, inputFormat, request, outputFormat, dither, error))
            return fail(error);
    }
    PendingOutput presetOut;
    if (!options.savePreset.empty()
        && !presetOut.create(options.savePreset, options.force, inputs, error))
        return fail(error);
    PlotRequest plot;
    if (!options.plot.empty()) {
        plot.pngPath = options.plot;
        plot.force = options.force;
        plot.protectedFiles = inputs;
        plot.interrupted = &interrupted;
        if (!checkPlotDestination(plot, error))
            return fail(error);
    }
    std::vector<std::string> destinations = { options.output, options.savePreset, options.plot };
    // Two names for one place ("-" and /dev/stdout, a link and its file)
    // would mix two outputs in it.
    auto samePlace = [&](const std::string& a, const std::string& b) {
        Destination x, y;
        std::string ignored;
        if (a == b)
            return true;
        if (!resolveDestination(a, x, ignored) || !resolveDestination(b, y, ignored))
            return false;
        return x.descriptor >= 0 ? x.descriptor == y.descriptor : x.path == y.path;
    };
    for (size_t i = 0; i < destinations.size(); ++i)
        for (size_t j = i + 1; j < destinations.size(); ++j)
            if (!destinations[i].empty() && !destinations[j].empty()
                && samePlace(destinations[i], destinations[j]))
                return fail(destinations[i] + ": named for two outputs; give each its own file");

    // The summary makes way for an output on the standard output.
    FILE* report = stdout;
    for (const std::string& name : destinations) {
        Destination where;
        if (!name.empty() && resolveDestination(name, where, error)
            && where.descriptor == STDOUT_FILENO)
            report = stderr;
    }

    std::unique_ptr<host::Plugin> plugin = loadPlugin(options, error);
    if (plugin == nullptr || !applySettings(*plugin, options, error))
        return fail(error);

    // A mono effect (one output; any further inputs are side chains) gets a
    // stereo file as hosts give it one: an instance per channel, each with
    // the same settings. A mono input with two outputs would lose the right
    // channel: refused.
    std::unique_ptr<host::Plugin> rightPlugin;
    bool perChannel = false;
    if (rendering && inputFormat.channels == 2
        && (plugin->inputCount() < 2 || plugin->outputCount() < 2)) {
        if (plugin->outputCount() != 1)
            return fail(plugin->path() + ": the plug-in has "
                + counted(plugin->inputCount(), "input") + " and "
                + counted(plugin->outputCount(), "output")
                + ", so a stereo file would lose its right channel; give it a mono file");
        rightPlugin = plugin->another(error);
        if (rightPlugin == nullptr || !applySettings(*rightPlugin, options, error))
            return fail(error);
        perChannel = true;
    }

    std::vector<unsigned char> preset;
    if (!options.savePreset.empty() && !presetBytes(*plugin, preset, error))
        return fail(error);
    if (!rendering) {
        presetOut.discard();
        if (interrupted != 0)
            return fail(stoppedMessage, failedStatus());
        if (!writeWholeFile(options.savePreset, preset, options.force, inputs, error))
            return fail(error);
        std::fprintf(report, "saved %s: %zu bytes, the state of %s\n",
            shownName(options.savePreset).c_str(), preset.size(),
            pluginDescription(*plugin).c_str());
        return 0;
    }

    AudioWriter writer;
    if (!options.output.empty() && !writer.open(audioOut.fd(), options.output, outputFormat, error))
        return fail(error);
    if (dither)
        writer.enableDither();

    const size_t block = static_cast<size_t>(options.blockFrames);
    std::vector<float> interleaved(block * static_cast<size_t>(std::max(inputFormat.channels, 2)));
    size_t demoAt = 0;
    RenderJob job;
    job.inputChannels = inputFormat.channels;
    job.outputChannels = inputFormat.channels;
    job.expectedFrames = inputFormat.frames;
    job.compensateLatency = options.compensateLatency;
    job.interrupted = &interrupted;
    if (options.demo) {
        job.read = [&](float* left, float* right, int64_t frames, std::string&) -> int64_t {
            size_t n = std::min(static_cast<size_t>(frames), demo.frames() - demoAt);
            std::copy_n(demo.left.data() + demoAt, n, left);
            std::copy_n(demo.right.data() + demoAt, n, right);
            demoAt += n;
            return static_cast<int64_t>(n);
        };
    } else {
        job.read = [&](float* left, float* right, int64_t frames, std::string& why) -> int64_t {
            int64_t n = reader.read(interleaved.data(), frames, why);
            size_t channels = static_cast<size_t>(inputFormat.channels);
            for (size_t i = 0; i < static_cast<size_t>(std::max<int64_t>(n, 0)); ++i) {
                left[i] = interleaved[i * channels];
                right[i] = interleaved[i * channels + channels - 1];
            }
            return n;
        };
    }
    std::vector<float> outInterleaved(block * static_cast<size_t>(inputFormat.channels));
    if (!options.output.empty()) {
        job.write = [&](const float* const* channels, int64_t frames, std::string& why) {
            size_t count = static_cast<size_t>(inputFormat.channels);
            for (size_t i = 0; i < static_cast<size_t>(frames); ++i)
                for (size_t c = 0; c < count; ++c)
                    outInterleaved[i * count + c] = channels[c][i];
            return writer.write(outInterleaved.data(), frames, why);
        };
    }
    ProgressBar progress;
    job.progress = [&](double fraction) { progress.update(fraction); };

    job.sampleRateHz = static_cast<double>(inputFormat.sampleRateHz);
    job.blockFrames = options.blockFrames;
    if (!plugin->activate(job.sampleRateHz, job.blockFrames)
        || (perChannel && !rightPlugin->activate(job.sampleRateHz, job.blockFrames)))
        return fail(plugin->path() + ": the plug-in cannot run at "
            + std::to_string(inputFormat.sampleRateHz) + " Hz");
    RenderStats stats;
    bool rendered = runRender(*plugin, rightPlugin.get(), job, stats, error);
    plugin->deactivate();
    if (rightPlugin != nullptr)
        rightPlugin->deactivate();
    progress.finish();
    // Stopped by a signal: the status a shell expects of it (130 for Ctrl-C).
    if (!rendered)
        return fail(error, failedStatus());

    // The audio is finished first, so a failed file writes no picture.
    if (!options.output.empty() && !writer.close(error))
        return fail(error, failedStatus());
    // The last point at which a stop leaves nothing written (gnuplot's run
    // is checked in drawPlot).
    if (interrupted != 0)
        return fail(stoppedMessage, failedStatus());
    std::string plotMessage;
    PlotOutcome plotted = PlotOutcome::drawn;
    if (!options.plot.empty()) {
        plot.title = inputName + " through "
            + plugin->name();
        plot.showGainReduction = stats.gainReductionAvailable;
        plot.seconds = stats.audioSeconds;
        plotted = drawPlot(plot, stats.history, plotMessage);
        if (plotted == PlotOutcome::failed)
            return fail(plotMessage, failedStatus());
        if (plotted == PlotOutcome::scriptLeft)
            std::fprintf(stderr, "marrowlight-render: %s\n", plotMessage.c_str());
    }

    if (!options.output.empty() && !audioOut.commit(error))
        return fail(error, failedStatus());
    if (!options.savePreset.empty()) {
        presetOut.discard();
        if (!writeWholeFile(options.savePreset, preset, options.force, inputs, error))
            return fail(error);
    }

    // What the input's header promised and what it held, told beside the
    // figures rather than in place of them.
    const std::vector<std::string> warnings
        = options.demo ? std::vector<std::string> {} : reader.warnings(stats.inputFrames);

    bool integerOutput = !options.output.empty()
        && (outputFormat.sndfileFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT
        && (outputFormat.sndfileFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_DOUBLE;
    bool clipped = integerOutput && stats.output.peak > 1.0;

    if (options.json) {
        JsonObject input;
        input.add("file", options.demo ? std::string("null") : jsonString(options.input))
            .addBool("demo", options.demo)
            .addText("format", describeFormat(inputFormat.sndfileFormat))
            .add("sampleRateHz", inputFormat.sampleRateHz)
            .add("channels", inputFormat.channels)
            .add("frames", static_cast<double>(stats.inputFrames))
            .add("seconds", stats.audioSeconds)
            .add("peakDbfs", stats.input.peakDb())
            .add("rmsDbfs", stats.input.rmsDb())
            .add("nonFiniteSamples", static_cast<double>(stats.input.nonFinite));
        JsonObject output;
        output
            .add("file", options.output.empty() ? std::string("null") : jsonString(options.output))
            .add("format",
                options.output.empty() ? std::string("null")
                                       : jsonString(describeFormat(outputFormat.sndfileFormat)))
            .add("channels", inputFormat.channels)
            .add("frames", static_cast<double>(stats.outputFrames))
            .add("peakDbfs", stats.output.peakDb())
            .add("rmsDbfs", stats.output.rmsDb())
            .add("nonFiniteSamples", static_cast<double>(stats.output.nonFinite))
            .addBool("clipped", clipped)
            .addBool("dithered", dither);
        JsonObject gr;
        gr.addBool("available", stats.gainReductionAvailable)
            .add("maxDb", stats.gainReductionAvailable ? stats.maxGainReductionDb : NAN)
            .addBool("atCeiling", stats.gainReductionAtCeiling)
            .add("ceilingDb",
                stats.gainReductionCeilingDb > 0.0 ? stats.gainReductionCeilingDb : NAN)
            .add("meanDb", stats.gainReductionAvailable ? stats.meanGainReductionDb : NAN)
            .add("readEveryFrames", stats.readingEveryFrames)
            .add("readEverySeconds",
                static_cast<double>(stats.readingEveryFrames) / inputFormat.sampleRateHz);
        JsonObject summary;
        summary.add("plugin", pluginJson(*plugin, perChannel ? 2 : 1))
            .add("input", input.str())
            .add("output", output.str())
            .add("gainReduction", gr.str())
            .add("latency",
                JsonObject()
                    .add("frames", stats.latencyFrames)
                    .addBool("compensated", stats.latencyCompensated)
                    .addBool("changedLater", stats.latencyChangedLater)
                    .add("laterFrames",
                        stats.latencyChangedLater ? static_cast<double>(stats.laterLatencyFrames) : NAN)
                    .add("changedAtFrame",
                        stats.latencyChangedLater
                            ? static_cast<double>(stats.latencyChangedAtFrame)
                            : NAN)
                    .str())
            .add("blockFrames", options.blockFrames)
            .add("wallSeconds", stats.wallSeconds)
            .add("realtimeFactor", stats.realtimeFactor())
            .add("processSeconds", stats.processSeconds)
            .add("processRealtimeFactor", stats.processRealtimeFactor());
        std::string warningList;
        for (const std::string& warning : warnings)
            warningList += (warningList.empty() ? "" : ", ") + jsonString(warning);
        summary.add("warnings", "[" + warningList + "]");
        if (!options.plot.empty())
            summary.add("plot",
                JsonObject()
                    .addText("file", options.plot)
                    .addBool("drawn", plotted == PlotOutcome::drawn)
                    .str());
        if (!options.savePreset.empty())
            summary.addText("preset", options.savePreset);
        std::fprintf(report, "%s\n", summary.str().c_str());
        return 0;
    }

    std::fprintf(report, "plug-in         %s, latency %s%s%s\n", pluginDescription(*plugin).c_str(),
        counted(stats.latencyFrames, "frame").c_str(),
        stats.latencyCompensated ? " (compensated)" : "",
        perChannel ? ", one instance per channel (a mono plug-in)" : "");
    if (stats.latencyChangedLater)
        std::fprintf(report, "latency change  the plug-in reported %s from frame %lld on; the output "
                    "keeps the first figure\n",
            counted(stats.laterLatencyFrames, "frame").c_str(),
            static_cast<long long>(stats.latencyChangedAtFrame));
    std::fprintf(report, "input           %s: %s, %d Hz, %s, %.3f s\n", inputName.c_str(),
        describeFormat(inputFormat.sndfileFormat).c_str(), inputFormat.sampleRateHz,
        counted(inputFormat.channels, "channel").c_str(), stats.audioSeconds);
    for (const std::string& warning : warnings)
        std::fprintf(report, "warning         %s\n", warning.c_str());
    if (!options.output.empty())
        std::fprintf(report, "output          %s: %s, %s%s\n", shownName(options.output).c_str(),
            describeFormat(outputFormat.sndfileFormat).c_str(),
            counted(stats.outputFrames, "frame").c_str(),
            dither ? ", TPDF dither (fixed seed, the same on every run)" : "");
    // NaN and infinities are counted apart: the levels are the others'.
    auto notFinite = [](const Level& level) {
        if (level.nonFinite == 0)
            return std::string();
        return "; " + std::to_string(level.nonFinite) + " of "
            + std::to_string(level.nonFinite + level.samples)
            + " samples NaN or infinite, left out of both";
    };
    std::fprintf(report, "input level     peak %s dBFS, RMS %s dBFS%s\n",
        formatDb(stats.input.peakDb()).c_str(), formatDb(stats.input.rmsDb()).c_str(),
        notFinite(stats.input).c_str());
    std::fprintf(report, "output level    peak %s dBFS, RMS %s dBFS%s%s\n",
        formatDb(stats.output.peakDb()).c_str(), formatDb(stats.output.rmsDb()).c_str(),
        clipped ? " (clipped to full scale in the file)" : "", notFinite(stats.output).c_str());
    // The reading is the plug-in's, once per block: a reduction shorter
    // than a block can fall between two readings.
    if (stats.gainReductionAvailable)
        std::fprintf(report, "gain reduction  largest %s, mean %s dB (read every %s, %.1f ms)\n",
            (stats.gainReductionAtCeiling
                    ? formatDb(stats.gainReductionCeilingDb, "%g") + " dB or more"
                    : formatDb(stats.maxGainReductionDb) + " dB")
                .c_str(),
            formatDb(stats.meanGainReductionDb, "%.2f").c_str(),
            counted(stats.readingEveryFrames, "frame").c_str(),
            1000.0 * stats.readingEveryFrames / inputFormat.sampleRateHz);
    else
        std::fprintf(report, "gain reduction  not reported by the plug-in\n");
    std::fprintf(report,
        "speed           %.1fx real time (%.3f s of audio in %.3f s, reading and writing "
        "included)\n",
        stats.realtimeFactor(), stats.audioSeconds, stats.wallSeconds);
    std::fprintf(report,
        "processing      %.1fx real time (%.3f s in the plug-in's process calls)\n",
        stats.processRealtimeFactor(), stats.processSeconds);
    if (!options.plot.empty() && plotted == PlotOutcome::drawn)
        std::fprintf(report, "plot            %s\n", shownName(options.plot).c_str());
    if (!options.savePreset.empty())
        std::fprintf(report, "preset          %s\n", shownName(options.savePreset).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that goes away (a closed pipe) is a write error to report,
    // not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error, exitUsage);

    switch (options.command) {
    case Command::help:
        std::printf("%s", usageText().c_str());
        return 0;
    case Command::version:
        std::printf("marrowlight-render %s\n", MARROWLIGHT_VERSION);
        return 0;
    case Command::diff:
        return runDiff(options);
    case Command::list:
        return runList(options);
    case Command::bench:
        return runBenchCommand(options);
    case Command::render:
        break;
    }
    return runRenderCommand(options);
}
