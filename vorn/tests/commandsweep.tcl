# commandsweep.tcl LOG SEED CALLS SETUP COMMAND... -- calls the commands, the
# subcommands their errors offer ("must be a, b, or c") and the commands
# their results create (handles, widgets) with arguments drawn from a pool of
# hostile values, CALLS calls in all, the choices made by a generator seeded
# with SEED. Errors are the expected answers; the engine must not crash, trip
# a sanitizer or hang. Every call is written to LOG before it runs, so the
# log's last line names the call that did. SETUP runs first (package
# require ...) and may set skip, glob patterns of calls not to make.
lassign $argv logfile seed calls setup
set roots [lrange $argv 4 end]
expr {srand($seed)}
set log [open $logfile w]
fconfigure $log -buffering line
rename exit __exit
proc exit args {}
set skip {}
eval $setup

set pool {
    "" 0 1 -1 2 3 7 8 16 255 256 65535 65536 2147483647 2147483648 -2147483648
    4294967296 9223372036854775807 -9223372036854775808 18446744073709551616
    1e308 -1e308 1e-320 nan inf -inf 0.5 -0.0 1.5e10
    x abc {a b} {1 2 3} {0 0 0 0} {1 1 1 1} {{}}
    - -- -x -1e9 #000 #ffffffff red rgba rgb gray 100x100 0x0 99999x99999
    {1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16}
    {0 0 1 1} {-1 -1 -1 -1} {0 0 100000 100000}
    a.png x.jpg out.bmp nope.gif . .w1 .w2 .w1.c
}
lappend pool "\{" "\"" "\\" "\[" "\0" "\xff" "\u00e9" [string repeat x 70000] \
    [string repeat "1 " 5000] [string repeat \{ 300]
set handles {}

proc pick {} {
    global pool handles
    if {[llength $handles] && rand() < 0.3} {
        return [lindex $handles [expr {int(rand() * [llength $handles])}]]
    }
    return [lindex $pool [expr {int(rand() * [llength $pool])}]]
}

# The words an error message offers as the choices of an argument.
proc offered {msg} {
    if {[string match "wrong # args*" $msg]
            || ![regexp {(?:must be|one of)[: ]+(.*)$} $msg -> list]} {
        return {}
    }
    set out {}
    foreach w [regexp -all -inline {[-A-Za-z_][-A-Za-z0-9_:.]*} $list] {
        if {$w ni {or and a an one of}} {lappend out $w}
    }
    return $out
}

proc call {cmdline} {
    global log handles pool skip roots
    foreach p $skip {if {[string match $p $cmdline]} {return {1 skipped}}}
    puts $log [string range $cmdline 0 300]
    incr ::made
    set before [info commands]
    set r [catch {uplevel #0 $cmdline} v]
    if {!$r} {
        # A result that looks like a handle (a name ending in a number, not a
        # number) is offered to later calls; times and counts are not, so
        # that a seed makes the same calls on every run.
        if {[string length $v] < 60 && [regexp {^[A-Za-z_:.][-A-Za-z0-9_:.]*[0-9]$} $v]
                && $v ni $handles && [llength $handles] < 200} {
            lappend handles $v
        }
        foreach c [info commands] {
            if {$c ni $before && $c ni $roots} {lappend roots $c}
        }
    }
    foreach w [offered $v] {
        if {[string index $w 0] eq "-" && $w ni $pool} {lappend pool $w}
    }
    return [list $r $v]
}

set made 0
set i 0
while {$made < $calls} {
    if {$i >= [llength $roots]} {set i 0}
    set cmd [lindex $roots $i]
    incr i
    if {[info commands $cmd] eq ""} continue
    set subs [lsort -unique [concat [offered [lindex [call [list $cmd]] 1]] \
                                 [offered [lindex [call [list $cmd __no_such_word__]] 1]]]]
    set subs [lsearch -all -inline -not -glob $subs -*]
    if {![llength $subs]} {set subs [list {}]}
    set per [expr {max(10, 200 / [llength $subs])}]
    foreach s $subs {
        call [concat [list $cmd] $s]
        for {set k 0} {$k < $per && $made < $calls} {incr k} {
            if {[info commands $cmd] eq ""} break
            set args {}
            for {set j [expr {int(rand() * 5)}]} {$j > 0} {incr j -1} {lappend args [pick]}
            call [concat [list $cmd] $s $args]
        }
    }
    update
}
puts $log "SWEEP DONE $made calls, [llength $roots] commands"
close $log
__exit 0
