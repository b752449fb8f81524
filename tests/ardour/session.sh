#!/bin/sh
# One plug-in in a headless Ardour session: Debian's Ardour (unpacked by
# scripts/foreign-debs.sh) scans it with its own scanner, then its Lua
# session tool builds a session on the dummy backend, inserts the plug-in on
# a stereo track fed by the backend's sine generator, reports what it sees
# of the plug-in (session.lua) and records the track's output on a second
# track for a few seconds. Any format Ardour loads, any plug-in: the checks
# to make are given as NAME=VALUE arguments.
# usage: session.sh ARDOUR_ROOT EMULATOR TYPE PLUGIN NAME [CHECK=VALUE...]
#   ARDOUR_ROOT  where Debian's ardour package is unpacked (BUILD/debian/ARCH)
#   EMULATOR     runs the ARM build's tools (qemu-arm -L ...), or - natively
#   TYPE         LV2, VST2 or VST3
#   PLUGIN       the plug-in as a file system object: a VST 2 shared object,
#                an LV2 or VST 3 bundle folder; copied into a scratch folder
#                that Ardour is told to search
#   NAME         the name Ardour lists it by
# checks:
#   maker=TEXT        the maker Ardour shows
#   io=IN/OUT         the audio inputs and outputs of the insert
#   parameters=N      the control parameters, inputs and outputs together
#   parameter=LABEL   a parameter of that label is among them (repeatable)
#   programs=N        the factory programs or presets Ardour lists
#   program=NAME      a program of that name is listed, or found by its label
#                     (repeatable)
#   latency=N         the latency Ardour takes from the plug-in, in frames
#   scan=TEXT         a line of the scanner's output holds TEXT (repeatable)
#   scanio=NAME:IN/OUT/AUX
#                     the VST 3 scanner lists a class named NAME with IN main
#                     inputs, OUT outputs and AUX aux (side-chain) inputs, on
#                     one line (repeatable: one for each class of a bundle)
#   session=no        the scanner only: no session, no render (for a tree
#                     whose Ardour session tool cannot run here)
# The render always is checked: both channels recorded, at least a second
# of audio, not silent. Exits 77 (skipped) when Ardour is not unpacked.
set -u
ROOT=$1 EMU=$2 TYPE=$3 PLUGIN=$4 NAME=$5
shift 5
[ "$EMU" = - ] && EMU=
here=$(cd "$(dirname "$0")" && pwd)
lib=$ROOT/usr/lib/ardour7
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# check DESC COMMAND...: one check; a condition of several tests goes in as
# `check DESC eval '[ a ] && [ b ]'`.
check() { desc=$1; shift; if "$@"; then pass "$desc"; else fail "$desc"; fi; }
# scanio NAME:IN/OUT/AUX: the check of that name.
scanio() {
    class=${1%:*} io=${1##*:}
    ins=${io%%/*} rest=${io#*/}
    outs=${rest%%/*} aux=${rest#*/}
    line=$(grep -F "name=\"$class\" " "$work/scan" | head -n 1)
    check "the scanner lists $class with $ins in, $outs out, $aux aux in" eval \
        '[ -n "$line" ] && printf "%s\n" "$line" |
         grep -qF "n_inputs=\"$ins\" n_outputs=\"$outs\" n_aux_inputs=\"$aux\""'
}

if [ ! -x "$lib/luasession" ]; then
    echo "skipped: Debian's Ardour is not unpacked in $ROOT (the ardour_fetch test fetches it)"
    exit 77
fi
case $TYPE in
VST2) scanner=ardour-vst-scanner ;;
VST3) scanner=ardour-vst3-scanner ;;
LV2) scanner= ;;
*) echo "session.sh: TYPE is LV2, VST2 or VST3, not $TYPE" >&2; exit 2 ;;
esac
if [ ! -e "$PLUGIN" ]; then
    echo "session.sh: no plug-in at $PLUGIN" >&2
    exit 2
fi

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/marrowlight-ardour.XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# A folder for each format, as lilv takes every entry of its path for a bundle.
mkdir -p "$work/home/.config/ardour7" "$work/lv2" "$work/vst" "$work/vst3"
case $TYPE in
VST2) folder=$work/vst ;;
VST3) folder=$work/vst3 ;;
LV2) folder=$work/lv2 ;;
esac
# Its own times: Ardour takes a cache only when it is newer than the plug-in.
cp -Rp "$PLUGIN" "$folder/"
copy=$folder/$(basename "$PLUGIN")
# Ardour's own settings for this home: search the scratch folders, besides
# the compiled-in ones.
cat >"$work/home/.config/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-lxvst" value="$work/vst"/>
    <Option name="plugin-path-vst3" value="$work/vst3"/>
  </Config>
