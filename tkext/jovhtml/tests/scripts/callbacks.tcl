# callbacks.tcl KIND ACTION -- one case of check_html_callbacks.sh: a
# callback of the widget (KIND) runs ACTION on the widget from inside the
# step that called it. The case passes when the engine gets through the
# step and the following updates, and the action's effect is there after.
#
# KIND: logstyle loglayout image bgimage imagedelete configurecmd
#       replacedelete nodehandler parsehandler yscroll xscroll configure
# ACTION: destroy reset text attribute delete update mixed
# (mixed: options, style, relayout, a query that lays out, a node inserted
# from a fragment, a resize seen by an update)
package require Tk
package require Jovhtml
lassign [lrange $argv 1 end] kind action

set doc {<div id=d><p id=a>alpha <span id=s>x</span> <img src=a.png></p>
<p id=gone>gone</p><div style="background-image:url(b.png);height:40px">bg</div><b>end</b></div>}

set ::acted 0
proc act {} {
    if {[incr ::acted] > 1} return
    switch -- $::action {
        destroy { destroy .h }
        reset { .h reset; .h parse -final {<p>fresh</p>} }
        text { [lindex [[lindex [.h search #a] 0] children] 0] text set edited }
        attribute { [lindex [.h search #a] 0] attribute class edited }
        delete { [lindex [.h search #gone] 0] destroy }
        update { update }
        mixed {
            .h configure -fontscale 1.1
            .h style {p { color: red }}
            .h _relayout
            .h bbox
            .h _force
            [lindex [.h search #a] 0] insert [.h fragment {<i>inserted</i>}]
            wm geometry . 520x380
            update
        }
        default { error "unknown action $::action" }
    }
}
proc photo {} { image create photo -width 8 -height 8 }

html .h -width 300 -height 200
pack .h
update

switch -- $kind {
    logstyle { .h configure -logcmd {apply {{s m} {if {$s eq "STYLEENGINE"} act}}} }
    loglayout {
        # Deep in the walk: every ancestor's layout is under way.
        .h configure -logcmd {apply {{s m} {
            if {$s eq "LAYOUTENGINE" && [string match "*Layout as type: TEXT*" $m]} act
        }}}
    }
    image { .h configure -imagecmd {apply {{u} {if {$u eq "a.png"} act; photo}}} }
    bgimage { .h configure -imagecmd {apply {{u} {if {$u eq "b.png"} act; photo}}} }
    imagedelete {
        .h configure -imagecache 0 -imagecmd {apply {{u} {
            list [photo] {apply {{n} {act; image delete $n}}}
        }}}
    }
    configurecmd - replacedelete - yscroll - xscroll - configure {
        .h configure -imagecmd {apply {{u} photo}}
    }
    nodehandler { .h handler node b {apply {{n} act}} }
    parsehandler { .h handler parse b {apply {{n pos} act}} }
    default { error "unknown kind $kind" }
}

.h parse -final $doc
switch -- $kind {
    configurecmd {
        frame .f -width 30 -height 20
        [lindex [.h search #s] 0] replace .f -configurecmd {apply {{d} {act; return 0}}}
    }
    replacedelete {
        frame .f -width 30 -height 20
        [lindex [.h search #s] 0] replace .f -deletecmd act
    }
    yscroll { .h configure -yscrollcommand {apply {args act}} }
    xscroll { .h configure -xscrollcommand {apply {args act}} }
}
update
switch -- $kind {
    imagedelete {
        # Without the cache an image goes once no display list holds it;
        # at the latest the document's images go with the document.
        if {!$::acted} {
            .h reset
            .h parse -final {<p>after</p>}
            update
        }
    }
    replacedelete {
        [lindex [.h search #s] 0] replace {}
        update
    }
    configure {
        bind .h <Configure> act
        .h configure -width 420 -height 260
        update
    }
}
update
if {[winfo exists .h]} { .h _force }
update

if {!$::acted} { error "$kind: the callback never ran" }
set text [expr {[winfo exists .h] ? [.h text text] : ""}]
switch -- $action {
    destroy {
        if {[winfo exists .h] || [info commands .h] ne ""} { error "the widget is still there" }
    }
    reset {
        if {![string match *fresh* $text] || [string match *gone* $text]} { error "not reset: $text" }
    }
    text {
        if {![string match *edited* $text]} { error "text not changed: $text" }
    }
    attribute {
        if {[llength [.h search p.edited]] != 1} { error "attribute not set" }
    }
    delete {
        if {[string match *gone* $text] || [llength [.h search #gone]] != 0} { error "node not deleted: $text" }
    }
    update {
        if {![winfo exists .h] || ![string match *alpha* $text]} { error "document lost: $text" }
    }
    mixed {
        if {![string match *inserted* $text] || [.h cget -fontscale] != 1.1} { error "edits lost: $text" }
    }
}
