#!/usr/bin/env python3
"""hit_oracle.py DOCUMENT POINTS OUT -- headless Chromium's
document.elementFromPoint for each point of POINTS (lines "X Y") in the
document DOCUMENT (a body fragment, laid out in an 800x600 iframe in standards
mode with body{margin:0}). Output lines: "hit X Y NAME", NAME being the
element's id, or its lower-case tag name when it has none."""
import json, sys

import chromium_page

body = open(sys.argv[1]).read()
points = [tuple(int(v) for v in l.split()) for l in open(sys.argv[2]) if l.strip()]
hits = chromium_page.run(chromium_page.frame(body), """
  var doc = document.querySelector('iframe').contentDocument;
  var out = POINTS.map(function(p) {
    var e = doc.elementFromPoint(p[0], p[1]);
    return [p[0], p[1], e ? (e.id || e.tagName.toLowerCase()) : ''];
  });""".replace("POINTS", json.dumps(points)), " style='margin:0'")
with open(sys.argv[3], "w") as w:
    for x, y, name in hits:
        w.write("hit %d %d %s\n" % (x, y, name))
