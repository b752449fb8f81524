# The render tool on CLAP: our object by path, and by its id through
# CLAP_PATH and ~/.clap, renders every sample as the VST 2 object does
# (programs by number and name, settings as the plug-in shows them, latency
# compensation); lists its parameters and presets, reports its gain
# reduction from the GR reading, refuses bad settings, and times. The mono
# and side-chain plug-ins of the same object, by id, render as their VST 2
# objects do too (a mono file through one instance, a key through
# --sidechain), and --list names them and the key input.
. "$(dirname "$0")/../tools/lib.sh"
CLAP=$8
id=com.varnholt.marrowlight

# same DESC VST2_ARGS -- CLAP_ARGS: both renders of $input, every sample the
# same (the arguments are read by the shell again: quote a space in one),
# the VST 2 one by the object $vst2; the CLAP render with the
# environment in $envs.
envs=
input=in.wav
vst2=$PLUGIN
same() {
    desc=$1
    shift
    vst="" clap=""
    while [ "$1" != "--" ]; do vst="$vst $1"; shift; done
    shift
    clap="$*"
    # shellcheck disable=SC2086
    if ! eval "tool --plugin \"\$vst2\" --force $vst \"\$input\" vst.wav" >vst.txt 2>&1; then
        fail "$desc: the VST 2 render failed: $(cat vst.txt)"
        return
    fi
    # shellcheck disable=SC2086
    if ! eval "env $envs $EMU \"\$TOOL\" --force $clap \"\$input\" clap.wav" >clap.txt 2>&1; then
        fail "$desc: the CLAP render failed: $(cat clap.txt)"
        return
    fi
    result=$(tool diff vst.wav clap.wav --tolerance -1000)
    if echo "$result" | grep -q '^identical:'; then pass "$desc"; else fail "$desc: $result"; fi
}

gen in.wav wavfloat 44100 2 1.0 0.9
gen silent.wav wavfloat 44100 1 1.0 0.0
mkdir -p search home/.clap
cp "$CLAP" search/
cp "$CLAP" home/.clap/
cp "$PLUGIN" fake.clap

same "factory program 0, the object by path" -- --plugin "$CLAP"
envs="CLAP_PATH=$work/nowhere:$work/search"
same "the plug-in by id on CLAP_PATH" -- --plugin $id
envs="HOME=$work/home CLAP_PATH="
same "the plug-in by id in ~/.clap" -- --plugin $id
envs=
same "a program by number" --program 3 -- --plugin "$CLAP" --program 3
same "a program by its full name" --program 3 -- --plugin "$CLAP" --program "'Lead Vocal Smooth'"
same "settings as the plug-in shows them" --set Ratio=10 --set Mix=50% --set Timing=Manual --set Version=vintage \
    -- --plugin "$CLAP" --set Ratio=10 --set Mix=50% --set Timing=Manual --set Version=vintage
same "latency compensated" --compensate-latency -- --plugin "$CLAP" --compensate-latency
check "the latency it compensated" grep -q "latency 4 frames (compensated)" clap.txt
check "its gain reduction, read from the GR reading" grep -q "^gain reduction  largest [1-9]" clap.txt

# The object's other two plug-ins, by id.
DIR=$(dirname "$PLUGIN")
gen one.wav wavfloat 44100 1 1.0 0.9
gen key.wav wavfloat 44100 1 1.0 0.9 0.3 0.3
envs="CLAP_PATH=$work/search"
input=one.wav vst2=$DIR/MarrowlightMono.so
same "Marrowlight Mono, a mono file" -- --plugin $id-mono
same "Marrowlight Mono, a program" --program 7 -- --plugin $id-mono --program 7
input=in.wav vst2=$DIR/MarrowlightSC.so
same "Marrowlight SC keyed by its input" --program 2 -- --plugin $id-sc --program 2
same "Marrowlight SC keyed by --sidechain" --set "'SC Src=Ext'" --sidechain key.wav \
    -- --plugin $id-sc --set "'SC Src=Ext'" --sidechain key.wav
largest=$(sed -n 's/^gain reduction  largest \([0-9]*\).*/\1/p' clap.txt)
check "the key's burst reduced it (largest ${largest:-none} dB)" eval '[ -n "$largest" ] && [ "$largest" -ge 3 ]'
same "Marrowlight SC, a silent key at Ext" --set "'SC Src=Ext'" --sidechain silent.wav \
    -- --plugin $id-sc --set "'SC Src=Ext'" --sidechain silent.wav
check "a silent key reduces nothing" grep -q "^gain reduction  largest 0\.0 dB" clap.txt
envs= input=in.wav vst2=$PLUGIN
CLAP_PATH=$work/search tool --plugin $id-mono --json one.wav m.json.wav >m.json
check "a mono file through Marrowlight Mono is one instance" grep -q '"instances": 1' m.json
CLAP_PATH=$work/search tool --plugin $id-sc --list >sc.txt
check "--list names Marrowlight SC" grep -q "^Marrowlight SC (Varnholt), com.varnholt.marrowlight-sc$" sc.txt
check "and its key input" grep -q "^4 inputs (the last 2 a side-chain input), 2 outputs" sc.txt
CLAP_PATH=$work/search tool --plugin $id-mono --list >mono.txt
check "--list names Marrowlight Mono, one channel each way" \
    eval 'grep -q "^Marrowlight Mono (Varnholt), com.varnholt.marrowlight-mono$" mono.txt && grep -q "^1 input, 1 output" mono.txt'
