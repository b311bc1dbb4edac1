# httpserver.py -- a local HTTP(S) server for the client checks:
#   python3 httpserver.py port [certfile keyfile]
# /hello            "hello over <scheme>"
# /redirect/N       302 to /redirect/N-1; /redirect/0 answers "done"
# /chunked          a chunked body: the bytes 0..255 repeated 4000 times,
#                   in chunks of growing sizes
# /chunkcut/N       a chunk announced as N bytes, half of them sent, closed
# /big/N            N bytes of a repeating pattern (Content-Length)
# /short/N          announces N bytes of the pattern, sends half, closes
# /stall/N          announces N bytes, sends half, then waits 5 s
# /long/N           "long" with a header line of N bytes before it
# /drip/N           N bytes of the pattern in 30 bursts 20 ms apart, then
#                   waits 5 s before closing
# /echo (POST)      the request body back
# /headers          the request's Authorization and Cookie headers
# /to/HOST:PORT     302 to http://HOST:PORT/headers
import ssl, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(range(256)) * 4000

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send(self, body, code=200, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
    def do_HEAD(self):
        self.do_GET()
    def do_GET(self):
        if self.path == "/hello":
            self.send(b"hello over " + (b"https" if len(sys.argv) > 2 else b"http"))
        elif self.path.startswith("/redirect/"):
            n = int(self.path.rsplit("/", 1)[1])
            if n == 0:
                self.send(b"done")
            else:
                self.send(b"", 302, [("Location", "/redirect/%d" % (n - 1))])
        elif self.path == "/headers":
            self.send(("auth=%s cookie=%s" % (self.headers.get("Authorization", ""),
                                              self.headers.get("Cookie", ""))).encode())
        elif self.path.startswith("/to/"):
            self.send(b"", 302, [("Location", "http://%s/headers" % self.path[4:])])
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            i, size = 0, 1
            while i < len(PATTERN):
                piece = PATTERN[i:i + size]
                self.wfile.write(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
                i += size
                size = size * 3 + 7
            self.wfile.write(b"0\r\nTrailer: x\r\n\r\n")
        elif self.path.startswith("/big/"):
            n = int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = PATTERN[:65536 * 4]
            while n > 0:
                self.wfile.write(block[:n])
                n -= min(n, len(block))
        elif self.path.startswith("/chunkcut/"):
            n = int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n" % n + (PATTERN * (n // len(PATTERN) + 1))[:n // 2])
            self.wfile.flush()
            self.close_connection = True
        elif self.path.startswith("/long/"):
            n = int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("X-Long", "a" * (n - len("X-Long: ")))
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.write(b"long")
        elif self.path.startswith("/drip/"):
            n = int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            body = (PATTERN * (n // len(PATTERN) + 1))[:n]
            burst = -(-n // 30)
            for at in range(0, n, burst):
                self.wfile.write(body[at:at + burst])
                self.wfile.flush()
                time.sleep(0.02)
            time.sleep(5)
            self.close_connection = True
        elif self.path.startswith(("/short/", "/stall/")):
            n = int(self.path.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write((PATTERN * (n // len(PATTERN) + 1))[:n // 2])
            self.wfile.flush()
            if self.path.startswith("/stall/"):
                time.sleep(5)
            self.close_connection = True
        else:
            self.send(b"not found", 404)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send(body)

server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
