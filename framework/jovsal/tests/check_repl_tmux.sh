# The line editor under tmux: editing keys end to end, the end and interrupt
# statuses, horizontal scrolling in a 10-column pane, a 200-character paste
# arriving whole, and the terminal settings restored after exit (also after
# Ctrl-C).
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/framework/jovsal/tests/tmux_helpers.bash"
require_tmux

# stty_restored FILE: icanon, echo and isig are on again.
stty_restored() {
    wait_for "$1" 'icanon' || fail "no stty output"
    for flag in icanon echo isig; do
        grep -Eq "(^| )$flag( |$)" "$1" || fail "$flag not restored: $(cat "$1")"
    done
}

# Session 1: editing, paste, then Ctrl-D on the empty line ends it.
out="$tmp/out1.txt"
start edit 40 "'$PROBE' repl > '$out'; stty -a > '$tmp/stty1.txt'"
wait_for "$out" '^READY$' || fail "repl did not start"
tm send-keys -t edit a b c C-a C-d Enter
wait_for "$out" '^LINE ' || fail "no line after Enter"
tm send-keys -t edit -l 'hello world'
tm send-keys -t edit C-w Enter
tm send-keys -t edit a b C-t Enter
wait_for "$out" '^LINE ba$' || fail "lines: $(cat "$out")"
paste=$(python3 -c 'print("".join(chr(97 + i * 7 % 26) for i in range(200)))')
tm set-buffer -b clip "$paste"
tm paste-buffer -b clip -t edit
tm send-keys -t edit Enter
wait_for "$out" "^LINE $paste\$" || fail "paste did not arrive whole: $(tail -1 "$out" | head -c 300)"
tm send-keys -t edit C-d
wait_for "$out" '^END$' || fail "Ctrl-D on an empty line did not end: $(cat "$out")"
got=$(tr '\n' '|' < "$out")
want="READY|LINE bc|LINE hello |LINE ba|LINE $paste|END|"
[ "$got" = "$want" ] || fail "transcript: $got"
stty_restored "$tmp/stty1.txt"

# Session 2: Ctrl-C gives the interrupt status and the settings come back.
out="$tmp/out2.txt"
start intr 40 "'$PROBE' repl > '$out'; stty -a > '$tmp/stty2.txt'"
wait_for "$out" '^READY$' || fail "repl did not start"
tm send-keys -t intr x y C-c
wait_for "$out" '^INTERRUPT$' || fail "no interrupt status: $(cat "$out")"
stty_restored "$tmp/stty2.txt"

# Session 3: 20 characters in 10 columns show the prompt and the last 7,
# with the cursor in the last column.
out="$tmp/out3.txt"
start narrow 10 "'$PROBE' repl > '$out'"
wait_for "$out" '^READY$' || fail "repl did not start"
tm send-keys -t narrow -l 'abcdefghijklmnopqrst'
wait_pane narrow '^> nopqrst *$' || fail "pane shows: $(tm capture-pane -p -t narrow | head -1)"
for i in $(seq 100); do
    [ "$(tm display -p -t narrow '#{cursor_x}')" = 9 ] && break
    sleep 0.05
done
[ "$(tm display -p -t narrow '#{cursor_x}')" = 9 ] || fail "cursor at column $(tm display -p -t narrow '#{cursor_x}')"
tm send-keys -t narrow Enter
wait_for "$out" '^LINE abcdefghijklmnopqrst$' || fail "narrow line: $(cat "$out")"
echo ok
