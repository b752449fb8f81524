// marrowlight-render: a small plug-in host (VST 2 and LV2) that puts audio
// files, or a built-in demo signal, through a plug-in without a DAW, and
// reports what happened to the levels. See usageText() for the command line.
// Each command is a few steps over the plug-in interface (host/Plugin.h).
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Bench.h"
#include "DemoSignal.h"
#include "Diff.h"
#include "Figures.h"
#include "Json.h"
#include "Options.h"
#include "OutputFile.h"
#include "Plot.h"
#include "Plugin.h"
#include "PluginSetup.h"
#include "Render.h"
#include "Settings.h"
#include "Summary.h"

using namespace render;

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitDifferent = 1;
constexpr int lowestRateHz = 8000;
constexpr int highestRateHz = 192000;
constexpr int demoRateHz = 48000;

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

// Stopped by a signal: the status a shell expects of it (130 for Ctrl-C).
int failedStatus()
{
    return interrupted != 0 ? 128 + interrupted : exitFailure;
}

// ---- --list ----------------------------------------------------------------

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
    // The key inputs, which --sidechain feeds, are the last inputs.
    const std::string keys = plugin.keyInputCount() > 0
        ? " (the last " + std::to_string(plugin.keyInputCount()) + " a side-chain input)"
        : "";
    std::printf("%s\n%s%s, %s, latency %s\nentry point %s\n", pluginDescription(plugin).c_str(),
        counted(plugin.inputCount(), "input").c_str(), keys.c_str(),
        counted(plugin.outputCount(), "output").c_str(),
        counted(plugin.latencyFrames(), "frame").c_str(), plugin.entryPoint().c_str());
    const std::string target = plugin.processorTarget();
    if (!target.empty())
        std::printf("processor target %s\n", target.c_str());
    std::printf("\n");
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

// ---- --bench ---------------------------------------------------------------

void printBench(const Options& options, const host::Plugin& plugin, const BenchResult& result)
{
    if (options.json) {
        std::printf("%s\n",
            JsonObject()
                .add("plugin", pluginJson(plugin))
                .add("sampleRateHz", benchSampleRateHz)
                .add("blockFrames", result.blockFrames)
                .add("repeats", result.repeats)
                .add("framesPerRepeat", static_cast<double>(result.framesPerRepeat))
                .add("medianNsPerFrame", result.medianNsPerFrame)
                .add("minNsPerFrame", result.minNsPerFrame)
                .add("realtimeFactor", result.realtimeFactor())
                .str()
                .c_str());
        return;
    }
    std::printf("%s\n", pluginDescription(plugin).c_str());
    const std::string target = plugin.processorTarget();
    if (!target.empty())
        std::printf("processor target %s\n", target.c_str());
    std::printf("%s of %lld stereo frames at %d Hz in blocks of %d\n",
        counted(result.repeats, "repeat").c_str(), static_cast<long long>(result.framesPerRepeat),
        benchSampleRateHz, result.blockFrames);
    std::printf("ns per stereo frame: median %.1f, minimum %.1f\n", result.medianNsPerFrame,
        result.minNsPerFrame);
    std::printf("real-time factor: %.1fx (median)\n", result.realtimeFactor());
}

int runBenchCommand(const Options& options)
{
    std::string error;
    std::unique_ptr<host::Plugin> plugin = loadPlugin(options, error);
    if (plugin == nullptr)
        return fail(error);
    printBench(options, *plugin, runBench(*plugin, options.repeats, options.blockFrames));
    return 0;
}

// ---- diff ------------------------------------------------------------------

void printDiffJson(const Options& options, const DiffResult& result, bool within)
{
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
}

void printDiffText(const Options& options, const DiffResult& result, bool within)
{
    if (result.differingSamples == 0) {
        std::printf("identical: %s, %s, every sample the same\n",
            counted(result.frames, "frame").c_str(), counted(result.channels, "channel").c_str());
        return;
    }
    std::printf("largest difference: %s dBFS at frame %lld, channel %d\n",
        formatDb(result.largestDb()).c_str(), static_cast<long long>(result.largestAtFrame),
        result.largestInChannel);
    std::printf("RMS of the difference: %s dBFS; %lld of %lld samples differ\n",
        formatDb(result.rmsDb()).c_str(), static_cast<long long>(result.differingSamples),
        static_cast<long long>(result.frames * result.channels));
    std::printf("%s the tolerance of %s dBFS\n", within ? "within" : "ABOVE",
        formatDb(options.toleranceDb).c_str());
}

