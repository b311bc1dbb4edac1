#!/bin/bash
# check_engine_tk.sh -- Tk inside the engine (on a virtual display): Tk and
# ttk load their scripts from the core archive, Tk's event loop runs after
# the script and ends with the last window; with -gui, or with neither a
# script nor a usable console, the start-up makes the Tk console; a script
# or a kit never does. Without a display the console is skipped with one
# line on standard error and the engine goes on.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
cd "$work"

# A script (or a kit) never opens a console: with standard input and output
# on /dev/null it runs and ends as under tclsh, says nothing on standard
# error and loads neither Tk nor X11, with or without a display.
cat > quiet.tcl <<'TCL'
set f [open ran.txt w]
set maps [read [set m [open /proc/self/maps]]][close $m]
puts $f "ran [info commands console] [regexp {libtk|libX11} $maps]"
close $f
TCL
mkdir quietkit
cp quiet.tcl quietkit/main.tcl
"$VORN" -applet wrap quietkit quiet.kit < /dev/null
# quiet_run LABEL ENV...: runs quiet.tcl and quiet.kit that way.
quiet_run() {
    local label=$1
    shift
    for target in quiet.tcl quiet.kit; do
        rm -f ran.txt
        set +e; timeout 20 env "$@" "$VORN" $target < /dev/null > /dev/null 2> err.txt; status=$?; set -e
        [ $status -eq 0 ] || fail "$label $target: status $status: $(cat err.txt)"
        [ ! -s err.txt ] || fail "$label $target: standard error not silent: $(cat err.txt)"
    done
    [ "$(cat ran.txt)" = "ran  0" ] || fail "$label: the script ran with '$(cat ran.txt)'"
}
quiet_run "no display" -u DISPLAY
# Without a script and without a console the Tk console is wanted: without a
# display the engine says so once and reads standard input plainly.
set +e; env -u DISPLAY "$VORN" < /dev/null > /dev/null 2> err.txt; status=$?; set -e
[ $status -eq 0 ] || fail "no display, no script: status $status: $(cat err.txt)"
[ "$(cat err.txt)" = "vorn: no Tk console: no display name and no \$DISPLAY environment variable; using the plain console" ] ||
    fail "no display notice: $(cat err.txt)"

start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }
quiet_run "display"
cat > tk.tcl <<'TCL'
puts [expr {[package require Tk] eq [info patchlevel]}]
puts [string match "[::vorn::vorn vfspath]/core/tk*" $tk_library]
ttk::button .b -text hi
pack .b
update
puts [winfo ismapped .b]
after 100 {puts loop; destroy .}
TCL
out=$(timeout 60 "$VORN" tk.tcl < /dev/null | tr '\n' '|')
[ "$out" = "1|1|1|loop|" ] || fail "Tk from the archive: '$out'"

mkdir gui
cp "$VORN" gui/vorn
cat > gui/vornrc.tcl <<TCL
after 300 {
    set f [open [file join [file dirname [info nameofexecutable]] result.txt] w]
    puts \$f "[info commands console] [console eval {winfo exists .pages}]"
    close \$f
    exit 0
}
TCL
timeout 60 gui/vorn -gui < /dev/null > /dev/null || fail "-gui run"
[ "$(cat gui/result.txt)" = "console 1" ] || fail "-gui console: $(cat gui/result.txt)"
# No script and no console at all (a desktop launcher): the console too.
rm gui/result.txt
timeout 60 gui/vorn < /dev/null > /dev/null || fail "launcher run"
[ "$(cat gui/result.txt)" = "console 1" ] || fail "launcher console: $(cat gui/result.txt)"
echo "engine Tk checks passed"
