#!/bin/bash
# check_scriptlib_httpd.sh -- quenrod::httpd: 200 concurrent keep-alive
# clients get correct answers; a session cookie persists across requests
# and across a restart (sqlite3 file); a template escapes values; chunked
# answers; malformed requests get 400 and the server goes on.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
# A document root with a page, a link inside it and links out of it.
mkdir -p root/sub outside
echo "<p>page</p>" > root/sub/page.html
echo secret > outside/secret.txt
echo first > root/cache.txt
ln -s sub/page.html root/inside.html
ln -s ../outside/secret.txt root/out.txt
ln -s ../outside root/outdir
serve() {
    rm -f port.txt stop.txt
    "$VORN" "$HERE/contrib.tcl" httpd "$work" "$work/sessions.db" > httpd.out 2>&1 &
    server=$!
    on_exit "kill $server 2> /dev/null"
    for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
    port=$(cat port.txt)
}
serve
python3 - "$port" <<'PY' || fail "concurrent keep-alive clients"
import http.client, sys, threading
port = int(sys.argv[1]); good = []
def client(i):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for j in range(5):
        c.request("GET", "/hello?%d-%d" % (i, j))
        r = c.getresponse()
        body = r.read()
        if r.status != 200 or body != b"hello %d-%d" % (i, j) or r.getheader("Connection") != "keep-alive":
            return
    good.append(i)