int runDiff(const Options& options)
{
    DiffResult result;
    std::string error;
    if (!diffFiles(options.diffA, options.diffB, result, error))
        return fail("diff: " + error, exitUsage);
    bool within = result.largestDb() <= options.toleranceDb;
    if (options.json)
        printDiffJson(options, result, within);
    else
        printDiffText(options, result, within);
    return within ? 0 : exitDifferent;
}

// ---- rendering -------------------------------------------------------------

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

// What a render holds from its first step to its last. Each step answers
// false once it has told what failed, leaving the exit status here.
struct RenderRun {
    int status = exitFailure;
    std::vector<FileIdentity> inputs; // never written, under any name
    std::string inputName;
    bool rendering = false; // audio in: a file or the demo signal
    AudioReader reader;
    AudioReader keyReader; // --sidechain's
    std::vector<float> keyInterleaved;
    StereoSignal demo;
    size_t demoAt = 0;
    AudioFormat inputFormat;
    PendingOutput audioOut, presetOut;
    AudioFormat outputFormat;
    bool dither = false;
    PlotRequest plot;
    FILE* report = stdout;
    std::unique_ptr<host::Plugin> plugin, rightPlugin;
    std::vector<unsigned char> preset;
    AudioWriter writer;
    std::vector<float> interleaved, outInterleaved;
    RenderStats stats;
    bool plotDrawn = false;
};

bool stop(RenderRun& run, const std::string& message, int status = exitFailure)
{
    run.status = fail(message, status);
    return false;
}

// The files the render reads, so that no output lands on one of them.
void protectInputs(const Options& options, RenderRun& run)
{
    for (const std::string& path : { options.input, options.loadPreset, options.sidechain }) {
        FileIdentity identity;
        if (!path.empty() && path != "-" && identify(path, identity))
            run.inputs.push_back(identity);
    }
    FileIdentity standardIn;
    if (options.input == "-" && identifyDescriptor(STDIN_FILENO, "standard input", standardIn))
        run.inputs.push_back(standardIn);
}

// An audio file (or the standard input) of a shape the plug-ins take.
bool openInputFile(const Options& options, RenderRun& run)
{
    std::string error;
    if (options.input != "-" && access(options.input.c_str(), R_OK) != 0)
        return stop(run, options.input + ": " + std::strerror(errno));
    // Waiting for a FIFO's writer or the standard input, Ctrl-C stops the
    // run as it stops a render.
    if (!run.reader.open(options.input, error, &interrupted))
        return stop(run, error, failedStatus());
    run.inputFormat = run.reader.format();
    const AudioFormat& format = run.inputFormat;
    if (format.channels > 2)
        return stop(run,
            run.inputName + ": " + std::to_string(format.channels)
                + " channels; the tool takes mono or stereo, so mix it down first");
    if (format.sampleRateHz < lowestRateHz || format.sampleRateHz > highestRateHz)
        return stop(run,
            run.inputName + ": sample rate " + std::to_string(format.sampleRateHz)
                + " Hz is outside the 8000 to 192000 Hz the plug-in takes; resample it first");
    return true;
}

// The source: a file, the demo signal, or none (a preset-only run).
bool openSource(const Options& options, RenderRun& run)
{
    run.inputName
        = options.demo ? "demo signal" : (options.input == "-" ? "standard input" : options.input);
    run.rendering = options.demo || !options.input.empty();
    if (!options.input.empty())
        return openInputFile(options, run);
    if (options.demo) {
        run.demo = demoSignal(demoRateHz);
        run.inputFormat.sampleRateHz = demoRateHz;
        run.inputFormat.channels = 2;
        run.inputFormat.frames = static_cast<int64_t>(run.demo.frames());
        run.inputFormat.sndfileFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    }
    return true;
}

bool openAudioOutput(const Options& options, RenderRun& run)
{
    std::string error;
    if (!run.audioOut.create(options.output, options.force, run.inputs, error))
        return stop(run, error);
    OutputRequest request;
    request.floatSamples = options.floatSamples;
    request.bits = options.bits;
    request.stream = run.audioOut.streamed();
    // The length is known but for the latency's tail, which a margin in the
    // choice of RF64 covers.
    request.expectedFrames = run.inputFormat.frames;
    if (!outputFormatFor(
            options.output, run.inputFormat, request, run.outputFormat, run.dither, error))
        return stop(run, error);
    return true;
}

