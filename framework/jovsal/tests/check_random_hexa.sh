# The strong generator's hexadecimal text has the requested shape, and its
# bytes reach the tools unchanged.
. "$SOURCE_DIR/tools/checklib.sh"
"$PROBE" random-hex 10 | grep -Eqx '[0-9a-f]{10}'
test "$("$PROBE" random-bytes 1000 | wc -c)" -eq 1000
a=$("$PROBE" random-hex 32); b=$("$PROBE" random-hex 32)
test "$a" != "$b"
