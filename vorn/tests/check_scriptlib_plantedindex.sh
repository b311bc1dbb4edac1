#!/bin/bash
# check_scriptlib_plantedindex.sh -- a package index planted on TCLLIBPATH
# (or auto_path) that declares version 99.0 of the engine's own packages
# (static ones, the script library's, the contributed quenrod:: ones, the
# carried json, Tcl's modules http and msgcat, Debian's extensions) loads
# none of them, once a search has read it, before or after the engine's
# own directories are on the path: the engine's packages are the ones
# loaded. A package the engine does not carry still loads from there.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

mkdir planted
names="mtls vorn::crypto vorn::kit vorn::console vorn::service::telnetd vorn::service::httpd
       quenrod::base quenrod::httpd quenrod::utils json json::write http msgcat tdom sqlite3 Thread zvfs"
for name in $names; do
    echo "package ifneeded $name 99.0 {puts PLANTED-$name; package provide $name 99.0}"
done > planted/pkgIndex.tcl
echo 'package ifneeded theirs 99.0 {package provide theirs 99.0}' >> planted/pkgIndex.tcl

cat > probe.tcl <<'TCL'
# A search first (it reads the planted index), then the contributed
# libraries' directory on the path as the console window puts it there.
catch {package require no::such::package}
lappend auto_path [file join $::vorn::vorn(library) contrib jovtcl]
catch {package require no::such::package::either}
foreach name $argv {
    # The versions declared, then the one loaded (a package that needs a
    # display is not loaded). A package loaded already (zvfs) keeps what
    # the index declared beside it: Tcl cannot forget one of its versions,
    # and `package require` answers the loaded one.
    set versions [package versions $name]
    if {[package provide $name] ne ""} {
        set versions loaded
    }
    if {$name in {vorn::console}} {
        set version [lindex $versions 0]
    } elseif {[catch {package require $name} version]} {
        puts "$name: $version"
        continue
    }
    puts "$name $version ([join $versions ,])"
}
puts "theirs [package require theirs]"
TCL
TCLLIBPATH="$work/planted" "$VORN" probe.tcl $names < /dev/null > out.txt 2>&1 || fail "probe failed: $(cat out.txt)"
grep -q PLANTED out.txt && fail "a planted package ran: $(grep PLANTED out.txt)"
grep -q '99\.0' <(grep -v '^theirs' out.txt) && fail "a planted version is declared: $(grep '99\.0' out.txt)"
for name in $names; do
    grep -q "^$name [0-9]" out.txt || fail "$name did not load: $(grep "^$name" out.txt)"
done
grep -qx 'theirs 99.0' out.txt || fail "a package the engine does not carry did not load: $(cat out.txt)"
echo "planted index checks passed"
