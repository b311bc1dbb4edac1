#!/usr/bin/env python3
"""Writes the URI and codec cases with Python's answers, one per line:
KIND HEX-INPUT [HEX-INPUT2] HEX-EXPECTED. Hex keeps every byte out of Tcl's
quoting. Seeded, so every run checks the same cases."""
import base64, random, sys
from urllib.parse import urljoin, quote, unquote_to_bytes

rng = random.Random(4711)
out = open(sys.argv[1], "w")
hx = lambda b: (b if isinstance(b, bytes) else b.encode("utf-8")).hex() or "-"

seg_chars = "abcdefxyz0123456789-_~"
def seg():
    return "".join(rng.choice(seg_chars) for _ in range(rng.randint(1, 5)))

def base():
    depth = rng.randint(0, 4)
    path = "/" + "/".join(seg() for _ in range(depth))
    if depth and rng.random() < 0.3:
        path += "/"
    u = "http://" + rng.choice(["h", "example.com", "a.b:8080"]) + path
    if rng.random() < 0.3:
        u += "?" + seg() + "=" + seg()
    if rng.random() < 0.3:
        u += "#" + seg()
    return u, depth

def reference(depth):
    kind = rng.randint(0, 7)
    if kind == 0:
        return "https://" + seg() + "/" + seg()
    if kind == 1:
        return "//" + seg() + "/" + seg()
    if kind == 2:
        return "/" + "/".join(seg() for _ in range(rng.randint(1, 3)))
    if kind == 3:
        return "?" + seg()
    if kind == 4:
        return "#" + seg()
    if kind == 5:
        return ""
    # relative path with ./ and ../ that never climb above the root and
    # never end in a dot segment
    parts = []
    ups = rng.randint(0, max(0, depth - 1))
    parts += [".."] * ups
    if rng.random() < 0.4:
        parts.insert(rng.randint(0, len(parts)), ".")
    parts += [seg() for _ in range(rng.randint(1, 3))]
    r = "/".join(parts)
    if rng.random() < 0.3:
        r += "?" + seg()
    if rng.random() < 0.3:
        r += "#" + seg()
    return r

n = 0
while n < 300:
    b, depth = base()
    r = reference(depth)
    out.write("resolve %s %s %s\n" % (hx(b), hx(r), hx(urljoin(b, r))))
    n += 1

def bmp_string():
    s = []
    for _ in range(rng.randint(0, 20)):
        pick = rng.random()
        if pick < 0.6:
            s.append(chr(rng.randint(0x20, 0x7e)))
        elif pick < 0.8:
            s.append(chr(rng.randint(0xa0, 0x7ff)))
        else:
            c = rng.randint(0x800, 0xfffd)
            if 0xd800 <= c <= 0xdfff:
                c = 0x4e2d
            s.append(chr(c))
    return "".join(s)

for _ in range(200):
    s = bmp_string()
    out.write("encode %s %s\n" % (hx(s), hx(quote(s, safe="!'()*"))))
    s2 = s.replace("%", "")
    out.write("escape %s %s\n" % (hx(s2), hx(quote(s2, safe="!$&'()*+,-./:;=@_~"))))

for _ in range(200):
    raw = bytes(rng.randint(0, 255) for _ in range(rng.randint(0, 40)))
    out.write("base64 %s %s\n" % (hx(base64.b64encode(raw).decode()), hx(raw)))

printable = "".join(chr(c) for c in range(0x21, 0x7f))
for _ in range(200):
    s = "".join(rng.choice(printable) for _ in range(rng.randint(1, 20)))
    # escaped printable text: some characters as %XX (either case)
    esc = ""
    for ch in s:
        if rng.random() < 0.3:
            h = "%02x" % ord(ch)
            esc += "%" + (h.upper() if rng.random() < 0.5 else h)
        else:
            esc += ch
    expected = unquote_to_bytes(esc.replace("+", " "))
    out.write("decode %s %s\n" % (hx(esc), hx(expected)))
out.close()