threads = [threading.Thread(target=client, args=(i,)) for i in range(200)]
[t.start() for t in threads]; [t.join() for t in threads]
print(len(good), "of 200 clients")
sys.exit(len(good) != 200)
PY
curl -s -c jar.txt -b jar.txt "http://127.0.0.1:$port/count" > c1.txt
curl -s -c jar.txt -b jar.txt "http://127.0.0.1:$port/count" > c2.txt
[ "$(cat c1.txt c2.txt)" = "visits 1visits 2" ] || fail "session: $(cat c1.txt c2.txt)"
[ "$(curl -s "http://127.0.0.1:$port/page")" = '<p title="&quot;quoted&quot;">&lt;script&gt;alert(1)&lt;/script&gt;</p><b>bold</b>' ] ||
    fail "template: $(curl -s "http://127.0.0.1:$port/page")"
[ "$(curl -s -D headers.txt "http://127.0.0.1:$port/chunked")" = "one-two-three" ] || fail "chunked body"
grep -qi '^transfer-encoding: chunked' headers.txt || fail "not chunked: $(cat headers.txt)"
# Text answers are UTF-8, also for characters up to \xff.
curl -s "http://127.0.0.1:$port/text" > text.bin
python3 -c 'import sys; sys.exit(open(sys.argv[1], "rb").read() != "café ☕".encode())' text.bin ||
    fail "text answer not UTF-8: $(od -c text.bin | head -2)"
# Malformed requests: 400 with the reason; the server goes on.
out=$(printf 'GARBAGE\r\n\r\n' | python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); s.sendall(sys.stdin.buffer.read())
print(s.recv(4096).split(b"\r\n")[0].decode())' "$port")
[ "$out" = "HTTP/1.1 400 Bad Request" ] || fail "malformed request: $out"
[ "$(curl -s "http://127.0.0.1:$port/hello?again")" = "hello again" ] || fail "server stopped after a bad request"
# A refused connection lingers for a second, then its channel is closed;
# a client that closed first leaves a name the next connections take. Every
# connection made while a refused one lingers is answered: each waits 200 ms
# before asking, so one is open when the second ends (the first few are
# quick in one round, shifting which connection that is).
python3 - "$port" <<'PY' || fail "a refused connection's late close cut a later one"
import http.client, socket, sys, time
port = int(sys.argv[1])
failed = []
for phase in (0, 1):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"GARBAGE\r\n\r\n")
    s.recv(4096)
    s.close()
    refused = time.monotonic()
    n = 0
    while time.monotonic() < refused + 1.5:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        c.connect()
        time.sleep(0.02 if n < phase else 0.2)
        try:
            c.request("GET", "/hello?%d-%d" % (phase, n))
            answer = c.getresponse().read().decode()
        except Exception as e:
            answer = repr(e)
        if answer != "hello %d-%d" % (phase, n):
            failed.append((phase, n, answer))
        c.close()
        n += 1
print(failed or "every connection answered")
sys.exit(1 if failed else 0)
PY
# A route in a Thread worker runs outside the main thread; a pool of the
# base package runs a script and returns its result.
main=$(curl -s "http://127.0.0.1:$port/main")
worker=$(curl -s "http://127.0.0.1:$port/thread?x=1")
[ -n "$main" ] && [ "${worker% x=1}" != "$worker" ] && [ "${worker% x=1}" != "$main" ] ||
    fail "threaded route: main '$main', worker '$worker'"
# A client that leaves while its route runs in a worker: the answer,
# finished later, goes to no one, least of all to the next connection that
# took the channel's name (none, one or two quick ones first, as above).
python3 - "$port" <<'PY' || fail "an answer went to another client"
import http.client, socket, sys, time
port = int(sys.argv[1])
failed = []
for phase in (0, 1, 2):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")
    time.sleep(0.05)
    s.close()
    time.sleep(0.05)
    for n in range(phase):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        c.request("GET", "/hello?quick")
        c.getresponse().read()
        c.close()
        time.sleep(0.05)
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    answers = []
    for what in ("a", "b"):
        try:
            c.request("GET", "/hello?" + what)
            answers.append(c.getresponse().read().decode())
        except Exception as e:
            answers.append(repr(e))
        time.sleep(0.8)
    c.close()
    if answers != ["hello a", "hello b"]:
        failed.append((phase, answers))
print(failed or "no answer went to another client")
sys.exit(1 if failed else 0)
PY
out=$(curl -s -w " %{http_code}" "http://127.0.0.1:$port/pool")
[ "$out" = "42 200" ] || fail "pool: $out; server output: $(cat httpd.out)"
# A failing route answers 500 and its error reaches standard error.
out=$(curl -s -w " %{http_code}" "http://127.0.0.1:$port/fail")
[ "$out" = "$(printf '500: internal error\n 500')" ] || fail "failing route: $out"
grep -q 'route failed on purpose' httpd.out && grep -q '(route "/fail")' httpd.out ||
    fail "route error not reported: $(cat httpd.out)"
# Static files: links inside the root are served, links out are not.
[ "$(curl -s "http://127.0.0.1:$port/sub/page.html")" = "<p>page</p>" ] || fail "a static page"
[ "$(curl -s "http://127.0.0.1:$port/inside.html")" = "<p>page</p>" ] || fail "a link inside the root"
for path in /out.txt /outdir/secret.txt /../outside/secret.txt /%2e%2e/outside/secret.txt; do
    code=$(curl -s --path-as-is -o body.txt -w '%{http_code}' "http://127.0.0.1:$port$path")
    [ "$code" = 403 ] || [ "$code" = 404 ] || fail "$path answered $code"
    ! grep -q secret body.txt || fail "$path left the document root"
done
# A static file served, replaced, rewritten in place with as many bytes,
# then replaced by a link out of the root: each answer follows the file as it is now.
sleep 2
[ "$(curl -s "http://127.0.0.1:$port/cache.txt")" = "first" ] || fail "a static file"
[ "$(curl -s "http://127.0.0.1:$port/cache.txt")" = "first" ] || fail "a static file again"
echo second > root/cache.txt.new && mv root/cache.txt.new root/cache.txt
[ "$(curl -s "http://127.0.0.1:$port/cache.txt")" = "second" ] || fail "a replaced file served old contents"
sleep 2
[ "$(curl -s "http://127.0.0.1:$port/cache.txt")" = "second" ] || fail "a replaced file again"
echo SECOND > root/cache.txt
[ "$(curl -s "http://127.0.0.1:$port/cache.txt")" = "SECOND" ] || fail "a file rewritten in place served old contents"
rm root/cache.txt && ln -s ../outside/secret.txt root/cache.txt
code=$(curl -s -o body.txt -w '%{http_code}' "http://127.0.0.1:$port/cache.txt")
[ "$code" = 403 ] && ! grep -q secret body.txt || fail "a file relinked out of the root answered $code"
# Idle clients: one silent from the start and one silent after part of a
# request are dropped after the server's -timeout (600 ms); one sending a
# byte every 200 ms for 2 s stays connected and gets its answer.
python3 - "$(cat idle.txt)" <<'PY' || fail "idle timeout"
import socket, sys, time
port = int(sys.argv[1])
def dropped_after(first):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(first)
    start = time.monotonic()
    data = s.recv(4096)
    return data, time.monotonic() - start
for first in (b"", b"GET /x HTTP/1.1\r\n"):
    data, waited = dropped_after(first)
    assert data == b"" and 0.5 <= waited < 10, (first, data, waited)
request = b"GET /nothing-here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
s = socket.create_connection(("127.0.0.1", port), timeout=20)
start = time.monotonic()
for i in range(10):
    s.sendall(request[i:i + 1]); time.sleep(0.2)
s.sendall(request[10:])
answer = b""
while True:
    data = s.recv(4096)
    if not data:
        break
    answer += data
assert answer.startswith(b"HTTP/1.1 404 "), answer[:100]
assert time.monotonic() - start >= 2
PY
touch stop.txt
wait $server
grep -q '^idle timeouts 2$' httpd.out || fail "idle timeouts counted: $(cat httpd.out)"
# After a restart the session cookie still counts on.
serve
[ "$(curl -s -c jar.txt -b jar.txt "http://127.0.0.1:$port/count")" = "visits 3" ] || fail "session lost across a restart"
touch stop.txt
wait $server
grep -q '"GET /count HTTP/1.1" 200' access.log || fail "access log: $(tail -2 access.log)"
echo "httpd library: keep-alive clients, sessions, templates"
