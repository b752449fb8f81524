#include "Plot.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace render {

namespace {

// The data block's name inside a script that carries its own data.
constexpr const char* inlineData = "$levels";
// The shortest x axis drawn, so a file of 0 or 1 frames still has a range.
constexpr double shortestAxisSeconds = 0.001;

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

// The points to draw: each window's values hold until the next one starts,
// and the last until the end of the file, so the whole file is drawn.
std::string dataLines(const std::vector<HistoryPoint>& history, double seconds)
{
    std::string text;
    char line[128];
    auto add = [&](double at, const HistoryPoint& p) {
        std::snprintf(line, sizeof line, "%.6f %.2f %.2f %.3f\n", at,
            static_cast<double>(p.inputDb), static_cast<double>(p.outputDb),
            static_cast<double>(p.gainReductionDb));
        text += line;
    };
    for (const HistoryPoint& p : history)
        add(static_cast<double>(p.seconds), p);
    if (!history.empty())
        add(std::max(seconds, static_cast<double>(history.back().seconds)), history.back());
    return text;
}

std::vector<unsigned char> dataText(const PlotRequest& request, const std::vector<HistoryPoint>& history)
{
    std::string text = "# seconds input_dBFS output_dBFS gain_reduction_dB\n"
        + dataLines(history, request.seconds);
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The script; data is a quoted file name, or the inline block that the
// script then carries itself. Without output the picture goes to gnuplot's
// standard output.
std::string scriptText(const PlotRequest& request, const std::vector<HistoryPoint>& history,
    const std::string& data, const std::string& output)
{
    std::string s;
    if (data == inlineData)
        s += std::string(inlineData) + " << EOD\n" + dataLines(history, request.seconds) + "EOD\n";
    s += "set terminal pngcairo size 1200," + std::string(request.showGainReduction ? "700" : "400")
        + " font 'sans,10'\n";
    s += output.empty() ? "set output\n" : "set output " + quoted(output) + "\n";
    if (request.showGainReduction)
        s += "set multiplot layout 2,1 title " + quoted(request.title) + "\n";
    else
        s += "set title " + quoted(request.title + " (the plug-in reports no gain reduction)")
            + "\n";
    char range[96];
    std::snprintf(range, sizeof range, "set xrange [0:%.6f]\n",
        std::max(request.seconds, shortestAxisSeconds));
    s += range;
    s += "set grid\nset xlabel 'time (s)'\nset key top right\n";
    s += "set ylabel 'level (dBFS, RMS over 10 ms)'\nset yrange [-80:6]\n";
    // With no data at all (an empty file) there is nothing to plot, but the
    // axes are still drawn.
    std::string source = data == inlineData ? data : quoted(data);
    if (history.empty()) {
        s += "plot NaN notitle\n";
    } else {
        s += "plot " + source + " using 1:2 with steps lw 1.5 lc rgb '#9a9a9a' title 'input', \\\n";
        s += "     " + source + " using 1:3 with steps lw 1.5 lc rgb '#1f5fbf' title 'output'\n";
    }
    if (request.showGainReduction) {
        // Gain reduction hangs down from 0 dB, as on a meter.
        s += "set ylabel 'gain reduction (dB)'\nset yrange [*:0.5]\n";
        if (history.empty())
            s += "set yrange [-1:0.5]\nplot NaN notitle\n";
        else
            s += "plot " + source
                + " using 1:(-$4) with fillsteps lc rgb '#c0392b' fs solid 0.4 title 'gain "
                  "reduction'\n";
        s += "unset multiplot\n";
    }
    return s;
}

// Runs gnuplot on a script given on its standard input and collects the
// picture from its standard output; answers the reason when it did not
// draw. Its messages are kept for that reason rather than shown.
bool runGnuplot(const std::string& script, std::vector<unsigned char>& picture, std::string& why)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        why = std::string("gnuplot could not be started (") + std::strerror(errno) + ")";
        return false;
    }
    char program[] = "gnuplot";
    char* argv[] = { program, nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t child = 0;
    int status = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (status != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        why = status == ENOENT
            ? "gnuplot is not installed (Debian package gnuplot-nox)"
            : std::string("gnuplot could not be started (") + std::strerror(status) + ")";
        return false;
    }

    // The script goes in while the picture and the messages come out, so a
    // full pipe on either side cannot stall the other.
    std::string messages;
    size_t sent = 0;
    int toChild = in[1];
    if (script.empty()) {
        ::close(toChild);
        toChild = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen || toChild >= 0) {
        pollfd fds[3] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 }, { toChild, POLLOUT, 0 } };
        fds[0].fd = outOpen ? out[0] : -1;
        fds[1].fd = errOpen ? err[0] : -1;
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                continue;
            }
            if (i == 0)
                picture.insert(picture.end(), buffer, buffer + n);
            else if (messages.size() < 65536)
                messages.append(buffer, static_cast<size_t>(n));
        }
        if (toChild >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t n = ::write(toChild, script.data() + sent, script.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || sent == script.size()) {
                ::close(toChild);
                toChild = -1;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (toChild >= 0)
        ::close(toChild);

    int exit = 0;
    while (waitpid(child, &exit, 0) < 0) {
        if (errno != EINTR) {
            why = std::string("gnuplot could not be waited for (") + std::strerror(errno) + ")";
            return false;
        }
    }
    // Its last message says why, where it gave one.
    while (!messages.empty() && (messages.back() == '\n' || messages.back() == ' '))
        messages.pop_back();
    std::string said = messages.substr(messages.find_last_of('\n') + 1);
    if (WIFEXITED(exit) && WEXITSTATUS(exit) == 0) {
        if (!picture.empty())
            return true;
        why = "gnuplot drew nothing";
    } else if (WIFEXITED(exit) && WEXITSTATUS(exit) == 127) {
        why = "gnuplot is not installed (Debian package gnuplot-nox)";
    } else if (WIFEXITED(exit)) {
        why = "gnuplot failed (exit status " + std::to_string(WEXITSTATUS(exit)) + ")";
    } else {
        why = "gnuplot was stopped by signal " + std::to_string(WTERMSIG(exit));
    }
    if (!said.empty())
        why += ": " + said;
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
    const std::string& name = request.pngPath;
    const size_t start = name.find_last_of('/') + 1;
    const size_t dot = name.find_last_of('.');
    const bool extension = dot != std::string::npos && dot > start;
    std::string given = extension ? name.substr(dot + 1) : "";
    for (char& c : given)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Destination where;
    if (given != "png"
        && (extension || !resolveDestination(name, where, error)
            || where.kind != Destination::Kind::stream)) {
        error = shownName(name) + ": the plot is a PNG picture; give it a name that ends in .png";
        return false;
    }
    PendingOutput probe;
    if (!probe.create(request.pngPath, request.force, request.protectedFiles, error))
        return false;
    // A picture that goes to a stream has no folder to leave a script in.
    if (probe.streamed())
        return true;
    for (const std::string& path : { plotScriptPath(request.pngPath), plotDataPath(request.pngPath) })
        if (!probe.create(path, request.force, request.protectedFiles, error))
            return false;
    return true;
}

PlotOutcome drawPlot(
    const PlotRequest& request, const std::vector<HistoryPoint>& history, std::string& message)
{
    std::vector<unsigned char> picture;
    std::string why;
    const bool drawn = runGnuplot(scriptText(request, history, inlineData, ""), picture, why);
    // Stopped while gnuplot ran: nothing is written.
    if (request.interrupted != nullptr && *request.interrupted != 0) {
        message = "interrupted; nothing was written";
        return PlotOutcome::failed;
    }
    if (drawn) {
        // The picture is written as every other output is: complete, or not
        // at all, with each write checked.
        if (!writeWholeFile(request.pngPath, picture, request.force, request.protectedFiles, message))
            return PlotOutcome::failed;
        return PlotOutcome::drawn;
    }
    const bool gnuplotMissing = why.rfind("gnuplot is not installed", 0) == 0
        || why.rfind("gnuplot could not be started", 0) == 0;
    PendingOutput probe;
    if (!gnuplotMissing || !probe.create(request.pngPath, true, request.protectedFiles, message)
        || probe.streamed()) {
        message = shownName(request.pngPath) + ": " + why;
        return PlotOutcome::failed;
    }
    probe.discard();

    // gnuplot cannot run here: keep the data and a script naming the final
    // files, so it can be run wherever gnuplot works.
    const std::string dataPath = plotDataPath(request.pngPath);
    const std::string scriptPath = plotScriptPath(request.pngPath);
    std::string script = scriptText(request, history, dataPath, request.pngPath);
    if (!writeWholeFile(dataPath, dataText(request, history), request.force, request.protectedFiles,
            message)
        || !writeWholeFile(scriptPath, std::vector<unsigned char>(script.begin(), script.end()),
            request.force, request.protectedFiles, message))
        return PlotOutcome::failed;
    message = why + "; wrote " + scriptPath + " and " + dataPath + ": run 'gnuplot " + scriptPath
        + "' to draw " + request.pngPath;
    return PlotOutcome::scriptLeft;
}

} // namespace render
