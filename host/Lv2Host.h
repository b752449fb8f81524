// LV2 plug-ins for the host-side tools, through Debian's lilv. A plug-in is
// opened from its bundle's path or its URI and driven through the plug-in
// interface: each control port (input or output) is a parameter with its
// physical value, range and named positions, each preset a program, the
// latency port the plug-in's latency, and its input control ports (with any
// properties of its own) its state.
#pragma once

#include <memory>
#include <string>

#include "Plugin.h"

namespace lv2host {

// Whether a plug-in argument names an LV2 plug-in: a bundle directory (or a
// path ending in .lv2), or a URI such as urn:varnholt:marrowlight.
bool namesLv2(const std::string& where);

// Finds the plug-in (the bundle's only one, or the one of that URI on
// LV2_PATH, else in ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2) and makes
// an instance of it. Null with a one-line reason.
std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error);

} // namespace lv2host
