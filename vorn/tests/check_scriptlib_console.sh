#!/bin/bash
# check_scriptlib_console.sh -- `vorn -gui` under Xvfb: the console window
# shows the activity bar with the nine activities; each opens from a click
# on the bar (captures differ and are not blank); each activity's life
# cycle (create, register, show, hide, close, once each and in that order)
# is in the debug log; switching the theme on the settings page changes
# the window's background; the imvara page turns a PNG by 90 degrees as
# `convert -rotate 90` does; the settings page starts the remote shell
# after asking for a pass phrase (127.0.0.1:8023 listens; the phrase is in
# no file) and stops it (the port is free); closing the console with the
# activities open exits 0 without a Tcl error.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/vorn/tests/engine/xvfb.sh"
on_exit stop_xvfb
command -v xdotool > /dev/null || fail "xdotool missing"
start_xvfb "$work" || fail "no Xvfb"
cd "$work"
mkdir bin config data
cp "$VORN" bin/vorn
cp "$SOURCE_DIR/vorn/tests/scriptlib/probe.tcl" bin/vornrc.tcl
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export JOVMEDIA_FAKE_V4L2="card=Generated,size=160x120,fps=30"
bin/vorn -gui > out.txt 2> log.txt &
engine=$!
on_exit "kill $engine 2> /dev/null"

# ask SCRIPT: the main interpreter's answer "code result" to SCRIPT.
# (Often called in a command substitution: the count lives in the files.)
ask() {
    local asked
    asked=$(( $(find bin -name 'request.*' | wc -l) + 1 ))
    printf '%s' "$1" > bin/request.$asked
    for _ in $(seq 400); do [ -f bin/answer.$asked ] && break; sleep 0.05; done
    [ -f bin/answer.$asked ] || fail "no answer to: $1"
    cat bin/answer.$asked
}
# in_console SCRIPT: the console interpreter's result (fails on an error).
in_console() {
    local a
    a=$(ask "console eval {$1}")
    [ "${a:0:2}" = "0 " ] || fail "console eval {$1}: $a"
    echo "${a:2}"
}
# click WIDGET: a click in the middle of a console widget.
click() {
    read -r x y < <(in_console "list [expr {[winfo rootx $1] + [winfo width $1] / 2}] [expr {[winfo rooty $1] + [winfo height $1] / 2}]")
    xdotool mousemove "$x" "$y" click 1
}
# capture NAME: the console window as NAME.png.
capture() {
    xwd -silent -id "$console" | convert xwd:- "$1.png"
}
# pixel X Y: the console window's colour at X Y as #rrggbb.
pixel() {
    xwd -silent -id "$console" | convert xwd:- -crop "1x1+$1+$2" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1
}
wait_active() {
    for _ in $(seq 200); do
        [ "$(in_console '::jovui::activity active')" = "$1" ] && return 0
        sleep 0.05
    done
    fail "activity $1 did not open"
}

console=$(xdotool search --sync --name '^Vorn console$' | head -1)
[ -n "$console" ] || fail "no console window"
wait_active console
items=$(in_console '.bar items')
[ "$items" = "console editor home settings imvara camera scene viewer vision" ] || fail "activity bar: $items"
capture console

