# The PNG, WebP, GIF and BMP codecs through the package's `load` and `save`:
# files made by PIL and ImageMagick decode to PIL's pixels, saved files read
# back in PIL, a full device or a format without an encoder fails with the
# file's message, leaves the image as it was and no file behind, and cut
# files fail to decode. XML that is not SVG fails with the reason.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
check require {package require imvara} [package versions imvara]

source [file join $::env(SOURCE_DIR) framework imvara lang tcl tests scripts scratch.tcl]
scratchFolder codecs

# Largest absolute difference of two RGBA byte strings, pixels transparent
# in both counting as equal (their colour is no part of the picture), or
# "size" when their lengths differ.
proc maxError {a b} {
    if {[string length $a] != [string length $b]} { return size }
    binary scan $a cu* x
    binary scan $b cu* y
    set m 0
    foreach {r1 g1 b1 a1} $x {r2 g2 b2 a2} $y {
        if {$a1 == 0 && $a2 == 0} continue
        foreach p [list $r1 $g1 $b1 $a1] q [list $r2 $g2 $b2 $a2] {
            set d [expr {abs($p - $q)}]
            if {$d > $m} { set m $d }
        }
    }
    return $m
}
proc psnr {a b} {
    binary scan $a cu* x
    binary scan $b cu* y
    set sum 0.0
    foreach p $x q $y { set d [expr {$p - $q}]; set sum [expr {$sum + $d * $d}] }
    set mse [expr {$sum / [llength $x]}]
    return [expr {$mse == 0 ? 100.0 : 10 * log10(255.0 * 255.0 / $mse)}]
}
# PIL's view of each file: "<file>.rgba" with its first frame as RGBA bytes
# and "<file>.size" with "w h"; one python run for the whole list.
proc pilRgba {args} {
    exec $::python -c {
import sys
from PIL import Image
for name in sys.argv[1:]:
    im = Image.open(name)
    im.seek(0)
    rgba = im.convert("RGBA")
    open(name + ".rgba", "wb").write(rgba.tobytes())
    open(name + ".size", "w").write("%d %d" % rgba.size)
} {*}[lmap n $args {path $n}]
}

# Fixtures: a 48 x 36 picture with colour, gradients and a transparent
# corner in every form the codecs read.
exec $python -c {
import sys, os
from PIL import Image
os.chdir(sys.argv[1])
w, h = 48, 36
r = Image.linear_gradient("L").resize((w, h))
g = Image.effect_noise((w, h), 60)
b = Image.radial_gradient("L").resize((w, h))
a = Image.new("L", (w, h), 255)
a.paste(0, (0, 0, 12, 9))
a.paste(128, (36, 27, 48, 36))
rgb = Image.merge("RGB", (r, g, b))
rgba = Image.merge("RGBA", (r, g, b, a))
rgb.save("rgb.ppm")
rgb.save("rgb8.png")
rgba.save("rgba8.png")
rgb.save("adam7.png")
Image.merge("RGB", (r, b, r.transpose(Image.Transpose.FLIP_LEFT_RIGHT))).save("smooth.png")
rgb.convert("L").convert("1").save("grey1.png")
pal = rgb.quantize(16)
pal.info["transparency"] = 3
pal.save("paltrns.png", transparency=3)
rgba.save("lossless.webp", lossless=True)
rgb.save("lossless_rgb.webp", lossless=True)
pal.save("trans.gif", transparency=3)
rgb.quantize(200).save("interlaced.gif", interlace=True)
rgb.save("rgb24.bmp")
rgb.quantize(16).save("pal8.bmp")
rgb.convert("1").save("mono.bmp")
} $dir
# Adam7 and the ImageMagick-only forms; ImageMagick's 8-bit view of its
# 16-bit grey file (PIL clips 16-bit values).
sh {convert rgb.ppm -colorspace Gray -depth 16 grey16.png}
sh {convert grey16.png -depth 8 rgba:grey16.png.rgba}
sh {convert rgb8.png -interlace PNG adam7.png}
sh {convert rgb.ppm -colors 16 -compress RLE BMP3:rle8.bmp}
sh {convert rgb.ppm -define bmp:subtype=RGB565 rgb565.bmp}
sh {cwebp -quiet -q 90 rgb.ppm -o lossy.webp}
sh {dwebp -quiet -nofancy lossy.webp -pam -o lossy_ref.pam}

