#!/bin/bash
# check_engine_preinit.sh -- the main interpreter takes the preinit steps in
# C, every other interpreter evaluates the preinit script: both must leave
# the same state. A child interpreter (its Tcl_Init runs the script) is
# compared with the main one, for the engine run from its build directory
# and from a copy under a directory with lib/vorn beside it.
. "$SOURCE_DIR/tools/checklib.sh"

cat > "$work/preinit.tcl" <<'EOF'
# The state the preinit steps make, as one text per interpreter.
proc state {} {
    set out {}
    foreach name {::tcl_library ::tcl_libPath ::tcl_pkgPath ::auto_path} {
        lappend out "$name=[expr {[info exists $name] ? [set $name] : {<unset>}}]"
    }
    foreach key [lsort [array names ::vorn::vorn]] {
        if {$key ne "init"} {
            lappend out "vorn($key)=$::vorn::vorn($key)"
        }
    }
    lappend out "init=[file tail $::vorn::vorn(init)]"
    lappend out "tclDefaultLibrary=[info exists ::tclDefaultLibrary]"
    lappend out "vornvars=[lsort [info vars ::vorn::*]]"
    lappend out "vorncmds=[lsort [info commands ::vorn::*]]"
    lappend out "procs=[lsort [info procs ::*]]"
    lappend out "tkInit=[info body ::tkInit]"
    lappend out "packages=[lsort [package names]]"
    foreach p [lsort [package names]] {
        lappend out "ifneeded $p=[lmap v [package versions $p] {package ifneeded $p $v}]"
    }
    lappend out "encoding=[encoding system] [encoding dirs]"
    return [join $out \n]
}
set main [state]
interp create child
child eval [list proc state {} [info body state]]
set other [child eval state]
interp delete child
# The main interpreter's own additions after the preinit steps: the module
# path handler and the guard of the carried packages. (The rc file name,
# set by the boot steps, is left out.)
set main [regsub -all {::vorn::(ModulePathUnknown|CarriedUnknown) ?} $main {}]
if {$main ne $other} {
    puts "main:\n$main\n\nchild:\n$other"
    exit 1
}
puts "same state"
EOF

"$VORN" "$work/preinit.tcl" > "$work/out1" || { cat "$work/out1"; fail "main and child differ (build directory)"; }
grep -qx "same state" "$work/out1" || fail "no verdict (build directory)"

mkdir -p "$work/app/bin" "$work/app/lib/vorn"
cp "$VORN" "$work/app/bin/vorn"
"$work/app/bin/vorn" "$work/preinit.tcl" > "$work/out2" || { cat "$work/out2"; fail "main and child differ (lib/vorn beside)"; }
grep -qx "same state" "$work/out2" || fail "no verdict (lib/vorn beside)"
echo "preinit checks passed"
