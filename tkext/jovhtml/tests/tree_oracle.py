#!/usr/bin/python3
"""Prints html5lib's tree of each corpus document (one document per line of
the corpus file, \\n standing for a newline) in the canonical form that
parser.tcl also writes: comments, whitespace-only text and head content left
out, text with white space collapsed, attributes sorted."""
import sys
import html5lib

def collapse(text):
    return " ".join(text.split())

def canon(el):
    tag = el.tag.split("}")[-1]
    attrs = " ".join("%s=%s" % (k, v) for k, v in sorted(el.attrib.items()))
    parts = []
    pending = ""
    def flush():
        nonlocal pending
        t = collapse(pending)
        if t:
            parts.append("'" + t + "'")
        pending = ""
    if el.text:
        pending += el.text
    for child in el:
        if isinstance(child.tag, str):
            flush()
            if child.tag.split("}")[-1] != "head":
                parts.append(canon(child))
            else:
                parts.append("head[]")
        if child.tail:
            pending += child.tail
    flush()
    return "%s%s[%s]" % (tag, "(" + attrs + ")" if attrs else "", " ".join(parts))

for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    if not line or line.startswith("#"):
        continue
    doc = line.replace("\\n", "\n")
    tree = html5lib.parse("<!DOCTYPE html>" + doc, treebuilder="etree", namespaceHTMLElements=False)
    # drop comments (etree Comment elements have a function as tag)
    def strip(el):
        for child in list(el):
            if not isinstance(child.tag, str):
                tail = child.tail or ""
                idx = list(el).index(child)
                if idx == 0:
                    el.text = (el.text or "") + tail
                else:
                    prev = list(el)[idx - 1]
                    prev.tail = (prev.tail or "") + tail
                el.remove(child)
            else:
                strip(child)
    strip(tree)
    print(canon(tree))
