# Package imvara, drawing: the `imvfont` command (faces, measures, metrics
# against PIL's FreeType renderer and ftdump), text drawing geometry and
# passes against PIL, the shape, fill and filter subcommands, and QR codes
# read back by zbarimg.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require imvara

set dir [file join /tmp imvara-draw-[pid]]
file mkdir $dir
set python /usr/bin/python3
set roboto /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
set regular $roboto/Roboto-Regular.ttf

proc path {name} { file join $::dir $name }
proc readFile {file} { set f [open $file rb]; set d [read $f]; close $f; return $d }
# A transparent image of w x h pixels.
proc canvas {w h} { set i [imvara create]; $i resize $w $h; return $i }
# The box {left top right bottom} (inclusive) of the pixels whose alpha is
# above the threshold; {} when there are none.
proc inkBox {img {threshold 0}} {
    set w [$img width]
    binary scan [$img get] cu* px
    set l 1e9; set t 1e9; set r -1; set b -1
    set i 0
    foreach {R G B A} $px {
        if {$A > $threshold} {
            set x [expr {$i % $w}]; set y [expr {$i / $w}]
            if {$x < $l} {set l $x}; if {$x > $r} {set r $x}
            if {$y < $t} {set t $y}; if {$y > $b} {set b $y}
        }
        incr i
    }
    if {$r < 0} { return {} }
    return [list $l $t $r $b]
}
proc near {a b tolerance} {
    foreach p $a q $b { if {abs($p - $q) > $tolerance} { return 0 } }
    return [expr {[llength $a] == [llength $b] && [llength $a] > 0}]
}
# PIL's answers, one "key value..." line each.
proc pil {code} {
    set answers {}
    foreach line [split [exec $::python -c $code] \n] {
        dict set answers [lindex $line 0] [lrange $line 1 end]
    }
    return $answers
}