// Two names for one place ("-" and /dev/stdout, a link and its file) would
// mix two outputs in it.
bool samePlace(const std::string& a, const std::string& b)
{
    Destination x, y;
    std::string ignored;
    if (a == b)
        return true;
    if (!resolveDestination(a, x, ignored) || !resolveDestination(b, y, ignored))
        return false;
    return x.descriptor >= 0 ? x.descriptor == y.descriptor : x.path == y.path;
}

bool distinctDestinations(const std::vector<std::string>& destinations, RenderRun& run)
{
    for (size_t i = 0; i < destinations.size(); ++i)
        for (size_t j = i + 1; j < destinations.size(); ++j)
            if (!destinations[i].empty() && !destinations[j].empty()
                && samePlace(destinations[i], destinations[j]))
                return stop(
                    run, destinations[i] + ": named for two outputs; give each its own file");
    return true;
}

// The summary makes way for an output on the standard output.
FILE* reportStream(const std::vector<std::string>& destinations)
{
    FILE* report = stdout;
    for (const std::string& name : destinations) {
        Destination where;
        std::string ignored;
        if (!name.empty() && resolveDestination(name, where, ignored)
            && where.descriptor == STDOUT_FILENO)
            report = stderr;
    }
    return report;
}

// Every destination is checked and opened before any work.
bool openDestinations(const Options& options, RenderRun& run)
{
    std::string error;
    if (!options.output.empty() && !openAudioOutput(options, run))
        return false;
    if (!options.savePreset.empty()
        && !run.presetOut.create(options.savePreset, options.force, run.inputs, error))
        return stop(run, error);
    if (!options.plot.empty()) {
        run.plot.pngPath = options.plot;
        run.plot.force = options.force;
        run.plot.protectedFiles = run.inputs;
        run.plot.interrupted = &interrupted;
        if (!checkPlotDestination(run.plot, error))
            return stop(run, error);
    }
    const std::vector<std::string> destinations
        = { options.output, options.savePreset, options.plot };
    if (!distinctDestinations(destinations, run))
        return false;
    run.report = reportStream(destinations);
    return true;
}

// The plug-in with its settings, and the state a preset is to save. A mono
// effect (one output; any further inputs are side chains) gets a stereo
// file as hosts give it one: an instance per channel, each with the same
// settings. A mono input with two outputs would lose the right channel:
// refused.
bool openPlugins(const Options& options, RenderRun& run)
{
    std::string error;
    run.plugin = loadPlugin(options, error);
    if (run.plugin == nullptr || !applySettings(*run.plugin, options, error))
        return stop(run, error);
    host::Plugin& plugin = *run.plugin;
    if (run.rendering && run.inputFormat.channels == 2
        && (plugin.inputCount() < 2 || plugin.outputCount() < 2)) {
        if (plugin.outputCount() != 1)
            return stop(run,
                plugin.path() + ": the plug-in has " + counted(plugin.inputCount(), "input")
                    + " and " + counted(plugin.outputCount(), "output")
                    + ", so a stereo file would lose its right channel; give it a mono file");
        run.rightPlugin = plugin.another(error);
        if (run.rightPlugin == nullptr || !applySettings(*run.rightPlugin, options, error))
            return stop(run, error);
    }
    if (!options.savePreset.empty() && !presetBytes(plugin, run.preset, error))
        return stop(run, error);
    return true;
}

