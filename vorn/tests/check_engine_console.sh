#!/bin/bash
# check_engine_console.sh -- the plain console: commands read from standard
# input (a multi-line command is joined), and on a terminal the prompt "% ",
# with no prompt while a command is still open.
set -eu
VORN="$BUILD_DIR/vorn/vorn"
work=$(mktemp -d)
pid=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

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

# A terminal: script(1) gives the engine a pty; input comes from a fifo.
command -v script > /dev/null || { echo "skip: script(1) not installed"; exit 0; }
mkfifo in.fifo
script -qfec "$VORN" /dev/null < in.fifo > out.txt 2>&1 &
pid=$!
exec 3> in.fifo

# wait_for TEXT: polls the transcript (at most 10 s).
wait_for() {
    for _ in $(seq 1 100); do
        if python3 - "$1" out.txt <<'PY'
import sys
sys.exit(0 if sys.argv[1].encode() in open(sys.argv[2], 'rb').read().replace(b'\r', b'') else 1)
PY
        then return 0; fi
        sleep 0.1
    done
    fail "timed out waiting for '$1'; transcript: $(cat -v out.txt)"
}

wait_for "% "
printf 'set x {\n' >&3
wait_for "set x {"
sleep 0.5 # a continuation prompt, if any, would be written now
printf 'a}\n' >&3
wait_for $'\na\n% '
printf 'puts "<[string trim $x]>"\n' >&3
wait_for "<a>"
printf 'exit 4\n' >&3
exec 3>&-
set +e; wait "$pid"; status=$?; set -e
pid=""
[ $status -eq 4 ] || fail "exit 4 on the terminal gave $status"
transcript=$(tr -d '\r' < out.txt)
# Exactly one prompt before "set x {", none between it and "a}".
python3 - "$transcript" <<'PY' || fail "prompts: $(cat -v out.txt)"
import sys
t = sys.argv[1]
first = t.index("set x {")
assert t[:first] == "% ", repr(t[:first])
between = t[first:t.index("a}")]
assert "%" not in between, repr(between)
assert t.count("% ") >= 3, repr(t)
PY
echo "engine console checks passed"
