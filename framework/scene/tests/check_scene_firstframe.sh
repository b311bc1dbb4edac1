#!/bin/bash
# The first frame a display script draws in a new widget, on Xvfb with Mesa
# llvmpipe: read back inside that script with takephoto and, after its
# swapbuffers, from the window with xwd, it is the drawing, whether the
# widget gets the size it asks for or a larger one from its geometry
# manager, double- or single-buffered.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
export WORK="$work"
cat > "$work/first.tcl" <<'TCL'
package require Tk
package require scene
wm withdraw .
# name double fill colour: each case a new toplevel with one widget of
# 120 x 90 whose first frame is the colour; "fill" puts it in a 300 x 200
# toplevel that stretches it.
set cases {
    plain 1 0 {1 0 0}
    filled 1 1 {0 1 0}
    single 0 0 {0 0 1}
    singlefilled 0 1 {1 1 0}
}
set n 0
foreach {name double fill colour} $cases {
    incr n
    set top .t$n
    toplevel $top
    wm geometry $top [expr {$fill ? "300x200+0+0" : "+0+0"}]
    set w $top.s
    set ::frames($name) 0
    image create photo photo$name
    set show [expr {$double ? "swapbuffers" : "flush"}]
    scene $w -width 120 -height 90 -double $double -displaycommand [list apply {{w name colour show} {
        if {[incr ::frames($name)] > 1} return
        $w clearcolor $colour; $w clear
        $w takephoto photo$name
        $w $show
    }} $w $name $colour $show]
    if {$fill} { pack $w -fill both -expand 1 } else { pack $w }
    for {set i 0} {$i < 500 && $::frames($name) < 1} {incr i} { update; after 5 }
    update
    winfo pointerxy $top ;# a round trip: the server has drawn the frame
    set file [file join $::env(WORK) $name.xwd]
    exec xwd -id [winfo id $w] -out $file
    set size [list [winfo width $w] [winfo height $w]]
    set last [list [expr {[lindex $size 0] - 2}] [expr {[lindex $size 1] - 2}]]
    set shown {}
    foreach {x y} [list 2 2 {*}$last [expr {[lindex $size 0] / 2}] [expr {[lindex $size 1] / 2}]] {
        set text [exec convert $file -crop 1x1+$x+$y -depth 8 txt:-]
        regexp {\((\d+),(\d+),(\d+)} $text -> r g b
        lappend shown "$r $g $b"
    }
    set photo {}
    foreach {x y} [list 2 2 {*}$last] { lappend photo [photo$name get $x $y] }
    puts "$name frames>=1 [expr {$::frames($name) >= 1}] size $size photo $photo shown $shown"
    destroy $top
}
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/first.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out" | grep -v '^\[' || true
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
has 'plain frames>=1 1 size 120 90 photo {255 0 0} {255 0 0} shown {255 0 0} {255 0 0} {255 0 0}'
has 'filled frames>=1 1 size 300 200 photo {0 255 0} {0 255 0} shown {0 255 0} {0 255 0} {0 255 0}'
has 'single frames>=1 1 size 120 90 photo {0 0 255} {0 0 255} shown {0 0 255} {0 0 255} {0 0 255}'
has 'singlefilled frames>=1 1 size 300 200 photo {255 255 0} {255 255 0} shown {255 255 0} {255 255 0} {255 255 0}'
echo OK
