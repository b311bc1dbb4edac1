# xmlparse.tcl -- parses one document with tDOM (DOM and XPath) and with
# TclXML's generic parser, in this interpreter and in a Thread worker, and
# prints what it saw. Run by the engine and by tclsh8.6 (with Debian's
# packages): the outputs must be equal.
set script {
    set out {}
    package require tdom
    set doc [dom parse {<a><b x="1"/><b x="2">t</b></a>}]
    set root [$doc documentElement]
    lappend out [$root asXML -indent none]
    lappend out [$root selectNodes {string(//b[2]/@x)}]
    lappend out [llength [$root selectNodes //b]]
    lappend out [[$root firstChild] getAttribute x]
    $doc delete
    package require xml
    set events {}
    set parser [::xml::parser \
        -elementstartcommand [list apply {{name attrs args} {upvar #0 events e; lappend e start $name $attrs}}] \
        -elementendcommand [list apply {{name args} {upvar #0 events e; lappend e end $name}}] \
        -characterdatacommand [list apply {{data} {upvar #0 events e; lappend e data $data}}]]
    $parser parse {<a><b x="1"/>hi<c y="2" z="3">w</c></a>}
    $parser free
    lappend out $events
    set events {}
    set callbacks [list \
        -elementstartcommand [list apply {{name attrs args} {upvar #0 events e; lappend e start $name $attrs}}] \
        -elementendcommand [list apply {{name args} {upvar #0 events e; lappend e end $name}}] \
        -characterdatacommand [list apply {{data} {upvar #0 events e; lappend e data $data}}] \
        -commentcommand [list apply {{data} {upvar #0 events e; lappend e comment $data}}] \
        -processinginstructioncommand [list apply {{target data} {upvar #0 events e; lappend e pi $target $data}}]]
    set document {<?xml version="1.0"?><a><!--note--><b x="1"/>hi &amp; bye<?go now?><c y="2" z="3">w</c></a>}
    if {[info exists ::vorn::vorn]} {
        package require xml::expat
        set parser [::xml::parser -parser expat {*}$callbacks]
        $parser parse $document
        $parser reset
        $parser parse {<again/>}
        lappend out [catch {$parser parse {<a><b></a>}}]
        $parser free
    } else {
        expat parser {*}$callbacks
        parser parse $document
        parser reset
        parser parse {<again/>}
        lappend out [catch {parser parse {<a><b></a>}}]
        parser free
    }
    lappend out $events
    join $out \n
}
puts [eval $script]
package require Thread
set worker [thread::create]
puts [thread::send $worker $script]
thread::release $worker
