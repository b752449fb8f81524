#!/bin/sh
# Debian's ARM builds of programs and plug-ins that cannot be installed for
# two architectures at once (they share /usr/bin or /usr/lib/lv2 with the
# native package), fetched with apt-get and unpacked into BUILD/debian/ARCH
# when something first needs them; the libraries they load come from the
# multiarch packages of packages.txt.
#  - lilv-utils: lilv's command-line host (lv2apply), so the ARM trees'
#    lv2_lv2apply test runs Debian's own ARM build of it under qemu-user
#    (the test's fixture, lv2apply_fetch, calls this script);
#  - lsp-plugins-lv2 and x42-plugins: the peer compressors make bench counts
#    on ARM (LSP's stereo compressor, x42's darc);
#  - ardour, for this machine's own architecture: its VST 2 scanner, which
#    the install guides' test runs, and its headless session tool, which the
#    Ardour session tests run (installed, Ardour would pull in some 75
#    packages for its interface; these load only its own libraries and a
#    few that packages.txt installs); and for armhf and arm64, its VST 3
#    scanner, which the ARM trees run under qemu-user. The tests' fixtures,
#    ardour_fetch and ardour_fetch_ARCH, call this script.
# A package already unpacked is not fetched again. apt-get downloads into
# the folder it runs in, and as root it downloads as its own user _apt: the
# download folder is handed to _apt then (in the temporary folder, which
# _apt can reach), or apt would download as root and warn about it.
# usage: foreign-debs.sh BUILD ARCH PACKAGE...
set -eu
build=$1 arch=$2
shift 2
root=$build/debian/$arch
scratch=
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
for pkg; do
    # the file that shows the package is unpacked
    case $pkg in
    lilv-utils) shows=usr/bin/lv2apply ;;
    lsp-plugins-lv2) shows=usr/lib/lv2/lsp-plugins.lv2/manifest.ttl ;;
    x42-plugins) shows=usr/lib/lv2/darc.lv2/darc.so ;;
    ardour) shows=usr/lib/ardour7/ardour-vst-scanner ;;
    *)
        echo "foreign-debs: $pkg is not one of lilv-utils, lsp-plugins-lv2, x42-plugins, ardour" >&2
        exit 2
        ;;
    esac
    [ -e "$root/$shows" ] && continue
    scratch=$(mktemp -d)
    if [ "$(id -u)" -eq 0 ] && getent passwd _apt >/dev/null; then chown _apt "$scratch"; fi
    echo "foreign-debs: fetching $pkg:$arch into $root"
    if (cd "$scratch" && apt-get download -q "$pkg:$arch" >/dev/null); then
        mkdir -p "$root"
        dpkg-deb -x "$scratch/$pkg"_*_"$arch".deb "$root"
    else
        echo "foreign-debs: apt-get could not fetch $pkg:$arch; what needs it on $arch will be skipped" >&2
    fi
    rm -rf "$scratch"
    scratch=
done
