# paint.tcl -- painting checks run by check_html_paint.sh: `image` of the
# text-free corpus documents against Chromium's screenshots (HTML_SHOTS),
# mitred border corners, the white default background, scrolling with the
# 25000-pixel wrap, overflow scrolling, the window's on-screen pixels (xwd)
# against a fresh `image` after each step of an edit script, tag
# backgrounds, replaced-window placement and the image of an unmapped
# widget.
source [file join $::env(SOURCE_DIR) tkext jovhtml tests scripts boxes.tcl]

# <style> elements become author style sheets.
proc styleHandler {attrs text} { .h style $text; return "" }
.h handler script style styleHandler

proc loadDoc {html} {
    .h reset
    .h parse -final $html
    update
}
proc loadFile {name} {
    set f [open [file join $::env(HTML_TESTS) corpus $name] r]
    set html [read $f]
    close $f
    loadDoc $html
}

# Colours within 2 per channel.
proc same {a b} {
    foreach p $a q $b {
        if {abs($p - $q) > 2} { return 0 }
    }
    return 1
}
# Whether the (2r+1)^2 neighbourhood of (x, y) has one colour.
proc uniform {img x y {r 2}} {
    set c [$img get $x $y]
    for {set dy -$r} {$dy <= $r} {incr dy} {
        for {set dx -$r} {$dx <= $r} {incr dx} {
            if {[$img get [expr {$x + $dx}] [expr {$y + $dy}]] ne $c} { return 0 }
        }
    }
    return 1
}
# Compares `got` (a proc taking x y) with the photo ref at grid points where
# ref is uniform (away from edges, corner diagonals and text): {compared bad}.
proc compareGrid {ref got step {r 2} {w 800} {h 600}} {
    set n 0
    set bad {}
    for {set y [expr {$r + 1}]} {$y < $h - $r - 1} {incr y $step} {
        for {set x [expr {$r + 1}]} {$x < $w - $r - 1} {incr x $step} {
            if {![uniform $ref $x $y $r]} continue
            incr n
            set c [{*}$got $x $y]
            if {![same [$ref get $x $y] $c]} { lappend bad [list $x $y [$ref get $x $y] $c] }
        }
    }
    return [list $n [llength $bad] [lrange $bad 0 4]]
}

# The widget's window as the X server shows it, read back with xwd.
proc screen {win} {
    set path [file join $::env(HTML_WORK) screen.xwd]
    exec xwd -silent -id [winfo id $win] -out $path
    set f [open $path rb]
    set data [read $f]
    close $f
    binary scan $data Iu25 header
    lassign $header size - - - width height - order - - - bpp bpl - rmask gmask bmask - - ncolors
    set shifts {}
    foreach mask [list $rmask $gmask $bmask] {
        set s 0
        while {$mask != 0 && ($mask & 1) == 0} { set mask [expr {$mask >> 1}]; incr s }
        lappend shifts $s
    }
    set ::xwd [dict create data $data offset [expr {$size + 12 * $ncolors}] bpl $bpl bytes [expr {$bpp / 8}] \
                  format [expr {$order == 0 ? "iu" : "Iu"}] masks [list $rmask $gmask $bmask] shifts $shifts \
                  width $width height $height]
}
proc screenGet {x y} {
    dict with ::xwd {
        set pos [expr {$offset + $y * $bpl + $x * $bytes}]
        if {$bytes == 4} {
            binary scan $data @${pos}$format pixel
        } else {
            binary scan $data @${pos}cu3 b
            set pixel [expr {$format eq "iu" ? [lindex $b 0] | ([lindex $b 1] << 8) | ([lindex $b 2] << 16)
                                             : [lindex $b 2] | ([lindex $b 1] << 8) | ([lindex $b 0] << 16)}]
        }
        set out {}
        foreach mask $masks shift $shifts {
            set v [expr {($pixel & $mask) >> $shift}]
            set max [expr {$mask >> $shift}]
            lappend out [expr {$max == 255 ? $v : $v * 255 / $max}]
        }
    }
    return $out
}

set shots $::env(HTML_SHOTS)

