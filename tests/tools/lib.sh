# Shared by the tool's test scripts. Sourced with the arguments that
# tool_test() passes; sets the names below and a scratch folder $work.
set -u
EMU=$1 TOOL=$2 PLUGIN=$3 FAKES=$4 GEN=$5 LSP=$6 TARGET=$7
FAKE=$FAKES/fake_delay.so
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The tool and the generator run under the emulator in the armhf tree.
tool() { $EMU "$TOOL" "$@"; }
gen() { $EMU "$GEN" "$@" || { echo "FAIL: make_fixture $*"; exit 1; }; }

pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# check DESC COMMAND...: one check. A condition of several tests goes in as
# one command, `check DESC eval '[ a ] && [ b ]'`: written bare, the shell
# would run only `[ a ]` inside the check.
check() { desc=$1; shift; if "$@"; then pass "$desc"; else fail "$desc"; fi; }

# expect_error DESC TEXT ARGS...: the tool must exit non-zero with one line
# on stderr that contains TEXT.
expect_error() {
    desc=$1 want=$2
    shift 2
    tool "$@" >"$work/.out" 2>"$work/.err"
    status=$?
    lines=$(wc -l <"$work/.err")
    if [ "$status" -eq 0 ]; then
        fail "$desc: exit status 0"
    elif [ "$lines" -ne 1 ]; then
        fail "$desc: $lines lines on stderr: $(cat "$work/.err")"
    elif ! grep -qF -- "$want" "$work/.err"; then
        fail "$desc: message lacks '$want': $(cat "$work/.err")"
    else
        pass "$desc ($(cat "$work/.err"))"
    fi
}


# No temporary file may be left in the folder after any run.
no_leftovers() { [ -z "$(find "${1:-.}" -name '.*.??????' 2>/dev/null)" ]; }

finish() {
    check "no temporary files left behind" no_leftovers "$work"
    if [ "$failures" -eq 0 ]; then echo "all checks passed"; exit 0; fi
    echo "$failures check(s) failed"
    exit 1
}

# json_section FILE NAME: the {...} object of "NAME" in one-line JSON (the
# objects the tool prints hold no nested objects below that level).
json_section() { sed -n "s/.*\"$2\": {\([^}]*\)}.*/{\1}/p" "$1"; }
# json_value TEXT KEY: the value of "KEY" in a flat JSON object.
json_value() { printf '%s\n' "$1" | sed -n "s/.*\"$2\": \(\"[^\"]*\"\|[^,}]*\).*/\1/p"; }
