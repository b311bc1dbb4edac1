# style.tcl -- computed values: the cascade and the default sheet against
# Chromium's getComputedStyle (style_oracle.py), the Parts' own rules where
# browsers differ, restyle batching, dynamic selectors, the text map and
# tcl() safety. Run by check_html_style.sh.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }
html .h
pack .h
update

proc readFile {name} {
    set f [open [file join $::env(HTML_TESTS) corpus $name] r]
    set t [read $f]
    close $f
    return $t
}
.h style [readFile style_author.css]
.h parse -final [readFile style_fixture.html]

# Our text forms in Chromium's terms.
proc rgb {colour} {
    lassign [winfo rgb . $colour] r g b
    return "rgb([expr {$r / 257}],_[expr {$g / 257}],_[expr {$b / 257}])"
}
proc chromiumForm {prop value} {
    switch -glob -- $prop {
        *color { return [rgb $value] }
        font-weight { return [expr {$value eq "bold" ? 700 : 400}] }
        text-align { return [string map {-jovhtml-center center} $value] }
    }
    return $value
}
set n 0
set f [open $::env(HTML_STYLE_ORACLE) r]
while {[gets $f line] >= 0} {
    lassign $line - hex prop want
    set sel [binary decode hex $hex]
    set want [string map {-webkit-center center} $want]
    set node [.h search $sel -index 0]
    incr n
    check "computed $sel $prop" [list chromiumForm $prop [$node property $prop]] $want
}
close $f
check oracle-size "expr {$n >= 25}" 1

# The Parts' own rules.
proc styled {css html args} {
    .h reset
    foreach {id sheet} $css { .h style -id $id $sheet }
    .h parse -final $html
    set r {}
    foreach {sel prop} $args { lappend r [[.h search $sel -index 0] property $prop] }
    return $r
}
foreach {name script expected} {
    user-important {styled {user {p{color:red !important}} author {p{color:blue !important}}} <p>x p color} red
    author-ids {styled {author.1 {p{color:red}} author.2 {p{color:blue}}} <p>x p color} blue
    override {.h reset; .h style {p{color:red !important}}; .h parse -final {<p style="color:blue">x}; set p [.h search p -index 0]; $p override {color yellow}; $p property color} yellow
    larger-10pt {styled {author {div{font-size:10pt} p{font-size:larger}}} <div><p>x p font-size} 11.000pts
    larger-20pt {styled {author {div{font-size:20pt} p{font-size:larger}}} <div><p>x p font-size} 22.000pts
    smaller-10pt {styled {author {div{font-size:10pt} p{font-size:smaller}}} <div><p>x p font-size} 9.000pts
    pc-size {styled {author {p{font-size:2pc}}} <p>x p font-size} 24.000pts
    weight-550 {styled {author {p{font-weight:bold} p{font-weight:550}}} <p>x p font-weight} bold
    weight-500 {styled {author {p{font-weight:500}}} <p>x p font-weight} normal
    line-height {styled {author {p{line-height:1.5}}} <p>x p line-height} 1.50
    width-12 {styled {author {p{width:12}}} <p>x p width} auto
    width-0 {styled {author {p{width:0}}} <p>x p width} 0px
    width-percent {styled {author {p{width:50%}}} <p>x p width} 50%
    width-negative {styled {author {p{width:-10px}}} <p>x p width} auto
    margin-negative {styled {author {p{margin-left:-10px}}} <p>x p margin-left} -10px
    border-number {styled {author {p{border-top-width:3}}} <p>x p border-top-width} 3px
    relative-right {styled {author {p{position:relative;left:10px;right:20px}}} <p>x p right} -10px
    cell-valign {styled {author {td{vertical-align:5px}}} <table><tr><td>x td vertical-align} baseline
    no-such-property {styled {} <p>x; [.h search p -index 0] property nosuch} {error {no such property: nosuch}}
    center-keyword {styled {} {<p align=center>x} p text-align} -jovhtml-center
} {
    check $name $script $expected
}
check width-12-quirks {
    .h configure -mode quirks
    set r [styled {author {p{width:12}}} <p>x p width]
    .h configure -mode standards
    set r
} 12px
check zoom-padding {
    .h configure -zoom 2
    set r [styled {author {p{padding:3px}}} <p>x p padding-top]
    .h configure -zoom 1
    set r
} 6px