# Checks the colour (as `same`) of each point of a {name x y colour ...}
# table in img; each check is named "label: name".
proc colourChecks {label img points} {
    foreach {name x y colour} $points {
        check "$label: $name" [format {same [%s] %s} [list $img get $x $y] [list $colour]] 1
    }
}

# Chromium's screenshot of a corpus document as a photo, "" when none was
# taken (chromium not installed).
proc chromiumShot {doc} {
    set path [file join $::shots $doc.png]
    if {![file exists $path]} { return "" }
    return [image create photo -file $path]
}
# Checks that img equals the screenshot ref at compareGrid's points (given
# by args; at least 40 of them, none off) and deletes ref.
proc equalsShot {label ref img args} {
    lassign [compareGrid $ref [list $img get] {*}$args] n bad first
    check "$label at $n points ($first)" [list expr "$n >= 40 && $bad == 0"] 1
    image delete $ref
}

# ---- Against Chromium ----
loadFile paint_scene.html
set img [.h image]
check {image is the window's size} {list [image width $img] [image height $img]} {800 600}
# Points whose colour the document fixes: z-index order, overflow clipping,
# the float over the block, borders.
colourChecks scene $img {
    body 5 300 {224 224 255}
    "z-index 2 over z-index 1" 500 375 {255 128 0}
    "lower positioned box" 580 430 {0 128 128}
    "overflow child" 120 360 {128 0 128}
    "overflow child clipped" 200 360 {224 224 255}
    "overflow box background" 55 360 {255 255 128}
    float 700 80 {128 128 255}
    "top border" 300 25 {255 0 0}
    "right border" 775 130 {0 128 0}
    "bottom border" 300 235 {0 0 255}
    "left border" 25 130 {255 165 0}
    "border of a positioned box" 255 490 {64 0 64}
}
set ref [chromiumShot paint_scene]
if {$ref ne ""} {
    check {chromium screenshot is 800x600} {list [image width $ref] [image height $ref]} {800 600}
    equalsShot "scene equals chromium" $ref $img 19
}
image delete $img

# Tiled background images (repeat, repeat-x, repeat-y, no-repeat with
# positions). A zero-size image paints nothing.
proc imgcmd {uri} {
    if {[file tail $uri] eq "empty.png"} { return [image create photo] }
    # With -data (not -file) so that -imagepixmapify can make pixmaps.
    set f [open [file join $::env(HTML_TESTS) corpus [file tail $uri]] rb]
    set data [binary encode base64 [read $f]]
    close $f
    return [image create photo -data $data]
}
.h configure -imagecmd imgcmd
loadFile paint_tiles.html
set img [.h image]
colourChecks tiles $img {
    "repeat: first tile at the padding box" 26 26 {255 0 0}
    "repeat: second tile" 43 26 {255 0 0}
    "repeat-x: tile row" 40 172 {0 0 255}
    "repeat-x: not below the row" 32 200 {224 224 224}
    "no-repeat: centred" 115 435 {255 0 0}
    "no-repeat: once" 60 435 {224 224 224}
}
set ref [chromiumShot paint_tiles]
if {$ref ne ""} { equalsShot "tiles equal chromium" $ref $img 3 1 260 520 }
# The same through the images' pixmaps (-imagepixmapify).
.h configure -imagepixmapify 1
loadFile paint_tiles.html
set img2 [.h image]
lassign [compareGrid $img [list $img2 get] 3 0 260 520] n bad first
check "tiles from pixmaps equal tiles from photos at $n points ($first)" {expr {$n > 1000 && $bad == 0}} 1
.h configure -imagepixmapify 0
image delete $img $img2
loadDoc {<style>body{margin:0}</style><div style="width:100px;height:50px;background:#123456 url(empty.png)"></div>}
set img [.h image]
check {zero-size background image paints nothing} {list [$img get 50 25] [$img get 150 25]} {{18 52 86} {255 255 255}}
image delete $img
.h configure -imagecmd {}

# A document without any background paints white.
loadDoc {<style>body{margin:0}</style><div style="width:100px;height:100px;border:5px solid black"></div>}
set img [.h image]
check {no background: white} {list [$img get 400 300] [$img get 50 50] [$img get 2 2]} {{255 255 255} {255 255 255} {0 0 0}}
image delete $img

# Inline boxes broken across lines, outlines, visibility and decorations.
loadDoc {<style>body{margin:0}</style><div style="width:150px;font-size:16px;line-height:30px"><span style="border-left:6px solid red;border-right:6px solid blue">aaa bbb ccc ddd eee fff ggg hhh</span></div><div style="margin:20px;width:50px;height:50px;background:#cccccc;border:2px solid black;outline-style:solid;outline-width:3px;outline-color:#00ff00"></div><div style="visibility:hidden;width:50px;height:20px;background:red"></div><p style="text-decoration:underline;color:#ff00ff;font-size:20px;margin:0">Under</p>}
set img [.h image]
# Rows of the image holding a colour in columns x0..x1.
proc rowsWith {img colour x0 x1 y0 y1} {
    set rows 0
    for {set y $y0} {$y < $y1} {incr y} {
        for {set x $x0} {$x <= $x1} {incr x} {
            if {[$img get $x $y] eq $colour} { incr rows; break }
        }
    }
    return $rows
}
check {broken inline: left border on the first line only} \
    {list [expr {[rowsWith $img {255 0 0} 0 5 0 30] > 0}] [rowsWith $img {255 0 0} 0 5 30 60]} {1 0}
check {broken inline: right border on the last line only} \
    {list [rowsWith $img {0 0 255} 0 160 0 30] [expr {[rowsWith $img {0 0 255} 0 160 30 60] > 0}]} {0 1}
check {outline over the border, inside the border box} \
    {list [$img get 20 100] [$img get 21 100] [$img get 22 100] [$img get 23 100]} {{0 255 0} {0 255 0} {0 255 0} {204 204 204}}
check {visibility hidden paints nothing} {$img get 25 160} {255 255 255}
lassign [.h bbox [.h search p]] x1 y1 x2 y2
check {underline in the text colour} {expr {[rowsWith $img {255 0 255} $x1 [expr {$x2 - 1}] [expr {$y1 + 19}] $y2] > 0}} 1
image delete $img

# ---- Mitred corners ----
# The corner of a 10 px red top and blue left border at (20, 20): above the
# diagonal red, below it blue.
set mitre {5 1 red 7 3 red 9 5 red 9 2 red 6 0 red 1 5 blue 3 7 blue 5 9 blue 2 9 blue 0 6 blue}
proc mitreOk {img} {
    set ok 1
    foreach {u v side} $::mitre {
        set want [expr {$side eq "red" ? {255 0 0} : {0 0 255}}]
        if {![same [$img get [expr {20 + $u}] [expr {20 + $v}]] $want]} { set ok 0 }
    }
    return $ok
}
loadFile paint_mitre.html
set img [.h image]
check {mitred corner in image} {mitreOk $img} 1
set ref [chromiumShot paint_mitre]
if {$ref ne ""} {
    check {mitred corner in chromium} {mitreOk $ref} 1
    equalsShot "mitre document equals chromium" $ref $img 11
}
image delete $img

# ---- Scrolling: the 25000-pixel wrap ----
proc logit {subject message} { if {$subject eq "ACTION"} { lappend ::actions $message } }
loadDoc {<style>body{margin:0}</style><div style="height:60000px;background:#c0ffc0"><div style="height:25000px;border-bottom:20px solid red"></div></div>}
check {tall document} {.h bbox} {0 0 800 60000}
.h yview moveto [expr {24990.5 / 60000}]
update
check {scrolled to 24990} {winfo y .h.document} -24990
set ::actions {}
.h configure -logcmd logit
.h yview moveto [expr {25010.5 / 60000}]
update
.h configure -logcmd {}
check {scrolled to 25010: the window wraps} {winfo y .h.document} -10
check {the wrap repaints the whole view} {expr {"Repair: 800x600 +0+0" in $::actions}} 1
screen .h
check {border at document 25000..25020 shows at 0..9} {list [screenGet 400 5] [screenGet 400 15]} {{255 0 0} {192 255 192}}
set img [.h image]
check {image after the wrap} {list [$img get 400 5] [$img get 400 15]} {{255 0 0} {192 255 192}}
image delete $img

# Fixed content stays in the view: the document window flips between two
# positions and everything is repainted.
loadDoc {<style>body{margin:0}</style><div style="position:fixed;left:10px;top:10px;width:50px;height:50px;background:red"></div><div style="height:3000px;background:#cccccc"><div style="margin-top:1000px;height:10px;background:blue"></div></div>}
.h yview scroll 45 units
update
set img [.h image]
check {fixed box stays in the view} {list [$img get 30 30] [$img get 100 105] [$img get 100 115]} {{255 0 0} {0 0 255} {204 204 204}}
check {fixed content: window at 0 or -10000} {expr {[winfo y .h.document] in {0 -10000}}} 1
screen .h
lassign [compareGrid $img screenGet 17 1] n bad first
check "fixed content: screen equals image at $n points ($first)" {expr {$n >= 40 && $bad == 0}} 1
image delete $img

# ---- Overflow scrolling moves the content ----
loadDoc {<style>body{margin:0;background:white}</style><div id=o style="overflow:auto;height:100px;width:200px"><div style="height:100px;background:red"></div><div style="height:200px;background:blue"></div></div>}
set img [.h image]
check {overflow box before scrolling} {$img get 50 50} {255 0 0}
image delete $img
[.h search #o] yview moveto 0.5
update
set img [.h image]
check {overflow yview moveto 0.5 moves the drawn content} {list [$img get 50 50] [$img get 50 150]} {{0 0 255} {255 255 255}}
screen .h
check {and on screen} {screenGet 50 50} {0 0 255}
image delete $img

# ---- Damage: the screen equals a fresh image after every step ----
loadDoc {<style>body{margin:0;background:#f0f0f0} .box{margin:10px;height:40px;background:#a0c0ff;border:4px solid #204080} p{font-size:16px;margin:10px;font-family:Helvetica}</style>
<div id=d1 class=box></div><p id=t>Hello world of painted text</p><div id=d2 class=box></div>
<div id=d3 class=box style="height:800px;background:#ffe0a0"></div><div id=d4 class=box></div>}
.h tag configure hl -background yellow
set p [.h search #t]
set tn [lindex [$p children] 0]
set d1 [.h search #d1]
set d2 [.h search #d2]
set d3 [.h search #d3]
set d4 [.h search #d4]
set body [.h search body]
set steps [list \
    {$d1 attribute style "background-color:#ff8080"} \
    {$d1 attribute style "height:80px"} \
    {$tn text set "Changed text here"} \
    {set ::ins [.h fragment {<div class=box style="background:#80ff80"></div>}]; $body insert -before $d2 $::ins} \
    {$body remove $::ins} \
    {.h tag add hl $tn 0 $tn 7} \
    {.h tag remove hl $tn 0 $tn 7} \
    {.h yview scroll 1 pages} \
    {$d3 attribute style "height:800px;background:#a0ffa0"} \
    {.h yview moveto 0} \
    {.h configure -width 700} \
    {$d2 attribute style "border:10px solid red"} \
    {.h configure -width 800} \
    {$body insert [.h fragment {<div class=box style="border-left:20px solid blue"></div>}]} \
    {$d1 attribute class ""} \
    {$body remove $d4} \
    {.h yview scroll 3 units} \
    {toplevel .cover; wm geometry .cover 300x200+0+0; update; $d1 attribute style "height:20px"; destroy .cover} \
    {.h tag add hl $tn 0 $tn 7} \
    {.h yview scroll -3 units; $d2 attribute style "background:#ffffff;border:1px solid black"} \
    {set ::once 1; .h configure -yscrollcommand ysc; $d1 attribute style "height:30px"} \
]
# A scroll command that edits the document between the layout and the
# repaint of the same run: the repaint waits for the next layout.
proc ysc {args} {
    if {$::once} {
        set ::once 0
        $::body remove $::d2
    }
}
set i 0
foreach step $steps {
    incr i
    eval $step
    update
    set img [.h image]
    screen .h
    lassign [compareGrid $img screenGet 23 1 [winfo width .h] [winfo height .h]] n bad first
    check "step $i: screen equals image at $n points ($first)" {expr {$n >= 40 && $bad == 0}} 1
    image delete $img
}

# Tag background only on the tagged range: "Changed" is yellow behind,
# " text here" is not.
set font [list [$p property font-family] -16]
lassign [.h bbox $p] x1 y1 x2 y2
set img [.h image]
proc yellowIn {img xa xb ya yb} {
    set n 0
    for {set y $ya} {$y < $yb} {incr y} {
        for {set x $xa} {$x < $xb} {incr x} {
            if {[$img get $x $y] eq {255 255 0}} { incr n }
        }
    }
    return $n
}
set wTag [font measure $font Changed]
set wAll [font measure $font "Changed text here"]
check {tagged range has the tag background} {expr {[yellowIn $img [expr {$x1 + 1}] [expr {$x1 + $wTag - 1}] $y1 $y2] > 0}} 1
check {no tag background after the range} {yellowIn $img [expr {$x1 + $wTag + 2}] [expr {$x1 + $wAll + 10}] $y1 $y2} 0
check {no tag background before the range} {yellowIn $img 0 $x1 $y1 $y2} 0
image delete $img
# The tag's foreground redraws the range's text.
.h tag configure hl -foreground #ff0000
update
set img [.h image]
proc colourIn {img colour xa xb ya yb} {
    set n 0
    for {set y $ya} {$y < $yb} {incr y} {
        for {set x $xa} {$x < $xb} {incr x} {
            if {[$img get $x $y] eq $colour} { incr n }
        }
    }
    return $n
}
check {tag foreground on the range} {expr {[colourIn $img {255 0 0} $x1 [expr {$x1 + $wTag}] $y1 $y2] > 0}} 1
check {no tag foreground after the range} {colourIn $img {255 0 0} [expr {$x1 + $wTag + 2}] [expr {$x1 + $wAll + 10}] $y1 $y2} 0
screen .h
lassign [compareGrid $img screenGet 23 1] n bad first
check "tag foreground: screen equals image at $n points ($first)" {expr {$n >= 40 && $bad == 0}} 1
image delete $img

# ---- Replaced windows ----
frame .h.fr -width 60 -height 20 -background red
loadDoc {<style>body{margin:0}</style><div style="height:10px"></div><span id=w></span><div style="height:3000px"></div>}
[.h search #w] replace .h.fr
update
check {replaced window placed} {list [winfo ismapped .h.fr] [winfo x .h.fr] [winfo y .h.fr] [winfo width .h.fr]} {1 0 10 60}
.h yview moveto 0.5
update
check {scrolled out of view: out of sight} {expr {[winfo y .h.fr] <= -10000 || ![winfo ismapped .h.fr]}} 1
.h yview moveto 0
update
check {scrolled back: placed again} {list [winfo ismapped .h.fr] [winfo y .h.fr]} {1 10}
# A window whose parent encloses the widget is kept in place by Tk; one in
# another toplevel is left alone.
frame .sib -width 40 -height 12 -background green
toplevel .tl
frame .tl.f -width 40 -height 12
loadDoc {<style>body{margin:0}</style><div style="height:30px"></div><span id=s></span><br><span id=u></span>}
[.h search #s] replace .sib
[.h search #u] replace .tl.f
update
check {sibling window placed over the widget} {
    set dy [expr {[winfo rooty .sib] - [winfo rooty .h]}]
    list [winfo ismapped .sib] [expr {$dy >= 30 && $dy < 50}]
} {1 1}
.h reset
update
destroy .tl .sib
# A failing configure script is a background error; the window is placed.
set ::bgerrors {}
frame .h.g -width 30 -height 10 -background blue
loadDoc {<style>body{margin:0}</style><span id=r></span>}
[.h search #r] replace .h.g -configurecmd {error boom}
update
check {configure error: background error} {lindex $::bgerrors 0} boom
check {configure error: window still placed} {list [winfo ismapped .h.g] [winfo width .h.g]} {1 30}
set ::bgerrors {}

# ---- Image of an unmapped widget ----
html .h2 -width 0 -height 0
.h2 parse -final {<p>x</p>}
set img [.h2 image]
check {unmapped 0x0 widget: empty photo} {list [image width $img] [image height $img]} {0 0}
html .h3
set img [.h3 image]
check {unmapped widget: empty photo} {list [image width $img] [image height $img]} {0 0}
destroy .h2 .h3

check {no background errors} {set ::bgerrors} {}
done
