#!/bin/bash
# The widget's 2-D context on Xvfb with Mesa llvmpipe: handle names and
# their lifetime, argument errors, exact colours, clearRect, a frame that
# mixes the clear colour, a vector fill and a fixed-function triangle, the
# drawings of vg_drawings.txt on a 400 x 400 widget against cairo (the
# fills also on a widget made with the default pixel format), frames that
# leave no GL error behind, and context2d refused without a stencil buffer.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
export WORK="$work"
export DRAWINGS="$SOURCE_DIR/framework/scene/tests/vg_drawings.txt"
cat > "$work/ctx.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
proc settle {} { for {set i 0} {$i < 5} {incr i} { update; after 20 } }
image create photo p
scene .s -width 400 -height 400 -alpha 1 -stencil 1
scene .t -width 50 -height 50
pack .s .t
settle
# 1. Handles.
set ctx [.s context2d]
puts "first $ctx again [.s context2d] second [.t context2d]"
puts "usage [catch {$ctx} m] $m"
puts "args [catch {$ctx moveTo 1} m] $m"
puts "surplus [catch {$ctx moveTo 1 2 3} m] $m"
puts "linecap [catch {$ctx linecap round} m] $m"
puts "badsub [catch {$ctx nosuch} m] $m"
puts "number [catch {$ctx rect 1 2 x 4} m] $m"
puts "color [catch {$ctx setfill nocolor} m]"
$ctx setfill {0 0 1}
rename $ctx ""
puts "renamed-gone [info commands ::scene::context::ctx1]"
set ctx [.s context2d]
# a new object under the first free name: its fill is the default white
$ctx beginframe; $ctx fillRect 0 0 10 10; $ctx endframe; .s takephoto p
puts "renamed $ctx [p get 5 5]"
# 2. Colours, clearRect and a mixed frame.
proc frame {body} {
    .s viewport 0 0 400 400
    .s matrixmode projection; .s loadidentity; .s matrixmode modelview; .s loadidentity
    .s disable lighting blend texture_2d depth_test
    .s clearcolor black; .s clear
    $::ctx beginframe
    uplevel 1 $body
    $::ctx endframe
    .s takephoto p
}
frame { $ctx setfill {1 0 0}; $ctx fillRect 100 100 200 200 }
puts "red [p get 200 200]"
frame { $ctx setfill "#00ff0080"; $ctx fillRect 100 100 200 200 }
puts "green [p get 200 200]"
frame { $ctx setfill {1 0 0}; $ctx fillRect 0 0 400 400; $ctx clearRect 100 100 200 200 }
puts "clear [p get 200 200] [p transparency get 200 200] outside [p get 20 20] [p transparency get 20 20]"
.s viewport 0 0 400 400
.s clearcolor {0 0 1}; .s clear
.s color {0 1 0}
.s begin triangles; .s vertex -1 -1 0; .s vertex -0.5 -1 0; .s vertex -1 -0.5 0; .s end
$ctx beginframe; $ctx setfill {1 0 0}; $ctx beginPath; $ctx circle 200 200 50; $ctx fill; $ctx endframe
.s takephoto p
puts "mixed clear [p get 390 10] vector [p get 200 200] triangle [p get 10 390]"
# 3. The drawings.
set f [open $::env(DRAWINGS)]; set text [read $f]; close $f
set name ""
foreach line [split $text \n] {
    if {[string match "#*" $line] || $line eq ""} continue
    if {[string match "== *" $line]} { set name [string range $line 3 end]; lappend names $name; continue }
    lappend ops($name) $line
}
proc run {op args} {
    set c $::ctx
    switch $op {
        fillcolor { $c setfill $args }
        strokecolor { $c setstroke $args }
        strokewidth { $c setstrokewidth {*}$args }
        begin { $c beginPath }
        moveto { $c moveTo {*}$args }
        lineto { $c lineTo {*}$args }
        bezierto { $c bezierTo {*}$args }
        quadto { $c quadTo {*}$args }
        arcto { $c arcTo {*}$args }
        close { $c closePath }
        default { $c $op {*}$args }
    }
}
foreach name $names {
    if {$name eq "hole"} continue
    frame { foreach line $ops($name) { run {*}$line } }
    p write $::env(WORK)/$name.ppm -format ppm
    if {[info exists ::env(VGKEEP)]} { p write $::env(VGKEEP)/$name.ppm -format ppm }
    set out [open $::env(WORK)/$name.ops w]; puts $out [join $ops($name) \n]; close $out
    puts "drawn $name"
}
# 4. A frame begun while the current program was deleted in use (by
# glyphrelease after glyphuse, by program delete) leaves no GL error: the
# saved program is given back only while it exists.
.s glyphprepare; .s glyphuse; .s glyphrelease
$ctx beginframe; $ctx setfill {1 0 0}; $ctx fillRect 10 10 20 20; $ctx endframe
puts "glyph-deleted [.s error]"
set prog [.s program create -vertex {DECL_IN vec3 position; void main() { gl_Position = vec4(position, 1.0); }} \
    -fragment {void main() { FRAGMENTOUTPUT = vec4(1.0); }}]
