# Outputs appear only complete and only where the tool was told to write:
# existing files are kept unless --force, inputs are never replaced (under
# any name), and a stopped render leaves nothing behind.
. "$(dirname "$0")/lib.sh"

gen in.wav wav16 44100 2 0.2
digest() { cksum <"$1"; }

echo keep >out.wav
before=$(digest out.wav)
expect_error "existing output without --force" "out.wav: exists already; choose another name or add --force" \
    --plugin "$FAKE" in.wav out.wav
check "the existing output is untouched" [ "$(digest out.wav)" = "$before" ]
check "--force replaces it" tool --plugin "$FAKE" --force in.wav out.wav
check "with a complete file" tool diff out.wav out.wav

umask 022
rm -f out.wav
tool --plugin "$FAKE" in.wav out.wav >/dev/null
check "the output gets the usual permissions" [ "$(stat -c %a out.wav)" = 644 ]

# What a name leads to is written through, never replaced: a link's
# target (keeping its mode), a FIFO, the tool's standard output.
tool --plugin "$FAKE" in.wav plain.wav >/dev/null
echo keep >target.wav
chmod 640 target.wav
ln -s target.wav link.wav
tool --plugin "$FAKE" --force in.wav link.wav >/dev/null
check "--force writes through a symbolic link" eval '[ -L link.wav ] && [ "$(readlink link.wav)" = target.wav ]'
check "into the file it leads to" cmp -s target.wav plain.wav
check "which keeps its mode" [ "$(stat -c %a target.wav)" = 640 ]
tool --plugin "$FAKE" --force in.wav target.wav >/dev/null
check "a replaced file keeps its mode" [ "$(stat -c %a target.wav)" = 640 ]
mkfifo pipe.wav
cat pipe.wav >from-pipe.wav &
reader=$!
tool --plugin "$FAKE" in.wav pipe.wav >/dev/null
wait $reader
check "a FIFO gets the file" cmp -s from-pipe.wav plain.wav
check "and stays a FIFO" [ -p pipe.wav ]
tool --plugin "$FAKE" --save-preset state.fxp >/dev/null
tool --plugin "$FAKE" --save-preset /dev/stdout >from-stdout.fxp
check "/dev/stdout takes the data, without --force" cmp -s from-stdout.fxp state.fxp
ln -s /proc/self/fd/1 my-stdout
tool --plugin "$FAKE" --force --save-preset my-stdout >from-link.fxp
check "a link to the standard output is written through with --force" cmp -s from-link.fxp state.fxp
check "and stays a link" [ -L my-stdout ]
rm state.fxp
# Without --force an existing link is refused whatever it leads to (a
# stream, nowhere), and left as it was.
while read -r name target message; do
    ln -s "$target" "$name"
    expect_error "a link to $target without --force" "$name: $message" --plugin "$FAKE" in.wav "$name"
    check "leaves it as it was" eval '[ "$(readlink "$name")" = "$target" ] && [ ! -s .out ] && [ ! -e nowhere.wav ]'
done <<'LINKS'
dangling.wav nowhere.wav exists already; choose another name or add --force
to-stdout.wav /proc/self/fd/1 exists already; choose another name or add --force
to-closed.wav /dev/fd/57 descriptor 57 is not open
LINKS

# The longest names the folder takes: the hidden temporary name is cut to
# fit beside them.
for length in 248 255; do
    name=$(printf "%0$((length - 4))d.wav" 0)
    tool --plugin "$FAKE" in.wav "$name" >/dev/null
    check "a name of $length bytes" cmp -s "$name" plain.wav
    rm -f "$name"
done

# A full disk: the error is reported and the run fails, for every writer
# (through links, which take --force).
ln -s /dev/full full.wav
ln -s /dev/full full.png
ln -s /dev/full full.fxp
expect_error "audio onto a full disk" "full.wav: write error (No space left on device)" \
    --plugin "$FAKE" --force in.wav full.wav
expect_error "a plot onto a full disk" "full.png: write error (No space left on device)" \
    --plugin "$FAKE" --force --plot full.png in.wav
expect_error "a preset onto a full disk" "full.fxp: write error (No space left on device)" \
    --plugin "$FAKE" --force --save-preset full.fxp
# And a real one, where this machine lets a private small file system be
# mounted: the picture does not fit, so nothing is left of it.
if command -v gnuplot >/dev/null 2>&1 && unshare -m sh -c "mount -t tmpfs -o size=16k none '$work/.' 2>/dev/null" 2>/dev/null; then
    mkdir small
    unshare -m sh -c "mount -t tmpfs -o size=16k none small && cd small &&
        $EMU '$TOOL' --plugin '$FAKE' --demo --plot demo.png >/dev/null 2>../small.err; echo \$? >../small.status;
        ls -A >../small.left"
    check "a picture that does not fit fails the run" [ "$(cat small.status)" = 1 ]
    check "saying why" grep -q "demo.png: write error (No space left on device)" small.err
    check "and leaves nothing behind" [ ! -s small.left ]
else
    echo "skip: no small file system can be mounted here for the full-disk plot"
fi
# gnuplot's own failure is the run's failure too.
mkdir bin
printf '#!/bin/sh\ncat >/dev/null\necho "out of memory" >&2\nexit 1\n' >bin/gnuplot
chmod +x bin/gnuplot
PATH=$work/bin:$PATH expect_error "gnuplot failing fails the run" "gnuplot failed (exit status 1): out of memory" \
    --plugin "$FAKE" --plot failed.png in.wav
check "and leaves no picture" [ ! -e failed.png ]

