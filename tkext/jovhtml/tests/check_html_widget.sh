#!/bin/bash
# check_html_widget.sh -- the html widget in the engine on a virtual display:
# package entry and helpers, options, deferred work, scrolling, events,
# the image cache and the life cycle of widgets.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
run_script "$HTML_TESTS/scripts/widget.tcl"
