#!/bin/sh
# Debian's Qtractor scans the CLAP object with its own helper, as Qtractor
# does before it offers a plug-in: qtractor_plugin_scan reads "CLAP:FILE"
# lines on standard input and prints, for each plug-in found,
#   CLAP|name|audio ins:outs|MIDI ins:outs|control ins:outs|flags|file|index|id
# Checked: the name, one stereo pair each way, no MIDI, the 13 settings and
# the host bypass as control inputs and the 5 readings as control outputs,
# state (Qtractor's EXT flag), and nothing found in a file that is no CLAP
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
check "it finds one plug-in" [ "$(echo "$found" | grep -c '^CLAP|')" -eq 1 ]
field() { echo "$found" | grep '^CLAP|' | cut -d'|' -f"$1"; }
check "named Marrowlight" [ "$(field 2)" = Marrowlight ]
check "2 audio inputs and 2 outputs" [ "$(field 3)" = 2:2 ]
check "no MIDI" [ "$(field 4)" = 0:0 ]
check "14 control inputs (13 settings, the host bypass) and 5 outputs (the readings)" [ "$(field 5)" = 14:5 ]
check "with state" eval 'case ",$(field 6)," in *,EXT,*) true ;; *) false ;; esac'
check "from the file given, its first plug-in" eval '[ "$(field 7)" = "$CLAP" ] && [ "$(field 8)" = 0 ]'

# shellcheck disable=SC2086
other=$(echo "CLAP:$OTHER" | $EMU "$SCAN" 2>&1)
check "nothing in an object without clap_entry" eval '! echo "$other" | grep -q "^CLAP|"'

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
