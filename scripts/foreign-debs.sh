#!/bin/sh
# lilv's command-line hosts (lv2apply) for the ARM targets, so their tests run
# Debian's own ARM build of it under qemu-user. lilv-utils cannot be installed
# for two architectures at once (its programs share /usr/bin), so the ARM
# packages are fetched with apt-get and unpacked into BUILD/debian/ARCH; the
# libraries they load come from the multiarch packages of packages.txt.
# usage: foreign-lilv-utils.sh BUILD
set -eu
build=$1
for arch in armhf arm64; do
    root=$build/debian/$arch
    [ -x "$root/usr/bin/lv2apply" ] && continue
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    if ! (cd "$scratch" && apt-get download -q "lilv-utils:$arch" >/dev/null); then
        echo "setup: apt-get could not fetch lilv-utils:$arch; the $arch lv2apply test will be skipped" >&2
        continue
    fi
    mkdir -p "$root"
    dpkg-deb -x "$scratch"/lilv-utils_*_"$arch".deb "$root"
    rm -rf "$scratch"
done
