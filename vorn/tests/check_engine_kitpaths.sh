#!/bin/bash
# check_engine_kitpaths.sh -- the kit tool keeps names beginning with "~"
# plain names: wrap packs a source folder "~" from the source tree, list
# shows such members as stored, and unwrap writes them below the target
# directory; none of them reaches into a home directory.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
mkdir home
echo 'home file' > home/secret.txt
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("tilde.zip", "w") as z:
    z.writestr("main.tcl", "puts hi\n")
    z.writestr("~/evil.txt", "evil\n")
    z.writestr("~/secret.txt", "kit copy\n")
PY
members=$(HOME="$work/home" "$VORN" -applet list tilde.zip < /dev/null | sort | tr '\n' ' ')
[ "$members" = "main.tcl ~/ ~/evil.txt ~/secret.txt " ] || fail "list: '$members'"
HOME="$work/home" "$VORN" -applet unwrap tilde.zip out < /dev/null
[ ! -e home/evil.txt ] || fail "unwrap wrote into the home directory"
[ "$(cat home/secret.txt)" = "home file" ] || fail "unwrap overwrote a home file"
[ "$(cat 'out/~/evil.txt')" = "evil" ] || fail "member ~/evil.txt not unwrapped in place"
[ "$(cat 'out/~/secret.txt')" = "kit copy" ] || fail "member ~/secret.txt not unwrapped from the kit"

# wrap: a folder named "~" in the source tree is packed as it stands.
mkdir -p 'src/~'
echo 'in tree' > 'src/~/tree.txt'
echo 'puts hi' > src/main.tcl
HOME="$work/home" "$VORN" -applet wrap src wrapped.zip < /dev/null
names=$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' wrapped.zip)
[ "$names" = "main.tcl ~/ ~/tree.txt" ] || fail "wrap packed: '$names'"

# unwrap of a kit with a damaged member fails, closes its channels and
# unmounts the kit.
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("bad.zip", "w") as z:
    z.writestr("a.txt", "hello\n")
b = bytearray(open("bad.zip", "rb").read())
b[b.find(b"PK\x01\x02") + 16] ^= 0xFF   # the central directory's CRC of a.txt
open("bad.zip", "wb").write(bytes(b))
PY
cat > unwrapbad.tcl <<'TCL'
package require vorn::kit
set before [lsort [chan names]]
set mounts [::zvfs::mount]
puts [catch {::vorn::kit::unwrap bad.zip badout}]
puts [expr {[lsort [chan names]] eq $before}]
puts [expr {[::zvfs::mount] eq $mounts}]
TCL
out=$("$VORN" unwrapbad.tcl < /dev/null | tr '\n' ' ')
[ "$out" = "1 1 1 " ] || fail "unwrap of a damaged kit (failed, channels closed, unmounted): '$out'"

# A file dated after 2107, the last year a ZIP date holds, is stored with
# that last date rather than a wrapped-around one.
mkdir late
echo 'puts late' > late/main.tcl
touch -d '2200-06-01 12:00:00' late/main.tcl
"$VORN" -applet wrap late late.zip < /dev/null
date=$(python3 -c 'import zipfile; print(zipfile.ZipFile("late.zip").getinfo("main.tcl").date_time[0])')
[ "$date" = "2107" ] || fail "late date stored as year $date"
echo ok
