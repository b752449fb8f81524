// LV2 plug-ins for the host-side tools, through Debian's lilv. An LV2
// plug-in is opened from its bundle's path or its URI and then driven
// through the same effect record as a VST 2 plug-in: each control port
// (input or output) is a parameter, each preset a program, and the latency
// port the effect's delay, so the render, list and bench code serves both
// formats. Parameters keep the VST 2 convention of 0..1 across the port's
// range; setPort takes a value in the port's own units.
//
// One LV2 plug-in per process: open() chooses it, and the module's entry
// point makes instances of it.
#pragma once

#include <string>

#include "VstHost.h"

namespace lv2host {

// Whether a --plugin argument names an LV2 plug-in: a bundle directory (or a
// path ending in .lv2), or a URI such as urn:varnholt:marrowlight.
bool namesLv2(const std::string& where);

// Finds the plug-in (the bundle's only one, or the one of that URI on
// LV2_PATH, else in ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2) and makes
// module's entry point instantiate it. On failure answers false with a
// one-line reason.
bool open(const std::string& where, vsthost::Module& module, std::string& error);

// Whether fx is an instance made by open()'s entry point.
bool owns(const AEffect* fx);

// NAME=VALUE for a control input named by its port name or symbol (case
// ignored); VALUE in the port's units within its range (the unit may follow
// the number), or the label of one of its scale points; an enumeration or a
// toggle takes one of its positions only. A refused setting changes nothing.
bool setPort(AEffect* fx, const std::string& setting, std::string& error);

// The control ports as a table: index, symbol, direction, range, default,
// unit and named positions.
std::string portTable(AEffect* fx);

// The range of the control port behind parameter index, in the port's
// units; false when fx is not an LV2 instance or has no such parameter.
bool controlRange(const AEffect* fx, int index, float& lo, float& hi);

// The plug-in's URI, for listings.
std::string uri(const AEffect* fx);

} // namespace lv2host
