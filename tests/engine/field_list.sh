#!/bin/sh
# The set-up cache and the conditioning visit the fields of Parameters
# through its list, parameterFields: a field left out of the list would be
# ignored by both. This compiles the engine's header from a copy of Source/
# with one field added to Parameters and not to the list, for fields of
# several types (a bool after the last bool included: padding hides it from a
# size check), and with one field named twice in place of another, and
# expects each to fail to build with the list's message; the unchanged copy
# must build, so that the failures are the list's.
# usage: field_list.sh CXX SOURCE_FOLDER
set -u
cxx=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
message="missing from parameterFields"
failures=0

fail()
{
    echo "FAIL: $1"
    failures=$((failures + 1))
}

# Builds the header in $work/src; its messages go to $work/log.
build()
{
    echo '#include "OptoDSP.h"' | "$cxx" -std=c++17 -fsyntax-only -x c++ -I "$work/src" - \
        >"$work/log" 2>&1
}

fresh()
{
    rm -rf "$work/src"
    mkdir "$work/src"
    cp -R "$source"/. "$work/src/"
}

fresh
if build; then
    echo "ok: the unchanged header builds"
else
    fail "the unchanged header does not build:"
    cat "$work/log"
fi

# Expects the edited copy to differ from Source/ and to fail with the message.
expectRefused()
{
    what=$1
    if cmp -s "$source/Parameters.h" "$work/src/Parameters.h"; then
        fail "$what: the edit found nothing to change in Parameters.h"
    elif build; then
        fail "$what: builds"
    elif ! grep -q "$message" "$work/log"; then
        fail "$what: fails to build, but not with \"$message\":"
        head -20 "$work/log"
    else
        echo "ok: $what fails to build"
    fi
}

# One declaration each, put last in Parameters, before its closing brace.
while IFS= read -r declaration; do
    fresh
    sed -i "/^struct Parameters {/,/^};/ s/^};/    $declaration\n};/" "$work/src/Parameters.h"
    expectRefused "Parameters with \"$declaration\" not in the list"
done <<'EOF'
bool added = false;
float added = 0.0f;
int added = 0;
double added = 0.0;
char added = 0;
const char* added = nullptr;
float added[2] = {};
struct Extra { int a = 0; } added;
EOF

fresh
sed -i "s/field(&Parameters::mix, /field(\&Parameters::ratio, /" "$work/src/Parameters.h"
expectRefused "the list naming ratio twice and mix not at all"

[ "$failures" -eq 0 ]
