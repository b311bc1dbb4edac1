# The assertion writes its message and "fatal condition: ..." at fatal
# priority, then the process dies of SIGABRT.
. "$SOURCE_DIR/tools/checklib.sh"
tmp=$work
status=0
"$PROBE" assert 2> "$tmp/err.txt" || status=$?
[ "$status" -eq 134 ] || { echo "FAIL: exit status $status, want 134 (SIGABRT)"; exit 1; }
grep -Eq '^\[ *[0-9]+\.[0-9]{3}\] F jovsal::test {11} arithmetic is broken: 42$' "$tmp/err.txt" \
    || { echo "FAIL: message line: $(cat "$tmp/err.txt")"; exit 1; }
grep -Eq '^\[ *[0-9]+\.[0-9]{3}\] F jovsal::test {11} fatal condition: 1 == 2$' "$tmp/err.txt" \
    || { echo "FAIL: condition line: $(cat "$tmp/err.txt")"; exit 1; }
echo ok
