// One plug-in as the host side sees it, whatever its format. Each format's
// loader (VST 2 in VstHost, LV2 in Lv2Host) implements this class directly,
// and the render tool, the benchmarks and the tests that host "any plug-in"
// speak only to it; what a format lacks is said by a capability query, never
// imitated.
//
// Parameters are counted from 0 in the plug-in's own order (a VST 2
// plug-in's indexes, an LV2 plug-in's control ports in port order, outputs
// included). A value can be read and set in the form the format has:
// normalised (0 to 1, VST 2) or physical (in the parameter's own units
// within its range, LV2). The texts are what a generic host view shows.
//
// One thread makes every call. Nothing here is for the audio thread but
// process(), which the implementations keep free of allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

enum class Format { vst2, lv2, clap, vst3 };

// "VST 2", "LV2", "CLAP", "VST 3". A switch, so a format added to the list is named here too.
inline const char* formatName(Format format)
{
    switch (format) {
    case Format::vst2:
        return "VST 2";
    case Format::lv2:
        return "LV2";
    case Format::clap:
        return "CLAP";
    case Format::vst3:
        return "VST 3";
    }
    return "";
}

// A value with a name: an LV2 scale point, a toggle's off and on.
struct Position {
    float value = 0.0f;
    std::string label;
};

// What a format says about a parameter besides its name and texts. A VST 2
// plug-in says nothing more; an LV2 port says all of it.
struct ParameterInfo {
    // What hosts store to find it again: a VST 2 index, an LV2 port index.
    int32_t id = 0;
    std::string symbol; // an LV2 port's symbol; empty for VST 2
    bool reading = false; // it reports (an LV2 output port) and is never set
    // Range and default in the parameter's own units, where it has them.
    bool hasRange = false;
    float lo = 0.0f, hi = 1.0f, initial = 0.0f;
    bool integer = false; // whole numbers only
    bool enumeration = false; // its positions are its only values
    std::vector<Position> positions; // ascending by value
};

class Plugin {
public:
    virtual ~Plugin() = default;

    // ---- Identity ----
    virtual Format format() const = 0;
    virtual std::string name() const = 0;
    virtual std::string vendor() const = 0;
    // What hosts store to find the plug-in again: a VST 2 plug-in's four
    // characters ("QMRV"), an LV2 plug-in's URI.
    virtual std::string id() const = 0;
    // The VST 2 uniqueID and version numbers; 0 where the format has none.
    virtual int32_t numericId() const = 0;
    virtual int32_t version() const = 0;
    // Where it was opened from (a VST 2 object's path, an LV2 plug-in's URI)
    // and the symbol it was entered through ("VSTPluginMain", "main",
    // "lv2_descriptor").
    virtual std::string path() const = 0;
    virtual std::string entryPoint() const = 0;

    // ---- Audio layout ----
    virtual int inputCount() const = 0;
    virtual int outputCount() const = 0;
    // How many of the inputs, the last ones, are a side-chain (key) input
    // rather than the main input: an LV2 plug-in's audio inputs marked
    // lv2:isSideChain, a VST 2 plug-in's inputs beyond its outputs (four
    // inputs and two outputs: a stereo key), a CLAP plug-in's input ports
    // after the main one that are not marked main. A loader that cannot tell
    // answers 0.
    virtual int keyInputCount() const { return 0; }

    // ---- Parameters ----
    virtual int parameterCount() const = 0;
    virtual ParameterInfo parameterInfo(int index) const = 0;
    virtual std::string parameterName(int index) const = 0;
    // The text that follows a value ("dB").
    virtual std::string parameterUnit(int index) const = 0;
    // The current value as the plug-in (or, for LV2, the host) shows it.
    virtual std::string parameterText(int index) const = 0;
    // False for a reading, or a control the plug-in does not let hosts change.
    virtual bool parameterSettable(int index) const = 0;

    // Normalised values, where the format has them (VST 2); 0 elsewhere.
    virtual bool hasNormalisedValues() const = 0;
    virtual float normalised(int index) const = 0;
    // Answers false, changing nothing, where there are none or no such
    // parameter; the plug-in may round what it takes to one of its steps.
    virtual bool setNormalised(int index, float value) = 0;