// The key file of --sidechain, for a plug-in that has a side-chain input:
// at the input's rate, mono or stereo, and no shorter than the input where
// both lengths are known (a key that ends first while reading fails the
// render too: the key is never padded).
bool openKey(const Options& options, RenderRun& run)
{
    if (options.sidechain.empty())
        return true;
    const host::Plugin& plugin = *run.plugin;
    // A CLAP object holds several plug-ins: the one opened is named by its id.
    const bool clap = plugin.format() == host::Format::clap;
    if (plugin.keyInputCount() < 1)
        return stop(run,
            plugin.path() + (clap ? " (" + plugin.id() + ")" : "")
                + ": the plug-in has no side-chain input (" + counted(plugin.inputCount(), "input")
                + ", " + counted(plugin.outputCount(), "output")
                + "), so --sidechain has nowhere to go; give one that has, such as "
                + (clap ? "com.varnholt.marrowlight-sc"
                        : "MarrowlightSC.so or urn:varnholt:marrowlight-sc"));
    std::string error;
    if (access(options.sidechain.c_str(), R_OK) != 0)
        return stop(run, options.sidechain + ": " + std::strerror(errno));
    if (!run.keyReader.open(options.sidechain, error, &interrupted))
        return stop(run, error, failedStatus());
    const AudioFormat& key = run.keyReader.format();
    const AudioFormat& input = run.inputFormat;
    if (key.channels > 2)
        return stop(run,
            options.sidechain + ": " + std::to_string(key.channels)
                + " channels; a key is mono or stereo, so mix it down first");
    if (key.sampleRateHz != input.sampleRateHz)
        return stop(run,
            options.sidechain + ": sample rate " + std::to_string(key.sampleRateHz) + " Hz, the "
                + run.inputName + " is " + std::to_string(input.sampleRateHz)
                + " Hz; resample the key to the input's rate");
    if (key.frames >= 0 && input.frames > 0 && key.frames < input.frames)
        return stop(run,
            options.sidechain + ": " + std::to_string(key.frames) + " frames, shorter than the "
                + run.inputName + "'s " + std::to_string(input.frames)
                + "; give a key at least as long as the input (pad it with silence)");
    return true;
}

// Without audio, the preset is the whole of the run.
int savePresetOnly(const Options& options, RenderRun& run)
{
    std::string error;
    run.presetOut.discard();
    if (interrupted != 0)
        return fail(stoppedMessage, failedStatus());
    if (!writeWholeFile(options.savePreset, run.preset, options.force, run.inputs, error))
        return fail(error);
    std::fprintf(run.report, "saved %s: %zu bytes, the state of %s\n",
        shownName(options.savePreset).c_str(), run.preset.size(),
        pluginDescription(*run.plugin).c_str());
    return 0;
}

// The render's two ends: the demo signal or the file's channels in, the
// output file's channels out (none to only measure).
RenderJob renderJob(const Options& options, RenderRun& run, ProgressBar& progress)
{
    const size_t block = static_cast<size_t>(options.blockFrames);
    const size_t channels = static_cast<size_t>(run.inputFormat.channels);
    run.interleaved.assign(block * std::max<size_t>(channels, 2), 0.0f);
    run.outInterleaved.assign(block * channels, 0.0f);
    RenderJob job;
    job.sampleRateHz = static_cast<double>(run.inputFormat.sampleRateHz);
    job.blockFrames = options.blockFrames;
    job.inputChannels = run.inputFormat.channels;
    job.outputChannels = run.inputFormat.channels;
    job.expectedFrames = run.inputFormat.frames;
    job.compensateLatency = options.compensateLatency;
    job.interrupted = &interrupted;
    if (options.demo)
        job.read = [&run](float* left, float* right, int64_t frames, std::string&) -> int64_t {
            size_t n = std::min(static_cast<size_t>(frames), run.demo.frames() - run.demoAt);
            std::copy_n(run.demo.left.data() + run.demoAt, n, left);
            std::copy_n(run.demo.right.data() + run.demoAt, n, right);
            run.demoAt += n;
            return static_cast<int64_t>(n);
        };
    else
        job.read = [&run, channels](
                       float* left, float* right, int64_t frames, std::string& why) -> int64_t {
            int64_t n = run.reader.read(run.interleaved.data(), frames, why);
            for (size_t i = 0; i < static_cast<size_t>(std::max<int64_t>(n, 0)); ++i) {
                left[i] = run.interleaved[i * channels];
                right[i] = run.interleaved[i * channels + channels - 1];
            }
            return n;
        };
    if (!options.output.empty())
        job.write = [&run, channels](const float* const* out, int64_t frames, std::string& why) {
            for (size_t i = 0; i < static_cast<size_t>(frames); ++i)
                for (size_t c = 0; c < channels; ++c)
                    run.outInterleaved[i * channels + c] = out[c][i];
            return run.writer.write(run.outInterleaved.data(), frames, why);
        };
    if (!options.sidechain.empty()) {
        const size_t keyChannels = static_cast<size_t>(run.keyReader.format().channels);
        run.keyInterleaved.assign(block * keyChannels, 0.0f);
        job.keyName = options.sidechain;
        job.readKey = [&run, keyChannels](
                          float* left, float* right, int64_t frames, std::string& why) -> int64_t {
            int64_t n = run.keyReader.read(run.keyInterleaved.data(), frames, why);
            for (size_t i = 0; i < static_cast<size_t>(std::max<int64_t>(n, 0)); ++i) {
                left[i] = run.keyInterleaved[i * keyChannels];
                right[i] = run.keyInterleaved[i * keyChannels + keyChannels - 1];
            }
            return n;
        };
    }
    job.progress = [&progress](double fraction) { progress.update(fraction); };
    return job;
}

