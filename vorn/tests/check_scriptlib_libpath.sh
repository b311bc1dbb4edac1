#!/bin/bash
# check_scriptlib_libpath.sh -- TCLLIBPATH at start-up, as tclsh honours it:
# its directories join auto_path behind the engine's own, so a package of
# such a directory is found, Debian's tcllib becomes reachable, and the
# engine's own packages still come from the engine.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
mkdir -p "dir one/pk"
cat > "dir one/pk/pkgIndex.tcl" <<'TCL'
package ifneeded slpk 1.0 [list apply {{} {proc ::slpk {} {return found}; package provide slpk 1.0}}]
TCL
cat > plain.tcl <<'TCL'
puts [expr {[lsearch -glob $auto_path "*dir one*"] >= 0}]
puts [catch {package require slpk}]
TCL
[ "$("$VORN" plain.tcl)" = "0
1" ] || fail "without TCLLIBPATH the directory must not be used"

TCLLIB=$(ls -d /usr/share/tcltk/tcllib* 2> /dev/null | tail -1)
cat > libpath.tcl <<'TCL'
package require slpk
puts [slpk]
set own [lsearch -glob $auto_path "[::vorn::vorn vfspath]*"]
set first [lsearch -glob $auto_path "*dir one*"]
set last 0
foreach dir $auto_path {
    if {[string match "[::vorn::vorn vfspath]*" $dir]} {
        set last [lsearch -exact $auto_path $dir]
    }
}
puts [expr {$own >= 0 && $first > $last}]
puts [package ifneeded vorn [package require vorn]]
puts [string match "[::vorn::vorn vfspath]/*" [info library]]
zlib compress abc
puts [string equal [info commands zlib] ::zlib][string equal [namespace which zlib] ::zlib]
if {[lindex $argv 0] ne ""} {
    package require json
    puts [json::json2dict {{"a": [1, 2]}}]
}
TCL
out=$(TCLLIBPATH="{$work/dir one/pk} $TCLLIB" "$VORN" libpath.tcl ${TCLLIB:+json})
want="found
1
load {} vorn
1
01"
[ -n "$TCLLIB" ] && want="$want
a {1 2}"
[ "$out" = "$want" ] || fail "with TCLLIBPATH: '$out', wanted '$want'"
# A value that is not a list is left alone, as tclsh leaves it.
TCLLIBPATH='{unbalanced' "$VORN" plain.tcl > /dev/null || fail "a broken TCLLIBPATH stopped the engine"
echo "TCLLIBPATH honoured behind the engine's own directories"
