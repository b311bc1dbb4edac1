#!/bin/bash
# check_scriptlib_network.sh -- quenrod::network against a local python
# HTTP(S) server with a test certificate authority: verified fetches with
# -cafile, verification errors for a self-signed and a wrong-host
# certificate, 3 redirects followed and 11 refused, a chunked body equal to
# the server's, a body limit; the inet daemon answering 100 clients at once
# in interpreter and thread mode.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"

# The test authority, a certificate for localhost it signs, one for another
# host it signs, and a self-signed one for localhost.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Test CA" 2> /dev/null
for name in good wrong; do
    cn=$([ $name = good ] && echo localhost || echo other.example)
    openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj "/CN=$cn" 2> /dev/null
    printf 'subjectAltName=DNS:%s\n' $cn > $name.ext
    openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2 \
        -extfile $name.ext 2> /dev/null
done
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj "/CN=localhost" \
    -addext subjectAltName=DNS:localhost 2> /dev/null

# A free port for each server.
ports=($(python3 -c 'import socket
s = [socket.socket() for _ in range(4)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])'))
start() {
    python3 "$HERE/httpserver.py" "$@" > server-$1.log 2>&1 &
    on_exit "kill $!"
    for _ in $(seq 100); do grep -q ready server-$1.log && return; sleep 0.1; done
    fail "server on $1 did not start: $(cat server-$1.log)"
}
start ${ports[0]}
start ${ports[1]} good.pem good.key
start ${ports[2]} wrong.pem wrong.key
start ${ports[3]} self.pem self.key

fetch() { "$VORN" "$HERE/contrib.tcl" fetch "$work" "$@"; }
[ "$(fetch https://localhost:${ports[1]}/hello -cafile ca.pem)" = "200 0" ] || fail "verified fetch"
[ "$(cat body.bin)" = "hello over https" ] || fail "https body: $(cat body.bin)"
[ "$(fetch http://127.0.0.1:${ports[0]}/hello)" = "200 0" ] && [ "$(cat body.bin)" = "hello over http" ] ||
    fail "http fetch"
for bad in "${ports[2]} wrong" "${ports[3]} self-signed" "${ports[1]} no-cafile"; do
    set -- $bad
    extra=$([ $2 = no-cafile ] || echo "-cafile ca.pem")
    out=$(fetch https://localhost:$1/hello $extra)
    case "$out" in
        error:*) ;;
        *) fail "$2 certificate accepted: $out" ;;
    esac
    grep -qi "verif\|certificate\|host" <<< "$out" || fail "$2: not a verification error: $out"
done
[ "$(fetch https://localhost:${ports[3]}/hello -insecure)" = "200 0" ] || fail "-insecure"
[ "$(fetch http://127.0.0.1:${ports[0]}/redirect/3)" = "200 3" ] && [ "$(cat body.bin)" = done ] ||
    fail "3 redirects"
[ "$(fetch http://127.0.0.1:${ports[0]}/redirect/10)" = "200 10" ] || fail "10 redirects"
# Credentials go only to the origin they were given for: kept on a redirect
# to the same origin, dropped on one to another host (as curl -L does).
credentials=(-headers "Authorization {Bearer secret-token} Cookie session=42")
fetch http://127.0.0.1:${ports[0]}/to/127.0.0.1:${ports[0]} "${credentials[@]}" > /dev/null
[ "$(cat body.bin)" = "auth=Bearer secret-token cookie=session=42" ] || fail "same origin: $(cat body.bin)"
fetch http://127.0.0.1:${ports[0]}/to/localhost:${ports[0]} "${credentials[@]}" > /dev/null
[ "$(cat body.bin)" = "auth= cookie=" ] || fail "credentials sent to another origin: $(cat body.bin)"
case "$(fetch http://127.0.0.1:${ports[0]}/redirect/11)" in
    "error: too many redirects (more than 10)"*) ;;
    *) fail "11 redirects followed" ;;
esac
[ "$(fetch https://localhost:${ports[1]}/chunked -cafile ca.pem)" = "200 0" ] || fail "chunked fetch"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4000)' > want.bin
cmp -s body.bin want.bin || fail "the chunked body differs"
case "$(fetch http://127.0.0.1:${ports[0]}/chunkcut/3000000)" in
    "error: bad response from"*"connection closed early") ;;
    *) fail "a chunk cut short was accepted" ;;
esac
case "$(fetch http://127.0.0.1:${ports[0]}/big/2000000 -maxbody 1000000)" in
    "error: response body"*"larger than 1000000 bytes") ;;
    *) fail "a body over the limit was read" ;;
