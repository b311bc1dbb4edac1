#!/bin/bash
# Redraw scheduling of the scene widget on Xvfb: a redraw requested right
# after an event-loop pass (queued as an event) and one requested later (a
# 0 ms timer) behave the same: requests fold into one display, `update
# idletasks` runs none, destroying the widget with either pending runs no
# display, and a render loop driven by vwait still lets timers fire.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
cat > "$work/redraw.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
proc make {} {
    set ::n 0
    scene .s -width 100 -height 100 -displaycommand {.s clear; .s swapbuffers; incr ::n}
    pack .s
    for {set i 0} {$i < 3} {incr i} { update; after 20 }
    set ::n 0
}
make
# Right after a pass (queued) and after a pause (timer).
foreach {how pause} {queued 0 timer 30} {
    update; after $pause
    .s render; .s render
    update idletasks
    set idle $::n
    update
    puts "$how fold $idle $::n"
    update; after $pause
    set ::n 0
    .s render
    destroy .s
    update
    puts "$how destroyed $::n"
    make
}
# A render loop: an `after` timer fires while it runs; the resize the timer
# asks for (carried out by idle handlers, which a busy loop defers) takes
# effect at the next update.
set ::fired -1
set ::frames 0
.s configure -displaycommand {.s clear; .s swapbuffers; incr ::frames} \
    -reshapecommand {set ::reshaped $::frames}
set ::reshaped -1
after 5 {set ::fired $::frames; .s configure -width 120}
set t0 [clock milliseconds]
while {[clock milliseconds] - $t0 < 400} {
    .s render
    vwait ::frames
}
set timer [expr {$::fired >= 0 && $::fired < $::frames}]
update
puts "loop timer $timer reshape [expr {$::reshaped >= 0}] width [winfo width .s]"
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/redraw.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out" | grep -v '^\[' || true
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
for how in queued timer; do
    has "$how fold 0 1"
    has "$how destroyed 0"
done
has "loop timer 1 reshape 1 width 120"
echo OK
