#!/bin/bash
# check_concurrency_pkgrequire.sh -- Thread workers that load the engine's
# packages and mount archives at the same moment: every worker gets every
# package (each layer's once-per-process init runs once while the others
# wait for it), reads its own mount, and nothing hangs or complains. Fifty
# runs, since each package's first load happens once per process.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

echo hello > hello.txt
python3 -c "import zipfile; z = zipfile.ZipFile('a.zip', 'w'); z.write('hello.txt'); z.close()"

cat > race.tcl <<'TCL'
package require Thread
set archive [file normalize [lindex $argv 0]]
set body {
    set out {}
    foreach p {vorn jov imvara jovwasm zvfs} {
        lappend out [package require $p]
    }
    set point /race/[thread::id]
    set id [::zvfs::mount $archive $point]
    set c [open $point/hello.txt]
    lappend out [string trim [read $c]]
    close $c
    ::zvfs::unmount $id
    lappend out [expr {[::vorn::vorn vfspath] eq $root}]
}
# Tcl creates a thread's event-queue mutex on first use, without a barrier
# ThreadSanitizer can see; so each thread makes its own queue (update) and
# reports back before any other thread sends to it.
update
set main [thread::id]
set ready 0
set workers {}
for {set i 0} {$i < 4} {incr i} {
    lappend workers [thread::create [list apply {{main} {
        update
        thread::send -async $main {incr ::ready}
        thread::wait
    }} $main]]
}
while {$ready < [llength $workers]} {
    vwait ready
}
foreach t $workers {
    thread::send $t [list set archive $archive]
    thread::send $t [list set root [::vorn::vorn vfspath]]
}
# Sent without waiting, so that the workers run their bodies together.
foreach t $workers {
    thread::send -async $t $body result($t)
}
while {[array size result] < [llength $workers]} {
    vwait result
}
# The main interpreter loads the packages only now, after the race.
set expected {}
foreach p {vorn jov imvara jovwasm zvfs} {
    lappend expected [package require $p]
}
lappend expected hello 1
foreach t $workers {
    puts [expr {$result($t) eq $expected ? "ok" : "worker: $result($t), main: $expected"}]
}
TCL

expected="ok"
for run in $(seq 50); do
    set +e
    out=$(timeout 30 "$VORN" race.tcl a.zip 2> err.txt < /dev/null)
    got=$?
    set -e
    [ $got -eq 0 ] || fail "run $run: status $got: $(head -c 300 err.txt)"
    [ "$(echo "$out" | grep -cxF "$expected")" = 4 ] || fail "run $run: output '$out'"
    grep -v '^vorn: no Tk console' err.txt | grep -q . && fail "run $run: stderr: $(head -c 300 err.txt)"
done
echo "package require race checks passed"
