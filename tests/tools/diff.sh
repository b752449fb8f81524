# diff: the largest difference and its RMS in dBFS, and an exit status that
# scripts can use: 0 within the tolerance, 1 above it, 2 when the files
# cannot be compared.
. "$(dirname "$0")/lib.sh"

# status ARGS...: the exit status of the tool.
status() { tool "$@" >/dev/null 2>&1; echo $?; }

gen a.wav wavfloat 48000 2 0.5 0.5
tool diff a.wav a.wav >same.txt
check "a file against itself is identical" grep -q "^identical: 24000 frames, 2 channels" same.txt
check "identical files exit 0" [ "$(status diff a.wav a.wav)" = 0 ]

# Half the level (Gain 0.5): the difference is a sine of amplitude
# 0.25, so its peak is -12.04 dBFS and its RMS 3.01 dB lower.
tool --plugin "$FAKE" --set Gain=0.5 --compensate-latency a.wav half.wav >/dev/null
tool diff a.wav half.wav >half.txt
check "the largest difference in dBFS" grep -q "^largest difference: -12.0 dBFS" half.txt
check "the RMS of the difference in dBFS" grep -q "^RMS of the difference: -15.1 dBFS" half.txt
check "above the default tolerance exits 1" [ "$(status diff a.wav half.wav)" = 1 ]
check "within a looser tolerance exits 0" [ "$(status diff a.wav half.wav --tolerance -11)" = 0 ]
check "above a tighter one exits 1" [ "$(status diff a.wav half.wav --tolerance -13)" = 1 ]
tool diff a.wav half.wav --json >half.json
check "--json gives the figures" grep -q '"largestDifferenceDbfs": -12.04' half.json
check "--json says whether it is within" grep -q '"withinTolerance": false' half.json
tool --json diff a.wav half.wav >before.json
check "--json before diff works too" cmp -s before.json half.json

# 24-bit rounding of float samples is far below the default tolerance.
gen c24.wav wav24 48000 2 0.5 0.5
check "24-bit rounding is within the default tolerance" [ "$(status diff a.wav c24.wav)" = 0 ]
tool diff a.wav c24.wav >rounding.txt
check "but it is reported as a difference" grep -q "^largest difference: -1[3-9][0-9]" rounding.txt

# Samples that are not finite: equal infinities are equal and NaN equals
# NaN; anything else differs without bound.
# last FILE BYTES: a.wav with its last sample replaced by the float BYTES.
last() { cp a.wav $1; printf "$2" | dd of=$1 bs=1 seek=$(($(wc -c <a.wav) - 4)) conv=notrunc 2>/dev/null; }
last inf.wav '\000\000\200\177'
last minus.wav '\000\000\200\377'
last nan.wav '\000\000\300\177'
while read -r x y want first; do
    tool diff $x $y >special.txt
    got=$?
    check "$x against $y: $first, exit $want" \
        eval '[ $got -eq $want ] && [ "$(cut -d: -f1 special.txt | head -1)" = "$first" ]'
done <<'CASES'
inf.wav inf.wav 0 identical
nan.wav nan.wav 0 identical
inf.wav minus.wav 1 largest difference
inf.wav a.wav 1 largest difference
nan.wav a.wav 1 largest difference
nan.wav inf.wav 1 largest difference
CASES

gen short.wav wavfloat 48000 2 0.4
gen mono.wav wavfloat 48000 1 0.5
tool diff mono.wav mono.wav >one.txt
check "one channel is one channel" grep -q "^identical: 24000 frames, 1 channel, every" one.txt
gen slow.wav wavfloat 44100 2 0.5
expect_error "different lengths" "different lengths (24000 and 19200 frames)" diff a.wav short.wav
expect_error "different channel counts" "different channel counts (2 and 1)" diff a.wav mono.wav
expect_error "different rates" "different sample rates (48000 and 44100 Hz)" diff a.wav slow.wav
expect_error "a missing file" "missing.wav" diff a.wav missing.wav
expect_error "one file only" "diff compares two files" diff a.wav
check "files that cannot be compared exit 2" [ "$(status diff a.wav short.wav)" = 2 ]

finish
