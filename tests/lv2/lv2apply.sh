#!/bin/sh
# lilv's lv2apply renders a file through the bundle, and the tool renders the
# same file through the VST 2 object of the same target: every sample the
# same, with default settings and with controls given in the ports' units
# and, to the VST 2 object, as it shows them.
# Compared sample by sample, not file by file: libsndfile stamps the time
# into its PEAK chunk.
# usage: lv2apply.sh EMULATOR LV2APPLY TOOL VST2_OBJECT MAKE_FIXTURE BUNDLE
set -u
EMU=$1 LV2APPLY=$2 TOOL=$3 VST=$4 GEN=$5 BUNDLE=$6
if [ ! -x "$LV2APPLY" ]; then
    echo "skipped: no lv2apply for this target at $LV2APPLY (the fixture lv2apply_fetch fetches it: see its output)"
    exit 77
fi
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
# A 32-bit lilv under qemu-user lists nothing on ext4: the bundle goes on a tmpfs.
lv2dir=$(mktemp -d "$base/marrowlight-lv2.XXXXXX")
trap 'rm -rf "$work" "$lv2dir"' EXIT
cp -R "$BUNDLE" "$lv2dir/"
cd "$work" || exit 1

$EMU "$GEN" in.wav wavfloat 44100 2 1.0 0.9 || { echo "FAIL: make_fixture"; exit 1; }

# same DESC 'LV2APPLY_CONTROLS' 'TOOL_SETTINGS'
same() {
    desc=$1 controls=$2 settings=$3
    # shellcheck disable=SC2086
    if ! LV2_PATH=$lv2dir $EMU "$LV2APPLY" -i in.wav -o lv2.wav $controls urn:varnholt:marrowlight; then
        fail "$desc: lv2apply failed"
        return
    fi
    # shellcheck disable=SC2086
    if ! $EMU "$TOOL" --plugin "$VST" --block 1 --float --force $settings in.wav vst.wav >/dev/null; then
        fail "$desc: the VST 2 render failed"
        return
    fi
    result=$($EMU "$TOOL" diff vst.wav lv2.wav --tolerance -1000)
    status=$?
    if [ "$status" -eq 0 ] && echo "$result" | grep -q '^identical:'; then pass "$desc: $result"
    else fail "$desc: $result"; fi
    rm -f lv2.wav vst.wav
}

same "factory program 0" "" ""
same "controls in their units" "-c ratio 10 -c mix 50 -c timing 2 -c sc_hpf 0" \
    "--set Ratio=10 --set Mix=50 --set Timing=Fix+Man --set 7=OFF"
same "the host's enable switch off" "-c enabled 0" "--set Bypass=ON"

[ "$failures" -eq 0 ] && echo "all checks passed"
[ "$failures" -eq 0 ]
