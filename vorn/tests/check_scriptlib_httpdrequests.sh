#!/bin/bash
# check_scriptlib_httpdrequests.sh -- quenrod::httpd's answers to a table
# of requests: conflicting Content-Length headers and control characters in
# a header are 400, an unknown method 501; the document root is compared as
# a path (a root named www[1] serves its files and refuses a link into its
# sibling www1; a root that is a link serves); C and C++ sources and the
# engine's kits have their MIME types; the parameters of a multipart form's
# parts are read as python's email package reads them.
. "$SOURCE_DIR/tools/checklib.sh"
. "$SOURCE_DIR/vorn/tests/scriptlib/httpdstart.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
mkdir "www[1]" www1
echo inner > "www[1]/inner.txt"
echo secret > www1/secret.txt
ln -s ../www1/secret.txt "www[1]/sibling.txt"
ln -s "www[1]" rootlink
echo 'int main(void) { return 0; }' > "www[1]/a.c"
echo 'int main() { return 0; }' > "www[1]/b.C"
echo kit > "www[1]/app.vkit"
echo kit > "www[1]/app.ztk"

start brackets - -root "$work/www[1]"
brackets=$port
start link - -root "$work/rootlink"
link=$port

# Each row: server port, the request (python bytes), the status and the
# Content-Type wanted ("" for any); each on a connection of its own.
python3 - "$brackets" "$link" <<'PY' || fail "table of requests"
import socket, sys
brackets, link = int(sys.argv[1]), int(sys.argv[2])
H = b"Host: x\r\nConnection: close\r\n"
table = [
    (brackets, b"GET /inner.txt HTTP/1.1\r\n" + H + b"Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello", 400, ""),
    (brackets, b"POST /fast HTTP/1.1\r\n" + H + b"Content-Length: 3\r\ncontent-length: 3\r\n\r\nabc", 200, ""),
    (brackets, b"GET /fast HTTP/1.1\r\n" + H + b"X-Value: a\x00b\r\n\r\n", 400, ""),
    (brackets, b"GET /fast HTTP/1.1\r\n" + H + b"X-Value: a\rb\r\n\r\n", 400, ""),
    (brackets, b"GET /fast HTTP/1.1\r\n" + H + b"X-Value: a\x7fb\r\n\r\n", 400, ""),
    (brackets, b"GET /fast\x00 HTTP/1.1\r\n" + H + b"\r\n", 400, ""),
    (brackets, b"BREW /inner.txt HTTP/1.1\r\n" + H + b"\r\n", 501, ""),
    (brackets, b"BREW /fast HTTP/1.1\r\n" + H + b"\r\n", 501, ""),
    (brackets, b"PUT /fast HTTP/1.1\r\n" + H + b"Content-Length: 0\r\n\r\n", 200, ""),
    (brackets, b"GET /inner.txt HTTP/1.1\r\n" + H + b"\r\n", 200, "text/plain"),
    (brackets, b"GET /sibling.txt HTTP/1.1\r\n" + H + b"\r\n", 403, ""),
    (brackets, b"GET /a.c HTTP/1.1\r\n" + H + b"\r\n", 200, "text/x-csrc"),
    (brackets, b"GET /b.C HTTP/1.1\r\n" + H + b"\r\n", 200, "text/x-c++src"),
    (brackets, b"GET /app.vkit HTTP/1.1\r\n" + H + b"\r\n", 200, "application/x-vorn-kit"),
    (brackets, b"GET /app.ztk HTTP/1.1\r\n" + H + b"\r\n", 200, "application/x-vorn-ztk"),
    (link, b"GET /inner.txt HTTP/1.1\r\n" + H + b"\r\n", 200, "text/plain"),
    (link, b"GET /sibling.txt HTTP/1.1\r\n" + H + b"\r\n", 403, ""),
]
bad = []
for port, request, status, ctype in table:
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(request)
    # Read to the end of the answer's body (an error answer's connection
    # stays open a moment for what the client still sends).
    answer = b""
    while True:
        data = s.recv(65536)
        if not data:
            break
        answer += data
        if b"\r\n\r\n" in answer:
            head, rest = answer.split(b"\r\n\r\n", 1)
            lengths = [int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                       if line.lower().startswith(b"content-length:")]
            if lengths and len(rest) >= lengths[0]:
                break
    s.close()
    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    got = int(head[0].split()[1])
    types = [line.split(":", 1)[1].strip() for line in head[1:] if line.lower().startswith("content-type:")]
    if got != status or (ctype and types != [ctype]):
        bad.append((request[:40], status, ctype, head[0], types))
    if b"secret" in answer:
        bad.append((request[:40], "left the document root"))
