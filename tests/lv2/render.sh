# The render tool on LV2: our bundle by path and by URI renders every sample
# as the VST 2 object does (programs by name, settings in the ports' units,
# latency compensation), lists ports and presets, reports its gain
# reduction, refuses bad settings, and times; and a third-party LV2
# compressor from Debian (x42's darc) lists, renders, bypasses and times.
. "$(dirname "$0")/../tools/lib.sh"
# The third-party plug-in's URI comes where the VST 2 tests get theirs.
BUNDLE=$8 DARC=$LSP
# A 32-bit lilv under qemu-user lists nothing on ext4: the URI's bundle goes on a tmpfs.
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=$work
lv2dir=$(mktemp -d "$base/marrowlight-lv2.XXXXXX")
trap 'rm -rf "$work" "$lv2dir"' EXIT
cp -R "$BUNDLE" "$lv2dir/"

# same DESC VST2_ARGS -- LV2_ARGS: both renders of in.wav, every sample the same.
same() {
    desc=$1
    shift
    vst="" lv2=""
    while [ "$1" != "--" ]; do vst="$vst $1"; shift; done
    shift
    lv2="$*"
    # shellcheck disable=SC2086
    tool --plugin "$PLUGIN" --force $vst in.wav vst.wav >vst.txt 2>&1 &&
        LV2_PATH=$lv2dir tool --force $lv2 in.wav lv2.wav >lv2.txt 2>&1 ||
        { fail "$desc: a render failed: $(cat vst.txt lv2.txt)"; return; }
    result=$(tool diff vst.wav lv2.wav --tolerance -1000)
    if echo "$result" | grep -q '^identical:'; then pass "$desc"; else fail "$desc: $result"; fi
}

gen in.wav wavfloat 44100 2 1.0 0.9

same "factory program 0, the bundle by path" -- --plugin "$BUNDLE"
same "factory program 0, the plug-in by URI" -- --plugin urn:varnholt:marrowlight
tool --plugin "$PLUGIN" --program 3 in.wav vst3.wav >/dev/null
tool --plugin "$BUNDLE" --program "Lead Vocal Smooth" in.wav lv2-3.wav >/dev/null
check "a preset by its full name" tool diff vst3.wav lv2-3.wav --tolerance -1000
same "settings in the ports' units and by position name" --set Ratio=10 --set Mix=50 --set Timing=Fix+Man \
    -- --plugin "$BUNDLE" --set ratio=10 --set Mix=50 --set timing=2
same "the same settings in both formats" --set Ratio=10 --set Mix=50% --set Timing=Manual --set Version=vintage \
    -- --plugin "$BUNDLE" --set Ratio=10 --set Mix=50% --set Timing=Manual --set Version=vintage
same "latency compensated from the latency port" --compensate-latency \
    -- --plugin "$BUNDLE" --compensate-latency
check "the latency it compensated" grep -q "latency 4 frames (compensated)" lv2.txt
check "its gain reduction, read from the GR port" grep -q "^gain reduction  largest [1-9]" lv2.txt
gen loud.wav wavfloat 44100 2 0.5 1.0
tool --plugin "$BUNDLE" --set threshold=-40 --set ratio=10 loud.wav >ceiling.txt
check "a reading at the top of the port's range says so" \
    grep -q "^gain reduction  largest 30 dB or more, " ceiling.txt

tool --plugin "$BUNDLE" --list >list.txt
check "the plug-in and its URI" grep -q "^Marrowlight (Varnholt), urn:varnholt:marrowlight$" list.txt
check "its latency before any audio" grep -q "latency 4 frames" list.txt
check "its ports with ranges, defaults, units and positions" \
    grep -q "^ *4  gain  *in  *-0.1  *30  *0  *dB  *-0.1 OFF$" list.txt
check "an enumeration's positions" grep -q "^ *9  timing .*0 Fixed, 1 Manual, 2 Fix+Man$" list.txt
check "its presets under their full names" grep -q "^ *1  Acoustic Guitar Parallel$" list.txt

# A value as the port shows it: a number in its units (which may follow it),
# or a position's name; an enumeration takes its positions only.
while IFS='|' read -r args want; do
    eval "tool --plugin \"\$BUNDLE\" $args --list" >list.txt
    check "$args gives $want" grep -q "$want" list.txt
