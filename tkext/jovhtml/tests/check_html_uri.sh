#!/bin/bash
# check_html_uri.sh -- the URI objects and URL codecs against Python's
# urllib.parse and base64 on seeded random cases, plus the documented ones.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
python3 "$HTML_TESTS/uri_cases.py" "$HTML_WORK/uri_cases.txt"
HTML_URI_CASES="$HTML_WORK/uri_cases.txt" run_script "$HTML_TESTS/scripts/uri.tcl"