for row in bad:
    print(row)
print("%d of %d requests answered as wanted" % (len(table) - len(bad), len(table)))
sys.exit(1 if bad else 0)
PY
# The same with curl for the method and a type.
[ "$(curl -s -o /dev/null -w '%{http_code}' -X BREW "http://127.0.0.1:$brackets/inner.txt")" = 501 ] ||
    fail "curl: an unknown method"
[ "$(curl -s -o /dev/null -w '%{content_type}' "http://127.0.0.1:$brackets/a.c")" = text/x-csrc ] ||
    fail "curl: a C source's type"

# Multipart parameters: python's email package (compat32, as
# BytesParser gives) is the oracle for names and file names.
python3 - <<'PY' > multipart.want
import email.utils
from email.parser import BytesParser
boundary = "----quenrodParams"
dispositions = [
    'form-data; name="f1"; filename="a\\"b.txt"',
    "form-data; name=\"f2\"; filename*=utf-8''%E2%82%AC%20rates.txt",
    "form-data; name=\"f3\"; filename*=iso-8859-1'en'%E9t%E9.txt",
    'form-data; name="f4"; filename*0="long"; filename*1="name.txt"',
    "form-data; name=\"f5\"; filename*0*=utf-8''%C3%A9; filename*1*=%C3%A8.txt",
    "form-data; name=\"f6\"; filename=\"plain.txt\"; filename*=utf-8''other.txt",
    "form-data; name=\"f7\"; filename*=utf-8''other.txt; filename=\"plain.txt\"",
    'form-data; name="f8"; filename="semi;colon.txt"',
    'form-data; name="f9"; filename="back\\\\slash.txt"',
    'form-data; name="f10"; filename="  spaced.txt  "',
    'form-data; NAME="f11"; FILENAME="upper.txt"',
    'form-data; name=f12; filename=bare.txt',
    'form-data; name="f13"; filename="a\\"b;c.txt"',
    'form-data; name="f14"',
    "form-data; name*=utf-8''%C3%BCber; filename=\"x.txt\"",
    'form-data; name="f16"; filename="<angle>"',
]
body = b""
for d in dispositions:
    body += b"--" + boundary.encode() + b"\r\nContent-Disposition: " + d.encode() + b"\r\n\r\ndata\r\n"
body += b"--" + boundary.encode() + b"--\r\n"
open("form.body", "wb").write(body)
ctype = "multipart/form-data; boundary=" + boundary
open("form.type", "w").write(ctype)
message = BytesParser().parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
def hexed(text):
    return text.encode().hex() or "-"
for part in message.get_payload():
    name = email.utils.collapse_rfc2231_value(part.get_param("name", "", header="content-disposition"))
    print(hexed(name), hexed(part.get_filename() or ""))
PY
"$VORN" "$HERE/multipartnames.tcl" form.body "$(cat form.type)" > multipart.got
diff multipart.want multipart.got > multipart.diff || fail "multipart parameters differ from python's email:
$(cat multipart.diff)"
for out in *.out; do
    [ ! -s "$out" ] || fail "$out: $(head -c 2000 "$out")"
done
echo "httpd requests: lengths, control characters, methods, roots, types, form parameters"
