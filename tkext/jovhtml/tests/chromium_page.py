"""chromium_page.py -- what the oracles that lay documents out in headless
Chromium share: a body fragment as an 800x600 iframe in standards mode with
body{margin:0}, and a page run with --dump-dom whose load handler leaves its
result as JSON in <pre id="oracle-out">. Imported by hit_oracle.py and
layout_oracle.py."""
import html, json, os, subprocess, tempfile


def frame(body):
    """An 800x600 iframe holding the body fragment."""
    return '<iframe style="border:0;width:800px;height:600px;display:block" srcdoc="%s"></iframe>' % html.escape(
        "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>")


def run(content, compute, body_attributes=""):
    """Loads a page holding content and returns, decoded, the value that the
    JavaScript compute (run on load) leaves in its variable `out`."""
    script = """<script>
window.onload = function() {
%s
  var pre = document.createElement('pre'); pre.id = 'oracle-out';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
};
</script>""" % compute
    with tempfile.TemporaryDirectory() as d:
        page = os.path.join(d, "page.html")
        with open(page, "w") as f:
            f.write("<!DOCTYPE html><html><body" + body_attributes + ">" + content + script + "</body></html>")
        dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + d,
                              "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
                             capture_output=True, text=True, timeout=120).stdout
    start = dom.index('<pre id="oracle-out">') + len('<pre id="oracle-out">')
    return json.loads(html.unescape(dom[start:dom.index("</pre>", start)]))
