# The UTF-8 decoder: the fixed vectors, then a differential run against
# Python's strict decoder over 200,000 random byte strings biased towards
# lead and continuation bytes. The first status item must sit where Python's
# UnicodeDecodeError starts, and the code points before it must agree.
. "$SOURCE_DIR/tools/checklib.sh"

expect() {
    got=$(printf "$1" | "$PROBE" utf8-decode | tr '\n' ' ')
    [ "$got" = "$2" ] || { echo "bytes $1: got '$got', want '$2'"; exit 1; }
}
expect '\xc0\x80' '-253 2 '          # overlong NUL
expect '\xed\xa0\x80' '-253 3 '      # encoded surrogate
expect '\xe2\x82' '-254 2 '          # cut off by the end of the input
expect '\xe2\x41' '-256 1 65 1 '     # missing continuation
expect '\xe2\x82\xac' '8364 3 '
expect '\xf4\x90\x80\x80' '-253 4 '  # above U+10FFFF
expect '\x80' '-256 1 '
expect '\xf8' '-256 1 '

tmp=$work
python3 - "$tmp/cases" <<'PY'
import random, sys
rng = random.Random(20240517)
pools = [range(0x00, 0x80), range(0x80, 0xC0), [0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF],
         range(0xC0, 0xC2), range(0xC2, 0xE0), [0xE0], range(0xE1, 0xED), [0xED], [0xEE, 0xEF],
         [0xF0], range(0xF1, 0xF4), [0xF4], range(0xF5, 0x100)]
weights = [3, 6, 4, 1, 3, 2, 2, 2, 1, 2, 2, 2, 1]
with open(sys.argv[1], "w") as out:
    for _ in range(200000):
        n = rng.randint(0, 12)
        data = bytes(rng.choice(rng.choices(pools, weights)[0]) for _ in range(n))
        out.write(data.hex() + "\n")
PY
"$PROBE" utf8-decode --hex < "$tmp/cases" > "$tmp/items"
python3 - "$tmp/cases" "$tmp/items" <<'PY'
import sys
cases = open(sys.argv[1]).read().split("\n")[:-1]
items = open(sys.argv[2]).read().split("\n")[:-1]
assert len(cases) == len(items) == 200000, (len(cases), len(items))
mismatches = 0
for hexed, line in zip(cases, items):
    data = bytes.fromhex(hexed)
    try:
        text = data.decode("utf-8")
        start = None
    except UnicodeDecodeError as e:
        start = e.start
        text = data[:start].decode("utf-8")
    offset, ours_start, cps = 0, None, []
    for item in filter(None, line.split(",")):
        value, used = map(int, item.split())
        if value < 0:
            ours_start = offset
            break
        cps.append(value)
        offset += used
    if ours_start != start or cps != [ord(c) for c in text]:
        mismatches += 1
        if mismatches <= 10:
            print("bytes %s: ours %s at %s, Python at %s" % (hexed, cps, ours_start, start))
print("mismatches:", mismatches)
sys.exit(1 if mismatches else 0)
PY
