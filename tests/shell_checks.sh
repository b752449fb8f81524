#!/bin/sh
# The shell tests' checks, read as text: a check of two conditions written
# `check DESC [ a ] && [ b ]` runs only `[ a ]` inside check, and a false
# `[ b ]` is never counted. Each such condition goes in as one command
# (eval '[ a ] && [ b ]'); this finds the ones that do not.
# usage: shell_checks.sh TESTS_FOLDER
set -u
found=$(find "$1" -name '*.sh' -exec grep -nHE \
    "^[[:space:]]*check[[:space:]].*[]\)][[:space:]]*(&&|\|\|)" {} + | grep -v "eval '")
if [ -n "$found" ]; then
    echo "FAIL: checks whose condition goes on past the check:"
    echo "$found"
    exit 1
fi
echo "ok: every check holds its whole condition"
