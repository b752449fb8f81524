#!/bin/sh
# The install guides (docs/install.md) against this tree's build. Each
# `make install` line the guide gives for this tree's architecture is run
# into a scratch root and must put exactly the files the guide names where it
# names them; Debian's lilv of this architecture must find the plug-in, its
# ports and its presets in the guide's LV2 folder. The upload archives for
# the MOD units and Zynthian must hold the bundle at their top. The Elk host
# configurations must name the URI and the VST 2 path the build and the
# guide's command give. On x86_64, Debian's Ardour is asked where it looks
# for VST 2 plug-ins, and its scanner must load the one installed there.
# usage: install_guides.sh SOURCE_DIR TREE TARGET EMULATOR DEBIAN_DIR
# (DEBIAN_DIR: where scripts/foreign-debs.sh unpacks Debian's packages, one folder per
# architecture.)
set -u
SRC=$1 TREE=$2 TARGET=$3 EMU=$4 DEBIAN=$5
GUIDE=$SRC/docs/install.md
URI=urn:varnholt:marrowlight
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# check DESC COMMAND...: one check; a condition of several tests goes in as
# `check DESC eval '[ a ] && [ b ]'`.
check() { desc=$1; shift; if "$@"; then pass "$desc"; else fail "$desc"; fi; }

if [ "$(basename "$TREE")" != "$TARGET" ]; then
    echo "skipped: the guides' make install takes BUILD/TARGET, and this tree is $TREE"
    exit 77
fi
case $TARGET in
native) lilv_bin=/usr/bin ;;
*) lilv_bin=$DEBIAN/$TARGET/usr/bin ;;
esac
if [ ! -x "$lilv_bin/lv2ls" ] || [ ! -x "$lilv_bin/lv2info" ]; then
    echo "skipped: no lv2ls and lv2info for $TARGET in $lilv_bin (the lv2apply_fetch test fetches them)"
    exit 77
fi
# lilv TOOL ARGUMENT...: Debian's lilv tool of this architecture, with
# LV2_PATH=$lilv_path, or with no LV2_PATH and HOME=$lilv_home where
# lilv_path is empty.
lilv() {
    tool=$lilv_bin/$1
    shift
    if [ -n "$lilv_path" ]; then env LV2_PATH="$lilv_path" $EMU "$tool" "$@"
    else env -u LV2_PATH HOME="$lilv_home" $EMU "$tool" "$@"; fi
}

# A 32-bit lilv under qemu-user lists nothing on ext4: the roots go on a tmpfs.
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/marrowlight-guides.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The home of the guide's user, in each scratch root.
user_home=/home/musician
lilv_path="" lilv_home=""

# The guide's make install lines as it gives them, each with its system and
# what the guide says it installs: the VST 2 object, the folder that gets
# Marrowlight.lv2, the tool and the CLAP object (~ is the home of the user
# running make).
cat >"$work/rows" <<'ROWS'
desktop-user|make install|~/.vst/Marrowlight.so|~/.lv2|~/.local/bin/marrowlight-render|~/.clap/Marrowlight.clap
desktop|sudo make install PREFIX=/usr/local|/usr/local/lib/vst/Marrowlight.so|/usr/local/lib/lv2|/usr/local/bin/marrowlight-render|/usr/local/lib/clap/Marrowlight.clap
pi32|sudo make install INSTALL_TARGET=armhf PREFIX=/usr/local DESTDIR=/media/$USER/rootfs|/usr/local/lib/vst/Marrowlight.so|/usr/local/lib/lv2|/usr/local/bin/marrowlight-render|/usr/local/lib/clap/Marrowlight.clap
pi64|sudo make install INSTALL_TARGET=arm64 PREFIX=/usr/local DESTDIR=/media/$USER/rootfs|/usr/local/lib/vst/Marrowlight.so|/usr/local/lib/lv2|/usr/local/bin/marrowlight-render|/usr/local/lib/clap/Marrowlight.clap
zynthian|sudo make install INSTALL_TARGET=arm64 PREFIX=/usr/local LV2DIR=/zynthian/zynthian-plugins/lv2 DESTDIR=/media/$USER/rootfs|/usr/local/lib/vst/Marrowlight.so|/zynthian/zynthian-plugins/lv2|/usr/local/bin/marrowlight-render|/usr/local/lib/clap/Marrowlight.clap
modep32|sudo make install INSTALL_TARGET=armhf PREFIX=/usr/local LV2DIR=/var/modep/lv2 DESTDIR=/media/$USER/rootfs|/usr/local/lib/vst/Marrowlight.so|/var/modep/lv2|/usr/local/bin/marrowlight-render|/usr/local/lib/clap/Marrowlight.clap
modep64|sudo make install INSTALL_TARGET=arm64 PREFIX=/usr/local LV2DIR=/var/modep/lv2 DESTDIR=/media/$USER/rootfs|/usr/local/lib/vst/Marrowlight.so|/var/modep/lv2|/usr/local/bin/marrowlight-render|/usr/local/lib/clap/Marrowlight.clap
elk|make install INSTALL_TARGET=arm64 LV2DIR=/udata/lv2 VSTDIR=/udata/vst BINDIR=/udata/bin DESTDIR=build/stage/elk|/udata/vst/Marrowlight.so|/udata/lv2|/udata/bin/marrowlight-render|~/.clap/Marrowlight.clap
ROWS