convert -size 64x40 gradient:red-blue -fill yellow -draw "rectangle 5 5 20 12" -depth 8 PNG24:original.png
for name in editor home settings imvara camera scene viewer vision; do
    click ".bar.$name"
    wait_active "$name"
    sleep 0.5
    case $name in
        settings)
            light=$(pixel 8 630)
            click "$(in_console '.pages.settings.area content').theme.body.r.r2"
            for _ in $(seq 100); do [ "$(in_console '::jovui::theme current')" = dark ] && break; sleep 0.05; done
            sleep 0.3
            dark=$(pixel 8 630)
            [ "$light" != "$dark" ] || fail "the theme left the background at $light"
            echo "background: light $light, dark $dark"
            grep -q dark config/vorn/console.conf || fail "theme not kept"
            # The remote shell: Start asks for the pass phrase first.
            ss -ltnH 'sport = :8023' | grep -q . && fail "port 8023 already in use"
            click "$(in_console '.pages.settings.area content').services.body.starttelnetd"
            dialog=$(xdotool search --sync --name '^Remote shell pass phrase$' | head -1)
            phrase="tulip $RANDOM lantern"
            xdotool type --window "$dialog" --delay 20 "$phrase"
            xdotool key --window "$dialog" Return
            for _ in $(seq 100); do ss -ltnH 'sport = :8023' | grep -q . && break; sleep 0.1; done
            listening=$(ss -ltnH 'sport = :8023' | awk '{print $4}')
            [ "$listening" = "127.0.0.1:8023" ] || fail "telnetd listens on '$listening'"
            PHRASE="$phrase" python3 - <<'PY' || fail "the remote shell refused its pass phrase"
import os, socket
s = socket.create_connection(("127.0.0.1", 8023), timeout=10)
f = s.makefile("rwb", buffering=0)
def until(text):
    data = b""
    while not data.endswith(text):
        c = f.read(1)
        assert c, data
        data += c
    return data
until(b"pass phrase: ")
s.sendall(os.environ["PHRASE"].encode() + b"\r\n")
until(b"% ")
s.sendall(b"expr 6*7\r\n")
assert until(b"% ") == b"42\r\n% "
s.sendall(b"exit\r\n")
PY
            click "$(in_console '.pages.settings.area content').services.body.stoptelnetd"
            for _ in $(seq 100); do ss -ltnH 'sport = :8023' | grep -q . || break; sleep 0.1; done
            ss -ltnH 'sport = :8023' | grep -q . && fail "port 8023 still taken after stop"
            ! grep -rqF "$phrase" config data bin log.txt out.txt || fail "the pass phrase was written down"
            ;;
        imvara)
            in_console "::vorn::gui::activity::imvara::open $work/original.png" > /dev/null
            click .pages.imvara.bar.a3
            for _ in $(seq 100); do
                [ "$(in_console '$::vorn::gui::activity::imvara::image width')" = 40 ] && break
                sleep 0.05
            done
            in_console "::vorn::gui::activity::imvara::save $work/rotated.png" > /dev/null
            convert original.png -rotate 90 reference.png
            [ "$(convert rotated.png -depth 8 rgb:- | md5sum)" = "$(convert reference.png -depth 8 rgb:- | md5sum)" ] &&
                [ "$(identify -format '%wx%h' rotated.png)" = 40x64 ] || fail "rotation differs from convert -rotate 90"
            ;;
    esac
    capture "$name"
done

# Captures: not blank, and one different from another for every activity.
for name in console editor home settings imvara camera scene viewer vision; do
    colours=$(identify -format '%k' "$name.png")
    [ "$colours" -gt 8 ] || fail "$name capture nearly blank ($colours colours)"
done
distinct=$(for name in console editor home settings imvara camera scene viewer vision; do
    convert "$name.png" rgb:- | md5sum; done | sort -u | wc -l)
[ "$distinct" = 9 ] || fail "only $distinct distinct captures of 9"

# Close the window as the window manager would, with every activity open.
ask 'console eval {uplevel #0 [wm protocol . WM_DELETE_WINDOW]}' > /dev/null || true
set +e
wait $engine
status=$?
set -e
[ $status -eq 0 ] || { cat log.txt; fail "exit status $status after closing"; }
grep -v '^\[' log.txt | grep -v '^ ' && fail "unexpected output on standard error"
for name in console editor home settings imvara camera scene viewer vision; do
    events=$(sed -n "s/.* vorn::console *activity $name \(create\|register\|show\|hide\|close\)$/\1/p" log.txt | tr '\n' ' ')
    [ "$events" = "create register show hide close " ] || { grep "activity $name" log.txt; fail "$name life cycle: $events"; }
done
grep -q 'console closed' log.txt || fail "no close logged"
echo "console: nine activities, captures, life cycles, theme, imvara rotation, telnetd, close"
