#!/bin/bash
# check_engine_script.sh -- the vorn executable runs a script named first:
# argv0/argc/argv, `exit` with a status, an error with its error information
# on standard error, and a panic cut to 255 bytes with status 1.
. "$SOURCE_DIR/tools/checklib.sh"
# HOOKED: the engine's test build, with the test hooks.
cd "$work"

echo 'puts "$argv0|$argc|$argv"' > s.tcl
out=$("$VORN" s.tcl a b)
[ "$out" = "s.tcl|2|a b" ] || fail "argv: got '$out'"

# A script with no arguments, and one whose arguments look like options.
out=$("$VORN" s.tcl)
[ "$out" = "s.tcl|0|" ] || fail "no arguments: got '$out'"
out=$("$VORN" s.tcl -x -- "two words")
[ "$out" = "s.tcl|3|-x -- {two words}" ] || fail "option-like arguments: got '$out'"

echo 'exit 3' > e.tcl
set +e; "$VORN" e.tcl; status=$?; set -e
[ $status -eq 3 ] || fail "exit 3 gave $status"

printf 'proc f {} {error boom}\nf\n' > err.tcl
set +e; "$VORN" err.tcl > out.txt 2> err.txt; status=$?; set -e
[ $status -eq 1 ] || fail "error gave status $status"
grep -q '^boom$' err.txt || fail "no message on stderr: $(cat err.txt)"
grep -q '(procedure "f" line 1)' err.txt || fail "no error information on stderr: $(cat err.txt)"
[ ! -s out.txt ] || fail "unexpected stdout: $(cat out.txt)"

# A script that does not exist is an error too.
set +e; "$VORN" missing.tcl 2> err.txt; status=$?; set -e
[ $status -eq 1 ] || fail "missing script gave status $status"
grep -q 'couldn.t read file "missing.tcl"' err.txt || fail "missing script message: $(cat err.txt)"

# A panic of 300 characters: the first 255 on one line, status 1.
text=$(python3 -c 'print("".join(chr(97 + i % 26) for i in range(300)))')
echo "::vorn::testhook::panic $text" > p.tcl
set +e; VORN_TEST_HOOKS=1 "$HOOKED" p.tcl < /dev/null > out.txt 2> err.txt; status=$?; set -e
[ $status -eq 1 ] || fail "panic gave status $status"
expected=$(python3 -c 'print("".join(chr(97 + i % 26) for i in range(255)))')
[ "$(cat err.txt)" = "$expected" ] || fail "panic text: $(cat err.txt)"
[ "$(wc -c < err.txt)" -eq 256 ] || fail "panic line length $(wc -c < err.txt)"

# Without the hook variable the hooks do not exist.
set +e; "$HOOKED" p.tcl > /dev/null 2> err.txt; status=$?; set -e
[ $status -eq 1 ] && grep -q 'invalid command name "::vorn::testhook::panic"' err.txt ||
    fail "test hooks present without VORN_TEST_HOOKS: $(cat err.txt)"

# The shipped engine has no hooks, whatever the environment says.
set +e; VORN_TEST_HOOKS=1 "$VORN" p.tcl > /dev/null 2> err.txt; status=$?; set -e
[ $status -eq 1 ] && grep -q 'invalid command name "::vorn::testhook::panic"' err.txt ||
    fail "test hooks in the shipped engine: $(cat err.txt)"
echo "engine script checks passed"
