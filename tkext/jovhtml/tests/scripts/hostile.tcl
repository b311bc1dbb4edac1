# hostile.tcl -- one hostile input per run (the case is the first argument),
# each of which once hung the engine, used memory without bound, ran out of
# stack or ended it with an X error. Run by check_html_hostile.sh, which
# bounds each run in time: reaching the end of a case is the test, its
# checks say it did the work. Prints "N passed, N failed" like every Tcl
# check.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }

html .h -width 800 -height 600
pack .h
update

proc loadDoc {doc} {
    .h reset
    .h parse -final $doc
    .h _force
    update
}

# Elements under the document's root and the depth of the deepest, walked
# breadth first without recursion.
proc treeShape {tag} {
    set n 0
    set depth 0
    set level [list [.h node]]
    while {[llength $level]} {
        set next {}
        foreach node $level {
            if {[$node tag] eq $tag} { incr n }
            lappend next {*}[$node children]
        }
        if {[llength $next]} { incr depth }
        set level $next
    }
    list $n $depth
}

# Peak resident memory of this process in megabytes.
proc peakMegabytes {} {
    set f [open /proc/self/status r]
    set status [read $f]
    close $f
    regexp {VmHWM:\s*(\d+)} $status -> kb
    return [expr {$kb / 1024}]
}

proc onePixel {uri} {
    set p [image create photo -width 1 -height 1]
    $p put red -to 0 0 1 1
    return $p
}