export CLAP_PATH="$work/search"
expect_error "a key for Marrowlight Mono" "(com.varnholt.marrowlight-mono): the plug-in has no side-chain input (1 input, 1 output), so --sidechain has nowhere to go; give one that has, such as com.varnholt.marrowlight-sc" \
    --plugin $id-mono --sidechain key.wav one.wav out.wav
unset CLAP_PATH
check "which wrote nothing" [ ! -e out.wav ]

tool --plugin "$CLAP" --list >list.txt
check "the object's path opens Marrowlight, its first plug-in" grep -q "^Marrowlight (Varnholt), com.varnholt.marrowlight$" list.txt
check "and its inputs" grep -q "^2 inputs, 2 outputs" list.txt
check "its latency before any audio" grep -q "latency 4 frames" list.txt
check "its entry point" grep -q "^entry point clap_entry$" list.txt
check "a setting with its text and unit" grep -q "^ *2  Thresh  *-10.5  *dB " list.txt
check "the host bypass" grep -q "^ *18  Host Bypass  *OFF " list.txt
check "a stepped setting's positions" grep -q "^ *7  7  *in  *0  *2  *2  *0 OFF, 1 80, 2 220$" list.txt
check "a reading as an output" grep -q "^ *11  11  *out  *0  *30 " list.txt
check "its presets under their full names" grep -q "^ *1  Acoustic Guitar Parallel$" list.txt

# A value as the plug-in shows it, with or without its unit, or a detent's name.
while IFS='|' read -r args want; do
    eval "tool --plugin \"\$CLAP\" $args --list" >list.txt
    check "$args gives $want" grep -q "$want" list.txt
done <<'CASES'
--set Gain=1|^ *0  Gain  *1.0  *dB 
--set "Gain=1 dB"|^ *0  Gain  *1.0  *dB 
--set Ratio=4:1|^ *1  Ratio  *4.0:1 
--set "Mix=50 %"|^ *8  Mix  *50  *% 
--set Thresh=-20dB|^ *2  Thresh  *-20.0  *dB 
--set Thresh=OFF|^ *2  Thresh  *OFF 
--set timing=2|^ *5  Timing  *Fix+Man 
--set "SC HPF=80 Hz"|^ *7  SC HPF  *80 
--set "SC HPF=OFF"|^ *7  SC HPF  *OFF 
--set Power=OFF|^ *9  Power  *OFF 
--program 5 --set Gain=3|^ *0  Gain  *3.0  *dB 
CASES
while IFS='|' read -r args message; do
    eval "expect_error \"\$args\" \"\$message\" --plugin \"\$CLAP\" $args in.wav out.wav"
    check "$args writes nothing" [ ! -e out.wav ]
    rm -f out.wav
done <<'CASES'
--set ratio=11|Ratio takes 2 to 10
--set Thresh=-20Hz|give a number in the port's units (-40 to 20 dB)
--set Timing=1.5|Timing takes one of its positions: 0 Fixed, 1 Manual, 2 Fix+Man
--set gr=3|no control input named 'gr'
--set-normalised Gain=1|a CLAP plug-in has no normalised values
--program 12|
CASES
# The search loads what it finds, and some plug-ins in /usr/lib/clap talk on
# stderr (and leak, which a sanitizer tree reports): the tool's line is one
# of those it writes.
HOME=$work/home CLAP_PATH=$work/search tool --plugin com.varnholt.nothing in.wav >/dev/null 2>unknown.txt
status=$?
check "an unknown id is refused, saying where it looked" eval '[ $status -ne 0 ] &&
    grep -q "^marrowlight-render: no CLAP plug-in with the id com.varnholt.nothing in $work/search, $work/home/.clap, /usr/lib/clap; " unknown.txt'
expect_error "a missing object" "missing.clap: No such file" --plugin missing.clap in.wav
expect_error "an object that is no CLAP plug-in" "no clap_entry symbol; not a CLAP plug-in" \
    --plugin "$work/fake.clap" in.wav
check "a refused setting wrote nothing" [ ! -e out.wav ]

tool --plugin "$CLAP" --list --json >list.json
check "the JSON list names the id" grep -q '"id": "com.varnholt.marrowlight"' list.json
tool --plugin "$CLAP" --bench --repeats 2 --json >bench.json
check "it can be timed" grep -q '"repeats": 2, "framesPerRepeat": 480000, "medianNsPerFrame": [0-9]' bench.json

# A third-party CLAP compressor from Debian (the ZAM plug-ins' stereo one),
# on this machine's architecture only.
ZAM=/usr/lib/clap/ZamCompX2.clap
if [ "$TARGET" = native ] && [ -e "$ZAM" ]; then
    tool --plugin "$ZAM" --list >zam.txt 2>&1
    check "a third-party CLAP compressor lists" grep -q "^ *4  Threshold " zam.txt
    tool --plugin "$ZAM" --set Threshold=-40 --set Ratio=10 in.wav zam.wav >/dev/null 2>&1
    check "renders, changing the audio" eval '[ -e zam.wav ] && ! tool diff in.wav zam.wav >/dev/null'
fi

finish