# --- imvfont: faces and their errors
check fontDefault {imvfont create} imvfont1
check fontTwoInputs {imvfont create -file $regular -data abc} {error {font input already defined}}
check fontIndex {imvfont create -index -1} {error {invalid face index}}
check fontStdin {imvfont create -channel stdin} {error {can't use standard channel}}
check fontBuiltin {imvfont create -builtin nosuch} {error {invalid builtin font name}}
check fontBadData {imvfont create -data "not a font"} {error {invalid font format}}
check fontNoFile {imvfont create -file [path none.ttf]} [list error "couldn't open \"[path none.ttf]\": no such file or directory"]
check fontUsage {imvfont create -file} {error {wrong # args: should be "imvfont create ?-file filename | -data data | -builtin name? ?-index faceindex?"}}
check fontMissing {imvfont create -file $regular -index} {error {missing value after -index option}}
check fontDelete {
    set d [imvfont create]
    list [catch {imvfont delete $d nosuch} m] $m [catch {imvfont measure $d 12 x}]
} {1 {invalid font "nosuch"} 1}
set f [imvfont create -file $regular]
set fd [imvfont create -data [readFile $regular]]
set ch [open $regular rb]
set fc [imvfont create -channel $ch]
check fontChannelStaysOpen {expr {[catch {tell $ch}] == 0}} 1
close $ch
check fontChannelFaceWorks {imvfont measure -dots $fc 20 Hello} [imvfont measure -dots $f 20 Hello]
check fontNoFont {imvfont measure nosuch 12 x} {error {font "nosuch" doesn't exist}}
check fontBadSize {imvfont measure $f big x} {error {invalid font size}}
check fontMeasureUsage {imvfont measure $f 12} {error {wrong # args: should be "imvfont measure ?options? fontname fontsize text"}}

# --- measures against PIL (basic layout, same file, same pixel size)
set lengths [pil [string map [list @FONT@ $regular] {
from PIL import ImageFont
for px in (20, 33):
    f = ImageFont.truetype("@FONT@", px, layout_engine=ImageFont.Layout.BASIC)
    for name, text in (("hello", "Hello"), ("av", "AV"), ("digits", "0123456789")):
        print(name + str(px), f.getlength(text))
}]]
check measureLikePil {
    set bad {}
    foreach px {20 33} {
        foreach {name text} {hello Hello av AV digits 0123456789} {
            set ours [lindex [imvfont measure -float $f $px $text] 0]
            if {abs($ours - [dict get $lengths $name$px]) > 1} { lappend bad $name$px $ours }
        }
    }
    set bad
} {}
check measureUnits {
    set dots [imvfont measure -dots $f 20 Hello]
    set float [imvfont measure -float $f 20 Hello]
    set int [imvfont measure $f 20 Hello]
    set ok 1
    foreach d $dots fl $float i $int {
        if {$fl * 64 != $d || $i != ($d >> 6) + (($d >> 5) & 1)} { set ok 0 }
    }
    list $ok [expr {[imvfont measure -integer -dots $f 20 Hello] eq $dots}]
} {1 1}
check metricsPositive {lassign [imvfont metrics $f 16] a d; expr {$a > 0 && $d > 0}} 1
check metricsDesign {
    regexp {ascender:\s+(-?\d+)} [exec ftdump $regular] -> asc
    regexp {descender:\s+(-?\d+)} [exec ftdump $regular] -> desc
    expr {[imvfont metrics -dots $f 0] eq [list $asc [expr {-$desc}]]}
} 1

# --- built-in faces draw like the installed files
proc drawWith {font} {
    set i [canvas 160 40]
    $i color black
    $i text 4 30 -text "Hag 9" -font $font -size 20
    set px [$i get]
    imvara delete $i
    return $px
}
check builtinDefault {string equal [drawWith imvfont1] [drawWith $f]} 1
check builtinNames {
    set files [dict create \
        rbi $roboto/Roboto-BoldItalic.ttf rr $regular \
        sr /usr/share/fonts/opentype/roboto/slab/RobotoSlab-Regular.otf \
        sb /usr/share/fonts/opentype/roboto/slab/RobotoSlab-Bold.otf \
        cr /usr/share/fonts/truetype/croscore/Cousine-Regular.ttf \
        cbi /usr/share/fonts/truetype/croscore/Cousine-BoldItalic.ttf]
    set bad {}
    foreach {name file} {
        {Sans Bold Italic} rbi {sans italic bold} rbi {ARIAL  bold   italic} rbi {serif italic} sr
        {times bold italic} sb {courier new} cr monospace cr {mono bold italic} cbi sans-serif rr {} sr
    } {
        set byName [imvfont create -builtin $name]
        set byFile [imvfont create -file [dict get $files $file]]
        if {![string equal [drawWith $byName] [drawWith $byFile]]} { lappend bad $name }
        imvfont delete $byName $byFile
    }
    set bad
} {}
check builtinRefused {
    set answers {}
    foreach name {{courier  new} {sans serif} bold {mono bold bold} {helvetica narrow}} {
        catch {imvfont create -builtin $name} m
        lappend answers $m
    }
    lsort -unique $answers
} {{invalid builtin font name}}

# --- text geometry against PIL (anchors ls and rs, 24 px)
set boxes [pil [string map [list @FONT@ $regular] {
from PIL import Image, ImageDraw, ImageFont
f = ImageFont.truetype("@FONT@", 24, layout_engine=ImageFont.Layout.BASIC)
for name, xy, anchor in (("ls", (20, 60), "ls"), ("rs", (200, 60), "rs")):
    im = Image.new("L", (240, 100))
    ImageDraw.Draw(im).text(xy, "Hello", font=f, anchor=anchor, fill=255)
    l, t, r, b = im.getbbox()
    print(name, l, t, r - 1, b - 1)
}]]
proc textBox {args} {
    set i [canvas 240 100]
    $i color black
    $i text {*}$args
    set box [inkBox $i]
    imvara delete $i
    return $box
}
check textLeft {near [textBox 20 60 -text Hello -font $f -size 24] [dict get $boxes ls] 1} 1
check textRight {near [textBox 200 60 -text Hello -font $f -size 24 -align right] [dict get $boxes rs] 1} 1
check textTop {expr {abs([lindex [textBox 20 30 -text Hello -font $f -size 24 -valign top] 1] - 30) <= 1}} 1
check textBottom {expr {abs([lindex [textBox 20 70 -text Hg -font $f -size 24 -valign bottom] 3] - 70) <= 1}} 1
check textStretch {
    lassign [textBox 20 60 -text Hello -font $f -size 24] l t r b
    lassign [textBox 20 60 -text Hello -font $f -size 24 -stretch 2] l2 t2 r2 b2
    expr {abs(($r2 - $l2 + 1) - 2 * ($r - $l + 1)) <= 3}
} 1
check textQuarterTurn {
    lassign [textBox 100 20 -text Hello -font $f -size 24] l t r b
    lassign [textBox 100 20 -text Hello -font $f -size 24 -angle 1.5707963] l2 t2 r2 b2
    expr {abs(($r2 - $l2) - ($b - $t)) <= 2 && abs(($b2 - $t2) - ($r - $l)) <= 2}
} 1
check textNoFont {[canvas 10 10] text 10 20 -text Hi} {error {no font specified}}
check textBadFont {[canvas 10 10] text 10 20 -text Hi -font nosuch} {error {font "nosuch" doesn't exist}}
check textBadAlign {[canvas 10 10] text 1 2 -font $f -align up} {error {bad horizontal alignment "up": must be left, center, or right}}
check textDefaultSize {string equal [textBox 20 60 -text Hello -font $f] [textBox 20 60 -text Hello -font $f -size 10]} 1
check textUsage {imvara text [canvas 1 1] 10} {error *}

# --- text passes
check textAlpha {
    set i [canvas 120 40]
    $i color {255 0 0 128}
    $i text 4 30 -text Hello -font $f -size 24
    binary scan [$i get] cu* px
    set top 0
    foreach {R G B A} $px { if {$A > $top} { set top $A } }
    expr {abs($top - 128) <= 1}
} 1
# At 72 px the stems are wide enough to keep red inside a 2-pixel ring.
check textOutlineRing {
    set i [canvas 240 100]
    $i color red; $i bgcolor blue
    $i text 10 80 -text Hello -font $f -size 72 -outline 128
    binary scan [$i get] cu* px
    set blue 0; set red 0
    foreach {R G B A} $px { if {$B > 200 && $R < 50} {incr blue}; if {$R > 200 && $B < 50} {incr red} }
    set plain [textBox 10 80 -text Hello -font $f -size 72]
    set ring [inkBox $i]
    list [expr {$blue > 0 && $red > 0}] [near $ring [list [expr {[lindex $plain 0] - 2}] [expr {[lindex $plain 1] - 2}] \
        [expr {[lindex $plain 2] + 2}] [expr {[lindex $plain 3] + 2}]] 1]
} {1 1}
check textOutlineOnly {
    set i [canvas 160 60]
    $i color {0 0 0 0}; $i bgcolor blue
    $i text 10 45 -text Hello -font $f -size 30 -outline 64
    binary scan [$i get] cu* px
    set other 0; set ink 0
    foreach {R G B A} $px { if {$A > 0} { incr ink; if {$R || $G} { incr other } } }
    list [expr {$ink > 0}] $other
} {1 0}
check textNothing {
    set i [canvas 60 40]
    $i color {0 0 0 0}
    $i text 10 30 -text Hi -font $f -size 20 -outline 0
    inkBox $i
} {}
check textIndexed {
    set i [imvara create -palette 1]
    $i resize 80 40
    $i color red
    $i text 4 30 -text Hello -font $f -size 24
    binary scan [$i get -format rgb] cu* px
    set colours {}
    foreach {R G B} $px { dict set colours "$R $G $B" 1 }
    lsort [dict keys $colours]
} {{0 0 0} {255 255 255}}

# --- drawing state and shapes
set img [canvas 100 100]
check widthHeight {list [$img width] [$img height] [imvara width $img]} {100 100 100}
check colorUsage {$img color} [list error "wrong # args: should be \"$img color color\""]
check colorBad {$img color nosuch} {error {invalid color "nosuch"}}
check fillRed {$img color red; $img fill; string equal [$img get] [string repeat [binary format cu* {255 0 0 255}] 10000]} 1
check blank {$img blank; string equal [$img get] [string repeat [binary format cu* {192 192 192 0}] 10000]} 1
check resizeUsage {$img resize 10} [list error "wrong # args: should be \"$img resize width height\""]
# Pixels past the byte limit, or rows past 2^31 bytes, left the image at its
# old size without an error.
check resizeTooLarge {
    set i [canvas 10 10]
    set answers {}
    foreach size {{65536 65536} {2147483647 1}} {
        lappend answers [catch {$i resize {*}$size} m] $m
    }
    lappend answers [$i width] [$i height]
} {1 {failed to create image.} 1 {failed to create image.} 10 10}
# The pixels that differ between two byte strings of RGBA.
proc changed {before after} {
    binary scan $before iu* a
    binary scan $after iu* b
    set n 0
    foreach p $a q $b { if {$p != $q} { incr n } }
    return $n
}
proc fresh {} {
    set i [canvas 100 100]
    $i color {0 0 0 255}
    return $i
}
check rectangle {
    set i [fresh]
    $i rectangle 2 3 4 5
    list [inkBox $i] [changed [string repeat \0 40000] [$i get]]
} {{2 3 5 7} 20}
check lineOnePoint {set i [fresh]; $i line 5 5; inkBox $i} {}
set i [fresh]
check lineOdd {$i line 0 0 10} [list error "wrong # args: should be \"$i line image x1 y1 ?x2 y2 ... xn yn? ?option value option value ...?\""]
check lineSmoothIgnored {
    set a [fresh]; $a line 0 0 10 10 20 0 -width 3
    set b [fresh]; $b line 0 0 10 10 20 0 -width 3 -smooth yes
    list [string equal [$a get] [$b get]] [expr {[inkBox $a] ne {}}]
} {1 1}
check lineNegative {set i [fresh]; $i line -5 -5 10 10; expr {[inkBox $i] ne {}}} 1
check lineBadOption {[fresh] line 0 0 1 1 -frob 1} {error {bad line option "-frob": must be -arrow, -arrowshape, -capstyle, -joinstyle, -smooth, -splinesteps, or -width}}
check lineMissing {[fresh] line 0 0 1 1 -width} {error {missing value after -width option}}
check plotOne {set i [fresh]; $i plot 3 3 -width 1.5; list [inkBox $i] [changed [string repeat \0 40000] [$i get]]} {{3 3 3 3} 1}
check plotDisc {set i [fresh]; $i plot 50 50 -width 4; inkBox $i} {48 48 52 52}
check oval {
    set i [fresh]
    $i oval 50 50 20
    binary scan [$i get] cu* px
    set cover 0.0
    foreach {R G B A} $px { set cover [expr {$cover + $A / 255.0}] }
    # The box is inclusive (radius 20.5) and the edge is anti-aliased over
    # the pixel outside it: the disc covers about pi * 21^2.
    expr {abs($cover - 3.14159265 * 441) <= 0.05 * 3.14159265 * 441}
} 1
check arcNothing {set i [fresh]; $i arc 50 50 20; inkBox $i} {}
check ovalOutlineBrush {
    set i [fresh]; $i bgcolor {0 0 255 255}
    $i oval 50 50 20 10 -brush outline
    binary scan [$i get -from 50 50 -width 1 -height 1] cu* c
    list [inkBox $i] $c
} {{30 40 70 60} {0 0 255 255}}
check ovalMissing {[fresh] oval 1 2 3 -brush} {error {missing value after -brush option}}
# Boxes whose edges pass the 32-bit range are refused, not wrapped: the edge
# cx + rx of the first row wrapped to a negative number before.
foreach {name call} {
    ovalWideLow    {oval 2 255 -2147483648}
    ovalWideHigh   {oval 2147483647 0 1}
    ovalWideRy     {oval 0 -2147483648 1 1}
    arcOutlineWide {arc 0 0 -2147483648 -brush outline}
} {
    check $name {[fresh] {*}$call} [list error "[lindex $call 0] does not fit the integer coordinate range"]
}
check arcWideUndrawn {[fresh] arc 0 0 -2147483648} {}
check ovalWidest {set i [fresh]; $i oval 0 0 2147483647; inkBox $i} {0 0 99 99}
check plotWide {[fresh] plot 0 0 -width 1e300} {error {plot does not fit the integer coordinate range}}
check plotInf {[fresh] plot 0 0 -width inf} {error {plot does not fit the integer coordinate range}}
check plotWideDisc {set i [fresh]; $i plot 50 50 -width 4000; inkBox $i} {0 0 99 99}
check polygonForms {
    set a [fresh]; $a polygon {0 0 10 0 0 10}
    set b [fresh]; $b polygon 0 0 10 0 0 10
    list [string equal [$a get] [$b get]] [expr {[inkBox $a] ne {}}]
} {1 1}
check polygonEdges {[fresh] polygon 0 0 10 0} {error {wrong # coordinates: expected at least 3 edges}}
check polygonOdd {[fresh] polygon 0 0 10 0 5} {error {wrong # coordinates: expected an even number}}
check convolutionFlat {
    set i [fresh]; $i color {90 90 90 255}; $i fill
    set before [$i get]
    $i convolution {{0 -1 0} {-1 5 -1} {0 -1 0}}
    string equal $before [$i get]
} 1
check convolutionRagged {[fresh] convolution {{1 2} {3}}} {error {}}
check convolutionNotInt {[fresh] convolution {{1 x}}} {error {expected integer but got "x"}}
check medianChecker {
    set i [canvas 40 40]
    set row0 [string repeat [binary format cu* {0 0 0 255 255 255 255 255}] 20]
    set row1 [string repeat [binary format cu* {255 255 255 255 0 0 0 255}] 20]
    $i put [string repeat $row0$row1 20]
    $i median 1
    binary scan [$i get -from 2 2 -width 36 -height 36 -format rgb] cu* px
    # Every 3 x 3 box holds 4 or 5 white pixels: 113 or 141.
    expr {[tcl::mathfunc::max {*}$px] - [tcl::mathfunc::min {*}$px] <= 30}
} 1
# A kernel row far wider than the image: only the 15 middle weights of 20001
# ever land on 8 columns, the others were walked for every pixel (ten
# seconds here, minutes under the sanitizers). Its time is bounded by many
# times that of the 15 weights alone, measured beside it, so that the bound
# holds on a slow or loaded machine (before: over a hundred times).
check convolutionWiderThanImage {
    foreach name {wide cut} {
        set $name [canvas 8 200000]
        [set $name] color red; [set $name] fill; [set $name] color blue; [set $name] rectangle 2 0 2 200000
    }
    set t [lindex [time {$wide convolution [list [lrepeat 20001 1]]}] 0]
    set tcut [lindex [time {$cut convolution [list [lrepeat 15 1]]}] 0]
    binary scan [$wide get -from 0 7 -width 8 -height 1 -format rgb] cu* row
    list [expr {$t < 50 * $tcut + 100000}] [string equal [$wide get] [$cut get]] $row
} {1 1 {191 0 63 191 0 63 191 0 63 191 0 63 191 0 63 191 0 63 191 0 63 191 0 63}}
check composeAbbrev {[fresh] compose ov} {}
check composeAmbiguous {[fresh] compose m} {error {ambiguous compose "m": must be replace, over, under, plus, minus, add, subtract, difference, bump, map, or mix}}
check filtersChange {
    set bad {}
    foreach {sub args} {gradient {} noise 20 wind {3 0} blur 2} {
        set i [canvas 40 40]
        $i color red; $i fill; $i color blue; $i rectangle 10 10 20 20
        set before [$i get]
        $i $sub {*}$args
        if {[string equal $before [$i get]]} { lappend bad $sub }
    }
    set bad
} {}
check gradientUsage {[fresh] gradient 1} {error *}
# A long diagonal wind is a kernel of 512 x 512 weights with one line of
# them nonzero; an image narrower than the kernel summed all of them for
# every pixel (half a minute here, minutes under the sanitizers). Its time
# is bounded by many times that of a row of 512 weights, the same number of
# taps, measured beside it (before: over thirty times).
check windDiagonalWide {
    set i [canvas 512 256]; $i color red; $i fill
    set ref [canvas 512 256]; $ref color red; $ref fill
    set t [lindex [time {$i wind 511 511}] 0]
    set tref [lindex [time {$ref convolution [list [lrepeat 512 1]]}] 0]
    binary scan [$i get -from 300 100 -width 1 -height 1] cu* c
    list [expr {$t < 10 * $tref + 100000}] $c
} {1 {255 0 0 255}}
# A smear along a long row is made of runs summed from the rows' prefix
# sums: every pixel of 65536 x 3 averaging up to 65536 others took twenty
# seconds here (minutes under the sanitizers). The bound is many times what
# the runs take. Left of the blue column the red stays; right of it, the
# mean of the row so far.
check windAlongWide {
    set i [canvas 65536 3]; $i color red; $i fill; $i color blue; $i rectangle 100 0 1 3
    set t [lindex [time {$i wind 65536 1}] 0]
    binary scan [$i get -from 99 0 -width 1 -height 1] cu* left
    binary scan [$i get -from 199 2 -width 1 -height 1] cu* right
    list [expr {$t < 5000000}] $left $right
} {1 {255 0 0 255} {253 0 1 255}}
# A smear far longer than the image is the one cut to it: 16 x 16 pixels see
# the same steps of 40000 x 20000 as of 30 x 15. The whole kernel was built
# (a gigabyte for 11000 x 11000 on one pixel) and, past the byte limit, the
# image was left as it was.
check windFarEnds {
    set px {}
    for {set n 0} {$n < 256} {incr n} {
        lappend px [expr {$n * 37 % 256}] [expr {$n * 101 % 256}] [expr {$n * 13 % 256}] 255
    }
    set px [binary format cu* $px]
    foreach {name dx dy} {far 40000 20000 cut 30 15} {
        set i [canvas 16 16]; $i put $px
        $i wind $dx $dy
        set out($name) [$i get]
    }
    list [string equal $out(far) $out(cut)] [string equal $out(far) $px]
} {1 0}
# Ends billions of pixels apart: the vertical form walked every row of the
# span (seconds, most of them outside the image), the sloped form's squared
# distance passed 64 bits. The bound is many times what the walk needs now.
check gradientFarRows {
    set i [fresh]; $i bgcolor {0 0 0 255}; $i color {255 255 255 255}
    set t [lindex [time {$i gradient 0 -2147483648 0 2147483647}] 0]
    binary scan [$i get -from 0 50 -width 1 -height 1] cu* c
    list [expr {$t < 5000000}] [expr {[lindex $c 0] >= 126 && [lindex $c 0] <= 129}]
} {1 1}
check gradientFarColumns {
    set i [fresh]; $i bgcolor {0 0 0 255}; $i color {255 255 255 255}
    $i gradient -2147483648 0 2147483647 0
    binary scan [$i get -format rgb] cu* px
    list [tcl::mathfunc::min {*}$px] [tcl::mathfunc::max {*}$px]
} {127 127}

# --- QR codes read back by zbarimg
proc qrImage {args} {
    set i [canvas 100 100]
    $i color black; $i bgcolor white
    $i qrcode {*}$args
    set file [path qr[incr ::qrCount].jpg]
    $i save -file $file
    return [list $i $file]
}
check qrHello {
    lassign [qrImage HELLO] i file
    exec zbarimg -q --raw $file 2>/dev/null
} HELLO
check qrModules {
    binary scan [$i get -from 8 8 -width 1 -height 1] cu* dark
    binary scan [$i get -from 7 7 -width 1 -height 1] cu* light
    binary scan [$i get -from 91 91 -width 1 -height 1] cu* outside
    list $dark $light $outside
} {{0 0 0 255} {255 255 255 255} {255 255 255 255}}
check qrBinary {
    set data [binary format cu* {0 1 2 200 255 10}]
    lassign [qrImage $data -binary] i file
    exec /bin/sh -c "zbarimg -q --raw -Sbinary '$file' > '[path qr.bin]' 2>/dev/null"
    string equal [readFile [path qr.bin]] $data
} 1
check qrEmpty {set i [canvas 20 20]; $i qrcode ""; inkBox $i} {}
check qrTooLong {
    set r [catch {[canvas 20 20] qrcode [string repeat "text " 1600]} m]
    list $r $m $::errorCode
} {1 {invalid QRCode text data} {IMVARA QRCODE ENCODE TEXT}}
check qrMissing {[canvas 20 20] qrcode x -to 1} {error {missing value after -to option}}
# A -to far outside the image: the area's width (image width - x) passed an
# int, and modules past the int32 range wrapped round. The first area holds
# the whole image in its left margin; the second lies right of it.
check qrFarLeft {
    set i [canvas 100 100]; $i color black; $i bgcolor white
    $i qrcode HELLO -to -2147483648 0
    binary scan [$i get -format rgb] cu* px
    lsort -unique $px
} 255
check qrFarRight {
    set i [canvas 100 100]; $i color black; $i bgcolor white
    $i qrcode HELLO -to 2147483600 0 -width 1000 -height 100
    inkBox $i
} {}

file delete -force $dir
done
