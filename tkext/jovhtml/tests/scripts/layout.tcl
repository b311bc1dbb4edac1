# layout.tcl -- block layout: border boxes against Chromium's
# getBoundingClientRect (layout_oracle.py), the display list dump, the
# narrow-window rule, -shrink, and queries right after edits that drop the
# list. Run by check_html_layout.sh.
source [file join $::env(SOURCE_DIR) tkext jovhtml tests scripts boxes.tcl]
# The display list with ORIGIN blocks applied: absolute coordinates, the
# origin items themselves left out.
proc flat {w} {
    set ox 0
    set oy 0
    set out {}
    foreach p [$w _primitives] {
        switch -- [lindex $p 0] {
            draw_origin_start - draw_origin_end {
                incr ox [lindex $p 1]
                incr oy [lindex $p 2]
            }
            draw_box {
                lassign $p k x y bw bh n
                lappend out [list $k [expr {$x + $ox}] [expr {$y + $oy}] $bw $bh $n]
            }
            draw_text {
                lassign $p k x y tw n index text
                lappend out [list $k [expr {$x + $ox}] [expr {$y + $oy}] $tw $text]
            }
            default { lappend out $p }
        }
    }
    return $out
}
proc load {body} {
    .h reset
    .h style {body{margin:0}}
    .h parse -final "<!DOCTYPE html><html><head></head><body>$body</body></html>"
}

# Chromium's boxes, case by case.
set cases [readCases layout_cases.txt]
set oracle [readBoxOracle $::env(HTML_LAYOUT_ORACLE)]
check {oracle covers the cases} {dict size $oracle} [llength $cases]
check {window is 800x600} {list [winfo width .h] [winfo height .h]} {800 600}
checkBoxes $oracle $cases

