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

# 8-bit sources: WAV holds them unsigned, FLAC signed, and either way the
# samples come back as they were.
gen in8.wav wav8 44100 2 0.2
tool --plugin "$FAKE" --compensate-latency in8.wav out8.flac >/dev/null
check "8-bit WAV into FLAC" tool diff in8.wav out8.flac
check "as 8-bit FLAC" sh -c "$EMU '$TOOL' --plugin '$FAKE' out8.flac | grep -q 'FLAC, 8-bit PCM'"

# --bits: a depth below the input's is dithered (TPDF, from a fixed seed),
# one above it or equal is not.
tool --plugin "$FAKE" --compensate-latency --bits 16 in.wav d16.wav >summary.txt
check "--bits 16 from float says it dithered" grep -q "^output .*WAV, 16-bit PCM, 14400 frames, TPDF dither" summary.txt
tool diff in.wav d16.wav >dither.txt
check "the dither is a step either way at most" grep -q "^largest difference: -8[7-9]\.[0-9] dBFS" dither.txt
check "and its noise is TPDF's, half a step RMS" grep -q "^RMS of the difference: -96\.[2-4] dBFS" dither.txt
rm -f again.wav
tool --plugin "$FAKE" --compensate-latency --bits 16 in.wav again.wav >/dev/null
check "the same on every run" cmp -s d16.wav again.wav
# Silence dithered: the noise alone, from integer arithmetic and exact
# float steps, so every target writes these very bytes.
gen silent.wav wavfloat 44100 2 0.1 0
tool --plugin "$FAKE" --bits 16 silent.wav noise.wav >/dev/null
check "and on every target" [ "$(cksum <noise.wav)" = "296855313 17684" ]
tool --plugin "$FAKE" --compensate-latency --bits 24 in16.wav up.wav >summary.txt
check "a deeper output is not dithered" sh -c "! grep -q dither summary.txt"
check "and keeps the values" tool diff in16.wav up.wav
tool --plugin "$FAKE" up.wav --json >summary.json
check "as 24-bit PCM" [ "$(json_value "$(json_section summary.json input)" format)" = '"WAV, 24-bit PCM"' ]
expect_error "--bits 8" "--bits 8: give 16 or 24" --plugin "$FAKE" --bits 8 in.wav b8.wav
expect_error "--bits and --float" "--float and --bits both choose the samples" \
    --plugin "$FAKE" --bits 16 --float in.wav b.wav

# '-' reads the standard input and writes the standard output, in any
# container (the summary then goes to the standard error).
tool --plugin "$FAKE" --compensate-latency - - <in.wav >piped.wav 2>piped.err
check "a render from a pipe to a pipe" tool diff in.wav piped.wav
check "with the summary on the standard error" grep -q "^input           standard input: WAV, 32-bit float" piped.err
gen inflac.flac flac16 44100 1 0.2
cat inflac.flac | tool --plugin "$FAKE" --compensate-latency - - >piped.flac 2>/dev/null
check "FLAC through pipes keeps FLAC" tool diff inflac.flac piped.flac

# A compressor's make-up gain can push samples past full scale: integer
# files must clip them, not wrap them around into loud clicks.
gen loud.wav wav16 44100 2 0.5 0.9
tool --plugin "$FAKE" --set Gain=2 --compensate-latency loud.wav doubled.wav >summary.txt
check "the summary says the output clipped" grep -q "clipped to full scale" summary.txt
tool --plugin "$FAKE" doubled.wav --json >summary.json
rms=$(json_value "$(json_section summary.json input)" rmsDbfs)
check "clipped samples stay near full scale (RMS $rms dBFS)" awk "BEGIN { exit !($rms > -2) }"
# A float file holds what lies past full scale: nothing is clipped, and the
# summary must not say so.
tool --plugin "$FAKE" --set Gain=2 --compensate-latency --float loud.wav doubled.f.wav >summary.txt
check "a float output is not said to clip" sh -c '! grep -q "clipped" summary.txt'
tool --plugin "$FAKE" doubled.f.wav --json >summary.json
peak=$(json_value "$(json_section summary.json input)" peakDbfs)
check "and keeps its samples past full scale (peak $peak dBFS)" awk "BEGIN { exit !($peak > 3) }"

finish
