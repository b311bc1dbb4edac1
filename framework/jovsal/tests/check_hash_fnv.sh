# The probe's FNV digests against the published values, then against a
# Python reference over a few more texts.
. "$SOURCE_DIR/tools/checklib.sh"
expect() {
    got=$("$PROBE" "$1" "$2" "$3")
    [ "$got" = "$4" ] || { echo "$1 $2 '$3': got $got, want $4"; exit 1; }
}
expect fnv1 32 "" 811c9dc5
expect fnv1 32 a 050c5d7e
expect fnv1 32 foobar 31f0b262
expect fnv1a 32 "" 811c9dc5
expect fnv1a 32 a e40c292c
expect fnv1a 32 foobar bf9cf968
expect fnv1 64 "" cbf29ce484222325
expect fnv1 64 a af63bd4c8601b7be
expect fnv1 64 foobar 340d8765a4dda9c2
expect fnv1a 64 "" cbf29ce484222325
expect fnv1a 64 a af63dc4c8601ec8c
expect fnv1a 64 foobar 85944171f73967e8

# One Python run computes the reference digests in the order the loop asks.
texts=("hello world" "Grüße" 'chongo <Landon Curt Noll> /\../\')
reference=$(python3 -c '
import sys
for text in sys.argv[1:]:
    data = text.encode()
    for bits in (32, 64):
        for kind in ("fnv1", "fnv1a"):
            mask = (1 << bits) - 1
            h, p = (0x811C9DC5, 0x01000193) if bits == 32 else (0xCBF29CE484222325, 0x100000001B3)
            for b in data:
                h = ((h ^ b) * p) & mask if kind == "fnv1a" else ((h * p) & mask) ^ b
            print(format(h, "0%dx" % (bits // 4)))
' "${texts[@]}")
set -- $reference
for text in "${texts[@]}"; do
    for bits in 32 64; do
        for kind in fnv1 fnv1a; do
            expect "$kind" "$bits" "$text" "$1"
            shift
        done
    done
done
echo ok
