#!/bin/sh
# Where the ARM instructions of one engine workload go, per stereo frame, for
# the armhf or the arm64 tree (told apart by the machine of its objects).
# engine_count runs under qemu-arm or qemu-aarch64 with the counting plug-in
# in profile mode
# at two lengths; every figure is the difference of the two runs over the
# extra frames, so loading, set-up and the material's generation cancel out.
#
# Usage: sh perf/arm-profile.sh NATIVE_BUILD_DIR ARM_BUILD_DIR [WORKLOAD TIMING VINTAGE]
#   WORKLOAD TIMING VINTAGE are engine_count's (music 1 0 when left out).
# Environment:
#   PROFILE_HOT        instructions in the hottest list (80)
#   PROFILE_FUNCTIONS  an awk pattern on the function names the hottest list
#                      draws from (default: every function of engine_count
#                      itself, the engine's loops and filters among them)
#   PROFILE_FRAMES     the two lengths ("96000 288000")
#   PROFILE_KEEP       when set, the plug-in's logs and the joined rows stay
#                      in the working folder, which is named on stderr
set -eu

if [ $# -ne 2 ] && [ $# -ne 5 ]; then
    echo "usage: sh $0 NATIVE_BUILD_DIR ARM_BUILD_DIR [WORKLOAD TIMING VINTAGE]" >&2
    exit 2
fi
native=$1
tree=$2
workload=${3:-music}
timing=${4:-1}
vintage=${5:-0}
plugin=$native/perf/libinsncount.so
count=$tree/bench/engine_count
hot=${PROFILE_HOT:-80}
functions=${PROFILE_FUNCTIONS:-}
isCount() { case $1 in '' | *[!0-9]*) return 1 ;; esac; }
set -- ${PROFILE_FRAMES:-96000 288000}
if [ $# -ne 2 ] || ! isCount "$1" || ! isCount "$2" || [ "$1" -ge "$2" ]; then
    echo "PROFILE_FRAMES must be two lengths in frames, the shorter first (e.g. \"96000 288000\")," \
        "not \"${PROFILE_FRAMES:-}\"" >&2
    exit 2
fi
short=$1
long=$2

for needed in "$plugin" "$count"; do
    if [ ! -f "$needed" ]; then
        echo "$needed is missing: build the native tree and this one first (make native armhf arm64)" >&2
        exit 1
    fi
done
# qemu lists the images by absolute path.
count=$(cd "$(dirname "$count")" && pwd)/$(basename "$count")
# ELF e_machine, at byte 18 (little-endian): 40 for 32-bit ARM, 183 for
# 64-bit ARM.
machine=$(od -An -tu1 -j18 -N2 "$count" | awk '{ print $1 + 256 * $2 }')
case $machine in
40) target=armhf emulator=qemu-arm triplet=arm-linux-gnueabihf ;;
183) target=arm64 emulator=qemu-aarch64 triplet=aarch64-linux-gnu ;;
*)
    echo "$count is not an ARM object (ELF machine $machine): give the armhf or the arm64 tree" >&2
    exit 1
    ;;
esac
# The target's binutils give the names in the C library and the source
# lines; without them the report still has the counts and the disassembly.
nm=$triplet-nm
objdump=$triplet-objdump
addr2line=$triplet-addr2line
command -v "$nm" >/dev/null 2>&1 || nm=
command -v "$objdump" >/dev/null 2>&1 || objdump=
command -v "$addr2line" >/dev/null 2>&1 || addr2line=
demangle() { if command -v c++filt >/dev/null 2>&1; then c++filt -p; else cat; fi; }

work=$(mktemp -d)
if [ -n "${PROFILE_KEEP:-}" ]; then
    echo "working folder: $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi

for frames in $short $long; do
    "$emulator" -plugin "$plugin,profile=on" -d plugin -D "$work/profile.$frames" \
        "$count" "$workload" "$timing" "$vintage" "$frames" >/dev/null
done

# Shared by the awk programs below: mawk has no hexadecimal input.
hexAwk='function hex(s,   i, n, d) {
    n = 0; s = tolower(s); sub(/^0x/, "", s)
    for (i = 1; i <= length(s); i++) { d = index("0123456789abcdef", substr(s, i, 1)); n = n * 16 + d - 1 }
    return n
}'

# One row per instruction that ran more often in the long run:
# IMAGE, file address (the one objdump prints), per frame, symbol, disassembly.
# Each run is read against its own list of images, so the rows join even
# where the two runs placed the libraries apart.
awk -F '\t' -v short="$work/profile.$short" -v frames=$((long - short)) "$hexAwk"'
    FNR == 1 { images = 0; run = (FILENAME == short) ? "short" : "long" }
    $1 == "image" { images++; start[images] = hex($2); path[images] = $3; next }
    /^insns: / { sub(/^insns: */, ""); total[run] = $0; next }
    /^profile: / { print "note (" run " run): " $0 > "/dev/stderr"; next }
    NF >= 4 {
        address = hex($2); image = "?"; base = 0
        for (i = 1; i <= images; i++)
            if (start[i] <= address && start[i] >= base) { base = start[i]; image = path[i] }
        key = image "\t" sprintf("%08x", address - base)
        if (!(key in symbol)) { symbol[key] = $3; text[key] = $4; order[++keys] = key }
        counted[run, key] = $1
    }
    END {
        printf "total\t%.1f\n", (total["long"] - total["short"]) / frames > "'"$work/total"'"
        for (k = 1; k <= keys; k++) {
            key = order[k]
            d = counted["long", key] - counted["short", key]
            if (d > 0) printf "%s\t%.4f\t%s\t%s\n", key, d / frames, symbol[key], text[key]
        }
    }' "$work/profile.$short" "$work/profile.$long" >"$work/rows"

