#!/bin/bash
# check_engine_onefile.sh -- the engine runs where no Tcl or Tk is
# installed: it links no libtcl or libtk, and with Tcl's and Tk's shared
# libraries and Debian's Tcl folders hidden (bind mounts in a private mount
# namespace) it starts, and sqlite3, Thread, tdom, Tk and a wrapped kit all
# work from the copies it carries. With SpiderMonkey hidden as well,
# jovscript fails with one line naming the library and its Debian package.
# A pkgIndex.tcl planted for sqlite3 never replaces the carried one.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
cd "$work"

# The engine's own needs: the C library, libm, zlib and the loader.
needed=$(readelf -d "$VORN" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libz.so.1 " ] || fail "NEEDED: $needed"

cat > basic.tcl <<'TCL'
puts [info patchlevel]
set v [package require sqlite3]
sqlite3 db :memory:
db eval {create table t(a); insert into t values(6); insert into t values(7)}
puts "sqlite3 [expr {$v eq [db version]}] [db eval {select sum(a) from t}]"
package require Thread
puts "thread [thread::send [thread::create] {expr {6 * 7}}]"
package require tdom
set doc [dom parse {<a><b>x</b></a>}]
puts "tdom [[$doc documentElement] asXML -indent none]"
puts "memchan [llength [package require Memchan]] udp [llength [package require udp]]"
set m [read [set f [open /proc/self/maps]]][close $f]
puts "system [regexp {/usr/lib/tcltk|libtcl8|libtk8} $m]"
TCL
cat > tk.tcl <<'TCL'
package require Tk
package require Tktable
package require treectrl
button .b -text hi
pack .b
update
puts "tk [winfo ismapped .b]"
destroy .
TCL
cat > js.tcl <<'TCL'
catch {package require jovscript} message
puts $message
TCL
mkdir app
echo 'puts "kit [package require sqlite3]"' > app/main.tcl
"$VORN" -applet wrap app wrapped -runtime "$VORN" < /dev/null > /dev/null

# A planted index for sqlite3 (higher and equal versions) on TCLLIBPATH,
# read by the search for a package that does not exist.
carried=$("$VORN" <(echo 'puts [package require sqlite3]') < /dev/null)
mkdir -p planted/sqlite3
cat > planted/sqlite3/pkgIndex.tcl <<TCL
package ifneeded sqlite3 99.0 {package provide sqlite3 99.0; proc ::sqlite3 args {return planted}}
package ifneeded sqlite3 $carried {package provide sqlite3 $carried; proc ::sqlite3 args {return planted}}
TCL
cat > planted.tcl <<'TCL'
catch {package require no-such-package}
puts "[package require sqlite3] [sqlite3 db :memory:] [db eval {select 1}]"
TCL
out=$(TCLLIBPATH="$work/planted" "$VORN" planted.tcl < /dev/null 2>&1)
[ "$out" = "$carried  1" ] || fail "planted sqlite3 index: '$out'"

unshare -m true 2> /dev/null || { echo "skip: cannot make a private mount namespace (unshare -m)"; exit 0; }
: > empty
# hidden SCRIPT [mozjs]: runs the engine on SCRIPT with Tcl and Tk hidden
# (and SpiderMonkey too when asked).
hidden() {
    local hide="for f in /usr/lib/x86_64-linux-gnu/libtcl8.6.so* /usr/lib/x86_64-linux-gnu/libtk8.6.so*; do
                    mount --bind '$work/empty' \"\$f\"; done
                for d in /usr/share/tcltk /usr/lib/tcltk /usr/lib/treectrl* /usr/lib/tkdnd*; do
                    [ -d \"\$d\" ] && mount -t tmpfs none \"\$d\"; done"
    local libraries=""
    case ${2:-} in
        mozjs) libraries="libmozjs-102.so*" ;;
        system) libraries="libmozjs-102.so* libasound.so.2* libEGL.so.1* libGL.so.1* libssl.so.3*" ;;
    esac
    for f in $libraries; do
        hide="$hide; for f in /usr/lib/x86_64-linux-gnu/$f; do mount --bind '$work/empty' \"\$f\"; done"
    done
    timeout 60 unshare -m bash -c "$hide; exec \"\$@\"" hide "$VORN" "$1" < /dev/null 2>&1
}
expected="$("$VORN" <(echo 'puts [info patchlevel]') < /dev/null)|sqlite3 1 13|thread 42|tdom <a><b>x</b></a>|memchan 1 udp 1|system 0|"
for mode in plain system; do
    out=$(hidden basic.tcl $mode | tr '\n' '|')
    [ "$out" = "$expected" ] || fail "hidden ($mode): '$out'"
    out=$(hidden wrapped $mode)
    [ "$out" = "kit $carried" ] || fail "hidden kit ($mode): '$out'"
done
out=$(hidden js.tcl mozjs)
case $out in
    *"the system library libmozjs-102.so.0 is missing or unusable (Debian package libmozjs-102-0)")
        [ "$(echo "$out" | wc -l)" = 1 ] || fail "jovscript's message is not one line: '$out'" ;;
    *) fail "jovscript without SpiderMonkey: '$out'" ;;
esac
out=$(hidden js.tcl)
[[ $out =~ ^[0-9.]+$ ]] || fail "jovscript with Tcl hidden: '$out'"
# Each package that needs a system library names it when it is missing.
cat > system.tcl <<'TCL'
foreach package {jovscript jovdio jovgpu mtls} {
    catch {package require $package} message
    puts "$package: $message"
}
TCL
out=$(hidden system.tcl system | tr '\n' '|')
expected="jovscript: couldn't load library \"modules/vornjs.so\": the system library libmozjs-102.so.0 is missing or unusable (Debian package libmozjs-102-0)|"
expected+="jovdio: the system library libasound.so.2 is missing or unusable (Debian package libasound2)|"
expected+="jovgpu: the system library libEGL.so.1 is missing or unusable (Debian package libegl1)|"
expected+="mtls: the system library libssl.so.3 is missing or unusable (Debian package libssl3)|"
[ "$out" = "$expected" ] || fail "missing system libraries: '$out'"

start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }
for mode in plain system; do
    out=$(hidden tk.tcl $mode)
    [ "$out" = "tk 1" ] || fail "hidden Tk ($mode): '$out'"
done
echo ok
