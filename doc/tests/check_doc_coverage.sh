# Every command, subcommand and option the engine lists in its "must be"
# answers is on its package's page, every one a page names exists, and
# every package the engine can load has a page.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"

start_xvfb "$work" || fail "Xvfb did not start"
on_exit stop_xvfb
status=0
for page in "$SOURCE_DIR"/doc/*.man; do
    (cd "$work" && "$VORN" "$SOURCE_DIR/doc/tools/coverage.tcl" "$page" < /dev/null) || status=1
done
(cd "$work" && "$VORN" "$SOURCE_DIR/doc/tools/coverage.tcl" -packages "$SOURCE_DIR"/doc/*.man < /dev/null) || status=1
[ $status = 0 ] || fail "the pages and the engine differ (lines above)"
