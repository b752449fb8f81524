# Our own plug-in through the tool: found beside the tool by default, listed
# as a generic host view shows it, programs by number and by their full
# name, the 4-frame latency compensated exactly, the gain reduction read
# from its GR parameter, and its 68-byte state in a 128-byte preset.
. "$(dirname "$0")/lib.sh"

bytes() { od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'; }

tool --list >list.txt
check "the default plug-in is the build beside the tool" \
    grep -q "^Marrowlight (Varnholt), ID QMRV, version 100$" list.txt
check "2 in, 2 out, latency 4" grep -q "^2 inputs, 2 outputs, latency 4 frames$" list.txt
check "18 parameters and 12 programs" [ "$(grep -c '^ *[0-9][0-9]*  [A-Z]' list.txt)" -eq 30 ]
check "names, value texts and labels" grep -q "^ *2  Thresh  *-10.5  *dB  *0.49" list.txt
check "the GR reading" grep -q "^ *11  GR  *0.0  *dB  *0$" list.txt
check "program names as a host receives them" grep -q "^ *1  Acoustic Guitar Paralle$" list.txt
check "program 0 is current" grep -q "^ *0  Lead Vocal Before EQ   (current)$" list.txt

tool --program "Acoustic Guitar Parallel" --list >list.txt
check "a program by its full name" grep -q "Acoustic Guitar Paralle   (current)" list.txt
tool --program 3 --list >list.txt
check "a program by number" grep -q "^ *5  Timing  *Fix+Man" list.txt
tool --program "lead vocal smooth" --set Mix=50 --list >list.txt
check "--set after --program" grep -q "^ *8  Mix  *50  *%" list.txt

# --set takes values as the plug-in shows them, a bare number included
# (Gain=1 is 1 dB, not the top of the scale); --set-normalised takes the
# host's 0 to 1. The same option gives the same result wherever the control
# was before (its detents are chosen by nearness, not by the way a slider
# moves).
while IFS='|' read -r args want; do
    eval "tool $args --list" >list.txt
    check "$args gives $want" grep -q "$want" list.txt
done <<'CASES'
--set Gain=1|^ *0  Gain  *1.0  *dB 
--set Gain=0|^ *0  Gain  *0.0  *dB 
--set Ratio=4|^ *1  Ratio  *4.0:1 
--set Mix=50|^ *8  Mix  *50  *%  *0.5$
--set Release=1|^ *4  Release  *1.00  *s 
--set Thresh=0|^ *2  Thresh  *-*0.0  *dB  *0.66666
--set Thresh=-20|^ *2  Thresh  *-20.0  *dB  *0.33333
--set Thresh=0dB|^ *2  Thresh  *-*0.0  *dB  *0.66666
--set Mix=50%|^ *8  Mix  *50  *%  *0.5$
--set "SC HPF=80"|^ *7  SC HPF  *80  *Hz  *0.5$
--set Timing=Manual|^ *5  Timing  *Manual 
--set Ratio=4:1|^ *1  Ratio  *4.0:1 
--set Gain=OFF|^ *0  Gain  *OFF  *0$
--set Thresh=off|^ *2  Thresh  *OFF  *1$
--set Power=OFF|^ *9  Power  *OFF  *0$
--set Timing=Fix+Man --set Timing=Fixed|^ *5  Timing  *Fixed 
--program 0 --set "SC HPF=80"|^ *7  SC HPF  *80  *Hz  *0.5$
--program 1 --set "SC HPF=80"|^ *7  SC HPF  *80  *Hz  *0.5$
--set-normalised Gain=1|^ *0  Gain  *30.0  *dB  *1$
--set-normalised Mix=0.25 --set Gain=1|^ *8  Mix  *25  *%  *0.25$
--set-normalised Timing=0.2|^ *5  Timing  *Fixed 
--set-normalised Timing=0 --set-normalised Timing=0.2|^ *5  Timing  *Fixed 
--set-normalised Timing=1 --set-normalised Timing=0.2|^ *5  Timing  *Fixed 
--program 0 --set-normalised "SC HPF=0.4"|^ *7  SC HPF  *80  *Hz  *0.5$
--program 1 --set-normalised "SC HPF=0.4"|^ *7  SC HPF  *80  *Hz  *0.5$
--set Mix=100 --set-normalised Mix=0.5 --set Mix=20|^ *8  Mix  *20  *%  *0.2$
CASES
# Refused: a value outside what the plug-in shows, named with its range, or
# one it never shows; nothing is rendered.
gen probe.wav wavfloat 44100 2 0.2 0.5
while IFS='|' read -r args message; do
    eval "expect_error \"\$args\" \"\$message\" $args probe.wav out.wav"
    check "$args writes nothing" [ ! -e out.wav ]
    rm -f out.wav
done <<'CASES'
--set Mix=-0.5|Mix shows numbers from 0 to 100 %; '-0.5' is not among them
--set Mix=101|Mix shows numbers from 0 to 100 %; '101' is not among them
--set Thresh=25|Thresh shows numbers from -40.0 to 19.9 dB or OFF; '25' is not among them
--set Release=0.01|Release shows numbers from 0.05 to 10.00 s; '0.01' is not among them
--set Timing=1|Timing never shows '1'; it shows Fixed, Manual, Fix+Man
--set Timing=Slow|Timing never shows 'Slow'; it shows Fixed, Manual, Fix+Man
--set Power=0|Power never shows '0'; it shows OFF, ON
--set GR=0.5|GR is a reading
--set-normalised Mix=1.5|--set-normalised Mix=1.5: give a number from 0 to 1
--set-normalised Mix=50%|--set-normalised Mix=50%: give a number from 0 to 1
--set-normalised GR=0.5|GR is a reading
--set Mix=50 --set Gain=40|Gain shows numbers from 0.0 to 30.0 dB or OFF; '40' is not among them
CASES

# The dry path (Mix 0) is the input delayed by the reported latency, so a
# compensated render gives back the input exactly and an uncompensated one
# does not.
tool --demo in.wav --float --plugin "$FAKE" --compensate-latency >/dev/null
tool --set Mix=0 --compensate-latency in.wav dry.wav >/dev/null
check "compensated dry render equals the input" tool diff in.wav dry.wav
tool --set Mix=0 in.wav late.wav >/dev/null
check "uncompensated dry render is late" sh -c "! $EMU '$TOOL' diff in.wav late.wav >/dev/null"

tool --demo --json >demo.json
gr=$(json_section demo.json gainReduction)
max=$(json_value "$gr" maxDb)
mean=$(json_value "$gr" meanDb)
check "the demo is compressed (largest $max dB, mean $mean dB)" \
    awk "BEGIN { exit !($max > 6 && $max <= 30 && $mean > 1 && $mean < $max) }"
gen loud.wav wavfloat 48000 2 0.5 1.0
tool --set Thresh=-40 --set Ratio=10 loud.wav >ceiling.txt
check "a reading at the top of its scale says so" grep -q "^gain reduction  largest 30 dB or more, " ceiling.txt
tool --demo --set Power=OFF >off.txt
check "no reduction with Power off" grep -q "largest 0.0 dB, mean 0.00 dB" off.txt

# Presets: the 68-byte chunk in a 128-byte file that restores the state.
tool --program 3 --set Mix=72 --save-preset smooth.fxp >/dev/null
check "a 128-byte preset" [ "$(wc -c <smooth.fxp)" -eq 128 ]
check "CcnK, 120 bytes, FPCh, version 1" [ "$(bytes smooth.fxp 0 16)" = 43636e4b000000784650436800000001 ]
check "QMRV, version 100, 18 parameters" [ "$(bytes smooth.fxp 16 12)" = 514d52560000006400000012 ]
check "the program's name" [ "$(dd if=smooth.fxp bs=1 skip=28 count=17 2>/dev/null)" = "Lead Vocal Smooth" ]
check "a 68-byte chunk" [ "$(bytes smooth.fxp 56 4)" = 00000044 ]
tool --load-preset smooth.fxp --list >loaded.txt
check "loading restores the program" grep -q "Lead Vocal Smooth   (current)" loaded.txt
check "and the edited value" grep -q "^ *8  Mix  *72  *%" loaded.txt

cp smooth.fxp damaged.fxp
printf 'x' | dd of=damaged.fxp bs=1 seek=100 conv=notrunc 2>/dev/null
expect_error "a damaged chunk is refused by the plug-in" "the plug-in refused the preset's state" \
    --load-preset damaged.fxp --demo
tool --plugin "$FAKE" --save-preset fake.fxp >/dev/null
expect_error "another plug-in's preset" "a preset of another plug-in (ID TDLY), not of this one (ID QMRV)" \
    --load-preset fake.fxp --demo

finish
