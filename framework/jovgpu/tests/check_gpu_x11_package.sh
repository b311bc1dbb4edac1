#!/bin/bash
# The jovgpu package on an X display (Xvfb started here on a free display):
# a shown handle is a 480 x 320 viewable window titled JovGPU with the
# default icon, its view is cleared to the default colour, a second
# invocation shows a second window, idle frames cost little CPU, and delete
# removes the windows.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
shell=$TESTSH
exec 3> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
on_exit 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null'
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/displayfd")"
cat > "$work/show.tcl" <<'TCL'
package require jovgpu
jovgpu create
jovgpu create
jovgpu2
set stat [split [exec cat /proc/[pid]/stat]]
set cpu0 [expr {[lindex $stat 13] + [lindex $stat 14]}]
after 2000 {set done 1}
vwait done
set stat [split [exec cat /proc/[pid]/stat]]
set cpu [expr {[lindex $stat 13] + [lindex $stat 14] - $cpu0}]
puts "cpu $cpu"
set id [exec xwininfo -name JovGPU]
puts $id
puts [exec xprop -name JovGPU _NET_WM_NAME]
set icon [exec xprop -name JovGPU -f _NET_WM_ICON 32x _NET_WM_ICON]
set values [split [string map {" " ""} [lindex [split $icon =] 1]] ,]
puts "icon [llength $values] [lindex $values 0] [lindex $values 1] [format 0x%x [lindex $values [expr {2 + 64 * 128 + 64}]]]"
if {![regexp {Window id: (0x[0-9a-f]+)} $id -> xid]} {puts "no window"; exit 1}
exec xwd -id $xid -out [file join $::env(WORK) shot.xwd]
jovgpu2
after 200 {set done2 1}
vwait done2
puts "windows [llength [regexp -all -inline {JovGPU} [exec xwininfo -root -tree]]]"
jovgpu delete jovgpu2
update
puts "after delete [llength [regexp -all -inline {JovGPU} [exec xwininfo -root -tree]]]"
puts OK
TCL
out=$(WORK="$work" "$shell" "$work/show.tcl" 2>&1) || { echo "$out"; exit 1; }
echo "$out" | grep -v '^\[' || true
echo "$out" | grep -q 'Width: 480'
echo "$out" | grep -q 'Height: 320'
echo "$out" | grep -q 'IsViewable'
echo "$out" | grep -q '_NET_WM_NAME(UTF8_STRING) = "JovGPU"'
echo "$out" | grep -q '^icon 16386 0x80 0x80 0xff3030a0$'
echo "$out" | grep -q '^windows 2$'
echo "$out" | grep -q '^after delete 0$'
cpu=$(echo "$out" | sed -n 's/^cpu //p')
[ "$cpu" -le 40 ] || { echo "idle CPU $cpu ticks in 2 s"; exit 1; }
# The view shows the default clear colour (128, 0, 0).
pixel=$(convert "$work/shot.xwd" -crop 1x1+240+160 txt:- 2>&1)
echo "$pixel" | grep -q '(128,0,0)' || { echo "view pixel: $pixel"; exit 1; }
echo OK
