#!/bin/bash
# Fixed-function drawing on Xvfb with Mesa llvmpipe, read back with
# takephoto: a triangle against a numpy point-in-triangle test, rotate 450 =
# rotate 90, orientation of the snapshot (inside the display script and
# after the swap, single- and double-buffered), the lighting equation,
# display lists, blending, indexed elements and their errors.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
export WORK="$work"
cat > "$work/draw.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
proc settle {} { for {set i 0} {$i < 5} {incr i} { update; after 20 } }
proc px {photo x y} { $photo get $x $y }
proc start {} {
    .s viewport 0 0 200 200
    .s matrixmode projection; .s loadidentity; .s matrixmode modelview; .s loadidentity
    .s disable lighting light0 blend texture_2d depth_test
    .s clearcolor black; .s clear
}
proc triangle {} {
    .s color red
    .s begin triangles; .s vertex -0.8 -0.6 0; .s vertex 0.7 -0.9 0; .s vertex 0.1 0.85 0; .s end
}
proc quad {z} {
    .s begin quads
    .s vertex -0.5 -0.5 $z; .s vertex 0.5 -0.5 $z; .s vertex 0.5 0.5 $z; .s vertex -0.5 0.5 $z
    .s end
}
image create photo p
scene .s -width 200 -height 200
pack .s
settle
# 1. The triangle, dumped for numpy.
start; triangle; .s takephoto p; p write $::env(WORK)/triangle.ppm -format ppm
# 2. rotate 450 and rotate 90 (about z), as two dumps.
foreach angle {90 450} {
    start; .s rotate $angle -axis {0 0 1}; triangle; .s takephoto p
    p write $::env(WORK)/rot$angle.ppm -format ppm
}
# 3. Orientation: green on top, blue below.
proc halves {} {
    start
    .s color green; .s begin quads; .s vertex -1 0 0; .s vertex 1 0 0; .s vertex 1 1 0; .s vertex -1 1 0; .s end
    .s color blue; .s begin quads; .s vertex -1 -1 0; .s vertex 1 -1 0; .s vertex 1 0 0; .s vertex -1 0 0; .s end
}
foreach double {1 0} {
    destroy .s; scene .s -width 200 -height 200 -double $double; pack .s; settle
    .s configure -displaycommand {halves; .s takephoto p; set ::inside [list [px p 100 0] [px p 100 199]]; .s swapbuffers}
    set ::inside {}
    .s render; settle
    image create photo q; .s takephoto q
    puts "orient $double inside $::inside after [px q 100 0] [px q 100 199]"
    .s configure -displaycommand {}
}
# 4. Lighting.
start
.s light 0 -diffuse {1 0 0} -position {0 0 1 0}
.s enable lighting light0
.s color {0 1 0}; .s normal 0 0 1; quad 0; .s takephoto p
puts "light default [px p 100 100]"
.s material -diffuse {1 1 1}; .s clear; .s normal 0 0 1; quad 0; .s takephoto p
puts "light white [px p 100 100]"
.s disable lighting; .s clear; .s color {0 1 0}; quad 0; .s takephoto p
puts "light off [px p 100 100]"
.s material -diffuse {0.8 0.8 0.8}
puts "light3 [catch {.s light 3} m] $m"
puts "light9 [catch {.s light 9 -ambient red} m] $m"
puts "light missing [catch {.s light 1 -ambient} m] $m"
# 5. Display lists and blending.
start; triangle; .s takephoto p; set direct [p data]
set id [.s lbegin]; triangle; .s lend
start; .s lcall 0; .s takephoto p; set empty [p data]
.s lcall $id; .s takephoto p
puts "list same [expr {[p data] eq $direct}] zero-draws-nothing [expr {[string first {#ff0000} $empty] < 0}]"
puts "ldelete [catch {.s ldelete 5 x} m] $m"
start; .s enable blend; .s blendfunc src_alpha one_minus_src_alpha
.s color {1 1 1 0.5}; quad 0; .s takephoto p
puts "blend [px p 100 100]"
puts "blendfunc [catch {.s blendfunc one_minus_dst_alpha zero}] [catch {.s blendfunc src_alpha_saturate zero}] [catch {.s blendfunc zero src_alpha_saturate} m] $m"
# 6. Elements.
set v {{-0.5 -0.5 0} {0.5 -0.5 0} {0.5 0.5 0} {-0.5 0.5 0}}
start; .s color {0 0 1}; .s element triangles -vertices $v -indices {0 1 2 0 2 3}; .s takephoto p
p write $::env(WORK)/element.ppm -format ppm
puts "bound [catch {.s element triangles -vertices [lrange $v 0 2] -indices {0 1 3}} m] $m"
puts "null [catch {.s element triangles -vertices $v} m] $m"
puts "range [catch {.s element points -indices {0 70000}} m]"
puts "shape [catch {.s element points -vertices {{1 2}} -indices {0}} m] $m"
puts "twice [catch {.s element points -indices {0} -indices {0}} m] $m"
puts "nophoto [catch {.s takephoto nosuch} m] $m"
# 7. Matrix stack, viewport and camera subcommands.
start; .s translate 0.5 0 0; .s color red; quad 0; .s takephoto p
puts "translate [px p 160 100] [px p 40 100]"
start; .s translate {-0.5 0 0}; .s scale 0.5 0.5 1; .s color red; quad 0; .s takephoto p
puts "scale [px p 50 100] [px p 80 100]"
puts "translate-usage [catch {.s translate 1 2} m] $m"
puts "translate-shape [catch {.s translate {1 2}} m] $m"
puts "rotate-usage [catch {.s rotate 30 -axis 1 0} m] $m"
puts "rotate-ok [catch {.s rotate 30 -axis {0 0 1}}] [catch {.s rotate 30 -axis 0 0 1}] [catch {.s rotate 30 -ax 1}]"
puts "matrixmode [catch {.s matrixmode nosuch} m] $m"
.s viewport 10 20 30 40
puts "viewport [.s viewport]"
puts "viewport-usage [catch {.s viewport 1 2} m] $m"
.s viewport 0 0 200 200
# frustum and ortho set the widget's own matrix: GL's projection stays.
start; .s frustum -1 1 -1 1 1 10; .s ortho 0 1 0 1 -1 1; .s color red; quad 0; .s takephoto p
puts "frustum-no-gl [px p 60 100] [px p 40 100]"
puts "frustum-usage [catch {.s frustum 1 2 3} m] $m"
puts "camera [.s cameramove 1 2 3] [.s camerarotate 90] [.s camerarotate 10 -axis {1 0 0}] [.s camerareset] [.s camerareset]"
puts "cameramove-usage [catch {.s cameramove 1 2} m] $m"
puts "camerareset-usage [catch {.s camerareset 1} m] $m"
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/draw.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out"
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
/usr/bin/python3 - "$work" <<'PY' || fail "pixels differ from the numpy model"
import numpy as np, sys
w = sys.argv[1]
def ppm(name):
    data = open(f"{w}/{name}", "rb").read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][:width * height * 3], np.uint8).reshape(height, width, 3)
