#!/bin/sh
# The plug-in's cost beside what users would otherwise load, measured side by
# side in one run:
#  - time per stereo frame from marrowlight-render --bench, for Marrowlight,
#    its mono and side-chain plug-ins (the side-chain one at SC Src Int, its
#    key silent), the pass-through plug-in (the host-call floor) and Debian's LSP stereo
#    compressor, interleaved A B C A B C ... so that drifts of the machine's
#    speed hit all three alike;
#  - instructions per frame natively under callgrind, and for armhf and
#    arm64 under qemu-arm and qemu-aarch64 with the InsnCount plug-in, each
#    from two run lengths, so the loading and set-up cancel out;
#  - beside the peers on every target: instructions per frame of the LV2
#    builds of Marrowlight, LSP's stereo compressor and x42's darc (Debian's
#    for each target; make bench unpacks the ARM ones under BUILD/debian),
#    all through the render tool's LV2 host on the same signal, with
#    whether each plug-in's output is the same on every target, and how
#    much of Marrowlight's count is its measured filter;
#  - the memory of one instance and the time to its first processed block.
# Prints Markdown tables; figures are to be read as ratios within one run.
# Once every figure is in, it writes them into the bench section of
# docs/costs.md (COSTS_PAGE names another page).
# usage: bench.sh NATIVE_TREE ARMHF_TREE ARM64_TREE   (BENCH_ROUNDS, default 5)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
for tree in "$1" "$2" "$3"; do [ -d "$tree" ] || { echo "bench: no build tree at $tree" >&2; exit 1; }; done
native=$(cd "$1" && pwd) armhf=$(cd "$2" && pwd) arm64=$(cd "$3" && pwd)
rounds=${BENCH_ROUNDS:-5}
repeats=${BENCH_REPEATS:-3}
short=96000 long=192000 # frames: 2 s and 4 s at 48 kHz

render=$native/marrowlight-render
peer=/usr/lib/vst/lsp-plugins/compressor-stereo.so
qemu_root=/usr/arm-linux-gnueabihf
qemu_root64=/usr/aarch64-linux-gnu
debian=$(dirname "$native")/debian
work=$(mktemp -d)
# A 32-bit lilv under qemu-user lists nothing on ext4: armhf's bundles go on a tmpfs.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=$work
lv2_armhf=$(mktemp -d "$shm/marrowlight-bench.XXXXXX")
trap 'rm -rf "$work" "$lv2_armhf"' EXIT

need() { [ -e "$1" ] || { echo "bench: $1 is missing ($2)" >&2; exit 1; }; }
need "$render" "build the native tree"
need "$native/perf/marrowlight-perfhost" "build the native tree"
need "$armhf/perf/marrowlight-perfhost" "build the armhf tree"
need "$arm64/perf/marrowlight-perfhost" "build the arm64 tree"
need "$peer" "install lsp-plugins-vst"
for tree in "$native" "$armhf" "$arm64"; do need "$tree/Marrowlight.lv2/manifest.ttl" "build that tree"; done
need /usr/lib/lv2/lsp-plugins.lv2/manifest.ttl "install lsp-plugins-lv2"
need /usr/lib/lv2/darc.lv2/manifest.ttl "install x42-plugins"
command -v valgrind >/dev/null || { echo "bench: valgrind is missing" >&2; exit 1; }

# name:native plug-in:armhf plug-in:arm64 plug-in ("-" where there is none)
set -- "Marrowlight:$native/Marrowlight.so:$armhf/Marrowlight.so:$arm64/Marrowlight.so" \
    "Marrowlight Mono:$native/MarrowlightMono.so:$armhf/MarrowlightMono.so:$arm64/MarrowlightMono.so" \
    "Marrowlight SC:$native/MarrowlightSC.so:$armhf/MarrowlightSC.so:$arm64/MarrowlightSC.so" \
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
# Each table goes into $work as well, for the costs page.
{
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
} >"$work/table_time.md"
awk -v a="$ml_arm" -v b="$ml_arm64" -v x="$ml_insns" 'BEGIN {
    printf "Marrowlight instructions, arm64 / armhf: %.3f; arm64 / x86_64: %.3f\n", b / a, b / x }' \
    >"$work/arm_ratio.txt"
