// Loading VST 3 plug-ins on the host side: a bundle's object for this
// machine, its factory, the first audio effect class in it, and an
// instance of it behind the plug-in interface (component, audio processor
// and edit controller, one object or two).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"

namespace vst3host {

// Whether a plug-in argument names a VST 3 bundle: a path or a name ending
// in .vst3.
bool namesVst3(const std::string& where);

// The folders a bare bundle name is looked up in, in order: ~/.vst3,
// /usr/lib/vst3, /usr/local/lib/vst3.
std::vector<std::string> searchFolders();

// The bundle `where` names: a path as given, or a bare name (with or
// without .vst3) found in searchFolders(). Empty with a one-line reason.
std::string findBundle(const std::string& where, std::string& error);

// The object inside a bundle for this machine's architecture
// (Contents/x86_64-linux/NAME.so and so on; for 32-bit ARM any of
// armv7l-linux, armv8l-linux and arm-linux). Empty with a one-line reason.
std::string objectIn(const std::string& bundle, std::string& error);

// Opens the bundle, creates an instance of its first audio effect and makes
// it ready to be set up. Null with a one-line reason.
std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error);

} // namespace vst3host
