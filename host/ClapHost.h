// CLAP plug-ins for the host-side tools. A plug-in is opened from its
// object's path (X.clap) or its id (com.varnholt.marrowlight), which is
// looked for in the folders of CLAP_PATH, then ~/.clap and /usr/lib/clap.
// A path opens its object's first plug-in; the others of an object that
// holds several (ours holds Marrowlight, Marrowlight Mono and Marrowlight
// SC) are opened by id. Each is driven through the plug-in interface: each
// parameter with its value in the plug-in's own units and the plug-in's own
// texts, each preset its preset-discovery factory lists a program, its state
// extension its state, its input ports not marked main its key input.
//
// The host it is given answers thread-check: the main thread is the one
// that opened it, the audio thread the one inside process().
#pragma once

#include <memory>
#include <string>

#include "Plugin.h"

namespace claphost {

// Whether a plug-in argument names a CLAP plug-in: a path ending in .clap,
// or an id in reverse-DNS form (two dots or more, no slash, not a .so).
bool namesClap(const std::string& where);

// Null with a one-line reason.
std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error);

} // namespace claphost
