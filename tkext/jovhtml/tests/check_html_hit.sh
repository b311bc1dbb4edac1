#!/bin/bash
# check_html_hit.sh -- hit-testing and node geometry: `node X Y` against
# headless Chromium's document.elementFromPoint for a text-free document,
# and `node -index`, `bbox`, `text bbox`, tag damage and `yview NODE`
# against Tk's own font measurements and the document's known geometry.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
oracle="$HTML_WORK/hit_oracle.txt"
if command -v chromium > /dev/null; then
    /usr/bin/python3 "$HTML_TESTS/hit_oracle.py" "$HTML_TESTS/corpus/hit_document.html" \
        "$HTML_TESTS/corpus/hit_points.txt" "$oracle"
else
    echo "note: chromium not installed, hit-testing not compared"
    : > "$oracle"
fi
HTML_TESTS="$HTML_TESTS" HTML_HIT_ORACLE="$oracle" run_script "$HTML_TESTS/scripts/hit.tcl"
