#include "Summary.h"

#include <sndfile.h>

#include <cmath>

#include "Figures.h"
#include "Json.h"
#include "OutputFile.h"
#include "PluginSetup.h"

namespace render {

namespace {

// Integer samples hold only full scale: a louder output is clipped in the
// file.
bool clippedInFile(const Options& options, const RenderSummary& summary)
{
    const int encoding = summary.outputFormat.sndfileFormat & SF_FORMAT_SUBMASK;
    const bool integerOutput
        = !options.output.empty() && encoding != SF_FORMAT_FLOAT && encoding != SF_FORMAT_DOUBLE;
    return integerOutput && summary.stats->output.peak > 1.0;
}

std::string inputJson(const Options& options, const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    const AudioFormat& format = summary.inputFormat;
    return JsonObject()
        .add("file", options.demo ? std::string("null") : jsonString(options.input))
        .addBool("demo", options.demo)
        .addText("format", describeFormat(format.sndfileFormat))
        .add("sampleRateHz", format.sampleRateHz)
        .add("channels", format.channels)
        .add("frames", static_cast<double>(stats.inputFrames))
        .add("seconds", stats.audioSeconds)
        .add("peakDbfs", stats.input.peakDb())
        .add("rmsDbfs", stats.input.rmsDb())
        .add("nonFiniteSamples", static_cast<double>(stats.input.nonFinite))
        .str();
}

std::string outputJson(const Options& options, const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    const bool none = options.output.empty();
    return JsonObject()
        .add("file", none ? std::string("null") : jsonString(options.output))
        .add("format",
            none ? std::string("null")
                 : jsonString(describeFormat(summary.outputFormat.sndfileFormat)))
        .add("channels", summary.inputFormat.channels)
        .add("frames", static_cast<double>(stats.outputFrames))
        .add("peakDbfs", stats.output.peakDb())
        .add("rmsDbfs", stats.output.rmsDb())
        .add("nonFiniteSamples", static_cast<double>(stats.output.nonFinite))
        .addBool("clipped", clippedInFile(options, summary))
        .addBool("dithered", summary.dithered)
        .str();
}

std::string gainReductionJson(const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    const bool available = stats.gainReductionAvailable;
    return JsonObject()
        .addBool("available", available)
        .add("maxDb", available ? stats.maxGainReductionDb : NAN)
        .addBool("atCeiling", stats.gainReductionAtCeiling)
        .add("ceilingDb", stats.gainReductionCeilingDb > 0.0 ? stats.gainReductionCeilingDb : NAN)
        .add("meanDb", available ? stats.meanGainReductionDb : NAN)
        .add("readEveryFrames", stats.readingEveryFrames)
        .add("readEverySeconds",
            static_cast<double>(stats.readingEveryFrames) / summary.inputFormat.sampleRateHz)
        .str();
}

std::string latencyJson(const RenderStats& stats)
{
    const bool changed = stats.latencyChangedLater;
    return JsonObject()
        .add("frames", stats.latencyFrames)
        .addBool("compensated", stats.latencyCompensated)
        .addBool("changedLater", changed)
        .add("laterFrames", changed ? static_cast<double>(stats.laterLatencyFrames) : NAN)
        .add("changedAtFrame", changed ? static_cast<double>(stats.latencyChangedAtFrame) : NAN)
        .str();
}

void printJson(FILE* report, const Options& options, const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    JsonObject json;
    json.add("plugin", pluginJson(*summary.plugin, summary.perChannel ? 2 : 1))
        .add("input", inputJson(options, summary))
        .add("output", outputJson(options, summary))
        .add("gainReduction", gainReductionJson(summary))
        .add("latency", latencyJson(stats))
        .add("blockFrames", options.blockFrames)
        .add("wallSeconds", stats.wallSeconds)
        .add("realtimeFactor", stats.realtimeFactor())
        .add("processSeconds", stats.processSeconds)
        .add("processRealtimeFactor", stats.processRealtimeFactor());
    std::string warningList;
    for (const std::string& warning : summary.warnings)
        warningList += (warningList.empty() ? "" : ", ") + jsonString(warning);
    json.add("warnings", "[" + warningList + "]");
    if (!options.plot.empty())
        json.add("plot",
            JsonObject().addText("file", options.plot).addBool("drawn", summary.plotDrawn).str());
    if (!options.savePreset.empty())
        json.addText("preset", options.savePreset);
    std::fprintf(report, "%s\n", json.str().c_str());
}

// The plug-in, its latency and the two ends of the render.
void printRunLines(FILE* report, const Options& options, const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    const AudioFormat& in = summary.inputFormat;
    std::fprintf(report, "plug-in         %s, latency %s%s%s\n",
        pluginDescription(*summary.plugin).c_str(), counted(stats.latencyFrames, "frame").c_str(),
        stats.latencyCompensated ? " (compensated)" : "",
        summary.perChannel ? ", one instance per channel (a mono plug-in)" : "");
    if (stats.latencyChangedLater)
        std::fprintf(report,
            "latency change  the plug-in reported %s from frame %lld on; the output "
            "keeps the first figure\n",
            counted(stats.laterLatencyFrames, "frame").c_str(),
            static_cast<long long>(stats.latencyChangedAtFrame));
    std::fprintf(report, "input           %s: %s, %d Hz, %s, %.3f s\n", summary.inputName.c_str(),
        describeFormat(in.sndfileFormat).c_str(), in.sampleRateHz,
        counted(in.channels, "channel").c_str(), stats.audioSeconds);
    for (const std::string& warning : summary.warnings)
        std::fprintf(report, "warning         %s\n", warning.c_str());
    if (!options.output.empty())
        std::fprintf(report, "output          %s: %s, %s%s\n", shownName(options.output).c_str(),
            describeFormat(summary.outputFormat.sndfileFormat).c_str(),
            counted(stats.outputFrames, "frame").c_str(),
            summary.dithered ? ", TPDF dither (fixed seed, the same on every run)" : "");
}

// NaN and infinities are counted apart: the levels are the others'.
std::string notFinite(const Level& level)
{
    if (level.nonFinite == 0)
        return std::string();
    return "; " + std::to_string(level.nonFinite) + " of "
        + std::to_string(level.nonFinite + level.samples)
        + " samples NaN or infinite, left out of both";
}

void printLevelLines(FILE* report, const Options& options, const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    std::fprintf(report, "input level     peak %s dBFS, RMS %s dBFS%s\n",
        formatDb(stats.input.peakDb()).c_str(), formatDb(stats.input.rmsDb()).c_str(),
        notFinite(stats.input).c_str());
    std::fprintf(report, "output level    peak %s dBFS, RMS %s dBFS%s%s\n",
        formatDb(stats.output.peakDb()).c_str(), formatDb(stats.output.rmsDb()).c_str(),
        clippedInFile(options, summary) ? " (clipped to full scale in the file)" : "",
        notFinite(stats.output).c_str());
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
            1000.0 * stats.readingEveryFrames / summary.inputFormat.sampleRateHz);
    else
        std::fprintf(report, "gain reduction  not reported by the plug-in\n");
}

// The timing, and the files beside the audio.
void printClosingLines(FILE* report, const Options& options, const RenderSummary& summary)
{
    const RenderStats& stats = *summary.stats;
    std::fprintf(report,
        "speed           %.1fx real time (%.3f s of audio in %.3f s, reading and writing "
        "included)\n",
        stats.realtimeFactor(), stats.audioSeconds, stats.wallSeconds);
    std::fprintf(report,
        "processing      %.1fx real time (%.3f s in the plug-in's process calls)\n",
        stats.processRealtimeFactor(), stats.processSeconds);
    if (!options.plot.empty() && summary.plotDrawn)
        std::fprintf(report, "plot            %s\n", shownName(options.plot).c_str());
    if (!options.savePreset.empty())
        std::fprintf(report, "preset          %s\n", shownName(options.savePreset).c_str());
}

} // namespace

void printSummary(FILE* report, const Options& options, const RenderSummary& summary)
{
    if (options.json) {
        printJson(report, options, summary);
        return;
    }
    printRunLines(report, options, summary);
    printLevelLines(report, options, summary);
    printClosingLines(report, options, summary);
}

} // namespace render
