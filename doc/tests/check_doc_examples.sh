# Every [example] of every reference page runs in the engine (with a
# display, for the pages on Tk widgets) and prints what its "# → " lines
# show.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"

start_xvfb "$work" || fail "Xvfb did not start"
on_exit stop_xvfb
mkdir "$work/run"
"$VORN" "$SOURCE_DIR/doc/tools/examples.tcl" "$VORN" "$work/run" "$SOURCE_DIR"/doc/*.man > "$work/log" 2>&1 \
    || { cat "$work/log" >&2; fail "page examples failed"; }
cat "$work/log"
