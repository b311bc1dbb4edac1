# examples.tcl -- the example check's driver, run by the engine: every
# [example] of every page given is written to a file and run in a fresh
# engine (runexample.tcl), and its standard output must be the text of the
# example's "# → " lines, line for line. A page without an example, an
# example that fails, and one whose output differs are reported with the
# page and line; the exit status is 1 when any was.
#
#   vorn examples.tcl ENGINE WORKDIR PAGE.man...

source [file join [file dirname [info script]] pages.tcl]

set argv [lassign $argv engine workdir]
set runner [file normalize [file join [file dirname [info script]] runexample.tcl]]
set failures 0
set count 0
foreach page $argv {
    set tail [file tail $page]
    set list [pages::examples [pages::readText $page]]
    if {![llength $list]} {
        puts "FAILED $tail: the page has no example"
        incr failures
        continue
    }
    set n 0
    foreach example $list {
        lassign $example line code expected
        incr n
        incr count
        set dir [file join $workdir [file rootname $tail]-$n]
        file mkdir $dir
        set script [file join $dir example.tcl]
        set f [open $script w]
        fconfigure $f -encoding utf-8
        puts $f $code
        close $f
        set status [catch {
            exec timeout 120 $engine $runner $script 2> [file join $dir stderr] < /dev/null
        } output]
        set err [string trim [pages::readText [file join $dir stderr]]]
        if {$status} {
            if {[lindex $::errorCode 0] eq "CHILDSTATUS"} {
                puts "FAILED $tail:$line: example $n exited with status [lindex $::errorCode 2]: $err"
            } else {
                puts "FAILED $tail:$line: example $n: $output $err"
            }
            incr failures
            continue
        }
        set got [string trimright [join [lmap l [split $output \n] {string trimright $l}] \n]]
        set want [string trimright $expected]
        if {$got ne $want} {
            puts "FAILED $tail:$line: example $n printed\n$got\n-- where the page shows\n$want"
            incr failures
        }
    }
}
puts "$count examples, $failures failed"
exit [expr {$failures ? 1 : 0}]
