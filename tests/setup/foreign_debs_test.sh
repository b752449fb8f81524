# scripts/foreign-debs.sh against stand-ins for apt-get and dpkg-deb on PATH,
# so nothing is downloaded; and the Makefile's plan of make and make demo,
# which fetch nothing.
# usage: foreign_debs_test.sh SOURCE_DIR
set -u
src=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else echo "FAIL: $desc"; failures=$((failures + 1)); fi; }

mkdir "$work/bin"
# The stand-in apt-get: logs "NAME:ARCH FOLDER" and whether apt's own user
# could write to the folder it downloads into, by its full path (as root
# apt downloads as _apt; as anyone else, as that user), then writes a .deb that names the
# file the package holds. Packages named in APT_FAIL are not found.
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
for pkg; do :; done
name=${pkg%%:*} arch=${pkg#*:}
if [ "$(id -u)" -eq 0 ] && getent passwd _apt >/dev/null; then
    setpriv --reuid=_apt --regid="$(id -g _apt)" --clear-groups test -w "$PWD" -a -x "$PWD" && access=yes || access=no
else
    test -w "$PWD" -a -x "$PWD" && access=yes || access=no
fi
echo "$pkg $(pwd) $access" >>"$APT_LOG"
case " $APT_FAIL " in *" $name "*) echo "E: Unable to locate package $pkg" >&2; exit 100 ;; esac
case $name in
lilv-utils) echo usr/bin/lv2apply ;;
lsp-plugins-lv2) echo usr/lib/lv2/lsp-plugins.lv2/manifest.ttl ;;
x42-plugins) echo usr/lib/lv2/darc.lv2/darc.so ;;
qtractor) echo usr/lib/$QT_MULTIARCH/qtractor/qtractor_plugin_scan ;;
esac >"${name}_1.0-1_$arch.deb"
STUB
cat >"$work/bin/dpkg-deb" <<'STUB'
#!/bin/sh
[ "$1" = -x ] || exit 2
file=$(cat "$2")
mkdir -p "$3/$(dirname "$file")" && touch "$3/$file"
STUB
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-deb"

# fetch ARCH PACKAGE...: runs the script on the scratch build folder, its
# errors into $work/err
fetch() {
    APT_LOG=$work/log APT_FAIL=${APT_FAIL:-} QT_MULTIARCH=${QT_MULTIARCH:-} PATH="$work/bin:$PATH" \
        sh "$src/scripts/foreign-debs.sh" "$work/build" "$@" >/dev/null 2>"$work/err"
}
fetched() { [ -f "$work/log" ] && cut -d' ' -f1 "$work/log" | tr '\n' ' '; }
b=$work/build/debian

fetch armhf lilv-utils
check "fetches the package asked for, for that architecture only" [ "$(fetched)" = "lilv-utils:armhf " ]
check "and unpacks it under debian/ARCH" [ -e "$b/armhf/usr/bin/lv2apply" ]
check "into nothing for the other architecture" [ ! -e "$b/arm64" ]
check "downloading where apt's own user can write" [ "$(cut -d' ' -f3 "$work/log")" = yes ]
check "and leaves no download folder behind" [ ! -e "$(cut -d' ' -f2 "$work/log")" ]
fetch armhf lilv-utils
check "an unpacked package is not fetched again" [ "$(fetched)" = "lilv-utils:armhf " ]

rm -f "$work/log"
APT_FAIL=lsp-plugins-lv2 fetch arm64 lsp-plugins-lv2 x42-plugins
check "a package apt cannot fetch is no error" [ $? -eq 0 ]
check "but is named" grep -q "could not fetch lsp-plugins-lv2:arm64" "$work/err"
check "and leaves nothing unpacked" [ ! -e "$b/arm64/usr/lib/lv2/lsp-plugins.lv2" ]
check "and the next package is still fetched" [ -e "$b/arm64/usr/lib/lv2/darc.lv2/darc.so" ]
# Qtractor's scanner lies in the architecture's own library folder.
for pair in amd64:x86_64-linux-gnu armhf:arm-linux-gnueabihf arm64:aarch64-linux-gnu; do
    arch=${pair%%:*} QT_MULTIARCH=${pair#*:}
    rm -f "$work/log"
    QT_MULTIARCH=$QT_MULTIARCH fetch "$arch" qtractor
    QT_MULTIARCH=$QT_MULTIARCH fetch "$arch" qtractor
    check "qtractor for $arch is unpacked once, its scanner in $QT_MULTIARCH" \
        eval '[ "$(fetched)" = "qtractor:$arch " ] && [ -e "$b/$arch/usr/lib/$QT_MULTIARCH/qtractor/qtractor_plugin_scan" ]'
done
fetch arm64 lilv-utils-typo
check "a package the script does not know is refused" [ $? -eq 2 ]

# What make and make demo would run, from a build folder with nothing in it.
plan=$(make -n -C "$src" BUILD="$work/plan" all demo 2>&1)
planned=$?
check "make and make demo fetch nothing" eval '[ $planned -eq 0 ] && ! echo "$plan" | grep -q foreign-debs'

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
cat "$work/err"
echo "$plan"
echo "$failures check(s) failed"
exit 1
