#!/bin/sh
# The plug-in's cost beside what users would otherwise load, measured side by
# side in one run:
#  - time per stereo frame from marrowlight-render --bench, for Marrowlight,
#    the pass-through plug-in (the host-call floor) and Debian's LSP stereo
#    compressor, interleaved A B C A B C ... so that drifts of the machine's
#    speed hit all three alike;
#  - instructions per frame natively under callgrind, and for armhf and
#    arm64 under qemu-arm and qemu-aarch64 with the InsnCount plug-in, each
#    from two run lengths, so the loading and set-up cancel out;
#  - the memory of one instance and the time to its first processed block.
# Prints a Markdown table; figures are to be read as ratios within one run.
# usage: bench.sh NATIVE_TREE ARMHF_TREE ARM64_TREE   (BENCH_ROUNDS, default 5)
set -eu
native=$1 armhf=$2 arm64=$3
rounds=${BENCH_ROUNDS:-5}
repeats=${BENCH_REPEATS:-3}
short=96000 long=192000 # frames: 2 s and 4 s at 48 kHz

render=$native/marrowlight-render
peer=/usr/lib/vst/lsp-plugins/compressor-stereo.so
qemu_root=/usr/arm-linux-gnueabihf
qemu_root64=/usr/aarch64-linux-gnu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

need() { [ -e "$1" ] || { echo "bench: $1 is missing ($2)" >&2; exit 1; }; }
need "$render" "build the native tree"
need "$native/perf/marrowlight-perfhost" "build the native tree"
need "$armhf/perf/marrowlight-perfhost" "build the armhf tree"
need "$arm64/perf/marrowlight-perfhost" "build the arm64 tree"
need "$peer" "install lsp-plugins-vst"
command -v valgrind >/dev/null || { echo "bench: valgrind is missing" >&2; exit 1; }

# name:native plug-in:armhf plug-in:arm64 plug-in ("-" where there is none)
set -- "Marrowlight:$native/Marrowlight.so:$armhf/Marrowlight.so:$arm64/Marrowlight.so" \
    "pass-through:$native/perf/MarrowlightPassThrough.so:$armhf/perf/MarrowlightPassThrough.so:$arm64/perf/MarrowlightPassThrough.so" \
    "LSP Compressor Stereo:$peer:-:-"
field() { echo "$1" | cut -d: -f"$2"; }
key() { field "$1" 1 | tr -c 'A-Za-z0-9\n' _; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

echo "bench: $rounds interleaved rounds of marrowlight-render --bench --repeats $repeats" >&2
round=1
while [ "$round" -le "$rounds" ]; do
    for entry in "$@"; do
        out=$("$render" --bench --repeats "$repeats" --json --plugin "$(field "$entry" 2)")
        echo "$out" | sed -n 's/.*"medianNsPerFrame": *\([0-9.eE+-]*\).*/\1/p' \
            >>"$work/time_$(key "$entry")"
    done
    round=$((round + 1))
done

# Instructions of a run of FRAMES frames: callgrind natively, qemu-arm and
# qemu-aarch64 with the counting plug-in for the ARM targets.
native_insns() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$native/perf/marrowlight-perfhost" "$1" "$2" 2>&1 |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
armhf_insns() {
    qemu-arm -L "$qemu_root" -plugin "$native/perf/libinsncount.so" -d plugin -D "$work/qemu.log" \
        "$armhf/perf/marrowlight-perfhost" "$1" "$2" >/dev/null
    sed -n 's/^insns: *\([0-9]*\)/\1/p' "$work/qemu.log"
}
arm64_insns() {
    qemu-aarch64 -L "$qemu_root64" -plugin "$native/perf/libinsncount.so" -d plugin -D "$work/qemu.log" \
        "$arm64/perf/marrowlight-perfhost" "$1" "$2" >/dev/null
    sed -n 's/^insns: *\([0-9]*\)/\1/p' "$work/qemu.log"
}
per_frame() {
    a=$($1 "$2" "$short") b=$($1 "$2" "$long")
    awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN { printf "%.1f", (b - a) / n }'
}

echo "bench: instruction counts (callgrind, qemu-arm, qemu-aarch64)" >&2
for entry in "$@"; do
    k=$(key "$entry")
    per_frame native_insns "$(field "$entry" 2)" >"$work/insn_native_$k"
    if [ "$(field "$entry" 3)" != - ]; then
        per_frame armhf_insns "$(field "$entry" 3)" >"$work/insn_armhf_$k"
    fi
    if [ "$(field "$entry" 4)" != - ]; then
        per_frame arm64_insns "$(field "$entry" 4)" >"$work/insn_arm64_$k"
    fi
done

ml_time=$(median <"$work/time_Marrowlight")
ml_insns=$(cat "$work/insn_native_Marrowlight")
ml_arm=$(cat "$work/insn_armhf_Marrowlight")
ml_arm64=$(cat "$work/insn_arm64_Marrowlight")
echo
echo "| plug-in | ns per stereo frame, x86_64 | Marrowlight / this | instructions per frame, x86_64 | Marrowlight / this | instructions per frame, armhf | Marrowlight / this | instructions per frame, arm64 | Marrowlight / this |"
echo "|---|---|---|---|---|---|---|---|---|"
for entry in "$@"; do
    k=$(key "$entry")
    arm=- arm64_insns=-
    [ -f "$work/insn_armhf_$k" ] && arm=$(cat "$work/insn_armhf_$k")
    [ -f "$work/insn_arm64_$k" ] && arm64_insns=$(cat "$work/insn_arm64_$k")
    awk -v name="$(field "$entry" 1)" -v t="$(median <"$work/time_$k")" -v mt="$ml_time" \
        -v n="$(cat "$work/insn_native_$k")" -v mn="$ml_insns" -v a="$arm" -v ma="$ml_arm" \
        -v b="$arm64_insns" -v mb="$ml_arm64" '
        function ratio(m, x) { return x > 0 ? sprintf("%.1f", m / x) : "-" }
        BEGIN {
            printf "| %s | %.1f | %s | %.1f | %s | %s | %s | %s | %s |\n", name, t, ratio(mt, t), n,
                ratio(mn, n), a, a == "-" ? "-" : ratio(ma, a), b, b == "-" ? "-" : ratio(mb, b)
        }'
done
awk -v a="$ml_arm" -v b="$ml_arm64" -v x="$ml_insns" 'BEGIN {
    printf "\nMarrowlight instructions, arm64 / armhf: %.3f; arm64 / x86_64: %.3f\n", b / a, b / x }'
echo
echo "Time: median over $rounds interleaved rounds of the median of $repeats repeats (10 s of audio"
echo "each, 48 kHz, blocks of 512). Instructions: difference of runs of $short and $long frames."

echo
echo "Per instance (marrowlight-instance-cost):"
"$native/perf/marrowlight-instance-cost" "$native/Marrowlight.so" 200 | sed 's/^instance: /- x86_64: /'
qemu-arm -L "$qemu_root" "$armhf/perf/marrowlight-instance-cost" "$armhf/Marrowlight.so" 20 |
    head -1 | sed 's/^instance: /- armhf: /'
qemu-aarch64 -L "$qemu_root64" "$arm64/perf/marrowlight-instance-cost" "$arm64/Marrowlight.so" 20 |
    head -1 | sed 's/^instance: /- arm64: /'
