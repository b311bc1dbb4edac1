# The log line format and its colours: the plain line on a redirected
# standard error, the threshold, the out-of-range letter, colour escapes
# under a pty (script) and none in a file, line splitting and the cut marker
# of over-long lines.
. "$SOURCE_DIR/tools/checklib.sh"
tmp=$work

before=$(date +%s%3N)
"$PROBE" log 3 jovsal::test hello 2> "$tmp/err.txt"
after=$(date +%s%3N)
[ "$(wc -l < "$tmp/err.txt")" -eq 1 ] || fail "one line expected: $(cat "$tmp/err.txt")"
grep -Eq '^\[ *[0-9]{1,10}\.[0-9]{3}\] I jovsal::test {11} hello$' "$tmp/err.txt" \
    || fail "line format: $(cat "$tmp/err.txt")"
# The stamp is the wall clock, read between the two date calls.
stamp=$(sed -E 's/^\[ *([0-9]+)\.([0-9]{3})\].*/\1\2/' "$tmp/err.txt")
[ "$stamp" -ge $((before - 50)) ] && [ "$stamp" -le $((after + 50)) ] \
    || fail "time stamp $stamp outside [$before, $after]"
! grep -q $'\x1b' "$tmp/err.txt" || fail "escape bytes in a file"
! grep -q $'\r' "$tmp/err.txt" || fail "CR in a file: line ends are LF"

"$PROBE" log -t -3 3 jovsal::test hello 2> "$tmp/none.txt"
[ ! -s "$tmp/none.txt" ] || fail "threshold -3 wrote: $(cat "$tmp/none.txt")"
"$PROBE" log 2 jovsal::test hidden 2> "$tmp/debug.txt"
[ ! -s "$tmp/debug.txt" ] || fail "debug line passed threshold 3"
"$PROBE" log -t -2 1 jovsal::test verbose 2> "$tmp/all.txt"
grep -q '\] V jovsal::test' "$tmp/all.txt" || fail "threshold -2 must write everything"
"$PROBE" log 9 jovsal::test nine 2> "$tmp/nine.txt"
grep -Eq '^\[ *[0-9]+\.[0-9]{3}\] \? jovsal::test {11} nine$' "$tmp/nine.txt" || fail "priority 9: $(cat "$tmp/nine.txt")"
"$PROBE" log 0 "" untagged 2> "$tmp/default.txt"
grep -Eq '\] I - {23}untagged$' "$tmp/default.txt" || fail "default priority or empty tag: $(cat "$tmp/default.txt")"
long_tag=abcdefghijklmnopqrstuvwxyz.0123
"$PROBE" log 4 "$long_tag" warned 2> "$tmp/tag.txt"
grep -q "\] W $long_tag warned$" "$tmp/tag.txt" || fail "long tag is written whole"

# Under a pty the stamp (cyan) and the message (red for errors) carry colours.
script -qfec "\"$PROBE\" log 5 jovsal::test hello" /dev/null > "$tmp/pty.txt" < /dev/null
grep -q $'\x1b\\[36m\\[ *[0-9]*\\.[0-9]\\{3\\}\\]' "$tmp/pty.txt" || fail "no cyan stamp: $(od -c "$tmp/pty.txt" | head)"
grep -q $'\x1b\\[31mhello' "$tmp/pty.txt" || fail "no red message: $(od -c "$tmp/pty.txt" | head)"
script -qfec "\"$PROBE\" log 3 jovsal::test hello" /dev/null > "$tmp/pty3.txt" < /dev/null
grep -q $'\x1b\\[39mhello' "$tmp/pty3.txt" || fail "info message colour: $(od -c "$tmp/pty3.txt" | head)"

# Byte ranges: one line per text line, CR LF as one break.
count=$(printf 'a\r\nb\n\nc' | "$PROBE" log-write 3 jovsal::test 2> "$tmp/lines.txt")
[ "$count" = 4 ] || fail "log-write count $count"
got=$(sed -E 's/^\[[^]]*\] I jovsal::test {11} ?//' "$tmp/lines.txt" | tr '\n' '|')
[ "$got" = "a|b||c|" ] || fail "log-write lines: $got"

# A line over 65,535 bytes is cut with a visible marker, not dropped.
count=$(python3 -c 'import sys; sys.stdout.write("y" * 70000 + "\nshort\n")' \
    | "$PROBE" log-write 3 jovsal::test 2> "$tmp/cut.txt")
[ "$count" = 2 ] || fail "long line count $count"
grep -qF 'y [... 4465 more bytes cut]' "$tmp/cut.txt" || fail "no cut marker"
[ "$(head -1 "$tmp/cut.txt" | grep -o 'yyy*' | head -1 | tr -d '\n' | wc -c)" -eq 65535 ] || fail "cut length"
grep -q 'short$' "$tmp/cut.txt" || fail "line after the long one"
echo ok
