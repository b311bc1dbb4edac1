#!/bin/bash
# check_html_css.sh -- CSS parsing, shorthands and selectors in the widget,
# against headless Chromium's answers for the same fixture and declarations.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
command -v chromium > /dev/null || { echo "skip: chromium not installed"; exit 0; }
/usr/bin/python3 "$HTML_TESTS/css_oracle.py" "$HTML_TESTS/corpus/css_fixture.html" \
    "$HTML_TESTS/corpus/css_selectors.txt" "$HTML_TESTS/corpus/css_shorthands.txt" "$HTML_WORK/css_oracle.txt"
HTML_TESTS="$HTML_TESTS" HTML_CSS_ORACLE="$HTML_WORK/css_oracle.txt" run_script "$HTML_TESTS/scripts/css.tcl"
