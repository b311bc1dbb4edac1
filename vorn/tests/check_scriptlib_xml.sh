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
echo "tdom and TclXML answer as under tclsh8.6"
