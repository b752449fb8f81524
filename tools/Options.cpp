#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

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

// A parse in progress: the record being filled, and what the checks after
// the last argument need.
struct Parse {
    Options& options;
    std::string& error;
    std::vector<std::string> positional;
    bool list = false, bench = false, toleranceGiven = false, repeatsGiven = false;

    bool refuse(const std::string& why)
    {
        error = why;
        return false;
    }
};

// One argument: an option's name with the value written into it
// (--block=64), or a file name.
struct Argument {
    std::string name;
    std::string value;
    bool inlineValue = false;
};

Argument split(const std::string& text)
{
    Argument a;
    a.name = text;
    size_t eq = text.find('=');
    if (text.rfind("--", 0) == 0 && eq != std::string::npos) {
        a.name = text.substr(0, eq);
        a.value = text.substr(eq + 1);
        a.inlineValue = true;
    }
    return a;
}

// The options that take no value.
bool* switchFlag(Parse& p, const std::string& name)
{
    const struct {
        const char* name;
        bool* flag;
    } switches[] = {
        { "--demo", &p.options.demo },
        { "--list", &p.list },
        { "--bench", &p.bench },
        { "--json", &p.options.json },
        { "--force", &p.options.force },
        { "--float", &p.options.floatSamples },
        { "--compensate-latency", &p.options.compensateLatency },
    };
    for (const auto& s : switches)
        if (name == s.name)
            return s.flag;
    return nullptr;
}

// Each option that takes a value checks it and stores it.
using TakeValue = bool (*)(Parse& p, const std::string& name, const std::string& value);

bool takePlugin(Parse& p, const std::string&, const std::string& value)
{
    p.options.pluginPath = value;
    return !value.empty() || p.refuse("--plugin needs a path");
}

bool takeBlock(Parse& p, const std::string&, const std::string& value)
{
    long n = 0;
    if (!parseInteger(value, 1, largestBlockFrames, n))
        return p.refuse("--block " + value + ": give a number of frames from 1 to 1048576");
    p.options.blockFrames = static_cast<int>(n);
    return true;
}

bool takeBits(Parse& p, const std::string&, const std::string& value)
{
    long n = 0;
    if (!parseInteger(value, 16, 24, n) || (n != 16 && n != 24))
        return p.refuse("--bits " + value + ": give 16 or 24 (or --float for 32-bit float)");
    p.options.bits = static_cast<int>(n);
    return true;
}

bool takeRepeats(Parse& p, const std::string&, const std::string& value)
{
    long n = 0;
    if (!parseInteger(value, 1, largestRepeats, n))
        return p.refuse("--repeats " + value + ": give a number from 1 to 10000");
    p.options.repeats = static_cast<int>(n);
    p.repeatsGiven = true;
    return true;
}

bool takeProgram(Parse& p, const std::string&, const std::string& value)
{
    p.options.program = value;
    if (value.empty())
        return p.refuse("--program needs a number or a name; --list shows the programs");
    p.options.programGiven = true;
    return true;
}

// --set and --set-normalised.
bool takeSetting(Parse& p, const std::string& name, const std::string& value)
{
    if (value.find('=') == std::string::npos || value.front() == '=')
        return p.refuse(name + " " + value + ": write NAME=VALUE, for example " + name
            + (name == "--set" ? " Mix=50" : " Mix=0.5"));
    p.options.settings.push_back(Setting { value, name == "--set-normalised" });
    return true;
}

// --load-preset, --save-preset, --plot and --sidechain.
bool takeFileName(Parse& p, const std::string& name, const std::string& value)
{
    std::string& into = name == "--load-preset" ? p.options.loadPreset
        : name == "--save-preset"               ? p.options.savePreset
        : name == "--sidechain"                 ? p.options.sidechain
                                                : p.options.plot;
    into = value;
    // An empty name (an unset variable in a script) is not "none".
    return !value.empty() || p.refuse(name + " needs a file name, and was given an empty one");
}

bool takeTolerance(Parse& p, const std::string&, const std::string& value)
{
    if (!parseNumber(value, p.options.toleranceDb))
        return p.refuse("--tolerance " + value + ": give a level in dBFS, for example -96");
    p.toleranceGiven = true;
    return true;
}

TakeValue valueOption(const std::string& name)
{
    const struct {
        const char* name;
        TakeValue take;
    } options[] = {
        { "--plugin", takePlugin },
        { "--block", takeBlock },
        { "--bits", takeBits },
        { "--repeats", takeRepeats },
        { "--program", takeProgram },
        { "--set", takeSetting },
        { "--set-normalised", takeSetting },
        { "--load-preset", takeFileName },
        { "--save-preset", takeFileName },
        { "--plot", takeFileName },
        { "--sidechain", takeFileName },
        { "--tolerance", takeTolerance },
    };
    for (const auto& o : options)
        if (name == o.name)
            return o.take;
    return nullptr;
}

// One argument, with the next one when it is an option's value.
bool takeArgument(Parse& p, const Argument& a, int argc, char** argv, int& i)
{
    if (bool* flag = switchFlag(p, a.name)) {
        if (a.inlineValue)
            return p.refuse(a.name + " takes no value");
        *flag = true;
        return true;
    }
    if (TakeValue take = valueOption(a.name)) {
        if (!a.inlineValue && i + 1 >= argc)
            return p.refuse(a.name + " needs a value; --help shows usage");
        return take(p, a.name, a.inlineValue ? a.value : std::string(argv[++i]));
    }
    if (a.name.size() > 1 && a.name[0] == '-')
        return p.refuse("unknown option " + a.name + "; --help lists the options");
    // diff is the first word that is not an option, wherever the options
    // stand.
    if (p.positional.empty() && a.name == "diff" && p.options.command != Command::diff)
        p.options.command = Command::diff;
    else
        p.positional.push_back(a.name);
    return true;
}

