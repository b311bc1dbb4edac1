#!/bin/bash
# check_engine_automount.sh -- a ZIP archive holding a package, placed in lib/
# beside the executable, is mounted at <vfs>/automount/<name> at start-up and
# its package loads; a second archive of the same name elsewhere gets "#1".
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

mkdir -p inst/bin/lib inst/lib pkg pkg2
cp "$VORN" inst/bin/vorn
cat > pkg/foo.tcl <<'TCL'
namespace eval ::foo {}
proc ::foo::hello {} { return "hello from foo" }
package provide foo 1.5
TCL
echo 'package ifneeded foo 1.5 [list source [file join $dir foo.tcl]]' > pkg/pkgIndex.tcl
(cd pkg && zip -q ../inst/bin/lib/foo.zip foo.tcl pkgIndex.tcl)
# Same archive name in the lib directory beside bin/.
echo 'package ifneeded bar 2.0 [list package provide bar 2.0]' > pkg2/pkgIndex.tcl
(cd pkg2 && zip -q ../inst/lib/foo.zip pkgIndex.tcl)

cat > t.tcl <<'TCL'
set vfs [::vorn::vorn vfspath]
puts [package require foo]
puts [foo::hello]
puts [file exists $vfs/automount/foo/foo.tcl]
puts [file exists "$vfs/automount/foo#1/pkgIndex.tcl"]
puts [package require bar]
puts [expr {"$vfs/automount/foo" in $auto_path}]
TCL
out=$(inst/bin/vorn t.tcl < /dev/null | tr '\n' '|')
[ "$out" = "1.5|hello from foo|1|1|2.0|1|" ] || fail "automount: '$out'"
echo "engine automount checks passed"
