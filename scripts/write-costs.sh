#!/bin/sh
# Puts one measured section into the costs page: the table on the standard
# input, headed by the date, the commit and the machine it was measured on,
# in place of whatever the page holds between the lines
#     <!-- SECTION: begin -->
#     <!-- SECTION: end -->
# Everything outside those lines is kept byte for byte. The table is read
# whole first, the new page is written to a temporary file beside the old
# one and renamed over it only once complete, so a run that fails at any
# point leaves the page as it was.
# usage: write-costs.sh SECTION [PAGE] <TABLE   (PAGE: this tree's docs/costs.md)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
me=write-costs
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $me SECTION [PAGE] <TABLE" >&2; exit 2; }
section=$1
page=${2:-$src/docs/costs.md}
case $section in
'' | *[!a-z0-9-]*) echo "$me: '$section' is not a section name (lower-case letters, digits and -)" >&2; exit 2 ;;
esac
[ -f "$page" ] || { echo "$me: no page at $page" >&2; exit 1; }
begin="<!-- $section: begin -->"
end="<!-- $section: end -->"
# The markers must each be there once, begin before end.
where=$(awk -v b="$begin" -v e="$end" '
    $0 == b { nb++; if (!lb) lb = NR } $0 == e { ne++; if (!le) le = NR }
    END { print nb + 0, ne + 0, lb + 0, le + 0 }' "$page")
set -- $where
begins=$1 ends=$2 first=$3 last=$4
if [ "$begins" -ne 1 ] || [ "$ends" -ne 1 ] || [ "$first" -ge "$last" ]; then
    echo "$me: $page must hold the lines '$begin' and '$end' once each, in that order; left it as it was" >&2
    exit 1
fi

table=$(mktemp)
new=
cleanup() { rm -f "$table"; if [ -n "$new" ]; then rm -f "$new"; fi; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
cat >"$table"
if ! grep -q '[^[:space:]]' "$table"; then
    echo "$me: no figures on the standard input for $section; left $page as it was" >&2
    exit 1
fi

# What was measured: the commit (-dirty when the tree differs from it, the
# page this writes aside) and the machine.
if commit=$(git -C "$src" rev-parse --short HEAD 2>/dev/null); then
    if [ -n "$(git --no-optional-locks -C "$src" status --porcelain -- . ':(exclude)docs/costs.md' 2>/dev/null)" ]; then
        commit=$commit-dirty
    fi
else
    commit="unknown (not a git checkout)"
fi
cpu=$(sed -n 's/^\(model name\|Model\|Hardware\)[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -1)
machine="$(uname -m) ($cpu, $(nproc) processors)"
[ -n "$cpu" ] || machine="$(uname -m) ($(nproc) processors)"

new=$(mktemp "$(dirname "$page")/.costs.XXXXXX")
written=yes
awk -v b="$begin" -v e="$end" -v head="Measured $(date -u +%Y-%m-%d) at commit $commit on $machine." \
    -v table="$table" '
    $0 == e { inside = 0 }
    !inside { print }
    $0 == b {
        inside = 1
        print head
        print ""
        while ((getline line <table) > 0) print line
        print ""
    }' "$page" >"$new" || written=no
# Complete: the page's lines outside the section, the head, a blank line,
# the table and a blank line.
lines() { awk 'END { print NR }' "$1"; }
want=$(($(lines "$page") - (last - first - 1) + 2 + $(lines "$table") + 1))
if [ $written = no ] || [ "$(lines "$new")" -ne "$want" ]; then
    echo "$me: could not write the new page beside $page (is the disk full?); left it as it was" >&2
    exit 1
fi
if ! chmod "$(stat -c %a "$page")" "$new" || ! mv -f "$new" "$page"; then
    echo "$me: could not put the new page in place of $page; left it as it was" >&2
    exit 1
fi
new=
