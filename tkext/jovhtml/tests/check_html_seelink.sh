#!/bin/bash
# check_html_seelink.sh -- links between Tclsee script objects and the html
# widget's nodes, in the engine on a virtual display.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
run_script "$HTML_TESTS/scripts/seelink.tcl"
