#!/bin/bash
# check_engine_dist.sh -- the shippable engine as `make dist` makes it: the
# engine with its debug information moved into a separate file is under
# 15 MB, points to that file by its debug link, and starts and runs
# scripts, packages and a wrapped kit as the normal build does.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

objcopy --only-keep-debug "$VORN" vorn.debug
objcopy --strip-all --add-gnu-debuglink=vorn.debug "$VORN" vorn
size=$(stat -c %s vorn)
[ "$size" -lt 15000000 ] || fail "the stripped engine has $size bytes"
readelf --string-dump=.gnu_debuglink vorn | grep -q 'vorn\.debug' || fail "no debug link to vorn.debug"
readelf -S vorn.debug | grep -q '\.debug_info' || fail "vorn.debug holds no debug information"

cat > run.tcl <<'TCL'
puts [info patchlevel]
package require sqlite3
sqlite3 db :memory:
puts "[package require sqlite3] [db eval {select 6 * 7}]"
package require Thread
puts [thread::send [thread::create] {expr {1 + 1}}]
puts [package require jovscript]
TCL
normal=$("$VORN" run.tcl < /dev/null 2>&1)
stripped=$(./vorn run.tcl < /dev/null 2>&1)
[ "$normal" = "$stripped" ] || fail "the stripped engine says '$stripped', the normal one '$normal'"
mkdir app
echo 'puts "kit [info patchlevel]"' > app/main.tcl
./vorn -applet wrap app wrapped -runtime ./vorn < /dev/null > /dev/null
[ "$(./wrapped < /dev/null)" = "kit $(./vorn <(echo 'puts [info patchlevel]') < /dev/null)" ] ||
    fail "a kit wrapped with the stripped engine: '$(./wrapped < /dev/null 2>&1)'"
echo ok
