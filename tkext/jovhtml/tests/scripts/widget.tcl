# widget.tcl -- the html widget shell: package entry, helper commands,
# options, deferred work, scrolling, pointer events, the image cache and
# widget life cycles. Run by check_html_widget.sh in the engine on Xvfb.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }

check require-tk {package require Tk; expr {[package require Jovhtml] eq [package versions Jovhtml]}} 1
check version {::jovhtml::version} [package versions Jovhtml]
check version-args {::jovhtml::version x} {error {wrong # args: should be "::jovhtml::version"}}
check htmlstyle-usage {::jovhtml::htmlstyle -foo} {error {wrong # args: should be "::jovhtml::htmlstyle ?-quirks?"}}
check htmlstyle-quirks {
    set d [::jovhtml::htmlstyle]
    set q [::jovhtml::htmlstyle -quirks]
    expr {$d ne "" && [string first $d $q] == 0 && [string length $q] > [string length $d]}
} 1
check info-loaded {expr {[lsearch -exact [info loaded] {{} Jovhtml}] >= 0}} 1

# Offsets, clamped to the string.
foreach {name script expected} {
    byte-1 {::jovhtml::byteoffset "aé b" 3} 4
    char-1 {::jovhtml::charoffset "aé b" 4} 3
    byte-high {::jovhtml::byteoffset "aé b" 99} 5
    byte-low {::jovhtml::byteoffset "aé b" -5} 0
    char-high {::jovhtml::charoffset "aé b" 99} 4
    char-low {::jovhtml::charoffset "aé b" -5} 0
    byte-usage {::jovhtml::byteoffset x} {error {wrong # args: should be "::jovhtml::byteoffset STRING CHAR-OFFSET"}}
    byte-int {::jovhtml::byteoffset x y} {error {expected integer but got "y"}}
} {
    check $name $script $expected
}

# Offsets against Python, on the cases the shell check generated.
if {[info exists ::env(HTML_OFFSETS)]} {
    set f [open $::env(HTML_OFFSETS) r]
    fconfigure $f -encoding utf-8
    set bad 0
    set n 0
    while {[gets $f line] >= 0} {
        lassign $line s k bytes n2 chars
        incr n
        if {[::jovhtml::byteoffset $s $k] != $bytes || [::jovhtml::charoffset $s $n2] != $chars} {
            incr bad
        }
    }
    close $f
    check offsets-python "list $n $bad" {200 0}
}

# swproc.
swproc p {a {b 1} {c 0 1}} {list $a $b $c}
foreach {name script expected} {
    swproc-options {p -b 5 -c x} {x 5 1}
    swproc-defaults {p y} {y 1 0}
    swproc-leading {p y -c} {y 1 1}
    swproc-insufficient {p} {error {Insufficient args}}
    swproc-unknown {p -z 1 x} {error {No such option: -z}}
    swproc-noarg {p -b} {error {Option "-b"requires an argument}}
    swproc-bad-spec {swproc q {{a b c d}} {}; q} {error {bad argument spec "a b c d": must be NAME, NAME DEFAULT, or NAME DEFAULT SWITCH-VALUE}}
    swproc-empty-spec {swproc q {{}} {}; q} {error {bad argument spec "": must be NAME, NAME DEFAULT, or NAME DEFAULT SWITCH-VALUE}}
} {
    check $name $script $expected
}

# Options. (zoom-huge: a zoom of 1e308 once made font pixels INT_MIN and
# overflowed the line height; zoom-huge-scrollbars: a zoom of 1e10 once sized
# an overflow box's scrollbars past X's 16 bits, a fatal X error.)
html .h
pack .h -fill both -expand 1
update
foreach {name script expected} {
    width-default {.h cget -width} 800
    height-default {.h cget -height} 600
    width-negative {.h configure -width -5; .h cget -width} 0
    width-nan-result {set v nan; catch {.h configure -zoom $v}; list [.h configure -width $v] [.h cget -width]} {{} 0}
    fonttable-bad {.h configure -fonttable {1 2 3}} {error {expected list of 7 integers but got "1 2 3"}}
    fonttable-kept {.h cget -fonttable} {8 9 10 11 13 15 17}
    fonttable-good {.h configure -fonttable {1 2 3 4 5 6 7}; .h cget -fonttable} {1 2 3 4 5 6 7}
    cget-unknown {.h cget -nosuch} {error {unknown option "-nosuch"}}
    mode-bad {.h configure -mode foo} {error {bad mode "foo": must be quirks, almost standards, or standards}}
    mode-kept {.h cget -mode} standards
    zoom-huge {.h parse -final {<p>a <b>b</b></p>}; .h configure -zoom 1e308; .h _force; set h [lindex [.h bbox] 3]; .h configure -zoom 1.0; .h reset; expr {$h > 0}} 1
    zoom-huge-scrollbars {.h parse -final {<div style='overflow:scroll;height:40px'>x</div>}; .h configure -zoom 1e10; .h _force; update; .h configure -zoom 1.0; .h reset; update; set x ok} ok
    rollback {catch {.h configure -zoom 2.0 -fonttable x}; .h cget -zoom} 1.0
    timercmd {.h configure -timercmd {puts x}; .h cget -timercmd} {puts x}
    relayout-bad {.h _relayout -foo x} {error {Bad option "-foo": must be -layout or -style}}
    subcommand-bad {.h frob} {error {bad sub-command "frob": must be bbox, cget, configure, fragment, handler, image, node, parse, preload, reset, search, style, tag, text, write, xview, yview, _delay, _force, _images, _lazylayout, _primitives, _relayout, _styleconfig, or _stylereport}}
    subcommand-none {.h} {error {wrong # args: should be ".h SUB-COMMAND"}}
    create-usage {html} {error {wrong # args: should be "html WINDOW-PATH ?OPTIONS?"}}
    create-bad {list [catch {html .x -zoom bad}] [winfo exists .x] [info commands .x]} {1 0 {}}
} {
    check $name $script $expected
}
.h configure -width 800 -fonttable {8 9 10 11 13 15 17}

# Deferred work is batched into one idle run.
.h parse -final {<p>one</p><div>two</div>}
set ::L {}
proc logit {subject message} { lappend ::L [list $subject $message] }
.h configure -logcmd logit
update
set ::L {}
check batch-one-callback {
    .h _relayout
    .h _relayout
    update idletasks
    set cb [lsearch -all -inline -index 0 $::L CALLBACK]
    list [llength $cb] [string match "*Style*Layout*" [lindex $cb 0 1]]
} {1 1}
check force-damage-only {
    update
    set ::L {}
    .h _force
    llength [lsearch -all -inline -index 0 $::L CALLBACK]
} 0
check delay-once {
    update
    set ::L {}
    .h _relayout
    .h _delay 50
    after 200 {set ::waited 1}
    vwait ::waited
    llength [lsearch -all -inline -index 0 $::L CALLBACK]
} 1
check pending-restyle-merge {
    update
    set ::L {}
    set body [lindex [[.h node] children] 1]
    lassign [$body children] p div
    .h _relayout -style [lindex [$div children] 0]
    .h _relayout -style [lindex [$p children] 0]
    update idletasks
    set cb [lindex [lsearch -all -inline -index 0 $::L CALLBACK] 0 1]
    regexp {pRestyle=(\S+)} $cb -> pending
    string equal $pending $p
} 1
.h configure -logcmd {}
.h reset

# Scrolling an empty document.
foreach {name script expected} {
    yview-empty {lmap v [.h yview] {expr {$v}}} {0.0 1.0}
    yview-moveto {.h yview moveto 2.0; update; lmap v [.h yview] {expr {$v}}} {0.0 1.0}
    xview-empty {lmap v [.h xview] {expr {$v}}} {0.0 1.0}
    yview-bad {.h yview scroll x units} {error {expected integer but got "x"}}
    yview-notnode {.h yview frob} {error {no such node: frob}}
    yview-node {.h yview ::nosuch} {error {no such node: ::nosuch}}
} {
    check $name $script $expected
}
check yscrollcommand-error {
    set ::bgerrors {}
    set ::calls 0
    proc failing {args} {incr ::calls; error boom}
    .h configure -yscrollcommand failing
    .h yview moveto 0
    update
    .h yview moveto 0
    update
    list [expr {$::calls >= 2}] [lindex $::bgerrors 0]
} {1 boom}
.h configure -yscrollcommand {}

# Bindings and pointer events in widget coordinates.
check wheel-binding {bind Html <ButtonPress-4>} {%W yview scroll -4 units}
check wheel-binding-5 {bind Html <ButtonPress-5>} {%W yview scroll 4 units}
check button-forwarded {
    set ::xy {}
    bind .h <ButtonPress-1> {set ::xy "%x %y"}
    event generate .h.document <ButtonPress-1> -x 30 -y 40
    update
    set ::xy
} {30 40}
check motion-forwarded {
    set ::m {}
    bind .h <Motion> {set ::m "%W %x %y"}
    event generate .h.document <Motion> -x 5 -y 6
    update
    set ::m
} {.h 5 6}

# The image cache.
image create photo img1 -width 40 -height 30
foreach {name script expected} {
    preload-noimagecmd {set ::calls 0; .h configure -imagecmd {}; .h preload u; .h _images} {}
    preload-usage {.h preload} {error {wrong # args: should be ".h preload URI"}}
} {
    check $name $script $expected
}
proc emptyimage {url} { incr ::calls; return {} }
check preload-empty-again {
    set ::calls 0
    .h configure -imagecmd emptyimage
    .h preload u
    .h preload u
    list $::calls [.h _images]
} {2 {}}
proc withdelete {url} { return [list img1 {lappend ::deleted}] }
check preload-delete-script {
    set ::deleted {}
    html .nocache -imagecache 0 -imagecmd withdelete
    .nocache preload u
    destroy .nocache
    set ::deleted
} img1
image create photo img1 -width 40 -height 30
check imagecmd-bad-value {
    set ::bgerrors {}
    .h configure -imagecmd {list nosuchimage}
    .h preload bad
    update
    set ::bgerrors
} {{-imagecmd returned bad value}}
check imagecmd-error {
    set ::bgerrors {}
    .h configure -imagecmd {error nope}
    .h preload v
    update
    set ::bgerrors
} {nope}
proc keepimage {url} { lappend ::urls $url; return img1 }
check images-rows {
    .h configure -imagecache 1 -imagecmd keepimage
    .h reset
    .h preload u
    set rows [.h _images]
    list [llength $rows] [llength [lindex $rows 0]] [lrange [lindex $rows 0] 0 1] [lrange [lindex $rows 0] 3 6]
} {1 7 {u img1} {40 30 unknown 0}}
# A new widget keeps what it preloads, as a reset one does (it used to
# release it at once and delete the script's image).
check preload-new-widget-keeps {
    set ::bgerrors {}
    set ::urls {}
    html .fresh -imagecmd keepimage
    .fresh preload u
    set kept [list [llength [.fresh _images]] [expr {"img1" in [image names]}]]
    .fresh parse -final {<img src=u>}
    update
    lappend kept $::urls $::bgerrors
    destroy .fresh
    set kept
} {1 1 u {}}
image create photo img1 -width 40 -height 30
check imagecmd-url-one-word {
    set ::urls {}
    unset -nocomplain ::pwned
    .h preload {u[set ::pwned 1]}
    list $::urls [info exists ::pwned]
} {{{u[set ::pwned 1]}} 0}

# Life cycle.
check destroy-in-logcmd {
    html .d
    .d parse -final {<p>x}
    .d configure -logcmd {apply {{s m} {catch {destroy .d}}}}
    .d _relayout
    update
    winfo exists .d
} 0
check log-script-edits-during-style {
    html .e1
    .e1 parse -final {<div><p>a</p><p>b</p></div>}
    .e1 configure -logcmd {apply {{s m} {if {$s eq "STYLEENGINE"} {catch {destroy .e1}}}}}
    .e1 _relayout
    update
    html .e2
    .e2 parse -final {<div><p>a</p><p>b</p></div>}
    .e2 configure -logcmd {apply {{s m} {if {[string match *matches* $m]} {catch {[.e2 search p -index 0] destroy}}}}}
    .e2 _relayout
    update
    set r [list [winfo exists .e1] [winfo exists .e2]]
    destroy .e2
    set r
} {0 1}
check destroy-removes-command {destroy .h; info commands .h} {}
check create-destroy-200 {
    for {set i 0} {$i < 200} {incr i} {
        html .c$i -logcmd {lappend ::ignored}
        .c$i _relayout
        destroy .c$i
    }
    update
    list [winfo children .] [info commands .c*]
} {{} {}}
done
