#!/bin/bash
# check_scriptlib_packages.sh -- the engine's script library: every package
# loads at its version, the library has its layout with the three icon
# sets (whose files ImageMagick reads), the GUI packages fail with Tk's own
# message without a display, and the dialogs work on a virtual display:
# the editor saves what was typed, the kit manager writes a kit unzip
# accepts, the about dialog shows the versions, the association manager
# sets and removes an association (in a private XDG tree).
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"

# Without a display: the non-GUI packages load, the GUI ones fail with
# Tk's own message (for no display named, and for a display that does not
# answer), and the engine goes on.
cat > nodisplay.tcl <<'TCL'
puts [package require vorn::associate][package require vorn::ico][package require vorn::kit]
puts [catch {package require vorn::dialog::edit} m]:$m
puts [catch {package require vorn::menu} m]:$m
puts alive
TCL
out=$(env -u DISPLAY "$VORN" nodisplay.tcl)
[ "$out" = "0.11.1.20.1
1:no display name and no \$DISPLAY environment variable
1:no display name and no \$DISPLAY environment variable
alive" ] || fail "no display named: '$out'"
out=$(DISPLAY=:987654 "$VORN" nodisplay.tcl)
[ "$out" = "0.11.1.20.1
1:couldn't connect to display \":987654\"
1:couldn't connect to display \":987654\"
alive" ] || fail "a display that does not answer: '$out'"

start_xvfb "$work" || { echo "skip: no Xvfb"; exit 0; }
"$VORN" "$HERE/packages.tcl" > packages.txt || fail "packages: $(cat packages.txt)"
cat > want.txt <<'TXT'
vorn::associate 0.1
vorn::console 0.2
vorn::desktop 0.2
vorn::dialog::about 0.1
vorn::dialog::assocmgr 0.1
vorn::dialog::edit 0.1
vorn::dialog::kitmgr 0.1
vorn::ico 1.1.2
vorn::kit 0.1
vorn::menu 0.1
starkit 0.1
vorn::service::httpd 0.1
vorn::service::telnetd 0.1
applets assets blank.tcl carried contrib init.tcl lib modules pkgIndex.tcl startup.tcl vmain.tcl
3rdparty activity apps associate.tcl res services starkit.tcl vconsole.tcl vdesktop.tcl vkit.tcl vmenu.tcl
18dp nodpi scalable
about.tcl assocmgr.tcl edit.tcl kitmgr.tcl
ico.tcl
TXT
head -18 packages.txt | diff want.txt - || fail "packages or layout differ"
sets=$(tail -4 packages.txt | tr '\n' ' ')
[[ "$sets" =~ ^18dp\ ([0-9]+)\ nodpi\ ([0-9]+)\ scalable\ ([0-9]+)\ 1\ $ ]] || fail "icon sets: $sets"
[ "${BASH_REMATCH[1]}" -gt 0 ] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] &&
    [ "${BASH_REMATCH[2]}" = "${BASH_REMATCH[3]}" ] || fail "icon sets differ: $sets"
# The committed icons are what ImageMagick reads: PNG at 18 and 48 px, SVG.
RES="$SOURCE_DIR/vorn/library/lib/res"
[ "$(identify -format '%m %w\n' "$RES"/18dp/*.png | sort -u)" = "PNG 18" ] || fail "18dp icons"
[ "$(identify -format '%m %w\n' "$RES"/nodpi/*.png | sort -u)" = "PNG 48" ] || fail "nodpi icons"
[ "$(identify -format '%m\n' "$RES"/scalable/*.svg | sort -u)" = "SVG" ] || fail "scalable icons"

"$VORN" "$HERE/dialogs.tcl" "$work" > dialogs.txt 2>&1 || fail "dialogs: $(cat dialogs.txt)"
cat > want.txt <<'TXT'
find 2.0
saved {first line
second line
third line}
copy 33
tabs 1 copy.txt
kit 1 main.tcl sub/ sub/data.txt
bad 1 1
secret QZVF
status secret.vkit: encrypted archive without its pass phrase
listed main.tcl sub/ sub/data.txt 3 members
unwrapped data
about 1 1 1 1
assoc vorn.desktop vorn.desktop application/x-vorn-kit
assoc {} .vkit: done
menu Open Close close 18
menu again Open Close Help reopened 3
menu unknown 1 no menu ".nomenu"
desktop TFrame
TXT
diff want.txt dialogs.txt || fail "dialogs differ"
unzip -tq app.vkit > unzip.txt || fail "unzip -t refuses the kit: $(cat unzip.txt)"
[ "$(unzip -Z1 app.vkit | sort | tr '\n' ' ')" = "main.tcl sub/ sub/data.txt " ] ||
    [ "$(unzip -Z1 app.vkit | sort | tr '\n' ' ')" = "main.tcl sub/data.txt " ] || fail "kit members: $(unzip -Z1 app.vkit)"
echo "script library packages, layout and dialogs checked"
