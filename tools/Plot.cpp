#include "Plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace render {

namespace {

std::string stem(const std::string& pngPath)
{
    size_t slash = pngPath.find_last_of('/');
    size_t dot = pngPath.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return pngPath;
    return pngPath.substr(0, dot);
}

// gnuplot's single-quoted strings take every character but the quote,
// which is doubled.
std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

std::vector<unsigned char> dataText(const std::vector<HistoryPoint>& history)
{
    std::string text = "# seconds input_dBFS output_dBFS gain_reduction_dB\n";
    char line[128];
    for (const HistoryPoint& p : history) {
        std::snprintf(line, sizeof line, "%.4f %.2f %.2f %.3f\n", static_cast<double>(p.seconds),
            static_cast<double>(p.inputDb), static_cast<double>(p.outputDb),
            static_cast<double>(p.gainReductionDb));
        text += line;
    }
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::vector<unsigned char> scriptText(
    const PlotRequest& request, const std::string& dataPath, const std::string& outputPath)
{
    std::string s;
    s += "set terminal pngcairo size 1200," + std::string(request.showGainReduction ? "700" : "400")
        + " font 'sans,10'\n";
    s += "set output " + quoted(outputPath) + "\n";
    if (request.showGainReduction)
        s += "set multiplot layout 2,1 title " + quoted(request.title) + "\n";
    else
        s += "set title " + quoted(request.title + " (the plug-in reports no gain reduction)")
            + "\n";
    s += "set grid\nset xlabel 'time (s)'\nset key top right\n";
    s += "set ylabel 'level (dBFS, RMS over 10 ms)'\nset yrange [-80:6]\n";
    s += "plot " + quoted(dataPath)
        + " using 1:2 with lines lw 1.5 lc rgb '#9a9a9a' title 'input', \\\n";
    s += "     '' using 1:3 with lines lw 1.5 lc rgb '#1f5fbf' title 'output'\n";
    if (request.showGainReduction) {
        // Gain reduction hangs down from 0 dB, as on a meter.
        s += "set ylabel 'gain reduction (dB)'\nset yrange [*:0.5]\n";
        s += "plot " + quoted(dataPath)
            + " using 1:(-$4) with filledcurves y=0 lc rgb '#c0392b' fs solid 0.4 title 'gain "
              "reduction'\n";
        s += "unset multiplot\n";
    }
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Runs gnuplot on a script; answers the reason when it did not draw.
bool runGnuplot(const std::string& scriptPath, std::string& why)
{
    char program[] = "gnuplot";
    std::vector<char> script(scriptPath.begin(), scriptPath.end());
    script.push_back('\0');
    char* argv[] = { program, script.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gnuplot's chatter would mix into the summary.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        why = status == ENOENT
            ? "gnuplot is not installed (Debian package gnuplot-nox)"
            : std::string("gnuplot could not be started (") + std::strerror(status) + ")";
        return false;
    }
    int exit = 0;
    while (waitpid(child, &exit, 0) < 0) {
        if (errno != EINTR) {
            why = std::string("gnuplot could not be waited for (") + std::strerror(errno) + ")";
            return false;
        }
    }
    if (WIFEXITED(exit) && WEXITSTATUS(exit) == 0)
        return true;
    if (WIFEXITED(exit) && WEXITSTATUS(exit) == 127)
        why = "gnuplot is not installed (Debian package gnuplot-nox)";
    else if (WIFEXITED(exit))
        why = "gnuplot failed (exit status " + std::to_string(WEXITSTATUS(exit)) + ")";
    else
        why = "gnuplot was stopped by signal " + std::to_string(WTERMSIG(exit));
    return false;
}

} // namespace

std::string plotScriptPath(const std::string& pngPath)
{
    return stem(pngPath) + ".gp";
}
std::string plotDataPath(const std::string& pngPath)
{
    return stem(pngPath) + ".dat";
}

bool checkPlotDestination(const PlotRequest& request, std::string& error)
{
    for (const std::string& path :
        { request.pngPath, plotScriptPath(request.pngPath), plotDataPath(request.pngPath) }) {
        PendingOutput probe;
        if (!probe.create(path, request.force, request.protectedFiles, error))
            return false;
    }
    return true;
}

PlotOutcome drawPlot(
    const PlotRequest& request, const std::vector<HistoryPoint>& history, std::string& message)
{
    PendingOutput png, data, script;
    const std::string dataPath = plotDataPath(request.pngPath);
    const std::string scriptPath = plotScriptPath(request.pngPath);
    if (!png.create(request.pngPath, request.force, request.protectedFiles, message))
        return PlotOutcome::failed;

    // First try: everything in temporary files, only the picture kept.
    std::string error;
    {
        PendingOutput tempData, tempScript;
        if (!tempData.create(dataPath, true, request.protectedFiles, message)
            || !tempScript.create(scriptPath, true, request.protectedFiles, message))
            return PlotOutcome::failed;
        std::vector<unsigned char> bytes = dataText(history);
        std::vector<unsigned char> text
            = scriptText(request, tempData.temporaryPath(), png.temporaryPath());
        if (::write(tempData.fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())
            || ::write(tempScript.fd(), text.data(), text.size())
                != static_cast<ssize_t>(text.size())) {
            message = request.pngPath + ": could not write the plot data (" + std::strerror(errno)
                + ")";
            return PlotOutcome::failed;
        }
        fsync(tempData.fd());
        fsync(tempScript.fd());
        std::string why;
        if (runGnuplot(tempScript.temporaryPath(), why)) {
            if (!png.commit(message))
                return PlotOutcome::failed;
            return PlotOutcome::drawn;
        }
        error = why;
    }

    // gnuplot did not draw: keep the data and a script naming the final
    // files, so it can be run wherever gnuplot works.
    if (!writeWholeFile(dataPath, dataText(history), request.force, request.protectedFiles, message)
        || !writeWholeFile(scriptPath, scriptText(request, dataPath, request.pngPath),
            request.force, request.protectedFiles, message))
        return PlotOutcome::failed;
    message = error + "; wrote " + scriptPath + " and " + dataPath + ": run 'gnuplot " + scriptPath
        + "' to draw " + request.pngPath;
    return PlotOutcome::scriptLeft;
}

} // namespace render
