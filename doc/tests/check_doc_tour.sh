# The README's short tour runs as it stands: it loads an image, draws on it,
# runs JavaScript and shows the result in an HTML window.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"

start_xvfb "$work" || fail "Xvfb did not start"
on_exit stop_xvfb
awk '/^### A short tour/ {on = 1; next} /^### / {on = 0} on && /^    / {print substr($0, 5)}' \
    "$SOURCE_DIR/README.md" > "$work/tour.tcl"
grep -q 'package require Jovhtml' "$work/tour.tcl" || fail "no tour script in the README"
cd "$work"
cat > make-photo.tcl <<'TCL'
package require imvara
set i [imvara create]
$i resize 300 150
$i color #285aa0
$i fill
$i save -file photo.jpg
TCL
"$VORN" make-photo.tcl < /dev/null || fail "could not make the tour's photo"
cat > run-tour.tcl <<'TCL'
source tour.tcl
update
puts "text: [string trim [.h text text]]"
puts "image: [image width [lindex [image names] 0]] [file exists marked.png]"
exit
TCL
out=$("$VORN" run-tour.tcl < /dev/null 2>&1) || fail "the tour failed: $out"
echo "$out"
echo "$out" | grep -q '^text: 1 + 2 + 3 + 4 = 10$' || fail "the tour's page does not show the sum"
echo "$out" | grep -q '^image: 240 1$' || fail "the tour's image was not shown at 240 pixels wide"
