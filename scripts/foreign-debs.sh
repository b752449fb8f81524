#!/bin/sh
# Debian packages unpacked into BUILD/debian/ARCH rather than installed:
#  - for armhf and arm64, Debian's ARM builds of programs and plug-ins that
#    cannot be installed for two architectures at once (they share /usr/bin
#    or /usr/lib/lv2 with the native package); the libraries they load come
#    from the multiarch packages of packages.txt:
#    - lilv-utils: lilv's command-line host (lv2apply) and lv2ls, so the ARM
#      tests run Debian's own ARM build of them under qemu-user;
#    - lsp-plugins-lv2 and x42-plugins: the peer compressors make bench
#      counts on ARM (LSP's stereo compressor, x42's darc);
#  - for this machine's own architecture, Debian's Ardour, whose VST 2
#    scanner the install guides' test runs (installed, Ardour would pull in
#    some 75 packages for its interface; the scanner loads only its own
#    libraries and two that packages.txt installs).
# usage: foreign-debs.sh BUILD
set -eu
build=$1

# unpack ARCH PACKAGE FILE: PACKAGE of ARCH into BUILD/debian/ARCH, unless
# FILE (a path inside the package) shows it is there already.
unpack() {
    arch=$1 pkg=$2 file=$3
    root=$build/debian/$arch
    [ -e "$root/$file" ] && return 0
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    if ! (cd "$scratch" && apt-get download -q "$pkg:$arch" >/dev/null); then
        echo "setup: apt-get could not fetch $pkg:$arch; what needs it on $arch will be skipped" >&2
        rm -rf "$scratch"
        return 0
    fi
    mkdir -p "$root"
    dpkg-deb -x "$scratch/$pkg"_*_"$arch".deb "$root"
    rm -rf "$scratch"
}

for arch in armhf arm64; do
    unpack $arch lilv-utils usr/bin/lv2apply
    unpack $arch lsp-plugins-lv2 usr/lib/lv2/lsp-plugins.lv2/manifest.ttl
    unpack $arch x42-plugins usr/lib/lv2/darc.lv2/darc.so
done
unpack "$(dpkg --print-architecture)" ardour usr/lib/ardour7/ardour-vst-scanner
