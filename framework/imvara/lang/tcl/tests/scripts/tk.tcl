# The package with Tk (run by check_imvaratcl_tk.sh under Xvfb): photos read
# and written through the image library's formats against dwebp, PIL,
# pngcheck and ImageMagick; Tk's own GIF format kept; photos used as images;
# photo-backed images following their photo; the "imvara" image type drawn
# on screen (read back with xwd); the formats in a second thread.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
# Tk first: the package sets its Tk side up when it loads into an
# interpreter that has Tk.
check requireTk {package require Tk} [info patchlevel]
check require {package require imvara} [package versions imvara]
wm geometry . +0+0

source [file join $::env(SOURCE_DIR) framework imvara lang tcl tests scripts scratch.tcl]
scratchFolder tk
# A photo's pixels as PNM bytes (through Tk's own PPM writer).
proc photoPixels {photo} {
    $photo write [path photo.ppm] -format ppm
    return [pnm photo.ppm]
}
# PIL's RGB view of a file as {width height bytes}.
proc pilRgb {name} {
    exec $::python -c {
import sys
from PIL import Image
Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])
} [path $name] [path pil.ppm]
    return [pnm pil.ppm]
}

exec $python -c {
import sys, os
from PIL import Image
os.chdir(sys.argv[1])
w, h = 200, 100
r = Image.linear_gradient("L").resize((w, h))
b = Image.radial_gradient("L").resize((w, h))
g = Image.effect_noise((w, h), 30)
Image.merge("RGB", (r, g, b)).save("a.ppm")
Image.merge("RGB", (r, g, b)).save("a.png")
frames = [Image.new("RGB", (8, 8), c) for c in ((255, 0, 0), (0, 0, 255))]
frames[0].save("anim.gif", save_all=True, append_images=frames[1:], duration=100)
} $dir
sh {cwebp -quiet -q 80 a.ppm -o a.webp}
sh {dwebp -quiet -nofancy a.webp -ppm -o a_ref.ppm}
writeFile text.txt "just some text, no image\n"
set webpRef [pnm a_ref.ppm]

# --- reading photos through the image library
check readWebp {set p [image create photo -file [path a.webp]]; string equal [photoPixels $p] $webpRef} 1
check readWebpNamed {
    set p [image create photo -file [path a.webp] -format imvara:webp]
    string equal [photoPixels $p] $webpRef
} 1
# The photo gets the size `load` gives with the same options (a maximum
# width alone bounds the width of the box the picture is fitted into).
check readScaled {
    set p [image create photo -file [path a.png] -format {imvara -maxwidth 64 -maxheight 32}]
    list [image width $p] [image height $p]
} {64 32}
check readMaxWidthLikeLoad {
    set p [image create photo -file [path a.png] -format {imvara -maxwidth 64}]
    set im [imvara create]
    $im load -file [path a.png] -maxwidth 64
    string equal [list [image width $p] [image height $p]] [list [$im width] [$im height]]
} 1
check readBase64 {
    set p [image create photo -data [binary encode base64 [readFile a.png]]]
    string equal [photoPixels $p] [pnm a.ppm]
} 1
set photo [image create photo -file [path a.png]]
set before [photoPixels $photo]
checkMatch badDecodeOption {catch {$photo read [path a.png] -format {imvara -nosuch 1}} m; set m} {*bad decode option "-nosuch"*}
check decodeOptionWithoutValue {$photo read [path a.png] -format {imvara -maxwidth}} {error *}
checkMatch unsupportedFormat {catch {$photo read [path a.png] -format imvara:nosuch} m; set m} {*unsupported imvara format*}
check textFile {$photo read [path text.txt]} {error *}
check textFileLeavesPhoto {string equal [photoPixels $photo] $before} 1

# --- writing photos through the image library's encoders
check writePng {
    $photo write [path out.png] -format png
    list [catch {sh {pngcheck -q out.png}}] [string equal [pilRgb out.png] $before]
} {0 1}
check writeJpeg {$photo write [path out.jpg] -format imvara:jpeg; sh {identify -format %m out.jpg}} JPEG
check dataPng {string range [$photo data -format png] 0 7} "\x89PNG\r\n\x1a\n"
check writeBmp {$photo write [path out.bmp] -format imvara:bmp; string equal [pilRgb out.bmp] $before} 1

# --- Tk's own GIF format stays
check tkGifIndex {
    set g [image create photo -file [path anim.gif] -format {gif -index 1}]
    $g get 0 0
} {0 0 255}
check imvaraGifFirstFrame {
    set g [image create photo -file [path anim.gif] -format imvara:gif]
    $g get 0 0
} {255 0 0}
check tkGifWrite {
    $g write [path t.gif] -format gif
    [image create photo -file [path t.gif] -format gif] get 7 7
} {255 0 0}

