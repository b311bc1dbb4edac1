#!/bin/bash
# check_concurrency_threadexit.sh -- `exit` while Thread workers still run
# Tcl code ends the process cleanly with the script's status: no panic, no
# crash, nothing on standard error. Fifty runs in a row, since the fault was
# a race between finalising Tcl and the workers.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

cat > workers.tcl <<'TCL'
package require Thread
for {set i 0} {$i < 4} {incr i} {
    thread::create {while 1 {set c [open /etc/hostname]; read $c; close $c}}
}
after 100
puts -nonewline done
exit [lindex $argv 0]
TCL

for run in $(seq 50); do
    status=$(( run % 2 ? 0 : 3 ))
    set +e
    out=$(timeout 30 "$VORN" workers.tcl $status 2> err.txt < /dev/null)
    got=$?
    set -e
    [ $got -eq $status ] || fail "run $run: status $got, expected $status: $(head -c 300 err.txt)"
    [ "$out" = done ] || fail "run $run: output '$out'"
    grep -v '^vorn: no Tk console' err.txt | grep -q . && fail "run $run: stderr: $(head -c 300 err.txt)"
done
echo "thread exit checks passed"
