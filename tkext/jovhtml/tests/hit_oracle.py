#!/usr/bin/env python3
"""hit_oracle.py DOCUMENT POINTS OUT -- headless Chromium's
document.elementFromPoint for each point of POINTS (lines "X Y") in the
document DOCUMENT (a body fragment, laid out in an 800x600 iframe in standards
mode with body{margin:0}). Output lines: "hit X Y NAME", NAME being the
element's id, or its lower-case tag name when it has none."""
import html, json, os, subprocess, sys, tempfile

body = open(sys.argv[1]).read()
points = [tuple(int(v) for v in l.split()) for l in open(sys.argv[2]) if l.strip()]
frame = '<iframe style="border:0;width:800px;height:600px;display:block" srcdoc="%s"></iframe>' % html.escape(
    "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>")
script = """<script>
window.onload = function() {
  var doc = document.querySelector('iframe').contentDocument;
  var out = POINTS.map(function(p) {
    var e = doc.elementFromPoint(p[0], p[1]);
    return [p[0], p[1], e ? (e.id || e.tagName.toLowerCase()) : ''];
  });
  var pre = document.createElement('pre'); pre.id = 'oracle-out';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
};
</script>""".replace("POINTS", json.dumps(points))
with tempfile.TemporaryDirectory() as d:
    page = os.path.join(d, "page.html")
    with open(page, "w") as f:
        f.write("<!DOCTYPE html><html><body style='margin:0'>" + frame + script + "</body></html>")
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + d,
                          "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
                         capture_output=True, text=True, timeout=120).stdout
start = dom.index('<pre id="oracle-out">') + len('<pre id="oracle-out">')
hits = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
with open(sys.argv[3], "w") as w:
    for x, y, name in hits:
        w.write("hit %d %d %s\n" % (x, y, name))
