# The default runtime describes the probe process as Linux does: the
# executable is what readlink -f says, main's arguments arrive exactly (the
# empty one and the one with a space included), and the console flag follows
# the standard streams.
. "$SOURCE_DIR/tools/checklib.sh"
out=$("$PROBE" runtime -- a 'b c' '')
want_exe=$(readlink -f "$PROBE")
expect() {
    if ! grep -qxF -- "$1" <<<"$out"; then
        echo "missing line: $1"; echo "$out"; exit 1
    fi
}
expect "executable=$want_exe"
expect "process argc=6"
expect "argc=4"
expect "argv[1]=a"
expect "argv[2]=b c"
expect "argv[3]="
[ "$(grep -c '^argv\[' <<<"$out")" = 4 ] || { echo "wrong argument lines"; echo "$out"; exit 1; }

# Console flag: 1 with a pipe, a regular file or a terminal; 0 when both
# standard input and output are /dev/null or closed.
tmp="$work/console.out"
got=$("$PROBE" runtime-console </dev/null 2>&1 | cat)          # stdout a pipe
[ "$got" = 1 ] || { echo "pipe: $got"; exit 1; }
got=$("$PROBE" runtime-console </dev/null 2>&1 >"$tmp")        # stdout a file
[ "$got" = 1 ] || { echo "file: $got"; exit 1; }
got=$("$PROBE" runtime-console <"$tmp" 2>&1 >/dev/null)        # stdin a file
[ "$got" = 1 ] || { echo "stdin file: $got"; exit 1; }
got=$("$PROBE" runtime-console </dev/null 2>&1 >/dev/null)     # both /dev/null
[ "$got" = 0 ] || { echo "/dev/null: $got"; exit 1; }
got=$("$PROBE" runtime-console <&- 2>&1 >&-)                   # both closed
[ "$got" = 0 ] || { echo "closed: $got"; exit 1; }
if command -v script >/dev/null; then                           # stdin a terminal
    got=$(script -qec "\"$PROBE\" runtime-console >/dev/null" /dev/null </dev/null | tr -d '\r')
    [ "$got" = 1 ] || { echo "terminal: $got"; exit 1; }
fi
echo ok