set files {rgb8.png rgba8.png adam7.png grey1.png paltrns.png lossless.webp
           lossless_rgb.webp trans.gif interlaced.gif rgb24.bmp pal8.bmp mono.bmp rle8.bmp
           rgb565.bmp}
pilRgba {*}$files
writeFile grey16.png.size "48 36"

# --- load against PIL (16-bit grey: high byte against ImageMagick's
# rounding; 5-6-5: the low bits are zero where PIL rescales)
foreach {file tolerance} {rgb8.png 0 rgba8.png 0 adam7.png 0 grey16.png 1 grey1.png 0
                          paltrns.png 0 lossless.webp 0 lossless_rgb.webp 0 trans.gif 0
                          interlaced.gif 0 rgb24.bmp 0 pal8.bmp 0 mono.bmp 0 rle8.bmp 0
                          rgb565.bmp 7} {
    check load-$file [subst -nocommands {
        set img [imvara create]
        \$img load -file [path $file]
        set size [list [\$img width] [\$img height]]
        set bytes [\$img get -format rgba]
        imvara delete \$img
        list \$size [expr {[maxError \$bytes [readFile $file.rgba]] <= $tolerance}]
    }] [list [readFile $file.size] 1]
}
check paletteKeepsTransparency {
    set img [imvara create]
    $img load -file [path paltrns.png]
    binary scan [$img get -format rgba] cu* px
    imvara delete $img
    expr {[lsearch -exact [lmap {r g b a} $px {set a}] 0] >= 0}
} 1
check interlacedEqualsPlain {
    set a [imvara create]; $a load -file [path adam7.png]
    set b [imvara create]; $b load -file [path rgb8.png]
    set same [string equal [$a get] [$b get]]
    imvara delete $a; imvara delete $b
    set same
} 1
check lossyWebpEqualsDwebp {
    set img [imvara create]
    $img load -data [readFile lossy.webp]
    set bytes [$img get -format rgba]
    imvara delete $img
    set ref [readFile lossy_ref.pam]
    regexp {ENDHDR\n} $ref header
    set ref [string range $ref [string first "ENDHDR\n" $ref]+7 end]
    maxError $bytes $ref
} 0

# --- shrinking while loading averages plain values, as `scale` does (the
# smoothing option is not set). PNG and BMP: one grey pixel per value; JPEG:
# grey blocks of 8 x 8, which quality 100 keeps exactly, so the
# decompressor's 1/8 scaling leaves the same pixels for the transformer
exec $python -c {
import sys, os
from PIL import Image
os.chdir(sys.argv[1])
def blocks(values, vertical, n):
    im = Image.new("L", (n, n * len(values)) if vertical else (n * len(values), n))
    for i, v in enumerate(values):
        im.paste(v, (0, n * i, n, n * i + n) if vertical else (n * i, 0, n * i + n, n))
    return im
for name, values, vertical in (("column", (0, 100, 200, 50), True), ("row", (0, 255, 0, 255), False)):
    blocks(values, vertical, 1).save(name + ".png")
    blocks(values, vertical, 1).save(name + ".bmp")
    blocks(values, vertical, 8).save(name + ".jpg", quality=100)
} $dir
proc reds {img} {
    binary scan [$img get -format rgba] cu* px
    lmap {r g b a} $px {set r}
}
foreach {name width height expected} {column 1 2 {50 125} row 2 1 {127 127}} {
    foreach ext {png bmp jpg} {
        check shrinkOnLoad-$name.$ext [subst -nocommands {
            set img [imvara create]
            \$img load -file [path $name.$ext] -width $width -height $height -scalemode stretch
            set r [reds \$img]
            imvara delete \$img
            set r
        }] $expected
    }
    check shrinkByScale-$name [subst -nocommands {
        set src [imvara create]
        \$src load -file [path $name.png]
        set img [imvara create]
        \$img scale \$src -width $width -height $height -resize 1 -scalemode stretch
        set r [reds \$img]
        imvara delete \$img; imvara delete \$src
        set r
    }] $expected
}

