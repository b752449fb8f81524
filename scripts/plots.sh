#!/bin/sh
# Draws what the plug-in does to steady tones and to a tone burst, measured
# through the built plug-in with the render tool: test signals from sox,
# levels read back with sox, pictures drawn by gnuplot. Prints the figures the
# README and docs/sound.md quote.
#   static.png     output against input level of a 1 kHz tone, each ratio and
#                  voicing, on the default program
#   response.png   the wet path's frequency response at 44.1, 48 and 96 kHz,
#                  Mix 100 % and 50 %, with the compression off
#   timing.png     the level of a tone burst after each timing mode
#   ducking.png    a bass ducked under a kick through Marrowlight SC's key
#                  input: the key, the input and the gain it applies
# usage: plots.sh BUILD_TREE OUTPUT_FOLDER
set -eu
tree=$1 out=$2
tool="$tree/marrowlight-render"
plugin="$tree/Marrowlight.so"
sidechain="$tree/MarrowlightSC.so"
for program in sox gnuplot; do
    command -v $program >/dev/null 2>&1 ||
        { echo "plots: $program is missing (make setup installs it)" >&2; exit 1; }
done
[ -x "$tool" ] || { echo "plots: no $tool: build it first (make native)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { "$tool" --plugin "$plugin" "$@" >/dev/null; }

# A sine's level as its peak in dBFS, from the RMS of the part of FILE that
# starts at START seconds (sox's RMS of a sine is 3.01 dB below its peak).
level() {
    sox -V1 "$1" -n trim "$2" stats 2>&1 |
        awk '/^RMS lev dB/ { printf "%.2f\n", $4 + 3.0103 }'
}

# The rate goes before -n: given only for the output, sox would synthesise at
# its default 48 kHz and resample, which folds tones above 24 kHz back down.
tone() { # FILE RATE SECONDS FREQUENCY LEVEL_DB
    sox -r "$2" -c 2 -n -b 32 -e floating-point "$1" synth "$3" sine "$4" vol "$5"dB
}

# --- Static curves -------------------------------------------------------
# Two seconds of tone at each level; the last half second is measured, long
# after the ballistics have settled.
levels=$(seq -50 1 0)
for l in $levels; do tone "$work/in$l.wav" 48000 2 1000 "$l"; done
: >"$work/static.dat"
for version in 0 1; do
    voicing=Vintage
    [ $version -eq 0 ] || voicing=Modern
    for ratio in 2 4 6 8 10; do
        for l in $levels; do
            render --program 0 --set Ratio=$ratio --set Version=$voicing \
                "$work/in$l.wav" "$work/o.wav"
            echo "$version $ratio $l $(level "$work/o.wav" 1.5)" >>"$work/static.dat"
            rm -f "$work/o.wav"
        done
    done
done

echo "Steady 1 kHz tone on program 0: where the reduction starts and the ratio it measures"
echo "(reduction: the gain's fall from its value at -50 dBFS, which Vintage lowers a little)"
echo "voicing  ratio  0.5 dB of reduction from  measured ratio, -20 to 0 dBFS  -10 to 0 dBFS"
awk '
    { key = $1 " " $2; gain = $4 - $3
      if ($3 == -50) quiet[key] = gain
      if (!(key in start) && gain < quiet[key] - 0.5) start[key] = $3
      if ($3 == -20) at20[key] = $4
      if ($3 == -10) at10[key] = $4
      if ($3 == 0) at0[key] = $4 }
    END { for (v = 0; v <= 1; v++) for (r = 2; r <= 10; r += 2) { key = v " " r
          printf "%-8s %3d:1  %6s dBFS                %12.1f:1  %12.1f:1\n", v ? "Modern" : "Vintage",
              r, start[key], 20 / (at0[key] - at20[key]), 10 / (at0[key] - at10[key]) } }' "$work/static.dat"

gnuplot <<EOF
set terminal pngcairo size 1000,520 font "Sans,11"
set output "$out/static.png"
set multiplot layout 1,2 title "Steady 1 kHz tone, program 0 (Thresh -10.5 dB), each Ratio setting"
set xlabel "input level (dBFS, sine peak)"
set ylabel "output level (dBFS)"
set xrange [-50:0]
set yrange [-50:0]
set grid
set key left top
set size ratio -1
do for [v=0:1] {
    set title (v == 0 ? "Vintage" : "Modern")
    plot x title "1:1" with lines dashtype 2 lc rgb "gray50", \
        for [r=2:10:2] "$work/static.dat" using 3:(\$1 == v && \$2 == r ? \$4 : NaN) \
            with lines linewidth 2 title sprintf("Ratio %d:1", r)
}
unset multiplot
EOF

# --- Frequency response of the wet path ---------------------------------
# Steady sines at -20 dBFS with Thresh at OFF, so that nothing compresses;
# log-spaced up to 0.3 of the rate, then every 0.004 of the rate up to 0.49
# of it, where the filter and the interference are.
: >"$work/response.dat"
for rate in 44100 48000 96000; do
    freqs=$(awk -v fs=$rate 'BEGIN {
        for (i = 0; i < 40; i++) printf "%d\n", 20 * exp(i / 39 * log(0.3 * fs / 20))
        for (f = 0.304; f <= 0.49; f += 0.004) printf "%d\n", f * fs }')
    for f in $freqs; do
        tone "$work/in.wav" $rate 0.3 "$f" -20
        # The gain is the output's level less the input's; a point whose
        # input is more than 1 dB off the level asked for is left out.
        input=$(level "$work/in.wav" 0.1)
        awk -v l="$input" 'BEGIN { exit !(l >= -21 && l <= -19) }' || continue
        for mix in 100 50; do
            render --program 0 --set Thresh=OFF --set Mix=$mix "$work/in.wav" "$work/o.wav"
            echo "$rate $mix $f $(level "$work/o.wav" 0.1) $input" >>"$work/response.dat"
            rm -f "$work/o.wav"
        done
    done
done

echo
echo "Wet path, sine at -20 dBFS, compression off: gain at chosen frequencies"
for probe in "44100 100 18000" "44100 100 19000" "48000 100 20160" "8000 100 3360" \
    "64000 100 26880" "88200 100 37044" "96000 100 40320" "192000 100 80640" \
    "48000 50 17000" "44100 50 16000"; do
    set -- $probe
    tone "$work/in.wav" "$1" 0.3 "$3" -20
    render --program 0 --set Thresh=OFF --set Mix="$2" "$work/in.wav" "$work/o.wav"
    awk -v fs="$1" -v mix="$2" -v f="$3" -v lin="$(level "$work/in.wav" 0.1)" \
        -v lout="$(level "$work/o.wav" 0.1)" 'BEGIN {
        printf "%5.1f kHz, Mix %3d %%: %7.2f dB at %6.2f kHz (%.3f of the rate)\n",
            fs / 1000, mix, lout - lin, f / 1000, f / fs }'
    rm -f "$work/o.wav"
