#!/usr/bin/env python3
"""layout_oracle.py CASES OUT -- border boxes of every element with an id in
each case document, from headless Chromium's getBoundingClientRect. Each case
is laid out in its own 800x600 iframe in standards mode with body{margin:0}.
Output lines: "box CASE ID X1 Y1 X2 Y2" (rounded pixels)."""
import html, json, os, subprocess, sys, tempfile

cases = [l.rstrip("\n") for l in open(sys.argv[1]) if l.strip()]
frames = "".join(
    '<iframe style="border:0;width:800px;height:600px;display:block" srcdoc="%s"></iframe>' %
    html.escape("<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + c + "</body></html>")
    for c in cases)
script = """<script>
window.onload = function() {
  var out = [];
  document.querySelectorAll('iframe').forEach(function(f, i) {
    f.contentDocument.querySelectorAll('[id]').forEach(function(e) {
      var r = e.getBoundingClientRect();
      out.push([i, e.id, Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]);
    });
  });
  var pre = document.createElement('pre'); pre.id = 'oracle-out';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
};
</script>"""
with tempfile.TemporaryDirectory() as d:
    page = os.path.join(d, "page.html")
    with open(page, "w") as f:
        f.write("<!DOCTYPE html><html><body>" + frames + script + "</body></html>")
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + d,
                          "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
                         capture_output=True, text=True, timeout=120).stdout
start = dom.index('<pre id="oracle-out">') + len('<pre id="oracle-out">')
boxes = json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
with open(sys.argv[2], "w") as w:
    for b in boxes:
        w.write("box %d %s %d %d %d %d\n" % tuple(b))
