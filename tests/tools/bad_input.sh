# Every refused request ends with one line that says what was wrong, a
# non-zero exit, and no output file.
. "$(dirname "$0")/lib.sh"

gen good.wav wav16 44100 2 0.2
gen mono.wav wav16 44100 1 0.2
gen three.wav wav16 44100 3 0.1
gen slow.wav wav16 4000 2 0.1
gen fast.wav wav16 200000 2 0.1
gen edge_low.wav wav16 8000 1 0.1
gen edge_high.wav wav16 192000 1 0.1
gen sun.au au16 44100 2 0.1
echo "not audio" >text.wav
echo "not an object" >text.so
mkdir folder.wav

# The input.
expect_error "missing input" "missing.wav: No such file" --plugin "$FAKE" missing.wav out.wav
expect_error "input that is not audio" "text.wav: cannot read it as audio" --plugin "$FAKE" text.wav out.wav
expect_error "input that is a folder" "folder.wav: is a folder; give an audio file" --plugin "$FAKE" folder.wav out.wav
expect_error "input of another container" "not a WAV, AIFF or FLAC file" --plugin "$FAKE" sun.au out.wav
expect_error "three channels" "3 channels; the tool takes mono or stereo" --plugin "$FAKE" three.wav out.wav
expect_error "rate below 8 kHz" "sample rate 4000 Hz is outside the 8000 to 192000 Hz" \
    --plugin "$FAKE" slow.wav out.wav
expect_error "rate above 192 kHz" "sample rate 200000 Hz is outside" --plugin "$FAKE" fast.wav out.wav
for edge in edge_low edge_high; do
    check "$edge rate renders" tool --plugin "$FAKE" $edge.wav
done

# The standard input: unless its first bytes begin a WAV, AIFF or FLAC
# stream, nothing more of it is read (the copy of an endless stream such as
# /dev/zero would fill the disk). It is a file here, so what is left of it
# afterwards shows how far the tool read.
head -c 1048576 /dev/zero >zeros.bin
yes "not audio" | head -n 1000 >text.txt
printf 'RIFF' >short.bin
: >empty.bin
while IFS='|' read -r file message; do
    { expect_error "standard input from $file" "$message" --plugin "$FAKE" - out.wav; cat >left.bin; } <$file
    size=$(wc -c <$file)
    if [ "$size" -gt 12 ]; then
        taken=$((size - $(wc -c <left.bin)))
        check "and only its first bytes were read ($taken of $size)" [ "$taken" -le 12 ]
    fi
done <<'CASES'
zeros.bin|standard input: not a WAV, AIFF or FLAC stream (it begins with 00 00 00 00); give it one of these
text.txt|not a WAV, AIFF or FLAC stream (it begins with "not ")
sun.au|not a WAV, AIFF or FLAC stream (it begins with ".snd")
short.bin|not a WAV, AIFF or FLAC stream (it ends after 4 bytes, before a header does)
empty.bin|standard input: it is empty; give it a WAV, AIFF or FLAC stream
CASES
# A header that gives the stream's length ends the copy there: the rest is
# left unread, and the summary says there was more.
cat good.wav zeros.bin >more.bin
{ tool --plugin "$FAKE" - >more.txt 2>&1; echo $? >more.status; cat >left.bin; } <more.bin
check "a stream is read to the end its header gives" \
    eval '[ "$(cat more.status)" -eq 0 ] && [ "$(wc -c <left.bin)" -eq $(($(wc -c <zeros.bin) - 1)) ]'
check "and the summary says more followed" \
    grep -q "^warning         standard input: more data followed the end its header gives; it was not read$" more.txt
# An ID3 tag before the audio is passed over, as for a file.
gen tagged.flac flac16 44100 2 0.1
{ printf 'ID3\003\000\000\000\000\000\024'; head -c 20 /dev/zero; cat tagged.flac; } >tagged.bin
tool --plugin "$FAKE" - <tagged.bin >tagged.txt 2>&1
check "FLAC after an ID3 tag" grep -q "^input           standard input: FLAC, 16-bit PCM, 44100 Hz" tagged.txt
# A header that leaves the length open, then more than the temporary
# folder can spare: the copy stops while a tenth of that file system is
# still free, where this machine lets a private small one be mounted.
if unshare -m sh -c "mount -t tmpfs -o size=16k none '$work/.' 2>/dev/null" 2>/dev/null; then
    mkdir small
    { printf 'RIFF\377\377\377\377WAVE'; head -c 2097152 /dev/zero; } >open.bin
    unshare -m sh -c "mount -t tmpfs -o size=1m none small &&
        TMPDIR='$work/small' $EMU '$TOOL' --plugin '$FAKE' - out.wav <open.bin >/dev/null 2>small.err;
        echo \$? >small.status"
    check "an open-ended stream cannot fill the temporary folder" eval '[ "$(cat small.status)" = 1 ] &&
        grep -q "standard input: copying it to $work/small would leave less than a tenth of that file system" small.err'
