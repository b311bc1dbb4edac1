# A 5 GiB sparse file with one X at 4,831,838,208: both read engines report
# its length and read the X after seeking there. Skips when the file system
# will not hold a sparse file.
. "$SOURCE_DIR/tools/checklib.sh"
size=5368709120
at=4831838208
file="$work/sparse"

if ! truncate -s "$size" "$file" 2>/dev/null; then
    echo "SKIP: this file system refuses a $size-byte sparse file"
    exit 0
fi
printf X | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
blocks=$(stat -c %b "$file")
if [ "$blocks" -gt 65536 ]; then
    echo "SKIP: the file system does not keep the file sparse ($blocks blocks)"
    exit 0
fi
[ "$(stat -c %s "$file")" = "$size" ] || { echo "size is $(stat -c %s "$file")"; exit 1; }

for engine in fd file; do
    got=$("$PROBE" streamat "$engine" "$file" "$at")
    want=$(printf 'length %s\nbyte X\noffset %s' "$size" $((at + 1)))
    [ "$got" = "$want" ] || { echo "$engine engine:"; echo "$got"; exit 1; }
    # The byte before it is a hole.
    got=$("$PROBE" streamat "$engine" "$file" $((at - 1)) | sed -n 2p)
    [ "$got" = "byte 0" ] || { echo "$engine engine before X: $got"; exit 1; }
done
echo "large file checks passed"
