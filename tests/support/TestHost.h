// The stand-in host the shell's tests go through: it loads the built
// Marrowlight object with dlopen and obtains instances through VSTPluginMain,
// exactly as a real host does. Its callback records every call the plug-in
// makes into a fixed-size log, so recording allocates nothing on the audio
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VstHost.h"

namespace testhost {

struct HostCall {
    AEffect* effect;
    int32_t opcode;
    int32_t index;
    intptr_t value;
    bool ptrIsNull;
    float opt;
};

// Path of the plug-in under test (the build tree's Marrowlight.so).
const char* pluginPath();

// The module, opened once per process; a failure to open fails the test.
const vsthost::Module& module();

// The recording host callback.
intptr_t recordingMaster(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                         float opt);

// Calls recorded for one effect since the last clear, in order.
std::vector<HostCall> recordedCalls(const AEffect* effect);
void clearRecordedCalls();

// An instance that is closed when the object goes out of scope.
class Instance {
public:
    explicit Instance(AudioMaster master = recordingMaster);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* get() const { return fx_; }
    AEffect* operator->() const { return fx_; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f) const
    {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }
    std::vector<HostCall> calls() const { return recordedCalls(fx_); }

private:
    AEffect* fx_ = nullptr;
};

}  // namespace testhost