# The processor target each build's engine chose on this machine, as the
# plug-in itself reports it.
target_of() {
    "$@" --list --plugin "$tree_of_target/Marrowlight.so" | sed -n 's/^processor target //p'
}
tree_of_target=$native; t_native=$(target_of "$render")
tree_of_target=$armhf; t_armhf=$(target_of qemu-arm -L "$qemu_root" "$armhf/marrowlight-render")
tree_of_target=$arm64; t_arm64=$(target_of qemu-aarch64 -L "$qemu_root64" "$arm64/marrowlight-render")
for t in "$t_native" "$t_armhf" "$t_arm64"; do
    [ -n "$t" ] || { echo "bench: a build of Marrowlight did not report its processor target" >&2; exit 1; }
done
echo "Marrowlight's processor target: $t_native on x86_64, $t_armhf on armhf, $t_arm64 on arm64" \
    >"$work/targets.txt"
echo
cat "$work/table_time.md"
echo
cat "$work/arm_ratio.txt"
cat "$work/targets.txt"
echo
echo "Time: median over $rounds interleaved rounds of the median of $repeats repeats (10 s of audio"
echo "each, 48 kHz, blocks of 512). Instructions: difference of runs of $short and $long frames."

# Beside the peers on every target, LV2 through the render tool's host. The
# count is of marrowlight-render --bench --repeats 2 minus --repeats 1: one
# more pass over the demo signal (10 s at 48 kHz, blocks of 512), so the
# loading, the signal's making and the untimed first second cancel out.
lsp_uri=http://lsp-plug.in/plugins/lv2/compressor_stereo
darc_uri=http://gareus.org/oss/lv2/darc#stereo
# name:URI:the bundle folder that holds it (under a target's LV2 folder)
set -- "Marrowlight:urn:varnholt:marrowlight:Marrowlight.lv2" \
    "LSP Compressor Stereo:$lsp_uri:lsp-plugins.lv2" \
    "x42 darc (stereo):$darc_uri:darc.lv2"
name() { echo "$1" | cut -d: -f1; }
uri() { echo "$1" | cut -d: -f2- | sed 's/:[^:]*$//'; }
bundle() { echo "$1" | sed 's/.*://'; }
# The LV2 folders of each target: ours from its tree, the peers' from
# Debian (the native packages, and the ARM ones make bench unpacks).
# Our bundle goes into a folder of its own: lilv reads every folder on the
# path as a bundle. Absolute paths: lilv makes URIs of them.
mkdir "$work/lv2-native" "$work/lv2-arm64"
cp -R "$native/Marrowlight.lv2" "$work/lv2-native/"
cp -R "$arm64/Marrowlight.lv2" "$work/lv2-arm64/"
cp -R "$armhf/Marrowlight.lv2" "$lv2_armhf/"
lv2_native="$work/lv2-native:/usr/lib/lv2"
lv2_arm64="$work/lv2-arm64:$debian/arm64/usr/lib/lv2"
for b in lsp-plugins.lv2 darc.lv2; do
    if [ -d "$debian/armhf/usr/lib/lv2/$b" ]; then cp -R "$debian/armhf/usr/lib/lv2/$b" "$lv2_armhf/"; fi
