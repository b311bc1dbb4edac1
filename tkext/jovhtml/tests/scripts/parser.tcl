# parser.tcl -- documents in the html widget: tree shapes against html5lib,
# incremental parsing, character references against Python, parse modes,
# handlers, node commands, tree-edit safety and text tags. Run by
# check_html_parser.sh in the engine on Xvfb.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]
package require Tk
package require Jovhtml

set ::bgerrors {}
proc bgerror {message} { lappend ::bgerrors $message }

html .h
pack .h
update

# The canonical form tree_oracle.py writes for html5lib's trees.
proc collapse {text} { join [regexp -all -inline {\S+} $text] " " }
proc canon {n} {
    set tag [$n tag]
    set attrs {}
    foreach {k v} [$n attribute] { lappend attrs "$k=$v" }
    set attrs [lsort $attrs]
    set parts {}
    set pending ""
    foreach c [$n children] {
        if {[$c tag] eq ""} {
            append pending [$c text -pre]
            continue
        }
        set t [collapse $pending]
        if {$t ne ""} { lappend parts "'$t'" }
        set pending ""
        if {[$c tag] eq "head"} {
            lappend parts "head\[\]"
        } else {
            lappend parts [canon $c]
        }
    }
    set t [collapse $pending]
    if {$t ne ""} { lappend parts "'$t'" }
    set a [expr {[llength $attrs] ? "([join $attrs { }])" : ""}]
    return "$tag$a\[[join $parts { }]\]"
}
proc parseWhole {doc} {
    .h reset
    .h parse -final $doc
    canon [.h node]
}
proc parseBytes {doc} {
    .h reset
    foreach ch [split $doc ""] { .h parse $ch }
    .h parse -final ""
    canon [.h node]
}

# 1-2: the corpus against html5lib, whole and one character per call.
set docs {}
set f [open [file join $::env(HTML_TESTS) corpus tree.txt] r]
fconfigure $f -encoding utf-8
while {[gets $f line] >= 0} {
    if {$line eq "" || [string index $line 0] eq "#"} continue
    lappend docs [string map {\\n \n} $line]
}
close $f
set f [open $::env(HTML_TREES) r]
set want [split [string trimright [read $f] \n] \n]
close $f
check corpus-size {expr {[llength $docs] >= 25 && [llength $docs] == [llength $want]}} 1
set i 0
foreach doc $docs expected $want {
    incr i
    check "html5lib-$i" [list parseWhole $doc] $expected
    check "bytes-$i" [list parseBytes $doc] $expected
}

