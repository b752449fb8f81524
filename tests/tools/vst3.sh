# The tool on VST 3 bundles: our own renders what the VST 2 object renders,
# bit for bit, with programs, shown and normalised settings, odd blocks and
# the latency compensated; a bare name is found in ~/.vst3; what cannot be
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