# --- save, read back by PIL
set source [imvara create]
$source load -file [path smooth.png]
set sourceRgba [$source get -format rgba]
foreach {format minimum} {png 100 bmp 100 webp 35} {
    check save-$format [subst -nocommands {
        $source save -format $format -file [path out.$format]
        pilRgba out.$format
        expr {[psnr [readFile out.$format.rgba] \$sourceRgba] >= $minimum}
    }] 1
}
check saveBytesPng {string range [$source save -format png] 1 3} PNG
check savePngRgbaIsType6 {
    set img [imvara create]
    $img load -file [path rgba8.png]
    $img save -format png -file [path out6.png]
    imvara delete $img
    binary scan [string index [readFile out6.png] 25] cu t
    set t
} 6

# --- failures: the file's message, the image unchanged, nothing left behind
foreach format {png webp bmp jpeg} {
    check devFull-$format [subst -nocommands {
        list [catch {$source save -format $format -file /dev/full} m] \$m \
            [string equal [$source get -format rgba] \$sourceRgba] [file exists /dev/full]
    }] [list 1 {Couldn't save into file "/dev/full"} 1 1]
}
foreach format {gif nosuch} {
    check noPartialFile-$format [subst -nocommands {
        list [catch {$source save -format $format -file [path partial.$format]} m] \$m \
            [file exists [path partial.$format]]
    }] [list 1 "Couldn't save into file \"[path partial.$format]\"" 0]
}
check failedSaveOverLinkKeepsLink {
    writeFile target.bin keep
    file link -symbolic [path link.gif] [path target.bin]
    catch {$source save -format gif -file [path link.gif]}
    list [file type [path link.gif]] [file exists [path target.bin]]
} {link 1}

# --- cut files
foreach file {rgb8.png lossless.webp trans.gif rgb24.bmp} {
    check truncated-$file [subst -nocommands {
        set data [readFile $file]
        set img [imvara create]
        set r [list [catch {\$img load -data [string range \$data 0 [expr {[string length \$data] * 6 / 10}]]} m] \$m]
        imvara delete \$img
        set r
    }] {1 {decode failed}}
}

# --- XML that is not an SVG document: the error names the root element or
# the place the XML breaks; the image keeps its size
foreach {name text expected} {
    htmlRoot {<?xml version='1.0'?><html><body/></html>}
        {decode failed: XML does not have <svg> root: the root element is <html>}
    foreignSvg {<svg xmlns='http://example.com/not-svg' width='4' height='4'/>}
        {decode failed: XML does not have <svg> root: the root element is <svg>}
    unclosed {<svg xmlns='http://www.w3.org/2000/svg'><rect></svg>}
        {decode failed: SVG parsing at 1:48 (offset 48) error mismatched tag}
} {
    check svgReason-$name [subst -nocommands {
        set img [imvara create]
        \$img load -data {<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'/>}
        set r [list [catch {\$img load -data {$text}} m] \$m [\$img width] [\$img height]]
        imvara delete \$img
        set r
    }] [list 1 $expected 3 2]
}

# --- hostile GIFs: random byte changes never bring the engine down; a tiny
# file announcing 65535 x 65535 fails at once
check mutatedGifs {
    expr {srand(31)}
    set gif [readFile trans.gif]
    set n [string length $gif]
    set img [imvara create]
    set failed 0
    for {set i 0} {$i < 200} {incr i} {
        set bytes $gif
        for {set k 0} {$k < 1 + $i % 8} {incr k} {
            set at [expr {13 + int(rand() * ($n - 13))}]
            set bytes [string replace $bytes $at $at [format %c [expr {int(rand() * 256)}]]]
        }
        incr failed [catch {$img load -data $bytes}]
    }
    imvara delete $img
    expr {$failed <= 200}
} 1
check hugeScreenGif {
    set img [imvara create]
    set bytes [binary format a6sscccH12 GIF89a 65535 65535 0x80 0 0 000000ffffff]
    append bytes [binary format cssssc 0x2c 0 0 65535 65535 0] "\x08\x01\x00\x3b"
    set t [lindex [time {set r [catch {$img load -data $bytes} m]}] 0]
    imvara delete $img
    list $r $m [expr {$t < 1000000}]
} {1 {decode failed} 1}

imvara delete $source
file delete -force $dir
done
