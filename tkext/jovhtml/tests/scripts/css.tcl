# css.tcl -- CSS in the widget: selector matching and shorthand expansion
# against Chromium's answers (written by css_oracle.py), search options and
# errors, the grammar's recovery, @import/@media, and script safety.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }

html .h
set f [open [file join $::env(HTML_TESTS) corpus css_fixture.html] r]
set fixture [read $f]
close $f
.h parse -final $fixture

proc elements {n} {
    set out {}
    foreach c [$n children] {
        if {[$c tag] eq ""} continue
        lappend out $c
        lappend out {*}[elements $c]
    }
    return $out
}
set body [lindex [[.h node] children] 1]
set all [elements $body]
proc norm {v} {
    # 1.00px -> 1px
    if {[regexp {^(-?[0-9.]+)([a-z%]*)$} $v -> n u]} {
        return "[expr {$n == int($n) ? int($n) : $n}]$u"
    }
    return $v
}

set nsel 0
set ndecl 0
set f [open $::env(HTML_CSS_ORACLE) r]
while {[gets $f line] >= 0} {
    set kind [lindex $line 0]
    set text [binary decode hex [lindex $line 1]]
    if {$kind eq "sel"} {
        incr nsel
        set want [lrange $line 2 end]
        set got [lsearch -all -inline -not [lmap n [.h search $text] {lsearch -exact $all $n}] -1]
        check "select {$text}" [list set _ $got] $want
    } else {
        incr ndecl
        lassign $line - - prop want
        set want [string map {_ { }} $want]
        .h reset
        .h parse -final "<span style=\"$text\">x</span>"
        set span [lindex [[lindex [[.h node] children] 1] children] 0]
        # A generic family name is stored as the family chosen for it.
        if {$prop eq "font-family"} {
            set want [string map {serif Times sans-serif Helvetica monospace Courier} $want]
        }
        check "shorthand {$text} $prop" [list norm [$span property -inline $prop]] $want
    }
}
close $f
check oracle-size "expr {$nsel >= 18 && $ndecl >= 10}" 1
check family-choice {
    .h reset
    .h parse -final {<p style="font-family: Nonexistent, serif">x</p><p style="font-family: 'DEJAVU SANS'">y</p>}
    lmap p [.h search p] {$p property -inline font-family}
} {Times {dejavu sans}}

# The Parts' own rules where browsers differ.
proc inline {decl {mode standards}} {
    .h configure -mode $mode
    .h reset
    .h parse -final "<span style=\"$decl\">x</span>"
    set span [lindex [[lindex [[.h node] children] 1] children] 0]
    set r [lmap {k v} [$span property -inline] {list $k [norm $v]}]
    .h configure -mode standards
    return [join $r]
}
foreach {name script expected} {
    margin-five {inline "margin: 1px 2px 3px 4px 5px"} {margin-top 1px margin-right 2px margin-bottom 3px margin-left 4px}
    border-two-styles {inline "border: 1px solid red solid"} {}
    font-no-size {inline "font: bold Arial"} {}
    border-quirks {lrange [inline "border-top: 2 solid red" quirks] 0 5} {border-top-color red border-top-width 2 border-top-style solid}
    border-standards {inline "border-top: 2 solid red"} {}
    background-top {inline "background: url(x.png) top"} {background-image url(x.png) background-attachment scroll background-color transparent background-repeat repeat background-position-x 50% background-position-y 0%}
    background-left-right {inline "background: left right"} {}
    background-position-top-10 {inline "background-position: top 10px"} {}
    list-style-square {inline "list-style: square"} {list-style-type square list-style-position {} list-style-image {}}
    inline-unknown {.h reset; .h parse -final {<p>x}; [.h search p -index 0] property -inline nosuch} {error {No such property: nosuch}}
} {
    check $name $script $expected
}

# search options and errors.
.h reset
.h parse {<div id=d><p>a</p><ul><li>x<li>y</ul></div><p>b</p>}
set d [.h search #d -index 0]
foreach {name script expected} {
    search-index-big {.h search p -index 1000} {}
    search-exclusive {.h search p -length -index 0} {error {options -length and -index are mutually exclusive}}
    search-bad {.h search {p[}} {error {Bad css selector: "p["}}
    search-usage {.h search} {error {wrong # args: should be ".h search CSS-SELECTOR ?OPTIONS?"}}
    search-noarg {.h search p -index} {error {option requires an argument: -index}}
    search-root {llength [.h search p -root $d]} 1
    search-root-empty {llength [.h search p -root {}]} 2
    search-root-unknown {.h search p -root ::nosuch} {error {no such node: ::nosuch}}
    search-length {.h search li -length} 2
    search-length-cached {.h search li -length} 2
    search-after-parse {.h parse "<ul><li>z</ul>"; .h search li -length} 3
} {
    check $name [string map [list {$d} $d] $script] $expected
}

# The grammar.
proc rules {css args} {
    .h reset
    set before [llength [.h _styleconfig]]
    .h style {*}$args $css
    lrange [.h _styleconfig] $before end
}
foreach {name script expected} {
    group {llength [rules {h1, h2 {color:red}}]} 2
    no-selector {llength [rules {{color:red}}]} 0
    double-semicolon {lindex [rules {p{color:red;;color:blue}}] 0 1} {color:red; color:blue}
    errorvar {rules {p{color:red;;color:blue}} -errorvar ::E; list [llength $::E] [string is integer -strict [lindex $::E 0]]} {2 1}
    errorvar-empty {.h style -errorvar ::E2 {}; set ::E2} {}
    double-colon-pseudo {llength [rules {a::hover{color:red}}]} 0
    lang {llength [rules {p:lang(en){color:red}}]} 0
    hover-active {lindex [rules {a:hover:active{color:red}}] 0 0} {a:hover:active}
    class-digit {llength [rules {.5x{color:red} #-1{color:red} .-x{color:red}}]} 1
    media-print {llength [rules {@media print { p {color:red} }}]} 0
    media-screen {llength [rules {@media screen, print { p {color:red} }}]} 1
    bad-id {.h style -id nobody {p{}}} {error {Bad style-sheet-id: nobody}}
    origin-text {lindex [rules {p{color:red !important}} -id user.x] 0 2} {user.x (!important)}
    attr-text {lindex [rules {a[href="x"] > b[c~=d] + i[lang|=en] {color:red}}] 0 0} {a[href="x"] > b[c~="d"] + i[lang|="en"]}
} {
    check $name $script $expected
}
check import-order {
    set ::imports {}
    .h reset
    .h style -importcmd {lappend ::imports} {@import "a.css"; @import url(b.css) screen; @import "c.css" print; p{} @import "d.css";}
    set ::imports
} {a.css b.css}
check urlcmd-error {
    set ::bgerrors {}
    .h reset
    .h style -urlcmd {error boom} {p{background-image:url(x.png)}}
    update
    list [lindex [rules {} ] 0] $::bgerrors [string match *boom* [.h _styleconfig]]
} {{} boom 0}

# Scripts never run from author sheets or style attributes.
check tcl-in-author {
    unset -nocomplain ::pwned
    .h reset
    .h style {p{width:tcl(set ::pwned 1)}}
    .h parse -final {<p style="width:tcl(set ::pwned 1)">x}
    .h _force
    update
    list [info exists ::pwned] [string match *pwned* [.h _styleconfig]] [[.h search p -index 0] property -inline]
} {0 0 {}}
check no-bgerrors-left {llength $::bgerrors} 1
done