# Addresses qemu could not name (the libraries, the call stubs) take the
# nearest symbol at or below them from the image's own tables, "after NAME"
# where they lie past its end (code the library does not export); a call
# stub is named by objdump after the function it leads to ("powf@plt").
: >"$work/symbols"
if [ -n "$nm" ]; then
    awk -F '\t' '$4 == "-" { print $1 }' "$work/rows" | sort -u | while read -r image; do
        [ -f "$image" ] || continue
        { "$nm" -S --defined-only "$image"; "$nm" -S -D --defined-only "$image"; } 2>/dev/null |
            awk -v image="$image" 'NF == 4 && $3 ~ /^[TtWi]$/ && $4 !~ /^\$/ {
                sub(/@.*/, "", $4); print image "\t" $1 "\t" $2 "\t" $4 }'
        if [ -n "$objdump" ]; then
            "$objdump" -d -j .plt "$image" 2>/dev/null | awk -v image="$image" '
                /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name); print image "\t" $1 "\t0\t" name }'
        fi
    done >"$work/symbols"
fi
awk -F '\t' -v OFS='\t' -v symbols="$work/symbols" -v main="$count" "$hexAwk"'
    function basename(p) { sub(/.*\//, "", p); return p }
    FILENAME == symbols {
        n = ++named[$1]; at[$1, n] = hex($2) - hex($2) % 2; size[$1, n] = hex($3); name[$1, n] = $4; next
    }
    {
        image = $1; address = hex($2); fn = $4
        if (fn == "-") {
            best = -1; pick = 0
            # Of aliases at one address, the public name ("powf", not "__powf_finite").
            for (i = 1; i <= named[image]; i++)
                if (at[image, i] <= address && (at[image, i] > best \
                        || (at[image, i] == best && name[image, pick] ~ /^_/ && name[image, i] !~ /^_/))) {
                    best = at[image, i]; pick = i
                }
            if (pick == 0) fn = "?"
            else if (size[image, pick] > 0 && address >= best + size[image, pick]) fn = "after " name[image, pick]
            else fn = name[image, pick]
        }
        if (image != main) fn = fn " (" basename(image) ")"
        print image, $2, $3, fn, $5
    }' "$work/symbols" "$work/rows" | demangle >"$work/named"

echo "== $target instructions per stereo frame: $workload timing $timing vintage $vintage ($long minus $short frames, $emulator)"
sed -n 's/^total\t//p' "$work/total"
echo
echo "== By function (per frame; library functions named by the nearest exported symbol at or below)"
awk -F '\t' '{ sum[$4] += $3 } END { for (f in sum) if (sum[f] >= 0.05) printf "%9.1f  %s\n", sum[f], f }' \
    "$work/named" | sort -rn
awk -F '\t' '{ sum[$4] += $3 } END { for (f in sum) if (sum[f] < 0.05) { n++; t += sum[f] }
    if (n) printf "%9.1f  (%d more functions under 0.05 each)\n", t, n }' "$work/named"

if [ -n "$functions" ]; then
    chosen="the functions matching /$functions/"
    awk -F '\t' -v pattern="$functions" '$4 ~ pattern' "$work/named" >"$work/chosen"
else
    chosen="$(basename "$count")'s own functions"
    awk -F '\t' -v main="$count" '$1 == main' "$work/named" >"$work/chosen"
fi
sort -t "$(printf '\t')" -k3,3 -n -r "$work/chosen" | head -n "$hot" >"$work/hot"
# Source lines of the main image's instructions: the line itself and, where
# it was inlined, the line of the function it sits in ("at").
if [ -n "$addr2line" ] && [ -s "$work/hot" ]; then
    awk -F '\t' -v main="$count" '$1 == main { print "0x" $2 }' "$work/hot" |
        "$addr2line" -e "$count" -a -i | awk '
            function flush() {
                if (address != "" && inner !~ /^\?\?/)
                    print address "\t" inner (outer != inner && outer !~ /^\?\?/ ? " at " outer : "")
            }
            # As the rows write it: eight digits at least (a 64-bit
            # addr2line prints sixteen).
            /^0x/ {
                flush(); address = substr($0, 3); sub(/^0+/, "", address)
                while (length(address) < 8) address = "0" address
                inner = ""; next
            }
            { sub(/ \(discriminator [0-9]+\)/, ""); sub(/.*\//, ""); if (inner == "") inner = $0; outer = $0 }
            END { flush() }' >"$work/lines"
else
    : >"$work/lines"
fi
echo
echo "== The $hot hottest instructions of $chosen, in address order"
printf '%9s  %-8s  %-40s %-34s %s\n' "per frame" address "source line" disassembly function
awk -F '\t' -v lines="$work/lines" 'FILENAME == lines { line[$1] = $2; next }
    { printf "%9.2f  %-8s  %-40s %-34s %s\n", $3, $2, ($2 in line) ? line[$2] : "", $5, $4 }' \
    "$work/lines" "$work/hot" | sort -k2,2
