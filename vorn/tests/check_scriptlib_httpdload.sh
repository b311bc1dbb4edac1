#!/bin/bash
# check_scriptlib_httpdload.sh -- quenrod::httpd under load and slow
# clients: 200 concurrent clients of a 50 ms threaded route all answered,
# in request order on each connection, within twice the ideal time; the
# queue limit answers 503 and loses nothing; eight slow readers of a 200 MB
# file stay under 100 MB above idle and a 100 ms timer keeps firing while the
# file goes out; 1,000 clients trickling a request head are
# dropped by the head deadline while others are served; the connection cap
# closes further clients at once, also when descriptors run short, without
# the event loop spinning.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/vorn/tests/scriptlib/httpdstart.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
mkdir root
# A sparse file: 200 MB of zeros taking no disk space.
truncate -s 200M root/big.bin


# 200 clients at once, each sending a threaded request and a quick one in
# one write (pipelined): both answers arrive, the slow one first.
start threaded 1024 -workers 4
python3 - "$port" 4 <<'PY' || fail "200 concurrent clients of a threaded route"
import socket, sys, threading, time
port, workers = int(sys.argv[1]), int(sys.argv[2])
N = 200
def answer(f):
    line = f.readline()
    status = int(line.split()[1])
    length = 0
    while True:
        h = f.readline()
        if h in (b"\r\n", b""):
            break
        k, _, v = h.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v)
    return status, f.read(length)
starts, results, errors = [], {}, []
barrier = threading.Barrier(N, action=lambda: starts.append(time.monotonic()))
def client(i):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        f = s.makefile("rb")
        barrier.wait()
        s.sendall(b"GET /slow?%d HTTP/1.1\r\nHost: x\r\n\r\nGET /fast?%d HTTP/1.1\r\nHost: x\r\n\r\n" % (i, i))
        first = answer(f)
        second = answer(f)
        results[i] = (first, second, time.monotonic())
        s.close()
    except Exception as e:
        errors.append((i, repr(e)))
threads = [threading.Thread(target=client, args=(i,)) for i in range(N)]
[t.start() for t in threads]
[t.join() for t in threads]
wrong = [(i, r[0], r[1]) for i, r in results.items()
         if r[0] != (200, b"slow %d" % i) or r[1] != (200, b"fast %d" % i)]
ideal = N * 0.050 / workers
total = max(r[2] for r in results.values()) - starts[0] if results else 0
print("%d answered, %d wrong, %d errors, %.2f s (ideal %.2f s)" % (len(results), len(wrong), len(errors), total, ideal))
sys.exit(bool(len(results) != N or wrong or errors or total > 2 * ideal))
PY
# The queue limit: one worker, four places; twelve clients at once are
# all answered, those past the limit with 503.
start queue 1024 -workers 1 -queue 4
python3 - "$port" <<'PY' || fail "queue limit"
import http.client, sys, threading
port = int(sys.argv[1])
codes, errors = [], []
barrier = threading.Barrier(12)
def client(i):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        c.connect()
        barrier.wait()
        c.request("GET", "/slow?%d" % i)
        r = c.getresponse()
        body = r.read()
        codes.append(r.status)
        if r.status == 200 and body != b"slow %d" % i:
            errors.append(body)
        if r.status == 503 and r.getheader("Retry-After") is None:
            errors.append("503 without Retry-After")
    except Exception as e:
        errors.append(repr(e))
threads = [threading.Thread(target=client, args=(i,)) for i in range(12)]
[t.start() for t in threads]
[t.join() for t in threads]
print(sorted(codes), errors)
sys.exit(len(codes) != 12 or errors or codes.count(200) < 4 or 503 not in codes
         or bool(set(codes) - {200, 503}))
PY

