# The Debian package of this tree: built with CPack, unpacked into a scratch
# root with dpkg-deb -x, and checked there: the plug-in in /usr/lib/vst and
# the tool in /usr/bin, both for this tree's architecture, a dependency on a
# C library at least as new as the objects need, the plug-in still passing
# the binary checks once stripped, and the unpacked tool finding the
# unpacked plug-in by itself; and the documents Debian asks for: the
# machine-readable copyright, the changelog and the tool's manual page.
# usage: package.sh EMU TOOL PLUGIN FAKES GEN LSP TARGET BUILD_DIR READELF
BUILD_DIR=$8 READELF=$9
. "$(dirname "$0")/lib.sh"

if ! command -v cpack >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "skipped: cpack or dpkg-deb is missing"
    exit 77
fi
case $TARGET in
armhf) arch=armhf machine=ARM ;;
arm64) arch=arm64 machine=AArch64 ;;
*) arch=amd64 machine="X86-64" ;;
esac

cpack -G DEB -B "$work/out" --config "$BUILD_DIR/CPackConfig.cmake" >cpack.log 2>&1 ||
    { cat cpack.log; fail "cpack"; finish; }
deb=$(ls out/*.deb)
check "one package, named by version and architecture" [ "$deb" = "out/marrowlight_1.2.0_$arch.deb" ]
check "package name" [ "$(dpkg-deb -f "$deb" Package)" = marrowlight ]
check "architecture $arch" [ "$(dpkg-deb -f "$deb" Architecture)" = $arch ]

mkdir root
dpkg-deb -x "$deb" root
check "the plug-in in /usr/lib/vst" [ -f root/usr/lib/vst/Marrowlight.so ]
check "the tool in /usr/bin" [ -f root/usr/bin/marrowlight-render ]
check "the plug-in is not executable" [ "$(stat -c %a root/usr/lib/vst/Marrowlight.so)" = 644 ]
check "the tool is" [ "$(stat -c %a root/usr/bin/marrowlight-render)" = 755 ]
lv2=root/usr/lib/lv2/Marrowlight.lv2
check "the LV2 bundle in /usr/lib/lv2" [ -f $lv2/manifest.ttl -a -f $lv2/Marrowlight.ttl -a -f $lv2/presets.ttl ]
clap=root/usr/lib/clap/Marrowlight.clap
check "the CLAP object in /usr/lib/clap, not executable" eval '[ -f $clap ] && [ "$(stat -c %a $clap)" = 644 ]'
check "the mono and side-chain plug-ins beside the stereo one" [ -f root/usr/lib/vst/MarrowlightMono.so \
    -a -f root/usr/lib/vst/MarrowlightSC.so -a -f $lv2/MarrowlightMono.ttl -a -f $lv2/MarrowlightSC.ttl ]
# The plug-in's LV2 minor and micro versions are the package's minor and patch.
lv2version=$(sed -n 's/^ *lv2:\(minor\|micro\)Version \([0-9]*\) ;$/\2/p' $lv2/Marrowlight.ttl | paste -sd.)
check "the LV2 version $lv2version is the package's minor and patch" \
    [ "$lv2version" = "$(dpkg-deb -f "$deb" Version | cut -d. -f2-)" ]
docs=root/usr/share/doc/marrowlight/docs
vst3=root/usr/lib/vst3/Marrowlight.vst3
case $TARGET in
armhf) vst3arch=armv7l-linux ;;
arm64) vst3arch=aarch64-linux ;;
*) vst3arch=x86_64-linux ;;
esac
# 32-bit ARM hosts look in either of two more folders: links to the object's.
if [ "$TARGET" = armhf ]; then
    for link in armv8l-linux arm-linux; do
        check "the VST 3 bundle's $link is a link to armv7l-linux" eval \
            '[ -L $vst3/Contents/$link ] && [ "$(readlink $vst3/Contents/$link)" = armv7l-linux ] &&
             [ -f $vst3/Contents/$link/Marrowlight.so ]'
    done
fi
check "nothing else but the documents" [ "$(find root -type f | LC_ALL=C sort | tr '\n' ' ')" = \
    "root/usr/bin/marrowlight-render $clap $lv2/Marrowlight.so $lv2/Marrowlight.ttl $lv2/MarrowlightMono.ttl \
$lv2/MarrowlightSC.ttl $lv2/manifest.ttl $lv2/presets-mono.ttl $lv2/presets-sc.ttl \
$lv2/presets.ttl root/usr/lib/vst/Marrowlight.so root/usr/lib/vst/MarrowlightMono.so root/usr/lib/vst/MarrowlightSC.so \
$vst3/Contents/$vst3arch/Marrowlight.so \
root/usr/share/doc/marrowlight/README.md root/usr/share/doc/marrowlight/changelog.gz \
root/usr/share/doc/marrowlight/copyright $docs/clap.md $docs/costs.md $docs/elk/marrowlight-vst2.json $docs/elk/marrowlight.json \
$docs/engine.md $docs/install.md $docs/layout.md $docs/lv2.md $docs/plots/ducking.png $docs/plots/response.png $docs/plots/static.png \
$docs/plots/timing.png $docs/render.md $docs/sound.md $docs/testing.md $docs/variants.md $docs/vst3.md root/usr/share/man/man1/marrowlight-render.1.gz " ]

# The documents Debian asks of every package.
doc=root/usr/share/doc/marrowlight
# The README and its pages as packaged: every file they link to is there.
broken=$(for page in $doc/README.md $docs/*.md; do
    grep -o '](\([^)#]*\)' "$page" | sed 's/^](//' | grep -v '^[a-z]*:' | while read -r target; do
        if [ -n "$target" ] && [ ! -e "$(dirname "$page")/$target" ]; then echo "${page#"$doc"/} links $target"; fi
    done
done)
check "every file the packaged documents link to is packaged too" eval '[ -z "$broken" ] || { echo "$broken"; false; }'
check "the copyright is in the machine-readable format" grep -q \
    "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$" $doc/copyright
check "with a Files paragraph and its licence" eval \
    'grep -q "^Files: \*$" $doc/copyright && grep -q "^License: " $doc/copyright'
# Under the MIT licence, Debian's Expat, whose words are those of LICENSE:
# the Files paragraph names it, and a paragraph of its own holds the text.
licence_words() { tr -s '[:space:]' '\n' | grep -v -e '^\.$' -e '^$'; }
expat=$(awk -v RS= 'index($0, "License: Expat\n") == 1' $doc/copyright | tail -n +2 | licence_words)
mit=$(sed '1,/^Copyright/d' "$(dirname "$0")/../../LICENSE" | licence_words)
check "every file is under Expat" eval \
    'awk -v RS= "index(\$0, \"Files: *\n\") == 1" $doc/copyright | grep -qx "License: Expat"'
check "whose text, in a paragraph of its own, is LICENSE's" eval '[ -n "$expat" ] && [ "$expat" = "$mit" ]'
version=$(dpkg-deb -f "$deb" Version)
check "the changelog's newest entry is version $version" \
    [ "$(gzip -dc $doc/changelog.gz | head -1)" = "marrowlight ($version) unstable; urgency=medium" ]
# Made from the tool's --help: every option the help lists is in the page.
gzip -dc root/usr/share/man/man1/marrowlight-render.1.gz >page.1
tool --help | grep -o -- '--[a-z-]*' | sort -u >options.txt
missing=$(sed 's/-/\\\\-/g' options.txt | while read -r option; do
    grep -q -- "$option" page.1 || echo "$option"; done)
check "the manual page holds every option of --help ($(wc -l <options.txt) of them)" \
    eval '[ -s options.txt ] && [ -z "$missing" ]'
check "and names the tool" grep -q '^marrowlight-render \\- ' page.1
for object in usr/lib/vst/Marrowlight.so usr/lib/lv2/Marrowlight.lv2/Marrowlight.so usr/lib/clap/Marrowlight.clap \
    usr/lib/vst3/Marrowlight.vst3/Contents/$vst3arch/Marrowlight.so usr/bin/marrowlight-render; do
    check "$object is built for $machine" sh -c "'$READELF' -h root/$object | grep -q 'Machine:.*$machine'"
done

# The C library the objects need must be no newer than the one the package
# depends on.
needed=$("$READELF" -V -W root/usr/bin/marrowlight-render root/usr/lib/vst/Marrowlight.so |
    grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -t. -k1,1n -k2,2n | tail -1)
promised=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libc6 (>= \([0-9.]*\)).*/\1/p')
newest=$(printf '%s\n%s\n' "$needed" "$promised" | sort -t. -k1,1n -k2,2n | tail -1)
check "Depends: libc6 (>= $promised) covers glibc $needed" eval '[ -n "$promised" ] && [ "$newest" = "$promised" ]'
check "Depends names libsndfile1" sh -c "dpkg-deb -f '$deb' Depends | grep -q libsndfile1"
check "the tool needs no C++ runtime" sh -c "! '$READELF' -d root/usr/bin/marrowlight-render | grep -q 'libstdc++\|libgcc_s'"

check "the stripped plug-in passes the binary checks" \
    sh "$(dirname "$0")/../check_binary.sh" root/usr/lib/vst/Marrowlight.so "$READELF" "$TARGET"
for so in MarrowlightMono.so MarrowlightSC.so; do
    check "the stripped $so passes them too" \
        sh "$(dirname "$0")/../check_binary.sh" root/usr/lib/vst/$so "$READELF" "$TARGET"
done
check "the stripped LV2 object passes them too" \
    sh "$(dirname "$0")/../check_binary.sh" $lv2/Marrowlight.so "$READELF" "$TARGET" lv2_descriptor
check "the stripped CLAP object passes them too" \
    sh "$(dirname "$0")/../check_binary.sh" $clap "$READELF" "$TARGET" clap_entry
check "the stripped VST 3 object passes them too" \
    sh "$(dirname "$0")/../check_binary.sh" $vst3/Contents/$vst3arch/Marrowlight.so "$READELF" "$TARGET" \
    "GetPluginFactory ModuleEntry ModuleExit"
check "Depends names lilv, which the tool's LV2 host uses" sh -c "dpkg-deb -f '$deb' Depends | grep -q liblilv-0-0"

# As installed, the tool finds the plug-in in ../lib/vst.
HOME=$work VST_PATH= LXVST_PATH= $EMU root/usr/bin/marrowlight-render --list >list.txt 2>&1
check "the unpacked tool loads the unpacked plug-in" grep -q "^Marrowlight (Varnholt), ID QMRV" list.txt
$EMU root/usr/bin/marrowlight-render --plugin $lv2 --list >lv2list.txt 2>&1
check "and the unpacked LV2 bundle" grep -q "^Marrowlight (Varnholt), urn:varnholt:marrowlight" lv2list.txt
$EMU root/usr/bin/marrowlight-render --plugin $clap --list >claplist.txt 2>&1
check "and the unpacked CLAP object" grep -q "^Marrowlight (Varnholt), com.varnholt.marrowlight" claplist.txt
$EMU root/usr/bin/marrowlight-render --plugin $vst3 --list >vst3list.txt 2>&1
check "and the unpacked VST 3 bundle" grep -q "^Marrowlight (Varnholt), class 5661726E686F6C744D6172726F776C33" vst3list.txt

finish
