#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "DemoSignal.h"

namespace render {

namespace {

// The median of a few figures, sorting them.
double median(std::vector<double>& figures)
{
    std::sort(figures.begin(), figures.end());
    size_t mid = figures.size() / 2;
    return figures.size() % 2 == 1 ? figures[mid] : 0.5 * (figures[mid - 1] + figures[mid]);
}

} // namespace

BenchResult runBench(host::Plugin& plugin, int repeats, int blockFrames)
{
    const size_t block = static_cast<size_t>(blockFrames);
    const StereoSignal signal = demoSignal(benchSampleRateHz);
    const size_t frames = signal.frames();
    plugin.activate(benchSampleRateHz, blockFrames);

    // Inputs beyond the signal's two stay silent.
    host::ChannelBuffers channels(plugin, block);
    const float* sources[2] = { signal.left.data(), signal.right.data() };
    const size_t fed = std::min<size_t>(channels.in.size(), 2);
    auto pass = [&](size_t total) {
        for (size_t at = 0; at < total; at += block) {
            size_t n = std::min<size_t>(block, total - at);
            for (size_t c = 0; c < fed; ++c)
                std::memcpy(channels.in[c], sources[c] + at, n * sizeof(float));
            channels.process(plugin, static_cast<int32_t>(n));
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
    plugin.deactivate();

    BenchResult result;
    result.repeats = repeats;
    result.blockFrames = blockFrames;
    result.framesPerRepeat = static_cast<int64_t>(frames);
    result.medianNsPerFrame = median(nsPerFrame);
    result.minNsPerFrame = nsPerFrame.front();
    return result;
}

} // namespace render
