#!/bin/bash
# check_html_text.sh -- line boxes, tables, replaced, overflow and positioned
# boxes and list markers: table and positioned geometry against headless
# Chromium, text against Tk's own font measurements.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
oracle="$HTML_WORK/text_oracle.txt"
if command -v chromium > /dev/null; then
    /usr/bin/python3 "$HTML_TESTS/layout_oracle.py" "$HTML_TESTS/corpus/text_cases.txt" "$oracle"
else
    echo "note: chromium not installed, box geometry not compared"
    : > "$oracle"
fi
HTML_TESTS="$HTML_TESTS" HTML_TEXT_ORACLE="$oracle" run_script "$HTML_TESTS/scripts/text.tcl"
