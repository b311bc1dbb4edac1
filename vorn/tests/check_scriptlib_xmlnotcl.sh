#!/bin/bash
# check_scriptlib_xmlnotcl.sh -- `package require xml` where no Tcl is
# installed: in a mount namespace with empty directories over Debian's Tcl
# and Tk folders (tcllib, tklib, Tcl's and Tk's script libraries, the
# extensions' directories), TclXML's Tcl parser (which needs tcllib's uri)
# and its resources (tcllib's base64) load from the engine's core archive
# and parse a document as they do with Tcl installed.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
if ! unshare -m true 2> /dev/null; then
    echo "skip: no mount namespaces here"
    exit 0
fi

cat > doc.xml <<'XML'
<?xml version="1.0"?>
<!DOCTYPE list SYSTEM "list.dtd">
<list kind="plain"><item n="1">one</item><item n="2">two &amp; more</item><!-- c --><empty/></list>
XML
cat > parse.tcl <<'TCL'
set version [package require xml]
set events {}
set p [::xml::parser -parser tcl \
    -elementstartcommand {apply {{name attributes args} {lappend ::events start $name $attributes}}} \
    -elementendcommand {apply {{name args} {lappend ::events end $name}}} \
    -characterdatacommand {apply {{data} {lappend ::events text $data}}}]
set channel [open [lindex $argv 0]]
$p parse [read $channel]
close $channel
$p free
puts "xml $version"
foreach name {uri base64} {
    set file [lindex [package ifneeded $name [package require $name]] end]
    puts "$name [expr {[string match [::vorn::vorn vfspath]/* $file] ? "from the engine" : $file}]"
}
puts [uri::split http://example.org:8080/a/b?c=d]
puts [base64::encode "vorn"]
puts $events
TCL

"$VORN" parse.tcl doc.xml > installed.txt 2>&1 || fail "with Tcl installed: $(cat installed.txt)"
hide=""
for dir in /usr/share/tcltk /usr/lib/tcltk /usr/lib/tcl8.6 /usr/lib/x86_64-linux-gnu/tcl8.6 /usr/share/tcl8.6; do
    [ -d "$dir" ] && hide="$hide mount -t tmpfs none $dir &&"
done
unshare -m sh -c "$hide [ ! -e /usr/share/tcltk/tcllib1.21 ] && exec \"\$0\" parse.tcl doc.xml" "$VORN" \
    > hidden.txt 2>&1 || fail "with Tcl hidden: $(cat hidden.txt)"
diff installed.txt hidden.txt || fail "with Tcl hidden the answers differ"
grep -qx 'uri from the engine' hidden.txt || fail "uri: $(cat hidden.txt)"
grep -qx 'base64 from the engine' hidden.txt || fail "base64: $(cat hidden.txt)"
grep -q 'start list {kind plain} .*start item {n 1} text one end item' hidden.txt || fail "parse: $(cat hidden.txt)"
echo "xml without Tcl checks passed"
