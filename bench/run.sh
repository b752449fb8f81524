#!/bin/sh
# Builds nothing: runs the engine's benchmarks from built trees and prints
# the figures. Given both ARM trees, it also writes them into the
# bench-engine section of docs/costs.md (COSTS_PAGE names another page),
# once every figure is in.
# Usage: sh bench/run.sh NATIVE_BUILD_DIR [ARMHF_BUILD_DIR [ARM64_BUILD_DIR]]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
native=$1
armhf=${2:-}
arm64=${3:-}
count=$native/bench/engine_count
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Google Benchmark, native (per_frame is CPU time per stereo frame; realtime_x is audio seconds per CPU second)"
# The machine may be shared: medians of three runs, and every ratio below
# taken within this one run.
"$native/bench/engine_bench" --benchmark_counters_tabular=true --benchmark_min_time=0.3 \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null \
    | grep -v -e '_mean' -e '_stddev' -e '_cv' | tee "$work/bench.txt"
# ns per frame of one row, by its name
ns() {
    awk -v name="$1_median" '$1 == name {
        v = $(NF - 1); scale = 1
        if (v ~ /us$/) scale = 1000; else if (v ~ /ms$/) scale = 1000000
        sub(/[num]?s$/, "", v); print v * scale }' "$work/bench.txt"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
music=$(ns Music/timing:1/vintage:0/guard:1)
# Kept in $work for the costs page as well.
ratio "$(ns SilenceAfterLoud/timing:1/vintage:0/guard:1)" "$music" >"$work/time.silence.guard.0"
ratio "$(ns SilenceAfterLoud/timing:1/vintage:1/guard:1)" "$(ns Music/timing:1/vintage:1/guard:1)" \
    >"$work/time.silence.guard.1"
ratio "$(ns SilenceAfterLoud/timing:1/vintage:0/guard:0)" "$(ns Music/timing:1/vintage:0/guard:0)" \
    >"$work/time.silence.noguard.0"
ratio "$(ns SilenceAfterLoud/timing:1/vintage:1/guard:0)" "$(ns Music/timing:1/vintage:1/guard:0)" \
    >"$work/time.silence.noguard.1"
ratio "$music" "$(ns Floor)" >"$work/time.music.floor"
echo
echo "silence after loud / music, with the denormal guard:    $(cat "$work/time.silence.guard.0") (Modern)," \
    "$(cat "$work/time.silence.guard.1") (Vintage)"
echo "silence after loud / music, without it:                 $(cat "$work/time.silence.noguard.0") (Modern)," \
    "$(cat "$work/time.silence.noguard.1") (Vintage)"
echo "music (Manual, Modern) / floor, time:                   $(cat "$work/time.music.floor")"

short=96000
long=288000
# instructions per frame of WORKLOAD TIMING VINTAGE, start-up cancelled;
# each counted once in a run
per_frame() {
    if [ -f "$work/native.$1.$2.$3" ]; then
        cat "$work/native.$1.$2.$3"
        return
    fi
    for frames in $short $long; do
        valgrind --tool=callgrind --callgrind-out-file="$work/cg.$frames" "$count" "$1" "$2" "$3" $frames \
            >/dev/null 2>&1
    done
    a=$(sed -n 's/^summary: //p' "$work/cg.$short")
    b=$(sed -n 's/^summary: //p' "$work/cg.$long")
    echo $(( (b - a) / (long - short) )) | tee "$work/native.$1.$2.$3"
}

echo
echo "== Instructions per stereo frame (callgrind, native; $long minus $short frames)"
echo "processor target: $("$count" target)"
floor=$(per_frame floor 0 0)
printf '%-34s %6s\n' workload instr
printf '%-34s %6d\n' "floor (filters + gain-path calls)" "$floor"
filters=$(per_frame filters 0 0)
printf '%-34s %6d   %s x floor\n' "the measured filters alone" "$filters" "$(ratio "$filters" "$floor")"
for timing in 0 1 2; do
    for vintage in 0 1; do
        i=$(per_frame music $timing $vintage)
        ratio=$(ratio "$i" "$floor")
        printf '%-34s %6d   %s x floor\n' "music timing $timing vintage $vintage" "$i" "$ratio"
    done
