# The summary (text and JSON) on a signal of known level, the gain
# reduction read from a plug-in's GR parameter, and the plot with and
# without gnuplot.
. "$(dirname "$0")/lib.sh"

# A sine of amplitude 0.5: peak -6.0 dBFS, RMS -9.0 dBFS. Gain 0.5 halves
# it, which the stand-in reports as 6.0 dB of gain reduction.
gen in.wav wavfloat 48000 2 1.0 0.5
tool --plugin "$FAKE" --set Gain=0.5 --compensate-latency in.wav out.wav >summary.txt
check "input level" grep -q "^input level     peak -6.0 dBFS, RMS -9.0 dBFS$" summary.txt
check "output level" grep -q "^output level    peak -12.0 dBFS, RMS -15.1 dBFS$" summary.txt
check "gain reduction from the plug-in's GR text, and how often it was read" \
    grep -q "^gain reduction  largest 6.0 dB, mean 6.00 dB (read every 512 frames, 10.7 ms)$" summary.txt
check "latency, compensated" grep -q "latency 100 frames (compensated)" summary.txt
check "speed as a real-time factor" grep -q "^speed .*x real time (1.000 s of audio in" summary.txt
check "saying what it times" grep -q "^speed .* s, reading and writing included)$" summary.txt
check "and the plug-in's process calls apart" \
    grep -q "^processing      [0-9.]*x real time ([0-9.]* s in the plug-in's process calls)$" summary.txt

rm out.wav
tool --plugin "$FAKE" --set Gain=0.5 in.wav out.wav --json >summary.json
check "--json prints one line" [ "$(wc -l <summary.json)" -eq 1 ]
input=$(json_section summary.json input)
output=$(json_section summary.json output)
gr=$(json_section summary.json gainReduction)
check "JSON input peak" [ "$(json_value "$input" peakDbfs | cut -c1-5)" = "-6.02" ]
check "JSON output file" [ "$(json_value "$output" file)" = '"out.wav"' ]
check "JSON gain reduction" [ "$(json_value "$gr" maxDb)" = 6 ]
check "JSON latency not compensated" grep -q '"latency": {"frames": 100, "compensated": false, "changedLater": false' summary.json
check "JSON real-time factor" grep -q '"realtimeFactor": [0-9]' summary.json
wall=$(sed -n 's/.*"wallSeconds": \([^,]*\),.*/\1/p' summary.json)
process=$(sed -n 's/.*"processSeconds": \([^,]*\),.*/\1/p' summary.json)
check "JSON: the plug-in's time ($process s) within the whole ($wall s)" \
    awk "BEGIN { exit !($process > 0 && $process <= $wall) }"
check "and its real-time factor" grep -q '"processRealtimeFactor": [0-9]' summary.json
check "a whole file has no warnings" grep -q '"warnings": \[\]' summary.json

# A plug-in that shows the reduction as a negative gain change: the same
# 6 dB of reduction, not -6 dB and not 0.
tool --plugin "$FAKES/fake_gr_negative.so" --set Gain=0.5 --json in.wav >negative.json
gr=$(json_section negative.json gainReduction)
check "a GR text of -6.0 reads as 6 dB of reduction" \
    eval '[ "$(json_value "$gr" maxDb)" = 6 ] && [ "$(json_value "$gr" meanDb)" = 6 ]'

tool --plugin "$FAKE" in.wav >plain.txt
check "no reduction at unity" grep -q "^gain reduction  largest 0.0 dB, mean 0.00 dB (" plain.txt
tool --plugin "$FAKE" --block 4096 --json in.wav >block.json
gr=$(json_section block.json gainReduction)
check "JSON: the reading's time resolution" [ "$(json_value "$gr" readEveryFrames)" = 4096 ]
check "in seconds too" [ "$(json_value "$gr" readEverySeconds | cut -c1-6)" = 0.0853 ]
gen silent.wav wav16 48000 1 0.5 0
gen single.wav wav16 48000 1 0.0000208
tool --plugin "$FAKE" single.wav copy.wav >single.txt
check "one channel, one frame" grep -q "^input           single.wav: WAV, 16-bit PCM, 48000 Hz, 1 channel, " single.txt
check "and one frame out" grep -q "^output          copy.wav: WAV, 16-bit PCM, 1 frame$" single.txt
tool --plugin "$FAKE" single.wav - 2>single.txt >/dev/null
check "the standard output named as such" grep -q "^output          standard output: WAV, 16-bit PCM, 1 frame$" single.txt
tool --plugin "$FAKE" silent.wav >silent.txt
check "silence reads -inf dBFS" grep -q "^input level     peak -inf dBFS, RMS -inf dBFS$" silent.txt

