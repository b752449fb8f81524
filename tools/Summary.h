// What a render reports once its outputs are in place: the plug-in, the
// input and output with their levels, the gain reduction, the latency, the
// timing and what the input's header got wrong, as lines for a person or as
// one JSON object for a script.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "Options.h"
#include "Plugin.h"
#include "Render.h"

namespace render {

struct RenderSummary {
    const host::Plugin* plugin = nullptr;
    bool perChannel = false; // a mono plug-in, one instance per channel
    std::string inputName; // "demo signal", "standard input" or the file's name
    AudioFormat inputFormat;
    AudioFormat outputFormat; // when there is an output
    bool dithered = false;
    const RenderStats* stats = nullptr;
    std::vector<std::string> warnings; // about the input
    bool plotDrawn = false;
};

void printSummary(FILE* report, const Options& options, const RenderSummary& summary);

} // namespace render