switch -- [lindex $argv 1] {
    css {
        # Nested unclosed functions once made the tokenizer take time
        # exponential in their number.
        set sample [binary decode base64 OTLUKNE5MtQo0ShFKNAo/wTSKNEyayjQKGvR0dHR0dHR0dHR0dHR0dHR0dHR0dHR0SjQKP8E0ijRMmso0P//]
        set longer $sample[string repeat "k(\xd0(\xd1" 40]
        set wide "p{color:red}\n[string repeat {a( } 34000]"
        set nested "[string repeat {f(} 25000][string repeat {)} 25000]{color:red} p{color:green}"
        set mixed [string repeat "x{y:rgb(1,2,3} /*(*/ \"(\" '(' url( \\( " 1700]
        foreach {name sheet} [list sample $sample longer $longer wide $wide nested $nested mixed $mixed] {
            check "style sheet $name ([string length $sheet] bytes) is read" {
                .h reset
                .h style $::sheet
                .h parse -final <p>x
                .h _force
                llength [.h search p]
            } 1
        }
        check "rules before hostile ones and later sheets still apply" {
            .h reset
            .h style "p{color:green} [string repeat {g(h(} 20000] div{color:blue}"
            .h style "div{color:red}"
            .h parse -final {<p>x</p><div>y</div>}
            list [[.h search p -index 0] property color] [[.h search div -index 0] property color]
        } {green red}
    }
    div - b {
        # Every start tag once walked all its open ancestors, and style,
        # layout and paint recursed once per level.
        set tag [lindex $argv 1]
        set n 100000
        # Nested <div> closed at the end; <b> never closed.
        set close [expr {$tag eq "div" ? [string repeat </div> $n] : ""}]
        loadDoc "<!DOCTYPE html><body>[string repeat <$tag>x $n]$close"
        lassign [treeShape $tag] count depth
        check "all $n <$tag> elements are in the tree" {set count} $n
        check "the tree stops nesting at the documented depth ($depth)" {expr {$depth <= 258}} 1
        .h yview moveto 1
        update
        check "the document was laid out" {expr {[lindex [.h bbox] 3] > 1000}} 1
    }
    bigimage {
        # The scaled copy of a 1 x 1 image was once made at the size the
        # document asked for (99999 x 99999: 40 GB).
        .h configure -imagecmd onePixel
        loadDoc {<body style="margin:0"><img src=a width=99999 height=99999>}
        .h yview moveto 0.5
        update
        set img [.h image]
        check "the image is laid out at the size asked for" {lindex [.h bbox] 2} 99999
        check "the visible part of the image is drawn" {$::img get 400 300} {255 0 0}
        image delete $img
        if {![info exists ::env(VORN_SANITIZER)]} {
            check "peak memory stays under 300 MB" {expr {[peakMegabytes] < 300}} 1
        }
    }
    wideimage {
        # Sizes beyond the X server's limits once ended the engine with an
        # X error (pixmaps are at most 32767 pixels a side).
        .h configure -imagecmd onePixel
        foreach pixmapify {0 1} {
            .h configure -imagepixmapify $pixmapify
            foreach {w h} {100000 10 10 100000 40000 40000 32768 2} {
                loadDoc "<body style=\"margin:0\"><img style=\"display:block\" src=a width=$w height=$h>"
                .h xview moveto 0.5
                .h yview moveto 0.5
                update
                check "img $w x $h (pixmaps $pixmapify) is drawn" {
                    set img [.h image]
                    set c [$img get 5 1]
                    image delete $img
                    set c
                } {255 0 0}
            }
        }
    }
    fontnest {
        # Font sizes that grow with nesting once reached Xft at sizes the X
        # server refused (BadLength) while scrolling.
        set n 60
        .h reset
        .h style {code{font-size:120%}}
        .h parse -final [string repeat <code>x $n]
        .h _force
        update
        for {set i 0} {$i <= 20} {incr i} {
            .h yview moveto [expr {$i / 20.0}]
            update
        }
        check "the page scrolls to the end" {.h yview moveto 1; update; lindex [.h yview] 1} 1.0
        check "the end of the page is drawn" {
            set img [.h image]
            set w [image width $img]
            image delete $img
            set w
        } 800
    }
    insert {
        # Trees that scripts build by moving nodes go as deep as layout
        # does and no deeper (the recursion of style and layout once ran
        # out of stack at some ten thousand levels).
        .h reset
        .h parse -final {<div id=a>x</div>}
        set node [.h search #a -index 0]
        set levels 4
        set message ""
        while {$levels < 2100} {
            set child [lindex [.h fragment <div>y</div>] 0]
            if {[catch {$node insert $child} message]} break
            set node $child
            incr levels
        }
        check "inserting stops at the documented depth" {list $levels $message} [list 2000 \
            "cannot insert $child into $node: the tree would nest deeper than 2000 levels"]
        .h _force
        update
        check "the deep tree is laid out" {expr {[lindex [.h bbox] 3] > 1000}} 1
    }
    implicitcell {
        # Text of a table row outside its cells is laid out as a cell of
        # its own, around a node that lives only while the cell is laid
        # out. Preformatted blanks that start such text once made an item
        # of that node, which the paint that follows layout read after the
        # node was gone (the sanitizer build reported a use after free).
        # The document is the fuzzer's input that found it.
        .h reset
        .h parse -final [encoding convertfrom utf-8 [binary decode base64 {
            PHRhYmxl6urq6urq6urq6urq6urq6urq6urq6nA+YTxjb2RlPjt0b3A6ODJweCI+eDwvZGl2PmU+Y3Yg
            c3R5bGU9InBvc2l0aW9uOmFic29sdXRlO3RvcDo5MHB4Ij54PGkvZHY+QnRxYmxlPjxwPj48dGFibGUg
            L3N0eWxzdHlsaHQ9NTA+PHByZT5wcmUgIOLi4uI8dGFibGU+IHRlPGNvZGU8dHI+PHRkPjE8L3RkPjwv
            dHI+PC90YWJsZT4=
        }]]
        .h _force
        update
        check "the document is laid out" {expr {[lindex [.h bbox] 3] > 0}} 1
    }
    default {
        error "no such case: [lindex $argv 1]"
    }
}
check "no background errors" {set ::bgerrors} {}
done
