# The line scanner and UTF-8 paths through the probe: a, CR LF, b, LF, c
# gives three lines and the total 6; a 5,000-byte line through a 2,048-byte
# buffer arrives as two partial pieces and a final one, all line 1; a CR LF
# pair split across two writes of a pipe is one break; a file created under
# a non-ASCII name shows under that name in ls.
. "$SOURCE_DIR/tools/checklib.sh"
tmp=$work


got=$(printf 'a\r\nb\nc' | "$PROBE" scanline | sed 's/ delivered=.*text=/ /')
want='LINE 1 complete=1 length=1 break=2 a
LINE 2 complete=1 length=1 break=1 b
LINE 3 complete=1 length=1 break=0 c
TOTAL 6'
[ "$got" = "$want" ] || fail "scanline of a CR LF b LF c: got
$got"

python3 -c 'import sys; sys.stdout.write("x" * 5000)' | "$PROBE" scanline 2048 > "$tmp/long"
got=$(awk '/^LINE/ {print $2, $3, $4, $6}' "$tmp/long" | tr '\n' ';')
want='1 complete=0 length=2048 delivered=0;1 complete=0 length=2048 delivered=2048;1 complete=1 length=904 delivered=4096;'
[ "$got" = "$want" ] || fail "5,000-byte line: got $got"
grep -qx 'TOTAL 5000' "$tmp/long" || fail "5,000-byte line: wrong total"

# The writer pauses between CR and LF so the scanner sees them in two reads.
got=$( { printf 'one\r'; sleep 0.2; printf '\ntwo\n'; } | "$PROBE" scanline 16 | sed 's/ delivered=.*text=/ /' | tr '\n' ';')
want='LINE 1 complete=1 length=3 break=2 one;LINE 2 complete=1 length=3 break=1 two;TOTAL 9;'
[ "$got" = "$want" ] || fail "CR LF split across reads: got $got"

name='ü ñ.bin'
"$PROBE" fd-create "$tmp/$name" "payload"
listed=$(cd "$tmp" && ls)
grep -qx "$name" <<< "$listed" || fail "ls shows '$listed', not '$name'"
[ "$(cat "$tmp/$name")" = payload ] || fail "content of $name"
# The name on disk is the UTF-8 bytes themselves.
python3 - "$tmp" <<'PY' || fail "name bytes differ"
import os, sys
names = os.listdir(os.fsencode(sys.argv[1]))
sys.exit(0 if "ü ñ.bin".encode() in names else 1)
PY
echo "ok"
