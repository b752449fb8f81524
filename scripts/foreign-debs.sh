#!/bin/sh
# Debian's ARM builds of programs and plug-ins that cannot be installed for
# two architectures at once (they share /usr/bin or /usr/lib/lv2 with the
# native package), fetched with apt-get and unpacked into BUILD/debian/ARCH;
# the libraries they load come from the multiarch packages of packages.txt.
#  - lilv-utils: lilv's command-line host (lv2apply), so the ARM tests run
#    Debian's own ARM build of it under qemu-user;
#  - lsp-plugins-lv2 and x42-plugins: the peer compressors make bench counts
#    on ARM (LSP's stereo compressor, x42's darc).
# usage: foreign-debs.sh BUILD
set -eu
build=$1
# package:file that shows it is unpacked
wanted="lilv-utils:usr/bin/lv2apply lsp-plugins-lv2:usr/lib/lv2/lsp-plugins.lv2/manifest.ttl
x42-plugins:usr/lib/lv2/darc.lv2/darc.so"
for arch in armhf arm64; do
    root=$build/debian/$arch
    for entry in $wanted; do
        pkg=${entry%%:*}
        [ -e "$root/${entry#*:}" ] && continue
        scratch=$(mktemp -d)
        trap 'rm -rf "$scratch"' EXIT
        if ! (cd "$scratch" && apt-get download -q "$pkg:$arch" >/dev/null); then
            echo "setup: apt-get could not fetch $pkg:$arch; what needs it on $arch will be skipped" >&2
            rm -rf "$scratch"
            continue
        fi
        mkdir -p "$root"
        dpkg-deb -x "$scratch/$pkg"_*_"$arch".deb "$root"
        rm -rf "$scratch"
    done
done