done
for timing in 0 1; do
    i=$(per_frame loud $timing 0)
    printf '%-34s %6d   %s x floor\n' "loud timing $timing vintage 0" "$i" "$(ratio "$i" "$floor")"
done
music=$(per_frame music 1 0)
for workload in silence silence-unguarded music-unguarded; do
    i=$(per_frame $workload 1 0)
    ratio=$(ratio "$i" "$music")
    printf '%-34s %6d   %s x music\n' "$workload timing 1 vintage 0" "$i" "$ratio"
done

echo
echo "== Where the instructions go (music, Manual, Modern; callgrind by function)"
valgrind --tool=callgrind --callgrind-out-file="$work/cg.profile" "$count" music 1 0 $long >/dev/null 2>&1
callgrind_annotate --inclusive=no "$work/cg.profile" 2>/dev/null | awk '/file:function/ { on = 1; next } on && /[0-9]/' \
    | head -12

# ARM instructions: counted under qemu-arm and qemu-aarch64 by our TCG
# counting plug-in, for the same workloads as above.
insncount=$native/perf/libinsncount.so
# emulated_per_frame EMULATOR TREE WORKLOAD TIMING VINTAGE
emulated_per_frame() {
    for frames in $short $long; do
        "$1" -plugin "$insncount" -d plugin -D "$work/qemu.$frames" \
            "$2/bench/engine_count" "$3" "$4" "$5" $frames >/dev/null
    done
    a=$(sed -n 's/^insns: *//p' "$work/qemu.$short")
    b=$(sed -n 's/^insns: *//p' "$work/qemu.$long")
    echo $(( (b - a) / (long - short) ))
}
# One row per workload: x86_64 (callgrind), then each ARM tree given.
workloads="floor:0:0 filters:0:0 music:0:0 music:0:1 music:1:0 music:1:1 music:2:0 music:2:1 loud:0:0 loud:1:0 silence:1:0"
has() { [ -n "$1" ] && [ -x "$1/bench/engine_count" ] && [ -f "$insncount" ]; }
if has "$armhf" || has "$arm64"; then
    echo
    echo "== Instructions per stereo frame on every target (x86_64 under callgrind, armhf under qemu-arm,"
    echo "   arm64 under qemu-aarch64 with the counting plug-in; $long minus $short frames)"
    printf '%-30s %7s %7s %7s %12s %13s\n' workload x86_64 armhf arm64 arm64/armhf arm64/x86_64
    t_armhf=- t_arm64=-
    has "$armhf" && t_armhf=$(qemu-arm "$armhf/bench/engine_count" target)
    has "$arm64" && t_arm64=$(qemu-aarch64 "$arm64/bench/engine_count" target)
    printf '%-30s %7s %7s %7s\n' "processor target" "$("$count" target)" "$t_armhf" "$t_arm64"
    for w in $workloads; do
        set -- $(echo "$w" | tr : ' ')
        x=$(per_frame "$1" "$2" "$3")
        h=-
        has "$armhf" && h=$(emulated_per_frame qemu-arm "$armhf" "$1" "$2" "$3")
        a=-
        has "$arm64" && a=$(emulated_per_frame qemu-aarch64 "$arm64" "$1" "$2" "$3")
        echo "$1 $2 $3 $x $h $a" >>"$work/rows"
        awk -v name="$1 timing $2 vintage $3" -v x="$x" -v h="$h" -v a="$a" 'BEGIN {
            printf "%-30s %7s %7s %7s %12s %13s\n", name, x, h, a,
                (h == "-" || a == "-") ? "-" : sprintf("%.3f", a / h),
                a == "-" ? "-" : sprintf("%.3f", a / x) }'
    done
fi

