#!/bin/bash
# check_engine_tklayer.sh -- the engine's Tk layer on a virtual display:
# vorn::tk with ::vorn::ztkInit and ::vorn::ztk (also in a child
# interpreter), ::vorn::snapshot and the "window" photo format (a canvas
# compared pixel for pixel with xwd's capture read by ImageMagick; a 16-bit
# display), blend's
# opacity property read back by xprop, Tktable, treectrl and tkdnd from
# Debian loaded inside the engine, the engine's console window under -gui
# typed into with xdotool, and tkcon wrapped as a kit.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
cd "$work"

for tool in xwd convert xprop xdotool xwininfo; do
    command -v $tool > /dev/null || { echo "skip: $tool not installed"; exit 0; }
done
start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }

cat > layer.tcl <<'TCL'
# check NAME GOT WANT: one line per failed case.
proc check {name got want} {
    if {$got ne $want} {
        puts "$name: got {$got}, want {$want}"
    }
}
package require Tk
check ztk [info commands ::vorn::ztk] ::vorn::ztk
check ztkInit-usage [list [catch {::vorn::ztkInit} m] $m] {1 {wrong # args: should be "::vorn::ztkInit option ?args?"}}
check ztk-permission [::vorn::ztk permission] {}
check vorn::tk [package require vorn::tk] 2.0
interp create child
child eval {package require Tk}
check child-ztkInit [child eval {info commands ::vorn::ztkInit}] ::vorn::ztkInit
interp delete child

frame .f -bg red -width 50 -height 40
pack .f
update
set before [lsort [image names]]
set p [::vorn::snapshot .f]
check snapshot-size "[image width $p] [image height $p]" "50 40"
check snapshot-pixel [$p get 10 10] "255 0 0"
set q [image create photo -format window -data .f]
$q put .f -format window -to 10 10
check format-size "[image width $q] [image height $q]" "60 50"
check format-pixel [$q get 59 49] "255 0 0"
# -to at Tk's largest coordinates: the block's far corner would pass the
# largest int (it overflowed), so it is a photo too large, as Tk reports one.
foreach {name x y} {to-far-x 2147483647 0 to-far-y 0 2147483600 to-edge-x 2147483598 0} {
    check $name [list [catch {$q put .f -format window -to $x $y} m] $m] {1 {not enough free memory for image buffer}}
}
check to-far-size "[image width $q] [image height $q]" "60 50"
image delete $p $q
check nosuch [list [catch {::vorn::snapshot .nosuch} m] $m] {1 {invalid window name ".nosuch"}}
check nosuch-images [lsort [image names]] $before
toplevel .hidden
wm withdraw .hidden
update
check unmapped [list [catch {::vorn::snapshot .hidden} m] $m] {1 {window ".hidden" is not mapped}}
check unmapped-images [lsort [image names]] $before
check photo-missing [list [catch {::vorn::snapshot .f nophoto} m] $m] {1 {photo "nophoto" doesn't exist}}

# The gradient canvas, for the comparison with xwd.
canvas .c -width 400 -height 300 -highlightthickness 0 -borderwidth 0
pack .c
for {set i 0} {$i < 40} {incr i} {
    .c create rectangle [expr {$i * 10}] 0 [expr {$i * 10 + 10}] 300 -width 0 \
        -fill [format #%02x%02x%02x [expr {$i * 6}] [expr {255 - $i * 6}] [expr {($i * 37) % 256}]]
}
.c create oval 50 50 350 250 -fill #3366cc -outline white -width 3
update
set p [::vorn::snapshot .c]
$p write canvas-snapshot.ppm -format ppm
puts "ID [winfo id .c]"

package require blend
toplevel .t
update
set wrapper [lindex [regexp -inline {Parent window id: (0x[0-9a-f]+)} [exec xwininfo -tree -id [winfo id .t]]] 1]
blend .t 0.5
check blend-half [exec xprop -id $wrapper _NET_WM_WINDOW_OPACITY] "_NET_WM_WINDOW_OPACITY(CARDINAL) = [expr {0x7F7F7F7F}]"
blend .t 0
check blend-zero [exec xprop -id $wrapper _NET_WM_WINDOW_OPACITY] "_NET_WM_WINDOW_OPACITY(CARDINAL) = 0"
blend .t 7
check blend-clamped [exec xprop -id $wrapper _NET_WM_WINDOW_OPACITY] "_NET_WM_WINDOW_OPACITY(CARDINAL) = [expr {0xFFFFFFFF}]"
check blend-alpha [list [catch {blend .t x} m] $m] {1 {alpha must be a number from 0 (transparent) to 1 (opaque)}}
# Nothing may cover the canvas when xwd reads the screen.
destroy .t

check Tktable [package require Tktable] [package versions Tktable]
table .table -rows 2 -cols 2
check table-class [winfo class .table] Table
package require treectrl
treectrl .tree
check treectrl-class [winfo class .tree] TreeCtrl
package require tkdnd
tkdnd::drop_target register .f *
update
puts READY
flush stdout
# The shell captures the canvas with xwd now; it closes standard input when done.
gets stdin
exit
TCL
mkfifo go
exec 3<> go
"$VORN" layer.tcl < go > layer.out 2> layer.err &
engine=$!
for _ in $(seq 1 200); do
    grep -q '^READY$' layer.out 2> /dev/null && break
    kill -0 $engine 2> /dev/null || break
    sleep 0.05
done
grep -q '^READY$' layer.out || fail "Tk layer script: $(cat layer.out layer.err)"
id=$(sed -n 's/^ID //p' layer.out)
xwd -silent -id "$id" -out canvas.xwd
echo >&3
exec 3>&-
wait $engine || fail "Tk layer script status $?: $(cat layer.err)"
bad=$(grep -v -e '^ID ' -e '^READY$' layer.out || true)
[ -z "$bad" ] || fail "Tk layer cases: $bad"
convert xwd:canvas.xwd -depth 8 ppm:canvas-xwd.ppm
python3 - canvas-snapshot.ppm canvas-xwd.ppm <<'PY' || fail "snapshot differs from xwd"
import sys
def read(name):
    data = open(name, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[at + 1:]
a, b = read(sys.argv[1]), read(sys.argv[2])
assert a[:2] == (400, 300) and b[:2] == (400, 300), (a[:2], b[:2])
diff = sum(1 for i in range(0, len(a[2]), 3) if a[2][i:i + 3] != b[2][i:i + 3])
assert diff == 0, f"{diff} pixels differ"
PY

# -gui: the engine's console window; typing into it evaluates in the main
# interpreter; console title, hide and show reach it.
mkdir gui
cp "$VORN" gui/vorn
cat > gui/vornrc.tcl <<'TCL'
proc finish {result} {
    set f [open [file join [file dirname [info nameofexecutable]] result.txt] w]
    puts $f $result
    close $f
    exit 0
}
# The console page is made once start-up is through (after this file), so
# the poll waits for it; "ready" says when it has the keyboard focus, for
# the keys typed into it.
proc ready {left} {
    if {![catch {console eval {focus}} focus] && $focus eq ".pages.console.text"} {
        close [open [file join [file dirname [info nameofexecutable]] ready] w]
    } elseif {$left > 0} {
        after 50 [list ready [incr left -1]]
    }
}
ready 300
proc poll {left} {
    if {[catch {console eval {.pages.console.text get 1.0 end}} text]} {
        set text ""
    }
    if {[string match "*% expr 6\\*7\n42\n*" $text]} {
        set r [list [console eval {wm title .}]]
        console title foo
        lappend r [console eval {wm title .}] [console title]
        console hide
        lappend r [console eval {wm state .}]
        console show
        lappend r [console eval {wm state .}]
        puts "out"
        puts stderr "err"
        update
        set text [console eval {.pages.console.text get 1.0 end}]
        lappend r [string match "*out\nerr\n% *" $text]
        foreach command {{console eval a b} {console title a b} {console hide x}} {
            catch $command message
            lappend r $message
        }
        finish $r
    } elseif {$left == 0} {
        finish "no 42 in: $text"
    } else {
        after 100 [list poll [incr left -1]]
    }
}
poll 150
TCL
gui/vorn -gui < /dev/null > /dev/null 2> gui/err.txt &
engine=$!
window=$(wait_window '"Vorn console"')
[ -n "$window" ] || fail "-gui: no console window: $(cat gui/err.txt)"
xdotool windowfocus --sync "$window"
for _ in $(seq 300); do [ -e gui/ready ] && break; sleep 0.05; done
[ -e gui/ready ] || fail "-gui: the console page never had the focus"
xdotool type --delay 10 'expr 6*7'
xdotool key Return
wait $engine || fail "-gui run: $(cat gui/err.txt)"
want='{Vorn console} foo foo withdrawn normal 1 {wrong # args: should be "console eval script"}'
want+=' {wrong # args: should be "console title ?title?"} {wrong # args: should be "console hide"}'
[ "$(cat gui/result.txt)" = "$want" ] || fail "console: $(cat gui/result.txt)"

# Debian's tkcon as a kit: it starts and evaluates a command given to it.
mkdir tkcon
if [ -f /usr/bin/tkcon ]; then
    cp /usr/bin/tkcon tkcon/tkcon.tcl
    printf 'set argv0 [file join [file dirname [info script]] tkcon.tcl]\nsource $argv0\n' > tkcon/main.tcl
    "$VORN" -applet wrap tkcon tkcon.kit < /dev/null
    timeout 60 "$VORN" tkcon.kit -eval "after 200 {
        set f [open $work/tkcon.txt w]
        puts \$f [list [tkcon slave slave {expr {6 * 7}}] [winfo exists \$::tkcon::PRIV(console)]]
        close \$f
        exit
    }" < /dev/null > /dev/null 2> tkcon.err || fail "tkcon kit: $(cat tkcon.err)"
    [ "$(cat tkcon.txt)" = "42 1" ] || fail "tkcon kit: $(cat tkcon.txt)"
fi
# Sizes the X server cannot allocate (a canvas's pixmap, an entry's) fail
# their requests with BadAlloc, which Xlib's default handler ends the
# process for: the engine logs each kind once and the application goes on,
# a safe interpreter's Tk too.
cat > huge.tcl <<'TCL'
package require Tk
canvas .c -width 100000 -height 100000
pack .c
update
ttk::entry .e -width 100000000
pack .e
update
safe::interpCreate child
safe::loadTk child
child eval {canvas .c -width 60000 -height 60000; pack .c; update}
puts [winfo exists .c][child eval {winfo exists .c}]
exit
TCL
out=$(timeout 60 "$VORN" huge.tcl < /dev/null 2> huge.err) || fail "huge sizes: status $?: $(cat huge.err)"
[ "$out" = 11 ] || fail "huge sizes: $out $(cat huge.err)"
[ "$(grep -c 'X error BadAlloc .* on request 53.0 ignored' huge.err)" = 1 ] || fail "huge sizes log: $(cat huge.err)"
# Another depth: a 16-bit display gives the same colours through its masks.
stop_xvfb
start_xvfb "$work" 640x480x16 || fail "no 16-bit Xvfb"
cat > depth.tcl <<'TCL'
package require Tk
frame .f -bg #ff0000 -width 20 -height 10
frame .g -bg #0000ff -width 20 -height 10
pack .f .g
update
set p [::vorn::snapshot .]
puts "[winfo depth .] [$p get 5 5] [$p get 5 15]"
exit
TCL
[ "$(timeout 60 "$VORN" depth.tcl < /dev/null)" = "16 255 0 0 0 0 255" ] || fail "16-bit snapshot: $("$VORN" depth.tcl < /dev/null 2>&1)"
echo "engine Tk layer checks passed"
