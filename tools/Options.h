// The command line of marrowlight-render, parsed into one record. Parsing
// checks the form of every value (numbers, ranges, which options go
// together) so that the run itself starts only on a request that makes sense.
#pragma once

#include <string>
#include <vector>

namespace render {

enum class Command { render, list, bench, diff, help, version };

// One --set or --set-normalised, in the order given.
struct Setting {
    std::string text; // NAME=VALUE
    bool normalised = false; // VALUE is the host's 0..1, not a value as shown
};

struct Options {
    Command command = Command::render;
    std::string pluginPath; // empty: the default Marrowlight build
    std::string input; // empty with demo, or for a preset-only run
    std::string output; // empty: measure only
    bool demo = false;
    bool json = false;
    bool force = false;
    bool floatSamples = false;
    int bits = 0; // 16 or 24; 0 keeps the input's encoding
    bool compensateLatency = false;
    int blockFrames = 512;
    int repeats = 5;
    bool programGiven = false;
    std::string program; // a number or a name
    std::vector<Setting> settings;
    std::string loadPreset;
    std::string savePreset;
    std::string plot;
    std::string sidechain; // the key file for a plug-in's side-chain input
    double toleranceDb = -120.0;
    std::string diffA, diffB;
};

// Answers false with a one-line reason for a command line that cannot run.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

std::string usageText();

} // namespace render
