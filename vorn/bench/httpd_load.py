# httpd_load.py -- load for an HTTP server: python3 httpd_load.py port
# clients keepalive(on|off) requests-per-client. Every client fetches
# /file.bin (a 100 KB file the server's root must hold) and checks its
# length; prints requests per second, the 99th percentile latency and the
# failed requests. Run against the engine's server and python's
# ThreadingHTTPServer with the same arguments. Being python threads, it
# tops out near 1000 requests per second on its own; `make bench` measures
# the servers with bench_httpd_static's event-loop load instead.
import http.client, sys, threading, time
port, clients, keep, per = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "on", int(sys.argv[4])
lat = []; fails = [0]; lock = threading.Lock()
def run():
    c = None
    mine = []
    for i in range(per):
        t0 = time.perf_counter()
        try:
            if c is None or not keep:
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request("GET", "/file.bin", headers={} if keep else {"Connection": "close"})
            r = c.getresponse(); b = r.read()
            if r.status != 200 or len(b) != 102400: fails[0] += 1
            if not keep: c.close(); c = None
        except Exception as e:
            fails[0] += 1; c = None
        mine.append(time.perf_counter() - t0)
    with lock: lat.extend(mine)
t0 = time.perf_counter()
ts = [threading.Thread(target=run) for _ in range(clients)]
[t.start() for t in ts]; [t.join() for t in ts]
el = time.perf_counter() - t0
lat.sort()
print("rps %.0f p99 %.1f ms fails %d" % (len(lat) / el, lat[int(len(lat) * 0.99)] * 1000, fails[0]))
