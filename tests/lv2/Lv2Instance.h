// A stand-in LV2 host for the shell's tests: it opens the bundle's object
// with dlopen, as real hosts do, and drives one instance with every port
// connected to storage of its own. The settings ports take values in their
// own units; audio runs through the testhost's Stereo buffers.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include "Controls.h"
#include "FactoryPresets.h"
#include "Lv2Ports.h"
#include "TestHost.h"

namespace lv2test {

using testhost::Stereo;

inline const LV2_Descriptor* descriptor()
{
    static const LV2_Descriptor* found = [] {
        void* handle = dlopen(MARROWLIGHT_LV2_OBJECT, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return static_cast<const LV2_Descriptor*>(nullptr);
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
        return entry != nullptr ? entry(0) : nullptr;
    }();
    return found;
}

// The port value that gives the engine the same physical value as a VST 2
// host's normalised value n of that parameter.
inline float portFor(int parameter, float n)
{
    const kiln::ParameterInfo& info = kiln::parameterTable[parameter];
    float port = 0.0f;
    EXPECT_TRUE(controls::portValue(info, controls::physical(info, n), port)) << info.name;
    return port;
}

class Instance {
public:
    explicit Instance(double rate = 44100.0, bool connectAll = true)
    {
        const LV2_Descriptor* d = descriptor();
        if (d == nullptr) {
            ADD_FAILURE() << "cannot load lv2_descriptor from " << MARROWLIGHT_LV2_OBJECT;
            return;
        }
        const LV2_Feature* const none[] = { nullptr };
        handle_ = d->instantiate(d, rate, "", none);
        if (handle_ == nullptr) {
            ADD_FAILURE() << "instantiate refused " << rate;
            return;
        }
        for (int slot = 0; slot < kiln::stateCount; ++slot)
            setProgramSlot(slot, factory::presets[0].values[slot]);
        port_[lv2ports::enabled] = 1.0f;
        if (connectAll)
            for (int i = 0; i < lv2ports::count; ++i)
                if (!lv2ports::isAudio(i))
                    d->connect_port(handle_, static_cast<uint32_t>(i), &port_[i]);
        d->activate(handle_);
    }
    ~Instance()
    {
        if (handle_ != nullptr)
            descriptor()->cleanup(handle_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    LV2_Handle handle() const { return handle_; }
    float& port(int index) { return port_[index]; }
    float& setting(int slot) { return port_[lv2ports::settingPort(slot)]; }
    float reading(int i) const { return port_[lv2ports::readingPort(i)]; }

    // Slot set as a VST 2 host's normalised value would set it.
    void setProgramSlot(int slot, float n)
    {
        setting(slot) = portFor(kiln::slotParameter(slot), n);
    }
    void loadProgram(int program)
    {
        for (int slot = 0; slot < kiln::stateCount; ++slot)
            setProgramSlot(slot, factory::presets[program].values[slot]);
    }

    // One host block.
    void run(Stereo& in, Stereo& out, size_t at, uint32_t frames)
    {
        const LV2_Descriptor* d = descriptor();
        d->connect_port(handle_, lv2ports::inLeft, in.left.data() + at);
        d->connect_port(handle_, lv2ports::inRight, in.right.data() + at);
        d->connect_port(handle_, lv2ports::outLeft, out.left.data() + at);
        d->connect_port(handle_, lv2ports::outRight, out.right.data() + at);
        d->run(handle_, frames);
    }
    // The whole of in, in host blocks of blockFrames.
    void run(Stereo& in, Stereo& out, uint32_t blockFrames)
    {
        for (size_t at = 0; at < in.frames(); at += blockFrames)
            run(in, out, at,
                static_cast<uint32_t>(std::min<size_t>(blockFrames, in.frames() - at)));
    }

private:
    LV2_Handle handle_ = nullptr;
    float port_[lv2ports::count] = {};
};

} // namespace lv2test
