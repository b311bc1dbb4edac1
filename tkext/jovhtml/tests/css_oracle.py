#!/usr/bin/python3
"""Asks headless Chromium for the answers of the CSS checks: the elements
each selector matches in the fixture (indices in document order among the
body's elements) and the longhands that element.style gives for shorthand
declarations. Writes one line per answer: "sel HEX INDICES..." and
"decl HEX PROPERTY VALUE" (HEX is the hex of the selector or declaration)."""
import json, subprocess, sys, tempfile, os

fixture = open(sys.argv[1]).read()
selectors = [l.strip() for l in open(sys.argv[2]) if l.strip() and not l.startswith("#")]
decls = [l.rstrip("\n").split("\t") for l in open(sys.argv[3]) if l.strip() and not l.startswith("#")]

script = """
<script>
var all = Array.prototype.slice.call(document.body.querySelectorAll('*')).filter(function (e) { return e.tagName != 'SCRIPT'; });
var sels = %s, decls = %s, out = {sel: {}, decl: {}};
sels.forEach(function (s) {
  out.sel[s] = Array.prototype.slice.call(document.querySelectorAll(s))
      .filter(function (e) { return all.indexOf(e) >= 0; })
      .map(function (e) { return all.indexOf(e); });
});
decls.forEach(function (d) {
  var e = document.createElement('span');
  e.setAttribute('style', d[0]);
  out.decl[d[0]] = d.slice(1).map(function (p) { return e.style.getPropertyValue(p); });
});
var pre = document.createElement('pre'); pre.id = 'oracle-out';
pre.textContent = JSON.stringify(out);
document.documentElement.appendChild(pre);
</script>
""" % (json.dumps(selectors), json.dumps(decls))

with tempfile.TemporaryDirectory() as d:
    page = os.path.join(d, "page.html")
    with open(page, "w") as f:
        f.write("<!DOCTYPE html><html><head></head><body>" + fixture + "</body>" + script + "</html>")
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + d,
                          "--dump-dom", "file://" + page],
                         capture_output=True, text=True, timeout=120).stdout
start = dom.index('<pre id="oracle-out">') + len('<pre id="oracle-out">')
import html
out = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
w = open(sys.argv[4], "w")
for s in selectors:
    w.write("sel %s %s\n" % (s.encode().hex(), " ".join(str(i) for i in out["sel"][s])))
for d in decls:
    for prop, value in zip(d[1:], out["decl"][d[0]]):
        w.write("decl %s %s %s\n" % (d[0].encode().hex(), prop, value.replace(" ", "_") or "-"))
