// The plug-in as the tool finds, opens and sets it, and how it names it:
// the search for a bare file name, the refusal of what is not an audio
// effect, then the preset, program and settings of the command line in the
// order the help promises.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "Plugin.h"

namespace render {

// Opens options.pluginPath: an LV2 bundle or URI, a VST 2 object's path, or
// a bare file name (none: Marrowlight.so) looked for in the working folder,
// beside the tool, in ../lib/vst and on the VST path. Null with a reason.
std::unique_ptr<host::Plugin> loadPlugin(const Options& options, std::string& error);

// --load-preset, --program, then each --set and --set-normalised in order.
bool applySettings(host::Plugin& plugin, const Options& options, std::string& error);

// The plug-in's state as the bytes of an .fxp preset file.
bool presetBytes(host::Plugin& plugin, std::vector<unsigned char>& bytes, std::string& error);

// "Marrowlight (Varnholt), ID QMRV, version 100"; an LV2 plug-in by its URI.
std::string pluginDescription(const host::Plugin& plugin);

// The plug-in's part of a JSON report.
std::string pluginJson(const host::Plugin& plugin, int instances = 1);

} // namespace render
