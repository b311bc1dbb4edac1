#!/bin/bash
# check_html_hostile.sh -- hostile documents and style sheets in the widget
# on a virtual display, each in an engine of its own under a time bound far
# above its cost, so that a hang, an explosion or a fatal X error fails the
# check instead of stalling or ending the suite.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
failed=0
for case in css div b bigimage wideimage fontnest insert implicitcell; do
    echo "== $case"
    status=0
    timeout 120 "$VORN" "$HTML_TESTS/scripts/run.tcl" "$HTML_TESTS/scripts/hostile.tcl" "$case" \
        < /dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAILED: case $case ended with status $status" >&2
        failed=1
    fi
done
[ "$failed" -eq 0 ] || fail "hostile documents"