else
    echo "skip: no small file system can be mounted here for the copy of an open-ended stream"
fi

# Waiting for an input that does not come, a FIFO without a writer or a
# standard input that stays silent, Ctrl-C stops the run as it stops a
# render: 130, and nothing left behind.
mkfifo lonely.wav quiet.fifo
exec 3<>quiet.fifo
# SIGINT is let through as to a job in the foreground (a script's background
# job starts with it ignored, and the tool keeps an ignored signal ignored);
# a tool that does not stop is killed after 20 s, and fails the check.
for input in lonely.wav -; do
    env --default-signal $EMU "$TOOL" --plugin "$FAKE" $input waited.wav <quiet.fifo 3>&- >/dev/null 2>waited.err &
    pid=$!
    sleep 1
    kill -INT $pid
    (sleep 20; kill -KILL $pid 2>/dev/null) 3>&- &
    watchdog=$!
    wait $pid
    status=$?
    kill $watchdog 2>/dev/null
    check "Ctrl-C while waiting for $input exits 130" [ $status -eq 130 ]
    check "and says so" grep -q "^marrowlight-render: interrupted; nothing was written$" waited.err
done
exec 3>&-
check "leaving no output" [ ! -e waited.wav ]

# The plug-in.
expect_error "no such plug-in" "nowhere.so: No such file" --plugin nowhere.so good.wav out.wav
expect_error "plug-in that is a folder" "not a regular file" --plugin "$work" good.wav out.wav
expect_error "plug-in that is not loadable" "not a loadable shared object" --plugin text.so good.wav out.wav
expect_error "object without an entry point" "no VSTPluginMain or main entry point" --plugin "$FAKES/fake_no_entry.so" good.wav out.wav
expect_error "record with the wrong magic" "wrong magic" --plugin "$FAKES/fake_wrong_magic.so" good.wav out.wav
expect_error "entry point without an instance" "returned no instance" \
    --plugin "$FAKES/fake_null_instance.so" good.wav out.wav
