# --bench: any plug-in, a fixed signal at 48 kHz in blocks of 512 (or
# --block), the
# median and minimum cost per stereo frame over the repeats, and the
# real-time factor. Only the form and the consistency of the figures are
# checked here; their size depends on the machine.
. "$(dirname "$0")/lib.sh"

tool --plugin "$FAKE" --bench --repeats 3 >bench.txt
check "names the plug-in" grep -q "^Fake Delay, ID TDLY, version 1$" bench.txt
check "describes the run" grep -q "^3 repeats of 480000 stereo frames at 48000 Hz in blocks of 512$" bench.txt
tool --plugin "$FAKE" --bench --repeats 1 --block 64 >bench.txt
check "in the blocks asked for" grep -q "^1 repeat of 480000 stereo frames at 48000 Hz in blocks of 64$" bench.txt
check "ns per frame" grep -q "^ns per stereo frame: median [0-9.]*, minimum [0-9.]*$" bench.txt
check "real-time factor" grep -q "^real-time factor: [0-9.]*x (median)$" bench.txt

tool --plugin "$PLUGIN" --bench --repeats 1 --json >bench.json
median=$(sed -n 's/.*"medianNsPerFrame": \([^,]*\),.*/\1/p' bench.json)
minimum=$(sed -n 's/.*"minNsPerFrame": \([^,]*\),.*/\1/p' bench.json)
factor=$(sed -n 's/.*"realtimeFactor": \([^,}]*\).*/\1/p' bench.json)
check "our plug-in is timed too" eval '[ -n "$median" ] && [ -n "$factor" ]'
check "the minimum is not above the median" awk "BEGIN { exit !($minimum <= $median && $minimum > 0) }"
check "the factor follows from the median" \
    awk "BEGIN { f = 1e9 / 48000 / $median; exit !(f > 0.999 * $factor && f < 1.001 * $factor) }"

expect_error "zero repeats" "--repeats 0: give a number from 1 to 10000" --plugin "$FAKE" --bench --repeats 0
expect_error "repeats without --bench" "--repeats belongs to --bench" --plugin "$FAKE" --repeats 2 --demo
expect_error "settings with --bench" "it takes no --program, --set or presets" --plugin "$FAKE" --bench --set Gain=1

finish
