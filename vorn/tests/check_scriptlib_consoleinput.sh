#!/bin/bash
# check_scriptlib_consoleinput.sh -- the console window of `vorn -gui`
# under Xvfb, typed into with xdotool: a command typed over several lines
# waits for its end (a three-line proc is defined whole and then called;
# an `if` body over three lines runs once); an error is drawn in the
# error colour and a result in the result colour (pixels of an xwd
# capture); the main interpreter's empty window is not mapped over the
# console, and shows once a command typed there gives it a widget.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/vorn/tests/scriptlib/probe.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
command -v xdotool > /dev/null || fail "xdotool missing"
start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }
cd "$work"
mkdir bin config data
cp "$VORN" bin/vorn
# The probe answers requests; it must leave the main window as it is.
grep -v '^wm geometry' "$SOURCE_DIR/vorn/tests/scriptlib/probe.tcl" > bin/vornrc.tcl
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
bin/vorn -gui > out.txt 2> log.txt &
engine=$!
on_exit "kill $engine 2> /dev/null"


console=$(xdotool search --sync --name '^Vorn console$' | head -1)
[ -n "$console" ] || fail "no console window"
for _ in $(seq 200); do
    [ "$(in_console '::jovui::activity active')" = console ] && break
    sleep 0.05
done
text=.pages.console.text
in_console "focus -force $text" > /dev/null

# The main interpreter's window: not mapped while it is empty.
[ "$(ask 'winfo ismapped .')" = "0 0" ] || fail "the empty main window is mapped: $(ask 'wm state .')"

# type LINE: LINE typed into the console window, then Return; waits until
# the console is back at a prompt.
prompts=$(in_console "llength [$text search -all -regexp {^% } 1.0 end]")
type_line() {
    xdotool type --window "$console" --delay 15 "$1"
    xdotool key --window "$console" Return
}
wait_prompts() {
    local n
    for _ in $(seq 200); do
        n=$(in_console "llength [$text search -all -regexp {^% } 1.0 end]")
        [ "$n" -ge "$1" ] && return 0
        sleep 0.05
    done
    fail "no prompt $1 (at $n): $(in_console "$text get 1.0 end")"
}

type_line 'proc g {} {'
type_line '    set x 7'
type_line '    return [expr {$x * 6}]}'
wait_prompts $((prompts + 1))
type_line 'g'
wait_prompts $((prompts + 2))
type_line 'if 1 {'
type_line '    set ::ran [incr ::count]'
type_line '}'
wait_prompts $((prompts + 3))
type_line 'error "boom in the console"'
wait_prompts $((prompts + 4))
type_line 'expr 6*7'
wait_prompts $((prompts + 5))

transcript=$(in_console "$text get 1.0 end-1c")
[ "$(ask 'g')" = "0 42" ] || fail "g: $(ask g)"
[ "$(ask 'set ::count')" = "0 1" ] || fail "the if body ran $(ask 'set ::count') times"
grep -q '^42$' <<< "$transcript" || fail "g's result not shown: $transcript"
grep -q 'invalid command name' <<< "$transcript" && fail "a line ran on its own: $transcript"
grep -q '^7}' <<< "$transcript" && fail "a line ran on its own: $transcript"

# The tags of the error line and of the last result, and their colours.
error_line=$(in_console "lindex [split [$text search -regexp {^boom in the console$} 1.0] .] 0")
result_line=$(in_console "lindex [split [$text search -backwards -regexp {^42$} end] .] 0")
[ "$(in_console "$text tag names $error_line.0")" = stderr ] || fail "error tags: $(in_console "$text tag names $error_line.0")"
[ "$(in_console "$text tag names $result_line.0")" = result ] || fail "result tags: $(in_console "$text tag names $result_line.0")"
error_colour=$(in_console "lmap c [winfo rgb $text [$text tag cget stderr -foreground]] {expr {\$c >> 8}}")
result_colour=$(in_console "lmap c [winfo rgb $text [$text tag cget result -foreground]] {expr {\$c >> 8}}")
[ "$error_colour" != "$result_colour" ] || fail "errors and results share the colour $error_colour"

# colours LINE: the distinct colours of the console text's line LINE in
# the window, from an xwd capture, as "r g b" lines (0-255).
colours() {
    local box
    box=$(in_console "update idletasks; $text see $1.0; update idletasks; set b [$text bbox $1.0]; list [expr {[winfo rootx $text] - [winfo rootx .] + [lindex \$b 0]}] [expr {[winfo rooty $text] - [winfo rooty .] + [lindex \$b 1]}] [expr {[winfo width $text] / 2}] [lindex \$b 3]")
    read -r x y w h <<< "$box"
    [ -n "$h" ] || fail "no box for line $1"
    xwd -silent -id "$console" | convert xwd:- -crop "${w}x${h}+$x+$y" -depth 8 txt:- |
        sed -n 's/^[0-9]*,[0-9]*: *(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p' | sort | uniq -c | sort -rn | awk '{print $2, $3, $4}'
}
# near FILE "R G B": true when a pixel listed in FILE lies within 24 of
# the colour in every channel (the glyphs' edges are smoothed).
near() {
    awk -v want="$2" 'BEGIN { split(want, w, " ") }
        { d = 0; for (i = 1; i <= 3; i++) { e = $i - w[i]; if (e < 0) e = -e; if (e > d) d = e }
          if (d <= 24) found = 1 }
        END { exit found ? 0 : 1 }' "$1"
}
colours "$error_line" > error.colours
colours "$result_line" > result.colours
near error.colours "$error_colour" || fail "no pixel of the error colour $error_colour on the error line: $(head -5 error.colours)"
near error.colours "$result_colour" && fail "the error line is drawn in the result colour"
near result.colours "$result_colour" || fail "no pixel of the result colour $result_colour on the result line: $(head -5 result.colours)"

# A widget made from the console shows the main window.
type_line 'pack [label .l -text hello]'
wait_prompts $((prompts + 6))
for _ in $(seq 100); do [ "$(ask 'winfo ismapped .')" = "0 1" ] && break; sleep 0.05; done
[ "$(ask 'winfo ismapped .')" = "0 1" ] || fail "the main window stays hidden with a widget in it"
echo "console input checks passed"
