# lazy.tcl -- deferred lines of long preformatted text, run by
# check_html_lazy.sh. Widget .a may defer the lines below the view, .b lays
# out every line at once (_lazylayout 0): for every document the two give
# the same extent and scroll region before anything forces the rest, and
# the same display list and node boxes once it is made; painting the end of
# the document, a node query and the timer each complete the list.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }
wm geometry . 1600x600+0+0
html .a -width 800 -height 600
html .b -width 800 -height 600
# The timer that completes .a's list waits until the timer check below.
.a _lazylayout 1 1000000
.b _lazylayout 0
pack .a .b -side left
update

# Lines of many shapes (words, runs of blanks, tabs, blank and empty lines,
# trailing blanks), n of them, the same for every run (a fixed seed).
proc lines {n {extra {}}} {
    set words {alpha beta gamma delta epsilon zeta eta theta iota kappa & < >}
    set seed 7
    set out {}
    for {set i 0} {$i < $n} {incr i} {
        set seed [expr {($seed * 1103515245 + 12345) % 2147483648}]
        set shape [expr {$seed % 9}]
        set line {}
        switch $shape {
            0 { set line {} }
            1 { set line "    " }
            2 { set line "\t[lindex $words [expr {$i % 10}]]" }
            3 { set line "  [lindex $words [expr {$i % 13}]]  [lindex $words [expr {($i + 3) % 10}]]   " }
            default {
                for {set k 0} {$k < 2 + $seed % 11} {incr k} {
                    lappend line [lindex $words [expr {($i + $k * 7) % 13}]]
                }
                set line [join $line " "]
            }
        }
        if {$i == $n / 2 && $extra ne {}} { set line $extra }
        append out $line \n
    }
    return [string map {& &amp; < &lt; > &gt;} $out]
}

