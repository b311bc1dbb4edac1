#!/usr/bin/python3
"""Asks headless Chromium for getComputedStyle values: for each line
"SELECTOR<TAB>PROPERTY" of the query file, the property of the first element
matching SELECTOR in the fixture styled by the author sheet. Writes
"q HEX-SELECTOR PROPERTY VALUE" lines (blanks in VALUE as underscores)."""
import html, json, os, subprocess, sys, tempfile

fixture = open(sys.argv[1]).read()
sheet = open(sys.argv[2]).read()
queries = [l.rstrip("\n").split("\t") for l in open(sys.argv[3]) if l.strip() and not l.startswith("#")]
script = """<script>
var q = %s, out = [];
q.forEach(function (x) {
  var e = document.querySelector(x[0]);
  out.push(e ? getComputedStyle(e).getPropertyValue(x[1]) : "MISSING");
});
var pre = document.createElement('pre'); pre.id = 'oracle-out';
pre.textContent = JSON.stringify(out);
document.documentElement.appendChild(pre);
</script>""" % json.dumps(queries)
with tempfile.TemporaryDirectory() as d:
    page = os.path.join(d, "page.html")
    with open(page, "w") as f:
        f.write("<!DOCTYPE html><html><head><style>" + sheet + "</style></head><body>" + fixture +
                "</body>" + script + "</html>")
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + d,
                          "--dump-dom", "file://" + page], capture_output=True, text=True, timeout=120).stdout
start = dom.index('<pre id="oracle-out">') + len('<pre id="oracle-out">')
values = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
with open(sys.argv[4], "w") as w:
    for (sel, prop), value in zip(queries, values):
        w.write("q %s %s %s\n" % (sel.encode().hex(), prop, value.replace(" ", "_") or "-"))
