#!/bin/bash
# check_scriptlib_ico.sh -- vorn::ico: an icon written with 16, 32 and 48 px
# images reads back with the same pixels and ImageMagick lists the three
# sizes; a Windows executable built around those images (by an independent
# writer, makepe.py) has its icon group listed with the same pixels; broken,
# truncated and oversized images fail with messages (never a long walk over
# pixels a header invents) and nothing half-written stays.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
[ "$("$VORN" "$HERE/ico.tcl" write "$work")" = "0
16 16 32 1,32 32 32 1,48 48 32 1" ] || fail "write and read back"
if command -v identify > /dev/null; then
    [ "$(identify -format '%m %wx%h\n' app.ico | tr '\n' ' ')" = "ICO 16x16 ICO 32x32 ICO 48x48 " ] ||
        fail "identify: $(identify app.ico)"
fi
[ "$("$VORN" "$HERE/ico.tcl" rewrite "$work")" = "{0 16 16 32} {0 32 32 32} 32 32 1" ] ||
    fail "an icon written again is read as it is now"
[ "$("$VORN" "$HERE/ico.tcl" wide "$work")" = "0 256 256 32 256 256 1" ] ||
    fail "a 256 px image: $("$VORN" "$HERE/ico.tcl" wide "$work" 2>&1)"
# Odd sizes at every depth: rows padded to 32 bits as the format has
# them, read back here and by PIL (alpha 0 where transparent).
out=$("$VORN" "$HERE/ico.tcl" depths "$work") && [ -z "$out" ] || fail "depths: $out"
if /usr/bin/python3 -c "import PIL" 2> /dev/null; then
    /usr/bin/python3 - <<'PY' || fail "PIL reads the icons otherwise"
from PIL import Image
for line in open("depths.txt"):
    name, *pixels = line.split()
    image = Image.open(name).convert("RGBA")
    got = ["-" if a == 0 else "#%02x%02x%02x" % (r, g, b) for r, g, b, a in image.getdata()]
    assert got == pixels, (name, image.size, got[:8], pixels[:8])
PY
fi
python3 "$HERE/makepe.py" app.ico APPICON app.exe
[ "$("$VORN" "$HERE/ico.tcl" exe "$work")" = "APPICON
1 16 16 32 1,2 32 32 32 1,3 48 48 32 1" ] || fail "the executable's icon group"
head -c 30 app.ico > short.ico
echo hello > text.ico
head -c 700 app.exe > short.exe
# Damaged images: one that ends early (the directory still fits), one
# whose header claims 60000 px, one stored as PNG; an executable whose
# icon header claims 60000 px.
python3 - <<'PY'
import struct
data = bytearray(open("app.ico", "rb").read())
count = struct.unpack_from("<H", data, 4)[0]
offsets = [struct.unpack_from("<II", data, 6 + 16 * i + 8) for i in range(count)]
length, offset = offsets[-1]
cut = bytearray(data)
struct.pack_into("<I", cut, 6 + 16 * (count - 1) + 8, 60)
open("cut.ico", "wb").write(cut)
huge = bytearray(data)
struct.pack_into("<ii", huge, offsets[0][1] + 4, 60000, 120000)
open("huge.ico", "wb").write(huge)
png = bytearray(data)
png[offsets[0][1]:offsets[0][1] + 4] = b"\x89PNG"
open("png.ico", "wb").write(png)
exe = bytearray(open("app.exe", "rb").read())
at = exe.find(bytes(data[offsets[0][1]:offsets[0][1] + 40]))
struct.pack_into("<ii", exe, at + 4, 60000, 120000)
open("huge.exe", "wb").write(exe)
PY
out=$(timeout 60 "$VORN" "$HERE/ico.tcl" bad "$work")
[ "$out" = "truncated: short.ico: truncated icon file (its directory lists 3 images)
notico: text.ico: not an icon file
missing: none.ico: no such file
shortexe: short.exe: truncated Windows executable
shortimage: cut.ico: truncated icon file (image 2 is shorter than its size)
huge: huge.ico: image 0 is not a valid icon image
png: png.ico: image 0 is stored as PNG, which this package does not read
hugeexe: huge.exe: image 1 is not a valid icon image
depth: bad colour depth \"7\": must be 1, 4, 8, 24 or 32
ragged: the rows of an icon image must have equal lengths
kept 0 0" ] || fail "broken inputs: $out"
echo "icons written, read and found in an executable"