    // Physical values, where the format has them (LV2); 0 elsewhere.
    virtual bool hasPhysicalValues() const = 0;
    virtual float physical(int index) const = 0;
    // Answers false, changing nothing, for a value that is not finite, a
    // reading, no such parameter or a format without physical values. The
    // range is the caller's to check: some plug-ins name positions outside
    // the range they declare.
    virtual bool setPhysical(int index, float value) = 0;
    // The physical value of a text as the plug-in shows its values ("-20.0
    // dB"), where the plug-in reads its own texts (CLAP); false elsewhere.
    virtual bool parseValue(int, const std::string&, float&) const { return false; }

    // ---- Programs (VST 2) or presets (LV2) ----
    virtual int programCount() const = 0;
    virtual std::string programName(int index) const = 0;
    virtual int currentProgram() const = 0;
    // As the plug-in names the current one now, which may differ from its
    // name in the list (a VST 2 plug-in's edited program).
    virtual std::string currentProgramName() const = 0;
    // Whether the plug-in is now on that program.
    virtual bool selectProgram(int index) = 0;

    // ---- State ----
    // Whether the plug-in hands out and takes its state as bytes: a VST 2
    // plug-in's chunk, an LV2 plug-in's ports and properties as text.
    virtual bool hasState() const = 0;
    virtual bool saveState(std::vector<uint8_t>& bytes) const = 0;
    // Answers whether the plug-in took the state; a refused one changes
    // nothing a host can see.
    virtual bool loadState(const std::vector<uint8_t>& bytes) = 0;

    // The latency it reports now, in frames.
    virtual int latencyFrames() const = 0;

    // The processor target the engine inside chose ("avx2", "neon",
    // "scalar"), where the plug-in is one of ours and says; empty otherwise.
    virtual std::string processorTarget() const { return {}; }

    // ---- Set-up and audio ----
    // The sample rate and the largest block, then made ready for audio.
    // Allocates, so it is never called between blocks; answers false when
    // the plug-in cannot run at that rate.
    virtual bool activate(double sampleRateHz, int32_t maxBlockFrames) = 0;
    // The plug-in can be activated again afterwards.
    virtual void deactivate() = 0;
    // Whether process() may be given the input buffers as the outputs.
    virtual bool processesInPlace() const = 0;
    // inputCount() input and outputCount() output channels of frames
    // samples, at most the block given to activate().
    virtual void process(float** inputs, float** outputs, int32_t frames) = 0;

    // Another instance of the same plug-in, from what is already loaded
    // (for a mono plug-in run once per channel); null with a reason.
    virtual std::unique_ptr<Plugin> another(std::string& error) const = 0;
};

// Channel buffers as a host hands them to process(): one per input and
// output of a plug-in, of a block each, cleared to begin with (an input the
// host does not feed stays silent).
struct ChannelBuffers {
    ChannelBuffers(const Plugin& plugin, size_t frames)
        : inputs(static_cast<size_t>(plugin.inputCount()), std::vector<float>(frames, 0.0f))
        , outputs(static_cast<size_t>(plugin.outputCount()), std::vector<float>(frames, 0.0f))
    {
        for (auto& channel : inputs)
            in.push_back(channel.data());
        for (auto& channel : outputs)
            out.push_back(channel.data());
    }
    ChannelBuffers(const ChannelBuffers&) = delete;
    ChannelBuffers& operator=(const ChannelBuffers&) = delete;

    void process(Plugin& plugin, int32_t frames) { plugin.process(in.data(), out.data(), frames); }

    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> in, out;
};

// Whether a plug-in argument names an LV2 plug-in: a bundle folder (or a
// path ending in .lv2), or a URI such as urn:varnholt:marrowlight.
bool namesLv2(const std::string& where);

// Whether a plug-in argument names a CLAP plug-in: a .clap object, or a
// plug-in id such as com.varnholt.marrowlight.
bool namesClap(const std::string& where);

// Whether a plug-in argument names a VST 3 bundle: a path or a name ending
// in .vst3 (a bare name is looked up in ~/.vst3, /usr/lib/vst3 and
// /usr/local/lib/vst3).
bool namesVst3(const std::string& where);

// Opens what `where` names with its format's loader: a VST 3 bundle, an
// LV2 bundle or URI, a CLAP object or id, else the path of a VST 2 object.
// Null with a one-line reason.
std::unique_ptr<Plugin> openPlugin(const std::string& where, std::string& error);

// A four-character identifier (a VST 2 plug-in's, a preset file's) as text
// ("QMRV"), or its number in hexadecimal when the characters are not
// printable. With the VST 2 loader, which names plug-ins by it.
std::string fourCharacterCode(int32_t id);

} // namespace host