</Ardour>
EOF
# TOOL ARGUMENT...: one of Ardour's programs, in the scratch home, given five minutes.
ardour() {
    tool=$1
    shift
    env -u XDG_CACHE_HOME -u XDG_CONFIG_HOME HOME="$work/home" LD_LIBRARY_PATH="$lib" \
        ARDOUR_CONFIG_PATH="$ROOT/etc/ardour7" ARDOUR_DLL_PATH="$lib" \
        ARDOUR_DATA_PATH="$ROOT/usr/share/ardour7" LV2_PATH="$work/lv2" \
        timeout 300 $EMU "$lib/$tool" "$@"
}

# The session tool reads only what the scanner cached: scan first, by the
# path Ardour will find it at.
if [ -n "$scanner" ]; then
    ardour "$scanner" -f -v "$copy" >"$work/scan" 2>&1
    status=$?
    check "Ardour's $scanner loads $NAME (exit status $status)" eval \
        '[ $status -eq 0 ] && [ -n "$(find "$work/home/.cache" -type f 2>/dev/null)" ]'
fi

# The program names to look up, one per line; whether to run a session.
programs=
session=yes
for c; do
    case $c in
    program=*) programs="$programs${c#program=}
" ;;
    session=no) session=no ;;
    esac
done
if [ $session = no ]; then
    for c; do
        case $c in
        scan=*) want=${c#scan=}
            check "the scanner's output holds '$want'" grep -qF -- "$want" "$work/scan" ;;
        scanio=*) scanio "${c#scanio=}" ;;
        session=no) ;;
        *) fail "$c needs a session" ;;
        esac
    done
    if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
    echo "$failures check(s) failed"
    exit 1
fi

SESSION_DIR=$work/session PLUGIN_TYPE=$TYPE PLUGIN_PROGRAMS=$programs PLUGIN_NAME=$NAME RENDER_SECONDS=2 \
    ardour luasession "$here/session.lua" >"$work/out" 2>&1
status=$?
sed -n 's/^report: //p' "$work/out" >"$work/report"
[ -z "${SHOW:-}" ] || cat "$work/report"
check "the session ran (exit status $status)" eval \
    '[ $status -eq 0 ] && grep -qxF "inserted $NAME" "$work/report"'
if [ $status -ne 0 ] || ! grep -q '^inserted ' "$work/report"; then
    sed 's/^/  | /' "$work/out" | tail -20
fi

# value KEY: what the report says after "KEY ".
value() { sed -n "s/^$1 //p" "$work/report" | head -n 1; }

for c; do
    key=${c%%=*} want=${c#*=}
    case $key in
    maker) got=$(value maker)
        check "maker is $want (Ardour shows '$got')" eval '[ "$got" = "$want" ]' ;;
    io) got=$(sed -n 's/^inputs \([0-9]*\) outputs \([0-9]*\)$/\1\/\2/p' "$work/report")
        check "audio inputs/outputs are $want (Ardour sees '$got')" eval '[ "$got" = "$want" ]' ;;
    parameters) got=$(value parameters)
        check "$want parameters (Ardour sees '$got')" eval '[ "$got" = "$want" ]' ;;
    parameter)
        check "a parameter labelled $want" \
            grep -qE "^parameter [0-9]+ (input|output) $want = " "$work/report" ;;
    programs) got=$(value programs)
        check "$want programs (Ardour lists '$got')" eval '[ "$got" = "$want" ]' ;;
    program)
        check "a program named $want, listed or found by its label" eval \
            'sed -n "s/^program //p" "$work/report" | grep -qF -- "$want" ||
             grep -qxF "found-program $want" "$work/report"' ;;
    latency) got=$(value latency)
        check "latency $want (Ardour takes '$got')" eval '[ "$got" = "$want" ]' ;;
    scan)
        check "the scanner's output holds '$want'" grep -qF -- "$want" "$work/scan" ;;
    scanio) scanio "$want" ;;
    *) fail "unknown check $c" ;;
    esac
done

# The recorder's two channels: more than a second each, and not silence.
rendered=$(value rendered)
n=0
for f in "$work"/session/interchange/*/audiofiles/*.wav; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    frames=$(soxi -s "$f" 2>/dev/null)
    peak=$(sox "$f" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
    # The level once settled, past the first second, for comparisons.
    settled=$(sox "$f" -n trim 1 stat 2>&1 | sed -n 's/^RMS *amplitude: *//p')
    check "recorded $(basename "$f"): $frames frames, peak $peak, RMS ${settled:-?} after 1 s" eval \
        '[ "${frames:-0}" -ge 48000 ] && [ -n "$peak" ] && awk -v p="$peak" "BEGIN { exit !(p > 0.001) }"'
done
check "the transport rolled ($rendered frames) and both channels were recorded ($n files)" eval \
    '[ "${rendered:-0}" -ge 48000 ] && [ $n -eq 2 ]'

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
