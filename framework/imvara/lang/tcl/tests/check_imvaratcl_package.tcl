# Package imvara: the `imvara` command (handles, colours, pixel buffers),
# moving images between interpreters and threads, and the load, save, copy,
# scale, put and get subcommands, with libjpeg-turbo's djpeg and cjpeg,
# ImageMagick and PIL as the outside oracles.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
check require {package require imvara} [package versions imvara]

source [file join $::env(SOURCE_DIR) framework imvara lang tcl tests scripts scratch.tcl]
scratchFolder check
# Mean absolute difference of two byte strings of equal length.
proc meanError {a b} {
    binary scan $a cu* x
    binary scan $b cu* y
    set sum 0
    foreach p $x q $y { incr sum [expr {abs($p - $q)}] }
    return [expr {double($sum) / [llength $x]}]
}
proc psnr {a b} {
    binary scan $a cu* x
    binary scan $b cu* y
    set sum 0.0
    foreach p $x q $y { set d [expr {$p - $q}]; set sum [expr {$sum + $d * $d}] }
    set mse [expr {$sum / [llength $x]}]
    return [expr {$mse == 0 ? 100.0 : 10 * log10(255.0 * 255.0 / $mse)}]
}

# Fixtures: a 2000 x 1504 picture (gradients and noise) as a PPM and as the
# JPEG cjpeg makes of it at quality 90; a greyscale JPEG; a CMYK JPEG.
exec $python -c {
import sys
from PIL import Image
w, h = 2000, 1504
r = Image.linear_gradient("L").resize((w, h))
g = Image.effect_noise((w, h), 48)
b = Image.radial_gradient("L").resize((w, h))
Image.merge("RGB", (r, g, b)).save(sys.argv[1])
Image.effect_noise((512, 512), 90).convert("RGB").save(sys.argv[2])
Image.merge("RGB", (r, g, b)).resize((64, 64)).save(sys.argv[3])
} [path big.ppm] [path noise.ppm] [path small.ppm]
sh {cjpeg -quality 90 big.ppm > big.jpg}
sh {cjpeg -quality 95 noise.ppm > noise.jpg}
sh {cjpeg -quality 100 -sample 1x1 small.ppm > small.jpg}
sh {cjpeg -grayscale -quality 80 big.ppm > grey.jpg}
sh {convert -size 160x120 gradient:red-blue -colorspace CMYK -quality 95 cmyk.jpg}
sh {convert cmyk.jpg -colorspace sRGB -depth 8 cmyk_ref.ppm}
set smallJpeg [readFile small.jpg]

# An image of w x h pixels (a rectangle of the small picture).
proc sized {w h} {
    set base [imvara create]
    $base load -data $::smallJpeg
    set img [imvara create]
    $img copy $base -width $w -height $h -resize 1
    imvara delete $base
    return $img
}

