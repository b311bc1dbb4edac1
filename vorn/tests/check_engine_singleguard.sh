#!/bin/bash
# check_engine_singleguard.sh -- the single-instance endpoint under
# pressure: twenty idle connections do not hold up the holder's timers (it
# reads requests as they come instead of waiting on each peer), and when
# another user has taken the id's socket name first, the squatter is logged
# and the hand-off still works for the real user.
. "$SOURCE_DIR/tools/checklib.sh"
pids=()
on_exit 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done'
chmod 755 "$work"
cd "$work"
wait_for() {
    for _ in $(seq 1 100); do
        grep -q "$2" "$1" 2> /dev/null && return 0
        sleep 0.1
    done
    fail "timed out waiting for '$2' in $1: $(cat "$1")"
}

# ---- Idle connections ----
# The holder ticks every 5 ms and reports the longest gap between ticks
# once the file "stop" appears. Blocking on each idle peer for its 200 ms
# time-out would make gaps of seconds (4 s before); the bound is lenient so a
# loaded machine does not fail it.
cat > ticker.tcl <<'TCL'
set ::max 0
set ::last [clock milliseconds]
proc tick {} {
    set now [clock milliseconds]
    set gap [expr {$now - $::last}]
    if {$gap > $::max} { set ::max $gap }
    set ::last $now
    if {[file exists stop]} { set ::done 1; return }
    after 5 tick
}
puts "holder [::vorn::vorn appid]"
flush stdout
tick
vwait ::done
puts "max gap $::max"
TCL
id="guard-$$-$RANDOM"
"$VORN" ticker.tcl -vornid "$id" < /dev/null > ticker.txt 2>&1 &
pids+=($!)
wait_for ticker.txt "holder $id"
python3 - "$id" <<'PY'
import os, socket, sys, time
name = "\0vorn.%d.%s" % (os.geteuid(), sys.argv[1])
idle = []
for _ in range(20):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(name)
    idle.append(s)
time.sleep(0.5)
# The holder still answers a real request meanwhile.
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect(name)
s.sendall(b"1031 0\n")
answer = s.recv(64)
assert answer == b"0\n", answer
time.sleep(0.3)
open("stop", "w").close()
PY
wait "${pids[0]}"
gap=$(sed -n 's/^max gap //p' ticker.txt)
[ -n "$gap" ] || fail "ticker transcript: $(cat ticker.txt)"
[ "$gap" -lt 500 ] || fail "timers held up for $gap ms by idle connections"
echo "longest timer gap with 20 idle connections: $gap ms"

# ---- Another user's squatter (only root can be another user here) ----
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv > /dev/null; then
    echo "single-instance guard checks passed (squatter case skipped: not root)"
    exit 0
fi
id="squat-$$-$RANDOM"
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("\0vorn.0." + sys.argv[1])
s.listen(4)
print("squatting", flush=True)
time.sleep(60)
' "$id" > squatter.txt 2>&1 &
pids+=($!)
wait_for squatter.txt squatting

cat > holder.tcl <<'TCL'
::vorn::testhook::setMainWindow 77 {apply {w {puts "raised $w"; flush stdout; if {[incr ::raised] == 2} {set ::done 1}}}}
puts "holder [::vorn::vorn appid]"
flush stdout
after 20000 {set ::done timeout}
vwait ::done
puts "holder end $::done"
TCL
echo 'puts "second ran"' > second.tcl
VORN_TEST_HOOKS=1 "$HOOKED" holder.tcl -vornid "$id" < /dev/null > holder.txt 2>&1 &
holder=$!
pids+=($holder)
wait_for holder.txt "holder $id"
grep -q "held by another user" holder.txt || fail "squatter not logged: $(cat holder.txt)"
set +e; out=$("$VORN" second.tcl -vornid "$id" < /dev/null 2> second.err); status=$?; set -e
[ $status -eq 0 ] || fail "second process status $status"
[ -z "$out" ] || fail "second process ran its script despite the holder: '$out'"
grep -q "held by another user" second.err || fail "squatter not logged by the second process: $(cat second.err)"
set +e; wait "$holder"; set -e
grep -q "holder end 1" holder.txt || fail "holder not asked to raise: $(cat holder.txt)"
echo "single-instance guard checks passed"