# Eight slow readers of the 200 MB file: the server's peak memory stays
# under 100 MB above its idle size and a 100 ms timer keeps firing; then the
# whole file, read at full speed, is the file, and the timer keeps firing
# meanwhile too. An event loop starved by the transfer would hold the timer
# back for about as long as the transfer lasts, so "keeps firing" is late by
# under a quarter of the time the phase took, or under 20 ms (a loaded
# machine can hold any process back for a few scheduler slices).
# A sanitizer's allocator holds freed memory back in its quarantine: kept
# small here, so that the bound measures what the server holds.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8 start files 1024 -root "$work/root"
python3 - "$port" "$pid" <<'PY' || fail "slow readers of a large file"
import http.client, os, socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def status(field):
    for line in open("/proc/%s/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
def late():
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/late")
    return int(c.getresponse().read())
late()
started = time.monotonic()
idle = status("VmRSS")
descriptors = len(os.listdir("/proc/%s/fd" % pid))
readers = []
for i in range(8):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.connect(("127.0.0.1", port))
    s.settimeout(30)
    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    readers.append([s, 0])
# Each reads its first 4 MB (a little at a time), then stops reading.
deadline = time.monotonic() + 60
while any(r[1] < 4 << 20 for r in readers) and time.monotonic() < deadline:
    for r in readers:
        if r[1] < 4 << 20:
            r[1] += len(r[0].recv(65536))
peak = status("VmHWM")
most = late()
bound = max(20, (time.monotonic() - started) * 1000 / 4)
for r in readers:
    r[0].close()
# The readers gone, their sockets and files are closed.
deadline = time.monotonic() + 10
while len(os.listdir("/proc/%s/fd" % pid)) > descriptors and time.monotonic() < deadline:
    time.sleep(0.05)
left = len(os.listdir("/proc/%s/fd" % pid)) - descriptors
print("idle %.1f MB, peak %.1f MB, read %s MB, timer late by at most %d ms (bound %d), %d descriptors left" %
      (idle / 1e6, peak / 1e6, [r[1] >> 20 for r in readers], most, bound, left))
sys.exit(peak - idle >= 100e6 or any(r[1] < 4 << 20 for r in readers) or most >= bound or left > 0)
PY
curl -s "http://127.0.0.1:$port/late" > /dev/null
started=$(date +%s%N)
curl -s "http://127.0.0.1:$port/big.bin" | cmp - root/big.bin || fail "the large file came back different"
late=$(curl -s "http://127.0.0.1:$port/late")
took=$(( ($(date +%s%N) - started) / 1000000 ))
bound=$(( took / 4 > 20 ? took / 4 : 20 ))
[ "$late" -lt "$bound" ] || fail "a 100 ms timer fired $late ms late during a 200 MB transfer of $took ms"
echo "timer late by at most $late ms during a 200 MB transfer of $took ms"

# 1,000 clients sending a request head a byte every 250 ms (ten seconds in
# all) are dropped by the 2 s head deadline (with a 408), long before the
# 10 s idle timeout or the head's end; a client asking meanwhile is served.
start trickle 4096 -headtimeout 2000 -timeout 10000 -maxconnections 1100
python3 - "$port" <<'PY' || fail "trickling clients"
import http.client, resource, selectors, socket, sys, threading, time
port = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
N = 1000
request = b"GET /fast?trickle HTTP/1.1\r\nHost: x\r\n\r\n"
socks = []
for i in range(N):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.setblocking(False)
    socks.append(s)
sel = selectors.DefaultSelector()
for i, s in enumerate(socks):
    sel.register(s, selectors.EVENT_READ, i)
sent = [0] * N
dropped = [None] * N
got408 = 0
served = []
def other():
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", "/fast?other")
    r = c.getresponse()
    served.append((r.status, r.read(), time.monotonic() - start))
start = time.monotonic()
checker = None
next_send = start
while None in dropped and time.monotonic() < start + 20:
    now = time.monotonic()
    if checker is None and now > start + 1:
        checker = threading.Thread(target=other)
        checker.start()
    if now >= next_send:
        for i, s in enumerate(socks):
            if dropped[i] is None and sent[i] < len(request):
                try:
                    s.send(request[sent[i]:sent[i] + 1])
                    sent[i] += 1
                except OSError:
                    dropped[i] = now - start
                    sel.unregister(s)
        next_send += 0.25
    for key, _ in sel.select(timeout=max(0, next_send - time.monotonic())):
        i = key.data
        try:
            data = socks[i].recv(4096)
        except OSError:
            data = b""
        if data.startswith(b"HTTP/1.1 408 "):
            got408 += 1
        if dropped[i] is None:
            dropped[i] = time.monotonic() - start
            sel.unregister(socks[i])
checker.join()
for s in socks:
    s.close()
times = [d for d in dropped if d is not None]
print("%d of %d dropped (%d with 408) between %.2f and %.2f s; other client %s" %
      (len(times), N, got408, min(times or [0]), max(times or [0]), served))
sys.exit(len(times) != N or min(times) < 1.5 or max(times) > 6 or got408 < N * 0.9
         or not served or served[0][:2] != (200, b"fast other") or served[0][2] > 3)
PY

# The connection cap: 20 connections, the ten clients after them are
# closed at once; those kept are served.
start cap 1024 -maxconnections 20
python3 - "$port" <<'PY' || fail "connection cap"
import socket, sys, time
port = int(sys.argv[1])
socks = []
for i in range(30):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    socks.append(s)
    # One at a time, so that the first twenty are the ones kept; the
    # others are closed before they ask (the end comes, or a reset).
    if i < 20:
        s.sendall(b"GET /fast?%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
        answer = s.recv(4096)
        assert answer.startswith(b"HTTP/1.1 200 ") and answer.endswith(b"fast %d" % i), (i, answer)
    else:
        try:
            answer = s.recv(4096)
        except ConnectionResetError:
            answer = b""
        assert answer == b"", (i, answer)
print("20 kept and served, 10 closed at once")
PY
# Descriptors short: under a limit of 96 the cap is 32; 150 clients held
# open leave the server idle (no accept loop spinning), and once they go
# a new client is served.
start fds 96
python3 - "$port" "$pid" <<'PY' || fail "connections past the descriptor limit"
import http.client, selectors, socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
def cpu():
    fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0
socks = []
for i in range(150):
    try:
        socks.append(socket.create_connection(("127.0.0.1", port), timeout=10))
    except OSError:
        pass
# Those past the cap are closed: waited for until all but 32 are (or 10 s).
sel = selectors.DefaultSelector()
for s in socks:
    sel.register(s, selectors.EVENT_READ)
closed = 0
deadline = time.monotonic() + 10
while closed < len(socks) - 32 and time.monotonic() < deadline:
    for key, _ in sel.select(timeout=0.1):
        try:
            data = key.fileobj.recv(10)
        except ConnectionResetError:
            data = b""
        if data == b"":
            closed += 1
            sel.unregister(key.fileobj)
before = cpu()
time.sleep(1)
used = cpu() - before
for s in socks:
    s.close()
answer = None
deadline = time.monotonic() + 10
while answer is None and time.monotonic() < deadline:
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        c.request("GET", "/fast?after")
        answer = c.getresponse().read()
    except OSError:
        time.sleep(0.05)
print("%d of 150 closed at once; %.2f s of processor in 1 s; then %r" % (closed, used, answer))
sys.exit(closed < 150 - 32 or used > 0.3 or answer != b"fast after")
PY
# No server reported an error.
for out in *.out; do
    [ ! -s "$out" ] || fail "$out: $(head -c 2000 "$out")"
done
echo "httpd under load: threaded routes, large files, slow clients, connection cap"
