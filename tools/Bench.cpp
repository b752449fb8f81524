#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "DemoSignal.h"

namespace render {

BenchResult runBench(vsthost::Instance& instance, int repeats, int blockFrames)
{
    const size_t block = static_cast<size_t>(blockFrames);
    const StereoSignal signal = demoSignal(benchSampleRateHz);
    const size_t frames = signal.frames();
    instance.start(benchSampleRateHz, blockFrames);

    float* left = instance.inputCount() > 0 ? instance.input(0) : nullptr;
    float* right = instance.inputCount() > 1 ? instance.input(1) : nullptr;
    auto pass = [&](size_t total) {
        for (size_t at = 0; at < total; at += block) {
            size_t n = std::min<size_t>(block, total - at);
            if (left != nullptr)
                std::memcpy(left, signal.left.data() + at, n * sizeof(float));
            if (right != nullptr)
                std::memcpy(right, signal.right.data() + at, n * sizeof(float));
            instance.process(static_cast<int32_t>(n));
        }
    };

    // One untimed second first: caches, lazy set-up inside the plug-in.
    pass(std::min<size_t>(frames, benchSampleRateHz));

    std::vector<double> nsPerFrame;
    for (int r = 0; r < repeats; ++r) {
        auto started = std::chrono::steady_clock::now();
        pass(frames);
        auto elapsed = std::chrono::steady_clock::now() - started;
        nsPerFrame.push_back(std::chrono::duration<double, std::nano>(elapsed).count()
            / static_cast<double>(frames));
    }
    instance.stop();

    BenchResult result;
    result.repeats = repeats;
    result.blockFrames = blockFrames;
    result.framesPerRepeat = static_cast<int64_t>(frames);
    std::sort(nsPerFrame.begin(), nsPerFrame.end());
    size_t mid = nsPerFrame.size() / 2;
    result.medianNsPerFrame = nsPerFrame.size() % 2 == 1
        ? nsPerFrame[mid]
        : 0.5 * (nsPerFrame[mid - 1] + nsPerFrame[mid]);
    result.minNsPerFrame = nsPerFrame.front();
    return result;
}

} // namespace render
