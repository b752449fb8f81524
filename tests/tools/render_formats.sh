# Renders through the stand-in delay (Gain 0.5 = unity) in every container
# and encoding the tool takes, mono and stereo, and at awkward block sizes.
# With the latency compensated the output must be the input bit for bit, in
# the input's own format.
. "$(dirname "$0")/lib.sh"

ext_of() { case $1 in wav*) echo wav ;; aiff*) echo aiff ;; flac*) echo flac ;; esac; }
name_of() {
    case $1 in
    wav16) echo "WAV, 16-bit PCM" ;; wav24) echo "WAV, 24-bit PCM" ;; wavfloat) echo "WAV, 32-bit float" ;;
    aiff16) echo "AIFF, 16-bit PCM" ;; aiff24) echo "AIFF, 24-bit PCM" ;;
    flac16) echo "FLAC, 16-bit PCM" ;; flac24) echo "FLAC, 24-bit PCM" ;;
    esac
}

for type in wav16 wav24 wavfloat aiff16 aiff24 flac16 flac24; do
    ext=$(ext_of $type)
    for channels in 1 2; do
        case="$type, $channels channel(s)"
        rm -f in.$ext out.$ext
        gen in.$ext $type 44100 $channels 0.5
        if ! tool --plugin "$FAKE" --compensate-latency in.$ext out.$ext >/dev/null; then
            fail "$case: render failed"
            continue
        fi
        check "$case: output equals input" tool diff in.$ext out.$ext
        tool --plugin "$FAKE" out.$ext --json >summary.json
        input=$(json_section summary.json input)
        check "$case: output keeps the format" [ "$(json_value "$input" format)" = "\"$(name_of $type)\"" ]
        check "$case: output keeps the channels" [ "$(json_value "$input" channels)" = "$channels" ]
        check "$case: output keeps the rate" [ "$(json_value "$input" sampleRateHz)" = 44100 ]
        check "$case: output keeps the length" [ "$(json_value "$input" frames)" = 22050 ]
    done
done

# The latency (100 frames) is larger than some blocks and smaller than
# others: trimming and flushing must cross block boundaries correctly.
gen in.wav wavfloat 48000 2 0.3
for block in 1 99 100 101 512 4096; do
    rm -f out.wav
    tool --plugin "$FAKE" --compensate-latency --block $block in.wav out.wav >/dev/null &&
        check "block $block: compensated output equals input" tool diff in.wav out.wav ||
        fail "block $block: render failed"
done

# Without compensation the output has the input's length and starts late.
rm -f out.wav
tool --plugin "$FAKE" in.wav out.wav --json >summary.json
check "uncompensated output keeps the length" \
    [ "$(json_value "$(json_section summary.json output)" frames)" = 14400 ]
check "uncompensated output is delayed" sh -c "! $EMU '$TOOL' diff in.wav out.wav >/dev/null"

# --float turns integer input into float output with the same values.
gen in16.wav wav16 44100 2 0.2
tool --plugin "$FAKE" --compensate-latency --float in16.wav float.wav >/dev/null
tool --plugin "$FAKE" float.wav --json >summary.json
check "--float writes 32-bit float" \
    [ "$(json_value "$(json_section summary.json input)" format)" = '"WAV, 32-bit float"' ]
check "--float keeps the values" tool diff in16.wav float.wav

# A compressor's make-up gain can push samples past full scale: integer
# files must clip them, not wrap them around into loud clicks.
gen loud.wav wav16 44100 2 0.5 0.9
tool --plugin "$FAKE" --set Gain=1 --compensate-latency loud.wav doubled.wav >summary.txt
check "the summary says the output clipped" grep -q "clipped to full scale" summary.txt
tool --plugin "$FAKE" doubled.wav --json >summary.json
rms=$(json_value "$(json_section summary.json input)" rmsDbfs)
check "clipped samples stay near full scale (RMS $rms dBFS)" awk "BEGIN { exit !($rms > -2) }"
# A float file holds what lies past full scale: nothing is clipped, and the
# summary must not say so.
tool --plugin "$FAKE" --set Gain=1 --compensate-latency --float loud.wav doubled.f.wav >summary.txt
check "a float output is not said to clip" sh -c '! grep -q "clipped" summary.txt'
tool --plugin "$FAKE" doubled.f.wav --json >summary.json
peak=$(json_value "$(json_section summary.json input)" peakDbfs)
check "and keeps its samples past full scale (peak $peak dBFS)" awk "BEGIN { exit !($peak > 3) }"

# A bare plug-in name is a file in the working folder, as any other name on
# the command line is.
cp "$FAKE" here.so
check "--plugin with a bare name in the working folder" tool --plugin here.so loud.wav

finish
