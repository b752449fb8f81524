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
tool --program "lead vocal smooth" --set Mix=0.5 --list >list.txt
check "--set after --program" grep -q "^ *8  Mix  *50  *%" list.txt

# The same option gives the same result wherever the control was before
# (its detents are chosen by nearness, not by the way a slider moves), and
# values can be given as the plug-in shows them.
while IFS='|' read -r args want; do
    eval "tool $args --list" >list.txt
    check "$args gives $want" grep -q "$want" list.txt
done <<'CASES'
--set Timing=0.2|^ *5  Timing  *Fixed 
--set Timing=0 --set Timing=0.2|^ *5  Timing  *Fixed 
--set Timing=1 --set Timing=0.2|^ *5  Timing  *Fixed 
--program 0 --set "SC HPF=0.4"|^ *7  SC HPF  *80  *Hz  *0.5$
--program 1 --set "SC HPF=0.4"|^ *7  SC HPF  *80  *Hz  *0.5$
--set Thresh=-20|^ *2  Thresh  *-20.0  *dB  *0.33333
--set Thresh=0dB|^ *2  Thresh  *-*0.0  *dB  *0.66666
--set Mix=50%|^ *8  Mix  *50  *%  *0.5$
--set "SC HPF=80"|^ *7  SC HPF  *80  *Hz  *0.5$
--set Timing=Manual|^ *5  Timing  *Manual 
--set Ratio=4:1|^ *1  Ratio  *4.0:1 
--set Gain=OFF|^ *0  Gain  *OFF  *0$
--set Thresh=off|^ *2  Thresh  *OFF  *1$
CASES
expect_error "a reading cannot be set" "GR is a reading" --set GR=0.5 --list
expect_error "nor a value it never shows" "Timing never shows 'Slow'; it shows Fixed, Manual, Fix+Man" \
    --set Timing=Slow --list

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
tool --set Thresh=-40 --set Ratio=1 loud.wav >ceiling.txt
check "a reading at the top of its scale says so" grep -q "^gain reduction  largest 30 dB or more, " ceiling.txt
tool --demo --set Power=0 >off.txt
check "no reduction with Power off" grep -q "largest 0.0 dB, mean 0.00 dB" off.txt

# Presets: the 68-byte chunk in a 128-byte file that restores the state.
tool --program 3 --set Mix=0.72 --save-preset smooth.fxp >/dev/null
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
