#!/bin/sh
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# Runs apt-get directly as root, through sudo otherwise; where neither is
# possible it names the packages and fails. With --missing it only prints
# the missing packages, one a line, and installs nothing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
list="$here/packages.txt"
native=$(dpkg --print-architecture)

# installed NAME[:ARCH]: whether that package is installed for the
# architecture the build needs it for. A bare name means the native
# architecture (or an architecture-independent package): asked without
# one, dpkg-query also answers for another architecture's copy, such as
# the armhf libraries beside the missing native ones.
is_installed() {
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
    [ "${status#ii}" != "$status" ]
}
installed() {
    case "$1" in
    *:*) is_installed "$1" ;;
    *) is_installed "$1:$native" || is_installed "$1:all" ;;
    esac
}

missing=""
# The foreign architectures the missing packages come from (armhf, arm64).
foreign=""
for pkg in $(grep -v '^#' "$list" | grep -v '^[[:space:]]*$'); do
    if ! installed "$pkg"; then
        missing="$missing $pkg"
        case "$pkg" in
        *:*)
            arch=${pkg#*:}
            case " $foreign " in *" $arch "*) ;; *) [ "$arch" = "$native" ] || foreign="$foreign $arch" ;; esac
            ;;
        esac
    fi
done

if [ "${1:-}" = --missing ]; then
    for pkg in $missing; do echo "$pkg"; done
    exit 0
fi

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root="sudo"
else
    echo "setup: missing Debian packages:$missing" >&2
    echo "setup: install them as root (apt-get install --no-install-recommends$missing) and run make again" >&2
    exit 1
fi

echo "setup: installing$missing"
for arch in $foreign; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        $as_root dpkg --add-architecture "$arch"
    fi
done
export DEBIAN_FRONTEND=noninteractive
# qemu-user's recommends pull in a kernel-wide binfmt handler and systemd.
if ! $as_root apt-get update -q || ! $as_root apt-get install -y -q --no-install-recommends $missing; then
    echo "setup: apt-get could not install:$missing (see the apt-get messages above)" >&2
    exit 1
fi
