# The mono and side-chain plug-ins through the tool: --sidechain feeds a key
# file to a plug-in's side-chain input (Marrowlight SC's, by VST 2 and by
# LV2), refuses what cannot be fed, and a mono file through the mono
# plug-in is one instance; --list names the variant.
. "$(dirname "$0")/lib.sh"

DIR=$(dirname "$PLUGIN")
SC=$DIR/MarrowlightSC.so
MONO=$DIR/MarrowlightMono.so
# LV2_PATH names a folder holding only a copy of the build's bundle, on a
# tmpfs: a 32-bit lilv under qemu-user lists nothing on ext4.
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=$work
lv2dir=$(mktemp -d "$base/marrowlight-lv2.XXXXXX")
trap 'rm -rf "$work" "$lv2dir"' EXIT
cp -R "$DIR/Marrowlight.lv2" "$lv2dir/"
export LV2_PATH=$lv2dir

gen in.wav wavfloat 48000 2 2 0.3
gen one.wav wavfloat 48000 1 2 0.3
gen three.wav wavfloat 48000 3 2 0.3
gen burst.wav wavfloat 48000 1 2 0.9 0.5 0.5
gen silent.wav wavfloat 48000 1 2 0.0
gen short.wav wavfloat 48000 1 1.5 0.9
gen slow.wav wavfloat 44100 1 2 0.9

# --list names the variant and its side-chain input.
tool --plugin "$SC" --list >sc.txt
check "--list names the side-chain plug-in" grep -q "^Marrowlight SC (Varnholt), ID QMRS" sc.txt
check "and its key inputs" grep -q "^4 inputs (the last 2 a side-chain input), 2 outputs" sc.txt
tool --plugin "$MONO" --list >mono.txt
check "--list names the mono plug-in" \
    eval 'grep -q "^Marrowlight Mono (Varnholt), ID QMRM" mono.txt && grep -q "^1 input, 1 output" mono.txt'
tool --plugin urn:varnholt:marrowlight-sc --list --json >sc.json
check "and in JSON, by LV2" \
    eval 'grep -q "\"name\": \"Marrowlight SC\"" sc.json && grep -q "\"keyInputs\": 2" sc.json'

# The bundle's folder opens the plug-in named as the bundle is; a bundle of
# several named for none of them is refused, with the first URIs it holds.
tool --plugin "$DIR/Marrowlight.lv2" --list >bundle.txt
check "the bundle's folder opens the stereo plug-in" \
    grep -q "^Marrowlight (Varnholt), urn:varnholt:marrowlight$" bundle.txt
cp -R "$DIR/Marrowlight.lv2" Other.lv2
expect_error "a bundle of several plug-ins, named for none" \
    "Other.lv2: the bundle describes 3 LV2 plug-ins (urn:varnholt:marrowlight, urn:varnholt:marrowlight-mono, urn:varnholt:marrowlight-sc); give the URI" \
    --plugin Other.lv2 --list

# What cannot be fed is refused, and nothing is written.
expect_error "a plug-in without a side-chain input" "the plug-in has no side-chain input (2 inputs, 2 outputs)" \
    --plugin "$PLUGIN" --sidechain burst.wav in.wav out.wav
expect_error "a key of another rate" "slow.wav: sample rate 44100 Hz, the in.wav is 48000 Hz; resample the key" \
    --plugin "$SC" --sidechain slow.wav in.wav out.wav
expect_error "a key shorter than the input" "short.wav: 72000 frames, shorter than the in.wav's 96000; give a key at least as long" \
    --plugin "$SC" --sidechain short.wav in.wav out.wav
expect_error "a key of three channels" "three.wav: 3 channels; a key is mono or stereo" \
    --plugin "$SC" --sidechain three.wav in.wav out.wav
expect_error "a missing key" "missing.wav: No such file" --plugin "$SC" --sidechain missing.wav in.wav out.wav
expect_error "a key from the standard input" "the key is read from a file, not the standard input" \
    --plugin "$SC" --sidechain - in.wav out.wav
expect_error "a key for --list" "--list reads no audio" --plugin "$SC" --sidechain burst.wav --list
check "none of them wrote an output" eval '[ ! -e out.wav ]'

# Ext: a silent key reduces nothing, a burst does; Int ignores the key. In
# both formats, alike.
for where in "$SC" urn:varnholt:marrowlight-sc; do
    tool --plugin "$where" --set "SC Src=Ext" --sidechain silent.wav --json in.wav >silent.json
    check "$where: Ext with a silent key reduces nothing" grep -q '"maxDb": 0,' silent.json
    tool --plugin "$where" --set "SC Src=Ext" --sidechain burst.wav --json in.wav >burst.json
    largest=$(sed -n 's/.*"maxDb": \([0-9.]*\).*/\1/p' burst.json)
    check "$where: a key burst reduces the input ($largest dB)" \
        eval '[ -n "$largest" ] && [ "${largest%%.*}" -ge 3 ]'
done
tool --plugin "$SC" --set "SC Src=Ext" --sidechain burst.wav in.wav vst.wav >/dev/null
tool --plugin urn:varnholt:marrowlight-sc --set "SC Src=Ext" --sidechain burst.wav in.wav lv2.wav >/dev/null
check "both formats duck alike, bit for bit" tool diff vst.wav lv2.wav

# Ext keyed by the input itself is Int, and Int is the stereo plug-in.
tool --plugin "$SC" --set "SC Src=Ext" --sidechain in.wav in.wav self.wav >/dev/null
tool --plugin "$SC" --sidechain burst.wav in.wav int.wav >/dev/null
tool --plugin "$PLUGIN" in.wav stereo.wav >/dev/null
check "Ext keyed by the input is Int" tool diff self.wav int.wav
check "and Int is the stereo plug-in" tool diff int.wav stereo.wav

# A mono file through the mono plug-in: one instance, the stereo plug-in's
# sound on one channel.
tool --plugin "$MONO" --json one.wav m.wav >m.json
check "a mono file through the mono plug-in is one instance" grep -q '"instances": 1' m.json
tool --plugin "$PLUGIN" one.wav s.wav >/dev/null
check "and sounds as the stereo plug-in given it on both channels" tool diff m.wav s.wav

finish
