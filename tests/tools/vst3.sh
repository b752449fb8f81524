# The tool on VST 3 bundles: our own renders what the VST 2 object renders,
# bit for bit, with programs, shown and normalised settings, odd blocks and
# the latency compensated, and its mono and side-chain classes what their
# VST 2 objects render, the key fed to the side-chain one; a bare name is
# found in ~/.vst3; what cannot be
# loaded is said in one line; a third-party VST 3 effect (Debian's
# zam-plugins, x86_64 only) lists and renders natively, and in an ARM tree is
# refused as a build for another machine.
. "$(dirname "$0")/lib.sh"
BUNDLE=$(dirname "$PLUGIN")/Marrowlight.vst3
ZAM=/usr/lib/vst3/ZamComp.vst3

tool --plugin "$BUNDLE" --list >list.txt 2>&1
check "--list names the plug-in, its class and its entry point" eval \
    'grep -qx "Marrowlight (Varnholt), class 5661726E686F6C744D6172726F776C33" list.txt &&
     grep -qx "2 inputs, 2 outputs, latency 4 frames" list.txt && grep -qx "entry point GetPluginFactory" list.txt'
check "--list shows the twelve programs" eval \
    '[ "$(sed -n "/^index  program/,\$p" list.txt | grep -c "^ *[0-9]")" -eq 12 ]'

settings="--program 6 --set Thresh=-30 --set Timing=Fix+Man --set-normalised Mix=0.5"
tool --plugin "$PLUGIN" --demo --float --block 333 --compensate-latency $settings vst2.wav >/dev/null
tool --plugin "$BUNDLE" --demo --float --block 333 --compensate-latency $settings vst3.wav >/dev/null
check "the VST 3 render is the VST 2 render, bit for bit" eval \
    'tool diff vst2.wav vst3.wav | grep -q "^identical"'
tool --plugin "$BUNDLE" --demo --json vst3json.wav >summary.json
plugin=$(json_section summary.json plugin)
check "--json names the VST 3 entry point and class" eval \
    '[ "$(json_value "$plugin" entryPoint)" = "\"GetPluginFactory\"" ] &&
     [ "$(json_value "$plugin" id)" = "\"5661726E686F6C744D6172726F776C33\"" ]'

# The bundle's other classes, by name or class id after it: the mono and
# side-chain plug-ins, each as its VST 2 object sounds, the key fed by
# --sidechain to the side-chain plug-in's aux input bus.
DIR=$(dirname "$PLUGIN")
gen in.wav wavfloat 48000 2 2 0.3
gen one.wav wavfloat 48000 1 2 0.3
gen burst.wav wavfloat 48000 1 2 0.9 0.5 0.5
tool --plugin "$BUNDLE#Marrowlight SC" --list >sc.txt 2>&1
check "--list names the side-chain class and its key inputs" eval \
    'grep -qx "Marrowlight SC (Varnholt), class 5661726E686F6C744D6172726F776C53" sc.txt &&
     grep -qx "4 inputs (the last 2 a side-chain input), 2 outputs, latency 4 frames" sc.txt'
tool --plugin "$BUNDLE#5661726e686f6c744d6172726f776c4d" --list >mono.txt 2>&1
check "--list names the mono class, found by its class id" eval \
    'grep -qx "Marrowlight Mono (Varnholt), class 5661726E686F6C744D6172726F776C4D" mono.txt &&
     grep -qx "1 input, 1 output, latency 4 frames" mono.txt'
for source in Ext Int; do
    tool --plugin "$DIR/MarrowlightSC.so" --set "SC Src=$source" --sidechain burst.wav in.wav "vst2-$source.wav" \
        >/dev/null
    tool --plugin "$BUNDLE#Marrowlight SC" --set "SC Src=$source" --sidechain burst.wav in.wav "sc-$source.wav" \
        >/dev/null
    check "the side-chain class at $source keyed by a burst renders what its VST 2 object does" eval \
        'tool diff "vst2-$source.wav" "sc-$source.wav" | grep -q "^identical"'
done
check "and the burst is heard at Ext, not at Int" eval \
    'tool diff sc-Ext.wav sc-Int.wav >/dev/null; [ $? -eq 1 ]'
tool --plugin "$BUNDLE#Marrowlight Mono" --json one.wav m3.wav >m3.json
tool --plugin "$DIR/MarrowlightMono.so" one.wav m2.wav >/dev/null
check "a mono file goes through one instance of the mono class, as through its VST 2 object" eval \
    'grep -q "\"instances\": 1" m3.json && tool diff m2.wav m3.wav | grep -q "^identical"'
tool --plugin "$BUNDLE#Marrowlight Mono" --json in.wav s3.wav >s3.json
tool --plugin "$DIR/MarrowlightMono.so" in.wav s2.wav >/dev/null
check "a stereo file goes through two instances of the mono class" eval \
    'grep -q "\"instances\": 2" s3.json && tool diff s2.wav s3.wav | grep -q "^identical"'
expect_error "a class the bundle does not offer" \
    "no audio effect named or of class \"Marrowlight XL\" in it; it offers Marrowlight (class 5661726E686F6C744D6172726F776C33), Marrowlight Mono (class 5661726E686F6C744D6172726F776C4D), Marrowlight SC (class 5661726E686F6C744D6172726F776C53)" \
    --plugin "$BUNDLE#Marrowlight XL" --list

mkdir -p home/.vst3
cp -R "$BUNDLE" home/.vst3/
HOME=$work/home tool --plugin Marrowlight.vst3 --list >bare.txt 2>&1
check "a bare name is found in ~/.vst3" grep -qx "Marrowlight (Varnholt), class 5661726E686F6C744D6172726F776C33" bare.txt

HOME=$work/home expect_error "a name found nowhere" "no such VST 3 bundle in $work/home/.vst3, /usr/lib/vst3" \
    --plugin Nowhere.vst3 --list
mkdir -p other.vst3/Contents/sparc-linux
expect_error "a bundle without this machine's build" "holds builds for sparc-linux" --plugin other.vst3 --list

if [ -d "$ZAM" ]; then
    if [ "$TARGET" = native ]; then
        tool --plugin "$ZAM" --list >zam.txt 2>&1
        check "a third-party bundle lists" grep -q "^ZamComp (Damien Zammit), class " zam.txt
        check "and renders" tool --plugin "$ZAM" --demo zam.wav
    else
        expect_error "a third-party x86_64 bundle in an ARM tree" "holds builds for x86_64-linux" \
            --plugin "$ZAM" --list
    fi
fi
finish
