#!/bin/bash
# check_scriptlib_unavailable.sh -- activities that cannot run here say why
# on their page and the console goes on: the camera page without any
# capture device, the vision page without models, an activity whose script
# is missing (its page shows the reason; the others still open); the
# console then still evaluates commands and exits 0 when closed.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/vorn/tests/scriptlib/probe.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "no Xvfb"
cd "$work"
ls /dev/video* > /dev/null 2>&1 && { echo "a capture device exists here: skipped"; exit 0; }
mkdir bin config data
cp "$VORN" bin/vorn
cp "$SOURCE_DIR/vorn/tests/scriptlib/probe.tcl" bin/vornrc.tcl
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
unset JOVMEDIA_FAKE_V4L2
bin/vorn -gui > out.txt 2> log.txt &
engine=$!
on_exit "kill $engine 2> /dev/null"
xdotool search --sync --name '^Vorn console$' > /dev/null
for _ in $(seq 200); do [ "$(ask 'console eval {::jovui::activity active}')" = "0 console" ] && break; sleep 0.05; done

# No device: the camera page says so once the device list is in.
ask 'console eval {.bar select camera}' > /dev/null
for _ in $(seq 100); do
    status=$(ask 'console eval {.pages.camera.status cget -text}')
    [[ "$status" == "0 No camera device here"* ]] && break
    sleep 0.1
done
[[ "$status" == "0 No camera device here"* ]] || fail "camera page: $status"
status=$(ask 'console eval {.bar select vision; .pages.vision.status cget -text}')
[[ "$status" == "0 No models: put network files in $work/data/vorn/models"* ]] || fail "vision page: $status"
# An activity whose script cannot be read: the reason on its page, and it
# still takes part in the bar.
answer=$(ask 'console eval {
    set ::vorn::console::library /nonexistent
    .bar select scene
    list [::jovui::activity active] [.pages.scene.why cget -text]
}')
[[ "$answer" == "0 scene {The scene activity cannot run here: couldn't read file \"/nonexistent/activity/scene/scene.tcl\""* ]] ||
    fail "missing script: $answer"
answer=$(ask 'console eval {.bar select camera; ::jovui::activity active}')
[ "$answer" = "0 camera" ] || fail "after the failed page: $answer"
[ "$(ask 'expr {6 * 7}')" = "0 42" ] || fail "the main interpreter stopped answering"
# Log lines are text, not formats: a "%" in one is kept.
ask 'console eval {::vorn::console::log "100% of %s and %d"}' > /dev/null
printf '%s' 'console eval {uplevel #0 [wm protocol . WM_DELETE_WINDOW]}' > bin/request.close.part
mv bin/request.close.part bin/request.close
set +e
wait $engine
status=$?
set -e
[ $status -eq 0 ] || fail "exit status $status"
grep -v '^\[' log.txt | grep -v '^ ' && fail "unexpected output on standard error"
grep -q "activity scene failed" log.txt || fail "the failure is not in the log"
grep -qF "100% of %s and %d" log.txt || fail "a log line with % was lost"
echo "unavailable activities: camera without a device, vision without models, a missing script"
