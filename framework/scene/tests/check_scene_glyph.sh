#!/bin/bash
# GPU text on Xvfb with Mesa llvmpipe: "Hello" drawn by the glyph
# subcommands in a single-buffered 400 x 400 widget and read back with
# takephoto, de-rotated by its measured angle, against FreeType's own
# rendering of the same text (python3-freetype) placed by the fit rule;
# the spin between two draws a second apart; the subcommands before
# glyphprepare, after glyphrelease (twice) and with every code point of
# the font (the atlas overflows) leave no GL error.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
/usr/bin/python3 -c 'import freetype, numpy' 2> /dev/null || fail "python3-freetype and python3-numpy are needed"
font=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
export WORK="$work"
# Every code point the font maps (below U+10000), for the overflow case.
/usr/bin/python3 - "$font" > "$work/codes.txt" <<'PY'
import sys, freetype
face = freetype.Face(sys.argv[1])
codes, (c, g) = [], face.get_first_char()
while g:
    if c < 0x10000:
        codes.append(c)
    c, g = face.get_next_char(c, g)
print(" ".join(map(str, codes)))
PY
cat > "$work/glyph.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
proc settle {} { for {set i 0} {$i < 5} {incr i} { update; after 20 } }
image create photo p
scene .s -width 400 -height 400 -double 0
pack .s
settle
.s viewport 0 0 400 400
.s clearcolor black
.s clear
puts "early [catch {.s glyphtext Hello} m]<$m> [catch {.s glyphuse}] [catch {.s glyphdraw}] [catch {.s glyphrelease}]"
.s takephoto p; p write $::env(WORK)/early.ppm -format ppm
.s glyphprepare
.s glyphtext Hello
.s glyphuse
# A first draw compiles what the driver compiles lazily: the timed draws
# after it are short.
.s glyphdraw
.s clear
set t0 [clock milliseconds]; .s glyphdraw; set t1 [clock milliseconds]
.s takephoto p; p write $::env(WORK)/first.ppm -format ppm
after 1000
.s clear
.s glyphuse
set t2 [clock milliseconds]; .s glyphdraw; set t3 [clock milliseconds]
.s takephoto p; p write $::env(WORK)/second.ppm -format ppm
puts "times $t0 $t1 $t2 $t3"
puts "error [.s error]"
puts "release [catch {.s glyphrelease; .s glyphrelease} m]<$m>"
.s clear
puts "again [catch {.s glyphprepare; .s glyphtext Hi; .s glyphuse; .s glyphdraw} m]<$m>"
.s takephoto p; p write $::env(WORK)/again.ppm -format ppm
set f [open $::env(WORK)/codes.txt]; set codes [read $f]; close $f
set all ""
foreach c $codes { if {$c != 10} { append all [format %c $c] } }
.s clear
.s glyphprepare
puts "all [catch {.s glyphtext $all "\x00 nul" [string repeat x 100000]; .s glyphuse; .s glyphdraw} m]<$m>"
puts "error-after-all [.s error]"
exit
TCL
out=$(timeout 300 "$TESTSH" "$work/glyph.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out" | grep -v '^\[' | grep -v '^  '
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
has 'early 0<> 0 0 0'
has 'error 0'
has 'release 0<>'
has 'again 0<>'
has 'all 0<>'
has 'error-after-all 0'
grep -q 'out of memory in atlas' <<< "$out" || fail "the overflow is not logged"
times=$(echo "$out" | sed -n 's/^times //p')
/usr/bin/python3 - "$work" "$font" $times <<'PY' || fail "the drawn text does not match FreeType's"
import sys, math, numpy as np, freetype
work, font = sys.argv[1], sys.argv[2]
t0, t1, t2, t3 = map(int, sys.argv[3:7])
S = 400

def ppm(path):
    data = open(path, "rb").read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][:w * h * 3], np.uint8).reshape(h, w, 3)

# The reference: FreeType renders "Hello" unhinted at the fitted size; the
# text's logical box (advances x one em, baseline one em down) is scaled to
# 90 % of the limiting dimension and centred.
face = freetype.Face(font)
upem = face.units_per_EM
adv = []
for ch in "Hello":
    face.load_glyph(face.get_char_index(ord(ch)), 0xA80B)
    adv.append(face.glyph.linearHoriAdvance / upem)
W = sum(adv)
k = 0.9 * min(S / W, S / 1.0)
face.set_char_size(int(round(k * 64)))
ref = np.zeros((S, S), np.float64)
pen = 0.0
for ch, a in zip("Hello", adv):
    face.load_glyph(face.get_char_index(ord(ch)), freetype.FT_LOAD_NO_HINTING)
    face.glyph.render(freetype.FT_RENDER_MODE_NORMAL)
    b = face.glyph.bitmap
    img = np.array(b.buffer, np.uint8).reshape(b.rows, b.pitch)[:, :b.width]
    x0 = int(round(S / 2 + (pen - W / 2) * k)) + face.glyph.bitmap_left
    y0 = int(round(S / 2 + 0.5 * k)) - face.glyph.bitmap_top
    ref[y0:y0 + b.rows, x0:x0 + b.width] = np.maximum(ref[y0:y0 + b.rows, x0:x0 + b.width], img)
    pen += a
refmask = ref >= 128

def axis(mask):
    ys, xs = np.nonzero(mask)
    mx, my = xs.mean(), ys.mean()
    xx = ((xs - mx) ** 2).sum(); yy = ((ys - my) ** 2).sum(); xy = ((xs - mx) * (ys - my)).sum()
    return 0.5 * math.atan2(2 * xy, xx - yy)

def lit(path):
    return ppm(path)[:, :, 0] > 102   # half of the text's 0.8 alpha on black

def derotate(mask, angle):
    ys, xs = np.mgrid[0:S, 0:S].astype(np.float64)
    c = (S - 1) / 2.0
    sx = np.rint(c + (xs - c) * math.cos(angle) - (ys - c) * math.sin(angle)).astype(int)
    sy = np.rint(c + (xs - c) * math.sin(angle) + (ys - c) * math.cos(angle)).astype(int)
    ok = (sx >= 0) & (sx < S) & (sy >= 0) & (sy < S)
    out = np.zeros_like(mask)
    out[ok] = mask[sy[ok], sx[ok]]
    return out

assert not lit(work + "/early.ppm").any(), "drawn before glyphprepare"
assert lit(work + "/again.ppm").sum() > 1000, "nothing drawn after glyphrelease and glyphprepare"
base = axis(refmask)
angles = []
for name in ("first", "second"):
    m = lit(work + "/" + name + ".ppm")
    # The principal axis leaves a half turn open: the text is not
    # symmetric under it, so the better match of the two decides.
    best = None
    for angle in (axis(m) - base, axis(m) - base + math.pi):
        d = derotate(m, angle)
        iou = (d & refmask).sum() / (d | refmask).sum()
        if best is None or iou > best[1]:
            best = (angle, iou)
    angle, iou = best
    print(f"{name}: {m.sum()} lit, angle {angle:.4f} rad, IoU {iou:.3f}")
    assert iou >= 0.85, name
    angles.append(angle)
turn = abs(math.remainder(angles[1] - angles[0], 2 * math.pi))
lo, hi = (t2 - t1) / 1000.0, (t3 - t0) / 1000.0
print(f"turn {turn:.4f} rad for draws {lo:.3f} .. {hi:.3f} s apart")
assert lo - 0.06 <= turn <= hi + 0.06
PY
echo OK