done

# One curve's points together, so that gnuplot draws them as one line.
sort -k1,1n -k2,2n -k3,3n "$work/response.dat" >"$work/response-sorted.dat"
gnuplot <<EOF
set terminal pngcairo size 1000,720 font "Sans,11"
set output "$out/response.png"
set multiplot layout 2,1 title "Wet path, sine at -20 dBFS, Thresh OFF (no compression)"
set ylabel "gain (dB)"
set grid
set key left bottom
set xlabel "frequency (kHz)"
set logscale x
set xrange [0.02:48]
set yrange [-60:5]
set xtics (0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 40)
do for [m=1:2] {
    mix = (m == 1 ? 100 : 50)
    set title sprintf("Mix %d %%", mix)
    plot for [rate in "44100 48000 96000"] "$work/response-sorted.dat" \
        using (\$1 == int(rate) && \$2 == mix ? \$3 / 1000 : NaN):(\$4 - \$5) \
        with lines linewidth 2 title sprintf("%.1f kHz", int(rate) / 1000.0)
}
unset multiplot
EOF

# --- Attack and release --------------------------------------------------
# A 1 kHz burst: 0.3 s at -40 dBFS, 1 s at -6 dBFS, 1.7 s at -40 dBFS. Its
# level after each timing mode, in 5 ms windows.
tone "$work/a.wav" 48000 0.3 1000 -40
tone "$work/b.wav" 48000 1 1000 -6
tone "$work/c.wav" 48000 1.7 1000 -40
sox "$work/a.wav" "$work/b.wav" "$work/c.wav" "$work/burst.wav"
envelope() { # FILE -> time and level in dBFS (sine peak) of each 5 ms
    sox -V1 "$1" -t dat - | awk '
        /^;/ { next }
        { sum += $2 * $2; n++
          if (n == 240) { t += 0.005; printf "%.3f %.2f\n", t, 10 * log(sum / n + 1e-20) / log(10) + 3.0103; sum = 0; n = 0 } }'
}
envelope "$work/burst.wav" >"$work/timing-in.dat"
mode=0
for timing in Fixed Manual Fix+Man; do
    render --program 0 --set Timing=$timing "$work/burst.wav" "$work/o.wav"
    envelope "$work/o.wav" >"$work/timing-$mode.dat"
    rm -f "$work/o.wav"
    mode=$((mode + 1))
done

# The gain each mode applies, window by window: its output level less the
# input's.
for mode in 0 1 2; do
    paste "$work/timing-in.dat" "$work/timing-$mode.dat" |
        awk '{ print $1, $2, $4, $4 - $2 }' >"$work/gain-$mode.dat"
