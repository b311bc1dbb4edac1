#!/bin/bash
# check_engine_tk.sh -- Tk inside the engine (on a virtual display): Tk and
# ttk load their scripts from the core archive, Tk's event loop runs after
# the script and ends with the last window; with -gui, or with no usable
# console, the start-up makes the Tk console. Without a display the console
# is skipped with one line on standard error and the engine goes on.
set -eu
VORN="$BUILD_DIR/vorn/vorn"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

# No display: the console cannot be made, the plain path goes on.
# Standard input and output are /dev/null: no usable console.
echo 'set f [open ran.txt w]; puts $f "ran [info commands console]"; close $f' > plain.tcl
set +e; env -u DISPLAY "$VORN" plain.tcl < /dev/null > /dev/null 2> err.txt; status=$?; set -e
[ $status -eq 0 ] || fail "no display: status $status: $(cat err.txt)"
[ "$(cat ran.txt)" = "ran " ] || fail "no display: the script did not run: $(cat ran.txt)"
[ "$(cat err.txt)" = "vorn: no Tk console: no display name and no \$DISPLAY environment variable; using the plain console" ] ||
    fail "no display notice: $(cat err.txt)"

command -v xvfb-run > /dev/null || { echo "skip: xvfb-run not installed"; exit 0; }
cat > tk.tcl <<'TCL'
puts [expr {[package require Tk] eq [info patchlevel]}]
puts [string match "[::vorn::vorn vfspath]/core/tk*" $tk_library]
ttk::button .b -text hi
pack .b
update
puts [winfo ismapped .b]
after 100 {puts loop; destroy .}
TCL
out=$(timeout 60 xvfb-run -a "$VORN" tk.tcl < /dev/null | tr '\n' '|')
[ "$out" = "1|1|1|loop|" ] || fail "Tk from the archive: '$out'"

mkdir gui
cp "$VORN" gui/vorn
cat > gui/vornrc.tcl <<TCL
after 300 {
    set f [open [file join [file dirname [info nameofexecutable]] result.txt] w]
    puts \$f "[info commands console] [console eval {winfo exists .console}]"
    close \$f
    exit 0
}
TCL
timeout 60 xvfb-run -a gui/vorn -gui < /dev/null > /dev/null || fail "-gui run"
[ "$(cat gui/result.txt)" = "console 1" ] || fail "-gui console: $(cat gui/result.txt)"
echo "engine Tk checks passed"
