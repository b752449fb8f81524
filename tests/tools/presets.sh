# .fxp presets through the stand-in: the file's exact header, a round trip
# that restores the state, and a refusal with a reason for every damaged,
# foreign or unwanted preset, each leaving the plug-in as it was.
. "$(dirname "$0")/lib.sh"

gen in.wav wav16 44100 2 0.1
# bytes FILE OFFSET COUNT: those bytes in hex, no spaces.
bytes() { od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }
# patch FILE OFFSET HEX: overwrites bytes in place.
patch() {
    octal=""
    for byte in $(echo "$3" | sed 's/../& /g'); do octal="$octal\\$(printf %03o $((0x$byte)))"; done
    printf "$octal" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}

tool --plugin "$FAKE" --program "Half Level" --set Stall=on --save-preset half.fxp >saved.txt
check "a preset saved without rendering" grep -q "saved half.fxp: 72 bytes" saved.txt
check "file size: header and the 12-byte chunk" [ "$(wc -c <half.fxp)" -eq 72 ]
check "CcnK, byte size 64, FPCh, version 1" [ "$(bytes half.fxp 0 16)" = 43636e4b000000404650436800000001 ]
check "fx ID TDLY, version 1, 3 parameters" [ "$(bytes half.fxp 16 12)" = 54444c590000000100000003 ]
check "the program's name, zero-padded" [ "$(bytes half.fxp 28 28)" = 48616c66204c6576656c$(printf '%036d' 0) ]
check "chunk size 12 and the chunk" [ "$(bytes half.fxp 56 8)" = 0000000c54444c59 ]

tool --plugin "$FAKE" --load-preset half.fxp --list >list.txt
check "loading restores the gain" grep -q "Gain .* 0.50 " list.txt
check "loading restores the other parameter" grep -q "Stall .* on " list.txt
tool --plugin "$FAKE" --load-preset half.fxp --set Stall=off --list >list.txt
check "--set applies after the preset" grep -q "Stall .* off " list.txt

# A render saves the state it rendered with.
tool --plugin "$FAKE" --set Gain=0.25 --save-preset rendered.fxp in.wav out.wav >/dev/null
tool --plugin "$FAKE" --load-preset rendered.fxp --list >list.txt
check "a render's preset holds its settings" grep -q "Gain .* 0.25 " list.txt

# Damaged and foreign presets.
head -c 71 half.fxp >short.fxp
expect_error "a truncated preset" "short.fxp: the header gives 72 bytes, the file holds 71" \
    --plugin "$FAKE" --load-preset short.fxp in.wav
head -c 30 half.fxp >stub.fxp
expect_error "a preset cut inside its header" "stub.fxp: truncated: 30 bytes" \
    --plugin "$FAKE" --load-preset stub.fxp in.wav
: >empty.fxp
expect_error "an empty file" "empty.fxp: truncated: 0 bytes" --plugin "$FAKE" --load-preset empty.fxp in.wav
cp half.fxp other.fxp
patch other.fxp 16 41424344
expect_error "another plug-in's preset" "a preset of another plug-in (ID ABCD), not of this one (ID TDLY)" \
    --plugin "$FAKE" --load-preset other.fxp in.wav
cp half.fxp refused.fxp
patch refused.fxp 60 58585858
expect_error "a chunk the plug-in refuses" "the plug-in refused the preset's state" \
    --plugin "$FAKE" --load-preset refused.fxp in.wav
cp half.fxp bank.fxp
patch bank.fxp 8 46424368
expect_error "a bank instead of a preset" "a bank of programs" --plugin "$FAKE" --load-preset bank.fxp in.wav
cp in.wav audio.fxp
expect_error "a file that is no preset" "not a VST 2 preset file" --plugin "$FAKE" --load-preset audio.fxp in.wav
expect_error "a missing preset" "nowhere.fxp: No such file" --plugin "$FAKE" --load-preset nowhere.fxp in.wav

finish
