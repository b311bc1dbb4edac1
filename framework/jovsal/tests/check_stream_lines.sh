# Lines of a 20 MB file of random lines with CR, LF, CR LF and LF CR breaks,
# through both read engines, against a Python split on the same breaks.
. "$SOURCE_DIR/tools/checklib.sh"

python3 - "$work/lines" "$work/want" <<'PY'
import random, re, sys
rng = random.Random(20240611)
breaks = [b"\r", b"\n", b"\r\n", b"\n\r"]
alphabet = bytes(range(32, 127)) + b"\t"
parts, size = [], 0
while size < 20_000_000:
    n = rng.choice((0, 1, 2, rng.randrange(0, 200), rng.randrange(0, 3000)))
    line = bytes(rng.choice(alphabet) for _ in range(n)) if n < 50 else rng.randbytes(n).translate(
        bytes.maketrans(b"\r\n", b"xy"))
    parts.append(line)
    parts.append(rng.choice(breaks))
    size += n + 2
parts.append(b"last line without a break")
data = b"".join(parts)
open(sys.argv[1], "wb").write(data)
lines = re.split(rb"\r\n|\n\r|\r|\n", data)
if lines and lines[-1] == b"":
    lines.pop()
open(sys.argv[2], "wb").write(b"".join(l + b"\n" for l in lines))
PY
for engine in fd file; do
    "$PROBE" readlines "$work/lines" "$engine" > "$work/got.$engine"
    cmp "$work/want" "$work/got.$engine" || { echo "readlines ($engine) differs"; exit 1; }
done
# A pipe delivers the same lines in whatever pieces it likes.
cat "$work/lines" | "$PROBE" readlines - > "$work/got.pipe"
cmp "$work/want" "$work/got.pipe"
echo "lines match: $(wc -l < "$work/want")"
