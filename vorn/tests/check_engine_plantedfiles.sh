#!/bin/bash
# check_engine_plantedfiles.sh -- vornrc.tcl and lib/*.zip beside the
# executable are used only when they belong to the running user or root and
# neither they nor their directory are writable by group or others; a file
# that fails is skipped with one line on standard error saying why.
. "$SOURCE_DIR/tools/checklib.sh"
chmod 755 "$work"
cd "$work"

mkdir -p engine/lib src
cp "$VORN" engine/vorn
echo 'set ::fromzip 1' > src/marker.tcl
(cd src && zip -q -r ../engine/lib/extra.zip .)
echo 'puts "rc ran"' > engine/vornrc.tcl
# Counts the automounted archives; the rc file runs only without a script.
echo 'puts [llength [glob -nocomplain -directory [file join [::vorn::vorn vfspath] automount] *]]' > count.tcl

# check <what> <expected count> <expected rc output> <expected stderr>
check() {
    out=$(engine/vorn count.tcl 2> err.txt < /dev/null)
    [ "$out" = "$2" ] || fail "$1: $out archives mounted, expected $2"
    [ "$(cat err.txt)" = "$4" ] || fail "$1: stderr '$(cat err.txt)', expected '$4'"
    out=$(echo 'puts end' | engine/vorn 2> err.txt)
    [ "$out" = "$3" ] || fail "$1: interactive output '$out', expected '$3'"
}
dir=$(cd engine && pwd)
chmod 644 engine/lib/extra.zip engine/vornrc.tcl
chmod 755 engine engine/lib
check "trusted" 1 "rc ran
end" ""

chmod 664 engine/lib/extra.zip engine/vornrc.tcl
check "group-writable files" 0 "end" "vorn: ignoring $dir/vornrc.tcl: it is writable by group or others
vorn: ignoring $dir/lib/extra.zip: it is writable by group or others"

chmod 644 engine/lib/extra.zip engine/vornrc.tcl
chmod 777 engine/lib
check "world-writable directory" 0 "rc ran
end" "vorn: ignoring $dir/lib/extra.zip: its directory is writable by group or others"
chmod 755 engine/lib

# Another user's file (only root can make one here).
if [ "$(id -u)" -eq 0 ]; then
    chown nobody engine/lib/extra.zip engine/vornrc.tcl
    check "another user's files" 0 "end" "vorn: ignoring $dir/vornrc.tcl: it belongs to another user
vorn: ignoring $dir/lib/extra.zip: it belongs to another user"
fi
echo "planted file checks passed"
