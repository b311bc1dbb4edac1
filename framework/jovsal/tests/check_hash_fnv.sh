# The probe's FNV digests against the published values and a Python reference
# over a few more texts.
set -eu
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

for text in "hello world" "Grüße" "chongo <Landon Curt Noll> /\\../\\"; do
    for bits in 32 64; do
        for kind in fnv1 fnv1a; do
            want=$(python3 - "$kind" "$bits" "$text" <<'PY'
import sys
kind, bits, text = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
mask = (1 << bits) - 1
h, p = (0x811C9DC5, 0x01000193) if bits == 32 else (0xCBF29CE484222325, 0x100000001B3)
for b in text:
    h = ((h ^ b) * p) & mask if kind == "fnv1a" else ((h * p) & mask) ^ b
print(format(h, "0%dx" % (bits // 4)))
PY
)
            expect "$kind" "$bits" "$text" "$want"
        done
    done
done
echo ok
