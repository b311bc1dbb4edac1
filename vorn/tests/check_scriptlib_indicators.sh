#!/bin/bash
# check_scriptlib_indicators.sh -- jovui's check and radio indicators in
# the light and dark themes, from the pixels of an xwd capture under Xvfb:
# an unselected radio button and an unchecked check button are filled with
# the theme's field colour, a selected one shows its mark in the text
# colour (the dark theme's are not white discs with a black dot).
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }
cd "$work"

cat > show.tcl <<'TCL'
package require Tk
lappend auto_path [file join $::vorn::vorn(library) contrib jovtcl]
package require jovui
::jovui::theme use [lindex $argv 0]
set v on
set c1 1
set c2 0
ttk::radiobutton .on -text Selected -value on -variable v
ttk::radiobutton .off -text Unselected -value off -variable v
ttk::checkbutton .yes -text Checked -variable c1
ttk::checkbutton .no -text Unchecked -variable c2
pack .on .off .yes .no -anchor w -padx 10 -pady 4
wm geometry . 220x160+0+0
update
# Each button's indicator centre in the window, found by asking the
# widget which element lies under each column of its middle row.
foreach w {.on .off .yes .no} {
    set y [expr {[winfo height $w] / 2}]
    set first -1
    set last -1
    for {set x 0} {$x < [winfo width $w]} {incr x} {
        if {[string match *indicator [$w identify element $x $y]]} {
            if {$first < 0} { set first $x }
            set last $x
        }
    }
    puts "$w [expr {[winfo x $w] + ($first + $last) / 2}] [expr {[winfo y $w] + $y}]"
}
puts "window [winfo id .]"
foreach key {field foreground} {
    puts "$key [lmap c [winfo rgb . [::jovui::theme color $key]] {expr {$c >> 8}}]"
}
flush stdout
vwait forever
TCL

# near "R G B" "R G B": within 40 in every channel.
near() {
    python3 - "$1" "$2" <<'PY'
import sys
a, b = (list(map(int, s.split())) for s in sys.argv[1:3])
sys.exit(0 if max(abs(x - y) for x, y in zip(a, b)) <= 40 else 1)
PY
}
for theme in dark light; do
    "$VORN" show.tcl $theme > $theme.txt 2> $theme.err &
    engine=$!
    for _ in $(seq 200); do grep -q '^foreground' $theme.txt && break; sleep 0.05; done
    grep -q '^foreground' $theme.txt || fail "$theme: no answer: $(cat $theme.txt $theme.err)"
    window=$(sed -n 's/^window //p' $theme.txt)
    xwd -silent -id "$window" | convert xwd:- -depth 8 $theme.png
    kill $engine; wait $engine 2> /dev/null || true
    field=$(sed -n 's/^field //p' $theme.txt)
    text=$(sed -n 's/^foreground //p' $theme.txt)
    pixel() {
        read -r _ x y < <(grep "^$1 " $theme.txt)
        convert $theme.png -crop "1x1+$x+$y" -depth 8 txt:- | sed -n 's/^[0-9]*,[0-9]*: *(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p'
    }
    for w in .off .no; do
        got=$(pixel $w)
        near "$got" "$field" || fail "$theme: the empty indicator of $w is $got, not the field colour $field"
    done
    got=$(pixel .on)
    near "$got" "$text" || fail "$theme: the selected radio mark is $got, not the text colour $text"
    echo "$theme: field $field, text $text"
done
echo "indicator checks passed"
