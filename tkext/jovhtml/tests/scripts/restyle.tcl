# restyle.tcl -- restyling only what an edit touches. Each case edits two
# widgets holding the same document: in .h, with the log on, the elements
# the style pass computed again are compared with the exact set the edit
# may affect; in .f (log off: filtered matching, shared records) the
# computed values of every element, its :before and :after, its dynamic
# selectors and stacking node are compared with a full restyle of the same
# document. Run by check_html_restyle.sh.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }

set sheet {
    .hot span { color: red }
    .kid > p { margin-left: 3px }
    .mark + p { font-weight: bold }
    .mark + p em { color: purple }
    li:first-child { color: green }
    li:last-child { color: blue }
    #d2.wide em { padding-left: 4px }
    #k1 p { padding-top: 2px }
    [data-x] em { font-style: italic }
    [data-y="on"] > p { padding-right: 5px }
    .big { font-size: 20px }
    .lone { text-decoration: underline }
    .pos { position: relative; z-index: 2 }
    .flt { float: left }
    .pre:before { content: "[" }
    .post:after { content: "]" }
    .a p:hover { color: orange }
    .q b { color: attr(data-col x div) }
    .none { display: none }
    .fix { position: fixed; top: 0 }
    .cnt { counter-reset: n }
    .cnt li:before { content: counter(n) ". "; counter-increment: n }
}
set doc {<!DOCTYPE html><html><body>
<div id="d3" class="q" data-col="red"><b id="b1">b</b><i id="i1">i</i></div>
<div id="d1" class="a">
  <p id="p1">one <span id="s1">s</span></p>
  <p id="p2">two <em id="e0">e</em></p>
  <h2 id="h">h</h2>
  <p id="p3" class="c">three <em id="e2">x</em></p>
  <ul id="u"><li id="l1">1</li><li id="l2">2</li><li id="l3">3</li></ul>
</div>
<div id="d2"><em id="e1">e</em><p id="p4">four</p></div>
</body></html>}

foreach w {.h .f} {
    html $w -width 400 -height 300
    $w style $sheet
    $w parse -final $doc
    $w _force
}
pack .h .f
update

# The element whose id is $id in widget $w.
proc byId {w id} { lindex [$w search "#$id"] 0 }

# Every element below node in document order.
proc elements {node} {
    set out {}
    if {[$node tag] eq ""} { return $out }
    lappend out $node
    foreach c [$node children] { lappend out {*}[elements $c] }
    return $out
}

# The name a test uses for an element: its id, else its tag.
proc nameOf {node} {
    set id [$node attribute -default {} id]
    expr {$id ne "" ? $id : [$node tag]}
}

# What the widget shows of every element's style.
proc snapshot {w} {
    set out {}
    foreach n [elements [$w node]] {
        set stacking [$n stacking]
        lappend out [nameOf $n] [$n property] [$n property -before] [$n property -after] \
            [$n dynamic conditions] [expr {$stacking eq "" ? "" : [nameOf $stacking]}]
    }
    return $out
}

# The elements the next style pass of .h computes (sorted names).
proc restyledBy {script} {
    set ::L {}
    .h configure -logcmd {apply {{s m} {
        if {$s eq "STYLEENGINE" && [regexp {^(\S+) matched \d+/\d+ selectors$} $m -> n]} { lappend ::L $n }
    }}}
    uplevel #0 $script
    .h _force
    .h configure -logcmd {}
    set names {}
    foreach n $::L { lappend names [nameOf $n] }
    lsort -unique $names
}

# Runs edit (a script with %W for the widget) in both widgets; answers the
# elements .h restyled and whether .f after the edit equals .f restyled
# from scratch.
proc restyleCase {edit} {
    set restyled [restyledBy [string map {%W .h} $edit]]
    uplevel #0 [string map {%W .f} $edit]
    .f _force
    set incremental [snapshot .f]
    .f _relayout
    .f _force
    set full [snapshot .f]
    set same [expr {$incremental eq $full}]
    if {!$same} {
        foreach {a b} [list $incremental $full] {}
        foreach x $incremental y $full {
            if {$x ne $y} { puts stderr "  differs: $x\n  full:    $y"; break }
        }
    }
    list $restyled $same
}

# The two widgets agree before any edit.
check start-equal {expr {[snapshot .h] eq [snapshot .f]}} 1