# NaN and infinities are counted apart, and the levels are those of the
# other samples: the sine of in.wav ending in two NaN and an infinity.
cp in.wav odd.wav
printf '\000\000\300\177\000\000\300\177\000\000\200\177' |
    dd of=odd.wav bs=1 seek=$(($(wc -c <in.wav) - 12)) conv=notrunc 2>/dev/null
tool --plugin "$FAKE" --compensate-latency odd.wav >odd.txt
while IFS='|' read -r side levels; do
    check "$side samples that are not finite are counted apart" \
        grep -q "^$side level *$levels; 3 of 96000 samples NaN or infinite, left out of both$" odd.txt
done <<'CASES'
input|peak -6.0 dBFS, RMS -9.0 dBFS
output|peak -6.0 dBFS, RMS -9.0 dBFS
CASES
tool --plugin "$FAKE" --json odd.wav >odd.json
check "in JSON too" [ "$(json_value "$(json_section odd.json input)" nonFiniteSamples)" = 3 ]

# A file cut short, its header promising more frames than it holds: the
# render takes what is there and the summary says so.
gen whole.wav wav16 48000 2 0.5
head -c 48044 whole.wav >cut.wav
tool --plugin "$FAKE" cut.wav >cut.txt
said="cut.wav: the header promises 24000 frames, the file holds 12000: it may have been cut short"
check "a file cut short renders with a warning" grep -q "^warning         $said$" cut.txt
tool --plugin "$FAKE" --json cut.wav >cut.json
check "in JSON too" grep -q "\"warnings\": \[\"$said\"\]" cut.json

# The plot: a PNG when gnuplot runs, and nothing else left beside it.
png_magic=89504e470d0a1a0a
if command -v gnuplot >/dev/null 2>&1; then
    tool --plugin "$FAKE" --set Gain=0.5 --demo --plot demo.png >/dev/null 2>plot.err
    check "a PNG is drawn" [ "$(od -An -tx1 -N8 demo.png | tr -d ' \n')" = $png_magic ]
    check "without leaving its script and data" eval '[ ! -e demo.gp ] && [ ! -e demo.dat ]'
    check "and quietly" [ ! -s plot.err ]
fi

# Files of 0 and 1 frames plot quietly too.
if command -v gnuplot >/dev/null 2>&1; then
    for frames in 0 1; do
        gen tiny$frames.wav wav16 8000 1 "$(awk "BEGIN { print $frames / 8000 }")"
        tool --plugin "$FAKE" --plot tiny$frames.png tiny$frames.wav >/dev/null 2>tiny.err
        check "a $frames-frame file plots" [ "$(od -An -tx1 -N8 tiny$frames.png | tr -d ' \n')" = $png_magic ]
        check "without a word from gnuplot" [ ! -s tiny.err ]
    done
fi

# The plot spans the whole file in 10 ms windows, whatever the block: an
# 8 s file in blocks of a second ends at 8 s, with 800 windows and the end.
gen eight.wav wav16 8000 1 8
PATH=/nonexistent $EMU "$TOOL" --plugin "$FAKE" --block 8000 --plot eight.png eight.wav >/dev/null 2>&1
check "the axis spans the file" grep -q "^set xrange \[0:8.000000\]$" eight.gp
check "the data reaches its end" [ "$(tail -1 eight.dat | cut -d' ' -f1)" = 8.000000 ]
check "in 10 ms windows" [ "$(grep -vc '^#' eight.dat)" -eq 801 ]

# Without gnuplot the render still succeeds and leaves the script and data.
PATH=/nonexistent $EMU "$TOOL" --plugin "$FAKE" --demo later.wav --plot later.png >/dev/null 2>later.err
status=$?
check "a render without gnuplot succeeds" eval '[ "$status" -eq 0 ] && [ -s later.wav ]'
check "and says why there is no picture" grep -q "gnuplot is not installed (Debian package gnuplot-nox)" later.err
check "and how to draw it" grep -q "run 'gnuplot later.gp' to draw later.png" later.err
check "leaving the script and the data" eval '[ -s later.gp ] && [ -s later.dat ]'
if command -v gnuplot >/dev/null 2>&1; then
    gnuplot later.gp
    check "from which gnuplot draws the picture" [ "$(od -An -tx1 -N8 later.png | tr -d ' \n')" = $png_magic ]
fi

finish
