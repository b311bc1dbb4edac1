#!/bin/bash
# check_html_lazy.sh -- long preformatted text whose lines far below the view
# are laid out later: the widget that defers them against one that lays out
# every line at once (the same extent, scroll region, boxes and display
# list), and the ways the deferred lines get made.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
run_script "$HTML_TESTS/scripts/lazy.tcl"
