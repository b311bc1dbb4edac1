#!/bin/bash
# check_html_paint.sh -- painting: the widget's `image` of text-free
# documents against headless Chromium's screenshots, the on-screen pixels
# (read back with xwd) against a fresh `image` after every step of an edit
# script, scrolling with the 25000-pixel wrap, overflow scrolling, window
# placement and the empty image of an unmapped widget.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
command -v xwd > /dev/null || { echo "skip: xwd (x11-apps) not installed"; exit 0; }
shots="$HTML_WORK/shots"
mkdir -p "$shots"
if command -v chromium > /dev/null; then
    for doc in paint_scene paint_mitre paint_tiles; do
        chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
            --user-data-dir="$HTML_WORK/chromium" --window-size=800,600 --screenshot="$shots/$doc.png" \
            "file://$HTML_TESTS/corpus/$doc.html" > "$HTML_WORK/chromium.log" 2>&1 ||
            fail "chromium: $(tail -3 "$HTML_WORK/chromium.log")"
        [ -s "$shots/$doc.png" ] || fail "chromium wrote no screenshot of $doc"
    done
else
    echo "note: chromium not installed, pixels not compared with it"
fi
HTML_TESTS="$HTML_TESTS" HTML_SHOTS="$shots" run_script "$HTML_TESTS/scripts/paint.tcl"
