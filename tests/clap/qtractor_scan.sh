#!/bin/sh
# Debian's Qtractor scans the CLAP object with its own helper, as Qtractor
# does before it offers a plug-in: qtractor_plugin_scan reads "CLAP:FILE"
# lines on standard input and prints, for each plug-in found,
#   CLAP|name|audio ins:outs|MIDI ins:outs|control ins:outs|flags|file|index|id
# Checked: the three plug-ins of the one object, in the factory's order,
# each with its name, its audio channels (one each way for Marrowlight Mono,
# a stereo pair for the others: Qtractor's count leaves Marrowlight SC's
# key input out), no MIDI, the 13 settings and
# the host bypass as control inputs and the 5 readings as control outputs,
# state (Qtractor's EXT flag); and nothing found in a file that is no CLAP
# plug-in. The ARM helpers run under qemu-user.
# usage: qtractor_scan.sh EMULATOR SCANNER CLAP_OBJECT NOT_A_CLAP_OBJECT
set -u
EMU=$1 SCAN=$2 CLAP=$3 OTHER=$4
if [ ! -x "$SCAN" ]; then
    echo "skipped: no qtractor_plugin_scan for this target at $SCAN (the fixture qtractor_fetch fetches it: see its output)"
    exit 77
fi
failures=0
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else echo "FAIL: $desc"; failures=$((failures + 1)); fi; }

# shellcheck disable=SC2086
found=$(echo "CLAP:$CLAP" | $EMU "$SCAN" 2>&1)
status=$?
echo "$found"
check "the scanner ends well" [ "$status" -eq 0 ]
check "it finds three plug-ins" [ "$(echo "$found" | grep -c '^CLAP|')" -eq 3 ]
# Each plug-in: its index in the object, name, audio ins:outs.
field() { echo "$line" | cut -d'|' -f"$1"; }
for expected in "0|Marrowlight|2:2" "1|Marrowlight Mono|1:1" "2|Marrowlight SC|2:2"; do
    index=${expected%%|*}
    rest=${expected#*|}
    name=${rest%%|*}
    audio=${rest#*|}
    line=$(echo "$found" | grep '^CLAP|' | awk -F'|' -v i="$index" '$8 == i')
    check "plug-in $index named $name" [ "$(field 2)" = "$name" ]
    check "$name: $audio audio inputs and outputs" [ "$(field 3)" = "$audio" ]
    check "$name: no MIDI" [ "$(field 4)" = 0:0 ]
    check "$name: 14 control inputs (13 settings, the host bypass) and 5 outputs (the readings)" [ "$(field 5)" = 14:5 ]
    check "$name: with state" eval 'case ",$(field 6)," in *,EXT,*) true ;; *) false ;; esac'
    check "$name: from the file given" [ "$(field 7)" = "$CLAP" ]
done

# shellcheck disable=SC2086
other=$(echo "CLAP:$OTHER" | $EMU "$SCAN" 2>&1)
check "nothing in an object without clap_entry" eval '! echo "$other" | grep -q "^CLAP|"'

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