# --- photos as images
image create photo ph -width 10 -height 10
check photoWidth {imvara width ph} 10
check putIntoPhoto {
    imvara put ph [string repeat "\x10\x20\x30\xff" 100] -width 10 -height 10 -format rgba
    ph get 0 0
} {16 32 48}
check copyPhotoToImage {
    set im [imvara create]
    imvara copy $im ph -resize 1
    list [$im width] [$im height] [string range [$im get -format rgb] 0 2]
} [list 10 10 "\x10\x20\x30"]
check copyImageToPhoto {
    $im put [string repeat "\xff\x00\x00\xff" 4] -width 2 -height 2 -format rgba
    imvara copy ph $im -width 2 -height 2
    ph get 1 1
} {255 0 0}
check handleCopiesPhoto {
    set im2 [imvara create]
    $im2 copy ph -resize 1
    string range [$im2 get -format rgb] 0 2
} "\xff\x00\x00"
check handleBeforePhoto {
    image create photo both -width 10 -height 10
    rename both photoBoth
    imvara create both
    both resize 3 4
    list [imvara width both] [imvara height both]
} {3 4}

# --- photo-backed images
check tkphotoCreate {imvara create p -tkphoto ph; p width} 10
check tkphotoFollows {ph configure -width 20 -height 5; list [p width] [p height]} {20 5}
check tkphotoDeleted {image delete ph; p width} 0
check tkphotoDeletedPutGet {
    catch {p put "\x00\x00\x00\x00" -width 1 -height 1 -format rgba}
    catch {p get}
    p height
} 0

# --- the "imvara" image type
check imageType {
    set t [image create imvara]
    list [image type $t] [image width $t] [image height $t] [$t anything at all]
} {imvara 150 100 Hello}
check renameRemoves {
    set t2 [image create imvara]
    rename $t2 {}
    expr {$t2 in [image names]}
} 0
check tintOnScreen {
    label .l -image $t -background white -borderwidth 0 -highlightthickness 0
    pack .l
    tkwait visibility .l
    update
    set x [expr {[winfo rootx .l] + 75}]
    set y [expr {[winfo rooty .l] + 50}]
    sh "xwd -root -silent > screen.xwd"
    sh "convert xwd:screen.xwd -crop 1x1+$x+$y -depth 8 rgb:pixel.rgb"
    binary scan [readFile pixel.rgb] cu3 rgb
    set ok 1
    foreach v $rgb want {192 0 128} { if {abs($v - $want) > 2} { set ok $rgb } }
    set ok
} 1

# --- a 12-megapixel PNG (an RGBA bitmap: one block) against PIL
check bigPng {
    exec $python -c {
import sys
from PIL import Image
w, h = 4000, 3000
r = Image.linear_gradient("L").resize((w, h))
b = Image.radial_gradient("L").resize((w, h))
Image.merge("RGB", (r, b, r.transpose(Image.Transpose.ROTATE_180))).save(sys.argv[1], compress_level=1)
} [path big.png]
    set big [image create photo -file [path big.png]]
    set same [string equal [photoPixels $big] [pilRgb big.png]]
    image delete $big
    set same
} 1

# --- a second thread with its own Tk
check secondThread {
    package require Thread
    set th [thread::create]
    set answer [thread::send $th [list apply {{file} {
        package require Tk
        load {} imvara
        set p [image create photo -file $file -format imvara:webp]
        list [image width $p] [image height $p]
    }} [path a.webp]]]
    thread::release $th
    set answer
} {200 100}

# A camera stream's frame fetched into a photo (generated device): the photo
# takes the frame's size and the pixels of the same fetch into an image.
check mediaFetchPhoto {
    set ::env(JOVMEDIA_FAKE_V4L2) "card=Desk cam,formats=YUYV,size=64x48,fps=200"
    set m [::imvara::media create]
    ::imvara::media event $m {set ::mediaListed}
    ::imvara::media list $m
    set guard [after 10000 {set ::mediaListed timeout}]
    vwait ::mediaListed
    after cancel $guard
    set s [::imvara::media open $m]
    ::imvara::media request $s
    for {set i 0} {$i < 500 && ![::imvara::media refresh $s]} {incr i} { after 10 }
    set ph [image create photo -width 5 -height 5]
    ::imvara::media fetch $s $ph
    set img [imvara create]
    ::imvara::media fetch $s $img
    set same [string equal [lindex [photoPixels $ph] 2] [imvara get $img -format rgb]]
    set size [list [image width $ph] [image height $ph]]
    ::imvara::media close $s
    ::imvara::media release $m
    image delete $ph
    lappend size $same
} {64 48 1}

# Photos are looked up in the interpreter's Tk application: once its main
# window is destroyed there is none, and a photo name finds nothing.
check mainWindowGone {
    set c [interp create]
    load {} Tk $c
    load {} imvara $c
    set r [$c eval {
        image create photo ph -width 4 -height 4
        set i [imvara create -tkphoto ph]
        destroy .
        list [catch {imvara detect ph} m] $m [imvara width $i] [string length [$i get]]
    }]
    interp delete $c
    set r
} {1 {image "ph" doesn't exist} 0 0}

file delete -force $dir
done