# Indented lines of the guide that begin with COMMAND, without comments.
guide_lines() { sed -n "s|^    \($1.*\)|\1|p" "$GUIDE" | sed 's/ *#.*//; s/ *$//'; }

guide_lines '\(sudo \)\?make install' | sort >"$work/guide-lines"
cut -d'|' -f2 "$work/rows" | sort >"$work/test-lines"
check "the guide's make install lines are the ones this test runs" \
    cmp -s "$work/guide-lines" "$work/test-lines"
diff "$work/guide-lines" "$work/test-lines" | sed -n 's/^</  only in the guide:/p; s/^>/  only in this test:/p'

# The VST 3 bundle's folder for this tree's architecture.
case $TARGET in
armhf) vst3arch=armv7l-linux ;;
arm64) vst3arch=aarch64-linux ;;
*) vst3arch=x86_64-linux ;;
esac

# The bundle's files and the preset names, as this tree built them.
bundle_files=$(cd "$TREE/Marrowlight.lv2" && ls | tr '\n' ' ')
sed -n 's/^ *rdfs:label "\(.*\)" ;$/\1/p' "$TREE/Marrowlight.lv2/presets.ttl" | sort >"$work/presets"
# Ports' symbols sit inside the port list, indented further than the
# port groups' own.
sed -n 's/^        lv2:symbol "\([a-z_]*\)" ;$/\1/p' "$TREE/Marrowlight.lv2/Marrowlight.ttl" | sort >"$work/symbols"

# lilv_sees DESC: lilv (as set up for the lilv function) lists the plug-in
# and reads its ports and presets from the bundle under $root.
lilv_sees() {
    lilv lv2ls >"$work/ls" 2>&1
    check "$1: lilv lists $URI" grep -qx "$URI" "$work/ls"
    lilv lv2info "$URI" >"$work/info" 2>&1
    sed -n 's/^\t\tSymbol: *//p' "$work/info" | sort >"$work/info-symbols"
    sed -n '/^\tPresets:/,/^$/{/^\t \{8,\}/s/^\t *//p}' "$work/info" | sort >"$work/info-presets"
    check "$1: lilv reads the bundle from there, with its $(wc -l <"$work/symbols") ports and $(wc -l <"$work/presets") presets" eval \
        'grep -q "Bundle: *file://$root" "$work/info" &&
         cmp -s "$work/info-symbols" "$work/symbols" && cmp -s "$work/info-presets" "$work/presets"'
}

