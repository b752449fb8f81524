# scripts/write-costs.sh, which make bench-engine and make bench run to put
# their tables into docs/costs.md: here on a page and tables of our own, so
# no benchmark runs. The section is replaced, the rest of the page kept, and
# every way a run can fail leaves the page as it was.
# usage: write_costs_test.sh SOURCE_DIR
set -u
src=$1
writer=$src/scripts/write-costs.sh
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else echo "FAIL: $desc"; failures=$((failures + 1)); fi; }

# The page: prose around two sections, each with an older table. Over
# 512 bytes, for the case of the write that runs out of room below.
cat >"$work/page.md" <<'PAGE'
# Costs

The engine's cost, per stereo frame at 48 kHz; the prose a run keeps.

<!-- bench-engine: begin -->
Measured 2000-01-01 at commit 0000000 on x86_64 (an old machine, 2 processors).

| workload | x86_64 instructions | / floor |
|---|---|---|
| floor | 999 | 1.00 |
<!-- bench-engine: end -->

What the engine's figures mean, between the sections: kept as it is,
with its blank lines and `code`, whatever the writer puts above it.

<!-- bench: begin -->
Measured 2000-01-01 at commit 0000000 on x86_64 (an old machine, 2 processors).

| plug-in | ns per stereo frame, x86_64 |
|---|---|
| Marrowlight | 99.9 |
<!-- bench: end -->

The last words.
PAGE
chmod 640 "$work/page.md"
cp -p "$work/page.md" "$work/pristine.md"

# What bench/run.sh hands the writer, in short.
cat >"$work/table1.md" <<'TABLE'
| workload | x86_64 instructions | / floor | armhf instructions | / floor |
|---|---|---|---|---|
| floor | 247 | 1.00 | 628 | 1.00 |
| music, Manual, Modern | 311 | 1.26 | 695 | 1.11 |

- In time on x86_64, music (Manual, Modern) took 1.62x the floor.
TABLE
printf '| workload | x86_64 instructions |\n|---|---|\n| floor | 250 |\n' >"$work/table2.md"

# section NAME FILE: the lines between NAME's markers
section() { awk -v b="<!-- $1: begin -->" -v e="<!-- $1: end -->" '$0 == e { on = 0 } on; $0 == b { on = 1 }' "$2"; }
# outside NAME FILE: every byte of FILE but those lines
outside() { awk -v b="<!-- $1: begin -->" -v e="<!-- $1: end -->" '$0 == e { on = 0 } !on; $0 == b { on = 1 }' "$2"; }

commit=$(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo "unknown (not a git checkout)")
head_ok() { # FILE: the head line names today, the commit and this machine
    line=$(section bench-engine "$1" | head -1)
    case $line in
    "Measured $(date -u +%Y-%m-%d) at commit $commit"*" on $(uname -m) ("*", $(nproc) processors).") return 0 ;;
    esac
    echo "  head: $line"
    return 1
}
# body_is FILE TABLE: under the head and a blank line, the table, then a blank line
body_is() { [ "$(section bench-engine "$1" | tail -n +2)" = "$(printf '\n%s\n' "$(cat "$2")")" ]; }

sh "$writer" bench-engine "$work/page.md" <"$work/table1.md"
check "a run succeeds" [ $? -eq 0 ]
check "its section holds the head: the date, the commit and the machine" head_ok "$work/page.md"
check "then the table given" body_is "$work/page.md" "$work/table1.md"
check "and the rest of the page is kept byte for byte" eval \
    '[ "$(outside bench-engine "$work/page.md" | od -c)" = "$(outside bench-engine "$work/pristine.md" | od -c)" ]'
check "the other section among it" eval \
    '[ "$(section bench "$work/page.md")" = "$(section bench "$work/pristine.md")" ]'
check "with the page's permissions" [ "$(stat -c %a "$work/page.md")" = 640 ]
sh "$writer" bench-engine "$work/page.md" <"$work/table2.md"
check "a second run replaces the section instead of adding to it" body_is "$work/page.md" "$work/table2.md"
cp -p "$work/page.md" "$work/before.md"

# refused DESC SECTION TABLE [PAGE]: the writer fails, and the page, its
# folder and the temporary folder are as they were. With LIMIT set, the
# writer may write files of no more than that many blocks of 512 bytes.
mkdir "$work/tmp"
LIMIT=
refused() {
    desc=$1 name=$2 input=$3 page=${4:-$work/page.md}
    cp -p "$page" "$work/expected.md"
    (
        if [ -n "$LIMIT" ]; then ulimit -f "$LIMIT"; fi
        TMPDIR=$work/tmp exec sh "$writer" "$name" "$page" <"$input"
    ) 2>"$work/err"
    status=$?
    left=$(find "$(dirname "$page")" "$work/tmp" -name '.costs.*' -o -path "$work/tmp/*")
    check "$desc: refused ($(head -1 "$work/err"))" eval \
        '[ $status -ne 0 ] && cmp -s "$page" "$work/expected.md" && [ -z "$left" ]'
}
: >"$work/empty"
printf '\n  \n' >"$work/blank"
refused "no figures" bench-engine "$work/empty"
refused "blank lines only" bench-engine "$work/blank"
refused "a section the page does not hold" bench-nothing "$work/table1.md"
mkdir "$work/half"
sed '/<!-- bench: end -->/d' "$work/page.md" >"$work/half/page.md"
refused "a section with no end" bench "$work/table1.md" "$work/half/page.md"
sed 's/<!-- bench: begin -->/<!-- bench-engine: begin -->/' "$work/page.md" >"$work/half/page.md"
refused "a section begun twice" bench-engine "$work/table1.md" "$work/half/page.md"
# The new page does not fit: as when the disk fills up.
LIMIT=1
refused "the new page does not fit" bench-engine "$work/table2.md"
LIMIT=

# Stopped part-way (Ctrl-C, a benchmark killed while it prints): the writer
# has taken half a table when it is told to end.
mkfifo "$work/fifo"
TMPDIR=$work/tmp sh "$writer" bench-engine "$work/page.md" <"$work/fifo" 2>/dev/null &
pid=$!
exec 3>"$work/fifo"
printf '| workload | x86_64 instructions |\n' >&3
tries=0 # until the half table is in the writer's hands
while [ -z "$(find "$work/tmp" -type f -size +0 2>/dev/null)" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
kill -TERM $pid
exec 3>&-
wait $pid
status=$?
check "stopped part-way, the writer fails ($status)" [ $status -ne 0 ]
check "and leaves the page as it was, and no temporary file" eval \
    'cmp -s "$work/page.md" "$work/before.md" && [ -z "$(find "$work" -name ".costs.*" -o -path "$work/tmp/*")" ]'

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
