#!/usr/bin/env python3
"""Draws the script library's icons (lib/res) from simple shapes: each icon
is a list of filled shapes on a 24-unit square, written as SVG (scalable/)
and rasterised with 4x4 supersampling to PNG at 18 px (18dp/) and 48 px
(nodpi/). Run it from vorn/ after changing a shape; the files are committed.

    python3 cmake/libraryicons.py library/lib/res
"""
import os
import struct
import sys
import zlib

# name -> shapes; a shape is (kind, colour, numbers): rect x y w h,
# circle cx cy r, poly x1 y1 x2 y2 ...
BLUE, DARK, GREEN, RED, ORANGE, GREY = "#2f6fb5", "#263238", "#2e8b57", "#c0392b", "#e08e0b", "#78909c"
ICONS = {
    "vorn": [("circle", BLUE, (12, 12, 11)), ("poly", "#ffffff", (6, 6, 10, 6, 12, 14, 14, 6, 18, 6, 13, 19, 11, 19))],
    "open": [("poly", ORANGE, (2, 6, 9, 6, 11, 8, 22, 8, 22, 20, 2, 20))],
    "save": [("rect", BLUE, (3, 3, 18, 18)), ("rect", "#ffffff", (7, 3, 10, 6)), ("rect", "#ffffff", (6, 13, 12, 8))],
    "saveas": [("rect", BLUE, (3, 3, 15, 15)), ("rect", "#ffffff", (6, 3, 9, 5)), ("poly", ORANGE, (14, 22, 22, 14, 24, 16, 16, 24))],
    "undo": [("poly", DARK, (3, 10, 10, 3, 10, 7, 16, 7, 21, 12, 21, 20, 17, 20, 17, 13, 15, 11, 10, 11, 10, 17))],
    "redo": [("poly", DARK, (21, 10, 14, 3, 14, 7, 8, 7, 3, 12, 3, 20, 7, 20, 7, 13, 9, 11, 14, 11, 14, 17))],
    "find": [("circle", DARK, (10, 10, 7)), ("circle", "#ffffff", (10, 10, 4.5)), ("poly", DARK, (14, 16, 16, 14, 22, 20, 20, 22))],
    "close": [("poly", RED, (4, 6, 6, 4, 12, 10, 18, 4, 20, 6, 14, 12, 20, 18, 18, 20, 12, 14, 6, 20, 4, 18, 10, 12))],
    "add": [("rect", GREEN, (10, 3, 4, 18)), ("rect", GREEN, (3, 10, 18, 4))],
    "remove": [("rect", RED, (3, 10, 18, 4))],
    "menu": [("rect", DARK, (3, 5, 18, 3)), ("rect", DARK, (3, 11, 18, 3)), ("rect", DARK, (3, 17, 18, 3))],
    "about": [("circle", BLUE, (12, 12, 10)), ("rect", "#ffffff", (11, 10, 2, 8)), ("circle", "#ffffff", (12, 7, 1.4))],
    "kit": [("rect", ORANGE, (3, 7, 18, 14)), ("poly", "#b86e00", (3, 7, 7, 3, 17, 3, 21, 7)), ("rect", "#ffffff", (10, 7, 4, 6))],
    "wrap": [("rect", ORANGE, (3, 10, 18, 11)), ("poly", GREEN, (12, 10, 6, 4, 10, 4, 10, 1, 14, 1, 14, 4, 18, 4))],
    "unwrap": [("rect", ORANGE, (3, 10, 18, 11)), ("poly", GREEN, (12, 1, 18, 7, 14, 7, 14, 10, 10, 10, 10, 7, 6, 7))],
    "list": [("rect", GREY, (3, 4, 3, 3)), ("rect", DARK, (8, 4, 13, 3)), ("rect", GREY, (3, 10, 3, 3)),
             ("rect", DARK, (8, 10, 13, 3)), ("rect", GREY, (3, 16, 3, 3)), ("rect", DARK, (8, 16, 13, 3))],
    "edit": [("poly", BLUE, (3, 17, 15, 5, 19, 9, 7, 21, 3, 21)), ("poly", DARK, (16, 4, 18, 2, 22, 6, 20, 8))],
    "associate": [("rect", GREY, (2, 4, 8, 10)), ("rect", BLUE, (14, 10, 8, 10)), ("poly", DARK, (8, 16, 10, 14, 16, 8, 14, 10))],
    "console": [("rect", DARK, (2, 4, 20, 16)), ("poly", "#ffffff", (5, 8, 7, 8, 10, 11, 7, 14, 5, 14, 8, 11)), ("rect", "#ffffff", (11, 13, 6, 2))],
    "settings": [("circle", GREY, (12, 12, 9)), ("circle", "#ffffff", (12, 12, 3.5))],
    "folder": [("poly", ORANGE, (2, 5, 9, 5, 11, 7, 22, 7, 22, 19, 2, 19))],
    "file": [("poly", GREY, (5, 2, 14, 2, 19, 7, 19, 22, 5, 22)), ("poly", "#ffffff", (14, 2, 14, 7, 19, 7))],
    "run": [("poly", GREEN, (6, 3, 20, 12, 6, 21))],
    "stop": [("rect", RED, (5, 5, 14, 14))],
    "home": [("poly", BLUE, (12, 2, 22, 11, 19, 11, 19, 21, 5, 21, 5, 11, 2, 11)), ("rect", "#ffffff", (10, 14, 4, 7))],
    "image": [("rect", GREY, (2, 4, 20, 16)), ("poly", GREEN, (4, 18, 10, 10, 14, 15, 16, 13, 20, 18)), ("circle", ORANGE, (16, 8, 2))],
    "camera": [("rect", DARK, (2, 7, 20, 13)), ("rect", DARK, (8, 4, 8, 4)), ("circle", "#ffffff", (12, 13, 4.5)), ("circle", BLUE, (12, 13, 2.5))],
    "scene": [("poly", BLUE, (12, 2, 21, 7, 12, 12, 3, 7)), ("poly", "#1d4f86", (3, 7, 12, 12, 12, 22, 3, 17)), ("poly", "#5b93d1", (21, 7, 21, 17, 12, 22, 12, 12))],
    "viewer": [("poly", DARK, (1, 12, 6, 6, 18, 6, 23, 12, 18, 18, 6, 18)), ("circle", "#ffffff", (12, 12, 4.5)), ("circle", BLUE, (12, 12, 2.5))],
    "vision": [("rect", DARK, (2, 2, 6, 2)), ("rect", DARK, (2, 2, 2, 6)), ("rect", DARK, (16, 2, 6, 2)), ("rect", DARK, (20, 2, 2, 6)),
               ("rect", DARK, (2, 20, 6, 2)), ("rect", DARK, (2, 16, 2, 6)), ("rect", DARK, (16, 20, 6, 2)), ("rect", DARK, (20, 16, 2, 6)),
               ("circle", GREEN, (12, 12, 5))],
}


