#!/bin/bash
# check_engine_lineconsole.sh -- the interactive console on a terminal
# (inside tmux): lines edited with the line editor, the prompts (no
# continuation prompt by default, tcl_prompt1 printed into the editor's
# prompt), the session history with multi-line commands as one entry, each
# command kept once and recalled lines edited as copies,
# Ctrl-C, timers firing while waiting at the prompt (the prompt drawn again
# below their output), UTF-8 editing by
# characters, and the terminal's normal mode back after exit, end of input,
# an error, SIGTERM, Ctrl-C on an empty line and Ctrl-Z with fg; no editing
# on a dumb terminal.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/framework/jovsal/tests/tmux_helpers.bash"
require_tmux
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# session NAME COMMAND: a detached 80x24 session running COMMAND. Tried
# again for up to 20 s while a server that lost its last session is still
# shutting down.
session() {
    local i
    for i in $(seq 400); do
        tm new-session -d -s "$1" -x 80 -y 24 "$2" 2> /dev/null && return 0
        sleep 0.05
    done
    fail "cannot start session $1"
}
# pane_has SESSION FIXED-TEXT: polls up to 20 s for the pane to show the text.
pane_has() {
    local i
    for i in $(seq 400); do
        tm capture-pane -p -t "$1" 2> /dev/null | grep -qF -- "$2" && return 0
        sleep 0.05
    done
    fail "$1 does not show '$2': $(tm capture-pane -p -t "$1")"
}
# pane_line SESSION LINE: polls up to 20 s for a pane row that is exactly LINE
# (tmux drops trailing blanks).
pane_line() {
    local i
    for i in $(seq 400); do
        tm capture-pane -p -t "$1" 2> /dev/null | grep -qxF -- "$2" && return 0
        sleep 0.05
    done
    fail "$1 has no row '$2': $(tm capture-pane -p -t "$1")"
}
# normal_mode FILE: stty -a output with canonical mode, echo and signals on.
normal_mode() {
    wait_for "$1" 'icanon' || fail "no stty output in $1"
    for flag in icanon echo isig; do
        grep -Eq "(^| )$flag( |$)" "$1" || fail "$flag not restored in $1: $(cat "$1")"
    done
}

# Editing, history, prompts, Ctrl-C, timers and UTF-8 in one session.
session edit "'$VORN'; echo status=\$? > '$tmp/status1'; stty -a > '$tmp/stty1'"
pane_line edit "%"
tm send-keys -t edit -l 'set x 41'
tm send-keys -t edit Enter
pane_line edit "41"
# Up recalls it; the cursor starts at the end of the recalled line.
tm send-keys -t edit Up Left Left Right Right BSpace 2 Enter
pane_line edit "% set x 42"
pane_line edit "42"
tm send-keys -t edit -l 'proc f {} {'
tm send-keys -t edit Enter
tm send-keys -t edit -l 'return 7'
tm send-keys -t edit Enter
tm send-keys -t edit -l '}'
tm send-keys -t edit Enter
tm send-keys -t edit f Enter
pane_line edit "% f"
pane_line edit "7"
# The continuation lines have no prompt.
pane_line edit "return 7"
# Up twice: the whole proc command as one entry; run again it redefines f.
tm send-keys -t edit Up Up
pane_has edit "% proc f {} {↵return 7↵}"
tm send-keys -t edit Enter
tm send-keys -t edit -l 'rename f g; g'
tm send-keys -t edit Enter
pane_has edit "% rename f g; g"
# Ctrl-C drops a half-typed line: nothing is evaluated.
tm send-keys -t edit -l 'set y abc'
tm send-keys -t edit C-c
pane_has edit "% set y abc^C"
tm send-keys -t edit -l 'puts "y [info exists y]"'
tm send-keys -t edit Enter
pane_line edit "y 0"
# A timer fires while the console waits at the prompt.
tm send-keys -t edit -l 'after 200 {puts tick}'
tm send-keys -t edit Enter
pane_line edit "tick"
# The prompt is drawn again below the timer's output, without a key.
for _ in $(seq 100); do
    [ "$(tm capture-pane -p -t edit | grep -x -A1 tick | tail -1)" = "%" ] && break
    sleep 0.05
done
[ "$(tm capture-pane -p -t edit | grep -x -A1 tick | tail -1)" = "%" ] ||
    fail "no prompt after the timer's output: $(tm capture-pane -p -t edit)"
# UTF-8: Left and Backspace work on whole characters.
tm send-keys -t edit C-l
tm send-keys -t edit -l 'puts "žluťoučký 🐎"'
tm send-keys -t edit Left Left Left BSpace Enter
pane_line edit "žluťoučk 🐎"
# A prompt script's output is the editor's prompt.
tm send-keys -t edit -l 'set tcl_prompt1 {puts -nonewline "vorn> "}'
tm send-keys -t edit Enter
pane_line edit "vorn>"
tm send-keys -t edit -l 'error boom'
tm send-keys -t edit Enter
pane_line edit "boom"
# Ctrl-D on the empty line ends input with status 0.
tm send-keys -t edit C-d
wait_for "$tmp/status1" 'status=0' || fail "Ctrl-D: $(cat "$tmp/status1" 2> /dev/null)"
normal_mode "$tmp/stty1"

