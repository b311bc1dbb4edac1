#!/bin/bash
# The scene widget's life on Xvfb: 100 widgets made, drawn and destroyed
# grow resident memory by little and leave no window; a widget deleted by
# its own display script and a parent destroyed during a redraw are safe;
# a widget destroyed inside lbegin or begin, or whose destroy script makes
# textures and a text renderer, leaves nothing behind;
# a GL 2.1 context lists its extensions from the split string; a jovgpu
# window and a scene widget redrawn in turn both show their colours.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
export WORK="$work"
# The memory bound is not checked under a sanitizer (its allocator holds
# freed memory back): fewer widgets there still check the windows.
export WIDGETS=120
[ -z "${VORN_SANITIZER:-}" ] || WIDGETS=30
cat > "$work/life.tcl" <<'TCL'
package require Tk
package require scene
proc rss {} {
    set f [open /proc/self/status]; set text [read $f]; close $f
    regexp {VmRSS:\s+(\d+)} $text -> kb
    return $kb
}
set ids {}
for {set i 1} {$i <= $::env(WIDGETS)} {incr i} {
    scene .w -width 200 -height 200 -displaycommand {.w clearcolor red; .w clear; .w swapbuffers}
    pack .w
    update
    lappend ids [winfo id .w]
    .w render
    update
    destroy .w
    update
    if {$i == 20} {set before [rss]}
}
set grown [expr {([rss] - $before) / 1024.0}]
puts "grown [expr {$grown < 40}] [format %.1f $grown] MB"
set left 0
foreach id $ids { if {![catch {exec xwininfo -id $id}]} { incr left } }
puts "windows left $left"
# Deleted by its own display script.
scene .d -displaycommand {destroy .d}
pack .d
update; after 20; update
puts "self delete [winfo exists .d] [llength [info commands .d]]"
# The parent goes during a redraw.
frame .f; pack .f
scene .f.s -displaycommand {destroy .f}
pack .f.s
update; after 20; update
puts "parent gone [winfo exists .f]"
# Destroyed with a display list and a primitive left open: nothing of
# them stays behind (the sanitizers' leak check at exit).
scene .l -width 20 -height 20; pack .l; update
.l lbegin; .l vertex 0 0 0
destroy .l; update
scene .b -width 20 -height 20; pack .b; update
.b begin triangles; .b vertex 0 0 0
destroy .b; update
puts "left open [winfo exists .l] [winfo exists .b]"
# What a destroy script makes on its widget goes with the widget.
scene .x -width 20 -height 20 -destroycommand {
    .x texture create -width 4; .x glyphprepare; .x glyphtext abc; .x glyphdraw; .x context2d
}
pack .x; update
destroy .x; update
puts "made on destroy [winfo exists .x]"
exit
TCL
out=$(timeout 300 "$TESTSH" "$work/life.tcl" 2>&1) || { echo "$out"; fail "lifecycle script failed"; }
echo "$out" | grep -v '^\[' || true
[ -n "${VORN_SANITIZER:-}" ] || grep -q '^grown 1 ' <<< "$out" || fail "resident memory grew by 40 MB or more"
grep -qx 'windows left 0' <<< "$out" || fail "windows left"
grep -qx 'self delete 0 0' <<< "$out" || fail "self delete"
grep -qx 'parent gone 0' <<< "$out" || fail "parent destroyed in a redraw"
grep -qx 'left open 0 0' <<< "$out" || fail "destroyed with a list or primitive open"
grep -qx 'made on destroy 0' <<< "$out" || fail "resources made by a destroy script"

# GL 2.1: the split extension string, the same set as glxinfo reports.
cat > "$work/gl21.tcl" <<'TCL'
package require Tk
package require scene
scene .s
pack .s
update
puts "glversion [.s glversion]"
puts "extensions: [.s extensions]"
exit
TCL
out=$(MESA_GL_VERSION_OVERRIDE=2.1 timeout 60 "$TESTSH" "$work/gl21.tcl" 2>&1) || { echo "$out"; fail "2.1 script failed"; }
grep -qx 'glversion 210' <<< "$out" || { echo "$out"; fail "glversion 210"; }
want=$(MESA_GL_VERSION_OVERRIDE=2.1 glxinfo 2>/dev/null | sed -n '/^OpenGL extensions:/,/^$/p' | tail -n +2 | tr ',' '\n' | tr -d ' ' | grep . | sort)
got=$(echo "$out" | sed -n 's/^extensions: //p' | tr ' ' '\n' | grep . | sort)
[ "$want" = "$got" ] || fail "2.1 extensions differ from glxinfo's"

# A jovgpu window (EGL) and a scene widget (GLX) redrawn in turn.
cat > "$work/side.tcl" <<'TCL'
package require Tk
package require jovgpu
package require scene
wm geometry . +600+0
set app [jovgpu create]
$app
scene .s -width 200 -height 200 -displaycommand {.s clearcolor blue; .s clear; .s swapbuffers}
pack .s
for {set i 0} {$i < 20} {incr i} {
    after 20 {set ::tick 1}; vwait ::tick
    .s render
    update
}
after 100 {set ::tick 1}; vwait ::tick
exec xwd -id [winfo id .s] -out [file join $::env(WORK) scene.xwd]
set id [exec xwininfo -name JovGPU]
regexp {Window id: (0x[0-9a-f]+)} $id -> xid
exec xwd -id $xid -out [file join $::env(WORK) jovgpu.xwd]
puts done
exit
TCL
out=$(timeout 60 "$TESTSH" "$work/side.tcl" 2>&1) || { echo "$out"; fail "side-by-side script failed"; }
grep -q '(0,0,255)' <<< "$(convert "$work/scene.xwd" -crop 1x1+50+50 txt:-)" || fail "scene widget not blue"
grep -q '(128,0,0)' <<< "$(convert "$work/jovgpu.xwd" -crop 1x1+100+100 txt:-)" || fail "jovgpu view not (128,0,0)"
echo OK
