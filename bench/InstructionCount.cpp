// Renders a given number of frames of one workload, for counting
// instructions under callgrind: two lengths, and the difference divided by
// the extra frames is the cost per frame with start-up cancelled.
//
//   engine_count WORKLOAD TIMING VINTAGE FRAMES
//   WORKLOAD: music | silence | floor | music-unguarded | silence-unguarded
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchSupport.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s music|silence|floor|music-unguarded|silence-unguarded TIMING VINTAGE FRAMES\n",
                     argv[0]);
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
    const bench::Guard guard = std::strstr(workload, "unguarded") != nullptr ? bench::Guard::off : bench::Guard::on;
    kiln::OptoDSP engine;
    engine.prepare(bench::rate);
    float sink = 0.0f;
    if (std::strncmp(workload, "music", 5) == 0) {
        bench::renderSlices(engine, p, bench::music(n), guard);
    } else if (std::strncmp(workload, "silence", 7) == 0) {
        bench::renderSlices(engine, p, bench::fullScale(48000), guard);
        bench::renderSlices(engine, p, bench::Signal{std::vector<float>(n), std::vector<float>(n)}, guard);
    } else if (std::strcmp(workload, "floor") == 0) {
        bench::Floor floor;
        floor.render(bench::music(n));
        sink = floor.sink();
    } else {
        std::fprintf(stderr, "unknown workload %s: use music, silence or floor\n", workload);
        return 2;
    }
    std::printf("%g %g\n", static_cast<double>(engine.outputDb()), static_cast<double>(sink));
    return 0;
}
