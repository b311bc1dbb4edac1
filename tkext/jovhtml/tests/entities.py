#!/usr/bin/python3
"""Writes every HTML 4.01 entity name with its code point, one per line."""
import sys
from html.entities import name2codepoint
with open(sys.argv[1], "w") as out:
    for name, code in sorted(name2codepoint.items()):
        out.write("%s %d\n" % (name, code))