done <<'CASES'
--set Gain=1|^ *0  Gain  *1.00  *dB 
--set Ratio=4|^ *1  Ratio  *4.00  *:1 
--set Ratio=4:1|^ *1  Ratio  *4.00  *:1 
--set Mix=50|^ *8  Mix  *50.00  *% 
--set "Mix=50 %"|^ *8  Mix  *50.00  *% 
--set Release=1|^ *4  Release  *1.00  *s 
--set Thresh=-20|^ *2  Thresh  *-20.00  *dB 
--set threshold=-20dB|^ *2  Thresh  *-20.00  *dB 
--set Thresh=OFF|^ *2  Thresh  *OFF 
--set Timing=Manual|^ *5  Timing  *Manual 
--set timing=2|^ *5  Timing  *Fix+Man 
--set "SC HPF=80 Hz"|^ *7  SC HPF  *80  *Hz 
--set Power=0|^ *9  Power  *off 
--set Timing=Fixed --set Timing=Manual|^ *5  Timing  *Manual 
CASES
while IFS='|' read -r args message; do
    eval "expect_error \"\$args\" \"\$message\" --plugin \"\$BUNDLE\" $args in.wav out.wav"
    check "$args writes nothing" [ ! -e out.wav ]
    rm -f out.wav
done <<'CASES'
--set ratio=11|Ratio takes 2 to 10 :1
--set Mix=-0.5|Mix takes 0 to 100 %
--set Thresh=-20Hz|give a number in the port's units (-40 to 20 dB) or the name of one of its positions
--set timing=Sometimes|or the name of one of its positions
--set Timing=1.5|Timing takes one of its positions: 0 Fixed, 1 Manual, 2 Fix+Man
--set "SC HPF=100"|SC HPF takes one of its positions: 0 OFF, 80 80, 220 220
--set Power=0.5|Power takes one of its positions: 0 off, 1 on
--set gr=3|no control input named 'gr'
--set-normalised Gain=1|--set-normalised Gain=1: an LV2 plug-in has no normalised values
--set Mix=50 --set-normalised Mix=0.5|an LV2 plug-in has no normalised values
CASES
# lilv takes LV2_PATH's entries as URIs and crashed on a relative one.
(cd "$(dirname "$lv2dir")" && LV2_PATH=nowhere:$(basename "$lv2dir") tool --plugin urn:varnholt:marrowlight \
    --list >"$work/relative.txt" 2>&1)
check "a relative LV2_PATH entry" grep -q "^Marrowlight (Varnholt), urn:varnholt:marrowlight$" "$work/relative.txt"
expect_error "an unknown URI" "no LV2 plug-in of that URI" --plugin urn:varnholt:nothing in.wav
expect_error "a missing bundle" "no such LV2 bundle" --plugin missing.lv2 in.wav
check "a refused setting wrote nothing" [ ! -e out.wav ]

tool --plugin "$BUNDLE" --bench --repeats 2 --json >bench.json
check "it can be timed" grep -q '"repeats": 2, "framesPerRepeat": 480000, "medianNsPerFrame": [0-9]' bench.json

if [ "$DARC" != none ] && [ -e /usr/lib/lv2/darc.lv2/manifest.ttl ]; then
    tool --plugin "$DARC" --list >darc.txt
    check "a third-party LV2 compressor lists" grep -q "^ *3  threshold  *in  *-50  *-10  *-30  *dB" darc.txt
    tool --plugin "$DARC" --set threshold=-40 --set Ratio=1 in.wav darc.wav >/dev/null
    check "renders, changing the audio" sh -c "! $EMU '$TOOL' diff in.wav darc.wav >/dev/null"
    tool --plugin "$DARC" --set enable=off in.wav bypassed.wav >/dev/null
    check "bypasses through its enable port" tool diff in.wav bypassed.wav
    tool --plugin "$DARC" --set Threshold=-40dB --set "Attack Time=0.005 s" --list >darc-set.txt
    check "takes a value in its units, the unit after it" \
        grep -q "^ *3  Threshold  *-40.00  *dB  *0.25$" darc-set.txt
    check "and by a name with a space" grep -q "^ *5  Attack Time  *0.00  *s  *0.0404" darc-set.txt
    expect_error "refuses a value outside its port's range" "Threshold takes -50 to -10 dB" \
        --plugin "$DARC" --set threshold=-60 in.wav out.wav
    expect_error "and a toggle's value between off and on" "Enable takes one of its positions: 0 off, 1 on" \
        --plugin "$DARC" --set enable=0.5 in.wav out.wav
    check "writing nothing" [ ! -e out.wav ]
    tool --plugin "$DARC" --bench --repeats 2 --json >darc.json
    check "and is timed" grep -q '"medianNsPerFrame": [0-9]' darc.json
else
    echo "no third-party LV2 compressor in this tree (it is an x86_64 object, not for sanitizer trees)"
fi

finish
