# Key decoding on a real pty: tmux types raw bytes into jovsal-probe keys,
# which reads them in raw mode and prints each decoded event.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/framework/jovsal/tests/tmux_helpers.bash"
require_tmux

out="$tmp/keys.txt"
start keys 40 "'$PROBE' keys > '$out'"
wait_for "$out" '^READY$' || fail "probe did not start: $(cat "$out" 2>/dev/null)"
# ESC[1;5C, ESC[3~, ESC ESC, ESC x, ESC[12;40R, ESC[5~ (nothing), then q.
tm send-keys -t keys -H 1b 5b 31 3b 35 43  1b 5b 33 7e  1b 1b  1b 78 \
    1b 5b 31 32 3b 34 30 52  1b 5b 35 7e  71
wait_for "$out" '^KEY 0x71 ' || fail "keys not all seen: $(cat "$out")"
got=$(grep -v '^READY$' "$out" | tr '\n' ';')
want='KEY 0x110065 -253;KEY 0x110022 -253;KEY 0x1b 27;KEY 0x110098 -253;CURSOR row=12 column=40;KEY 0x71 113;'
[ "$got" = "$want" ] || fail "decoded: $got
want:    $want"
echo ok
