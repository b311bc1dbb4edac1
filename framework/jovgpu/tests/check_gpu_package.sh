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
# Words the calls do not take are refused, not ignored (a handle called
# with any words used to open one more window per call).
check create-surplus {jovgpu create x} {1 wrong # args: should be "jovgpu create"}
check show-surplus {jovgpu2 x y} {1 wrong # args: should be "jovgpu2"}
check bogus {jovgpu bogus} {1 bad option "bogus": must be create or delete}
check delete-missing {jovgpu delete jovgpu1 nosuch} {1 can not find application "nosuch"}
check deleted {info commands jovgpu1} {0 }
check invoke-deleted {jovgpu1} {1 invalid command name "jovgpu1"}
check delete-none {jovgpu delete} {0 }
check safe {interp create -safe s; s eval {load {} jovgpu}} {1 invalid command name "load"}
check safe-hidden {interp invokehidden s load {} jovgpu} {1 package "jovgpu" is not available in a safe interpreter}
interp delete s

# Shown headless: frames in the event loop, paced. Wall-clock numbers on a
# loaded machine say little alone, so each is judged against a control run in
# this same process: timer lateness against the same timer chain with nothing
# shown, CPU use against a loop that spins on purpose.

source [file join $::env(SOURCE_DIR) framework jovgpu tests cputime.tcl]
proc tick {n} {
    lappend ::fired [clock microseconds]
    if {$n > 0} {after 5 [list tick [incr n -1]]} else {set ::chaindone 1}
}
# The median gap, in microseconds, of a chain of n timers, each set 5 ms
# after the previous one fired.
proc chain {n} {
    set ::fired {}
    after 5 [list tick $n]
    vwait ::chaindone
    set gaps {}
    for {set i 1} {$i < [llength $::fired]} {incr i} {
        lappend gaps [expr {[lindex $::fired $i] - [lindex $::fired $i-1]}]
    }
    lindex [lsort -integer $gaps] [expr {[llength $gaps] / 2}]
}
set before [chain 40]
check show {jovgpu2} {0 }
check show-again {jovgpu2} {0 }
# The CPU comparison says something only while a spinning loop gets clearly
# more than paced frames need (about 8 ticks per second); on a machine so
# loaded that it does not, the measurement is taken again, and after three
# such tries it is left undecided rather than failed.
set judged 0
set cpufail ""
for {set try 1} {$try <= 3 && !$judged} {incr try} {
    set spin [spinrate 300]
    set c0 [cputicks]
    set t0 [clock microseconds]
    set shown [chain 100]
    set wall [expr {([clock microseconds] - $t0) / 1e6}]
    set cpu [expr {[cputicks] - $c0}]
    puts "cpu: $cpu ticks in $wall s shown, a spinning loop gets [format %.0f $spin] per s"
    if {$spin >= 20} {
        set judged 1
        # A frame loop that spins takes what a spinning loop gets; the tick or
        # two of slack covers the clock's granularity.
        if {$cpu > 0.5 * $spin * $wall + 2} {
            set cpufail "FAIL cpu: $cpu ticks in $wall s shown against a spinning loop's [format %.0f $spin] per s"
        }
    }
}
if {!$judged} {puts "cpu: undecided, the machine is too loaded"}
check delete-shown {jovgpu delete jovgpu2} {0 }
set later [chain 40]
set control [expr {max($before, $later)}]
puts "timers: median gap $shown us shown, $before/$later us without"
# A frame loop that blocks until the next frame (or longer) stretches the
# 5 ms gaps to 16 ms or more.
if {$shown > 1.5 * $control + 2000} {
    puts "FAIL timers: median gap $shown us shown against $control us without"
    exit 1
}
if {$cpufail ne ""} {puts $cpufail; exit 1}
interp create child
child eval {load {} jovgpu; jovgpu create; jovgpu1}
interp delete child
puts OK
TCL
out=$(env -u DISPLAY "$shell" "$script" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | tail -5
grep -q '^OK$' <<< "$out"
