# A 1 MiB Jstream_read with nothing buffered goes straight to the system in
# 1 MiB reads (seen by strace), not in cache-sized pieces; small reads go
# through the 64 KiB cache.
. "$SOURCE_DIR/tools/checklib.sh"
if ! command -v strace > /dev/null; then
    echo "SKIP: strace is not installed"
    exit 0
fi
head -c $((4 * 1048576)) /dev/urandom > "$work/data"

if ! strace -f -e trace=read -o "$work/trace" "$PROBE" readchunks "$work/data" 1048576 > "$work/out" 2>/dev/null; then
    echo "SKIP: strace cannot trace here"
    exit 0
fi
[ "$(cat "$work/out")" = $((4 * 1048576)) ] || { echo "read $(cat "$work/out") bytes"; exit 1; }
big=$(grep -c ', 1048576) = 1048576$' "$work/trace" || true)
small=$(grep -c ', 65536) = ' "$work/trace" || true)
[ "$big" = 4 ] || { echo "1 MiB reads: $big, want 4"; grep 'read(' "$work/trace" | tail -20; exit 1; }
[ "$small" = 0 ] || { echo "cache-sized reads seen: $small"; exit 1; }

strace -f -e trace=read -o "$work/trace4k" "$PROBE" readchunks "$work/data" 4096 > /dev/null
cached=$(grep -c ', 65536) = 65536$' "$work/trace4k" || true)
[ "$cached" = 64 ] || { echo "4 KiB reads: $cached cache refills, want 64"; exit 1; }
echo "bypass checks passed"
