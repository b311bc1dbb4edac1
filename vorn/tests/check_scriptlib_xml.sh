#!/bin/bash
# check_scriptlib_xml.sh -- Debian's tDOM and TclXML as the engine loads
# them on demand: the same document parsed with tDOM (DOM, XPath) and with
# TclXML's generic parser gives, in the main interpreter and in a Thread
# worker, what tclsh8.6 with the same installed packages gives.
. "$SOURCE_DIR/tools/checklib.sh"
SCRIPT="$SOURCE_DIR/vorn/tests/scriptlib/xmlparse.tcl"
command -v tclsh8.6 > /dev/null || { echo "skip: no tclsh8.6"; exit 0; }
cd "$work"
"$VORN" "$SCRIPT" > engine.txt || fail "engine run: $(cat engine.txt)"
tclsh8.6 "$SCRIPT" > tclsh.txt || fail "tclsh8.6 run"
[ -s tclsh.txt ] || fail "tclsh8.6 printed nothing"
diff tclsh.txt engine.txt || fail "the engine's answers differ from tclsh8.6's"
# Nothing is loaded before it is asked for.
cat > lazy.tcl <<'TCL'
set maps [read [set m [open /proc/self/maps]]][close $m]
puts [regexp {libtdom|libtclxml} $maps]
puts [lsort [package versions tdom]]-[lsort [package versions xml::c]]
TCL
out=$("$VORN" lazy.tcl)
want="0
$(echo 'puts [package require tdom]' | tclsh8.6)-$(echo 'puts [package require xml]' | tclsh8.6)"
[ "$out" = "$want" ] || fail "before use: '$out', wanted '$want'"
# tDOM makes a ::xml::parser of its own (its expat parser): loaded after
# TclXML it would replace TclXML's command, as it does under tclsh8.6. The
# engine keeps TclXML's. Expat parsers leave no tDOM parser behind.
cat > order.tcl <<'TCL'
package require xml
package require tdom
set p [::xml::parser -parser tcl -elementstartcommand list]
puts [string match xmlparser* $p]
package require xml::expat
set before [llength [info commands ::xml::expat::P?*]]
for {set i 0} {$i < 3} {incr i} {
    set p [::xml::parser -parser expat -elementstartcommand list]
    $p parse <a/>
    $p free
}
puts [expr {[llength [info commands ::xml::expat::P?*]] - $before}]
TCL
[ "$("$VORN" order.tcl)" = "1
0" ] || fail "TclXML after tDOM: $("$VORN" order.tcl 2>&1)"
echo "tdom and TclXML answer as under tclsh8.6"