while IFS='|' read -r system line vst lv2dir bin clap; do
    want=$(printf '%s\n' "$line" | sed -n 's/.*INSTALL_TARGET=\([a-z0-9]*\).*/\1/p')
    [ "${want:-native}" = "$TARGET" ] || continue
    root=$work/root-$system
    mkdir "$root"
    vst=$(printf '%s' "$vst" | sed "s|^~|$user_home|")
    lv2dir=$(printf '%s' "$lv2dir" | sed "s|^~|$user_home|")
    bin=$(printf '%s' "$bin" | sed "s|^~|$user_home|")
    clap=$(printf '%s' "$clap" | sed "s|^~|$user_home|")
    # The VST 3 bundle goes where make install puts it: VST3DIR, else
    # PREFIX/lib/vst3, else ~/.vst3.
    vst3dir=$(printf '%s\n' "$line" | sed -n 's/.*VST3DIR=\([^ ]*\).*/\1/p')
    prefix=$(printf '%s\n' "$line" | sed -n 's/.*PREFIX=\([^ ]*\).*/\1/p')
    [ -n "$vst3dir" ] || vst3dir=${prefix:+$prefix/lib/vst3}
    [ -n "$vst3dir" ] || vst3dir=$user_home/.vst3
    vst3=$vst3dir/Marrowlight.vst3/Contents/$vst3arch/Marrowlight.so
    # The line's settings, but into the scratch root, from this tree and
    # without building it (make -o TARGET).
    settings=$(printf '%s\n' "${line#*make install}" | tr ' ' '\n' | grep -v '^DESTDIR=' | tr '\n' ' ')
    # shellcheck disable=SC2086
    if ! (cd "$SRC" && env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS HOME=$user_home \
        make -s -o "$TARGET" install BUILD="$(dirname "$TREE")" $settings DESTDIR="$root") >"$work/make.log" 2>&1; then
        cat "$work/make.log"
        fail "$system: '$line' failed (its output above)"
        continue
    fi
    (cd "$root" && find . -type f | sed 's|^\.||' | sort) >"$work/installed"
    # The mono and side-chain plug-ins' objects beside the stereo one's.
    variants="$(dirname "$vst")/MarrowlightMono.so $(dirname "$vst")/MarrowlightSC.so"
    { echo "$vst"; echo "$vst3"; echo "$bin"; echo "$clap"; for f in $variants; do echo "$f"; done
      for f in $bundle_files; do echo "$lv2dir/Marrowlight.lv2/$f"; done; } |
        sort >"$work/expected"
    check "$system: '$line' installs $vst, $lv2dir/Marrowlight.lv2, $clap, $vst3dir/Marrowlight.vst3 and $bin, and nothing else" \
        cmp -s "$work/installed" "$work/expected"
    diff "$work/expected" "$work/installed" | sed -n 's/^>/  also installed:/p; s/^</  missing:/p'
    same=yes
    cmp -s "$TREE/Marrowlight.so" "$root$vst" || same=no
    for f in $variants; do cmp -s "$TREE/$(basename "$f")" "$root$f" || same=no; done
    cmp -s "$TREE/marrowlight-render" "$root$bin" || same=no
    cmp -s "$TREE/Marrowlight.clap" "$root$clap" || same=no
    cmp -s "$TREE/Marrowlight.vst3/Contents/$vst3arch/Marrowlight.so" "$root$vst3" || same=no
    for f in $bundle_files; do cmp -s "$TREE/Marrowlight.lv2/$f" "$root$lv2dir/Marrowlight.lv2/$f" || same=no; done
    check "$system: the installed files are this tree's $TARGET build" [ "$same" = yes ]
    lilv_path=$root$lv2dir
    lilv_sees "$system, LV2_PATH=$lv2dir"
    if [ "$system" = desktop-user ]; then
        # No LV2_PATH at all: lilv's own default path starts with ~/.lv2.
        lilv_path="" lilv_home=$root$user_home
        lilv_sees "$system, lilv's default path"
    fi
done <"$work/rows"

# The upload archives for the MOD units and Zynthian: the guide's tar line
# (up to the upload itself), run beside a build folder that is this tree's
# parent, must give an archive of exactly the bundle, at its top.
mkdir "$work/uploads"
ln -s "$(dirname "$TREE")" "$work/uploads/build"
(for f in $bundle_files; do echo "Marrowlight.lv2/$f"; done; echo Marrowlight.lv2/) | sort >"$work/archive-expected"
# (The guide's tar lines that pack the bundle of this tree's architecture.)
guide_lines 'tar .*Marrowlight\.lv2' | grep -F "$TARGET" >"$work/tar-lines"
while read -r line; do
    command=${line%% | curl*}
    rm -f "$work/uploads/"*.tar.gz
    (cd "$work/uploads" && sh -c "$command") >"$work/archive.out" 2>&1
    if [ "$command" != "$line" ]; then
        base64 -d "$work/archive.out" >"$work/archive.tar.gz" 2>/dev/null
    else
        mv "$work/uploads/"*.tar.gz "$work/archive.tar.gz" 2>/dev/null
    fi
    tar -tzf "$work/archive.tar.gz" 2>/dev/null | sed 's|^\./||' | sort >"$work/archive-list"
    check "'$command' packs Marrowlight.lv2 and its $(echo $bundle_files | wc -w) files at the archive's top" \
        cmp -s "$work/archive-list" "$work/archive-expected"
    rm -f "$work/archive.tar.gz"
