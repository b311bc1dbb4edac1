#!/bin/bash
# check_html_style.sh -- computed values in the widget against headless
# Chromium's getComputedStyle for the same fixture and author sheet.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
command -v chromium > /dev/null || { echo "skip: chromium not installed"; exit 0; }
/usr/bin/python3 "$HTML_TESTS/style_oracle.py" "$HTML_TESTS/corpus/style_fixture.html" \
    "$HTML_TESTS/corpus/style_author.css" "$HTML_TESTS/corpus/style_queries.txt" "$HTML_WORK/style_oracle.txt"
HTML_TESTS="$HTML_TESTS" HTML_STYLE_ORACLE="$HTML_WORK/style_oracle.txt" run_script "$HTML_TESTS/scripts/style.tcl"
