#!/bin/sh
# Builds nothing: runs the engine's benchmarks from built trees and prints
# the figures. Usage: sh bench/run.sh NATIVE_BUILD_DIR [ARMHF_BUILD_DIR]
set -eu
native=$1
armhf=${2:-}
count=$native/bench/engine_count
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Google Benchmark, native (ns_per_frame is ns per stereo frame; realtime_x is audio seconds per CPU second)"
"$native/bench/engine_bench" --benchmark_counters_tabular=true --benchmark_min_time=0.5 2>/dev/null

short=48000
long=144000
# instructions per frame of WORKLOAD TIMING VINTAGE, start-up cancelled
per_frame() {
    for frames in $short $long; do
        valgrind --tool=callgrind --callgrind-out-file="$work/cg.$frames" "$count" "$1" "$2" "$3" $frames \
            >/dev/null 2>&1
    done
    a=$(sed -n 's/^summary: //p' "$work/cg.$short")
    b=$(sed -n 's/^summary: //p' "$work/cg.$long")
    echo $(( (b - a) / (long - short) ))
}

echo
echo "== Instructions per stereo frame (callgrind, native; $long minus $short frames)"
floor=$(per_frame floor 0 0)
printf '%-34s %6s\n' workload instr
printf '%-34s %6d\n' "floor (24 sections + 5 calls)" "$floor"
for timing in 0 1 2; do
    for vintage in 0 1; do
        i=$(per_frame music $timing $vintage)
        ratio=$(echo "scale=3; $i / $floor" | bc)
        printf '%-34s %6d   %s x floor\n' "music timing $timing vintage $vintage" "$i" "$ratio"
    done
done
music=$(per_frame music 1 0)
for workload in silence silence-unguarded music-unguarded; do
    i=$(per_frame $workload 1 0)
    ratio=$(echo "scale=3; $i / $music" | bc)
    printf '%-34s %6d   %s x music\n' "$workload timing 1 vintage 0" "$i" "$ratio"
done

echo
echo "== Where the instructions go (music, Manual, Modern; callgrind by function)"
valgrind --tool=callgrind --callgrind-out-file="$work/cg.profile" "$count" music 1 0 $long >/dev/null 2>&1
callgrind_annotate --inclusive=no "$work/cg.profile" 2>/dev/null | sed -n '/^Ir/,/^$/p;/file:function/,$p' | head -20

if [ -n "$armhf" ] && [ -x "$armhf/bench/engine_bench" ]; then
    echo
    echo "== armhf build under qemu-arm (emulated: the times say nothing about a real board)"
    qemu-arm "$armhf/bench/engine_bench" --benchmark_counters_tabular=true --benchmark_min_time=0.05 \
        --benchmark_filter='Music/timing:1/vintage:0/guard:1|Floor' 2>/dev/null
fi
