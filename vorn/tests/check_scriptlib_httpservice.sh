#!/bin/bash
# check_scriptlib_httpservice.sh -- the web service: /status.json (valid
# JSON), /status.svg (renders), a www-data page; paths out of the document
# root refused; a 1 MB header line gets 431 and the service goes on; the
# engine's timers keep firing on time while 50 slow clients trickle bytes.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
"$VORN" "$HERE/httpservice.tcl" "$work" > service.out 2>&1 &
service=$!
on_exit "kill $service 2> /dev/null"
for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
port=$(cat port.txt)
url="http://127.0.0.1:$port"

curl -sf "$url/status.json" > status.json || fail "status.json"
python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); assert d["service"] == "httpd" and d["counters"]["requests"] >= 1 and d["system"]["os"] == "Linux", d' status.json ||
    fail "status.json: $(cat status.json)"
curl -sf -D svg.headers "$url/status.svg" > status.svg || fail "status.svg"
grep -qi '^content-type: image/svg+xml' svg.headers || fail "status.svg type"
if command -v rsvg-convert > /dev/null; then
    rsvg-convert status.svg -o status.png || fail "status.svg does not render"
fi
curl -sf "$url/" | grep -q '<h1>vorn</h1>' || fail "the www-data index page"
[ "$(curl -s -o /dev/null -w '%{content_type}' "$url/style.css")" = "text/css" ] || fail "style.css type"

# Out of the document root: dot segments, encoded or not.
for path in "/../../etc/passwd" "/%2e%2e/%2e%2e/etc/passwd" "/%2E%2E%2f%2E%2E%2fetc/passwd" "/./index.html/../../x" \
            "//etc/passwd"; do
    code=$(curl -s --path-as-is -o body.txt -w '%{http_code}' "$url$path")
    case $code in 403|404|400) ;; *) fail "$path answered $code" ;; esac
    ! grep -q 'root:' body.txt || fail "$path served /etc/passwd"
done

# A 1 MB header line: 431 (or 400), and the service answers afterwards.
code=$(python3 - "$port" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
try:
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
except OSError:
    pass
data = b""
try:
    while b"\r\n" not in data:
        more = s.recv(4096)
        if not more:
            break
        data += more
except OSError:
    pass
print(data.split(b" ")[1].decode() if data.startswith(b"HTTP/1.1 ") else "none")
PY
)
case $code in 431|400) ;; *) fail "a 1 MB header line got: $code" ;; esac
curl -sf "$url/" > /dev/null || fail "the service stopped answering after the big header"

# 50 slow clients, each sending a byte every 100 ms for 3 s; meanwhile the
# timers fire on time (late by under 500 ms: room for a loaded two-core
# machine, while a timer starved by the trickle would be seconds late) and
# other clients are served.
touch mark.txt
python3 - "$port" <<'PY' || fail "slow clients"
import socket, sys, threading, time, urllib.request
port = int(sys.argv[1])
request = b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
def slow():
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    for i in range(30):
        s.sendall(request[i:i + 1]); time.sleep(0.1)
threads = [threading.Thread(target=slow) for _ in range(50)]
[t.start() for t in threads]
time.sleep(1)
for _ in range(10):
    assert urllib.request.urlopen("http://127.0.0.1:%d/status.json" % port, timeout=5).status == 200
[t.join() for t in threads]
PY
touch stop.txt
wait $service
late=$(sed -n 's/^late //p' service.out)
[ -n "$late" ] && [ "$late" -lt 500 ] || fail "timers ran late while slow clients trickled: $(cat service.out)"
[ "$(grep running service.out | tr '\n' ' ')" = "running 1 running 0 " ] || fail "status: $(cat service.out)"
echo "web service: status, pages, refused paths, big headers, slow clients (timers late by at most $late ms)"