# Both widgets get the document and show it.
proc load {doc} {
    foreach w {.a .b} {
        $w reset
        $w parse -final $doc
    }
    update
}
# The display list without the node handles (they differ between widgets).
proc list_of {w} { regsub -all {::jovhtml::node[0-9]+} [$w _primitives] N }
# The same query on both widgets.
proc both {script} {
    list [uplevel #0 [string map {%W .a} $script]] [uplevel #0 [string map {%W .b} $script]]
}
proc same {script} {
    lassign [both $script] a b
    expr {$a eq $b ? "same" : "differ: $a / $b"}
}

set body [lines 6000]
# name, the widgets' -mode, the document, whether .a defers lines
set cases [list \
    standards standards "<!DOCTYPE html><html><body><pre>$body</pre><p>after</p></body></html>" 1 \
    quirks quirks "<pre>$body</pre><p>after</p>" 1 \
    {almost standards} {almost standards} "<pre>$body</pre><p>after</p>" 1 \
    proportional standards "<pre style='font-family:serif'>$body</pre><p>after</p>" 1 \
    {proportional quirks} quirks "<pre style='font-family:serif'>$body</pre><p>after</p>" 1 \
    {two blocks} quirks "<pre>$body</pre><div>middle</div><pre>[lines 5000]</pre><p>after</p>" 1 \
    {no final newline} standards "<pre>$body tail words</pre><p>after</p>" 1 \
    {long line below} standards "<pre>[lines 6000 [string repeat {wide } 400]]</pre><p>after</p>" 0 \
    {non-ASCII below} standards "<pre>[lines 6000 "caf\u00e9 na\u00efve"]</pre><p>after</p>" 0 \
    {scrolling box} standards "<div style='overflow:auto;height:300px'><pre>$body</pre></div><p>after</p>" 0 \
    {inside an inline} standards "<pre><b>$body</b></pre><p>after</p>" 0 \
    {centred} standards "<pre style='text-align:center'>$body</pre><p>after</p>" 0 \
    {positioned} standards "<div style='position:relative;top:-50px'><pre>$body</pre></div><p>after</p>" 0 \
    {tall lines} standards "<pre style='line-height:2.5;font-size:19px'>$body</pre><p>after</p>" 1 \
    {framed and indented} standards "<pre style='border:3px solid red;padding:7px;background:#eee;text-indent:30px'>$body</pre><p>after</p>" 1 \
    {nested margins} quirks "<blockquote><div style='margin:20px'><pre>$body</pre></div></blockquote><p>after</p>" 1 \
    {underlined} standards "<pre style='text-decoration:underline'>$body</pre><p>after</p>" 0 \
    {beside a float} standards "<div style='float:left;width:100px;height:3000px'></div><pre>$body</pre><p>after</p>" * \
    {table cell} standards "<table><tr><td><pre>$body</pre></td><td>x</td></tr></table><p>after</p>" * \
    {floated} standards "<div style='float:right'><pre>$body</pre></div><p>after</p>" * \
    {inline block} standards "<div style='display:inline-block'><pre>$body</pre></div><p>after</p>" * \
    {list item} standards "<ul><li><pre>$body</pre></li></ul><p>after</p>" * \
]
foreach {name mode doc deferred} $cases {
    .a configure -mode $mode
    .b configure -mode $mode
    load $doc
    # (* where either is right: a list laid out again in its container
    # loses its cut and is completed when it is painted)
    if {$deferred ne "*"} { check "$name: deferred" {.a _lazylayout} $deferred }
    # Extent and scroll region before anything forces the rest.
    check "$name: extent" {same {%W bbox}} same
    check "$name: yview" {same {%W yview}} same
    check "$name: xview" {same {%W xview}} same
    if {$deferred ne "*"} { check "$name: still deferred" {.a _lazylayout} $deferred }
    # A node box forces the rest: then every item is the same.
    check "$name: last node box" {same {%W bbox [lindex [%W search p] end]}} same
    check "$name: complete" {.a _lazylayout} 0
    check "$name: display list" {expr {[list_of .a] eq [list_of .b]}} 1
}

# Painting the end of the document makes the deferred lines.
.a configure -mode standards
.b configure -mode standards
load "<pre>$body</pre><p>after</p>"
check {scrolled: deferred} {.a _lazylayout} 1
.a yview moveto 1.0
.b yview moveto 1.0
update
check {scrolled: complete} {.a _lazylayout} 0
check {scrolled: yview} {same {%W yview}} same
check {scrolled: display list} {expr {[list_of .a] eq [list_of .b]}} 1
check {scrolled: node in the view} {same {%W bbox [lindex [%W node 20 300] 0]}} same

# Scrolled down, a new layout defers only what lies below the view there.
.a configure -width 700
.b configure -width 700
update
check {narrower: extent} {same {%W bbox}} same
check {narrower: display list} {expr {[list_of .a] eq [list_of .b]}} 1

# A search and the text queries see every line.
load "<pre>$body</pre><p>after</p>"
check {text query: deferred} {.a _lazylayout} 1
check {text bbox near the end} {same {%W text bbox [lindex [%W search pre] 0] 0 [lindex [%W search pre] 0] 40}} same
check {text query: complete} {.a _lazylayout} 0

# Left alone, the timer completes the list soon after the page shows.
load "<pre>$body</pre><p>after</p>"
check {timer: deferred} {.a _lazylayout} 1
# A new layout (with a short delay now) arms the timer again.
.a _lazylayout 1 20
.a _relayout
update
set deadline [expr {[clock milliseconds] + 20000}]
while {[.a _lazylayout] && [clock milliseconds] < $deadline} {
    after 5 {set ::tick 1}
    vwait ::tick
}
check {timer: complete} {.a _lazylayout} 0
check {timer: display list} {expr {[list_of .a] eq [list_of .b]}} 1
check {bad delay} {.a _lazylayout 1 -3} {error {bad delay "-3": must be milli-seconds, 0 or more}}
.a _lazylayout 1 1000000

# A reset drops the deferred state with the list.
load "<pre>$body</pre>"
.a reset
check {reset: nothing deferred} {.a _lazylayout} 0
check {reset: empty} {.a bbox} {0 0 0 0}

# A widget destroyed with its list incomplete takes its timer with it (the
# timer would be due at once).
html .c -width 800 -height 600
pack .c
.c _lazylayout 1 0
.c parse -final "<pre>$body</pre>"
.c _force
check {destroyed: deferred} {.c _lazylayout} 1
destroy .c
update
check {destroyed: gone} {winfo exists .c} 0

check {no background errors} {set ::bgerrors} {}
done