# The mono and side-chain plug-ins' roads against the stereo one's: music,
# Manual, Modern, instructions per frame on each target given.
echo
echo "== The mono and side-chain plug-ins against the stereo one (music, Manual, Modern; instructions"
echo "   per frame, and each over the stereo plug-in's on the same target)"
printf '%-34s %7s %7s %7s %8s %8s %8s\n' road x86_64 armhf arm64 "x86 /st" "armhf /st" "arm64 /st"
: >"$work/variants"
for w in music mono keyed-int keyed-ext; do
    x=$(per_frame "$w" 1 0)
    h=-
    has "$armhf" && h=$(emulated_per_frame qemu-arm "$armhf" "$w" 1 0)
    a=-
    has "$arm64" && a=$(emulated_per_frame qemu-aarch64 "$arm64" "$w" 1 0)
    echo "$w $x $h $a" >>"$work/variants"
done
awk 'function r(a, b) { return (a == "-" || b == "-") ? "-" : sprintf("%.3f", a / b) }
    function name(w) { return w == "music" ? "stereo" : w == "mono" ? "mono" \
        : w == "keyed-int" ? "side-chain, SC Src Int" : "side-chain, SC Src Ext" }
    NR == 1 { sx = $2; sh = $3; sa = $4 }
    { printf "%-34s %7s %7s %7s %8s %8s %8s\n", name($1), $2, $3, $4, r($2, sx), r($3, sh), r($4, sa) }' \
    "$work/variants" | tee "$work/variants.txt"

# emulated_times EMULATOR TREE NAME
emulated_times() {
    if [ -n "$2" ] && [ -x "$2/bench/engine_bench" ]; then
        echo
        echo "== $3 build under $1 (emulated: the times say nothing about a real board)"
        "$1" "$2/bench/engine_bench" --benchmark_counters_tabular=true --benchmark_min_time=0.05 \
            --benchmark_filter='(Music|SilenceAfterLoud)/timing:1/vintage:0/guard:1|Floor' 2>/dev/null |
            tee "$work/bench.txt"
        ratio "$(ns_plain SilenceAfterLoud/timing:1/vintage:0/guard:1)" "$(ns_plain Music/timing:1/vintage:0/guard:1)" \
            >"$work/time.emulated.$3"
        echo "silence after loud / music, with the denormal guard:    $(cat "$work/time.emulated.$3") (Modern)"
    fi
}
# ns per frame of one row of a run without repetitions
ns_plain() {
    awk -v name="$1" '$1 == name {
        v = $(NF - 1); scale = 1
        if (v ~ /us$/) scale = 1000; else if (v ~ /ms$/) scale = 1000000
        sub(/[num]?s$/, "", v); print v * scale }' "$work/bench.txt"
}
emulated_times qemu-arm "$armhf" armhf
emulated_times qemu-aarch64 "$arm64" arm64

