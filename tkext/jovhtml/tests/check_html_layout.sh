#!/bin/bash
# check_html_layout.sh -- block layout in the widget against headless
# Chromium's border boxes for the same documents, plus display-list checks.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
command -v chromium > /dev/null || { echo "skip: chromium not installed"; exit 0; }
/usr/bin/python3 "$HTML_TESTS/layout_oracle.py" "$HTML_TESTS/corpus/layout_cases.txt" "$HTML_WORK/layout_oracle.txt"
HTML_TESTS="$HTML_TESTS" HTML_LAYOUT_ORACLE="$HTML_WORK/layout_oracle.txt" run_script "$HTML_TESTS/scripts/layout.tcl"