bool checkDiff(Parse& p)
{
    if (p.positional.size() != 2)
        return p.refuse("diff compares two files: marrowlight-render diff A B [--tolerance DB]");
    p.options.diffA = p.positional[0];
    p.options.diffB = p.positional[1];
    return true;
}

bool checkListOrBench(Parse& p)
{
    const Options& o = p.options;
    p.options.command = p.list ? Command::list : Command::bench;
    const char* name = p.list ? "--list" : "--bench";
    if (!p.positional.empty() || o.demo || !o.plot.empty() || !o.savePreset.empty()
        || !o.sidechain.empty() || o.compensateLatency || o.floatSamples || o.bits != 0)
        return p.refuse(
            std::string(name) + " reads no audio and writes no files; run it on its own");
    if (p.bench && (o.programGiven || !o.settings.empty() || !o.loadPreset.empty()))
        return p.refuse(
            "--bench runs the plug-in as it opens; it takes no --program, --set or presets");
    return true;
}

// Without an input file, only a preset is saved.
bool checkPresetOnly(Parse& p)
{
    const Options& o = p.options;
    if (o.savePreset.empty())
        return p.refuse("give an input file, --demo, --list or --bench; --help shows usage");
    if (!o.plot.empty() || !o.sidechain.empty() || o.compensateLatency || o.floatSamples
        || o.bits != 0)
        return p.refuse("without an input file only --save-preset runs; give an input or --demo");
    return true;
}

bool checkRender(Parse& p)
{
    Options& o = p.options;
    if (o.floatSamples && o.bits != 0)
        return p.refuse("--float and --bits both choose the samples; give one of them");
    o.command = Command::render;
    const std::vector<std::string>& names = p.positional;
    size_t inputs = o.demo ? 0 : 1;
    if (names.size() > inputs + 1)
        return p.refuse("too many file names: " + names.back() + "; --help shows usage");
    if (!o.demo && names.empty())
        return checkPresetOnly(p);
    if (!o.demo && names[0].empty())
        return p.refuse(
            "the input's name is empty; give an audio file, - for the standard input or --demo");
    if (names.size() > inputs && names[inputs].empty())
        return p.refuse("the output's name is empty; give a file name, or none to only measure");
    if (!o.demo)
        o.input = names[0];
    if (names.size() > inputs)
        o.output = names[inputs];
    if (o.sidechain == "-")
        return p.refuse("--sidechain -: the key is read from a file, not the standard input; "
                        "give its file name");
    return true;
}

// Which options go together, once every argument is read.
bool checkCommand(Parse& p)
{
    if (p.options.command == Command::diff)
        return checkDiff(p);
    if (p.toleranceGiven)
        return p.refuse("--tolerance belongs to diff: marrowlight-render diff A B --tolerance DB");
    if (p.list && p.bench)
        return p.refuse("--list and --bench are separate runs; give one of them");
    if (p.repeatsGiven && !p.bench)
        return p.refuse("--repeats belongs to --bench");
    if (p.list || p.bench)
        return checkListOrBench(p);
    return checkRender(p);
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
           "  --plugin PATH|URI      the VST 2 object, a VST 3 bundle (X.vst3), an LV2\n"
           "                         bundle or plug-in URI, or a CLAP object (.clap) or\n"
           "                         plug-in id (found on CLAP_PATH, in ~/.clap and\n"
           "                         /usr/lib/clap); a bare name is looked for in the\n"
           "                         working folder, beside the tool, in ../lib/vst and\n"
           "                         on the VST path (default: Marrowlight.so there), a\n"
           "                         bare X.vst3 in ~/.vst3, /usr/lib/vst3 and\n"
           "                         /usr/local/lib/vst3\n"
           "  --block N              frames per process call, 1 to 1048576 (default 512)\n"
           "  --program N|NAME       select a program by number or name\n"
           "  --set NAME=VALUE       set a parameter (name or index) to a value as the\n"
           "                         plug-in shows it (Thresh=-20, Mix=50%, Ratio=4,\n"
           "                         \"SC HPF=80 Hz\", Timing=Manual), within the range\n"
           "                         it shows; an LV2 port takes a value in its own units\n"
           "                         or a position's name; repeatable, applied after\n"
           "                         --program\n"
           "  --set-normalised NAME=X\n"
           "                         set a VST 2 or VST 3 parameter to the host's\n"
           "                         normalised value X, from 0 to 1; repeatable, in\n"
           "                         order with --set\n"
           "  --load-preset FILE     load a .fxp preset (applied before --program and --set)\n"
           "  --save-preset FILE     save the plug-in's state as a .fxp preset\n"
           "  --sidechain KEY        feed the audio file KEY to the plug-in's side-chain\n"
           "                         input (Marrowlight SC with --set \"SC Src=Ext\"): at\n"
           "                         the input's rate, at least as long as the input;\n"
           "                         a mono key feeds both key channels\n"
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
    Parse p { options, error, {} };
    int start = 1;
    if (argc > 1 && std::string(argv[1]) == "diff") {
        options.command = Command::diff;
        start = 2;
    }
    for (int i = start; i < argc; ++i) {
        const Argument a = split(argv[i]);
        if (a.name == "--help" || a.name == "-h") {
            options.command = Command::help;
            return true;
        }
        if (a.name == "--version") {
            options.command = Command::version;
            return true;
        }
        if (!takeArgument(p, a, argc, argv, i))
            return false;
    }
    return checkCommand(p);
}

} // namespace render
