#include "TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace testhost {

namespace {

constexpr size_t logCapacity = 1 << 16;
HostCall callLog[logCapacity];
std::atomic<size_t> logSize{0};

}  // namespace

const char* pluginPath()
{
    const char* fromEnvironment = std::getenv("MARROWLIGHT_PLUGIN");
    return fromEnvironment != nullptr ? fromEnvironment : MARROWLIGHT_PLUGIN;
}

const vsthost::Module& module()
{
    static vsthost::Module loaded;
    static std::string error;
    if (!loaded.isOpen() && !loaded.open(pluginPath(), error))
        ADD_FAILURE() << error;
    return loaded;
}

intptr_t recordingMaster(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                         float opt)
{
    size_t at = logSize.fetch_add(1);
    if (at < logCapacity)
        callLog[at] = HostCall{effect, opcode, index, value, ptr == nullptr, opt};
    return 0;
}

std::vector<HostCall> recordedCalls(const AEffect* effect)
{
    std::vector<HostCall> calls;
    size_t n = std::min(logSize.load(), logCapacity);
    for (size_t i = 0; i < n; ++i)
        if (callLog[i].effect == effect)
            calls.push_back(callLog[i]);
    return calls;
}

void clearRecordedCalls() { logSize.store(0); }

Instance::Instance(AudioMaster master)
{
    std::string error;
    fx_ = module().instantiate(master, error);
    if (fx_ == nullptr)
        ADD_FAILURE() << error;
}

Instance::~Instance()
{
    if (fx_ != nullptr)
        fx_->dispatcher(fx_, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace testhost
