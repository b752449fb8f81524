#!/bin/sh
# lilv's own lv2ls, of this target, lists the bundle's three plug-ins and
# nothing else, from a copy of the bundle alone on LV2_PATH.
# usage: lv2ls.sh BUNDLE LV2LS [EMULATOR]
set -u
bundle=$1 lv2ls=$2 emu=${3:-}
want="urn:varnholt:marrowlight urn:varnholt:marrowlight-mono urn:varnholt:marrowlight-sc "
# shellcheck disable=SC2086
listed=$(sh "$(dirname "$0")/with_bundle.sh" "$bundle" $emu "$lv2ls" | LC_ALL=C sort | tr '\n' ' ')
if [ "$listed" = "$want" ]; then
    echo "ok: lv2ls lists $want"
    exit 0
fi
echo "FAIL: lv2ls lists '$listed', not '$want'"
exit 1
