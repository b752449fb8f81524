// marrowlight-perfhost: runs a VST 2 plug-in over a number of frames of the
// fixed signal at 48 kHz in blocks of 512 and exits; nothing else. Under an
// instruction counter (callgrind natively, the InsnCount plug-in under
// qemu-arm) two runs of different lengths give the cost per frame, with the
// loading and set-up cancelled out.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PerfSignal.h"
#include "VstHost.h"

namespace {

// Answers what plug-ins commonly ask a host on start-up: its VST version.
intptr_t master(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    constexpr int32_t audioMasterVersion = 1;
    return opcode == audioMasterVersion ? 2400 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    char* end = nullptr;
    long frames = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc != 3 || *end != '\0' || frames < 1) {
        std::fprintf(stderr, "usage: %s PLUGIN.so FRAMES\n", argv[0]);
        return 2;
    }
    vsthost::Module module;
    std::string error;
    AEffect* fx = module.open(argv[1], error) ? module.instantiate(master, error) : nullptr;
    if (fx == nullptr) {
        std::fprintf(stderr, "perfhost: %s\n", error.c_str());
        return 1;
    }
    perf::Signal signal;
    std::vector<float> outL(perf::blockFrames), outR(perf::blockFrames);
    vsthost::dispatch(fx, effOpen);
    vsthost::dispatch(fx, effSetSampleRate, 0, 0, nullptr, static_cast<float>(perf::rateHz));
    vsthost::dispatch(fx, effSetBlockSize, 0, perf::blockFrames);
    vsthost::dispatch(fx, effMainsChanged, 0, 1);
    vsthost::dispatch(fx, effStartProcess);
    float* outputs[2] = { outL.data(), outR.data() };
    int at = 0;
    float sink = 0.0f;
    for (long done = 0; done < frames; done += perf::blockFrames) {
        auto n = static_cast<int32_t>(std::min<long>(perf::blockFrames, frames - done));
        float* inputs[2] = { signal.left.data() + at, signal.right.data() + at };
        fx->processReplacing(fx, inputs, outputs, n);
        sink += outL[0];
        at = (at + perf::blockFrames) % perf::loopFrames;
    }
    vsthost::dispatch(fx, effStopProcess);
    vsthost::dispatch(fx, effMainsChanged, 0, 0);
    vsthost::dispatch(fx, effClose);
    // The outputs are used, so no part of the processing can be left out.
    return sink == 12345.678f ? 3 : 0;
}