done <"$work/tar-lines"

# The Elk host configurations, where this tree has the Elk guide's build.
if [ -d "$work/root-elk" ]; then
    root=$work/root-elk
    # plugin CHANNELS TYPE URI-OR-PATH for each plug-in, then one line for
    # each program-change connection: whether it names a plug-in that is there.
    describe() {
        python3 - "$1" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
names = []
for track in config["tracks"]:
    for plugin in track["plugins"]:
        names.append(plugin["name"])
        print("plugin", track["channels"], len(track["inputs"]), len(track["outputs"]), plugin["type"],
              plugin.get("uri", plugin.get("path")))
for connection in config.get("midi", {}).get("program_change_connections", []):
    print("programs", "known" if connection["plugin"] in names else "unknown " + connection["plugin"])
PY
    }
    for config in marrowlight.json marrowlight-vst2.json; do
        file=$SRC/docs/elk/$config
        check "docs/elk/$config is valid JSON" eval 'python3 -m json.tool "$file" >/dev/null'
        describe "$file" >"$work/described" 2>&1
        read -r tag channels inputs outputs type target rest <"$work/described"
        check "docs/elk/$config: one stereo track with one plug-in, and program changes to it" eval \
            '[ "$(grep -c . "$work/described")" -eq 2 ] && [ "$tag $channels $inputs $outputs" = "plugin 2 1 1" ] &&
             [ -z "$rest" ] && [ "$(sed -n 2p "$work/described")" = "programs known" ]'
        case $type in
        lv2)
            lilv_path=$root/udata/lv2
            lilv lv2ls >"$work/ls" 2>&1
            check "docs/elk/$config: the LV2 URI $target is what lilv finds in the guide's /udata/lv2" \
                grep -qx "$target" "$work/ls" ;;
        vst2x)
            check "docs/elk/$config: the VST 2 path $target is where the guide's command put this build's object" \
                cmp -s "$TREE/Marrowlight.so" "$root$target" ;;
        *) fail "docs/elk/$config: a plug-in of type '$type' ($(head -1 "$work/described"))" ;;
        esac
    done
fi

# Debian's Ardour, on x86_64: its compiled-in Linux VST 2 path must be the
# one the guide gives, and its scanner must load the object the guide's
# system-wide line installs into a folder of that path, as a stereo effect.
ardour=$DEBIAN/$(dpkg --print-architecture)/usr/lib/ardour7
if [ "$TARGET" = native ] && [ -d "$work/root-desktop" ]; then
    if [ ! -x "$ardour/ardour-vst-scanner" ]; then
        echo "skipped: Debian's Ardour is not unpacked in $ardour (the ardour_fetch test fetches it)"
    else
        # The one string of the library that lists lxvst folders, as the
        # guide quotes it on a line of its own.
        path=$(strings "$ardour"/libardour.so.* | grep -m1 '^/[^ ]*lxvst:')
        check "Ardour's compiled-in VST 2 path is the guide's ($path)" eval \
            '[ -n "$path" ] && grep -qxF "    $path" "$GUIDE"'
        found=""
        for folder in $(printf '%s' "$path" | tr ':' ' '); do
            [ -f "$work/root-desktop$folder/Marrowlight.so" ] && found="$found $work/root-desktop$folder/Marrowlight.so"
        done
        found=${found# }
        mkdir "$work/ardour-home"
        env -u XDG_CACHE_HOME HOME="$work/ardour-home" LD_LIBRARY_PATH="$ardour" \
            "$ardour/ardour-vst-scanner" -f -v "$found" >"$work/scan" 2>&1
        status=$?
        check "Ardour's scanner loads Marrowlight, 2 in and 2 out, from ${found#$work/root-desktop}" eval \
            '[ "$found" = "$work/root-desktop/usr/local/lib/vst/Marrowlight.so" ] && [ $status -eq 0 ] &&
             grep -q "name=\"Marrowlight\" creator=\"Varnholt\"" "$work/scan" &&
             grep -q "n_inputs=\"2\" n_outputs=\"2\"" "$work/scan"'
    fi
fi

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
