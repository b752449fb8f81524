# The tool is a real host, not one tuned to our own object: Debian's
# stereo compressor from lsp-plugins-vst (an x86_64 object, so native only)
# lists, renders, bypasses exactly, keeps its state in presets and times.
. "$(dirname "$0")/lib.sh"

if [ "$TARGET" != native ] || [ ! -e "$LSP" ]; then
    echo "skipped: the third-party compressor is an x86_64 object ($LSP)"
    exit 77
fi

tool --plugin "$LSP" --list >list.txt
check "its name and vendor" grep -q "^Compressor Stereo (LSP VST), ID " list.txt
check "its parameter table" [ "$(grep -c '^ *[0-9][0-9]*  ' list.txt)" -ge 30 ]
check "names, value texts and labels" grep -q "^ *2  g_out  *0.00  *dB  *0.57" list.txt

tool --demo in.wav --plugin "$FAKE" --compensate-latency >/dev/null
tool --plugin "$LSP" in.wav compressed.wav >summary.txt
check "a render through it" [ -s compressed.wav ]
check "which changes the audio" sh -c "! $EMU '$TOOL' diff in.wav compressed.wav >/dev/null"
check "with no gain reduction reading to report" grep -q "not reported by the plug-in" summary.txt
tool --plugin "$LSP" --set bypass=on in.wav bypassed.wav >/dev/null
check "its bypass passes the input unchanged" tool diff in.wav bypassed.wav

# Its state (with a raised output gain) goes into a preset and comes back.
tool --plugin "$LSP" --set-normalised g_out=0.7 --save-preset lsp.fxp 2>/dev/null >/dev/null
check "a preset of its state" [ "$(od -An -c -N4 lsp.fxp | tr -d ' ')" = CcnK ]
tool --plugin "$LSP" --load-preset lsp.fxp --list 2>/dev/null >loaded.txt
check "loads back into it" grep -q "^ *2  g_out  *17.98  *dB  *0.7" loaded.txt
tool --plugin "$FAKE" --save-preset fake.fxp >/dev/null
tool --plugin "$LSP" --load-preset fake.fxp in.wav >/dev/null 2>refused.err
check "and another plug-in's preset is refused" grep -q "a preset of another plug-in (ID TDLY)" refused.err

# Its limiter reports its latency only once active; compensated, a quiet
# sine it leaves alone comes out aligned to the input, bit for bit.
limiter=$(dirname "$LSP")/limiter-stereo.so
gen quiet.wav wavfloat 48000 2 0.5 0.1
tool --plugin "$limiter" --compensate-latency --json quiet.wav limited.wav >limited.json
check "the limiter's late latency is compensated" grep -q '"latency": {"frames": [1-9][0-9]*, "compensated": true' limited.json
check "so its output lines up with the input" tool diff quiet.wav limited.wav
# Its mono compressor takes a stereo file once per channel; bypassed, both
# channels come through unchanged.
tool --plugin "$(dirname "$LSP")/compressor-mono.so" --set bypass=on quiet.wav mono.wav >mono.txt
check "a mono plug-in runs once per channel" grep -q "one instance per channel" mono.txt
check "and keeps both channels" tool diff quiet.wav mono.wav

# Debian's zam-plugins export only the older entry point, main.
zam=/usr/lib/vst/ZamComp-vst.so
if [ -e "$zam" ]; then
    tool --plugin "$zam" --list >zam.txt
    check "an older plug-in loads through main" grep -q "^entry point main$" zam.txt
    check "a render through it" tool --plugin "$zam" quiet.wav zam.wav
else
    echo "skip: $zam is not installed (Debian package zam-plugins)"
fi

tool --plugin "$LSP" --bench --repeats 3 --json >bench.json
check "and it can be timed" grep -q '"repeats": 3, "framesPerRepeat": 480000, "medianNsPerFrame": [0-9]' bench.json

finish