# --- the imvara command
check create1 {imvara create} imvara1
check create2 {imvara create} imvara2
check createIsCommand {llength [info commands imvara2]} 1
check createMissing {imvara create -palette} {error {missing value after -palette option}}
check createBadOption {imvara create -frob 1} {error {bad create option "-frob": must be -tkphoto or -palette}}
check createNamed {imvara create picture; imvara create picture} picture
check createPhotoWithoutTk {imvara create -tkphoto nosuch} {error {photo "nosuch" doesn't exist}}
checkMatch badOption {catch {imvara zzz} m; set m} {bad option "zzz": must be create, delete, attach, detach, dispose, rgb, rgbconvert, load, save, copy, scale, *, compose, put, or get}
check usage {imvara} {error {wrong # args: should be "imvara option ?args?"}}
check imageUsage {imvara get} {error {wrong # args: should be "imvara get image ?args?"}}
check noImage {imvara get nosuch} {error {image "nosuch" doesn't exist}}
check detect {imvara1 detect} {error {internal error (unsupported option)}}
check detectThroughImvara {imvara detect imvara1} {error {internal error (unsupported option)}}
check handleUsage {imvara1} {error {wrong # args: should be "imvara1 option ?args?"}}
check handleBadOption {imvara1 frob} {error {bad option "frob": must be load, save, copy, scale, qrcode, color, bgcolor, width, height, resize, line, plot, oval, arc, rectangle, polygon, blank, fill, text, convolution, blur, median, wind, gradient, noise, detect, compose, put, or get}}
# Subcommands whose code comes later answer so until it lands.
check notYet {
    set bad {}
    foreach sub {qrcode color bgcolor width height resize line plot oval arc rectangle polygon blank
                 fill text convolution blur median wind gradient noise compose} {
        if {[catch {imvara1 $sub} m] && [string match "subcommand*" $m] &&
            $m ne "subcommand \"$sub\" is not available yet"} { lappend bad $m }
    }
    set bad
} {}

check rgbList {imvara rgb {10 20 30}} #0a141e
check rgbClamped {imvara rgb {300 -5 0 128}} #ff000080
check rgbGrey {imvara rgb {7}} #070707
check rgbGreyAlpha {imvara rgb {7 9}} #07070709
check rgbName {imvara rgb red} #ff0000
check rgbHex {imvara rgb #01020304} #01020304
check rgbBad {imvara rgb nosuch} {error {invalid color "nosuch"}}
check rgbUsage {imvara rgb} {error {wrong # args: should be "imvara rgb color"}}

set opaque [binary format cu* {1 2 3 255 5 6 7 255 9}]
check convert8 {binary encode hex [imvara rgbconvert rgba rgb [string range $opaque 0 7]]} 010203050607
check convert9 {binary encode hex [imvara rgbconvert rgba rgb $opaque]} 010203050607
check convertSwap {binary encode hex [imvara rgbconvert rgb bgra [binary format cu* {1 2 3}]]} 030201ff
check convertYuv {imvara rgbconvert yuv420 rgba x} {}
check convertCase {imvara rgbconvert RGBA rgb x} {error {invalid pixel format}}
check convertAbbrev {imvara rgbconvert rgb rgba x} {}
check convertNoAbbrev {imvara rgbconvert rg rgba xyz} {error {invalid pixel format}}
check convertUsage {imvara rgbconvert rgb} {error {wrong # args: should be "imvara rgbconvert frommode tomode buffer"}}

check deleteNone {imvara delete} {}
check deleteStops {
    set a [imvara create]; set b [imvara create]
    list [catch {imvara delete $a nosuch $b} m] $m [llength [info commands $a]] [llength [info commands $b]]
} {1 {invalid image "nosuch"} 0 1}
check renameDeletes {rename $b {}; imvara delete $b} [list error "invalid image \"$b\""]
check detachUnknown {imvara detach nosuch} {error {invalid image "nosuch"}}
check attachUnknown {imvara attach nosuch} {error {invalid detached image "nosuch"}}
check disposeUnknown {imvara dispose nosuch} {error {invalid detached image "nosuch"}}
check attachUsage {imvara attach} {error {wrong # args: should be "imvara attach name"}}

# --- put and get
set img [sized 4 4]
set random {}
for {set i 0} {$i < 64} {incr i} { append random [binary format cu [expr {int(rand() * 256)}]] }
check putRoundTrip {$img put $random; string equal [$img get] $random} 1
check getRgb {string length [[sized 3 2] get -format rgb]} 18
check getOutside {
    set out [$img get -from 2 2 -width 4 -height 4]
    set want [string repeat \0 64]
    foreach row {0 1} {
        set want [string replace $want [expr {$row * 16}] [expr {$row * 16 + 7}] \
            [string range $random [expr {(2 + $row) * 16 + 8}] [expr {(2 + $row) * 16 + 15}]]]
    }
    list [string length $out] [string equal $out $want]
} {64 1}
check getEmpty {$img get -width 0} {}
check getBadFormat {$img get -format RGBA} {error {invalid pixel format}}
check putShort {$img put [string repeat x 11] -width 2 -height 2 -format rgb} {error {pixels buffer not large enough}}
check putEnough {$img put [string repeat x 12] -width 2 -height 2 -format rgb} {}
check putPitch {$img put [string repeat x 64] -pitch -1} {error {pitch must be positive}}
check putFormat {$img put [string repeat x 64] -format RGBA} {error {invalid pixel format}}
check putMissing {$img put x -to 1} {error {missing value after -to option}}
check putUsage {$img put} [list error "wrong # args: should be \"$img put data ?options?\""]
check putUsageImvara {imvara put $img} [list error "wrong # args: should be \"imvara put $img data ?options?\""]
check putAt {
    $img put [binary format cu* {10 20 30 40}] -to 3 3 -width 1 -height 1
    binary encode hex [$img get -from 3 3 -width 1 -height 1]
} 0a141e28
check putPartlyOutside {
    $img put [binary format cu* {1 2 3 4 5 6 7 8}] -to -1 0 -width 2 -height 1
    binary encode hex [$img get -from 0 0 -width 1 -height 1]
} 05060708

# --- copy and scale
set src [sized 40 20]
check copyRegion {
    set c [imvara create]
    $c copy $src -from 10 10 -width 5 -height 5 -resize 1
    list [string length [$c get]] [string equal [$c get] [$src get -from 10 10 -width 5 -height 5]]
} {100 1}
check copyImvaraForm {imvara copy $c $src -from 0 0 -width 5 -height 5 -to 0 0; string equal [$c get] [$src get -width 5 -height 5]} 1
check copyMissing {imvara copy $c} [list error "wrong # args: should be \"imvara copy $c from ?-option value ...?\""]
check copyNoSource {$c copy nosuch} {error {image "nosuch" doesn't exist}}
check copyBadMode {$c copy $src -scalemode sideways} {error {bad scale mode "sideways": must be none, letterbox, crop, or stretch}}
check copyNoValue {$c copy $src -from 1} {error {missing value after -from option}}
check scaleLetterbox {
    set red [sized 40 20]
    $red put [string repeat [binary format cu* {255 0 0 255}] 800]
    set d [sized 20 20]
    $d put [string repeat \0 1600]
    imvara scale $d $red
    list [string length [$d get]] [binary encode hex [$d get -from 10 10 -width 1 -height 1]] \
        [binary encode hex [$d get -from 10 0 -width 1 -height 1]]
} {1600 ff0000ff 00000000}
check scaleResize {$d scale $red -width 10 -height 4 -resize 1 -scalemode stretch; string length [$d get]} 160
check scaleNoSource {$d scale nosuch} {error {image "nosuch" doesn't exist}}

# --- load: inputs and options
set j [imvara create]
check loadNoInput {$j load} {error {no input specified}}
check loadMissing {$j load -file} {error {missing value after -file option}}
check loadBadFormat {$j load -data $smallJpeg -format nosuch} {error {invalid format "nosuch"}}
check loadJpgAlias {$j load -data $smallJpeg -format jpg} {}
check loadBadOption {$j load -frob 1} {error {bad load option "-frob": must be -file, -channel, -data, -format, -scalemode, -width, -height, -maxwidth, -maxheight, -minwidth, -minheight, -scale, -scalex, -scaley, -scalewidth, -scaleheight, -angle, -blur, -dpi, -alpha, -index, -scaletowidth, or -scaletoheight}}
check loadBadNumber {$j load -data $smallJpeg -width wide} {error {expected integer but got "wide"}}
check loadNoFile {$j load -file [path none.jpg]} [list error "couldn't open \"[path none.jpg]\": no such file or directory"]
check loadSources {
    set k [imvara create]; set m [imvara create]
    $j load -file [path small.jpg]
    set ch [open [path small.jpg] rb]
    $k load -channel $ch
    set open [expr {[catch {tell $ch}] == 0}]
    close $ch
    $m load -data $smallJpeg
    list [string equal [$j get] [$k get]] [string equal [$j get] [$m get]] $open
} {1 1 1}
check loadFileWins {$j load -file [path small.jpg] -data garbage} {}
check loadWriteOnlyChannel {
    set w [open [path wo.bin] w]
    set r [catch {$j load -channel $w} m]
    close $w
    list $r $m
} {1 {channel is not readable}}
check loadNoChannel {$j load -channel nosuch} {error {can not find channel named "nosuch"}}

# --- JPEG decoding against djpeg
sh {djpeg -dct fast -nosmooth -ppm big.jpg > big_full.ppm}
sh {djpeg -dct fast -nosmooth -scale 1/8 -ppm big.jpg > big_eighth.ppm}
sh {djpeg -dct fast -nosmooth -scale 2/8 -ppm big.jpg > big_quarter.ppm}
sh {djpeg -dct fast -nosmooth -pnm grey.jpg > grey.pgm}
check decodeEighth {
    $j load -file [path big.jpg] -width 250 -height 188 -scalemode stretch
    lassign [pnm big_eighth.ppm] w h want
    list $w $h [string equal [$j get -format rgb] $want]
} {250 188 1}
check decodeFull {
    $j load -file [path big.jpg]
    lassign [pnm big_full.ppm] w h want
    list $w $h [string equal [$j get -format rgb] $want]
} {2000 1504 1}
check decodeCrop {
    $j load -file [path big.jpg] -width 500 -height 300
    lassign [pnm big_quarter.ppm] w h want
    set top [expr {($h - 300) / 2}]
    list $w $h [string equal [$j get -format rgb] [string range $want [expr {$top * 1500}] [expr {($top + 300) * 1500 - 1}]]]
} {500 376 1}
check decodeGrey {
    $j load -file [path grey.jpg]
    lassign [pnm grey.pgm] w h want
    set expanded [regsub -all {.} $want {&&&}]
    string equal [$j get -format rgb] $expanded
} 1
check decodeCmyk {
    $j load -file [path cmyk.jpg]
    lassign [pnm cmyk_ref.ppm] w h want
    expr {[meanError [$j get -format rgb] $want] <= 4}
} 1

# --- damaged and hostile input
set big [readFile big.jpg]
check truncatedLoads {$j load -data [string range $big 0 [expr {int([string length $big] * 0.6)}]]; string length [$j get -format rgb]} [expr {2000 * 1504 * 3}]
check onlySoi {$j load -data [binary format cu* {0xff 0xd8 0xff}]} {error {decode failed}}
check emptyData {$j load -data {}} {error {decode failed}}
check randomData {
    set r {}
    for {set i 0} {$i < 4096} {incr i} { append r [binary format cu [expr {int(rand() * 256)}]] }
    $j load -data $r
} {error {decode failed}}
check hugeHeader {
    set sof [string first [binary format cu* {0xff 0xc0}] $smallJpeg]
    set huge [string replace $smallJpeg [expr {$sof + 5}] [expr {$sof + 8}] [binary format SS 60000 60000]]
    set t [clock milliseconds]
    set r [catch {$j load -data $huge} m]
    list $r $m [expr {[clock milliseconds] - $t < 5000}]
} {1 {decode failed} 1}

# --- save
set n [imvara create]
$n load -file [path noise.jpg]
set s128 [sized 64 64]
check saveBytes {
    set bytes [$s128 save]
    writeFile saved.jpg $bytes
    binary encode hex [string range $bytes 0 2]
} ffd8ff
check savePsnr {
    sh {djpeg -dct fast -nosmooth -ppm saved.jpg > saved.ppm}
    expr {[psnr [lindex [pnm saved.ppm] 2] [$s128 get -format rgb]] >= 30}
} 1
check saveIdentify {sh {identify -format "%Q %[jpeg:sampling-factor]" saved.jpg}} {85 2x2,1x1,1x1}
check saveFormat {string equal [$s128 save -format jpeg] $bytes} 1
check saveBadFormat {$s128 save -format nosuch} {error {Couldn't save image}}
check saveEmpty {[imvara create] save} {error {Couldn't save image}}
check saveNoChannel {$s128 save -channel nosuch} {error {can not find channel named "nosuch"}}
check saveReadOnly {
    set ro [open [path saved.jpg] r]
    set r [catch {$s128 save -channel $ro} m]
    close $ro
    list $r [string equal $m "channel \"$ro\" wasn't opened for writing"]
} {1 1}
check saveChannel {
    set ch [open [path chan.jpg] wb]
    $s128 save -channel $ch
    puts -nonewline $ch END
    close $ch
    string equal [readFile chan.jpg] ${bytes}END
} 1
check saveFile {$s128 save -file [path file.jpg]; string equal [readFile file.jpg] $bytes} 1
check saveFull {$n save -file /dev/full} {error {Couldn't save into file "/dev/full"}}
check saveBadDir {$n save -file [path no/such.jpg]} [list error "couldn't open \"[path no/such.jpg]\": no such file or directory"]
check saveMissing {$n save -file} {error {missing value after -file option}}
check alphaFlattened {
    set t [sized 16 16]
    $t put [string repeat [binary format cu* {255 255 255 128}] 256]
    set half [imvara create]
    $half load -data [$t save]
    $t put [string repeat [binary format cu* {255 255 255 0}] 256]
    set none [imvara create]
    $none load -data [$t save]
    binary scan [$half get -format rgb] cu* h
    binary scan [$none get -format rgb] cu* z
    list [expr {[tcl::mathfunc::min {*}$h] >= 124 && [tcl::mathfunc::max {*}$h] <= 132}] \
        [expr {[tcl::mathfunc::max {*}$z] <= 4}]
} {1 1}
check indexedSaves {
    set black [sized 16 16]
    $black put [string repeat [binary format cu* {0 0 0 255}] 256]
    set p [imvara create -palette 1]
    $p copy $black -resize 1
    $p put [string repeat [binary format cu* {255 255 255}] 16] -to 6 6 -width 4 -height 4 -format rgb
    writeFile indexed.jpg [$p save]
    sh {djpeg -ppm indexed.jpg > indexed.ppm}
    lassign [pnm indexed.ppm] w h px
    binary scan $px cu* v
    set centre [lindex $v [expr {(8 * 16 + 8) * 3}]]
    set corner [lindex $v 0]
    list $w $h [expr {$centre > 230}] [expr {$corner < 25}]
} {16 16 1 1}

# --- safe interpreters: no files
set safe [interp create -safe]
load {} imvara $safe
check safeLoad {$safe eval [list [$safe eval imvara create] load -file [path small.jpg]]} {error {file I/O not permitted in safe mode}}
check safeSave {
    set r [catch {$safe eval [list imvara save imvara1 -file [path safe.jpg]]} m]
    list $r $m [file exists [path safe.jpg]]
} {1 {file I/O not permitted in safe mode} 0}
check safeData {$safe eval [list imvara1 load -data $smallJpeg]; string length [$safe eval {imvara1 get}]} 16384
# Detached names are process-wide: a safe interpreter may detach its own
# images but not take or destroy another interpreter's.
check safeAttach {
    set name [imvara detach [imvara create]]
    list [catch {$safe eval [list imvara attach $name]} m] $m \
        [catch {$safe eval [list imvara dispose $name]} m] $m [imvara dispose $name]
} {1 {attach not permitted in safe mode} 1 {dispose not permitted in safe mode} {}}
check safeDetach {string match imvara* [$safe eval {imvara detach [imvara create]}]} 1
interp delete $safe

# --- between interpreters and threads
set moving [sized 4 4]
$moving put $random
check detach {set g [imvara detach $moving]; list [llength [info commands $moving]] [catch {imvara get $moving}]} {0 1}
set child [interp create]
load {} imvara $child
check attachChild {
    set h [$child eval [list imvara attach $g]]
    list [llength [$child eval [list info commands $h]]] [string equal [$child eval [list imvara get $h]] $random]
} {0 1}
check attachTwice {imvara attach $g} [list error "invalid detached image \"$g\""]
package require Thread
check attachThread {
    set g2 [$child eval [list imvara detach $h]]
    set t [thread::create]
    thread::send $t {load {} imvara}
    set h2 [thread::send $t [list imvara attach $g2]]
    set same [string equal [thread::send $t [list imvara get $h2]] $random]
    set g3 [thread::send $t [list imvara detach $h2]]
    thread::release $t
    set same
} 1
check attachBack {set h3 [imvara attach $g3]; string equal [imvara get $h3] $random} 1
set g4 [imvara detach $h3]
check dispose {imvara dispose $g4; imvara attach $g4} [list error "invalid detached image \"$g4\""]
interp delete $child

file delete -force $dir
done
