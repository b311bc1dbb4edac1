#!/bin/bash
# check_jovscript_interplimits.sh -- JavaScript run from an interpreter with
# resource limits is held to them: an endless loop through jovscript::eval,
# a handle's eval and jovscript::call stops with Tcl's own "time limit
# exceeded" or "command count limit exceeded", so does a timer run by the
# event loop, a limit handler that raises
# the limit lets it go on (also when it calls into the context again), a
# thread that went idle and busy many times is still watched, and the
# context still works afterwards. Every
# run is under timeout: the old code looped for ever.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

cat > limits.tcl <<'TCL'
proc report {args} { puts $args }
package require jovscript

set i [interp create]
$i eval {package require jovscript}
interp limit $i time -seconds [expr {[clock seconds] + 1}]
report time [catch {$i eval {jovscript::eval {for(;;);}}} m] $m
interp limit $i time -seconds {}
report timeAfter [$i eval {jovscript::eval {6*7}}]

set j [interp create]
$j eval {package require jovscript; set c [jovscript create]}
interp limit $j commands -value [expr {[$j eval info cmdcount] + 300}]
report commands [catch {$j eval {$c eval {for(;;);}}} m] $m
interp limit $j commands -value {}
report commandsAfter [$j eval {$c eval {6*7}}]

set k [interp create -safe]
load {} jovscript $k
$k eval {jovscript::eval {function spin() { for(;;); }}}
interp limit $k time -seconds [expr {[clock seconds] + 1}]
report call [catch {$k eval {jovscript::call spin}} m] $m

# A timer of the default context, run by the event loop.
set e [interp create]
$e eval {package require jovscript}
interp limit $e time -seconds [expr {[clock seconds] + 1}]
report timer [catch {$e eval {jovscript::eval {setTimeout(() => { for(;;); }, 0); 0}; vwait forever}} m] \
    [string match {*limit exceeded} $m]

# The handler raises the limit twice; the third time it lets it stand.
set n [interp create]
$n eval {package require jovscript}
set ::raised 0
interp limit $n commands -value [expr {[$n eval info cmdcount] + 200}] -command [list apply {{n} {
    if {[incr ::raised] < 3} { interp limit $n commands -value [expr {[interp limit $n commands -value] + 200}] }
}} $n]
report handler [catch {$n eval {jovscript::eval {for(;;);}}} m] $m $::raised

# A limit handler is Tcl code in the middle of a call: it raises the limit
# and calls into the same default context again, which is still there for
# the rest of the call and after it.
set h [interp create]
$h eval {package require jovscript
    jovscript::eval {function spin() { for(;;); } function six() { return 6 }}}
set ::inner {}
interp limit $h commands -value [expr {[$h eval info cmdcount] + 200}] -command [list apply {{h} {
    if {[llength $::inner] < 2} {
        interp limit $h commands -value [expr {[interp limit $h commands -value] + 200}]
        lappend ::inner [$h eval {jovscript::call six}]
    }
}} $h]
report reentered [catch {$h eval {jovscript::call spin}} m] $m $::inner
interp limit $h commands -value {}
report reenteredAfter [$h eval {jovscript::call six}]

# Many short calls with Tcl work between them: the thread keeps going idle
# and busy again while the watchdog ticks, leaving its list and joining it
# again; a loop started afterwards is still stopped.
set w [interp create]
$w eval {package require jovscript
    jovscript::eval {function spin() { for(;;); } function one() { return 1 }}}
$w eval {set t [clock milliseconds]; set s 0
    while {[clock milliseconds] - $t < 300} { incr s [jovscript::call one]; string repeat x 200 }}
interp limit $w time -seconds [expr {[clock seconds] + 1}]
report rejoined [catch {$w eval {jovscript::call spin}} m] $m
TCL

set +e
out=$(timeout 60 "$VORN" limits.tcl 2> err.txt < /dev/null)
status=$?
set -e
[ $status -eq 0 ] || fail "status $status: $out $(head -c 300 err.txt)"
expected='time 1 {time limit exceeded}
timeAfter 42
commands 1 {command count limit exceeded}
commandsAfter 42
call 1 {time limit exceeded}
timer 1 1
handler 1 {command count limit exceeded} 3
reentered 1 {command count limit exceeded} {6 6}
reenteredAfter 6
rejoined 1 {time limit exceeded}'
[ "$out" = "$expected" ] || fail "got:
$out
expected:
$expected"
echo "interpreter limit checks passed"