// The audio through the plug-ins, activated for the input's rate.
bool renderAudio(const Options& options, RenderRun& run)
{
    std::string error;
    if (!options.output.empty()
        && !run.writer.open(run.audioOut.fd(), options.output, run.outputFormat, error))
        return stop(run, error);
    if (run.dither)
        run.writer.enableDither();
    ProgressBar progress;
    const RenderJob job = renderJob(options, run, progress);
    host::Plugin* right = run.rightPlugin.get();
    if (!run.plugin->activate(job.sampleRateHz, job.blockFrames)
        || (right != nullptr && !right->activate(job.sampleRateHz, job.blockFrames)))
        return stop(run,
            run.plugin->path() + ": the plug-in cannot run at "
                + std::to_string(run.inputFormat.sampleRateHz) + " Hz");
    bool rendered = runRender(*run.plugin, right, job, run.stats, error);
    run.plugin->deactivate();
    if (right != nullptr)
        right->deactivate();
    progress.finish();
    return rendered || stop(run, error, failedStatus());
}

bool drawThePlot(RenderRun& run)
{
    std::string message;
    run.plot.title = run.inputName + " through " + run.plugin->name();
    run.plot.showGainReduction = run.stats.gainReductionAvailable;
    run.plot.seconds = run.stats.audioSeconds;
    const PlotOutcome plotted = drawPlot(run.plot, run.stats.history, message);
    if (plotted == PlotOutcome::failed)
        return stop(run, message, failedStatus());
    if (plotted == PlotOutcome::scriptLeft)
        std::fprintf(stderr, "marrowlight-render: %s\n", message.c_str());
    run.plotDrawn = plotted == PlotOutcome::drawn;
    return true;
}

// The audio is finished first, so a failed file writes no picture; then the
// picture, and the files put in place.
bool finishOutputs(const Options& options, RenderRun& run)
{
    std::string error;
    if (!options.output.empty() && !run.writer.close(error))
        return stop(run, error, failedStatus());
    // The last point at which a stop leaves nothing written (gnuplot's run
    // is checked in drawPlot).
    if (interrupted != 0)
        return stop(run, stoppedMessage, failedStatus());
    if (!options.plot.empty() && !drawThePlot(run))
        return false;
    if (!options.output.empty() && !run.audioOut.commit(error))
        return stop(run, error, failedStatus());
    if (!options.savePreset.empty()) {
        run.presetOut.discard();
        if (!writeWholeFile(options.savePreset, run.preset, options.force, run.inputs, error))
            return stop(run, error);
    }
    return true;
}

void printRenderSummary(const Options& options, const RenderRun& run)
{
    RenderSummary summary;
    summary.plugin = run.plugin.get();
    summary.perChannel = run.rightPlugin != nullptr;
    summary.inputName = run.inputName;
    summary.inputFormat = run.inputFormat;
    summary.outputFormat = run.outputFormat;
    summary.dithered = run.dither;
    summary.stats = &run.stats;
    // What the input's header promised and what it held, told beside the
    // figures rather than in place of them.
    if (!options.demo)
        summary.warnings = run.reader.warnings(run.stats.inputFrames);
    summary.plotDrawn = run.plotDrawn;
    printSummary(run.report, options, summary);
}

int runRenderCommand(const Options& options)
{
    // Stopping a render must not leave its temporary files behind: the
    // render loop sees the request between blocks and cleans up, and so
    // does each step after it until the outputs are in place.
    catchStopSignals(onSignal);
    RenderRun run;
    protectInputs(options, run);
    if (!openSource(options, run) || !openDestinations(options, run) || !openPlugins(options, run)
        || !openKey(options, run))
        return run.status;
    if (!run.rendering)
        return savePresetOnly(options, run);
    if (!renderAudio(options, run) || !finishOutputs(options, run))
        return run.status;
    printRenderSummary(options, run);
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
