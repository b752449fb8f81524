#!/bin/sh
# Runs a command with LV2_PATH naming a fresh copy of the bundle, and only it.
# The copy lives on a tmpfs: a 32-bit lilv under qemu-user lists nothing on
# ext4 and says nothing about it (readdir fails with EOVERFLOW on 64-bit
# directory cookies).
# usage: with_bundle.sh BUNDLE COMMAND [ARGUMENT]...
set -eu
bundle=$1
shift
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/marrowlight-lv2.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cp -R "$bundle" "$dir/"
LV2_PATH=$dir "$@"
