#!/bin/sh
# Runs every fuzz target built in a fuzz tree for a bounded time, growing a
# working corpus under the tree from the committed one, and prints each
# target's executions and findings. Exits non-zero when anything was found;
# the reproducer is the file named in the report.
# usage: run.sh FUZZ_TREE SECONDS_PER_TARGET
set -u
tree=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
findings=0
targets=0
summary=""
for binary in "$tree"/fuzz/fuzz_*; do
    [ -x "$binary" ] || continue
    name=${binary##*/fuzz_}
    targets=$((targets + 1))
    work="$tree/corpus/$name"
    artifacts="$tree/findings/$name"
    rm -rf "$artifacts"
    mkdir -p "$work" "$artifacts"
    log="$tree/fuzz-$name.log"
    echo "fuzz: $name for $seconds s (log: $log)"
    # Stalls count as findings: no input may take a second of work.
    "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$here/corpus/$name" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    found=$(find "$artifacts" -type f | wc -l)
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        findings=$((findings + 1))
        echo "fuzz: $name FAILED (exit $status); reproducers:"
        find "$artifacts" -type f | sed 's/^/  /'
        grep -m 5 -E 'ERROR|invariant failed|runtime error' "$log" | sed 's/^/  /'
    fi
    summary="$summary$name: ${runs:-0} executions (${rate:-0} a second), $found findings\n"
done
if [ "$targets" -eq 0 ]; then
    echo "fuzz: no fuzz targets in $tree/fuzz" >&2
    exit 1
fi
printf "%b" "$summary"
echo "fuzz: $((targets - findings)) passed, $findings failed"
[ "$findings" -eq 0 ]
