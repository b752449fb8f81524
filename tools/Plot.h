// The picture of a render: input and output level and gain reduction over
// time, drawn by gnuplot from a script on its standard input into its
// standard output, and written by the tool like every other output, with
// gnuplot's exit status and every write checked. When gnuplot cannot be
// started (not installed, or a process cannot be spawned, as under some
// emulators) the data and a script are kept beside the picture's name so
// gnuplot can draw it later, and the render still counts as done.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "Render.h"

namespace render {

struct PlotRequest {
    std::string pngPath;
    std::string title;
    bool force = false;
    bool showGainReduction = true;
    double seconds = 0.0; // the file's length: the x axis spans all of it
    std::vector<FileIdentity> protectedFiles;
    // Set by a signal: a picture drawn after it is not written.
    const volatile std::sig_atomic_t* interrupted = nullptr;
};

enum class PlotOutcome { drawn, scriptLeft, failed };

// Checks that the picture (and, for the fallback, its script and data) may
// be written, before any work is done. The picture is a PNG, so its name
// ends in .png (in any case); a name without an extension is taken only for
// a stream (-, /dev/stdout, a FIFO), which has no type to contradict.
bool checkPlotDestination(const PlotRequest& request, std::string& error);

// Draws the picture. On scriptLeft, message says why gnuplot did not draw it
// and how to draw it; on failed, message is the error.
PlotOutcome drawPlot(
    const PlotRequest& request, const std::vector<HistoryPoint>& history, std::string& message);

// The names the fallback uses: FILE.png gives FILE.gp and FILE.dat.
std::string plotScriptPath(const std::string& pngPath);
std::string plotDataPath(const std::string& pngPath);

} // namespace render
