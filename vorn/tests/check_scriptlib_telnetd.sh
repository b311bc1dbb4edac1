#!/bin/bash
# check_scriptlib_telnetd.sh -- the remote shell service: refuses to start
# without a pass phrase; listens on 127.0.0.1 only; with the pass phrase
# "expr 6*7" answers 42; before it no command runs; three wrong tries
# close the connection; the pass phrase is in no log line or output, and
# the client's telnet is asked not to echo it; a short pass phrase is
# refused; wrong tries from one address slow down (a few a second at the
# most, over reconnections) and are logged at a bounded rate; a client that
# never gives the pass phrase is closed after the login timeout.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
out=$(env -u VORN_TEST_PASSPHRASE "$VORN" "$HERE/telnetd.tcl" "$work")
[ "$out" = 'refused: the remote shell does not start without a pass phrase (-passphrase)
0' ] || fail "started without a pass phrase: $out"
out=$("$VORN" "$HERE/telnetd.tcl" "$work" short12)
[ "$out" = "refused: the remote shell's pass phrase must have at least 8 characters
0" ] || fail "started with a short pass phrase: $out"
# A port out of range is refused by name, by both services.
out=$("$VORN" <<'TCL'
package require vorn::service::httpd
package require vorn::service::telnetd
puts [catch {::vorn::service::httpd::start -port -1} message]:$message
puts [catch {::vorn::service::telnetd::start -passphrase longenough -port 65536} message]:$message
puts [dict get [::vorn::service::httpd::status] running][dict get [::vorn::service::telnetd::status] running]
TCL
)
[ "$out" = '1:bad port "-1": must be 0 to 65535
1:bad port "65536": must be 0 to 65535
00' ] || fail "a port out of range: $out"

phrase="correct horse $RANDOM battery"
VORN_TEST_LOGINTIMEOUT=1500 VORN_TEST_PASSPHRASE="$phrase" "$VORN" "$HERE/telnetd.tcl" "$work" > service.out 2>&1 &
service=$!
on_exit "kill $service 2> /dev/null"
for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
port=$(cat port.txt)
listening=$(ss -ltnH "sport = :$port" | awk '{print $4}')
[ "$listening" = "127.0.0.1:$port" ] || fail "listening on: $listening"

PHRASE="$phrase" python3 - "$port" "$work" <<'PY' || fail "remote shell session"
import os, socket, sys, time
port, work = int(sys.argv[1]), sys.argv[2]
phrase = os.environ["PHRASE"]
def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s, s.makefile("rwb", buffering=0)
def until(f, text):
    data = b""
    while not data.endswith(text):
        c = f.read(1)
        if not c:
            return data, False
        data += c
    return data, True
# Without the pass phrase no command runs: commands sent instead of it
# are wrong tries, and the third closes the connection.
s, f = connect()
data, _ = until(f, b"pass phrase: ")
# IAC WILL ECHO before the prompt: the client does not show what is typed.
assert data == b"\xff\xfb\x01pass phrase: ", data
marker = os.path.join(work, "ran.txt")
for i, cmd in enumerate(["file mkdir %s" % marker, "expr 6*7", phrase + "x"]):
    s.sendall(cmd.encode() + b"\r\n")
    if i < 2:
        data, ok = until(f, b"pass phrase: ")
        assert ok and b"42" not in data, data
data, ok = until(f, b"denied\r\n")
assert data == b"\r\naccess denied\r\n", data
assert f.read(1) == b"", "connection left open after three wrong tries"
assert not os.path.exists(marker), "a command ran before the pass phrase"
# With it: expr 6*7 is 42, an error comes back, a multi-line command.
s, f = connect()
until(f, b"pass phrase: ")
s.sendall(phrase.encode() + b"\r\n")
data, _ = until(f, b"% ")
# IAC WONT ECHO once it is given: the client echoes again.
assert data.startswith(b"\xff\xfc\x01vorn remote shell"), data
s.sendall(b"expr 6*7\r\n")
data, _ = until(f, b"% ")
assert data == b"42\r\n% ", data
s.sendall(b"error boom\r\n")
data, _ = until(f, b"% ")
assert data == b"error: boom\r\n% ", data
s.sendall(b"proc p {} {\r\nreturn [info exists ::vorn::service::telnetd::config]\r\n}\r\n")
data, _ = until(f, b"% ")
s.sendall(b"p\r\n")
data, _ = until(f, b"% ")
assert data.endswith(b"0\r\n% "), data
s.sendall(b"exit\r\n")
assert f.read(1) == b""

# A client that sends nothing is closed after the login timeout (1.5 s).
s, f = connect()
until(f, b"pass phrase: ")
start = time.monotonic()
data = s.recv(100)
while data:
    data = s.recv(100)
assert time.monotonic() - start < 8, "the idle connection stayed open"

# Guessing as fast as one client can, reconnecting after every third try:
# the waits after wrong tries leave a few answered tries a second at most.
deadline = time.monotonic() + 3
tries = 0
while time.monotonic() < deadline:
    s, f = connect()
    s.settimeout(max(0.1, deadline - time.monotonic()))
    try:
        while time.monotonic() < deadline:
            data, ok = until(f, b"pass phrase: ")
            if not ok:
                break
            s.sendall(b"guess%d\r\n" % tries)
            tries += 1
    except (socket.timeout, OSError):
        pass
    s.close()
assert 1 <= tries <= 8, "%d tries answered in 3 s" % tries
open(os.path.join(work, "tries.txt"), "w").write(str(tries))
PY
touch stop.txt
wait $service
set -- $(cat service.out)
[ "$1" -ge 4 ] && [ "$2" -ge 2 ] || fail "service counters: $(cat service.out)"
grep -q "wrong pass phrase" telnetd.log || fail "no log of the wrong tries"
# About a line a second, however many tries.
[ "$(grep -c "wrong pass phrase" telnetd.log)" -le 12 ] || fail "every wrong try was logged"
grep -q "authorized" telnetd.log || fail "no log of the session"
! grep -qF "$phrase" telnetd.log service.out || fail "the pass phrase was logged"
! grep -qF "battery" telnetd.log || fail "part of the pass phrase was logged"
echo "telnetd: pass phrase, loopback, commands"
