// Loading VST 3 plug-ins on the host side: a bundle's object for this
// machine, its factory, an audio effect class in it (the first, or the one
// named after the bundle), and an instance of it behind the plug-in
// interface (component, audio processor and edit controller, one object or
// two). A side-chain input, an aux input bus, is the last inputs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Plugin.h"

namespace vst3host {

// Whether a plug-in argument names a VST 3 bundle: a path or a name ending
// in .vst3, with or without a class after it (X.vst3#NAME or #CLASS).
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

// Opens the bundle, creates an instance of an audio effect in it and makes
// it ready to be set up: the first, or after a '#' the one of that class
// name or class id (hexadecimal, 32 digits). Null with a one-line reason,
// which lists the classes offered when none is the one asked for.
std::unique_ptr<host::Plugin> openPlugin(const std::string& where, std::string& error);

} // namespace vst3host
