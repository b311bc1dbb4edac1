# The base64 stream against coreutils and Python encoders: a 1 MiB random
# file in 76-column lines, URL-safe text padded and unpadded, white space,
# and a bad character reported as an error after the bytes before it.
. "$SOURCE_DIR/tools/checklib.sh"

head -c 1048576 /dev/urandom > "$work/data"
base64 -w 76 "$work/data" > "$work/std.txt"
"$PROBE" base64 "$work/std.txt" > "$work/std.out"
cmp "$work/data" "$work/std.out"

python3 - "$work/data" "$work" <<'PY'
import base64, sys
data = open(sys.argv[1], "rb").read()
text = base64.urlsafe_b64encode(data)
open(sys.argv[2] + "/url.txt", "wb").write(text)
open(sys.argv[2] + "/url-bare.txt", "wb").write(text.rstrip(b"="))
# Every length mod 3, so each kind of final group is met unpadded.
for n in range(1, 7):
    part = data[:n * 7 + n % 3]
    open("%s/short%d" % (sys.argv[2], n), "wb").write(part)
    open("%s/short%d.txt" % (sys.argv[2], n), "wb").write(
        base64.urlsafe_b64encode(part).rstrip(b"="))
PY
[ "$(tail -c 1 "$work/url.txt")" = "=" ] || [ "$(tail -c 2 "$work/url.txt" | head -c 1)" = "=" ] \
    || { echo "url.txt is not padded; pick another size"; exit 1; }
"$PROBE" base64 "$work/url.txt" > "$work/url.out"
cmp "$work/data" "$work/url.out"
"$PROBE" base64 "$work/url-bare.txt" > "$work/url-bare.out"
cmp "$work/data" "$work/url-bare.out"
for n in 1 2 3 4 5 6; do
    "$PROBE" base64 "$work/short$n.txt" > "$work/short$n.out"
    cmp "$work/short$n" "$work/short$n.out"
done

got=$(printf 'aGVs bG8h\nIQ==' | "$PROBE" base64 -)
[ "$got" = "hello!!" ] || { echo "white space: got '$got'"; exit 1; }

status=0
got=$(printf 'aGVs*bG8=' | "$PROBE" base64 - 2>/dev/null) || status=$?
[ "$got" = "hel" ] || { echo "bad character: got '$got'"; exit 1; }
[ "$status" = 3 ] || { echo "bad character: status $status, want 3 (error)"; exit 1; }
echo "base64 checks passed"
