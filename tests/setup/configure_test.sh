# make after a failed configure: the failure leaves no cache behind, and the
# next make configures the tree again instead of stopping. The configure is
# made to fail as a missing library does (nothing is found under a root
# that does not exist); only the configure runs, in a scratch build folder.
# usage: configure_test.sh SOURCE_DIR
set -u
src=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else echo "FAIL: $desc"; failures=$((failures + 1)); fi; }

nowhere="-DCMAKE_FIND_ROOT_PATH=$work/nothing -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY"
nowhere="$nowhere -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY"
# -o setup: the packages are this machine's business, not this test's.
configure() { make -s -C "$src" -o setup BUILD="$work/build" "$@" "$work/build/native/Makefile"; }

configure CMAKE_FLAGS="$nowhere" >"$work/failed.log" 2>&1
check "the configure fails" [ $? -ne 0 ]
check "as for a missing library" grep -qi "could not find" "$work/failed.log"
check "and leaves no cache" [ ! -e "$work/build/native/CMakeCache.txt" ]
configure >"$work/again.log" 2>&1
check "the next make configures again" [ $? -eq 0 ]
check "to a tree that builds" [ -f "$work/build/native/Makefile" ]

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
cat "$work/failed.log" "$work/again.log"
echo "$failures check(s) failed"
exit 1
