// marrowlight-perfhost: runs a plug-in (a VST 2 object, an LV2 bundle or
// URI) over a number of frames of the fixed signal at 48 kHz in blocks of
// 512 and exits; nothing else. Under an instruction counter (callgrind
// natively, the InsnCount plug-in under qemu-arm) two runs of different
// lengths give the cost per frame, with the loading and set-up cancelled
// out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PerfSignal.h"
#include "Plugin.h"

int main(int argc, char** argv)
{
    char* end = nullptr;
    long frames = argc == 3 ? std::strtol(argv[2], &end, 10) : 0;
    if (argc != 3 || *end != '\0' || frames < 1) {
        std::fprintf(stderr, "usage: %s PLUGIN FRAMES\n", argv[0]);
        return 2;
    }
    std::string error;
    std::unique_ptr<host::Plugin> plugin = host::openPlugin(argv[1], error);
    if (plugin == nullptr || !plugin->activate(perf::rateHz, perf::blockFrames)) {
        std::fprintf(stderr, "perfhost: %s\n", plugin == nullptr ? error.c_str() : "not activated");
        return 1;
    }
    perf::Signal signal;
    // The signal's two channels are read in place; any further inputs are
    // silent.
    host::ChannelBuffers channels(*plugin, perf::blockFrames);
    std::vector<float*> inputs = channels.in;
    int at = 0;
    float sink = 0.0f;
    for (long done = 0; done < frames; done += perf::blockFrames) {
        auto n = static_cast<int32_t>(std::min<long>(perf::blockFrames, frames - done));
        if (!inputs.empty())
            inputs[0] = signal.left.data() + at;
        if (inputs.size() > 1)
            inputs[1] = signal.right.data() + at;
        plugin->process(inputs.data(), channels.out.data(), n);
        sink += channels.out.empty() ? 0.0f : channels.out[0][0];
        at = (at + perf::blockFrames) % perf::loopFrames;
    }
    plugin->deactivate();
    // The outputs are used, so no part of the processing can be left out.
    return sink == 12345.678f ? 3 : 0;
}
