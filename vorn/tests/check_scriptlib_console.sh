#!/bin/bash
# check_scriptlib_console.sh -- `vorn -gui` under Xvfb: the console window
# shows the activity bar with the nine activities; each opens from a click
# on the bar (captures differ and are not blank); each activity's life
# cycle (create, register, show, hide, close, once each and in that order)
# is in the debug log; switching the theme on the settings page changes
# the window's background; the imvara page turns a PNG by 90 degrees as
# `convert -rotate 90` does; the settings page starts the remote shell
# after asking for a pass phrase (127.0.0.1:8023 listens; the phrase is in
# no file) and stops it (the port is free); the camera page on the
# generated-frames device counts frames and each of its nine filters
# compiles and changes the picture; every GL program the pages linked
# passes glslangValidator; the vision page classifies an image in its
# worker with the top class ::imvara::cnnrt classify gives; closing the
# console with the activities open exits 0 without a Tcl error.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/vorn/tests/scriptlib/probe.sh"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
command -v xdotool > /dev/null || fail "xdotool missing"
start_xvfb "$work" || fail "no Xvfb"
cd "$work"
mkdir bin config data
cp "$VORN" bin/vorn
cp "$SOURCE_DIR/vorn/tests/scriptlib/probe.tcl" bin/vornrc.tcl
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export JOVMEDIA_FAKE_V4L2="card=Generated,size=160x120,fps=30"
mkdir capture nets
export MESA_SHADER_CAPTURE_PATH="$work/capture"
# The vision fixtures: the network files of the vision package's check
# (written by its independent Python writer) in the model directory.
/usr/bin/python3 "$SOURCE_DIR/framework/jovmind/lang/tcl/tests/scripts/write_netfiles.py" \
    "$SOURCE_DIR/framework/jovmind/tests/tools/gen_cnn_netfiles.py" "$work/nets" > /dev/null
mkdir -p data/vorn/models
cp nets/v2.cnwb data/vorn/models/
convert -size 8x8 plasma:fractal -depth 8 PNG24:picture.png
bin/vorn -gui > out.txt 2> log.txt &
engine=$!
on_exit "kill $engine 2> /dev/null"

# click WIDGET: a click in the middle of a console widget.
click() {
    read -r x y < <(in_console "update idletasks; list [expr {[winfo rootx $1] + [winfo width $1] / 2}] [expr {[winfo rooty $1] + [winfo height $1] / 2}]")
    [ -n "$x" ] && [ -n "$y" ] || fail "no position for $1"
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
    # A click that comes while the console is still busy may be lost:
    # tried up to three times.
    for _ in 1 2 3; do
        click ".bar.$name"
        opened=0
        for _ in $(seq 60); do
            [ "$(in_console '::jovui::activity active')" = "$name" ] && { opened=1; break; }
            sleep 0.05
        done
        [ $opened = 1 ] && break
    done
    [ $opened = 1 ] || fail "activity $name did not open"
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
            # Return closes the dialog on its key press: the key release
            # that `xdotool key` sends after it may find the window gone
            # (BadWindow, a failed xdotool) when the engine is quick, so
            # only the press is sent (a sent event leaves no key held).
            xdotool keydown --window "$dialog" Return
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
            for _ in 1 2 3; do
                click "$(in_console '.pages.settings.area content').services.body.stoptelnetd"
                for _ in $(seq 30); do ss -ltnH 'sport = :8023' | grep -q . || break 2; sleep 0.1; done
            done
            ss -ltnH "sport = :8023" | grep -q . && { grep -i "telnetd\|console " log.txt | tail; fail "port 8023 still taken after stop"; }
            ! grep -rqF "$phrase" config data bin log.txt out.txt || fail "the pass phrase was written down"
            ;;
        imvara)
            in_console "::vorn::gui::activity::imvara::open $work/original.png" > /dev/null
            # Turning is not idempotent: one click, and time for it.
            click .pages.imvara.bar.a3
            for _ in $(seq 300); do
                [ "$(in_console '$::vorn::gui::activity::imvara::image width')" = 40 ] && break
                sleep 0.1
            done
            echo "imvara: $(in_console '.pages.imvara.status cget -text')"
            in_console "::vorn::gui::activity::imvara::save $work/rotated.png" > /dev/null
            convert original.png -rotate 90 reference.png
            [ "$(convert rotated.png -depth 8 rgb:- | md5sum)" = "$(convert reference.png -depth 8 rgb:- | md5sum)" ] &&
                [ "$(identify -format '%wx%h' rotated.png)" = 40x64 ] || fail "rotation differs from convert -rotate 90"
            ;;
        camera)
            first=$(in_console 'set ::vorn::gui::activity::camera::frames')
            sleep 1
            second=$(in_console 'set ::vorn::gui::activity::camera::frames')
            [ "$second" -gt "$first" ] || fail "no frames from the generated device: $first then $second"
            echo "camera frames: $first, then $second a second later"
            # One frame held: every filter draws it; none may look like the
            # unfiltered picture.
            result=$(in_console '
                namespace eval ::vorn::gui::activity::camera {
                    after cancel $timer
                    set w $page.view
                    image create photo ::filtered
                    set shots {}
                    foreach name $filters {
                        draw $w $texture [dict get $programs $name] 160 120 1.5
                        $w takephoto ::filtered
                        dict set shots $name [::filtered data -format ppm]
                    }
                    set timer ""
                    Tick
                    set same {}
                    foreach name [lrange $filters 1 end] {
                        if {[dict get $shots $name] eq [dict get $shots none]} { lappend same $name }
                    }
                    list [dict size $programs] $same
                }')
            [ "$result" = "10 {}" ] || fail "filters (programs, unchanged pictures): $result"
            ;;
        vision)
            in_console "::vorn::gui::activity::vision::model v2.cnwb; ::vorn::gui::activity::vision::FromFile $work/picture.png" > /dev/null
            for _ in 1 2 3; do
                click .pages.vision.bar.a1
                for _ in $(seq 100); do
                    [ "$(in_console 'set ::vorn::gui::activity::vision::runs')" -ge 1 ] && break 2
                    sleep 0.05
                done
            done
            got=$(in_console 'lindex $::vorn::gui::activity::vision::top 0')
            cat > reference.tcl <<'TCL'