done
gnuplot <<EOF
set terminal pngcairo size 1000,760 font "Sans,11"
set output "$out/timing.png"
set multiplot layout 2,1 title "1 kHz burst (0.3 s at -40, 1 s at -6, then -40 dBFS), program 0, each Timing mode\n(the program sets Attack 24 ms and Release 0.25 s)"
set xlabel "time (s)"
set grid
set xrange [0:3]
set key right bottom
set title "level in 5 ms windows"
set ylabel "level (dBFS)"
set yrange [-60:0]
plot "$work/timing-in.dat" with lines lc rgb "gray60" linewidth 3 title "input", \
    "$work/gain-0.dat" using 1:3 with lines lc rgb "#d95f02" linewidth 2 title "Fixed", \
    "$work/gain-2.dat" using 1:3 with lines lc rgb "#7570b3" linewidth 2 title "Fix+Man", \
    "$work/gain-1.dat" using 1:3 with lines lc rgb "#1b9e77" linewidth 2 dashtype 2 title "Manual"
set title "gain: output level less input level"
set ylabel "gain (dB)"
set yrange [-25:3]
set key right center
plot "$work/gain-0.dat" using 1:4 with lines lc rgb "#d95f02" linewidth 2 title "Fixed", \
    "$work/gain-2.dat" using 1:4 with lines lc rgb "#7570b3" linewidth 2 title "Fix+Man", \
    "$work/gain-1.dat" using 1:4 with lines lc rgb "#1b9e77" linewidth 2 dashtype 2 title "Manual"
unset multiplot
EOF
# --- Ducking through the key input -----------------------------------------
# A bass (110 Hz at -12 dBFS, 3 s) keyed by a kick on every half second (a
# 150 to 50 Hz sweep of 0.15 s at -3 dBFS peak), program 0 with SC Src at
# Ext and the side-chain high-pass off, so the kick's low end keys it.
sox -r 48000 -c 2 -n -b 32 -e floating-point "$work/bass.wav" synth 3 sine 110 vol -12dB
sox -r 48000 -c 1 -n -b 32 -e floating-point "$work/kick.wav" synth 0.15 sine 150-50 \
    fade q 0.002 0.15 0.12 vol -3dB
sox "$work/kick.wav" "$work/beat.wav" pad 0.25 0.1 repeat 5
"$tool" --plugin "$sidechain" --program 0 --set "SC Src=Ext" --set "SC HPF=OFF" \
    --sidechain "$work/beat.wav" "$work/bass.wav" "$work/ducked.wav" >/dev/null
envelope "$work/beat.wav" >"$work/duck-key.dat"
envelope "$work/bass.wav" >"$work/duck-in.dat"
envelope "$work/ducked.wav" >"$work/duck-out.dat"
paste "$work/duck-in.dat" "$work/duck-out.dat" "$work/duck-key.dat" |
    awk '{ print $1, $2, $4, $4 - $2, $6 }' >"$work/duck.dat"
echo
echo "Ducking: a 110 Hz bass at -12 dBFS under a kick every 0.5 s (program 0, SC Src Ext, SC HPF OFF)"
awk '$1 >= 1.0 { g = $4; if (g < low) low = g; t = $1 - 0.25; phase = t - 0.5 * int(t / 0.5)
        if (phase >= 0.44 && phase < 0.495) { gap += g; n++ } }
    END { printf "largest reduction %.1f dB; gain just before each kick, after the first two: %.1f dB\n", -low, gap / n }' \
    "$work/duck.dat"
gnuplot <<EOF
set terminal pngcairo size 1000,760 font "Sans,11"
set output "$out/ducking.png"
set multiplot layout 2,1 title "A 110 Hz bass (-12 dBFS) keyed by a kick every 0.5 s through Marrowlight SC\n(program 0, SC Src Ext, SC HPF OFF)"
set xlabel "time (s)"
set grid
set xrange [0:3]
set title "level in 5 ms windows"
set ylabel "level (dBFS)"
set yrange [-60:0]
set key right bottom
plot "$work/duck.dat" using 1:5 with lines lc rgb "gray60" linewidth 2 title "key (kick)", \
    "$work/duck.dat" using 1:2 with lines lc rgb "#1b9e77" linewidth 2 dashtype 2 title "input (bass)", \
    "$work/duck.dat" using 1:3 with lines lc rgb "#d95f02" linewidth 2 title "output"
set title "gain: output level less input level"
set ylabel "gain (dB)"
set yrange [-20:3]
set key right center
plot "$work/duck.dat" using 1:4 with lines lc rgb "#d95f02" linewidth 2 title "gain"
unset multiplot
EOF
echo
echo "wrote $out/static.png, $out/response.png, $out/timing.png and $out/ducking.png"
