#!/bin/bash
# The scene widget on Xvfb (started here on a free display, Mesa llvmpipe):
# defaults and GL queries against glxinfo, a second widget's tag, configure
# errors that change nothing, the scripts and timers, pixels read back from
# the X server with xwd and ImageMagick, the pbuffer mode, and no window
# left after destroy.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
export WORK="$work"
cat > "$work/widget.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
# The pixel at (20, 20) of the window, once the widget had time to draw
# after being mapped (its redraws run from 1 ms timers).
proc pixel {w} {
    for {set i 0} {$i < 5} {incr i} { update; after 30 }
    $w render
    for {set i 0} {$i < 5} {incr i} { update; after 30 }
    set file [file join $::env(WORK) shot.xwd]
    exec xwd -id [winfo id $w] -out $file
    string map {"\n" " "} [exec convert $file -crop 1x1+20+20 -depth 8 txt:-]
}
scene .s
pack .s
update
set ::ids [list [winfo id .s]]
puts "defaults [.s cget -width] [.s cget -height] [.s cget -double] [.s cget -depth]"
puts "glapi [.s glapi] engine [.s engine] glversion [.s glversion]"
foreach q {version vendor renderer shading_language_version} { puts "$q: [.s $q]" }
puts "extensions: [lsort [.s extensions]]"
scene .t
puts "tag [.t contexttag]"
destroy .t
puts "depth [catch {.s configure -depth 1} m] $m [.s cget -depth]"
puts "share [catch {scene .u -sharelist a -sharecontext b} m] [string map {\n |} $m] [winfo exists .u] [llength [info commands .u]]"
puts "render [catch {.s render x} m] $m"
puts "later [catch {.s glyphdr} m] $m"
puts "flags [catch {.s enable blend nosuch depth_test} m] $m [.s error]"
puts "prefix [.s glv] [.s contextt]"
puts "badsub [catch {.s nosuch} m] $m"
# Pixels: the default clear shows -background; a display script clearing
# to blue and swapping shows blue.
.s configure -background #336699
puts "background [pixel .s]"
.s configure -displaycommand {.s clearcolor blue; .s clear; .s swapbuffers}
.s render
puts "blue [pixel .s]"
destroy .s
# Scripts.
set ::created 0; set ::displayed 0; set ::destroyed 0; set ::n 0
scene .c -createcommand {incr ::created} -displaycommand {incr ::displayed} -destroycommand {incr ::destroyed} \
    -reshapecommand {set ::size [list [.c width] [.c height]]}
pack .c
update; after 50; update
set ::displayed 0
.c render; .c render; update; after 20; update
puts "display once $::displayed"
.c configure -width 200 -height 150
update; after 50; update
puts "reshape $::size"
.c configure -time 20 -timercommand {incr ::n}
after 120 {set ::wait 1}; vwait ::wait
.c configure -timercommand {}
puts "timer [expr {$::n >= 3 && $::n <= 8}] $::n"
set ::errors 0
proc bgerror {m} { incr ::errors }
.c configure -time 10 -timercommand {error boom}
after 100 {set ::wait 1}; vwait ::wait
puts "bgerrors $::errors"
set ::n 0
.c configure -time 50 -timercommand {incr ::n}
after 200 {set ::wait 1}; vwait ::wait
puts "rearmed [expr {$::n >= 1}]"
.c render
set ::displayed 0
destroy .c
update
puts "after destroy displayed $::displayed created $::created destroyed $::destroyed"
# Single-buffered with flush; alpha, depth and stencil render.
scene .f -double 0 -displaycommand {.f clearcolor red; .f clear; .f flush}
pack .f
puts "single [pixel .f]"
destroy .f
scene .a -alpha 1 -depth 1 -stencil 1 -displaycommand {.a clearcolor green; .a clear; .a swapbuffers}
pack .a
puts "alpha [pixel .a] [.a error]"
destroy .a
# A frame cleared only with clearcolor is the back buffer that takephoto
# reads, not the frame shown before it.
scene .k -width 60 -height 40
pack .k
pixel .k
image create photo kp
.k clearcolor {0 1 0}; .k clear; .k swapbuffers
.k clearcolor {1 0 0}; .k clearcolor
.k takephoto kp
puts "clearcolor-photo [kp get 30 20]"
destroy .k
# Sizes X cannot address are refused, at creation and by configure; the
# engine goes on.
puts "huge [catch {scene .h -width 40000} m] [string map {\n |} $m] [winfo exists .h]"
puts "high [catch {scene .h -height 40000} m] [string map {\n |} $m] [winfo exists .h]"
scene .h -width 50 -height 30
puts "huge-configure [catch {.h configure -width 40000} m] $m [.h cget -width]"
# Each side within bounds but together beyond what Mesa's software
# drivers can hold: 32767 x 32767 overran a buffer at the next swap.
puts "area [catch {.h configure -width 32767 -height 32767} m] $m [.h cget -width] [.h cget -height]"
destroy .h
# A shown frame of a widget partly off the screen: takephoto reads it
# (the server gives no image of what is off the screen) without an X error.
toplevel .off
wm geometry .off +1200+0
scene .off.s -width 200 -height 50 -displaycommand {.off.s clearcolor {1 0 1}; .off.s clear; .off.s swapbuffers}
pack .off.s
pixel .off.s
image create photo op
.off.s takephoto op
puts "offscreen-photo [op get 10 10] [op get 150 10]"
destroy .off
# GL-only rows (a second call to the same widget skips the view's enter)
# reach their own widget's context, also when two widgets take turns: the
# matrix stack underflows (logged on stderr, like the markers) tell which
# context each pop reached.
scene .m1 -width 20 -height 20
scene .m2 -width 20 -height 20
pack .m1 .m2
update
.m1 push; .m1 push
.m2 push
puts stderr "stack: m2 pops"; .m2 pop; .m2 pop
puts stderr "stack: m1 pops"; .m1 pop; .m1 pop
puts stderr "stack: m1 last"; .m1 pop
puts stderr "stack: end [.m1 error] [.m2 error]"
destroy .m1 .m2
# Rows that run on the bound context without entering the view answer as
# they do through the view: each case runs inside a display script (the
# context bound) and again after a call to another widget (the view
# entered anew for each case).
set ::cases {{clearcolor blue} {clearcolor nosuch} {clearcolor {0 1}} {clearcolor red x} {cleardepth 0.25}
    {cleardepth x} {swapbuffers x} {render x} {width} {surfaceheight} {engine} {contexttag x}}
