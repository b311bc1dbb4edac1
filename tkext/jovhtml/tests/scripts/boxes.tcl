# boxes.tcl -- what the widget scripts (layout.tcl, text.tcl, hit.tcl,
# paint.tcl) share: the test harness, an 800x600 widget .h at the screen's
# origin (paint.tcl reads its pixels back from the screen) with background
# errors collected in ::bgerrors, and the comparison of the widget's border
# boxes with the ones layout_oracle.py read from Chromium. Sourced by those
# scripts.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }
html .h -width 800 -height 600
pack .h
wm geometry . 800x600+0+0
update

# The lines of a corpus file (one test document each).
proc readCases {name} {
    set f [open [file join $::env(HTML_TESTS) corpus $name] r]
    set cases [split [string trim [read $f]] \n]
    close $f
    return $cases
}

# layout_oracle.py's output as a dict: case number -> {id x1 y1 x2 y2} boxes.
proc readBoxOracle {path} {
    set f [open $path r]
    set oracle {}
    foreach line [split [string trim [read $f]] \n] {
        if {$line eq ""} continue
        lassign $line - n id x1 y1 x2 y2
        dict lappend oracle $n [list $id $x1 $y1 $x2 $y2]
    }
    close $f
    return $oracle
}

# Loads each case (with the script's own `load`) and checks every element
# the oracle names lies within a pixel of Chromium's box.
proc checkBoxes {oracle cases} {
    upvar #0 ok ok
    dict for {n boxes} $oracle {
        load [lindex $cases $n]
        foreach b $boxes {
            lassign $b id x1 y1 x2 y2
            set got [.h bbox [.h search #$id]]
            set ok [expr {[llength $got] == 4}]
            foreach g $got e [list $x1 $y1 $x2 $y2] {
                if {$ok && abs($g - $e) > 1} { set ok 0 }
            }
            check "case $n #$id: $got ~ $x1 $y1 $x2 $y2" {set ok} 1
        }
    }
}
