#!/bin/bash
# check_html_restyle.sh -- restyles that visit only what an edit touches,
# each compared with a full restyle of the same document.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
run_script "$HTML_TESTS/scripts/restyle.tcl"