def svg(shapes):
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">']
    for kind, colour, n in shapes:
        if kind == "rect":
            parts.append('<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>' % (*n, colour))
        elif kind == "circle":
            parts.append('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (*n, colour))
        else:
            points = " ".join("%g,%g" % (n[i], n[i + 1]) for i in range(0, len(n), 2))
            parts.append('<polygon points="%s" fill="%s"/>' % (points, colour))
    parts.append("</svg>\n")
    return "\n".join(parts)


def inside(kind, n, x, y):
    if kind == "rect":
        return n[0] <= x < n[0] + n[2] and n[1] <= y < n[1] + n[3]
    if kind == "circle":
        return (x - n[0]) ** 2 + (y - n[1]) ** 2 <= n[2] ** 2
    points = [(n[i], n[i + 1]) for i in range(0, len(n), 2)]
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def png(shapes, size):
    rows = []
    step = 24.0 / size
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(4):
                for sx in range(4):
                    x = (px + (sx + 0.5) / 4) * step
                    y = (py + (sy + 0.5) / 4) * step
                    colour = None
                    for kind, c, n in shapes:
                        if inside(kind, n, x, y):
                            colour = c
                    if colour is not None:
                        r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
                        acc[0] += r
                        acc[1] += g
                        acc[2] += b
                        acc[3] += 1
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                              round(255 * acc[3] / 16)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main(root):
    for folder in ("18dp", "nodpi", "scalable"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for name, shapes in sorted(ICONS.items()):
        with open(os.path.join(root, "scalable", "ic_%s.svg" % name), "w") as f:
            f.write(svg(shapes))
        for folder, size in (("18dp", 18), ("nodpi", 48)):
            with open(os.path.join(root, folder, "ic_%s.png" % name), "wb") as f:
                f.write(png(shapes, size))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "library/lib/res")
