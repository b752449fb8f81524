// marrowlight-instance-cost: what one instance of a VST 2 plug-in costs
// before and while it runs. With the C allocator interposed it reports the
// memory VSTPluginMain allocates, and checks that nothing after it allocates:
// neither the audio callbacks (process, processReplacing, parameters, with a
// reset and host notifications on the way) nor the control requests. It also
// times the way from VSTPluginMain to the end of the first processed block,
// beside a steady block, over many instances.
//
// Exits 1 when anything after the entry point allocated.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CountingMalloc.h"
#include "ParameterTable.h"
#include "PerfSignal.h"
#include "VstHost.h"

namespace {

using Clock = std::chrono::steady_clock;

intptr_t master(AEffect*, int32_t, int32_t, intptr_t, void*, float)
{
    return 0;
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Allocations seen while counting, and their bytes.
struct Counted {
    unsigned long allocations = 0;
    unsigned long bytes = 0;
};

template <typename F> Counted count(F&& work)
{
    countedAllocations = 0;
    countedBytes = 0;
    counting = 1;
    work();
    counting = 0;
    return Counted { countedAllocations, countedBytes };
}

void add(Counted& total, const Counted& more)
{
    total.allocations += more.allocations;
    total.bytes += more.bytes;
}

} // namespace

int main(int argc, char** argv)
{
    long instances = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 200;
    if (argc < 2 || argc > 3 || instances < 1) {
        std::fprintf(stderr, "usage: %s PLUGIN.so [INSTANCES]\n", argv[0]);
        return 2;
    }
    vsthost::Module module;
    std::string error;
    if (!module.open(argv[1], error)) {
        std::fprintf(stderr, "instance-cost: %s\n", error.c_str());
        return 2;
    }
    perf::Signal signal;
    std::vector<float> outL(perf::blockFrames), outR(perf::blockFrames);
    float* outputs[2] = { outL.data(), outR.data() };
    float* inputs[2] = { signal.left.data(), signal.right.data() };
    std::vector<char> text(256);

    Counted entry, audio, control;
    std::vector<double> firstBlock, steadyBlock;
    for (long k = 0; k < instances; ++k) {
        AEffect* fx = nullptr;
        Clock::time_point start = Clock::now();
        entry = count([&] { fx = module.entry()(master); });
        if (fx == nullptr) {
            std::fprintf(stderr, "instance-cost: VSTPluginMain answered null\n");
            return 2;
        }
        add(control, count([&] {
            vsthost::dispatch(fx, effOpen);
            vsthost::dispatch(fx, effSetSampleRate, 0, 0, nullptr, 48000.0f);
            vsthost::dispatch(fx, effSetBlockSize, 0, perf::blockFrames);
            vsthost::dispatch(fx, effMainsChanged, 0, 1);
        }));
        add(audio, count([&] { fx->processReplacing(fx, inputs, outputs, perf::blockFrames); }));
        firstBlock.push_back(microseconds(Clock::now() - start));

        for (int b = 1; b <= 16; ++b) {
            float* at[2] = { inputs[0] + b * perf::blockFrames, inputs[1] + b * perf::blockFrames };
            Clock::time_point blockStart = Clock::now();
            add(audio, count([&] { fx->processReplacing(fx, at, outputs, perf::blockFrames); }));
            steadyBlock.push_back(microseconds(Clock::now() - blockStart));
        }

        // The rest of a session, for the allocation count only.
        add(control, count([&] {
            for (int32_t opcode = 0; opcode <= effLastOpcode; ++opcode) {
                if (opcode == effClose || opcode == effSetChunk)
                    continue;
                for (int32_t index : { 0, 7, 17 }) {
                    if (opcode == effGetChunk) {
                        void* chunk = nullptr;
                        intptr_t size = vsthost::dispatch(fx, opcode, index, 0, &chunk);
                        if (size > 0 && chunk != nullptr)
                            vsthost::dispatch(fx, effSetChunk, 0, size, chunk);
                    } else {
                        std::fill(text.begin(), text.end(), '\0');
                        intptr_t value = opcode == effSetProgram ? index % 12 : 1;
                        float opt = opcode == effSetSampleRate ? 44100.0f : 0.0f;
                        vsthost::dispatch(fx, opcode, index, value, text.data(), opt);
                    }
                }
            }
        }));
        add(audio, count([&] {
            for (int32_t index = 0; index < kiln::parameterCount; ++index) {
                fx->setParameter(fx, index, 0.3f);
                fx->getParameter(fx, index);
            }
            for (int b = 0; b < 8; ++b) {
                fx->processReplacing(fx, inputs, outputs, perf::blockFrames);
                fx->process(fx, inputs, outputs, perf::blockFrames);
            }
        }));
        vsthost::dispatch(fx, effClose);
    }

    double first = median(firstBlock), steady = median(steadyBlock);
    std::printf("instance: VSTPluginMain allocates %lu bytes in %lu block(s)\n", entry.bytes,
        entry.allocations);
    std::printf("instance: %lu allocation(s) in the audio callbacks, %lu in control requests, "
                "over %ld instances\n",
        audio.allocations, control.allocations, instances);
    std::printf("instance: VSTPluginMain to the end of the first %d-frame block: median %.1f us "
                "(%.2f x a steady block of %.1f us)\n",
        perf::blockFrames, first, first / steady, steady);
    return audio.allocations == 0 && control.allocations == 0 ? 0 : 1;
}