# The history keeps a repeated command once (at its latest place), and
# editing a recalled line leaves the entry as it was.
# rows SESSION TEXT COUNT: polls up to 20 s for COUNT rows that are exactly TEXT.
rows() {
    local i
    for i in $(seq 400); do
        [ "$(tm capture-pane -p -t "$1" | grep -cxF -- "$2")" = "$3" ] && return 0
        sleep 0.05
    done
    fail "$1: $3 rows '$2' wanted: $(tm capture-pane -p -t "$1")"
}
session hist "'$VORN'"
pane_line hist "%"
# Each command once the one before has answered: keys typed while a command
# runs are echoed by the terminal among its output.
for step in 'set a 1|1|1' 'set b 2|2|1' 'set a 1|1|2'; do
    IFS='|' read -r command result count <<< "$step"
    tm send-keys -t hist -l "$command"
    tm send-keys -t hist Enter
    rows hist "$result" "$count"
done
# History: set b 2, set a 1. A third Up stays on the oldest entry.
tm send-keys -t hist Up Up Up Enter
rows hist 2 2
tm send-keys -t hist Up BSpace 9 Down Up Enter
rows hist 2 3
rows hist 9 0

# TERM=dumb: no editing, lines are read as the terminal gives them (Ctrl-A
# is a byte of the command, not a move to the start of the line).
session dumb "TERM=dumb '$VORN'"
pane_line dumb "%"
tm send-keys -t dumb -l 'puts ab'
tm send-keys -t dumb C-a X Enter
pane_line dumb "abX"

# The normal mode comes back after exit, SIGTERM and Ctrl-C on an empty line.
session quit "'$VORN'; echo status=\$? > '$tmp/status2'; stty -a > '$tmp/stty2'"
pane_line quit "%"
tm send-keys -t quit -l 'exit 3'
tm send-keys -t quit Enter
wait_for "$tmp/status2" 'status=3' || fail "exit 3: $(cat "$tmp/status2" 2> /dev/null)"
normal_mode "$tmp/stty2"

session term "sh -c 'echo \$\$ > $tmp/pid3; exec $VORN'; echo status=\$? > '$tmp/status3'; stty -a > '$tmp/stty3'"
pane_line term "%"
tm send-keys -t term -l 'set half'
pane_line term "% set half"
kill -TERM "$(cat "$tmp/pid3")"
wait_for "$tmp/status3" 'status=143' || fail "SIGTERM: $(cat "$tmp/status3" 2> /dev/null)"
normal_mode "$tmp/stty3"

session intr "'$VORN'; echo status=\$? > '$tmp/status4'; stty -a > '$tmp/stty4'"
pane_line intr "%"
tm send-keys -t intr C-c
wait_for "$tmp/status4" 'status=130' || fail "Ctrl-C: $(cat "$tmp/status4" 2> /dev/null)"
normal_mode "$tmp/stty4"

# Ctrl-Z stops with the terminal in normal mode; fg goes on editing (also
# after a SIGSTOP).
session job "bash --norc --noprofile -i"
tm send-keys -t job -l "PS1='$ '; sh -c 'echo \$\$ > $tmp/pid5; exec $VORN'"
tm send-keys -t job Enter
pane_line job "%"
tm send-keys -t job -l 'set z 1'
tm send-keys -t job C-z
pane_has job "Stopped"
tm send-keys -t job -l "stty -a > '$tmp/stty5'; fg"
tm send-keys -t job Enter
normal_mode "$tmp/stty5"
pane_has job "% set z 1"
tm send-keys -t job -l '0'
tm send-keys -t job Enter
pane_line job "10"
# A SIGSTOP (which cannot be caught) and fg: raw input and editing again.
tm send-keys -t job -l 'set r 1'
pane_line job "% set r 1"
kill -STOP "$(cat "$tmp/pid5")"
for _ in $(seq 100); do
    [ "$(tm capture-pane -p -t job | grep -c Stopped)" = 2 ] && break
    sleep 0.05
done
tm send-keys -t job -l 'fg'
tm send-keys -t job Enter
pane_line job "% set r 1"
# Drawn by the editor before Enter: the terminal is in raw input again.
tm send-keys -t job C-a X
pane_line job "% Xset r 1"
tm send-keys -t job Enter
pane_has job 'invalid command name "Xset"'
tm send-keys -t job -l 'exit'
tm send-keys -t job Enter
echo "engine line console checks passed"
