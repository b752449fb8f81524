#!/bin/sh
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# Runs apt-get directly as root, through sudo otherwise; where neither is
# possible it names the packages and fails.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
list="$here/packages.txt"

installed() {
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
    [ "${status#ii}" != "$status" ]
}

missing=""
needs_armhf=no
for pkg in $(grep -v '^#' "$list" | grep -v '^[[:space:]]*$'); do
    if ! installed "$pkg"; then
        missing="$missing $pkg"
        case "$pkg" in *:armhf) needs_armhf=yes ;; esac
    fi
done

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
if [ "$needs_armhf" = yes ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $as_root dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
# qemu-user's recommends pull in a kernel-wide binfmt handler and systemd.
if ! $as_root apt-get update -q || ! $as_root apt-get install -y -q --no-install-recommends $missing; then
    echo "setup: apt-get could not install:$missing (see the apt-get messages above)" >&2
    exit 1
fi
