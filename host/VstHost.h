// Loading VST 2 shared objects on the host side: open the object, find its
// entry point, obtain instances and check them. Shared by the test host and
// the render tool.
#pragma once

#include <cstdint>
#include <string>

#include "Vst2ABI.h"

namespace vsthost {

using EntryPoint = AEffect* (*)(AudioMaster master);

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
    // one-line reason (no such file, not loadable, no VSTPluginMain).
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return entry_ != nullptr; }
    const std::string& path() const { return path_; }

    // Calls the entry point. Returns null and sets error when the object
    // answers null or a record without the VST 2 magic.
    AEffect* instantiate(AudioMaster master, std::string& error) const;

    EntryPoint entry() const { return entry_; }

private:
    void* handle_ = nullptr;
    EntryPoint entry_ = nullptr;
    std::string path_;
};

inline intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f)
{
    return fx->dispatcher(fx, opcode, index, value, ptr, opt);
}

// Reads a text answer of the given capacity into a std::string.
std::string text(AEffect* fx, int32_t opcode, int32_t index, size_t capacity);

}  // namespace vsthost
