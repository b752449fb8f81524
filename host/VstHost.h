// Loading VST 2 shared objects on the host side: open the object, find its
// entry point, obtain instances and check them. The module alone serves the
// tests and tools that exercise the VST 2 surface itself (the test host, the
// soak, the instance cost); openPlugin() gives the plug-in interface that
// hosts of any plug-in speak to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Plugin.h"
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

// Opens the VST 2 object at path and creates an instance of it, driven as a
// real host drives one: opened, given a sample rate and a block size,
// resumed and started before audio, stopped, suspended and closed at the
// end. Null with a one-line reason (no such file, not loadable, no entry
// point, no instance, not a VST 2 record).
std::unique_ptr<host::Plugin> openPlugin(const std::string& path, std::string& error);

} // namespace vsthost