done
lv2_path() { eval echo "\$lv2_$1"; }
# has_bundle TARGET BUNDLE: whether that target has the plug-in
has_bundle() {
    case $1 in
    native) [ -e "$work/lv2-native/$2/manifest.ttl" ] || [ -e "/usr/lib/lv2/$2/manifest.ttl" ] ;;
    armhf) [ -e "$lv2_armhf/$2/manifest.ttl" ] ;;
    arm64) [ -e "$work/lv2-arm64/$2/manifest.ttl" ] || [ -e "$debian/arm64/usr/lib/lv2/$2/manifest.ttl" ] ;;
    esac
}
# run_tool TARGET ARGS...: the target's render tool, under its emulator
run_tool() {
    target=$1
    shift
    case $target in
    native) LV2_PATH=$lv2_native "$native/marrowlight-render" "$@" ;;
    armhf) LV2_PATH=$lv2_armhf qemu-arm "$armhf/marrowlight-render" "$@" ;;
    arm64) LV2_PATH=$lv2_arm64 qemu-aarch64 "$arm64/marrowlight-render" "$@" ;;
    esac
}
# lv2_count TARGET URI REPEATS: instructions of the whole run; callgrind's
# output stays in $work/cg.REPEATS for the split by function.
lv2_count() {
    case $1 in
    native)
        LV2_PATH=$lv2_native valgrind --tool=callgrind --callgrind-out-file="$work/cg.$3" \
            "$native/marrowlight-render" --plugin "$2" --bench --repeats "$3" --json \
            >"$work/lv2.json" 2>"$work/cg.txt"
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$work/cg.txt"
        ;;
    armhf | arm64)
        emulator=qemu-arm
        [ "$1" = arm64 ] && emulator=qemu-aarch64
        LV2_PATH=$(lv2_path "$1") "$emulator" -plugin "$native/perf/libinsncount.so" -d plugin \
            -D "$work/qemu.log" "$(eval echo "\$$1")/marrowlight-render" --plugin "$2" --bench \
            --repeats "$3" --json >"$work/lv2.json"
        sed -n 's/^insns: *\([0-9]*\)/\1/p' "$work/qemu.log"
        ;;
    esac
}
frames_per_repeat() { sed -n 's/.*"framesPerRepeat": *\([0-9]*\).*/\1/p' "$work/lv2.json"; }
# The instructions callgrind puts in the measured filter's functions.
filter_insns() {
    callgrind_annotate --inclusive=no --threshold=100 "$1" 2>/dev/null |
        awk '/MeasuredLinearFilter48k/ { gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}

echo "bench: the LV2 builds beside each other on every target (callgrind, qemu-arm, qemu-aarch64)" >&2
for entry in "$@"; do
    k=$(key "$entry")
    for target in native armhf arm64; do
        has_bundle "$target" "$(bundle "$entry")" || continue
        a=$(lv2_count "$target" "$(uri "$entry")" 1)
        b=$(lv2_count "$target" "$(uri "$entry")" 2)
        n=$(frames_per_repeat)
        awk -v a="$a" -v b="$b" -v n="$n" 'BEGIN { printf "%.1f", (b - a) / n }' >"$work/lv2_${target}_$k"
        if [ "$target" = native ] && [ "$k" = Marrowlight ]; then
            awk -v a="$(filter_insns "$work/cg.1")" -v b="$(filter_insns "$work/cg.2")" -v n="$n" \
                'BEGIN { printf "%.1f", (b - a) / n }' >"$work/filter_native"
        fi
        # The demo signal rendered, to compare the targets' outputs.
        run_tool "$target" --plugin "$(uri "$entry")" --demo --float --force "$work/out_${target}_$k.wav" \
            >/dev/null
    done
done
# The measured filter on ARM: the engine benchmarks' workload of the two
# filters alone, run as the engine runs them (callgrind's split above has
# no counterpart under qemu).
filters_count() {
    for frames in 96000 288000; do
        "$1" -plugin "$native/perf/libinsncount.so" -d plugin -D "$work/qemu.$frames" \
            "$2/bench/engine_count" filters 0 0 $frames >/dev/null
    done
    awk -v a="$(sed -n 's/^insns: *//p' "$work/qemu.96000")" -v b="$(sed -n 's/^insns: *//p' "$work/qemu.288000")" \
        'BEGIN { printf "%.1f", (b - a) / 192000 }'
}
filters_count qemu-arm "$armhf" >"$work/filter_armhf"
filters_count qemu-aarch64 "$arm64" >"$work/filter_arm64"

# same_output KEY: "yes" when both ARM renders are the native one's to the
# bit, else "no" with each one's largest difference from it.
same_output() {
    verdict=yes detail=""
    for target in armhf arm64; do
        if [ ! -f "$work/out_${target}_$1.wav" ] || [ ! -f "$work/out_native_$1.wav" ]; then
            detail="$detail, $target: not rendered"
            verdict=no
            continue
        fi
        result=$("$native/marrowlight-render" diff "$work/out_native_$1.wav" "$work/out_${target}_$1.wav" \
            --tolerance 0 --json)
        if ! echo "$result" | grep -q '"identical": true'; then
            verdict=no
            detail="$detail, $target $(echo "$result" |
                sed -n 's/.*"largestDifferenceDbfs": *\([-0-9.]*\).*/\1/p' | xargs printf '%.1f') dBFS"
        fi
    done
    if [ "$verdict" = yes ]; then echo "yes, bit for bit"; else echo "no (largest difference: ${detail#, })"; fi
}
cell() { if [ -f "$work/$1" ]; then cat "$work/$1"; else echo -; fi; }