# Where music (Manual, Modern) goes, by the engine's source header each
# instruction was written in (inlined code counts where it is written, so a
# stage's header holds its step): callgrind's split by file natively, the
# counting plug-in's source lines on ARM (perf/arm-profile.sh). Code from a
# header not the engine's (the compilers' vector intrinsics, the C++
# library) counts in the engine's function it sits in. Each prints
# HEADER<TAB>instructions per frame; $work/headers lists the engine's.
split_native() {
    for frames in $short $long; do
        valgrind --tool=callgrind --callgrind-out-file="$work/cg.split.$frames" "$count" music 1 0 $frames \
            >/dev/null 2>&1
        callgrind_annotate --auto=no --threshold=100 --inclusive=no "$work/cg.split.$frames" 2>/dev/null |
            awk -v headers="$work/headers" 'FILENAME == headers { ours[$1] = 1; next }
                /file:function/ { on = 1; next }
                on && $1 ~ /^[0-9,]+$/ {
                    v = $1; gsub(",", "", v); f = $0
                    sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, "", f)
                    fn = f; sub(/^[^:]*:/, "", fn); sub(/:.*/, "", f); sub(/.*\//, "", f)
                    if (!(f in ours))
                        if (fn ~ /MeasuredLinearFilter48k/) f = "MeasuredLinearFilter.h"
                        else if (fn ~ /stage::(gain|curve)Lanes/) f = "GainLanes.h"
                        else if (fn ~ /kiln::OptoDSP::/) f = "OptoDSP.h"
                    sum[f] += v
                }
                END { for (f in sum) print f "\t" sum[f] }' "$work/headers" - >"$work/split.native.$frames"
    done
    awk -F '\t' -v span=$((long - short)) 'NR == FNR { a[$1] = $2; next }
        { printf "%s\t%.1f\n", $1, ($2 - a[$1]) / span }' "$work/split.native.$short" "$work/split.native.$long"
}
split_emulated() {
    PROFILE_HOT=1000000 sh "$src/perf/arm-profile.sh" "$native" "$1" music 1 0 2>/dev/null |
        awk -v headers="$work/headers" 'FILENAME == headers { ours[$1] = 1; next }
            /hottest instructions/ { on = 1; getline; next }
            on && NF >= 3 && $3 ~ /:[0-9]+$/ {
                f = $3; sub(/:.*/, "", f)
                if (!(f in ours) && $4 == "at") { f = $5; sub(/:.*/, "", f) }
                sum[f] += $1
            }
            END { for (f in sum) printf "%s\t%.1f\n", f, sum[f] }' "$work/headers" -
}
if has "$armhf" && has "$arm64"; then
    echo
    echo "== Where music (Manual, Modern) goes, by source header (instructions per stereo frame)"
    # The engine's headers, as the rows; the rest of each total (the
    # benchmark's own code, the C library, code without source lines) last.
    for header in "$src"/Source/*.h "$src"/Source/stages/*.h "$src"/Source/lanes/*.h; do
        basename "$header"
    done >"$work/headers"
    split_native >"$work/split.x86_64"
    split_emulated "$armhf" >"$work/split.armhf"
    split_emulated "$arm64" >"$work/split.arm64"
    awk -F '\t' -v rows="$work/rows" '
        FILENAME == rows { if ($0 ~ /^music 1 0 /) { split($0, r, " "); total[1] = r[4]; total[2] = r[5]; total[3] = r[6] } next }
        FILENAME ~ /headers$/ { header[++headers] = $1; next }
        { t = FILENAME ~ /x86_64$/ ? 1 : FILENAME ~ /armhf$/ ? 2 : 3; got[t, $1] = $2 }
        END {
            for (h = 1; h <= headers; h++) {
                name = header[h]; line = ""; any = 0
                for (t = 1; t <= 3; t++) { v = got[t, name] + 0; used[t] += v; if (v >= 0.5) any = 1; line = line sprintf(" | %.0f", v) }
                if (any) printf "%s\t| `%s`%s |\n", got[2, name] + 0, name, line
            }
            printf "-1\t| everything else (the benchmark'"'"'s own code, the C library) | %.0f | %.0f | %.0f |\n",
                total[1] - used[1], total[2] - used[2], total[3] - used[3]
            printf "-2\t| all: music, Manual, Modern | %d | %d | %d |\n", total[1], total[2], total[3]
        }' "$work/rows" "$work/headers" "$work/split.x86_64" "$work/split.armhf" "$work/split.arm64" |
        sort -t "$(printf '\t')" -k1,1 -g -r | cut -f 2- >"$work/split.md"
    cat "$work/split.md"
fi

# The costs page: the figures above as its bench-engine section, written
# only when every target was counted.
if ! has "$armhf" || ! has "$arm64" || [ ! -f "$work/time.emulated.armhf" ] || [ ! -f "$work/time.emulated.arm64" ]; then
    echo "bench: docs/costs.md left as it was: its figures need the armhf and arm64 trees too" >&2
    exit 0
fi
awk -v summary="$work/summary.md" '
    function timing(t) { return t == 0 ? "Fixed" : t == 1 ? "Manual" : "Fix+Man" }
    function voicing(v) { return v == 0 ? "Modern" : "Vintage" }
    function r(a, b) { return sprintf("%.2f", a / b) }
    {
        name = $1 == "floor" ? "floor" : $1 == "filters" ? "the measured filters alone" \
            : ($1 == "music" ? "music" : $1 == "loud" ? "full-scale tone" : "silence after loud") \
                ", " timing($2) ", " voicing($3)
        if ($1 == "floor") { fx = $4; fh = $5; fa = $6 }
        printf "| %s | %d | %s | %d | %s | %d | %s | %s | %s |\n", name, $4, r($4, fx), $5, r($5, fh), $6, r($6, fa),
            r($6, $5), r($6, $4)
        if ($1 == "music" || $1 == "loud") {
            q = $6 / $5; if (n == 0 || q < lo) lo = q; if (n == 0 || q > hi) hi = q
            p = $6 / $4; if (n == 0 || p < plo) plo = p; if (n == 0 || p > phi) phi = p
            n++
        }
    }
    END {
        printf "- On music and the full-scale tone, arm64 takes %.2f to %.2fx the armhf instructions" \
            " and %.2f to %.2fx the x86_64 ones.\n", lo, hi, plo, phi >summary
    }' "$work/rows" >"$work/rows.md"
# silence / music (Manual, Modern) in instructions on one target's column
silence_music() { awk -v c="$1" '$1 == "silence" { s = $c } $1 == "music" && $2 == 1 && $3 == 0 { m = $c }
    END { printf "%.2f", s / m }' "$work/rows"; }
two() { printf '%.2f' "$(cat "$work/$1")"; }
{
    echo "Instructions per stereo frame at 48 kHz in 128-frame slices: x86_64 under callgrind, armhf under"
    echo "qemu-arm and arm64 under qemu-aarch64 with the counting plug-in, each $long minus $short frames."
    echo
    echo "| workload | x86_64 instructions | / floor | armhf instructions | / floor | arm64 instructions | / floor | arm64 / armhf | arm64 / x86_64 |"
    echo "|---|---|---|---|---|---|---|---|---|"
    cat "$work/rows.md"
    echo
    echo "- The engine's processor target in these runs: $("$count" target) on x86_64, $t_armhf on armhf" \
        "and $t_arm64 on arm64."
    cat "$work/summary.md"
    echo "- In time on x86_64 (Google Benchmark, medians of three runs), music (Manual, Modern)" \
        "took $(two time.music.floor)x the floor."
    echo "- Silence after loud audio, against music (Manual): in time on x86_64 $(two time.silence.guard.0)x" \
        "(Modern) and $(two time.silence.guard.1)x (Vintage) with the FPU in flush-to-zero mode," \
        "$(two time.silence.noguard.0)x and $(two time.silence.noguard.1)x without it; in instructions" \
        "(Modern) $(silence_music 4)x on x86_64, $(silence_music 5)x on armhf and $(silence_music 6)x on arm64;" \
        "in time under qemu-arm and qemu-aarch64 $(two time.emulated.armhf)x and $(two time.emulated.arm64)x."
    echo
    echo "Where music (Manual, Modern) goes, per stereo frame, by the engine's source header each instruction"
    echo "was written in (a stage's step is inlined, and counts in its own header): x86_64 from callgrind's"
    echo "split by file, armhf and arm64 from the counting plug-in's source lines (\`make profile-armhf\`)."
    echo
    echo "| written in | x86_64 instructions | armhf instructions | arm64 instructions |"
    echo "|---|---|---|---|"
    cat "$work/split.md"
    echo
    echo "The mono and side-chain plug-ins' roads beside the stereo one's (music, Manual, Modern), in"
    echo "instructions per frame and over the stereo plug-in's on the same target:"
    echo
    echo "| plug-in | x86_64 | / stereo | armhf | / stereo | arm64 | / stereo |"
    echo "|---|---|---|---|---|---|---|"
    awk 'function r(a, b) { return sprintf("%.2f", a / b) }
        function name(w) { return w == "music" ? "stereo" : w == "mono" ? "mono" \
            : w == "keyed-int" ? "side-chain, SC Src Int" : "side-chain, SC Src Ext" }
        NR == 1 { sx = $2; sh = $3; sa = $4 }
        { printf "| %s | %d | %s | %d | %s | %d | %s |\n", name($1), $2, r($2, sx), $3, r($3, sh), $4, r($4, sa) }' \
        "$work/variants"
} >"$work/section.md"
sh "$src/scripts/write-costs.sh" bench-engine ${COSTS_PAGE:+"$COSTS_PAGE"} <"$work/section.md"
echo "bench: wrote these figures into the bench-engine section of ${COSTS_PAGE:-docs/costs.md}" >&2
