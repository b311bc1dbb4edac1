#!/bin/bash
# check_html_parser.sh -- documents in the widget: trees against html5lib,
# entities against Python, handlers, node commands, edits and text tags.
. "$SOURCE_DIR/tools/checklib.sh"
source "$SOURCE_DIR/tkext/jovhtml/tests/html_display.sh"
/usr/bin/python3 "$HTML_TESTS/tree_oracle.py" "$HTML_TESTS/corpus/tree.txt" > "$HTML_WORK/trees.txt"
/usr/bin/python3 "$HTML_TESTS/entities.py" "$HTML_WORK/entities.txt"
HTML_TESTS="$HTML_TESTS" HTML_TREES="$HTML_WORK/trees.txt" HTML_ENTITIES="$HTML_WORK/entities.txt" \
    run_script "$HTML_TESTS/scripts/parser.tcl"
