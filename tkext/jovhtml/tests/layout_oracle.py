#!/usr/bin/env python3
"""layout_oracle.py CASES OUT -- border boxes of every element with an id in
each case document, from headless Chromium's getBoundingClientRect. Each case
is laid out in its own 800x600 iframe in standards mode with body{margin:0}.
Output lines: "box CASE ID X1 Y1 X2 Y2" (rounded pixels)."""
import sys

import chromium_page

cases = [l.rstrip("\n") for l in open(sys.argv[1]) if l.strip()]
boxes = chromium_page.run("".join(chromium_page.frame(c) for c in cases), """
  var out = [];
  document.querySelectorAll('iframe').forEach(function(f, i) {
    f.contentDocument.querySelectorAll('[id]').forEach(function(e) {
      var r = e.getBoundingClientRect();
      out.push([i, e.id, Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]);
    });
  });""")
with open(sys.argv[2], "w") as w:
    for b in boxes:
        w.write("box %d %s %d %d %d %d\n" % tuple(b))
