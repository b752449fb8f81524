// Cost of the engine per stereo frame at 48 kHz in 128-frame slices, as the
// plug-in drives it. Counters: time per frame and the real-time factor
// (audio seconds processed per second of CPU).
#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace {

constexpr std::size_t musicFrames = 48000 * 4;
constexpr std::size_t loudFrames = 48000; // 1 s of full-scale audio ...
constexpr std::size_t silenceFrames = 480000; // ... then 10 s of silence

void setCounters(benchmark::State& state, std::size_t framesPerIteration)
{
    const double frames
        = static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations());
    // Inverted rates: CPU time per frame, shown with its SI prefix (ns).
    state.counters["per_frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Audio seconds per CPU second, a plain ratio.
    state.counters["realtime_x"]
        = benchmark::Counter(frames / bench::rate, benchmark::Counter::kIsRate);
}

const bench::Signal& musicSignal()
{
    static const bench::Signal s = bench::music(musicFrames);
    return s;
}

void Music(benchmark::State& state)
{
    const kiln::Parameters p
        = bench::settings(static_cast<int>(state.range(0)), state.range(1) != 0);
    const bench::Guard guard = state.range(2) != 0 ? bench::Guard::on : bench::Guard::off;
    kiln::OptoDSP engine;
    engine.prepare(bench::rate);
    bench::renderSlices(engine, p, musicSignal(), guard); // warm: envelopes and filters running
    for (auto _ : state)
        bench::renderSlices(engine, p, musicSignal(), guard);
    setCounters(state, musicFrames);
}

// The worst case: a full-scale tone with noise, compressed on every
// sample, so no call can be skipped.
void Loud(benchmark::State& state)
{
    const kiln::Parameters p
        = bench::settings(static_cast<int>(state.range(0)), state.range(1) != 0);
    static const bench::Signal loud = bench::fullScale(musicFrames);
    kiln::OptoDSP engine;
    engine.prepare(bench::rate);
    bench::renderSlices(engine, p, loud);
    for (auto _ : state)
        bench::renderSlices(engine, p, loud);
    setCounters(state, musicFrames);
}

// 10 s of silence after 1 s of full-scale audio: every recursion decays
// towards the denormals.
void SilenceAfterLoud(benchmark::State& state)
{
    const kiln::Parameters p
        = bench::settings(static_cast<int>(state.range(0)), state.range(1) != 0);
    const bench::Guard guard = state.range(2) != 0 ? bench::Guard::on : bench::Guard::off;
    static const bench::Signal loud = bench::fullScale(loudFrames);
    static const bench::Signal silence { std::vector<float>(silenceFrames),
        std::vector<float>(silenceFrames) };
    kiln::OptoDSP afterLoud;
    afterLoud.prepare(bench::rate);
    bench::renderSlices(afterLoud, p, loud, guard);
    for (auto _ : state) {
        kiln::OptoDSP engine = afterLoud;
        bench::renderSlices(engine, p, silence, guard);
        benchmark::DoNotOptimize(engine);
    }
    setCounters(state, silenceFrames);
}

void Floor(benchmark::State& state)
{
    // Its recording of the engine's arguments is made once for every run.
    static const bench::Floor recorded(musicSignal());
    bench::Floor floor = recorded;
    floor.render(musicSignal());
    for (auto _ : state)
        floor.render(musicSignal());
    benchmark::DoNotOptimize(floor.sink());
    setCounters(state, musicFrames);
}

// timing (0 Fixed, 1 Manual, 2 Fix+Man) x voicing (0 Modern, 1 Vintage),
// with the denormal guard.
BENCHMARK(Music)
    ->ArgNames({ "timing", "vintage", "guard" })
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1 }, { 1 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SilenceAfterLoud)
    ->ArgNames({ "timing", "vintage", "guard" })
    ->ArgsProduct({ { 1 }, { 0, 1 }, { 1 } })
    ->Unit(benchmark::kMillisecond);
// The same two without the guard: the cost it removes.
BENCHMARK(Music)
    ->ArgNames({ "timing", "vintage", "guard" })
    ->Args({ 1, 0, 0 })
    ->Args({ 1, 1, 0 })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SilenceAfterLoud)
    ->ArgNames({ "timing", "vintage", "guard" })
    ->ArgsProduct({ { 1 }, { 0, 1 }, { 0 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Loud)
    ->ArgNames({ "timing", "vintage" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Floor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
