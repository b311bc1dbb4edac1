#!/bin/bash
# check_engine_console.sh -- the plain console: commands read from standard
# input that is not a terminal (a pipe, a file, closed), a multi-line command
# joined, no prompts and no echoed results.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

# Piped input: not a terminal, so no prompts and no echoed results.
out=$(printf 'proc p {} {\nreturn 42\n}\nputs [p]\n' | "$VORN")
[ "$out" = "42" ] || fail "piped input: got '$out'"
set +e; printf 'exit 7\n' | "$VORN" > /dev/null; status=$?; set -e
[ $status -eq 7 ] || fail "piped exit gave $status"
out=$(printf 'error oops\nputs after\n' | "$VORN" 2>&1)
[ "$out" = "$(printf 'oops\nafter')" ] || fail "error in piped input: got '$out'"
# No standard input at all (closed): ends at once with status 0.
set +e; "$VORN" <&- > out.txt 2>&1; status=$?; set -e
[ $status -eq 0 ] || fail "closed stdin gave $status: $(cat out.txt)"

# A script file as standard input: read the same way, nothing but its output.
printf 'puts hi\nputs [expr {6 * 7}]\n' > input.tcl
"$VORN" < input.tcl > out.txt 2>&1
[ "$(cat out.txt)" = "$(printf 'hi\n42')" ] || fail "file as input: $(cat -v out.txt)"
out=$(printf 'puts hi\n' | "$VORN" 2>&1)
[ "$out" = "hi" ] || fail "piped puts: $(printf '%s' "$out" | cat -v)"
# (On a terminal the line console reads: check_engine_lineconsole.sh.)
echo "engine console checks passed"
