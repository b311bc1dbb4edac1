# seelink.tcl -- links between script objects of the Tclsee binding and the
# widget's nodes: a node command links, anything else does not, and either
# side may go first without the other touching freed memory (the sanitizer
# build checks the latter). Run by check_html_seelink.sh on Xvfb.
source [file join $::env(SOURCE_DIR) vorn tests harness.tcl]

package require Tk
package require Jovhtml
package require Tclsee

proc gobj {args} { return {} }
html .h
.h parse -final {<p id="a">one</p><p id="b">two</p><p id="c">three</p>}
set a [.h search #a]
set b [.h search #b]
set c [.h search #c]

# Links, and the linked node keeps working.
set i [::see::interp gobj]
check link-a {$i node [list gobj x $a]} {}
check link-again {$i node [list gobj x $a]} {}
check link-b {$i node [list gobj y $b]} {}
check linked-reads {list [$a tag] [$b attribute id]} {p b}

# Not a node command: nothing is linked and nothing fails.
foreach {name words} [list \
    proc {gobj z puts} \
    widget {gobj z .h} \
    missing {gobj z ::jovhtml::nosuchnode} \
    short {gobj z} \
] {
    check notnode-$name [list $i node $words] {}
}
check notnode-text {$i tostring {node {gobj w set}}} {}

# The node goes first: the binding forgets the slot, then the interpreter
# goes without writing to the freed node.
check delete-node {$a destroy; llength [info commands $a]} 0
check delete-interp {$i destroy; llength [info commands $i]} 0

# The interpreter goes first: the slot is cleared, then the node goes.
set j [::see::interp gobj]
check link-c {$j node [list gobj x $c]} {}
check delete-interp-first {$j destroy; $c tag} p
check delete-node-after {$c destroy; llength [info commands $c]} 0

# A widget with a linked node is destroyed whole.
set k [::see::interp gobj]
check link-b-again {$k node [list gobj x $b]} {}
check widget-destroy {destroy .h; update; winfo exists .h} 0
check delete-interp-last {$k destroy; llength [info commands $k]} 0
check nodes-gone {llength [info commands ::jovhtml::node*]} 0

done