def inside(tri):
    # Pixel centres in window coordinates; photo row r is window row 199 - r.
    xs, rows = np.meshgrid(np.arange(200) + 0.5, np.arange(200))
    ys = 199 - rows + 0.5
    (ax, ay), (bx, by), (cx, cy) = [((x + 1) * 100, (y + 1) * 100) for x, y in tri]
    def side(px, py, qx, qy):
        return (qx - px) * (ys - py) - (qy - py) * (xs - px)
    d = np.stack([side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)])
    lengths = np.array([np.hypot(bx - ax, by - ay), np.hypot(cx - bx, cy - by), np.hypot(ax - cx, ay - cy)])
    dist = np.abs(d) / lengths[:, None, None]
    inn = np.all(d > 0, axis=0) | np.all(d < 0, axis=0)
    return inn, np.any(dist <= 1.0, axis=0)
tri = [(-0.8, -0.6), (0.7, -0.9), (0.1, 0.85)]
inn, edge = inside(tri)
img = ppm("triangle.ppm")
red = (img[..., 0] == 255) & (img[..., 1] == 0)
bad = np.sum((red != inn) & ~edge)
print("triangle: inside", int(inn.sum()), "mismatches", int(bad))
a, b = ppm("rot90.ppm"), ppm("rot450.ppm")
rot = [(-y, x) for x, y in tri]
inn90, edge90 = inside(rot)
bad90 = np.sum(((a[..., 0] == 255) != inn90) & ~edge90)
print("rotate: same", bool((a == b).all()), "mismatches", int(bad90))
e = ppm("element.ppm")
want = np.zeros((200, 200), bool); want[50:150, 50:150] = True
print("element: mismatches", int(np.sum((e[..., 2] == 255) != want)))
sys.exit(0 if bad == 0 and (a == b).all() and bad90 == 0 and np.sum((e[..., 2] == 255) != want) == 0 else 1)
PY
for double in 1 0; do
    has "orient $double inside {0 255 0} {0 0 255} after 0 255 0 0 0 255"
done
line() { echo "$out" | sed -n "s/^$1 //p"; }
near() { /usr/bin/python3 -c "import sys; g=[int(v) for v in '$1'.split()]; w=[int(v) for v in '$2'.split()]; sys.exit(0 if all(abs(a-b)<=2 for a,b in zip(g,w)) else 1)" || fail "$3: got $1, want $2"; }
near "$(line 'light default')" "214 10 10" "default material"
near "$(line 'light white')" "255 10 10" "white diffuse material"
has 'light off 0 255 0'
has 'light3 0 '
grep -q '^light9 1 bad flag "9": must be ' <<< "$out" || fail "light 9"
has 'light missing 1 missing argument after -ambient option'
has 'list same 1 zero-draws-nothing 1'
has 'ldelete 1 expected integer but got "x"'
grep -Eq '^blend 12[78] 12[78] 12[78]$' <<< "$out" || fail "blend"
grep -q '^blendfunc 0 0 1 bad dfactor "src_alpha_saturate"' <<< "$out" || fail "blendfunc names"
has 'bound 1 indices out of bound'
has 'null 1 null element'
has 'range 1'
has 'shape 1 expected an n x 3 tensor'
has 'twice 1 option -indices given twice'
has 'nophoto 1 image "nosuch" doesn'"'"'t exist or is not a photo image'
has 'translate 255 0 0 0 0 0'
has 'scale 255 0 0 0 0 0'
has 'translate-usage 1 wrong # args: should be ".s translate vector"'
has 'translate-shape 1 expected a vector of 3 numbers'
has 'rotate-usage 1 wrong # args: should be ".s rotate angle ?-axis vector?"'
has 'rotate-ok 0 0 0'
grep -q '^matrixmode 1 bad matrix mode "nosuch": must be modelview, projection, or texture' <<< "$out" || fail "matrixmode"
has 'viewport 10 20 30 40'
has 'viewport-usage 1 wrong # args: should be ".s viewport x y width height"'
has 'frustum-no-gl 255 0 0 0 0 0'
has 'frustum-usage 1 wrong # args: should be ".s frustum left right bottom top near far"'
has 'camera     '
has 'cameramove-usage 1 wrong # args: should be ".s cameramove x y z"'
has 'camerareset-usage 1 wrong # args: should be ".s camerareset"'
echo OK
