#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace render {

namespace {

constexpr long largestBlockFrames = 1048576;
constexpr long largestRepeats = 10000;

bool parseInteger(const std::string& text, long lo, long hi, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || std::isnan(v))
        return false;
    value = v;
    return true;
}

} // namespace

std::string usageText()
{
    return "usage:\n"
           "  marrowlight-render [options] INPUT [OUTPUT]   render INPUT (WAV, AIFF, FLAC)\n"
           "  marrowlight-render --demo [options] [OUTPUT]  render the built-in test signal\n"
           "  marrowlight-render --list [options]           show parameters and programs\n"
           "  marrowlight-render --bench [--repeats N]      time the plug-in (--block N too)\n"
           "  marrowlight-render diff A B [--tolerance DB]  compare two audio files\n"
           "\n"
           "options:\n"
           "  --plugin PATH|URI      the VST 2 object, or an LV2 bundle or plug-in URI; a\n"
           "                         bare name is looked for in the working folder, beside\n"
           "                         the tool, in ../lib/vst and on the VST path (default:\n"
           "                         Marrowlight.so there)\n"
           "  --block N              frames per process call, 1 to 1048576 (default 512)\n"
           "  --program N|NAME       select a program by number or name\n"
           "  --set NAME=VALUE       set a parameter (name or index) to a value as the\n"
           "                         plug-in shows it (Thresh=-20, Mix=50%, Ratio=4,\n"
           "                         \"SC HPF=80 Hz\", Timing=Manual), within the range\n"
           "                         it shows; an LV2 port takes a value in its own units\n"
           "                         or a position's name; repeatable, applied after\n"
           "                         --program\n"
           "  --set-normalised NAME=X\n"
           "                         set a VST 2 parameter to the host's normalised value\n"
           "                         X, from 0 to 1; repeatable, in order with --set\n"
           "  --load-preset FILE     load a .fxp preset (applied before --program and --set)\n"
           "  --save-preset FILE     save the plug-in's state as a .fxp preset\n"
           "  --compensate-latency   trim the plug-in's latency so the output lines up\n"
           "  --float                write 32-bit float samples\n"
           "  --bits 16|24           write integer samples of that depth (TPDF dither\n"
           "                         when reducing, from a fixed seed)\n"
           "  --plot FILE.png        draw input, output and gain reduction over time, as\n"
           "                         a PNG picture: the name ends in .png, or has no\n"
           "                         extension when it is a stream (-, /dev/stdout)\n"
           "  --json                 print the summary as one JSON object\n"
           "  --force                replace existing output files (or write through an\n"
           "                         existing symbolic link)\n"
           "  --repeats N            repeats for --bench (default 5)\n"
           "  --tolerance DB         largest difference diff accepts, in dBFS (default -120)\n"
           "  --help, --version\n"
           "\n"
           "OUTPUT keeps the input's rate, channels and sample encoding; its type follows\n"
           "its name (.wav, .aiff, .flac), and a WAV file past 4 GiB is RF64. '-' is the\n"
           "standard input or output. An existing name (a file, or a symbolic link, even\n"
           "one that leads nowhere) is never written without --force, and an input is\n"
           "never overwritten, under any name or as the standard output.\n";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    std::vector<std::string> positional;
    bool list = false, bench = false, toleranceGiven = false, repeatsGiven = false;
    int start = 1;
    if (argc > 1 && std::string(argv[1]) == "diff") {
        options.command = Command::diff;
        start = 2;
    }
    for (int i = start; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        auto takeValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
                return true;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value; --help shows usage";
                return false;
            }
            into = argv[++i];
            return true;
        };
        // The switches: options that take no value.
        const struct {
            const char* name;
            bool* flag;
        } switches[] = {
            { "--demo", &options.demo },
            { "--list", &list },
            { "--bench", &bench },
            { "--json", &options.json },
            { "--force", &options.force },
            { "--float", &options.floatSamples },
            { "--compensate-latency", &options.compensateLatency },
        };
        bool* flag = nullptr;
        for (const auto& s : switches)
            if (arg == s.name)
                flag = s.flag;
        std::string text;
        if (arg == "--help" || arg == "-h") {
            options.command = Command::help;
            return true;
        } else if (arg == "--version") {
            options.command = Command::version;
            return true;
        } else if (flag != nullptr) {
            if (inlineValue) {
                error = arg + " takes no value";
                return false;
            }
            *flag = true;
        } else if (arg == "--plugin") {
            if (!takeValue(options.pluginPath))
                return false;
            if (options.pluginPath.empty()) {
                error = "--plugin needs a path";
                return false;
            }
        } else if (arg == "--block") {
            long n = 0;
            if (!takeValue(text))
                return false;
            if (!parseInteger(text, 1, largestBlockFrames, n)) {
                error = "--block " + text + ": give a number of frames from 1 to 1048576";
                return false;
            }
            options.blockFrames = static_cast<int>(n);
        } else if (arg == "--bits") {
            long n = 0;
            if (!takeValue(text))
                return false;
            if (!parseInteger(text, 16, 24, n) || (n != 16 && n != 24)) {
                error = "--bits " + text + ": give 16 or 24 (or --float for 32-bit float)";
                return false;
            }
            options.bits = static_cast<int>(n);
        } else if (arg == "--repeats") {
            long n = 0;
            if (!takeValue(text))
                return false;
            if (!parseInteger(text, 1, largestRepeats, n)) {
                error = "--repeats " + text + ": give a number from 1 to 10000";
                return false;
            }
            options.repeats = static_cast<int>(n);
            repeatsGiven = true;
        } else if (arg == "--program") {
            if (!takeValue(options.program))
                return false;
            if (options.program.empty()) {
                error = "--program needs a number or a name; --list shows the programs";
                return false;
            }
            options.programGiven = true;
        } else if (arg == "--set" || arg == "--set-normalised") {
            if (!takeValue(text))
                return false;
            if (text.find('=') == std::string::npos || text.front() == '=') {
                error = arg + " " + text + ": write NAME=VALUE, for example " + arg
                    + (arg == "--set" ? " Mix=50" : " Mix=0.5");
                return false;
            }
            options.settings.push_back(Setting { text, arg == "--set-normalised" });
        } else if (arg == "--load-preset" || arg == "--save-preset" || arg == "--plot") {
            std::string& name = arg == "--load-preset"
                ? options.loadPreset
                : (arg == "--save-preset" ? options.savePreset : options.plot);
            if (!takeValue(name))
                return false;
            // An empty name (an unset variable in a script) is not "none".
            if (name.empty()) {
                error = arg + " needs a file name, and was given an empty one";
                return false;
            }
        } else if (arg == "--tolerance") {
            if (!takeValue(text))
                return false;
            if (!parseNumber(text, options.toleranceDb)) {
                error = "--tolerance " + text + ": give a level in dBFS, for example -96";
                return false;
            }
            toleranceGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg + "; --help lists the options";
            return false;
        } else if (positional.empty() && arg == "diff" && options.command != Command::diff) {
            // diff is the first word that is not an option, wherever the
            // options stand.
            options.command = Command::diff;
        } else {
            positional.push_back(arg);
        }
    }

    if (options.command == Command::diff) {
        if (positional.size() != 2) {
            error = "diff compares two files: marrowlight-render diff A B [--tolerance DB]";
            return false;
        }
        options.diffA = positional[0];
        options.diffB = positional[1];
        return true;
    }
    if (toleranceGiven) {
        error = "--tolerance belongs to diff: marrowlight-render diff A B --tolerance DB";
        return false;
    }
    if (list && bench) {
        error = "--list and --bench are separate runs; give one of them";
        return false;
    }
    if (repeatsGiven && !bench) {
        error = "--repeats belongs to --bench";
        return false;
    }
    if (list || bench) {
        options.command = list ? Command::list : Command::bench;
        const char* name = list ? "--list" : "--bench";
        if (!positional.empty() || options.demo || !options.plot.empty()
            || !options.savePreset.empty() || options.compensateLatency || options.floatSamples
            || options.bits != 0) {
            error = std::string(name) + " reads no audio and writes no files; run it on its own";
            return false;
        }
        if (bench
            && (options.programGiven || !options.settings.empty() || !options.loadPreset.empty())) {
            error = "--bench runs the plug-in as it opens; it takes no --program, --set or presets";
            return false;
        }
        return true;
    }

    if (options.floatSamples && options.bits != 0) {
        error = "--float and --bits both choose the samples; give one of them";
        return false;
    }
    options.command = Command::render;
    size_t inputs = options.demo ? 0 : 1;
    if (positional.size() > inputs + 1) {
        error = "too many file names: " + positional.back() + "; --help shows usage";
        return false;
    }
    if (!options.demo && positional.empty()) {
        if (options.savePreset.empty()) {
            error = "give an input file, --demo, --list or --bench; --help shows usage";
            return false;
        }
        if (!options.plot.empty() || options.compensateLatency || options.floatSamples
            || options.bits != 0) {
            error = "without an input file only --save-preset runs; give an input or --demo";
            return false;
        }
        return true;
    }
    if (!options.demo && positional[0].empty()) {
        error = "the input's name is empty; give an audio file, - for the standard input or --demo";
        return false;
    }
    if (positional.size() > inputs && positional[inputs].empty()) {
        error = "the output's name is empty; give a file name, or none to only measure";
        return false;
    }
    if (!options.demo)
        options.input = positional[0];
    if (positional.size() > inputs)
        options.output = positional[inputs];
    return true;
}

} // namespace render