input=$(digest in.wav)
ln in.wav hard.wav
ln -s in.wav soft.wav
expect_error "output named as the input" "in.wav: is an input of this run" --plugin "$FAKE" --force in.wav in.wav
expect_error "output through another path" "is an input of this run" --plugin "$FAKE" --force in.wav ./in.wav
expect_error "output that is a hard link to the input" "hard.wav: is an input of this run" \
    --plugin "$FAKE" --force in.wav hard.wav
expect_error "output that is a symbolic link to the input" "soft.wav: is an input of this run" \
    --plugin "$FAKE" --force in.wav soft.wav
check "the input is untouched" [ "$(digest in.wav)" = "$input" ]
# The standard output open on an input is refused before anything is written.
while read -r args; do
    eval "tool --plugin \"\$FAKE\" $args" 2>onto-input.err
    status=$?
    check "standard output on the input refused: $args" \
        eval '[ "$status" -ne 0 ] && grep -q "standard output: is an input of this run" onto-input.err'
    check "the input is untouched by $args" [ "$(digest in.wav)" = "$input" ]
done <<'CASES'
in.wav - 1<>in.wav
in.wav - >>in.wav
- - <in.wav >>in.wav
CASES

expect_error "output in a missing folder" "cannot create a file in missing" --plugin "$FAKE" in.wav missing/out.wav
mkdir dir.wav
expect_error "output that is a folder" "dir.wav: is a folder" --plugin "$FAKE" --force in.wav dir.wav

# Every destination is checked before the render, so a refused second one
# leaves the first unwritten.
echo keep >taken.fxp
rm -f out.wav
expect_error "existing preset file" "taken.fxp: exists already" --plugin "$FAKE" --save-preset taken.fxp in.wav out.wav
echo keep >taken.png
expect_error "existing plot" "taken.png: exists already" --plugin "$FAKE" --plot taken.png in.wav out.wav
expect_error "one name for two outputs" "named for two outputs" --plugin "$FAKE" --force --save-preset out.wav in.wav out.wav
expect_error "two names for the standard output" "named for two outputs" --plugin "$FAKE" --plot /dev/stdout in.wav -
# The picture is a PNG: another type's name is refused; so is none, but for
# a stream.
for name in plot.jpg plot.svg plot; do
    expect_error "--plot $name" "$name: the plot is a PNG picture; give it a name that ends in .png" \
        --plugin "$FAKE" --plot "$name" in.wav out.wav
done
check "no audio output after the refusals" [ ! -e out.wav ]
PATH=/nonexistent $EMU "$TOOL" --plugin "$FAKE" --plot SHOUT.PNG in.wav >/dev/null 2>&1
check "a .PNG name is taken" [ -s SHOUT.gp ]
if command -v gnuplot >/dev/null 2>&1; then
    tool --plugin "$FAKE" --plot - in.wav >from-stdout.png 2>/dev/null
    check "and a picture on the standard output" [ "$(od -An -tx1 -N4 from-stdout.png | tr -d ' \n')" = 89504e47 ]
fi
tool --plugin "$FAKE" --save-preset state.fxp >/dev/null
expect_error "saving over the preset that is loaded" "state.fxp: is an input of this run" \
    --plugin "$FAKE" --force --load-preset state.fxp --save-preset state.fxp

# A render that only measures writes nothing.
files=$(ls -a | wc -l)
tool --plugin "$FAKE" in.wav >"$work/../summary.$$"
check "a render without OUTPUT writes no file" [ "$(ls -a | wc -l)" -eq "$files" ]
check "and prints the summary" grep -q "^input level" "$work/../summary.$$"
rm -f "$work/../summary.$$"

# Stopped in the middle (the stand-in's Stall makes every block take 2 ms,
# so this render would take about 15 s) by a signal that ends a process: a
# one-line reason, the status a shell expects (128 + the signal's number),
# nothing left. The signals are let through as to a job in the foreground
# (a script's background job starts with SIGINT and SIGQUIT ignored).
while read -r signal status; do
    env --default-signal $EMU "$TOOL" --plugin "$FAKE" --set Stall=on --block 64 --demo stopped.wav \
        </dev/null >/dev/null 2>stopped.err &
    pid=$!
    sleep 1
    kill -$signal $pid
    wait $pid
    check "SIG$signal exits $status" [ $? -eq $status ]
    check "SIG$signal: says so" grep -q "interrupted; nothing was written" stopped.err
    check "SIG$signal: leaves no output" eval '[ ! -e stopped.wav ] && no_leftovers .'
done <<'SIGNALS'
TERM 143
INT 130
HUP 129
QUIT 131
SIGNALS

# The progress bar: on a terminal for a render over a second, never
# otherwise.
tool --plugin "$FAKE" --set Stall=on --demo quiet.wav >/dev/null 2>quiet.err
check "no progress bar off a terminal" [ ! -s quiet.err ]
# A machine without pseudo-terminals (a bare chroot) cannot show one.
if script -qec true /dev/null >/dev/null 2>&1; then
    script -qec "$EMU '$TOOL' --plugin '$FAKE' --set Stall=on --demo shown.wav" /dev/null >terminal.txt
    check "a progress bar on a terminal" grep -q "rendering \[#*-*\]" terminal.txt
    check "the render on a terminal completes" tool diff quiet.wav shown.wav
else
    echo "skip: no pseudo-terminal here for the progress-bar checks"
fi
# A signal ignored when the tool starts (SIGHUP under nohup) stays ignored.
env --ignore-signal=HUP $EMU "$TOOL" --plugin "$FAKE" --set Stall=on --demo kept.wav </dev/null >/dev/null 2>&1 &
pid=$!
sleep 1
kill -HUP $pid
wait $pid
check "SIGHUP under nohup leaves the render running" [ $? -eq 0 ]
check "to the end" tool diff quiet.wav kept.wav

finish
