#!/bin/bash
# check_jovscript_exit.sh -- `exit` with JavaScript alive in other threads
# ends the process at once with the script's status: Tcl threads that made a
# context and wait for events, Tcl threads still making theirs, and a worker
# stuck in an endless loop after terminate(). The time from `exit` to the end of the process must stay well
# under the engine's old grace periods (two seconds each).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

# The moment the script calls exit, in milliseconds.
stamp='proc stamp {} { set f [open exit-stamp.txt w]; puts $f [clock milliseconds]; close $f }'

cat > threads.tcl <<'TCL'
package require Thread
for {set i 0} {$i < 2} {incr i} {
    thread::create {
        package require jovscript
        set c [jovscript create]
        $c eval {let x = 6 * 7}
        thread::wait
    }
}
after 200
puts -nonewline done
stamp
exit [lindex $argv 0]
TCL

# Threads still making their engine when exit comes, after a thread that
# used JavaScript has ended (so that no engine is alive then, but the engine
# has started): it must not be shut down under them. They tell the main
# thread just before they make it.
cat > starting.tcl <<'TCL'
package require Thread
set first [thread::create -joinable {package require jovscript; jovscript::eval 1}]
thread::join $first
set ::started 0
for {set i 0} {$i < 3} {incr i} {
    thread::create [string map [list MAIN [thread::id]] {
        package require jovscript
        thread::send -async MAIN {incr ::started}
        set c [jovscript create]
        $c eval {let x = 6 * 7}
        thread::wait
    }]
}
while {$::started < 3} { vwait ::started }
puts -nonewline done
stamp
exit [lindex $argv 0]
TCL

echo 'for (;;);' > loop.js
cat > worker.tcl <<'TCL'
package require jovscript
set c [jovscript create]
$c register worker
$c eval "globalThis.w = new Worker('[pwd]/loop.js'); 0"
after 200
$c eval {w.terminate(); 0}
puts -nonewline done
stamp
exit [lindex $argv 0]
TCL

for script in threads starting starting starting worker; do
    for status in 0 3; do
        { echo "$stamp"; cat $script.tcl; } > run.tcl
        set +e
        out=$(timeout 30 "$VORN" run.tcl $status 2> err.txt < /dev/null)
        got=$?
        set -e
        ms=$(( $(date +%s%3N) - $(cat exit-stamp.txt) ))
        [ $got -eq $status ] || fail "$script: status $got, expected $status: $(head -c 300 err.txt)"
        [ "$out" = done ] || fail "$script: output '$out'"
        [ $ms -lt 1500 ] || fail "$script: exit took $ms ms"
        grep -q 'still running' err.txt && fail "$script: $(head -c 300 err.txt)"
    done
done
echo "jovscript exit checks passed"
