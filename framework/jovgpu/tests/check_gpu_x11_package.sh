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
source [file join $::env(SOURCE_DIR) framework jovgpu tests cputime.tcl]
# The control: the CPU ticks per second a spinning loop gets here and now.
# The comparison says something only while that is clearly more than idle
# frames need; on a machine so loaded that it is not, the measurement is
# taken again, and after three such tries it is left undecided.
set idle undecided
for {set try 1} {$try <= 3 && $idle eq "undecided"} {incr try} {
    set spin [spinrate 300]
    set c0 [cputicks]
    set t0 [clock microseconds]
    set done 0
    after 1000 {set done 1}
    vwait done
    set wall [expr {([clock microseconds] - $t0) / 1e6}]
    set cpu [expr {[cputicks] - $c0}]
    puts "cpu $cpu ticks in $wall s, a spinning loop gets [format %.0f $spin] per s"
    # Idle frames that spin take what a spinning loop gets; a tick or two of
    # slack covers the clock's granularity.
    if {$spin >= 20} {set idle [expr {$cpu <= 0.5 * $spin * $wall + 2}]}
}
puts "idle $idle"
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
grep -q 'Width: 480' <<< "$out"
grep -q 'Height: 320' <<< "$out"
grep -q 'IsViewable' <<< "$out"
grep -q '_NET_WM_NAME(UTF8_STRING) = "JovGPU"' <<< "$out"
grep -q '^icon 16386 0x80 0x80 0xff3030a0$' <<< "$out"
grep -q '^windows 2$' <<< "$out"
grep -q '^after delete 0$' <<< "$out"
grep -qE '^idle (1|undecided)$' <<< "$out" || { echo "idle frames use as much CPU as a spinning loop"; exit 1; }
# The view shows the default clear colour (128, 0, 0).
pixel=$(convert "$work/shot.xwd" -crop 1x1+240+160 txt:- 2>&1)
grep -q '(128,0,0)' <<< "$pixel" || { echo "view pixel: $pixel"; exit 1; }
echo OK