# name, edit, the elements restyled. A change reaches past its element
# only when a rule tests what changed on an ancestor (descendants) or an
# earlier sibling (later siblings); an element whose style changed has its
# children computed again. b1 takes its colour from an attribute of its
# <div> through attr(): a change of d3 restyles it too.
foreach {name edit restyled} {
    self-only       {[byId %W p2] attribute class lone}
    {e0 p2}
    unrelated-attr  {[byId %W l2] attribute title x}
    {l2}
    unused-class    {[byId %W d2] attribute class nothing}
    {d2}
    ancestor-class  {[byId %W d2] attribute class hot}
    {d2 e1 p4}
    ancestor-class-kept {[byId %W d2] attribute class {hot nothing}}
    {d2}
    ancestor-class-wide {[byId %W d1] attribute class {a hot}}
    {d1 e0 e2 h l1 l2 l3 p1 p2 p3 s1 u}
    ancestor-id-class {[byId %W d2] attribute class {hot wide}}
    {d2 e1 p4}
    ancestor-id     {[byId %W d1] attribute id k1}
    {e0 e2 h k1 l1 l2 l3 p1 p2 p3 s1 u}
    ancestor-id-back {[byId %W k1] attribute id d1}
    {d1 e0 e2 h l1 l2 l3 p1 p2 p3 s1 u}
    ancestor-attr   {[byId %W d2] attribute data-x 1}
    {d2 e1 p4}
    ancestor-attr-value {[byId %W d2] attribute data-y on}
    {d2 e1 p4}
    child-class     {[byId %W d2] attribute class {hot wide kid}}
    {d2 e1 p4}
    sibling-class   {[byId %W h] attribute class mark}
    {e2 h l1 l2 l3 p3 u}
    sibling-class-off {[byId %W h] attribute class {}}
    {e2 h l1 l2 l3 p3 u}
    inherited       {[byId %W p1] attribute class big}
    {p1 s1}
    not-inherited   {[byId %W d2] attribute class {hot wide kid lone}}
    {d2 e1 p4}
    position        {[byId %W p1] attribute class {big pos}}
    {p1 s1}
    float           {[byId %W p3] attribute class {c flt}}
    {e2 p3}
    before          {[byId %W p4] attribute class pre}
    {p4}
    after           {[byId %W l2] attribute class post}
    {l2}
    hidden          {[byId %W e1] attribute class none}
    {e1}
    style-attr      {[byId %W l1] attribute style {color: teal}}
    {l1}
    ancestor-attr-value-script {[byId %W d3] attribute data-col blue}
    {b1 d3}
    relayout-style  {%W _relayout -style [byId %W p2]}
    {e0 e2 h l1 l2 l3 p2 p3 u}
    insert-first    {set n [%W fragment {<li id="l0">0</li>}]; [byId %W u] insert -before [byId %W l1] $n}
    {l0 l1 l2 l3 u}
    remove-last     {[byId %W u] remove [byId %W l3]}
    {l0 l1 l2 u}
    counters        {[byId %W u] attribute class cnt}
    {l0 l1 l2 u}
    counters-in-use {[byId %W l1] attribute title y}
    {l1}
    counters-insert {[byId %W u] insert [%W fragment {<li id="l4">4</li>}]}
    {l0 l1 l2 l4 u}
    fixed           {[byId %W e1] attribute class fix}
    {e1}
    fixed-in-use    {[byId %W l2] attribute title z}
    {l2}
} {
    check restyle-$name [list restyleCase $edit] [list $restyled 1]
}

# The counters of the list run through the inserted item.
check counter-values {
    lmap id {l0 l1 l2 l4} { [byId .f $id] property -before content }
} {{1. } {2. } {3. } {4. }}

# Every later edit also agrees between the two widgets.
check end-equal {expr {[snapshot .h] eq [snapshot .f]}} 1

# A class change on <html>, as the benchmark makes it: every element whose
# rule names the class is restyled, with the same values as a full pass.
check root-class {
    .h style {.root p { padding-bottom: 7px }}
    .f style {.root p { padding-bottom: 7px }}
    .h _force
    .f _force
    lindex [restyleCase {[%W node] attribute class root}] 1
} 1
check root-class-values {
    [byId .f p4] property padding-bottom
} 7px

check no-background-errors {set ::bgerrors} {}
done
