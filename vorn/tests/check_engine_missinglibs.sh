#!/bin/bash
# check_engine_missinglibs.sh -- a package whose system library is missing
# (hidden in a mount namespace) fails `package require` with one line
# naming the library and its Debian package, as the README's table says:
# Tk and what needs it (vorn::snapshot, Tktable) without libX11, tdom
# without libexpat, sqlite3 without libsqlite3, jovdio without libasound;
# and a scene widget works without libXrandr, which is optional.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
if ! unshare -m true 2> /dev/null; then
    echo "skip: no mount namespaces here"
    exit 0
fi
# A display, so that Tk gets as far as its libraries.
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }

library() { ldconfig -p | awk -v name="$1" '$1 == name && /x86-64/ {print $NF; exit}'; }
echo 'puts [catch {package require [lindex $argv 0]} message]|$message' > probe.tcl
# case PACKAGE SONAME DEBIAN: the package without the library.
case_() {
    local path out
    path=$(library "$2")
    [ -n "$path" ] || { echo "skip: $2 is not installed"; return 0; }
    out=$(unshare -m sh -c 'mount --bind /dev/null "$1" && exec "$2" probe.tcl "$3"' hide "$path" "$VORN" "$1" < /dev/null 2>&1)
    [ "$(wc -l <<< "$out")" = 1 ] || fail "$1 without $2: more than a line: $out"
    [[ "$out" == "1|"*"the system library $2 is missing or unusable (Debian package $3)" ]] ||
        fail "$1 without $2: '$out'"
}
case_ Tk libX11.so.6 libx11-6
case_ vorn::snapshot libX11.so.6 libx11-6
case_ Tktable libX11.so.6 libx11-6
case_ tdom libexpat.so.1 libexpat1
case_ sqlite3 libsqlite3.so.0 libsqlite3-0
case_ jovdio libasound.so.2 libasound2
# libXrandr only tells monitors apart: without it a scene widget is made
# and drawn, and nothing is said.
path=$(library libXrandr.so.2)
if [ -n "$path" ]; then
    cat > scene.tcl <<'TCL'
package require Tk
package require scene
scene .s -width 64 -height 64
pack .s
update
puts ok
exit
TCL
    out=$(unshare -m sh -c 'mount --bind /dev/null "$1" && exec "$2" scene.tcl' hide "$path" "$VORN" < /dev/null 2>&1)
    [ "$out" = ok ] || fail "a scene widget without libXrandr: '$out'"
fi
echo "missing library checks passed"
