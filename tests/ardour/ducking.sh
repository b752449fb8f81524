#!/bin/sh
# The side-chain plug-in ducking through Ardour's own side-chain input: a
# headless session (session.sh) inserts Marrowlight SC on a track whose
# input is trimmed to -20 dB, with Thresh at -40 dB, three times: SC Src at
# Int; at Ext with a side-chain input added to the insert through Ardour's
# Lua API and fed from the backend's generator at its full level; and at
# Ext with no side chain. Keyed by the louder key, the output is 3 dB and
# more below the unkeyed one, and below Int's, where the main input
# compresses itself; with no key, Ext reduces nothing, so its output is not
# below Int's.
# The backend's generator is its one of fixed frequencies, a third of an
# octave apart at -18 dBFS (397 Hz on the first capture port, 500 Hz on the
# second): its plain sine generator takes a random period on each run, near
# 27 Hz, which moved the three sessions' levels apart by several dB.
# Ardour maps a side chain onto LV2 ports that say they are one. A VST 2
# object cannot say so: PINS names the plug-in's inputs (from 0, separated
# by commas) that the side chain's ports are mapped to in the insert's input
# map, as a user does in Ardour's pin configuration.
# usage: ducking.sh ARDOUR_ROOT EMULATOR TYPE PLUGIN [PINS]
set -u
ROOT=$1 EMU=$2 TYPE=$3 PLUGIN=$4 PINS=${5:-}
# Thresh at -40 dB: in dB through LV2, normalised (its lowest) through VST 2.
case $TYPE in
VST2) thresh=0 ;;
*) thresh=-40 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { desc=$1; shift; if "$@"; then pass "$desc"; else fail "$desc"; fi; }

# session NAME KEY_PORT SOURCE: one session; the larger of its two recorded
# channels' RMS levels after the first second into $out.NAME.peak.
session() {
    GENERATOR="Sine Wave 1K, 1/3 Oct" KEY_PORT=$2 KEY_PINS=$PINS SET_PARAMETERS="SC Src=$3;Thresh=$thresh" TRIM_DB=-20 \
        sh "$here/session.sh" "$ROOT" "$EMU" "$TYPE" "$PLUGIN" "Marrowlight SC" >"$out.$1" 2>&1
    status=$?
    [ $status -eq 77 ] && { cat "$out.$1"; exit 77; }
    sed -n 's/^ok: recorded .*, RMS \([0-9.]*\) after 1 s$/\1/p' "$out.$1" | sort -n | tail -n 1 >"$out.$1.peak"
}
# run NAME KEY_PORT SOURCE: the session, once more where Ardour left the
# track's trim out. Now and then (about one session in forty here) a trim
# set before the roll does not reach the audio: the track then records the
# generator at its full level (RMS 0.089), which no setting of the plug-in
# gives from the trimmed input (at most its RMS of 0.0089). The checks below
# read the second session's level, so a plug-in that is loud itself still
# fails them.
run() {
    session "$@"
    if [ $status -eq 0 ] && awk -v p="$(cat "$out.$1.peak")" 'BEGIN { exit !(p != "" && p > 0.03) }'; then
        echo "note: the session with SC Src $3 recorded RMS $(cat "$out.$1.peak"), the untrimmed level: once more"
        session "$@"
    fi
    check "the session with SC Src $3${2:+ and a side chain from $2} ran" eval \
        '[ $status -eq 0 ] || { sed "s/^/  | /" "$out.$1"; false; }'
}
out=$(mktemp)
trap 'rm -f "$out" "$out".*' EXIT
run int "" 0
run ext system:capture_3 1
run none "" 1
int=$(cat "$out.int.peak") ext=$(cat "$out.ext.peak") none=$(cat "$out.none.peak")
check "Ext keyed through Ardour's side chain ducks 3 dB below Ext with none (RMS $ext against $none)" \
    awk -v e="${ext:-1}" -v n="${none:-0}" 'BEGIN { exit !(e > 0 && e < 0.7 * n) }'
check "the key, not the main input, ducks it: 3 dB below Int too (RMS $ext against $int)" \
    awk -v e="${ext:-1}" -v i="${int:-0}" 'BEGIN { exit !(e > 0 && e < 0.7 * i) }'
check "Ext with no side chain ducks nothing: not below Int, within 3 % (RMS $none against $int)" \
    awk -v n="${none:-0}" -v i="${int:-1}" 'BEGIN { exit !(i > 0 && n >= 0.97 * i) }'
if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
