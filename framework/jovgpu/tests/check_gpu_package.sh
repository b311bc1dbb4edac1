#!/bin/bash
# The jovgpu package from Tcl with no display (the headless back-end): the
# command's answers and errors, handles, safe interpreters, and a shown
# handle whose frames run in the event loop at about 60 Hz without spinning.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
shell=$TESTSH
script="$work/check.tcl"
cat > "$script" <<'TCL'
proc check {name script expected} {
    set status [catch {uplevel 1 $script} result]
    if {"$status $result" ne $expected} {
        puts "FAIL $name: got {$status $result} want {$expected}"
        exit 1
    }
}
package require jovgpu
check usage {jovgpu} {1 wrong # args: should be "jovgpu option ?args?"}
check create1 {jovgpu cr} {0 jovgpu1}
check create2 {jovgpu create} {0 jovgpu2}
check bogus {jovgpu bogus} {1 bad option "bogus": must be create or delete}
check delete-missing {jovgpu delete jovgpu1 nosuch} {1 can not find application "nosuch"}
check deleted {info commands jovgpu1} {0 }
check invoke-deleted {jovgpu1} {1 invalid command name "jovgpu1"}
check delete-none {jovgpu delete} {0 }
check safe {interp create -safe s; s eval {load {} jovgpu}} {1 invalid command name "load"}
check safe-hidden {interp invokehidden s load {} jovgpu} {1 package "jovgpu" is not available in a safe interpreter}
interp delete s

# Shown headless: frames in the event loop, paced.
check show {jovgpu2} {0 }
check show-again {jovgpu2} {0 }
set t0 [clock microseconds]
set cpu0 [lindex [split [exec cat /proc/[pid]/stat]] 13]
set ::fired {}
proc tick {n} {
    lappend ::fired [clock milliseconds]
    if {$n > 0} {after 10 [list tick [incr n -1]]} else {set ::done 1}
}
after 10 [list tick 20]
after 1000 {set ::waited 1}
vwait ::waited
set stat [split [exec cat /proc/[pid]/stat]]
set cpu [expr {([lindex $stat 13] + [lindex $stat 14]) - $cpu0}]
# A spinning loop takes a whole core (100 ticks); paced frames take a few,
# more on a loaded machine, so the bound leaves room for that.
if {$cpu > 60} {puts "FAIL cpu: $cpu ticks in 1 s"; exit 1}
set late 0
for {set i 1} {$i < [llength $::fired]} {incr i} {
    set gap [expr {[lindex $::fired $i] - [lindex $::fired $i-1]}]
    if {$gap > 30} {incr late}
}
if {$late > 0} {puts "FAIL timers: $late gaps above 30 ms: $::fired"; exit 1}
check delete-shown {jovgpu delete jovgpu2} {0 }
interp create child
child eval {load {} jovgpu; jovgpu create; jovgpu1}
interp delete child
puts OK
TCL
out=$(env -u DISPLAY "$shell" "$script" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | tail -3
echo "$out" | grep -q '^OK$'