echo
echo "LV2 builds through marrowlight-render's LV2 host, each on the same signal (the demo signal), at its defaults:"
echo
{
echo "| plug-in | instructions per frame, x86_64 | Marrowlight / this | instructions per frame, armhf | Marrowlight / this | instructions per frame, arm64 | Marrowlight / this | arm64 / armhf | same output on all targets |"
echo "|---|---|---|---|---|---|---|---|---|"
for entry in "$@"; do
    k=$(key "$entry")
    awk -v name="$(name "$entry")" -v x="$(cell "lv2_native_$k")" -v mx="$(cell lv2_native_Marrowlight)" \
        -v h="$(cell "lv2_armhf_$k")" -v mh="$(cell lv2_armhf_Marrowlight)" \
        -v a="$(cell "lv2_arm64_$k")" -v ma="$(cell lv2_arm64_Marrowlight)" -v same="$(same_output "$k")" '
        function ratio(m, v) { return (v == "-" || m == "-") ? "-" : sprintf("%.2f", m / v) }
        BEGIN {
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name, x, ratio(mx, x), h, ratio(mh, h),
                a, ratio(ma, a), ratio(a, h), same
        }'
done
awk -v x="$(cell lv2_native_Marrowlight)" -v h="$(cell lv2_armhf_Marrowlight)" -v a="$(cell lv2_arm64_Marrowlight)" \
    -v fx="$(cell filter_native)" -v fh="$(cell filter_armhf)" -v fa="$(cell filter_arm64)" '
    function share(f, t) { return (f == "-" || t == "-") ? "-" : sprintf("%.0f %%", 100 * f / t) }
    function rest(f, t) { return (f == "-" || t == "-") ? "-" : sprintf("%.1f", t - f) }
    BEGIN {
        printf "| of which Marrowlight'"'"'s measured filter | %s (%s) | | %s (%s) | | %s (%s) | | | |\n",
            fx, share(fx, x), fh, share(fh, h), fa, share(fa, a)
        printf "| Marrowlight without it | %s | | %s | | %s | | | |\n", rest(fx, x), rest(fh, h), rest(fa, a)
    }'
} >"$work/table_lv2.md"
cat "$work/table_lv2.md"
echo
echo "Instructions: marrowlight-render --bench --repeats 2 minus --repeats 1 (one pass of 480000 frames),"
echo "x86_64 under callgrind, armhf under qemu-arm and arm64 under qemu-aarch64 with the counting plug-in."
echo "The filter: callgrind's count in its functions on x86_64; on ARM the engine benchmarks' workload of"
echo "the two filters alone (engine_count filters). Same output: the demo signal rendered on each target,"
echo "compared sample by sample with the x86_64 render."
for entry in "$@"; do
    for target in armhf arm64; do
        has_bundle "$target" "$(bundle "$entry")" ||
            echo "No $target build of $(name "$entry") under $debian/$target (make bench fetches it)."
    done
done | tee "$work/missing.txt"