.s program use $prog; .s program delete $prog
$ctx beginframe; $ctx setfill {1 0 0}; $ctx fillRect 10 10 20 20; $ctx endframe
puts "program-deleted [.s error]"
.s program use
# 5. A widget made without pixel-format options has the stencil bits the
# fills need: the concave star and the arcs of "fills" as cairo draws them.
# Without a stencil buffer context2d is refused.
destroy .s
scene .s -width 400 -height 400
pack .s
settle
puts "default-stencil [.s cget -stencil] [.s cget -stencilsize]"
set ctx [.s context2d]
frame { foreach line $ops(fills) { run {*}$line } }
p write $::env(WORK)/default.ppm -format ppm
scene .z -width 20 -height 20 -stencil 0
pack .z
settle
puts "nostencil [catch {.z context2d} m] $m"
destroy .z
destroy .t
puts "gone [catch {::scene::context::ctx2 beginframe} m] $m"
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/ctx.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out"
has() { grep -qxF "$1" <<< "$out" || fail "missing: $1"; }
has "first ::scene::context::ctx1 again ::scene::context::ctx1 second ::scene::context::ctx2"
has 'usage 1 wrong # args: should be "::scene::context::ctx1 command ?arg arg ...?"'
has 'args 1 wrong # args: should be "::scene::context::ctx1 moveTo x y"'
has "surplus 0 "
has "linecap 0 "
grep -q '^badsub 1 bad option "nosuch": must be beginframe, .*, fillRect, or clearRect$' <<< "$out" || fail "bad subcommand"
has 'number 1 expected floating-point number but got "x"'
has "color 1"
has "renamed-gone "
has "renamed ::scene::context::ctx1 255 255 255"
has "red 255 0 0"
grep -Eq '^green 0 12[789] 0$' <<< "$out" || fail "half-transparent green"
has "clear 0 0 0 1 outside 255 0 0 0"
has "mixed clear 0 0 255 vector 255 0 0 triangle 0 255 0"
has 'gone 1 invalid command name "::scene::context::ctx2"'
has "glyph-deleted 0"
has "program-deleted 0"
has "default-stencil 1 8"
has "nostencil 1 context2d needs 8 stencil bits: create the widget with -stencil 1 (and -stencilsize 8 or more)"
cp "$work/fills.ops" "$work/default.ops"
for name in fills strokes transforms default; do
    /usr/bin/python3 "$SOURCE_DIR/framework/scene/tests/vg_cairo_ref.py" 400 400 "$work/$name.ref" < "$work/$name.ops"
    /usr/bin/python3 - "$work/$name.ppm" "$work/$name.ref" "$name" <<'PY' || fail "$name differs from cairo"
import sys
import numpy as np
def ppm(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3)
    w, h = [int(v) for v in parts[1].split()]
    return np.frombuffer(parts[3], np.uint8).reshape(h, w, 3).astype(int)
ours = ppm(sys.argv[1])
ref = np.frombuffer(open(sys.argv[2], "rb").read(), np.uint8).reshape(400, 400, 4)[..., :3].astype(int)
mean = np.abs(ours - ref).mean()
area_o, area_r = ours.max(axis=2).sum() / 255.0, ref.max(axis=2).sum() / 255.0
flat = np.ones((398, 398), bool)
for dy in (-1, 0, 1):
    for dx in (-1, 0, 1):
        flat &= (ref[1 + dy:399 + dy, 1 + dx:399 + dx] == ref[1:399, 1:399]).all(axis=2)
flat &= ref[1:399, 1:399].max(axis=2) > 0
wrong = (ours[1:399, 1:399] != ref[1:399, 1:399]).any(axis=2) & flat
print("%s: mean difference %.3f levels, area ratio %.4f, interior %d pixels, %d differ"
      % (sys.argv[3], mean, area_o / area_r, flat.sum(), wrong.sum()))
sys.exit(0 if mean <= 3 and abs(area_o / area_r - 1) <= 0.02 and flat.sum() > 100 and wrong.sum() == 0 else 1)
PY
done
echo OK
