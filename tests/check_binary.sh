#!/bin/sh
# Checks what a host's loader sees in the built plug-in: exactly one exported
# symbol (the VST 2 entry point, or the LV2 object's lv2_descriptor), no
# run-time dependency beyond libc and libm, and on armhf a glibc no newer
# than 2.29 and the Debian armhf baseline in the build attributes.
# usage: check_binary.sh PLUGIN READELF native|armhf [EXPORT]
set -u
plugin=$1 readelf=$2 target=$3 entry=${4:-VSTPluginMain}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

exports=$("$readelf" --dyn-syms -W "$plugin" |
    awk '$5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE" { if ($7 != "UND") print $8 }' | sort -u)
if [ "$exports" = "$entry" ]; then pass "exports only $entry"
else fail "exported symbols: $(echo $exports)"; fi

needed=$("$readelf" -d -W "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
unexpected=$(echo "$needed" | tr ' ' '\n' | grep -v -e '^$' -e '^libc\.so\.6$' -e '^libm\.so\.6$')
if [ -z "$unexpected" ]; then pass "needs only: $needed"
else fail "needs libraries beyond libc and libm: $unexpected"; fi

highest=$("$readelf" -V -W "$plugin" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
    sort -t. -k1,1n -k2,2n -k3,3n | tail -1)
echo "highest glibc symbol version: ${highest:-none}"
if [ "$target" = armhf ]; then
    newest=$(printf '%s\n2.29\n' "$highest" | sort -t. -k1,1n -k2,2n -k3,3n | tail -1)
    if [ "$newest" = "2.29" ]; then pass "glibc $highest <= 2.29"
    else fail "needs glibc $highest, above 2.29"; fi

    attributes=$("$readelf" -A "$plugin")
    echo "$attributes" | grep -q 'Tag_CPU_arch: v7$' && pass "ARMv7" || fail "CPU arch is not v7"
    echo "$attributes" | grep -q "Tag_CPU_arch_profile: Application" && pass "A profile" ||
        fail "CPU profile is not Application"
    echo "$attributes" | grep -q 'Tag_FP_arch: VFPv3-D16' && pass "VFPv3-D16" || fail "FP arch is not VFPv3-D16"
    echo "$attributes" | grep -q 'Tag_ABI_VFP_args: VFP registers' && pass "hard-float arguments" ||
        fail "float arguments are not passed in VFP registers"
    echo "$attributes" | grep -q 'Tag_Advanced_SIMD_arch' && fail "uses NEON" || pass "no NEON"
fi

[ "$failures" -eq 0 ] && echo "binary checks passed" || echo "$failures binary check(s) failed"
[ "$failures" -eq 0 ]
