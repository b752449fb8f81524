#!/bin/sh
# Checks what a host's loader sees in the built plug-in: exactly its entry
# points exported (the VST 2 entry point, the LV2 object's lv2_descriptor,
# the CLAP object's clap_entry, or the VST 3 module's three), no
# run-time dependency beyond libc and libm, no glibc symbol version newer
# than the target's oldest (2.4 on armhf, 2.17 on arm64, 2.14 on x86_64:
# what the allocator, memcpy and friends need; the maths is our own), the
# ELF class and machine of the target, no fused multiply-add (it would
# round differently from the other targets), and on armhf the architecture
# in the build attributes and the header.
# usage: check_binary.sh PLUGIN READELF native|armhf|arm64 [EXPORTS]
# (EXPORTS: the exported names, separated by spaces.)
# The disassembler is the readelf's sibling (aarch64-linux-gnu-objdump, ...).
set -u
plugin=$1 readelf=$2 target=$3 entry=${4:-VSTPluginMain}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

exports=$("$readelf" --dyn-syms -W "$plugin" |
    awk '$5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE" { if ($7 != "UND") print $8 }' | sort -u)
wanted=$(printf '%s\n' $entry | sort -u)
if [ "$exports" = "$wanted" ]; then pass "exports only $(echo $wanted)"
else fail "exported symbols: $(echo $exports)"; fi

needed=$("$readelf" -d -W "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
unexpected=$(echo "$needed" | tr ' ' '\n' | grep -v -e '^$' -e '^libc\.so\.6$' -e '^libm\.so\.6$')
if [ -z "$unexpected" ]; then pass "needs only: $needed"
else fail "needs libraries beyond libc and libm: $unexpected"; fi

case $target in
armhf) class=ELF32 machine=ARM glibc=2.4 ;;
arm64) class=ELF64 machine=AArch64 glibc=2.17 ;;
*) class=ELF64 machine=X86-64 glibc=2.14 ;;
esac

# The versions of the symbols it imports, and which symbols need a version
# above the ceiling (to name them when the check fails).
versions=$("$readelf" --dyn-syms -W "$plugin" | awk '$7 == "UND" { print $8 }' | grep '@GLIBC_')
highest=$(echo "$versions" | sed -n 's/.*@GLIBC_//p' | sort -t. -k1,1n -k2,2n -k3,3n | tail -1)
echo "highest glibc symbol version: ${highest:-none}"
newest=$(printf '%s\n%s\n' "$highest" "$glibc" | sort -t. -k1,1n -k2,2n -k3,3n | tail -1)
if [ "$newest" = "$glibc" ]; then pass "glibc symbols ${highest:-none} <= $glibc"
else
    above=$(echo "$versions" | while IFS= read -r symbol; do
        v=${symbol#*@GLIBC_}
        [ "$(printf '%s\n%s\n' "$v" "$glibc" | sort -t. -k1,1n -k2,2n -k3,3n | tail -1)" = "$glibc" ] ||
            echo "$symbol"
    done | tr '\n' ' ')
    fail "needs glibc $highest, above $glibc: $above"
fi
header=$("$readelf" -h "$plugin")
if echo "$header" | grep -q "Class: *$class\$"; then pass "ELF class $class"
else fail "ELF class is not $class: $(echo "$header" | sed -n 's/.*Class: *//p')"; fi
if echo "$header" | grep -q "Machine: *.*$machine\$"; then pass "machine $machine"
else fail "machine is not $machine: $(echo "$header" | sed -n 's/.*Machine: *//p')"; fi

# x86_64 vfmadd.../vfnmsub..., ARM vfma/vfms/vfnma/vfnms, AArch64
# fmadd/fmsub/fnmadd/fnmsub and the vector fmla/fmls.
objdump=${readelf%readelf}objdump
mnemonics=$("$objdump" -d --no-show-raw-insn "$plugin" | awk -F'\t' 'NF >= 2 { split($2, op, " "); print op[1] }')
fused=$(echo "$mnemonics" |
    grep -E '^(vfn?m(add|sub)[0-9a-z]*|vfn?m[as](\.f[0-9]+)?|fn?m(add|sub)|fml[as])$' | sort -u | tr '\n' ' ')
# A stripped armhf object has lost the mapping symbols ($a, $t, $d) that
# tell its code from the literal pools inside it, which then disassemble as
# anything, fused multiply-adds included: its instructions are those of the
# unstripped object, which is checked in the build tree, and the FP
# architecture attribute checked below (VFPv3-D16) has none.
mapped=yes
if [ "$target" = armhf ] && ! "$readelf" -s "$plugin" | awk '{ print $8 }' | grep -q '^\$[atd]'; then
    mapped=no
fi
if [ "$mapped" = no ]; then pass "no fused multiply-add looked for: stripped, its code is the build tree's"
elif [ -z "$mnemonics" ]; then fail "$objdump could not disassemble the plug-in"
elif [ -z "$fused" ]; then pass "no fused multiply-add"
else fail "fused multiply-add instructions: $fused"; fi

# On armhf, what the README promises about boards: ARMv7-A with Thumb-2
# (the Pi 2 and later, other ARMv7 boards; not the ARMv6 Pi 1 and Zero),
# Debian's VFPv3-D16 baseline without NEON, floats passed in VFP
# registers, and the hard-float ABI in the ELF header (an armhf loader
# refuses an object flagged soft-float).
if [ "$target" = armhf ]; then
    attributes=$("$readelf" -A "$plugin")
    # attribute DESC TAG VALUE: the build attributes give TAG exactly VALUE
    attribute() {
        found=$(echo "$attributes" | sed -n "s/^ *$2: //p")
        if [ "$found" = "$3" ]; then pass "$1 ($2: $3)"
        else fail "$1: $2 is '$found', not '$3'"; fi
    }
    attribute "ARMv7" Tag_CPU_arch v7
    attribute "A profile" Tag_CPU_arch_profile Application
    attribute "Thumb-2" Tag_THUMB_ISA_use Thumb-2
    attribute "VFPv3-D16" Tag_FP_arch VFPv3-D16
    attribute "hard-float arguments" Tag_ABI_VFP_args "VFP registers"
    if echo "$attributes" | grep -q 'Tag_Advanced_SIMD_arch'; then fail "uses NEON"; else pass "no NEON"; fi
    flags=$(echo "$header" | sed -n 's/.*Flags: *//p')
    case $flags in
    *", hard-float ABI"*) pass "hard-float ABI in the ELF header" ;;
    *) fail "no hard-float ABI in the ELF header: $flags" ;;
    esac
fi

[ "$failures" -eq 0 ] && echo "binary checks passed" || echo "$failures binary check(s) failed"
[ "$failures" -eq 0 ]