# Batching and dynamic conditions in the log.
proc logit {subject message} { lappend ::L [list $subject $message] }
check restyle-batch {
    .h reset
    .h parse -final {<div><p>a</p></div><div><p>b</p></div>}
    update
    lassign [.h search div] d1 d2
    set ::L {}
    .h configure -logcmd logit
    .h _relayout -style [.h search p -index 1]
    .h _relayout -style [.h search p -index 0]
    update idletasks
    .h configure -logcmd {}
    set cb [lsearch -all -inline -index 0 $::L CALLBACK]
    list [llength $cb] [string match "*pRestyle=$d1 *" [lindex $cb 0 1]] \
        [llength [lsearch -all -inline -index 1 $::L START]]
} {1 1 1}
check hover-no-rule {
    .h reset
    .h parse -final {<p>x</p>}
    update
    set ::L {}
    .h configure -logcmd logit
    [.h search p -index 0] dynamic set hover
    update idletasks
    .h configure -logcmd {}
    llength [lsearch -all -inline -index 1 $::L START]
} 0
check hover-rule {
    .h reset
    .h style {a:hover{color:red}}
    .h parse -final {<a href=x>x</a>}
    set a [.h search a -index 0]
    set before [$a property color]
    $a dynamic set hover
    .h _force
    list [expr {$before ne "red"}] [$a property color] [$a dynamic conditions]
} {1 red a:hover}

# Counters and generated content.
check counters {
    .h reset
    .h style {li{counter-increment:item} li:before{content:counter(item) ". "} ol{counter-reset:item} li.n:after{content:counters(item, ".")}}
    .h parse -final {<ol><li>a<li>b<ol><li>x<li>y<ol><li class=n>z</ol></ol><li>c</ol>}
    lmap li [.h search li] {$li property -before content}
} {{1. } {2. } {1. } {2. } {1. } {3. }}
check counters-nested {[lindex [.h search li.n] 0] property -after content} 2.2.1
check no-pseudo {[.h search ol -index 0] property -before content} {}

# Stacking contexts and fixed content.
check stacking {
    .h reset
    .h parse -final {<div style="position:relative;z-index:1"><p>s</p></div><p id=q>t</p>}
    list [string equal [[.h search "div p" -index 0] stacking] [.h search div -index 0]] \
         [string equal [[.h search #q -index 0] stacking] [.h node]] [[.h node] stacking]
} {1 1 {}}
check fixed-content {
    .h reset
    .h parse -final {<p>a</p><div style="position:fixed">f</div>}
    .h _force
    set ::L {}
    .h configure -logcmd logit
    .h yview moveto 0
    update
    .h configure -logcmd {}
    string match *isFixed=1* [lsearch -inline -index 1 $::L SetViewport*]
} 1

# The document text map.
.h reset
.h parse -final {<p>a <b>b</b></p><p>c</p>}
foreach {name script expected} {
    text-text {.h text text} "\na b\nc\n"
    text-index {set r [.h text index 3]; list [[lindex $r 0] text] [lindex $r 1]} {b 0}
    text-index-clamp {set r [.h text index 1000000 -5]; list [[lindex $r 0] text] [lindex $r 1] [[lindex $r 2] text] [lindex $r 3]} {c 1 a 0}
} {
    check $name $script $expected
}
check text-offset-element {
    set code [catch {.h text offset [.h search p -index 0] 0} m]
    list $code [string match {* is not a text node} $m]
} {1 1}

# Document attributes reach tcl() procs only as plain numbers.
check tcl-attributes {
    unset -nocomplain ::pwned
    .h reset
    .h parse -final {<textarea rows="1[set ::pwned 1]" cols="2[set ::pwned 1]"></textarea><input size="3[set ::pwned 1]"><font size="+1[set ::pwned 1]">x</font><ol type="[set ::pwned 1]"><li>x</ol>}
    .h _force
    update
    info exists ::pwned
} 0
check tcl-attributes-valid {
    .h reset
    .h parse -final {<textarea rows=3 cols=10></textarea><input size=20><font size=+1>x</font><ol type=I><li>x</ol>}
    list [expr {[[.h search textarea -index 0] property width] ne "auto"}] \
         [expr {[[.h search input -index 0] property width] ne "auto"}] \
         [[.h search font -index 0] property font-size] \
         [[.h search ol -index 0] property list-style-type]
} {1 1 13.000pts upper-roman}
check stylecmd-edits-tree {
    .h reset
    catch {destroy .h.f}
    frame .h.f -width 60 -height 20
    .h parse -final {<div><p id=a>x</p><p id=b>y</p></div>}
    [.h search #a -index 0] replace .h.f -stylecmd {[.h search div -index 0] destroy; error styleboom}
    .h _relayout
    update
    set r [list $::bgerrors [llength [.h search p]]]
    set ::bgerrors {}
    set r
} {styleboom 0}
check no-bgerrors {set ::bgerrors} {}
done