# 3: character references.
proc refText {text} {
    set n [.h fragment $text]
    set r [$n text -pre]
    $n destroy
    return $r
}
set bad {}
set count 0
set f [open $::env(HTML_ENTITIES) r]
while {[gets $f line] >= 0} {
    lassign $line name code
    incr count
    if {[refText "&$name;"] ne [format %c $code]} { lappend bad $name }
}
close $f
check entities-python "list $count [list $bad]" {252 {}}
foreach {name text expected} {
    ref-mixed {a &lt;b&gt; &amp;c} {a <b> &c}
    ref-numeric {&#65;&#x42;&#X43;} ABC
    ref-unknown {&nosuch;} {&nosuch;}
    ref-space {& b;} {& b;}
    ref-nosemi {&amp} {&amp}
    ref-case {&LT;} {&LT;}
    ref-nosemi-numeric {&#65x;} {Ax;}
} {
    check $name [list refText $text] $expected
}
check ref-quote {scan [refText "&quote;&apos;"] %c%c} {34 39}
check ref-too-big {scan [refText "&#x110000;"] %c} 65533
check ref-surrogate {scan [refText "&#55296;"] %c} 65533
check ref-zero {scan [refText "&#0;"] %c} 65533
check ref-huge {scan [refText "&#99999999999999999999;"] %c} 65533

# 4: parse modes and errors.
proc xmlTree {mode doc} {
    .h configure -parsemode $mode
    set r [parseWhole $doc]
    .h configure -parsemode html
    return $r
}
foreach {name script expected} {
    html-unknown {xmlTree html {<foo>x</foo>}} {html[head[] body['x']]}
    xml-unknown {xmlTree xml {<foo>x</foo>}} {html[head[] body[foo['x']]]}
    xhtml-selfclose {xmlTree xhtml {<p/>y}} {html[head[] body[p[] 'y']]}
    html-br {xmlTree html {a<br/>b}} {html[head[] body['a' br[] 'b']]}
    xml-cdata {xmlTree xml {<x><![CDATA[a<b]]></x>}} {html[head[] body[x['a<b']]]}
    comment {parseWhole {a<!-- x -- y -->b}} {html[head[] body['ab']]}
    comment-open {parseWhole {a<!--x<p>y}} {html[head[] body['a']]}
    textarea-raw {parseWhole "<textarea>\n<b>x</b>\n</textarea>"} {html[head[] body[textarea['<b>x</b>']]]}
    parse-after-final {.h reset; .h parse -final x; .h parse y} {error {Cannot call [.h parse]until after [.h] reset}}
    parse-two {.h reset; .h parse "<p>a"; .h parse "b</p>"; .h parse -final ""; canon [.h node]} {html[head[] body[p['ab']]]}
    handler-unknown {.h handler node foo {}} {error {Unknown tag type: foo}}
    handler-usage {.h handler node p} {error {wrong # args: should be ".h handler node TAG SCRIPT"}}
    handler-no-type {.h handler} {error {wrong # args: should be ".h handler TYPE TAG SCRIPT"}}
    write-wait-outside {.h write wait} {error {Cannot call [write wait] here}}
    write-text-outside {.h write text x} {error {Cannot call [write text] here}}
    write-continue-outside {.h write continue} {error {Cannot call [write continue] here}}
    fragment-usage {.h fragment} {error {wrong # args: should be ".h fragment HTML-TEXT"}}
} {
    check $name $script $expected
}

# 5: handlers.
proc scriptWrite {attrs content} { .h write text "<p>hi</p>" }
check script-write-text {
    .h reset
    .h handler script script scriptWrite
    .h parse -final {<div>a</div><script>x</script><div>b</div>}
    .h handler script script {}
    canon [.h node]
} {html[head[] body[div['a'] p['hi'] div['b']]]}
proc scriptWait {attrs content} { .h write wait }
check script-wait {
    .h reset
    .h handler script script scriptWait
    .h parse -final {<p>a</p><script>x</script><p>b</p>}
    set before [canon [.h node]]
    .h handler script script {}
    .h write continue
    list $before [canon [.h node]]
} {{html[head[] body[p['a']]]} {html[head[] body[p['a'] p['b']]]}}
proc scriptArgs {attrs content} { set ::got [list $attrs $content] }
set ::rawDoc "<script type=\"\[set ::pwned 2\]\">\[set ::pwned 1\]; \$x \{</script>"
set ::rawWant [list [list type {[set ::pwned 2]}] "\[set ::pwned 1\]; \$x \{"]
check script-words {
    unset -nocomplain ::pwned
    .h reset
    .h handler script script scriptArgs
    .h parse -final $::rawDoc
    .h handler script script {}
    list [expr {$::got eq $::rawWant}] [info exists ::pwned]
} {1 0}
check node-handler-loop {
    .h reset
    .h handler node p {apply {{n} {.h reset; .h parse "<p>x</p>"}}}
    set r [catch {.h parse -final "<p>a</p>"} m]
    .h handler node p {}
    list $r $m
} {1 {infinite loop: caused by node-handler calling [reset], [parse].}}
check node-handler-order {
    .h reset
    set ::closed {}
    .h handler node p {apply {{n} {lappend ::closed [$n text -pre][[lindex [$n children] 0] text]}}}
    .h parse -final "<p>a<p>b"
    .h handler node p {}
    set ::closed
} {a b}
check parse-handler {
    .h reset
    set ::seen {}
    .h handler parse div {apply {{n pos} {lappend ::seen [$n tag] $pos}}}
    .h parse -final "ab<div>x</div>"
    .h handler parse div {}
    set ::seen
} {div 2}
check attribute-handler {
    .h reset
    .h parse -final {<p class=a>x</p>}
    set p [lindex [[lindex [[.h node] children] 1] children] 0]
    .h handler attribute p {apply {{n name value} {set ::attr [list $name $value]; error veto}}}
    set r [catch {$p attribute CLASS b} m]
    .h handler attribute p {}
    list $r $m $::attr [$p attribute class]
} {1 veto {class b} a}

# 6: node commands.
proc body {} { lindex [[.h node] children] 1 }
.h reset
.h parse -final {<div id=d><p>one</p><p>two</p></div>}
set d [lindex [[body] children] 0]
set p1 [lindex [$d children] 0]
set p2 [lindex [$d children] 1]
foreach {name script expected} {
    attr-default {$d attribute -default X missing} X
    attr-missing {$d attribute missing} {error {No such attr: missing}}
    attr-list {$d attribute} {id d}
    attr-set {$d attribute title t; $d attribute title} t
    attr-usage {$d attribute a b c d} {error *}
    dynamic-set {$d dynamic set hover} hover
    dynamic-clear {$d dynamic set focus; $d dynamic clear} {}
    dynamic-bad {$d dynamic set blink} {error {Unsupported dynamic CSS flag: blink}}
    dynamic-usage {$d dynamic} {error {wrong # args: should be "$d dynamic set|clear ?flag?"}}
    dynamic-text {[lindex [$p1 children] 0] dynamic set hover} {error {Cannot call method [dynamic] on a text node}}
    override {$d override {color red}} {color red}
    override-text {[lindex [$p1 children] 0] override} {error {Cannot call method [override] on a text node}}
    html-cmd {$d html} .h
    tag-cmd {$d tag} div
    parent {string equal [$p1 parent] $d} 1
    root-parent {[.h node] parent} {}
    replace-text {[lindex [$p1 children] 0] replace x} {error {Text node does not support [replace]}}
    remove {$d remove $p1; list [$p1 parent] [llength [$d children]]} {{} 1}
    insert-back {$d insert $p1; string equal [lindex [$d children] end] $p1} 1
    insert-before {$d insert -before $p2 $p1; string equal [lindex [$d children] 0] $p1} 1
    not-a-child {[body] insert -after $p1 $p2} {error {* is not a child node of *}}
    scroll-none {$d yview moveto 0} {error {}}
} {
    set script [string map [list {$d} $d {$p1} $p1 {$p2} $p2] $script]
    set expected [string map [list {$d} $d] $expected]
    if {[lindex $expected 0] eq "error" && [string match *\\** [lindex $expected 1]] && [lindex $expected 1] ne "*"} {
        set code [catch {uplevel #0 $script} m]
        check $name "list $code [list [string match [lindex $expected 1] $m]]" {1 1}
        continue
    }
    check $name $script $expected
}
check fragment-two-roots {
    .h reset
    .h parse -final {<p>doc</p>}
    set before [canon [.h node]]
    set roots [.h fragment "<p>a<p>b"]
    list [llength $roots] [lmap r $roots {canon $r}] [[lindex $roots 0] parent] [expr {[canon [.h node]] eq $before}]
} {2 {{p['a']} {p['b']}} {} 1}
check node-names-unique {
    html .h2
    .h2 parse -final "<p>x"
    set a [.h2 node]
    destroy .h2
    .h reset
    .h parse -final "<p>y"
    set names {}
    for {set i 0} {$i < 1000} {incr i} {
        set n [.h fragment "<b>$i</b>"]
        lappend names $n
        $n destroy
    }
    list [llength [lsort -unique $names]] [expr {$a ni $names}]
} {1000 1}
check text-set-tokens {
    .h reset
    .h parse -final "<p>x"
    set t [lindex [[lindex [[body] children] 0] children] 0]
    $t text set "a  b\n"
    list [$t text -tokens] [$t text] [$t text -pre]
} {{{text a} {space 2} {text b} {newline 1}} {a b} {a  b
}}
check text-element-empty {[body] text} {}
check text-set-usage {
    set t [lindex [[lindex [[body] children] 0] children] 0]
    list [catch {$t text set} m] [string match {wrong # args: should be "* text set TEXT"} $m]
} {1 1}

# 7: safety of tree edits.
.h reset
.h parse -final {<div><p>a<b>b</b></p></div>}
set d [lindex [[body] children] 0]
set p [lindex [$d children] 0]
set b [lindex [$p children] 1]
foreach {name script pattern} {
    insert-self {$d insert $d} {*would create a cycle*}
    insert-ancestor {$b insert $d} {*would create a cycle*}
    insert-root {$d insert [.h node]} {*document root*}
    destroy-root {[.h node] destroy} {cannot destroy the document root}
    insert-into-text {[lindex [$p children] 0] insert $b} {*text node*}
} {
    set script [string map [list {$d} $d {$p} $p {$b} $b] $script]
    set code [catch {uplevel #0 $script} m]
    check $name "list $code [string match $pattern $m]" {1 1}
}
check insert-other-widget {
    html .h3
    .h3 parse -final {<p>x}
    set other [lindex [[lindex [[.h3 node] children] 1] children] 0]
    set code [catch {$d insert $other} m]
    destroy .h3
    list $code [string match {*another widget*} $m]
} {1 1}
check handler-destroys-open-ancestor {
    .h reset
    .h handler node b {apply {{n} {[[$n parent] parent] destroy}}}
    .h parse -final {<div><p>a<b>x</b>after<i>y</i></p>tail</div>end}
    .h handler node b {}
    canon [.h node]
} {html[head[] body['after' i['y'] 'tailend']]}
check handler-removes-open-ancestor {
    .h reset
    .h handler node b {apply {{n} {set p [$n parent]; [$p parent] remove $p; set ::removed $p}}}
    .h parse -final {<div><p>a<b>x</b>after</p>tail</div>end}
    .h handler node b {}
    list [canon [.h node]] [canon $::removed]
} {{html[head[] body[div[] 'aftertailend']]} {p['a' b['x']]}}
check fragment-handler-destroys {
    .h handler node b {apply {{n} {[$n parent] destroy}}}
    set roots [.h fragment {<div><p>a<b>x</b>y</p>z</div>tail<i>i</i>}]
    .h handler node b {}
    set r [lmap n $roots {expr {[$n tag] eq "" ? [$n text] : [canon $n]}}]
    foreach n $roots { $n destroy }
    set r
} {{div['yz']} tail {i['i']}}
check handlers-destroy-widget {
    set r {}
    html .x1
    .x1 handler node p {apply {{n} {destroy .x1}}}
    lappend r [catch {.x1 parse -final {<p>a<p>b<div>c</div>}}] [winfo exists .x1]
    html .x2
    .x2 handler script script {apply {{a c} {destroy .x2}}}
    lappend r [catch {.x2 parse -final {<p>a<script>x</script><p>b}}] [winfo exists .x2]
    html .x3
    .x3 handler parse div {apply {{n p} {destroy .x3}}}
    lappend r [catch {.x3 parse -final {<div>a</div><p>b}}] [winfo exists .x3]
    html .x4
    .x4 handler node b {apply {{n} {destroy .x4}}}
    lappend r [catch {.x4 fragment {<p>a<b>x</b>y</p>z}}] [winfo exists .x4]
    html .x5
    .x5 style -importcmd {apply {{u} {destroy .x5}}} {@import "x.css"; p {color:red}}
    lappend r [winfo exists .x5]
} {0 0 0 0 0 0 0 0 0}
check deletecmd-destroys-parent {
    .h reset
    .h parse -final {<div id=dd><p id=pp>x</p></div>}
    set dd [.h search #dd -index 0]
    set pp [.h search #pp -index 0]
    catch {destroy .h.f2}
    frame .h.f2
    set ::deleted 0
    $pp replace .h.f2 -deletecmd "incr ::deleted; catch {$dd destroy}"
    $dd destroy
    list $::deleted [llength [.h search p]] [info commands $dd]
} {1 0 {}}
check replace-window-lifecycle {
    .h reset
    .h parse -final {<p>x</p>}
    set p [.h search p -index 0]
    frame .h.r1 -width 20 -height 20
    set a [$p replace .h.r1]
    destroy .h.r1
    update
    set b [$p replace {}]
    frame .h.r2
    $p replace .h.r2
    destroy .h.r2
    $p destroy
    update
    list $a $b
} {.h.r1 {}}
check hundred-attributes {
    .h reset
    set attrs {}
    for {set i 0} {$i < 120} {incr i} { append attrs " a$i=$i" }
    .h parse -final "<p id=first$attrs>x"
    set p [lindex [[body] children] 0]
    set n [llength [$p attribute]]
    for {set i 0} {[llength [$p attribute]] < 400} {incr i} { $p attribute b$i $i }
} {error {cannot add attribute b1: the node has 100 attributes}}
check hundred-attributes-kept {
    set p [lindex [[body] children] 0]
    list [$p attribute id] [$p attribute a97] [catch {$p attribute a98}]
} {first 97 1}

# 8: text tags.
.h reset
.h parse -final {<p>abcdefgh</p>}
set t [lindex [[lindex [[body] children] 0] children] 0]
check tag-configure-bad {.h tag configure t -background nosuchcolour} {error {unknown color name "nosuchcolour"}}
check tag-add-remove {
    .h tag configure t -background yellow
    .h tag add t $t 0 $t 3
    .h tag add t $t 2 $t 6
    .h tag remove t $t 2 $t 4
} {}
check tag-clamp {
    .h tag add u $t -5 $t 1000000
    .h tag remove u $t 1000000 $t -5
    .h tag add u $t 1000000 $t 1000000
    .h tag delete u
    .h tag delete nosuch
} {}
check tag-orphan {
    set frag [.h fragment "<p>x"]
    set code [catch {.h tag add t [lindex [$frag children] 0] 0 $t 1} m]
    list $code [string match {* is an orphan} $m]
} {1 1}
check tag-usage {.h tag add t} {error {wrong # args: should be ".h tag add TAGNAME FROM-NODE FROM-INDEX TO-NODE TO-INDEX"}}

# The document text map (display from the tags until styles exist).
.h reset
.h parse -final {<p>a <b>b</b></p><p>c</p>}
foreach {name script expected} {
    text-text {.h text text} "\na b\nc\n"
    text-index {set r [.h text index 3]; list [[lindex $r 0] text] [lindex $r 1]} {b 0}
    text-index-clamp {llength [.h text index 1000000 -5]} 4
    text-index-int-ends {expr {[.h text index -2147483648 2147483647] eq [.h text index -5 1000000]}} 1
    text-offset-element {.h text offset [body] 0} {error {* is not a text node}}
} {
    if {$name eq "text-offset-element"} {
        set code [catch {uplevel #0 $script} m]
        check $name "list $code [string match {* is not a text node} $m]" {1 1}
        continue
    }
    check $name $script $expected
}
check text-offset {
    set r [.h text index 3]
    .h text offset [lindex $r 0] [lindex $r 1]
} 3

check no-bgerrors {set ::bgerrors} {}
done
