# xvfb.sh -- sourced by the shell checks that need a display. start_xvfb
# starts a private Xvfb on a display it picks itself (-displayfd, so checks
# running side by side never collide) and exports DISPLAY; stop_xvfb ends
# that server; the caller registers it with on_exit (tools/checklib.sh).

XVFB_PID=""

# start_xvfb DIR [SCREEN]: 0 with DISPLAY set, 1 when Xvfb is missing or
# never came up. SCREEN is Xvfb's screen geometry and depth (1280x1024x24).
start_xvfb() {
    command -v Xvfb > /dev/null || return 1
    local fdfile="$1/xvfb.display"
    : > "$fdfile"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "${2:-1280x1024x24}" 3> "$fdfile" 2> "$1/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 1 200); do
        if grep -q '^[0-9]' "$fdfile" 2> /dev/null; then
            export DISPLAY=":$(head -1 "$fdfile")"
            return 0
        fi
        kill -0 "$XVFB_PID" 2> /dev/null || break
        sleep 0.05
    done
    stop_xvfb
    return 1
}

stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2> /dev/null || true
        wait "$XVFB_PID" 2> /dev/null || true
        XVFB_PID=""
    fi
}

# wait_window PATTERN: the id of the first window whose xwininfo tree line
# matches the pattern, waiting at most 10 s; empty when none came.
wait_window() {
    local id=""
    for _ in $(seq 1 200); do
        id=$(xwininfo -root -tree 2> /dev/null | awk -v p="$1" '$0 ~ p {print $1; exit}')
        [ -n "$id" ] && break
        sleep 0.05
    done
    echo "$id"
}
