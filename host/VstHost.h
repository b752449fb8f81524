// Loading VST 2 shared objects on the host side: open the object, find its
// entry point, obtain instances and check them, then drive one instance the
// way a real host does. Shared by the test host and the render tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vst2ABI.h"

namespace vsthost {

using EntryPoint = AEffect* (*)(AudioMaster master);

// Host opcodes a plug-in may send besides the two declared with the record.
// Third-party plug-ins ask for these while they are created and prepared.
constexpr int32_t audioMasterVersion = 1;
constexpr int32_t audioMasterCurrentId = 2;
constexpr int32_t audioMasterIdle = 3;
constexpr int32_t audioMasterGetSampleRate = 16;
constexpr int32_t audioMasterGetBlockSize = 17;
constexpr int32_t audioMasterGetVendorString = 32;
constexpr int32_t audioMasterGetProductString = 33;
constexpr int32_t audioMasterGetVendorVersion = 34;

// An opened VST 2 object. Instances obtained from it must be closed
// (effClose) before the module is destroyed.
class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;

    // Opens the object at path. On failure returns false and sets error to a
    // one-line reason (no such file, not loadable, no entry point). The
    // entry point is VSTPluginMain, or main where an older plug-in exports
    // only that.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return entry_ != nullptr; }
    const std::string& path() const { return path_; }

    // Calls the entry point. Returns null and sets error when the object
    // answers null or a record without the VST 2 magic.
    AEffect* instantiate(AudioMaster master, std::string& error) const;

    // Takes an entry point that lives in this process (the LV2 host's), with
    // a name for messages; nothing is opened or closed for it.
    void adopt(EntryPoint point, const std::string& name);

    EntryPoint entry() const { return entry_; }
    // The name of the entry point found: "VSTPluginMain" or "main".
    const char* entryName() const { return entryName_; }

private:
    void* handle_ = nullptr;
    EntryPoint entry_ = nullptr;
    const char* entryName_ = "";
    std::string path_;
};

inline intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index = 0, intptr_t value = 0,
    void* ptr = nullptr, float opt = 0.0f)
{
    return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

// Reads a text answer of the given capacity into a std::string.
std::string text(AEffect* fx, int32_t opcode, int32_t index, size_t capacity);

// Reads a text answer as lenient hosts show it: whatever the plug-in wrote,
// up to 255 characters. Many plug-ins write more than the documented
// capacity, and a generic view shows all of it.
std::string textAsWritten(AEffect* fx, int32_t opcode, int32_t index);

// The plug-in's four-character identifier as text ("QMRV"), or its number in
// hexadecimal when the characters are not printable.
std::string fourCharacterCode(int32_t id);

// One instance driven as a real host drives it: created and opened, given a
// sample rate and a block size, resumed and started before audio, stopped,
// suspended and closed at the end. Audio goes through channel buffers the
// instance owns, one per plug-in input and output, so a caller fills
// input(c), calls process(n) and reads output(c) without further copies.
// Not for concurrent use: one thread makes every call.
class Instance {
public:
    Instance() = default;
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Creates and opens an instance; on failure returns false with a
    // one-line reason.
    bool create(const Module& module, std::string& error);

    // Sample rate, largest block, resume, start. Allocates the channel
    // buffers, so it is called before audio, never between blocks.
    void start(double sampleRateHz, int32_t maxBlockFrames);
    // Stop and suspend; the instance can be started again.
    void stop();
    bool running() const { return running_; }

    // Processes frames (at most the block size given to start) from the
    // input buffers into the output buffers, through processReplacing when
    // the plug-in offers it, otherwise by accumulating into cleared outputs.
    void process(int32_t frames);

    float* input(int channel) { return inputs_[static_cast<size_t>(channel)]; }
    const float* output(int channel) const { return outputs_[static_cast<size_t>(channel)]; }
    int inputCount() const { return static_cast<int>(inputs_.size()); }
    int outputCount() const { return static_cast<int>(outputs_.size()); }

    AEffect* effect() const { return fx_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
        float opt = 0.0f) const
    {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }

    double sampleRateHz() const { return sampleRateHz_; }
    int32_t maxBlockFrames() const { return maxBlockFrames_; }

    // Parameters and programs as a generic host view shows them.
    std::string parameterName(int index) const;
    std::string parameterLabel(int index) const;
    std::string parameterDisplay(int index) const;
    std::string programName(int index) const;
    std::string effectName() const;
    std::string vendorString() const;

    // The plug-in's opaque state. getChunk answers false when the plug-in
    // hands out none; setChunk answers whether the plug-in accepted it.
    bool getChunk(std::vector<uint8_t>& chunk) const;
    bool setChunk(const std::vector<uint8_t>& chunk) const;

private:
    void close();

    AEffect* fx_ = nullptr;
    bool running_ = false;
    double sampleRateHz_ = 44100.0;
    int32_t maxBlockFrames_ = 512;
    std::vector<float> storage_;
    std::vector<float*> inputs_;
    std::vector<float*> outputs_;
};

} // namespace vsthost
