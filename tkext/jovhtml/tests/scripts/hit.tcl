# hit.tcl -- `node X Y` against Chromium's elementFromPoint (hit_oracle.py
# over corpus/hit_document.html), then `node -index`, `bbox`, `text bbox`,
# tag damage, `yview NODE` and scrolled overflow boxes against Tk's font
# measurements and the documents' own geometry. Run by check_html_hit.sh.
source [file join $::env(SOURCE_DIR) tkext jovhtml tests scripts boxes.tcl]
proc load {body {style {}}} {
    .h reset
    .h style "body{margin:0} $style"
    .h parse -final "<!DOCTYPE html><html><head></head><body>$body</body></html>"
}
# A node's id, or its tag for elements without one, or "#text".
proc name {n} {
    if {[$n tag] eq ""} { return #text }
    set id [$n attribute -default {} id]
    expr {$id ne "" ? $id : [$n tag]}
}
proc names {nodes} { lmap n $nodes {name $n} }
proc logit {subject message} { lappend ::log $subject $message }

# ---- node X Y against Chromium ----
set f [open [file join $::env(HTML_TESTS) corpus hit_document.html]]
set document [read $f]
close $f
load $document
set f [open $::env(HTML_HIT_ORACLE)]
set hits [split [string trim [read $f]] \n]
close $f
foreach line $hits {
    if {$line eq ""} continue
    lassign $line - x y expected
    set got [names [.h node $x $y]]
    # Chromium's root element answers for the canvas below and beside the
    # document; the widget finds no box there.
    if {$got eq "" && $expected eq "html"} { set got html }
    check "node $x $y: topmost is Chromium's $expected (got $got)" {lindex $got end} $expected
}
check {overlapping positioned boxes: both, in stacking order} {names [.h node 600 150]} {p2 p1}
check {z-index reversed: order follows} {
    [.h search #p2] attribute style "[[.h search #p2] attribute style];z-index:5"
    names [.h node 600 150]
} {p1 p2}
check {clipped child of an overflow:hidden box: not hit outside the box} {names [.h node 200 450]} {}
check {nested positioned: the deepest} {names [.h node 500 370]} {nb1}
check {node: the root} {name [.h node]} html
check {node: usage} {catch {.h node 1} m; set m} {wrong # args: should be ".h node ?-index ?X Y??"}
check {node: usage with -index} {catch {.h node -foo 1 2} m; set m} {wrong # args: should be ".h node ?-index ?X Y??"}
check {node: integers} {catch {.h node a 2} m; set m} {expected integer but got "a"}

# ---- a link inside a paragraph ----
load {<p id=p style="font-size:16px;line-height:20px;margin:0">Some words <a id=l href="#x">the link text</a> and more words after it</p>}
set l [.h search #l]
set lt [lindex [$l children] 0]
lassign [.h bbox $lt] x1 y1 x2 y2
set hit [.h node [expr {($x1 + $x2) / 2}] [expr {($y1 + $y2) / 2}]]
check {a point inside a link: the link's text, not the paragraph} {list [llength $hit] [name [$hit parent]]} {1 l}
lassign [.h bbox [.h search #p]] px1 py1 px2 py2
check {paragraph box holds the link} {expr {$px1 <= $x1 && $px2 >= $x2 && $py1 <= $y1 && $py2 >= $y2}} 1

# ---- bbox ----
.h reset
check {bbox: empty document} {.h bbox} {0 0 0 0}
check {bbox: unknown handle} {catch {.h bbox ::nosuch} m; set m} {no such node: ::nosuch}
load {<div id=a style="height:30px;width:100px;margin:5px"></div>}
set a [.h search #a]
check {bbox: a block} {.h bbox $a} {5 5 105 35}
$a attribute style "height:40px;width:100px;margin:5px"
check {bbox: cached boxes follow a relayout} {.h bbox $a} {5 5 105 45}

# ---- node -index and text bbox against font measure ----
set words {}
for {set i 0} {$i < 30} {incr i} { lappend words "word$i" }
load "<p id=p style='width:300px;margin:0;font-size:14px;line-height:20px'>[join $words { }] na\u00efve</p>"
set p [.h search #p]
set t [lindex [$p children] 0]
set font [list [$p property font-family] -14]
set items {}
foreach prim [.h _primitives] {
    if {[lindex $prim 0] eq "draw_text"} { lappend items $prim }
}
set lastItem [lindex $items end]
lassign $lastItem - lx ly lw - lindex ltext
set textBytes [string length [encoding convertto utf-8 [$t text]]]
lassign [.h bbox $p] - - - pbottom
check {-index below the last line: after the last word} \
    {.h node -index [expr {$lx + 2}] [expr {$pbottom + 30}]} [list $t $textBytes]
check {-index below and left of the last word: same block, last word} \
    {.h node -index 1 [expr {$pbottom + 30}]} [list $t $textBytes]
lassign [lindex $items 0] - x0 y0
set lineItems [lsearch -all -inline -index 2 $items $y0]
lassign [lindex $lineItems end] - ex ey ew - ei etext
check {-index right of a line: the line's last word ends} {.h node -index 299 [expr {$y0 - 3}]} \
    [list $t [expr {$ei + [string length $etext]}]]
# Inside words: the character under X, as a byte index (the last word has
# a two-byte character).
set ok 1
foreach item [list [lindex $items 3] [lindex $items 7] $lastItem] {
    lassign $item - ix iy iw - iindex itext
    set chars [string length $itext]
    for {set k 0} {$k < $chars} {incr k} {
        set left [font measure $font [string range $itext 0 [expr {$k - 1}]]]
        set right [font measure $font [string range $itext 0 $k]]
        if {$right - $left < 3} continue
        set x [expr {$ix + ($left + $right) / 2}]
        set expected [expr {$iindex + [string length [encoding convertto utf-8 [string range $itext 0 [expr {$k - 1}]]]]}]
        set got [.h node -index $x [expr {$iy - 3}]]
        if {$got ne [list $t $expected]} {
            set ok 0
            puts stderr "-index in '$itext' at char $k: $got, expected $t $expected"
        }
    }
}
check {-index inside words: the byte of the character under X} {set ok} 1
check {-index above the document: nothing} {.h node -index 5 -50} {}

# text bbox: from the start of a word to its last character, inclusive.
lassign [lindex $items 2] - ix iy iw - iindex itext
# Vertically the range spans the widget's font box: the text node's box
# starts at the first line's top and ends at the last line's bottom.
lassign [.h bbox $t] - ttop - tbottom
set ascent [expr {[lindex $items 0 2] - $ttop}]
set descent [expr {$tbottom - $ly}]
set expected [list [expr {$ix + [font measure $font [string index $itext 0]]}] [expr {$iy - $ascent}] \
    [expr {$ix + [font measure $font [string range $itext 0 2]]}] [expr {$iy + $descent}]]
set got [.h text bbox $t [expr {$iindex + 1}] $t [expr {$iindex + 2}]]
set ok [expr {[llength $got] == 4}]
foreach g $got e $expected { if {$ok && abs($g - $e) > 1} { set ok 0 } }
check "text bbox within a word: $got ~ $expected" {set ok} 1
check {text bbox: ends in either order} {.h text bbox $t [expr {$iindex + 2}] $t [expr {$iindex + 1}]} $got
check {text bbox: indices clamped to the text} {
    expr {[.h text bbox $t -100 $t 100000] eq [list [lindex [.h bbox $t] 0] [lindex [.h bbox $t] 1] [lindex [.h bbox $t] 2] [lindex [.h bbox $t] 3]]}
} 1

# Tag damage: only the tagged text is repainted.
update
set ::log {}
.h configure -logcmd logit
.h tag add hl $t [expr {$iindex + 1}] $t [expr {$iindex + 2}]
update
.h configure -logcmd {}
set repairs {}
foreach {subject message} $::log {
    if {$subject eq "ACTION" && [string match "Repair:*" $message]} { lappend repairs $message }
}
check {tag add: one repair} {llength $repairs} 1
check {tag add: the repair covers the range, not the window} {
    regexp {Repair: (\d+)x(\d+) \+(-?\d+)\+(-?\d+)} [lindex $repairs 0] - rw rh rx ry
    lassign $got gx1 gy1 gx2 gy2
    expr {$rw < 100 && $rh < 40 && $rx <= $gx1 && $ry <= $gy1 && $rx + $rw >= $gx2 && $ry + $rh >= $gy2}
} 1
check {tag add with out-of-range indices: clamped, no error} {.h tag add hl $t -5 $t 1000000; .h tag remove hl $t -5 $t 1000000} {}

# ---- yview NODE ----
set body {}
for {set i 0} {$i < 40} {incr i} { append body "<div id=d$i style='height:100px'></div>" }
load $body
update
set total [lindex [.h bbox] 3]
check {yview NODE: the node's top at the window top} {
    .h yview [.h search #d7]
    update
    list [expr {round([lindex [.h yview] 0] * $total)}] [names [.h node 10 5]]
} {700 d7}
check {yview NODE: clamped at the end} {
    .h yview [.h search #d39]
    update
    list [expr {round([lindex [.h yview] 0] * $total)}] [lindex [.h yview] 1]
} [list [expr {$total - [winfo height .h]}] 1.0]
check {yview NODE: unknown node} {catch {.h yview ::nosuch} m; set m} {no such node: ::nosuch}
check {yview NODE: hit-testing follows the scroll} {names [.h node 10 [expr {[winfo height .h] - 5}]]} d39
# Counts and fractions at the ends of their types once overflowed on the way
# to a position (and scrolled to the top instead of the end).
foreach {name script end expected} {
    units {.h yview scroll 2147483647 units} 1 1.0
    pages {.h yview scroll 2147483647 pages} 1 1.0
    moveto {.h yview moveto 1e308} 1 1.0
    back-units {.h yview scroll -2147483648 units} 0 0.0
    back-pages {.h yview scroll -2147483648 pages} 0 0.0
} {
    .h yview moveto 0.5
    update
    check "yview at the end of its range: $name" {eval $script; update; lindex [.h yview] $end} $expected
}
.h yview moveto 0
update

# ---- a node inside a scrolled overflow box ----
set body "<div style='height:120px'></div><div id=sc style='overflow:scroll;height:100px;width:200px'>"
for {set i 1} {$i <= 5} {incr i} { append body "<div id=c$i style='height:50px'></div>" }
append body "</div>"
load $body
update
check {overflow box: first child hit before scrolling} {names [.h node 50 130]} c1
set c3top [lindex [.h bbox [.h search #c3]] 1]
[.h search #sc] yview moveto 0.4
update
check {overflow box scrolled: the child now at the top is hit} {names [.h node 50 130]} c3
set seen {}
for {set y 0} {$y < 260} {incr y 5} {
    foreach n [names [.h node 50 $y]] { if {$n in {c1 c2}} { lappend seen "$n@$y" } }
}
check {overflow box scrolled: children scrolled out of view are not hit} {set seen} {}
# overflow:scroll shows both scrollbars: the scrolled height is the content's
# 250 plus the horizontal bar's 15, so moveto 0.4 scrolls by 106.
check {bbox follows the box's scrolling} {expr {$c3top - [lindex [.h bbox [.h search #c3]] 1]}} 106
set ox1 [lindex [.h bbox [.h search #c1]] 1]
check {bbox of a scrolled-out child: where it is drawn (above the box)} {expr {$ox1 < 120}} 1
check {overflow box: a huge count scrolls to the end, as moveto 1 does} {
    [.h search #sc] yview scroll 2147483647 units
    update
    set huge [lindex [.h bbox [.h search #c5]] 1]
    [.h search #sc] yview moveto 0
    [.h search #sc] yview moveto 1
    update
    expr {$huge == [lindex [.h bbox [.h search #c5]] 1]}
} 1
check {overflow box: a huge fraction scrolls to the end too} {
    [.h search #sc] yview moveto 0
    [.h search #sc] yview moveto 1e308
    update
    expr {$huge == [lindex [.h bbox [.h search #c5]] 1]}
} 1

check {overflow box: yview without words is refused, not read past them} {
    set sc [.h search #sc]
    catch {$sc yview} m
    string equal $m "wrong # args: should be \"$sc yview moveto fraction|scroll number units|pages\""
} 1
check {overflow box: xview without words too} {catch {[.h search #sc] xview}} 1

check {no background errors} {set ::bgerrors} {}
done
