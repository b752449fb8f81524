# Plug-ins as they come: an entry point exported under the older name, a
# latency reported only once audio runs, and mono effects given a stereo
# file, through the stand-ins built for each case.
. "$(dirname "$0")/lib.sh"

gen in.wav wavfloat 48000 2 0.5 0.5
gen long.wav wavfloat 48000 2 3 0.5

tool --plugin "$FAKES/fake_old_entry.so" --list >list.txt
check "an object exporting only main loads" grep -q "^Fake Delay, ID TDLY" list.txt
check "and --list names the entry point it used" grep -q "^entry point main$" list.txt
tool --plugin "$FAKE" --list >list.txt
check "the usual entry point is named too" grep -q "^entry point VSTPluginMain$" list.txt
tool --plugin "$FAKES/fake_old_entry.so" --list --json >list.json
check "in JSON as well" grep -q '"entryPoint": "main"' list.json

# Latency reported only after the first block: still compensated exactly.
tool --plugin "$FAKES/fake_late_latency.so" --compensate-latency --json in.wav late.wav >late.json
check "a latency reported once running is the one compensated" \
    grep -q '"latency": {"frames": 100, "compensated": true, "changedLater": false' late.json
check "so the output lines up with the input" tool diff in.wav late.wav
# Its report changes again after 2 s: said, not hidden.
tool --plugin "$FAKES/fake_late_latency.so" --compensate-latency long.wav later.wav >later.txt
check "a later change of latency is reported" \
    grep -q "^latency change  the plug-in reported 101 frames from frame 9[6-9][0-9]* on; the output keeps the first figure$" later.txt
tool --plugin "$FAKES/fake_late_latency.so" --compensate-latency --json long.wav >later.json
check "in JSON as well" grep -q '"changedLater": true, "laterFrames": 101' later.json

# A mono effect and a stereo file: one instance per channel, each channel
# kept (the fixture's channels differ, so a copied channel shows).
tool --plugin "$FAKES/fake_mono.so" --compensate-latency in.wav mono.wav >mono.txt
check "a mono plug-in runs once per channel" grep -q "one instance per channel (a mono plug-in)" mono.txt
check "and both channels come through" tool diff in.wav mono.wav
tool --plugin "$FAKES/fake_mono.so" --json in.wav >mono.json
check "JSON counts the instances" grep -q '"instances": 2' mono.json
gen one.wav wavfloat 48000 1 0.5 0.5
tool --plugin "$FAKES/fake_mono.so" one.wav >one.txt
check "a mono file needs one instance" sh -c "! grep -q 'one instance per channel' one.txt"

finish
