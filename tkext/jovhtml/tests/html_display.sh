# html_display.sh -- sourced by the widget's shell checks: starts Xvfb on a
# free display (chosen by Xvfb itself through -displayfd), exports DISPLAY,
# and stops the server when the check exits. Provides run_script FILE ARGS,
# which runs a Tcl script in the engine with the display. Sourced after
# tools/checklib.sh, whose work directory it uses.
HTML_TESTS="$SOURCE_DIR/tkext/jovhtml/tests"
command -v Xvfb > /dev/null || { echo "skip: Xvfb not installed"; exit 0; }
html_work=$work
exec 9> "$html_work/displayfd"
Xvfb -displayfd 9 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp > "$html_work/xvfb.log" 2>&1 &
html_xvfb=$!
on_exit 'kill $html_xvfb 2>/dev/null; wait $html_xvfb 2>/dev/null'
for _ in $(seq 1 100); do
    [ -s "$html_work/displayfd" ] && break
    sleep 0.1
done
exec 9>&-
display=$(head -n1 "$html_work/displayfd")
[ -n "$display" ] || { echo "FAILED: Xvfb did not start: $(cat "$html_work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$display"
export HTML_WORK="$html_work"
# In sanitizer builds: fontconfig's process-lifetime caches are not leaks.
export LSAN_OPTIONS="suppressions=$HTML_TESTS/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# A script error ends the run with status 1 instead of leaving the engine
# in Tk's event loop.
run_script() {
    timeout 300 "$VORN" "$HTML_TESTS/scripts/run.tcl" "$@" < /dev/null
}
