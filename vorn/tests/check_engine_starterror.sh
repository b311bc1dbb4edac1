#!/bin/bash
# check_engine_starterror.sh -- a startup script that fails after loading Tk
# (as a script, a kit and a wrapped executable) prints its error information
# on standard error and exits 1 without entering Tk's event loop, whatever
# standard input is; a Tk script that succeeds still runs the event loop.
# Only without a standard error is the error shown in a message box, and
# closing the box ends the process with status 1.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
cd "$work"

start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }

mkdir app
printf 'package require Tk\npackage require Nope\n' > app/main.tcl
cp app/main.tcl h.tcl
"$VORN" -applet wrap app app.kit < /dev/null
"$VORN" -applet wrap app wrapped -runtime "$VORN" < /dev/null
chmod +x wrapped

# run_case STDIN COMMAND...: runs with standard input from /dev/null, a pipe
# or a pty (standard output and error captured), under a time-out that only
# catches a hang; prints "status|stderr".
run_case() {
    python3 - "$@" <<'PY'
import os, pty, subprocess, sys
kind, command = sys.argv[1], sys.argv[2:]
master = None
if kind == "null":
    stdin = subprocess.DEVNULL
elif kind == "pipe":
    stdin = None
else:
    master, stdin = pty.openpty()
try:
    p = subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20,
                       input=b"" if kind == "pipe" else None)
    print(f"{p.returncode}|{p.stderr.decode()}", end="")
except subprocess.TimeoutExpired:
    print("hang|")
PY
}

windows_before=$(xwininfo -root -children | grep -c '^ *0x' || true)
for target in h.tcl app.kit wrapped; do
    if [ "$target" = wrapped ]; then command=(./wrapped); else command=("$VORN" "$target"); fi
    for stdin in null pipe pty; do
        out=$(run_case $stdin "${command[@]}")
        case "$out" in
        "1|can't find package Nope"*"while executing"*"package require Nope"*) ;;
        *) fail "$target with stdin $stdin: $out" ;;
        esac
    done
done
windows_after=$(xwininfo -root -children | grep -c '^ *0x' || true)
[ "$windows_before" = "$windows_after" ] || fail "windows left: $windows_before before, $windows_after after"

# A Tk script that succeeds runs the event loop until its own exit.
cat > ok.tcl <<'TCL'
package require Tk
button .b -text ok
pack .b
after 200 {puts [winfo ismapped .b]; exit}
TCL
out=$(timeout 20 "$VORN" ok.tcl < /dev/null) || fail "succeeding Tk script: status $?"
[ "$out" = 1 ] || fail "succeeding Tk script printed '$out'"

# No standard error: the message box, then status 1 once it is closed.
for target in h.tcl error.tcl; do
    echo 'error boom' > error.tcl
    ( status=0; timeout 20 "$VORN" "$target" < /dev/null > /dev/null 2>&- || status=$?; echo $status > status.txt ) &
    runner=$!
    box=$(wait_window '"__tk__messagebox"')
    [ -n "$box" ] || fail "$target without stderr: no message box"
    xdotool windowfocus --sync "$box" key Return
    wait "$runner"
    [ "$(cat status.txt)" = 1 ] || fail "$target: status after closing the box: $(cat status.txt)"
done
echo "engine start-up error checks passed"