echo
echo "Per instance (marrowlight-instance-cost):"
# instance_cost TARGET COMMAND...: its report into $work. It exits 1 when it
# finds allocations on the audio path, which its report shows: that is a
# figure too; a report without figures ends the run.
instance_cost() {
    target=$1
    shift
    "$@" >"$work/instance_$target.txt" || :
    grep -q '^instance: ' "$work/instance_$target.txt" ||
        { echo "bench: marrowlight-instance-cost reported nothing on $target" >&2; exit 1; }
}
instance_cost native "$native/perf/marrowlight-instance-cost" "$native/Marrowlight.so" 200
instance_cost armhf qemu-arm -L "$qemu_root" "$armhf/perf/marrowlight-instance-cost" "$armhf/Marrowlight.so" 20
instance_cost arm64 qemu-aarch64 -L "$qemu_root64" "$arm64/perf/marrowlight-instance-cost" \
    "$arm64/Marrowlight.so" 20
{
    sed 's/^instance: /- x86_64: /' "$work/instance_native.txt"
    head -1 "$work/instance_armhf.txt" | sed 's/^instance: /- armhf: /'
    head -1 "$work/instance_arm64.txt" | sed 's/^instance: /- arm64: /'
} >"$work/instance.md"
cat "$work/instance.md"

# The costs page: the tables above and what follows from them, as its bench
# section.
lsp_time=$(median <"$work/time_LSP_Compressor_Stereo")
{
    echo "Time: the median over $rounds interleaved rounds of the median of $repeats repeats of"
    echo "\`marrowlight-render --bench\` (10 s of audio each, 48 kHz, blocks of 512). Instructions: the"
    echo "difference of \`marrowlight-perfhost\` runs of $short and $long frames."
    echo
    cat "$work/table_time.md"
    echo
    awk -v m="$ml_time" -v l="$lsp_time" 'BEGIN {
        printf "- In time on x86_64, Marrowlight takes %.2fx what LSP Compressor Stereo takes; at 48 kHz,", m / l
        printf " %.2f %% of one core of this machine, and LSP Compressor Stereo %.2f %%.\n", m * 48000 / 1e7, l * 48000 / 1e7 }'
    sed 's/^/- /; s/$/./' "$work/arm_ratio.txt" "$work/targets.txt"
    echo
    echo "The LV2 builds through the render tool's LV2 host, each on the demo signal (10 s at 48 kHz, blocks"
    echo "of 512), at its defaults: \`--bench --repeats 2\` minus \`--repeats 1\`."
    echo
    cat "$work/table_lv2.md"
    echo
    awk -v x="$(cell lv2_native_Marrowlight)" -v h="$(cell lv2_armhf_Marrowlight)" -v a="$(cell lv2_arm64_Marrowlight)" \
        -v fx="$(cell filter_native)" -v fh="$(cell filter_armhf)" -v fa="$(cell filter_arm64)" \
        -v lx="$(cell lv2_native_LSP_Compressor_Stereo)" -v lh="$(cell lv2_armhf_LSP_Compressor_Stereo)" \
        -v la="$(cell lv2_arm64_LSP_Compressor_Stereo)" -v dx="$(cell lv2_native_x42_darc__stereo_)" \
        -v dh="$(cell lv2_armhf_x42_darc__stereo_)" -v da="$(cell lv2_arm64_x42_darc__stereo_)" '
        function r(m, f, v) { return (m == "-" || f == "-" || v == "-") ? "-" : sprintf("%.2fx", (m - f) / v) }
        BEGIN {
            printf "- Without its measured filter, Marrowlight counts %s LSP'"'"'s instructions on x86_64, %s on armhf", \
                r(x, fx, lx), r(h, fh, lh)
            printf " and %s on arm64, and %s, %s and %s darc'"'"'s.\n", r(a, fa, la), r(x, fx, dx), r(h, fh, dh), r(a, fa, da)
        }'
    sed 's/^/- /' "$work/missing.txt"
    echo
    echo "Per instance (\`marrowlight-instance-cost\`, which interposes the C allocator):"
    echo
    cat "$work/instance.md"
} >"$work/section.md"
sh "$src/scripts/write-costs.sh" bench ${COSTS_PAGE:+"$COSTS_PAGE"} <"$work/section.md"
echo "bench: wrote these figures into the bench section of ${COSTS_PAGE:-docs/costs.md}" >&2
