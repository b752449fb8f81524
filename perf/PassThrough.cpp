// MarrowlightPassThrough: a stereo VST 2 effect that copies its input to its
// output and does nothing else. Built with the same flags and link rules as
// the plug-in, it measures what the host calls themselves cost, so the
// plug-in's own work can be told apart from the floor under it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Vst2ABI.h"

namespace {

void text(void* ptr, const char* s, size_t capacity)
{
    if (ptr == nullptr)
        return;
    std::memset(ptr, 0, capacity);
    std::strncpy(static_cast<char*>(ptr), s, capacity - 1);
}

intptr_t dispatch(AEffect* fx, int32_t opcode, int32_t, intptr_t, void* ptr, float)
{
    switch (opcode) {
    case effGetEffectName:
        text(ptr, "Marrowlight pass-through", effectNameCapacity);
        return 1;
    case effGetVendorString:
        text(ptr, "Varnholt", vendorStringCapacity);
        return 1;
    case effClose:
        std::free(fx);
        return 1;
    case effGetVstVersion:
        return 2400;
    case effGetPlugCategory:
        return plugCategoryEffect;
    case effOpen:
    case effSetSampleRate:
    case effSetBlockSize:
    case effMainsChanged:
    case effStartProcess:
    case effStopProcess:
        return 1;
    default:
        return 0;
    }
}

bool usable(float** inputs, float** outputs, int32_t samples)
{
    return inputs != nullptr && outputs != nullptr && samples > 0 && inputs[0] != nullptr
        && inputs[1] != nullptr && outputs[0] != nullptr && outputs[1] != nullptr;
}

void replace(AEffect*, float** inputs, float** outputs, int32_t samples)
{
    if (!usable(inputs, outputs, samples))
        return;
    for (int c = 0; c < 2; ++c)
        std::memmove(outputs[c], inputs[c], static_cast<size_t>(samples) * sizeof(float));
}

void accumulate(AEffect*, float** inputs, float** outputs, int32_t samples)
{
    if (!usable(inputs, outputs, samples))
        return;
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < samples; ++i)
            outputs[c][i] += inputs[c][i];
}

void setParameter(AEffect*, int32_t, float)
{
}
float getParameter(AEffect*, int32_t)
{
    return 0.0f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(AudioMaster)
{
    auto* fx = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
    if (fx == nullptr)
        return nullptr;
    fx->magic = effectMagic;
    fx->dispatcher = dispatch;
    fx->process = accumulate;
    fx->setParameter = setParameter;
    fx->getParameter = getParameter;
    fx->processReplacing = replace;
    fx->numInputs = 2;
    fx->numOutputs = 2;
    fx->flags = effFlagsCanReplacing;
    fx->ioRatio = 1.0f;
    fx->uniqueID = 0x4D4C7074; // "MLpt"
    fx->version = 100;
    fx->object = fx;
    return fx;
}