# A build for another architecture (e_machine, at byte 18, rewritten): the
# refusal names both architectures.
case $TARGET in
armhf) ours="32-bit ARM (armhf)" ;;
arm64) ours="64-bit ARM (arm64)" ;;
*) ours="x86-64" ;;
esac
for theirs in "40 32-bit ARM (armhf)" "183 64-bit ARM (arm64)" "62 x86-64"; do
    name=${theirs#* }
    [ "$name" = "$ours" ] && continue
    cp "$FAKE" foreign.so
    printf "\\$(printf %03o "${theirs%% *}")\\000" | dd of=foreign.so bs=1 seek=18 conv=notrunc 2>/dev/null
    expect_error "a plug-in built for $name" "built for $name, but this host runs on $ours" \
        --plugin foreign.so good.wav out.wav
done

# The default plug-in: beside the tool, then ../lib/vst, then the VST path.
# A copy of the tool with none of these finds none (unless one is installed
# system-wide on this machine).
mkdir -p lonely/bin vst home
cp "$TOOL" lonely/bin/
if [ ! -e /usr/lib/vst/Marrowlight.so ] && [ ! -e /usr/local/lib/vst/Marrowlight.so ]; then
    HOME=$work/home VST_PATH= LXVST_PATH= $EMU lonely/bin/marrowlight-render --list >/dev/null 2>.err
    check "no default plug-in: refused" [ $? -ne 0 ]
    check "no default plug-in: says what to do" grep -q "give one with --plugin PATH" .err
fi
cp "$FAKE" vst/Marrowlight.so
HOME=$work/home VST_PATH=$work/nothing:$work/vst $EMU lonely/bin/marrowlight-render --list >list.txt
check "default plug-in found on VST_PATH" grep -q "^Fake Delay" list.txt
# A bare name: the working folder first, then the same places.
cp "$FAKE" vst/other.so
VST_PATH=$work/vst $EMU "$TOOL" --plugin other.so --list >list.txt
check "a bare plug-in name is found on VST_PATH" grep -q "^Fake Delay" list.txt
cp "$FAKE" here.so
tool --plugin here.so --list >list.txt
check "and in the working folder" grep -q "^Fake Delay" list.txt
expect_error "a bare name found nowhere" "elsewhere.so: No such file in the working folder, beside the tool" \
    --plugin elsewhere.so --list

# Parameters and programs.
expect_error "unknown parameter" "no parameter named 'Volume'" --plugin "$FAKE" --set Volume=0.5 good.wav out.wav
expect_error "index past the parameters" "no parameter named '7'" --plugin "$FAKE" --set 7=0.5 good.wav out.wav
# --set takes what the plug-in shows, --set-normalised the host's 0 to 1:
# the stand-in's Gain shows 0.00 to 2.00 (unit x), its Stall off or on
# (stored as any number from 0 to 1).
while read -r option setting message; do
    expect_error "$option '$setting'" "$message" --plugin "$FAKE" "$option" "$setting" good.wav out.wav
done <<'CASES'
--set Gain=5 Gain shows numbers from 0.00 to 2.00 x; '5' is not among them
--set Gain=-0.1 Gain shows numbers from 0.00 to 2.00 x; '-0.1' is not among them
--set Gain=2.01 Gain shows numbers from 0.00 to 2.00 x; '2.01' is not among them
--set Gain=-0.005 Gain shows numbers from 0.00 to 2.00 x; '-0.005' is not among them
--set Gain=nan Gain never shows 'nan'; it shows numbers from 0.00 to 2.00 x
--set Gain=1.5dB Gain never shows '1.5dB'
--set Gain= --set Gain=: give a value as the plug-in shows it; --list shows them
--set Stall=maybe Stall never shows 'maybe'; it shows off, on
--set Stall=1 Stall never shows '1'; it shows off, on
--set GR=0.5 GR is a reading, or a control the plug-in does not let hosts change; it cannot be set
--set-normalised Gain=1.01 --set-normalised Gain=1.01: give a number from 0 to 1
--set-normalised Gain=-0.5 --set-normalised Gain=-0.5: give a number from 0 to 1
--set-normalised Gain=nan --set-normalised Gain=nan: give a number from 0 to 1
--set-normalised Gain=0.5x --set-normalised Gain=0.5x: give a number from 0 to 1
--set-normalised Gain= --set-normalised Gain=: give a number from 0 to 1
--set-normalised Volume=0.5 no parameter named 'Volume'
--set-normalised GR=0.5 GR is a reading
CASES
expect_error "setting without a value" "write NAME=VALUE" --plugin "$FAKE" --set Gain good.wav out.wav
expect_error "normalised setting without a value" "--set-normalised Gain: write NAME=VALUE" \
    --plugin "$FAKE" --set-normalised Gain good.wav out.wav
expect_error "program number past the end" "there are programs 0 to 1" --plugin "$FAKE" --program 2 good.wav out.wav
expect_error "negative program number" "there are programs 0 to 1" --plugin "$FAKE" --program -1 good.wav out.wav
expect_error "unknown program name" "no program of that name" --plugin "$FAKE" --program Loud good.wav out.wav

# The command line.
expect_error "unknown option" "unknown option --speed" --speed good.wav
expect_error "block of 0" "--block 0: give a number of frames from 1 to 1048576" --block 0 good.wav
expect_error "block too large" "give a number of frames" --block 1048577 good.wav
expect_error "no input at all" "give an input file, --demo, --list or --bench" --plugin "$FAKE"
expect_error "three file names" "too many file names" --plugin "$FAKE" good.wav a.wav b.wav
# An empty name (an unset variable in a script) is refused, not taken as none.
expect_error "an empty input name" "the input's name is empty" --plugin "$FAKE" "" out.wav
expect_error "an empty output name" "the output's name is empty" --plugin "$FAKE" good.wav ""
for option in --plot --save-preset --load-preset; do
    expect_error "$option with an empty name" "$option needs a file name" --plugin "$FAKE" $option "" good.wav
done
expect_error "FLAC cannot hold float" "FLAC cannot hold 32-bit float samples" \
    --plugin "$FAKE" --float good.wav out.flac
expect_error "unknown output type" "name the output .wav, .aiff or .flac" --plugin "$FAKE" good.wav out.mp3

check "no output was written by any refused run" eval '[ ! -e out.wav ] && [ ! -e out.flac ] && [ ! -e out.mp3 ]'

# Names that do work: by index, case-insensitively, programs by name.
check "parameter by index" tool --plugin "$FAKE" --set 0=0.25 good.wav
check "parameter name in another case" tool --plugin "$FAKE" --set gain=0.25 good.wav
# Shown values, with or without the unit, and texts in any case; a number
# from 0 to 1 is a shown value too.
tool --plugin "$FAKE" --set Gain=1.5 --list >list.txt
check "a shown value" grep -q "^ *0  Gain  *1.50  *x  *0.75$" list.txt
tool --plugin "$FAKE" --set Gain=1 --list >list.txt
check "a shown value from 0 to 1" grep -q "^ *0  Gain  *1.00  *x  *0.5$" list.txt
tool --plugin "$FAKE" --set-normalised Gain=1 --set-normalised Stall=0.75 --list >list.txt
check "a normalised value" grep -q "^ *0  Gain  *2.00  *x  *1$" list.txt
check "taken as sent" grep -q "^ *1  Stall  *on  *0.75$" list.txt
tool --plugin "$FAKE" --set "Gain=0.5 x" --set Stall=ON --list >list.txt
check "a shown value with its unit" grep -q "^ *0  Gain  *0.50  *x  *0.25$" list.txt
check "a shown text" grep -q "^ *1  Stall  *on " list.txt
check "program by name" tool --plugin "$FAKE" --program "half level" good.wav
tool --plugin "$FAKE" --program "Half Level" --set Stall=on --list >list.txt
check "program and setting both applied" grep -q "Stall .* on" list.txt
check "the chosen program is current" grep -q "Half Level   (current)" list.txt

finish
