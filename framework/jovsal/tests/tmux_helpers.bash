# Helpers of the pty checks that drive jovsal-probe inside tmux: a private
# server per check, bounded waits that poll for output instead of sleeping,
# and a clean skip when tmux cannot start at all. Sourced after
# tools/checklib.sh, whose work directory holds the server's socket.

tmp=$work
sock="$tmp/tmux.sock"
unset TMUX
tm() { tmux -f /dev/null -S "$sock" "$@"; }
on_exit 'tm kill-server >/dev/null 2>&1 || true'

# Skips the whole check (exit 0) when no tmux server can be started.
require_tmux() {
    if ! command -v tmux >/dev/null 2>&1 || ! tm new-session -d -s probe-check 'sleep 5' 2>/dev/null; then
        echo "SKIP: tmux cannot start here"
        exit 0
    fi
    tm kill-session -t probe-check >/dev/null 2>&1 || true
}

# wait_for FILE REGEX: polls up to 20 s for a line matching REGEX.
wait_for() {
    local i
    for i in $(seq 400); do
        grep -qE -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# wait_pane SESSION REGEX: polls up to 20 s for the pane to show REGEX.
wait_pane() {
    local i
    for i in $(seq 400); do
        tm capture-pane -p -t "$1" 2>/dev/null | grep -qE -- "$2" && return 0
        sleep 0.05
    done
    return 1
}

# start SESSION COLUMNS COMMAND: a detached session of 5 rows running COMMAND.
# Tried again for up to 20 s while a server that lost its last session is
# still shutting down (slow on a loaded machine).
start() {
    local i
    for i in $(seq 400); do
        tm new-session -d -s "$1" -x "$2" -y 5 "$3" 2> /dev/null && return 0
        sleep 0.05
    done
    fail "cannot start session $1"
}
