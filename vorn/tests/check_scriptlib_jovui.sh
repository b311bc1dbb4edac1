#!/bin/bash
# check_scriptlib_jovui.sh -- the jovui toolkit under Xvfb: every widget
# creates, configures, reports its options and goes without a trace; the
# activity model, themes and an animation over 200 ms that ends at its
# target; a tap, a long press, a swipe and a pinch (two-button emulation)
# sent with xdotool reach their handlers.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
command -v xdotool > /dev/null || fail "xdotool missing"
start_xvfb "$work" || fail "no Xvfb"
cd "$work"
"$VORN" "$SOURCE_DIR/vorn/tests/scriptlib/jovui.tcl" "$work" > out.txt 2> err.txt &
engine=$!
on_exit "kill $engine 2> /dev/null"
for _ in $(seq 200); do [ -s ready.txt ] && break; sleep 0.05; done
[ -s ready.txt ] || { cat out.txt err.txt; fail "the gesture pad never came"; }
read -r x y < ready.txt
# A tap, a long press (held 1 s), a swipe to the right, a pinch: button 3
# marks the second finger, button 1 moves away from it.
xdotool mousemove $((x + 50)) $((y + 60)) click 1
sleep 0.5
xdotool mousemove $((x + 100)) $((y + 100)) mousedown 1 sleep 1 mouseup 1
sleep 0.3
xdotool mousemove $((x + 40)) $((y + 150)) mousedown 1 \
    mousemove $((x + 80)) $((y + 150)) mousemove $((x + 140)) $((y + 150)) mousemove $((x + 200)) $((y + 150)) mouseup 1
sleep 0.3
xdotool mousemove $((x + 150)) $((y + 100)) mousedown 3 mousemove $((x + 170)) $((y + 100)) mousedown 1 \
    mousemove $((x + 200)) $((y + 100)) mousemove $((x + 260)) $((y + 100)) mouseup 1 mouseup 3
sleep 0.3
touch done.txt
wait $engine || { cat out.txt err.txt; fail "the script failed"; }
cat out.txt
want="widgets 22 of 22
commands-left 0 timers-left 0 state-left 0
badoption 1 unknown option \"-nosuch\": must be -text, -image, -command, -accent 0
imageview 1 1 8.0 expected a positive zoom factor but got \"0\"
imageview-left 0
activities create a show a hide a create b show b pause b resume b close a hide b close b  closed closed
themes light dark jovui-dark 1 #303134
animation 100 1 1 1
gestures tap 50 60,longpress 100 100,swipe right
pinch 1"
[ "$(cat out.txt)" = "$want" ] || { diff <(echo "$want") out.txt; cat err.txt; fail "jovui"; }
echo "jovui: widgets, activities, themes, animation, gestures"