esac
# Bodies of a known length into a channel, over http and https: equal to
# the server's; cut short or stalled, an error naming it.
pattern() { python3 -c 'import sys; n = int(sys.argv[1]); sys.stdout.buffer.write((bytes(range(256)) * (n // 256 + 1))[:n])' "$1"; }
pattern 2000000 > want.bin
[ "$(fetch http://127.0.0.1:${ports[0]}/big/2000000)" = "200 0" ] && cmp -s body.bin want.bin || fail "a 2 MB body"
pattern 3000000 > want.bin
[ "$(fetch https://localhost:${ports[1]}/big/3000000 -cafile ca.pem)" = "200 0" ] && cmp -s body.bin want.bin ||
    fail "a 3 MB body over https"
# Header lines across the 4 KiB windows the line end is looked for in; one
# over 64 KiB refused.
for n in 4095 4096 4097 10000 65000; do
    [ "$(fetch http://127.0.0.1:${ports[0]}/long/$n)" = "200 0" ] && [ "$(cat body.bin)" = long ] ||
        fail "a header line of $n bytes"
done
case "$(fetch http://127.0.0.1:${ports[0]}/long/70000)" in
    "error: bad response from"*"too long") ;;
    *) fail "a header line over 64 KiB was accepted" ;;
esac
# In bursts, the connection left open after the body: complete, no wait
# for more than is still to come.
pattern 1500000 > want.bin
[ "$(fetch http://127.0.0.1:${ports[0]}/drip/1500000 -timeout 3000)" = "200 0" ] && cmp -s body.bin want.bin ||
    fail "a body in bursts"
case "$(fetch http://127.0.0.1:${ports[0]}/short/3000000)" in
    "error: bad response from"*"connection closed early") ;;
    *) fail "a body cut short was accepted" ;;
esac
case "$(fetch http://127.0.0.1:${ports[0]}/stall/3000000 -timeout 1000)" in
    "error: timeout waiting for"*) ;;
    *) fail "a stalled body did not time out" ;;
esac

# CGI: a multipart form body written by python (binary data, a line end
# and a boundary look-alike inside) splits into the same parts; a cut body
# fails with the reason.
python3 - <<'PY' > multipart.want
import os, zlib
fields = [("comment", None, "text/plain", b"hello\r\nworld"),
          ("upload", "data.bin", "application/octet-stream", os.urandom(5000) + b"\r\n--not-a-boundary"),
          ("empty", "", "text/plain", b"")]
boundary = "----quenrodBoundary%d" % os.getpid()
body = b""
for name, filename, ctype, data in fields:
    body += b"--" + boundary.encode() + b"\r\n"
    body += ('Content-Disposition: form-data; name="%s"' % name + ('; filename="%s"' % filename if filename is not None else "")).encode() + b"\r\n"
    body += b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + data + b"\r\n"
body += b"--" + boundary.encode() + b"--\r\n"
open("form.body", "wb").write(body)
open("form.type", "w").write("multipart/form-data; boundary=" + boundary)
for name, filename, ctype, data in fields:
    print("%s|%s|%s|%d|%d" % (name, filename or "", ctype, len(data), zlib.crc32(data)))
PY
out=$("$VORN" "$HERE/contrib.tcl" multipart "$work" form.body "$(cat form.type)")
[ "$out" = "$(cat multipart.want)" ] || fail "multipart: got
$out
wanted
$(cat multipart.want)"
head -c 300 form.body > short.body
case "$("$VORN" "$HERE/contrib.tcl" multipart "$work" short.body "$(cat form.type)")" in
    "error: bad multipart body"*) ;;
    *) fail "a cut multipart body was accepted" ;;
esac

# The inet daemon: 100 clients connect at once, each gets its answer.
for mode in interp thread; do
    rm -f port.txt stop.txt errors.txt
    "$VORN" "$HERE/contrib.tcl" inetd "$work" $mode > inetd.out &
    daemon=$!
    on_exit "kill $daemon 2> /dev/null"
    for _ in $(seq 100); do [ -s port.txt ] && break; sleep 0.1; done
    python3 - "$(cat port.txt)" <<'PY' || fail "$mode daemon: clients not answered"
import socket, sys, threading
port = int(sys.argv[1]); ok = []
socks = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(100)]
def talk(i, s):
    s.sendall(b"ping %d\n" % i)
    if s.makefile().readline() == "pong %d\n" % i:
        ok.append(i)
threads = [threading.Thread(target=talk, args=(i, s)) for i, s in enumerate(socks)]
[t.start() for t in threads]; [t.join() for t in threads]
sys.exit(len(ok) != 100)
PY
    # A handler that fails: its error reaches the background error handler.
    python3 - "$(cat port.txt)" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
s.sendall(b"fail\n"); s.recv(10)
PY
    for _ in $(seq 200); do [ -s errors.txt ] && break; sleep 0.05; done
    [ "$(cat errors.txt 2> /dev/null)" = "the handler failed" ] ||
        fail "$mode daemon: the handler's error was not reported: '$(cat errors.txt 2> /dev/null)'"
    touch stop.txt
    wait $daemon
    [ "$(cat inetd.out)" = "served 101" ] || fail "$mode daemon: $(cat inetd.out)"
done
echo "network: HTTP client, inet daemon"
