# text.tcl -- inline layout, tables, replaced and overflow boxes, absolute
# boxes and list markers. Box geometry without text is compared with
# Chromium (layout_oracle.py over corpus/text_cases.txt); text with Tk's
# `font measure` of the font the widget computed. Run by check_html_text.sh.
source [file join $::env(SOURCE_DIR) tkext jovhtml tests scripts boxes.tcl]
proc load {body {style {}}} {
    .h reset
    .h style "body{margin:0} $style"
    .h parse -final "<!DOCTYPE html><html><head></head><body>$body</body></html>"
}
# The draw_text items of the document: {x y width text} each.
proc texts {} {
    set out {}
    foreach p [.h _primitives] {
        if {[lindex $p 0] eq "draw_text"} {
            lassign $p - x y w node index text
            lappend out [list $x $y $w $text]
        }
    }
    return $out
}
proc near {a b} { expr {abs($a - $b) <= 1} }
# The Tk font the widget uses for a node (family it computed, pixel size).
proc fontOf {node px} {
    return [list [$node property font-family] -$px]
}

# ---- Box geometry against Chromium ----
set cases [readCases text_cases.txt]
set oracle [readBoxOracle $::env(HTML_TEXT_ORACLE)]
checkBoxes $oracle $cases

# ---- Text against font measure ----
set words {}
for {set i 0} {$i < 40} {incr i} {
    lappend words [lindex {alpha beta gamma delta epsilon zeta eta theta iota kappa} [expr {$i % 10}]]$i
}
set para [join $words " "]
foreach align {left center right justify} {
    load "<p id=p style='width:300px;margin:0;font-size:14px;line-height:20px;text-align:$align'>$para</p>"
    set p [.h search #p]
    set font [fontOf $p 14]
    set items [texts]
    set space [font measure $font " "]
    # Lines: items grouped by baseline.
    set lines {}
    foreach it $items { dict lappend lines [lindex $it 1] $it }
    set ys [lsort -integer [dict keys $lines]]
    check "$align: several lines" {expr {[llength $ys] > 3}} 1
    set steps {}
    for {set i 1} {$i < [llength $ys]} {incr i} {
        lappend steps [expr {[lindex $ys $i] - [lindex $ys $i-1]}]
    }
    check "$align: lines are line-height apart" {lsort -unique $steps} 20
    set widthsOk 1
    set fillOk 1
    set placeOk 1
    set last [lindex $ys end]
    set idx 0
    foreach y $ys {
        set line [lsort -integer -index 0 [dict get $lines $y]]
        foreach it $line {
            lassign $it x - w text
            if {$align ne "justify" && ![near $w [font measure $font $text]]} {
                set widthsOk 0
                puts "width: '$text' $w vs [font measure $font $text]"
            }
        }
        set x0 [lindex $line 0 0]
        set lastItem [lindex $line end]
        set x1 [expr {[lindex $lastItem 0] + [font measure $font [lindex $lastItem 3]]}]
        set lw [expr {$x1 - $x0}]
        switch $align {
            left { if {$x0 != 0} { set placeOk 0 } }
            center { if {![near $x0 [expr {(300 - $lw) / 2}]]} { set placeOk 0 } }
            right { if {![near $x0 [expr {300 - $lw}]]} { set placeOk 0 } }
            justify { if {$y != $last && ![near $x1 300]} { set placeOk 0; puts "justify line ends at $x1" } }
        }
        # Greedy: the next line's first word would not have fitted.
        if {$y != $last && $align ne "justify"} {
            set next [lindex [lsort -integer -index 0 [dict get $lines [lindex $ys [incr idx]]]] 0 3]
            set first [lindex [split $next " "] 0]
            if {$lw + $space + [font measure $font $first] <= 300} { set fillOk 0; puts "not greedy at $y" }
        }
    }
    check "$align: item widths are font measure" {set widthsOk} 1
    check "$align: lines filled greedily" {set fillOk} 1
    check "$align: lines placed" {set placeOk} 1
}
load {<pre id=p style="margin:0;font-size:14px">aa   bb</pre>}
set items [lsort -integer -index 0 [texts]]
set font [fontOf [.h search #p] 14]
check {pre: three blanks keep their width} {
    expr {[lindex $items 1 0] - [lindex $items 0 0] - [font measure $font aa] - 3 * [font measure $font " "]}
} 0

# Tk measures printable ASCII as the sum of its characters' advances (the
# widget's fonts answer such strings from a table of advances): random
# strings and kerning and ligature pairs in the installed families, sizes
# and styles. And the widget's text items in those fonts are as wide as Tk
# measures their text.
expr {srand(20261224)}
set printable {}
for {set c 32} {$c < 127} {incr c} { lappend printable [format %c $c] }
set probes {AV AW AY LT LV LY PA P. Ta Te To Tr Ty VA Va WA Wa Ya Yo fi fl ff ffi r. y. '' -- T. F, L' WAVE Toffee}
set sumsOk 0
set sumsTried 0
set itemsOk 1
set families {{DejaVu Sans} {DejaVu Serif} {DejaVu Sans Mono} Roboto {Roboto Slab} Arimo Tinos Cousine}
foreach family $families {
    foreach px {9 13 17 26} {
        foreach style {{} bold italic {bold italic}} {
            set font [list $family -$px {*}$style]
            set advance {}
            foreach ch $printable { dict set advance $ch [font measure $font $ch] }
            set strings $probes
            for {set n 0} {$n < 40} {incr n} {
                set s {}
                for {set i [expr {1 + int(rand() * 60)}]} {$i > 0} {incr i -1} {
                    append s [lindex $printable [expr {int(rand() * 95)}]]
                }
                lappend strings $s
            }
            foreach s $strings {
                set sum 0
                foreach ch [split $s {}] { incr sum [dict get $advance $ch] }
                incr sumsTried
                if {[font measure $font $s] == $sum} { incr sumsOk }
            }
        }
    }
    set css "font-family:'$family';font-size:15px"
    load "<p id=p style=\"$css\">[join [lrange $strings 0 20] { }] <b>bold Wave To</b> <i>italic AV fi</i></p>"
    foreach p [.h _primitives] {
        if {[lindex $p 0] ne "draw_text"} continue
        lassign $p - x y w node index text
        set style {}
        set tag [[$node parent] tag]
        if {$tag eq "b"} { set style bold }
        if {$tag eq "i"} { set style italic }
        # (An item that another item follows on its line ends with the
        # blank between them.)
        set f [list [$node property font-family] -15 {*}$style]
        if {$w != [font measure $f $text] && $w != [font measure $f "$text "]} {
            set itemsOk 0
            puts "$family $style: $w for [list $text]"
        }
    }
}
check {ASCII widths are the sums of the advances} {expr {$sumsOk == $sumsTried && $sumsTried > 5000}} 1
check {text items in many fonts: as wide as Tk measures} {set itemsOk} 1

# -shrink: a short paragraph's width and height are requested.
toplevel .top
html .top.s -shrink 1
pack .top.s
.top.s style {body{margin:0} p{margin:0}}
.top.s parse -final {<!DOCTYPE html><html><body><p id=p style="font-size:14px;line-height:20px">short text</p></body></html>}
update
check {-shrink requests the paragraph's size} {
    list [winfo reqwidth .top.s] [winfo reqheight .top.s]
} [list [font measure [list [[.top.s search #p] property font-family] -14] "short text"] 20]
destroy .top

# ---- Floats and clearance ----
set long [string repeat W 40]
load "<div style='width:800px;font-size:14px'><div style='float:left;width:600px;height:50px'></div>$long</div>"
check {unbreakable word moves below the float} {expr {[lindex [texts] 0 1] > 50}} 1
load "<div style='width:100px;font-size:14px'>$long</div>"
check {at full width it overflows on its own line} {lrange [lindex [texts] 0] 0 0} 0
load {<div style="font-size:14px"><div style="float:left;width:100px;height:80px"></div>a<br style="clear:both">b</div>}
set items [texts]
check {br clear:both moves the next line below the floats} {
    expr {[lindex [lsearch -inline -index 3 $items b] 1] > 80 && [lindex [lsearch -inline -index 3 $items a] 1] < 80}
} 1

# ---- List markers ----
proc markers {} { lmap it [texts] { lindex $it 3 } }
load {<ol start=998 type=I><li>a<li>b</ol>}
check {upper-roman 998, 999} {lrange [lsearch -all -inline -not [markers] {[ab]}] 0 1} {XMVIII. IM.}
load {<ol start=5 style="list-style-type:decimal-leading-zero"><li>a</ol>}
check {decimal-leading-zero 5} {lsearch -inline -not [markers] a} 05.
load {<ol start=27 style="list-style-type:lower-alpha"><li>a</ol>}
check {lower-alpha 27} {lsearch -inline -not [markers] a} 27.
load {<ol start=5000 style="list-style-type:upper-roman"><li>a</ol>}
check {upper-roman 5000} {lsearch -inline -not [markers] a} 5000.
set body <ol>
for {set i 1} {$i <= 120} {incr i} { append body "<li>x" }
load "$body</ol>" {ol{list-style-type:upper-roman}}
set got [lsearch -all -inline -not -exact [markers] x]
set roman {}
foreach {v s} {100 C 90 XC 50 L 40 XL 10 X 9 IX 5 V 4 IV 1 I} { lappend roman $v $s }
set want {}
for {set i 1} {$i <= 120} {incr i} {
    set n $i; set r ""
    foreach {v s} $roman { while {$n >= $v} { append r $s; incr n -$v } }
    if {$i == 49} { set r IL }
    if {$i == 99} { set r IC }
    lappend want $r.
}
check {upper-roman 1..120} {expr {$got eq $want}} 1
load {<ol><li>a<li>b<li>c</ol>}
check {decimal markers} {lsearch -all -inline -not [markers] {[abc]}} {1. 2. 3.}
load {<ol><li>a<li value=10>b<li>c</ol>}
check {value attribute restarts the count} {lsearch -all -inline -not [markers] {[abc]}} {1. 10. 11.}
load {<ul style="list-style-position:inside"><li>x</ul>}
check {inside marker: on the text's baseline, before it} {
    lassign [texts] m t
    list [lindex $m 3] [expr {[lindex $m 1] == [lindex $t 1]}] [expr {[lindex $m 0] < [lindex $t 0]}]
} [list \u2022 1 1]
load {<div style="font-size:14px">ab <span id=ib style="display:inline-block;width:50px;height:30px"></span> cd</div>}
check {inline-block: bottom on the baseline} {
    lassign [.h bbox [.h search #ib]] x1 y1 x2 y2
    list [expr {$x2 - $x1}] [expr {$y2 - $y1}] [expr {$y2 == [lindex [texts] 0 1]}]
} {50 30 1}
# Only a context's first line is marked in each list: markers of list items
# and the baselines of inline blocks sit on the first line of several, in
# wrapped, preformatted and nested content.
set firstLines {}
foreach body [list \
    "<ul><li>[join [lrange $words 0 80] { }]</ul>" \
    "<ul><li><pre>one\ntwo\nthree\nfour</pre></ul>" \
    "<ol><li>first <b>bold</b><br>second line<br>third line</ol>" \
    "<ul><li><div><p>inner [join [lrange $words 0 40] { }]</p>after</div></ul>"] {
    load $body
    set items [texts]
    set marker [lsearch -inline -regexp -index 3 $items {^(\u2022|1\.)$}]
    set ys [lsort -unique -integer [lmap it $items { lindex $it 1 }]]
    lappend firstLines [expr {[llength $ys] > 3 && [near [lindex $marker 1] [lindex $items 0 1]]}]
}
check {list markers: on the first of several lines} {set firstLines} {1 1 1 1}
load "<div style='font-size:14px'>ab <span id=ib style='display:inline-block;width:120px'>[join [lrange $words 0 30] { }]</span> cd</div>"
check {inline-block of several lines: its first line on the baseline} {
    set items [lsort -integer -index 1 [texts]]
    set ys [lsort -unique -integer [lmap it $items { lindex $it 1 }]]
    list [expr {[llength $ys] > 3}] [expr {[lindex [lsearch -inline -index 3 $items ab] 1] == [lindex $ys 0]}]
} {1 1}
load {<div id=top></div>} {
    #top { counter-reset: c } .s { counter-reset: c } .i:before { content: counters(c, ".") " "; counter-increment: c }
}
load {<div class=s><div class=i>a</div><div class=s><div class=i>b</div><div class=s><div class=i>c</div></div></div></div>} {
    .s { counter-reset: c } .i:before { content: counters(c, "."); counter-increment: c }
}
check {counters text} {lsearch -inline [markers] 1.1.1} 1.1.1

# ---- Replaced windows and images ----
frame .h.f -width 60 -height 20 -background red
set ::cfgargs {}
proc cfg {args} { set ::cfgargs $args; return 0 }
load {<p style="margin:0;color:green;background-color:yellow"><span id=r></span></p>}
set r [.h search #r]
$r replace .h.f -configurecmd cfg
set win [lsearch -inline -index 0 [.h _primitives] draw_window]
check {replaced: draw_window item} {lrange $win 0 0} draw_window
check {configure script gets the style} {
    set d [lindex $::cfgargs 0]
    list [dict exists $d color] [dict exists $d background-color] [dict exists $d font]
} {1 1 1}
update
check {window mapped at its box} {
    lassign [.h bbox $r] x1 y1 x2 y2
    list [winfo ismapped .h.f] [expr {$x2 - $x1}] [expr {$y2 - $y1}]
} {1 60 20}
# The widget deletes images it no longer uses: each call makes a new photo.
proc imgcmd {uri} { image create photo -width 40 -height 30 }
.h configure -imagecmd imgcmd
load {<img id=i src=a width=20>}
check {image scaled by width} {lrange [lsearch -inline -index 0 [.h _primitives] draw_image] 3 4} {20 15}
# A line holding only an image: as high as the image in quirks mode, with the
# font's strut below the baseline in standards mode.
.h configure -mode quirks
load {<div id=d><img src=a></div>}
check {quirks: image-only line is the image's height} {lindex [.h bbox [.h search #d]] 3} 30
.h configure -mode standards
load {<div id=d><img src=a></div>}
check {standards: the strut adds the descent} {expr {[lindex [.h bbox [.h search #d]] 3] > 30}} 1
.h configure -imagecmd {}

# ---- Overflow ----
load {<div id=o style="overflow:auto;height:100px;width:200px"><div id=c style="height:300px"></div></div>}
set o [.h search #o]
set c [.h search #c]
update
set vsb [lsearch -inline -glob [winfo children .h] *vsb_*]
check {overflow:auto makes a vertical scrollbar} {expr {$vsb ne ""}} 1
check {scrollbar at the box's right edge} {
    lassign [.h bbox $o] x1 y1 x2 y2
    list [winfo ismapped $vsb] [expr {[winfo x $vsb] + [winfo width $vsb]}] [winfo y $vsb] [winfo height $vsb]
} [list 1 200 0 100]
check {scrollbar shows the visible part} {lmap v [$vsb get] {format %.3f $v}} {0.000 0.333}
set boxes [lsearch -all -inline -index 0 [.h _primitives] draw_box]
.h reset
update idletasks
check {scrollbar goes with its node} {winfo exists $vsb} 0
load {<div id=o style="overflow:auto;height:100px;width:200px"><div id=c style="height:300px"></div></div>}
set c [.h search #c]
set boxes [lsearch -all -inline -index 0 [.h _primitives] draw_box]
check {content laid out 15 px narrower} {lindex [lsearch -inline -index 5 $boxes $c] 3} 185
load {<div id=o style="overflow:hidden;height:40px"><div style="height:100px"></div></div>}
check {overflow:hidden clips} {expr {[lsearch -index 0 [.h _primitives] draw_overflow] >= 0}} 1

# ---- Hostile spans ----
set hostile [list {<table><tr><td colspan=100000000>a</td></tr></table>} \
                  {<table><tr><td rowspan=2000000000>a</td></tr></table>} \
                  {<table><tr><td colspan=3 style="width:0">a</td></tr><tr><td></td></tr></table>} \
                  "<table><tr>[string repeat {<td colspan=1000 rowspan=65534>x</td>} 150]</tr><tr><td>y</td></tr></table>"]
foreach doc $hostile {
    set t0 [clock milliseconds]
    load $doc
    .h bbox
    check "spans: [string range $doc 0 60] lays out fast" {expr {[clock milliseconds] - $t0 < 2000}} 1
}
# 150 cells of 1,000 columns: the table stops at 100,000 columns.
check {columns stop at the limit} {
    set n 0
    foreach p [.h _primitives] { if {[lindex $p 0] eq "draw_text" && [lindex $p 6] eq "x"} { incr n } }
    set n
} 100
# Log lines of inline layout.
proc logit {subject message} { lappend ::log $subject $message }
# Relayouts the document with the log on: a dict of the patterns that some
# LAYOUTENGINE log line matched.
proc layoutLogLines {patterns} {
    set ::log {}
    .h configure -logcmd logit
    .h _relayout
    .h bbox
    .h configure -logcmd {}
    set lines {}
    foreach {subject message} $::log {
        foreach pattern $patterns {
            if {$subject eq "LAYOUTENGINE" && [string match $pattern $message]} { dict set lines $pattern 1 }
        }
    }
    return $lines
}
load {<p id=p>two words <img src=none></p>}
set lines [layoutLogLines {*HtmlInlineContextNew*text-align* {*Creating line box with 2 boxes*TEXT TEXT*}
                          *calculateLineBoxHeight*iBottom-iTop* {*line box height: *px*} *inlineBoxMetrics*iLogical*}]
check {inline layout log lines} {dict size $lines} 5
load {<table id=t><tr><td colspan=2><div style="width:300px"></div></td></tr><tr><td>a</td><td>b</td></tr></table>}
set lines [layoutLogLines {{*HtmlTableLayout() Dimensions are 2x2*} {*tableColWidthMultiSpan() Distributing * pixels*}
                          {*tableCalculateCellWidths()*<td>Stage 7*} {*HtmlTableLayout() Content size is *}}]
check {table layout log lines} {dict size $lines} 4

# Long text nodes send out their finished lines while their words are still
# being added, except while logging (the log would gain lines): the same
# documents give the same display list either way. Long pre text and
# paragraphs with inline markup beside floats, in a wide and a narrow widget.
proc primitivesLogged {} {
    set ::log {}
    .h configure -logcmd logit
    .h _relayout
    .h bbox
    set logged [.h _primitives]
    .h configure -logcmd {}
    .h _relayout
    .h bbox
    return $logged
}
set words {}
for {set i 0} {$i < 3000} {incr i} { lappend words [string repeat [format %c [expr {97 + $i % 26}]] [expr {1 + $i % 11}]] }
set streamDocs [list \
    "<pre>[join [lrange $words 0 999] { }]\n[join [lrange $words 1000 1999] "\n"]\t\tend</pre>" \
    "<div style='float:left;width:200px;height:300px'></div><pre>[join [lrange $words 0 1499] { }]\n\n[join [lrange $words 0 99] "  \n"]</pre>" \
    "<div style='float:right;width:120px;height:400px'></div><p style='text-align:justify'>[join [lrange $words 0 1999] { }] <b>[join [lrange $words 0 299] { }]</b> [join $words { }]</p>" \
    "<p style='white-space:nowrap'>[join [lrange $words 0 499] { }]</p><p style='text-align:center;text-indent:30px'><span style='border:2px solid;padding:3px'>[join $words { }]</span></p>"]
set same 0
foreach doc $streamDocs {
    foreach width {800 250} {
        .h configure -width $width
        load $doc
        .h bbox
        set plain [.h _primitives]
        if {[llength $plain] > 50 && $plain eq [primitivesLogged]} { incr same }
    }
}
.h configure -width 800
check {lines sent out early: same display list} {set same} 8

# Preformatted words joined by single blanks go in as one box per run; the
# box per word of the logged layout gives the same display list: runs
# beside a narrow float, between inline elements and replaced boxes, with
# tabs and wider blank runs, centred and right-aligned, in table cells
# (sized from the runs' widths), in a justified paragraph, non-ASCII words,
# a line of some 40,000 words, and fixed-pitch fonts (whose widths are
# counted rather than summed).
set preDocs [list \
    "<pre>[join [lrange $words 0 40] { }]\n[join [lrange $words 41 80] "  "] x\n\tone two\tthree  four \n</pre>" \
    "<div style='float:left;width:300px;height:200px'></div><pre>[join [lrange $words 0 30] { }]\nshort line\n[join [lrange $words 0 9] { }]</pre>" \
    "<pre>alpha beta <b>bold words</b> gamma<span style='border:2px solid;padding:1px'>boxed text here</span> delta <img width=20 height=30> eps zeta\n<u>under lined</u> text</pre>" \
    "<pre style='text-align:center'>centred line one\nand two\n[join [lrange $words 0 20] { }]</pre><pre style='text-align:right'>right one\nright two two</pre>" \
    "<table border=1><tr><td><pre>cell one words\nlonger cell line of words</pre></td><td>x</td></tr><tr><td colspan=2><pre>[join [lrange $words 0 25] { }]</pre></td></tr></table>" \
    "<p style='text-align:justify;width:300px'>[join [lrange $words 0 60] { }] <span style='white-space:pre'>pre words in a span</span> [join [lrange $words 0 60] { }]</p>" \
    "<pre>\u00e9t\u00e9 caf\u00e9 na\u00efve \u4e2d\u6587 words \u4e2d\u6587\u5b57 end\n\u00fcber alles und so\n</pre>" \
    "<pre>[join [lrange [concat $words $words $words $words $words $words $words $words $words $words $words $words $words] 0 39000] { }]</pre>" \
    "<pre style=\"font-family:'DejaVu Sans Mono'\">[join [lrange $words 0 300] { }]\n[join [lrange $words 0 200] "\n"]\n\u00e9t\u00e9 x\x7f y</pre>" \
    "<pre style='font-family:Cousine;font-size:11px'>[join [lrange $words 0 300] { }]\n<b>[join [lrange $words 0 99] { }]</b>\n[join [lrange $words 0 99] "\t"]</pre>"]
set same 0
foreach doc $preDocs {
    foreach width {800 250} {
        .h configure -width $width
        load $doc
        .h bbox
        set plain [.h _primitives]
        if {[llength $plain] > 0 && $plain eq [primitivesLogged]} { incr same }
    }
}
.h configure -width 800
check {pre runs: same display list as a box per word} {set same} 20
# Each line of plain pre text is one item as wide as Tk measures the line.
load "<pre id=p style='margin:0;font-size:14px'>[join [lrange $words 0 11] { }]\n[join [lrange $words 12 20] { }]</pre>"
set font [fontOf [.h search #p] 14]
set measured {}
foreach it [texts] { lappend measured [expr {[lindex $it 2] - [font measure $font [lindex $it 3]]}] }
check {pre runs: one item per line, its width measured} {set measured} {0 0}
load "<pre id=p style=\"margin:0;font-size:14px;font-family:'DejaVu Sans Mono'\">[join [lrange $words 0 11] { }]\n[join [lrange $words 12 20] { }]</pre>"
set font [list {DejaVu Sans Mono} -14]
set measured {}
foreach it [texts] { lappend measured [expr {[lindex $it 2] - [font measure $font [lindex $it 3]]}] }
check {pre runs in a fixed-pitch font: widths measured} {set measured} {0 0}
# Preformatted text and code are shown in the monospace family by default.
load "<pre id=p>x</pre><p><code id=c>y</code> <kbd id=k>z</kbd></p>"
set fixed {}
foreach id {p c k} { lappend fixed [font metrics [fontOf [.h search #$id] 14] -fixed] }
check {pre, code and kbd: a fixed-pitch font by default} {set fixed} {1 1 1}

# A failing configure script is a background error; layout goes on.
set ::bgerrors {}
frame .h.g -width 30 -height 10
load {<p style="margin:0"><span id=r></span></p>}
[.h search #r] replace .h.g -configurecmd {error boom}
.h bbox
update
check {configure error: background error} {lindex $::bgerrors 0} boom
check {configure error: window still laid out} {lrange [lsearch -inline -index 0 [.h _primitives] draw_window] 0 0} draw_window
set ::bgerrors {}
check {no background errors} {set ::bgerrors} {}
done