package require imvara::vision
set n [::imvara::cnn create]
::imvara::cnn load $n -file [lindex $argv 0]
set img [imvara create]
$img load -file [lindex $argv 1]
puts [lindex [::imvara::cnnrt classify [::imvara::cnnrt create $n] $img] 0 0]
TCL
            want=$("$VORN" reference.tcl nets/v2.cnwb picture.png 2> /dev/null)
            [ -n "$got" ] && [ "$got" = "$want" ] || fail "vision: top class '$got', cnnrt classify gives '$want'"
            echo "vision: top class $got in the worker and in cnnrt classify"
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
# (No answer comes: the process ends.)
printf '%s' 'console eval {uplevel #0 [wm protocol . WM_DELETE_WINDOW]}' > bin/request.close.part
mv bin/request.close.part bin/request.close
set +e
wait $engine
status=$?
set -e
[ $status -eq 0 ] || { cat log.txt; fail "exit status $status after closing"; }
grep -v '^\[' log.txt | grep -v '^ ' && fail "unexpected output on standard error"
for name in console editor home settings imvara camera scene viewer vision; do
    events=$(sed -n "s/.* vorn::console *activity $name \(create\|register\|show\|hide\|close\)$/\1/p" log.txt | tr '\n' ' ')
    [ "$events" = "create register show hide close " ] || { grep "vorn::console" log.txt; fail "$name life cycle: $events"; }
done
grep -q 'console closed' log.txt || fail "no close logged"
# What Mesa linked for the pages (the filters, the cube, the panorama):
# each stage through glslangValidator.
/usr/bin/python3 - "$work/capture" "$work" <<'PY' || fail "a GL program fails glslangValidator"
import glob, re, subprocess, sys, os
files = glob.glob(sys.argv[1] + "/*.shader_test")
assert len(files) >= 12, files
bad = 0
for path in files:
    text = open(path).read()
    for stage, body in re.findall(r"^\[(vertex|fragment) shader\]\n(.*?)(?=^\[|\Z)", text, re.S | re.M):
        out = os.path.join(sys.argv[2], "stage." + ("vert" if stage == "vertex" else "frag"))
        open(out, "w").write(body)
        r = subprocess.run(["glslangValidator", out], capture_output=True, text=True)
        if r.returncode != 0:
            print(path, stage, r.stdout); bad += 1
print(len(files), "GL programs through glslangValidator,", bad, "bad")
sys.exit(1 if bad else 0)
PY
echo "console: nine activities, captures, life cycles, theme, imvara rotation, telnetd, close"
