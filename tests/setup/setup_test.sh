# scripts/setup.sh decides what is missing per architecture: run on a copy
# of it with a package list of our own and stand-ins for dpkg and
# dpkg-query on PATH, so nothing on this machine is queried or installed.
# usage: setup_test.sh SOURCE_DIR
set -u
script=$1/scripts/setup.sh
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { desc=$1; shift; if "$@"; then echo "ok: $desc"; else echo "FAIL: $desc"; failures=$((failures + 1)); fi; }

mkdir "$work/scripts" "$work/bin"
cp "$script" "$work/scripts/setup.sh"
cat >"$work/scripts/packages.txt" <<'LIST'
# a comment
libsndfile1-dev
libsndfile1-dev:armhf
googletest
cmake
zlib1g-dev:armhf
LIST
# The stand-in database: "NAME ARCH" per installed package. Like the real
# dpkg-query, a bare name matches a copy of any architecture.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for pkg; do :; done
name=${pkg%%:*}
case $pkg in *:*) arch=${pkg#*:} ;; *) arch='*' ;; esac
while read -r n a; do
    case "$a" in $arch) [ "$n" = "$name" ] && { printf 'ii '; exit 0; } ;; esac
done <"$DPKG_DB"
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
STUB
cat >"$work/bin/dpkg" <<'STUB'
#!/bin/sh
case $1 in --print-architecture) echo amd64 ;; --print-foreign-architectures) echo armhf ;; esac
STUB
chmod +x "$work/bin/dpkg-query" "$work/bin/dpkg"

# missing DB_LINES...: what setup.sh --missing prints, on one line.
missing() {
    printf '%s\n' "$@" >"$work/db"
    DPKG_DB=$work/db PATH="$work/bin:$PATH" sh "$work/scripts/setup.sh" --missing | tr '\n' ' '
}

check "all installed: nothing missing" \
    [ "$(missing "libsndfile1-dev amd64" "libsndfile1-dev armhf" "googletest all" "cmake amd64" "zlib1g-dev armhf")" = "" ]
check "only the armhf copy installed: the native one is missing" \
    [ "$(missing "libsndfile1-dev armhf" "googletest all" "cmake amd64" "zlib1g-dev armhf")" = "libsndfile1-dev " ]
check "only the native copy installed: the armhf one is missing" \
    [ "$(missing "libsndfile1-dev amd64" "googletest all" "cmake amd64" "zlib1g-dev amd64")" = "libsndfile1-dev:armhf zlib1g-dev:armhf " ]
check "an architecture-independent package counts as installed" \
    [ "$(missing "libsndfile1-dev amd64" "libsndfile1-dev armhf" "googletest all" "zlib1g-dev armhf")" = "cmake " ]
check "nothing installed: all of them, in the list's order" \
    [ "$(missing "other amd64")" = "libsndfile1-dev libsndfile1-dev:armhf googletest cmake zlib1g-dev:armhf " ]

if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
echo "$failures check(s) failed"
exit 1