# The display list: empty document, one bordered block.
.h reset
check {empty document: no primitives} {.h _primitives} {}
check {empty document: bbox} {.h bbox} {0 0 0 0}
load {<div id=a style="margin:10px 20px;border:3px solid black;padding:4px;height:50px"></div>}
set a [.h search #a]
set boxes [lsearch -all -inline -index 5 [flat .h] $a]
check {bordered block: one draw_box} {llength $boxes} 1
lassign [lindex $boxes 0] kind x y w h
check {draw_box matches bbox} {list $kind $x $y [expr {$x + $w}] [expr {$y + $h}]} [list draw_box {*}[.h bbox $a]]
check {draw_box geometry} {list $x $y $w $h} {20 10 760 64}
# The root takes the pending bottom margin into the document height.
check {document size} {.h bbox} {0 0 800 84}

# A width change relays out; a node outside the document has no box.
load {<div id=a style="width:50%;height:10px"></div>}
set a [.h search #a]
check {half width} {.h bbox $a} {0 0 400 10}
.h configure -width 300 -forcewidth 1
check {forced width} {.h bbox $a} {0 0 150 10}
.h configure -width 200
check {forced width follows -width} {.h bbox $a} {0 0 100 10}
.h configure -width 300
.h configure -forcewidth 0
[$a parent] remove $a
check {removed node: no box} {.h bbox $a} {}
check {bbox usage} {catch {.h bbox a b} m; set m} {wrong # args: should be ".h bbox ?NODE-HANDLE?"}

# Queries and Expose right after edits that free or detach laid-out nodes.
load {<div id=a style="height:10px"><div id=b style="height:5px">text</div></div><div id=c style="height:7px"></div>}
.h bbox
[.h search #b] destroy
check {removed node: parent shrinks} {.h bbox [.h search #a]} {0 0 800 10}
check {after removal: list lists live nodes} {llength [flat .h]} 4
set t [lindex [[.h search #a] children] 0]
[.h search #c] destroy
event generate .h <Expose>
check {after destroy: bbox} {.h bbox} {0 0 800 10}
.h reset
check {after reset: empty} {.h _primitives} {}
load {<div id=a style="height:10px"></div>}
.h bbox
.h configure -enablelayout 0
[.h search #a] destroy
event generate .h <Expose>
update
.h configure -enablelayout 1
check {layout re-enabled} {.h bbox} [list 0 0 [winfo width .h] 0]

# Metamorphic: after 20 edits the geometry equals a fresh parse of the
# final document, with and without the layout cache.
proc geometry {w} {
    set out {}
    foreach p [flat $w] { lappend out [lrange $p 0 4] }
    return $out
}
set start {<div id=a style="height:10px;margin:5px"></div><div id=b style="padding:3px"><div id=c style="height:4px"></div>x</div><div id=d style="border:2px solid red;height:6px"></div><div id=e style="height:9px"></div>}
set final {<div id=a style="height:12px;margin:8px 0 2px"></div><div id=b style="padding:3px 6px;width:50%"><div id=c style="height:14px"></div>y</div><div id=f style="height:7px;margin-top:-3px"><div style="height:2px;border-top:1px solid"></div></div><div id=e style="height:9px;max-width:100px"></div>}
foreach cache {0 1} {
    .h configure -layoutcache $cache
    load $start
    set steps {
        {[.h search #a] attribute style "height:12px;margin:5px"}
        {.h bbox}
        {[.h search #a] attribute style "height:12px;margin:8px 0 2px"}
        {[.h search #b] attribute style "padding:3px 6px"}
        {.h configure -width 500 -forcewidth 1}
        {.h bbox [.h search #b]}
        {[.h search #c] attribute style "height:14px"}
        {[lindex [[.h search #b] children] end] text set y}
        {.h configure -forcewidth 0}
        {[.h search #d] destroy}
        {.h _primitives}
        {[.h search body] insert -before [.h search #e] [.h fragment {<div id=f style="height:7px"></div>}]}
        {[.h search #f] attribute style "height:7px;margin-top:-3px"}
        {[.h search #f] insert [.h fragment {<div style="height:2px;border-top:1px solid"></div>}]}
        {[.h search #e] attribute style "height:9px;max-width:100px"}
        {.h bbox [.h search #f]}
        {[.h search #b] attribute style "padding:3px 6px;width:50%"}
        {.h configure -width 300 -forcewidth 1}
        {.h _primitives}
        {.h configure -forcewidth 0}
    }
    foreach step $steps { eval $step }
    check "20 edits, -layoutcache $cache: steps" {llength $steps} 20
    set edited($cache) [geometry .h]
}
check {layout cache does not change the result} {set edited(0)} $edited(1)
load $final
check {edits equal a fresh parse} {set edited(1)} [geometry .h]

# The layout cache: a relayout after one sibling changed replays the
# others ("Cached layout for node" lines); without the cache there are none.
proc logit {subject message} { lappend ::log $subject $message }
foreach cache {1 0} {
    .h configure -layoutcache $cache
    load {<div id=a style="height:10px"><div style="height:5px"></div></div><div id=b style="height:10px"></div><div id=c style="height:10px;margin:3px"></div>}
    .h bbox
    set ::log {}
    .h configure -logcmd logit
    [.h search #b] attribute style "height:20px"
    set bboxes [list [.h bbox [.h search #a]] [.h bbox [.h search #b]] [.h bbox [.h search #c]]]
    .h configure -logcmd {}
    set cached {}
    foreach {subject message} $::log {
        if {$subject eq "LAYOUTENGINE" && [string match "* normalFlowLayout() Cached layout for node:*" $message]} {
            set id [[lindex $message 0] attribute -default {} id]
            if {$id ne ""} { lappend cached $id }
        }
    }
    set expected [expr {$cache ? {a b c} : {}}]
    check "-layoutcache $cache: cached layout lines" {lsort -unique $cached} $expected
    check "-layoutcache $cache: geometry after the change" {set bboxes} {{0 0 300 10} {0 10 300 30} {3 33 297 43}}
    check "-layoutcache $cache: primitives equal a fresh parse" {
        set fresh [geometry .h]
        load {<div id=a style="height:10px"><div style="height:5px"></div></div><div id=b style="height:20px"></div><div id=c style="height:10px;margin:3px"></div>}
        expr {$fresh eq [geometry .h]}
    } 1
}
.h configure -layoutcache 1

# Min-/max-content widths: a float of auto width shrinks to its content.
load {<div id=f style="float:left;padding:2px"><div id=x style="width:120px;height:10px"></div><div style="width:40px;height:10px;margin-left:30px"></div></div><div id=g style="float:left;border:1px solid;width:auto"><div style="min-width:900px;height:1px"></div></div>}
check {float shrinks to max-content} {.h bbox [.h search #f]} {0 0 124 24}
check {float wider than the space: min-content} {.h bbox [.h search #g]} {0 24 902 27}

# A replaced float takes its specified size.
load {<div id=f style="float:left;width:30px;height:20px;margin:2px"></div><div id=g style="float:left;width:10px;height:10px"></div>}
frame .h.win -width 5 -height 5
[.h search #f] replace .h.win
check {replaced float} {list [.h bbox [.h search #f]] [.h bbox [.h search #g]]} {{2 2 32 22} {34 0 44 10}}

# Huge offsets nested many times stay in range (checked under UBSan too).
load "[string repeat {<div style="margin-left:9000000px;padding:9000000px;border-left:5000000px solid">} 150]<div id=f style='float:left;width:10px;height:10px'></div><div id=g style='float:right;width:10px;height:10px'></div>"
check {huge nested offsets} {list [llength [.h bbox [.h search #f]]] [llength [.h bbox [.h search #g]]] [llength [.h bbox]]} {4 4 4}

# Pathological nesting: the parser nests 256 levels at most and places
# deeper elements beside the last level, so every box is laid out (no stack
# exhaustion).
load [string repeat {<div style="padding-top:1px">} 2500]
check {deep nesting: every level laid out} {list [lindex [.h bbox] 3] [llength [flat .h]]} {2500 2502}

# Floats of many widths and heights on both sides, some cleared, in
# paragraphs of nested blocks with margins, padding and borders, laid out
# at 800 and again at 780 pixels: every box and text stays where the
# recorded layout put it.
proc floatPage {} {
    set body ""
    for {set s 0} {$s < 6} {incr s} {
        append body "<div style=\"margin:[expr {$s % 3 * 5}]px [expr {$s * 2}]px;padding:[expr {$s % 2 * 3}]px;border-top:[expr {$s % 2}]px solid\">"
        for {set i 0} {$i < 12} {incr i} {
            set k [expr {$s * 12 + $i}]
            set side [expr {$k % 3 == 2 ? "right" : "left"}]
            set fw [expr {10 + ($k * 7) % 50}]
            set fh [expr {5 + ($k * 13) % 40}]
            set fc [expr {$k % 5 == 4 ? "clear:$side;" : ""}]
            set pc [expr {$k % 7 == 6 ? "clear:both;" : ""}]
            append body "<p style=\"margin:[expr {$k % 4 * 3}]px 0;$pc\"><span style=\"float:$side;${fc}width:${fw}px;height:${fh}px\"></span>"
            append body "Paragraph $k [string repeat {word } [expr {3 + ($k * 5) % 17}]]</p>"
        }
        append body "</div>"
    }
    return $body
}
# Absolute positions of the boxes and texts, without node names.
proc floatPositions {w} {
    set out {}
    foreach p [flat $w] {
        switch -- [lindex $p 0] {
            draw_box { lappend out [lrange $p 0 4] }
            draw_text { lappend out [lrange $p 0 4] }
        }
    }
    return $out
}
proc floatLines {} { recordedLines float_positions.txt }
# The lines of a corpus file of recorded positions, comments left out.
proc recordedLines {name} {
    set f [open [file join $::env(HTML_TESTS) corpus $name] r]
    set lines {}
    foreach line [split [read $f] \n] {
        if {$line ne "" && [string index $line 0] ne "#"} { lappend lines $line }
    }
    close $f
    return $lines
}
.h reset
.h style {body{margin:0;font:14px sans-serif}}
.h configure -width 800 -forcewidth 1
.h parse -final "<!DOCTYPE html><html><head></head><body>[floatPage]</body></html>"
set got [list "width 800" {*}[floatPositions .h]]
.h configure -width 780 -forcewidth 1
.h _force
lappend got "width 780" {*}[floatPositions .h]
set want [floatLines]
check {float page: as many boxes and texts} {llength $got} [llength $want]
set diffs {}
foreach g $got w $want {
    if {$g ne $w} { lappend diffs [list $g $w] }
}
check {float page: positions as recorded} {lrange $diffs 0 4} {}

# List items whose first line lies in nested blocks, beside floats or
# inside, ordered lists, inline blocks on the baseline of their first line
# (nested, empty, in list items), and paragraphs with no list or inline
# block around them; then the same page with a block made a list item and
# a list item made a block by a style sheet (cached lists laid out again):
# every box and text, the markers included, stays where the recorded
# layout put it at 800 and 780 pixels.
proc markerPage {} {
    set body "<p>Plain paragraph with <span style=\"display:inline-block;border:1px solid\">an inline<br>block</span> after.</p>"
    append body "<ul><li>First item</li><li><p style=\"margin:6px 0\">Item in a paragraph</p></li>"
    append body "<li><div><div style=\"padding-top:3px\">Item two levels down</div></div>tail</li>"
    append body "<li><span style=\"float:left;width:30px;height:20px\"></span>Item beside a float</li>"
    append body "<li style=\"list-style-position:inside\">Inside marker</li>"
    append body "<li><span style=\"display:inline-block;vertical-align:baseline\"><div>deep</div><div>second</div></span> inline block first</li>"
    append body "<li><ul><li>Nested item</li></ul></li></ul>"
    append body "<ol start=\"3\"><li>Three</li><li style=\"font-size:20px\">Four, larger</li><li><p></p><p>Five after an empty paragraph</p></li></ol>"
    append body "<p>Text <span style=\"display:inline-block;width:40px;height:12px\"></span> beside an empty inline block"
    append body " and <span style=\"display:inline-block\"><span style=\"display:inline-block\">nested<br>twice</span></span> more.</p>"
    append body "<div class=\"x\"><p>Block that a style makes a list item</p></div>"
    append body "<ul><li class=\"y\"><p>List item that a style makes a block</p></li></ul>"
    for {set i 0} {$i < 4} {incr i} {
        append body "<p>Paragraph $i [string repeat {word } [expr {8 + $i * 9}]]</p>"
    }
    return $body
}
.h reset
.h style {body{margin:0;font:14px sans-serif}}
.h configure -width 800 -forcewidth 1
.h parse -final "<!DOCTYPE html><html><head></head><body>[markerPage]</body></html>"
set got [list "width 800" {*}[floatPositions .h]]
.h configure -width 780 -forcewidth 1
.h _force
lappend got "width 780" {*}[floatPositions .h]
.h style {div.x{display:list-item} li.y{display:block}}
.h _force
lappend got "restyled 780" {*}[floatPositions .h]
.h configure -width 800 -forcewidth 1
.h _force
lappend got "restyled 800" {*}[floatPositions .h]
set want [recordedLines marker_positions.txt]
check {marker page: as many boxes and texts} {llength $got} [llength $want]
set diffs {}
foreach g $got w $want {
    if {$g ne $w} { lappend diffs [list $g $w] }
}
check {marker page: positions as recorded} {lrange $diffs 0 4} {}

# -shrink: the widget asks for its content's size.
destroy .h
html .s -shrink 1 -width 300
pack .s
.s style {body{margin:0}}
.s parse -final {<!DOCTYPE html><html><head></head><body><div style="width:100px;height:30px"></div></body></html>}
.s _force
update
check {shrink request} {list [winfo reqwidth .s] [winfo reqheight .s]} {100 30}
.s style {div{margin-left:7px}}
.s _force
update
check {shrink request with a margin} {list [winfo reqwidth .s] [winfo reqheight .s]} {107 30}

# A window narrower than 5 pixels lays out at -width.
destroy .s
html .n -width 300 -height 200
place .n -x 0 -y 0 -width 3 -height 3
update
.n style {body{margin:0}}
.n parse -final {<!DOCTYPE html><html><head></head><body><div id=a style="width:100%;height:10px"></div></body></html>}
check {narrow window: -width} {list [winfo width .n] [.n bbox [.n search #a]]} {3 {0 0 300 10}}

check {no background errors} {set ::bgerrors} {}
done