proc answers {w other} {
    set out {}
    foreach c $::cases {
        if {$other ne ""} { $other error }
        lappend out [catch {$w {*}$c} m] $m
    }
    return $out
}
scene .b1 -width 30 -height 20 -displaycommand {set ::inside [answers .b1 {}]; incr ::bdone}
scene .b2 -width 20 -height 20
pack .b1 .b2
update
set ::bdone 0
.b1 render
vwait ::bdone
set outside [answers .b1 .b2]
puts "bound-same [expr {$::inside eq $outside}] [llength $::inside]"
puts "bound-nosuch [lindex $::inside 2] [lindex $::inside 3]"
destroy .b1 .b2
# Off-screen.
scene .p -pbuffer 1 -width 64 -height 32
pack .p
update
.p clearcolor blue; .p clear; .p flush
puts "pbuffer [winfo reqwidth .p] [.p error]"
destroy .p
update
set left 0
foreach id $::ids { if {![catch {exec xwininfo -id $id}]} { incr left } }
puts "windows $left"
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/widget.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out" | grep -v '^\[' | grep -v '^extensions' || true
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
has 'defaults 400 400 1 0'
has 'glapi gl engine opengl glversion 450'
info=$(glxinfo 2>/dev/null)
for q in vendor renderer version shading_language_version; do
    case $q in
        vendor) want=$(echo "$info" | sed -n 's/^OpenGL vendor string: //p') ;;
        renderer) want=$(echo "$info" | sed -n 's/^OpenGL renderer string: //p') ;;
        version) want=$(echo "$info" | sed -n 's/^OpenGL version string: //p') ;;
        shading_language_version) want=$(echo "$info" | sed -n 's/^OpenGL shading language version string: //p') ;;
    esac
    has "$q: $want"
done
# The compatibility profile's extension list of glxinfo, as a set.
want=$(echo "$info" | sed -n '/^OpenGL extensions:/,/^$/p' | tail -n +2 | tr ',' '\n' | tr -d ' ' | grep . | sort)
got=$(echo "$out" | sed -n 's/^extensions: //p' | tr ' ' '\n' | grep . | sort)
[ "$want" = "$got" ] || fail "extensions differ from glxinfo's"
has 'tag 2'
has 'depth 1 Unable to change pixel format 0'
has "share 1 only one of -sharelist and -sharecontext allowed|Couldn't configure handle widget 0 0"
has 'render 1 wrong # args: should be ".s render"'
has 'later 0 '
grep -q '^flags 1 bad flag "nosuch": must be ' <<< "$out" || fail "enable with a bad flag"
has 'prefix 450 1'
# the list of subcommands ends with the last row, nothing read past it
grep -q '^badsub 1 bad option "nosuch": must be cget, configure, width, .*, glyphrelease, or takephoto$' <<< "$out" ||
    fail "bad subcommand"
grep -q '^background .*(51,102,153' <<< "$out" || fail "background pixel"
grep -q '^blue .*(0,0,255' <<< "$out" || fail "blue pixel"
has 'display once 1'
has 'reshape 200 150'
grep -q '^timer 1 ' <<< "$out" || fail "timer count"
has 'bgerrors 1'
has 'rearmed 1'
has 'after destroy displayed 0 created 1 destroyed 1'
grep -q '^single .*(255,0,0' <<< "$out" || fail "single-buffered pixel"
grep -q '^alpha .*(0,255,0.* 0$' <<< "$out" || fail "alpha/depth/stencil widget"
has 'clearcolor-photo 255 0 0'
has "huge 1 width too large: a scene widget is at most 32767 pixels wide|Couldn't configure handle widget 0"
has "high 1 height too large: a scene widget is at most 32767 pixels high|Couldn't configure handle widget 0"
has 'huge-configure 1 width too large: a scene widget is at most 32767 pixels wide 50'
has 'area 1 size too large: a scene widget has at most 536870912 pixels 50 30'
has 'offscreen-photo 255 0 255 255 0 255'
stack=$(echo "$out" | sed -n 's/^stack: //p; s/.*\[FAIL\] OpenGL: 0x504$/underflow/p' | paste -sd '|')
[ "$stack" = 'm2 pops|underflow|m1 pops|m1 last|underflow|end 0 0' ] || fail "matrix stacks of two widgets: $stack"
has 'bound-same 1 24'
has 'bound-nosuch 1 expected floating-point number but got "nosuch"'
has 'pbuffer 1 0'
has 'windows 0'
echo OK
