# Exit handlers run newest first, a cancelled one never; one registered
# while the list runs still runs.
. "$SOURCE_DIR/tools/checklib.sh"
out=$("$PROBE" atexit-order)
[ "$out" = "CBA" ] || { echo "expected CBA, got '$out'"; exit 1; }
out=$("$PROBE" atexit-order late)
[ "$out" = "CLBA" ] || { echo "expected CLBA, got '$out'"; exit 1; }
# The formatter from the command line, against printf(1) where the dialects agree.
[ "$("$PROBE" format '%08.3f|' d 3.14159)" = "0003.142|" ] || exit 1
[ "$("$PROBE" format '%-6lld|' i -42)" = "$(printf '%-6d|' -42)" ] || exit 1
[ "$("$PROBE" format '%.3e' d 12345.6789)" = "$(printf '%.3e' 12345.6789)" ] || exit 1
