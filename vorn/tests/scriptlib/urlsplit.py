# urlsplit.py -- python's urllib.parse.urlsplit on each line of a file, in
# the form contrib.tcl's urls step prints: scheme|netloc|path|query|
# fragment|hostname|port, or "error" when python refuses the URL.
import sys
from urllib.parse import urlsplit
for line in open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]:
    try:
        p = urlsplit(line)
        fields = [p.scheme, p.netloc, p.path, p.query, p.fragment, p.hostname or "", p.port]
        print("|".join("" if f is None else str(f) for f in fields))
    except ValueError:
        print("error")
