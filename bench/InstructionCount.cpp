// Renders a given number of frames of one workload, for counting
// instructions under callgrind: two lengths, and the difference divided by
// the extra frames is the cost per frame with start-up cancelled.
//
//   engine_count WORKLOAD TIMING VINTAGE FRAMES
//   WORKLOAD: music | loud | silence | floor | filters | music-unguarded | silence-unguarded
//             | mono | keyed-int | keyed-ext
//   (mono: the mono plug-in's one channel of the music; keyed-int and
//   keyed-ext: the side-chain plug-in's road, the key copied beside the
//   music, with SC Src at Int and at Ext)
//   engine_count target     the processor target the engine chooses here
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"

constexpr std::size_t musicFrames = 48000 * 4; // the material's whole cycle of passages

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "target") == 0) {
        std::printf("%s\n", kiln::OptoDSP().targetName());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr,
            "usage: %s "
            "music|loud|silence|floor|filters|music-unguarded|silence-unguarded|mono|keyed-int|"
            "keyed-ext TIMING VINTAGE "
            "FRAMES\n       %s target\n",
            argv[0], argv[0]);
        return 2;
    }
    const char* workload = argv[1];
    const kiln::Parameters p = bench::settings(std::atoi(argv[2]), std::atoi(argv[3]) != 0);
    const long frames = std::atol(argv[4]);
    if (frames < 1) {
        std::fprintf(stderr, "FRAMES must be a positive count, not %s\n", argv[4]);
        return 2;
    }
    const std::size_t n = static_cast<std::size_t>(frames);
    const bench::Guard guard
        = std::strstr(workload, "unguarded") != nullptr ? bench::Guard::off : bench::Guard::on;
    // The material is made once, at a fixed length, so its cost cancels
    // with the rest of the start-up; the engine then runs `frames` frames
    // through it, repeating it as needed.
    const bench::Signal programme = bench::music(musicFrames);
    const bench::Signal silence { std::vector<float>(musicFrames),
        std::vector<float>(musicFrames) };
    kiln::OptoDSP engine;
    engine.prepare(bench::rate);
    float sink = 0.0f;
    if (std::strcmp(workload, "mono") == 0) {
        bench::renderMonoSlices(engine, p, programme, n);
    } else if (std::strncmp(workload, "keyed", 5) == 0) {
        // Another passage of the same material as the key.
        const bench::Signal key = bench::music(musicFrames + 48000 * 2);
        const bench::Signal later { std::vector<float>(
                                        key.left.begin() + 48000 * 2, key.left.end()),
            std::vector<float>(key.right.begin() + 48000 * 2, key.right.end()) };
        kiln::Parameters keyed = p;
        keyed.sidechain = std::strcmp(workload, "keyed-ext") == 0 ? 1 : 0;
        bench::renderKeyedSlices(engine, keyed, programme, later, n);
    } else if (std::strcmp(workload, "loud") == 0) {
        bench::renderSlices(engine, p, bench::fullScale(musicFrames), guard, n);
    } else if (std::strncmp(workload, "music", 5) == 0) {
        bench::renderSlices(engine, p, programme, guard, n);
    } else if (std::strncmp(workload, "silence", 7) == 0) {
        bench::renderSlices(engine, p, bench::fullScale(48000), guard);
        bench::renderSlices(engine, p, silence, guard, n);
    } else if (std::strcmp(workload, "floor") == 0) {
        bench::Floor floor(programme);
        floor.render(programme, n);
        sink = floor.sink();
    } else if (std::strcmp(workload, "filters") == 0) {
        bench::Filters filters;
        filters.render(programme, n);
        sink = filters.sink();
    } else {
        std::fprintf(stderr,
            "unknown workload %s: use music, loud, silence, floor, filters, mono, keyed-int or "
            "keyed-ext\n",
            workload);
        return 2;
    }
    std::printf("%g %g\n", static_cast<double>(engine.outputDb()), static_cast<double>(sink));
    return 0;
}
