#!/usr/bin/env python3
"""Reference drawings of the vector kit's pixel tests, made by cairo.

Reads a drawing as one operation a line on standard input (the language
the C++ and Tcl tests also run through the kit), draws it anti-aliased with
the non-zero rule, butt caps and miter joins on an opaque black surface of
WIDTH x HEIGHT, and writes the pixels as RGBA rows, top row first, to OUT.

    vg_cairo_ref.py WIDTH HEIGHT OUT < drawing
"""
import math
import sys

import cairo


def arc_to(cr, x1, y1, x2, y2, radius):
    """The kit's arcTo: a line towards the corner and an arc tangent to both legs."""
    x0, y0 = cr.get_current_point()
    dx0, dy0 = x0 - x1, y0 - y1
    dx1, dy1 = x2 - x1, y2 - y1
    l0, l1 = math.hypot(dx0, dy0), math.hypot(dx1, dy1)
    if l0 < 0.01 or l1 < 0.01 or radius < 0.01:
        cr.line_to(x1, y1)
        return
    dx0, dy0, dx1, dy1 = dx0 / l0, dy0 / l0, dx1 / l1, dy1 / l1
    a = math.acos(max(-1.0, min(1.0, dx0 * dx1 + dy0 * dy1)))
    d = radius / math.tan(a / 2)
    cross = dx1 * dy0 - dx0 * dy1
    if cross > 0:
        cx, cy = x1 + dx0 * d + dy0 * radius, y1 + dy0 * d - dx0 * radius
        a0, a1 = math.atan2(dx0, -dy0), math.atan2(-dx1, dy1)
        cr.line_to(cx + math.cos(a0) * radius, cy + math.sin(a0) * radius)
        cr.arc(cx, cy, radius, a0, a1)
    else:
        cx, cy = x1 + dx0 * d - dy0 * radius, y1 + dy0 * d + dx0 * radius
        a0, a1 = math.atan2(-dx0, dy0), math.atan2(dx1, -dy1)
        cr.line_to(cx + math.cos(a0) * radius, cy + math.sin(a0) * radius)
        cr.arc_negative(cx, cy, radius, a0, a1)


def box_gradient(cr, surface, a, inner, outer):
    """Fills the current path with the kit's box gradient: cairo has none, so
    the colour comes from the rounded-box distance of its definition and
    cairo supplies the coverage of the path."""
    import numpy as np
    x, y, w, h, r, f = a
    f = max(f, 1.0)
    width, height = surface.get_width(), surface.get_height()
    mask = cairo.ImageSurface(cairo.FORMAT_A8, width, height)
    mc = cairo.Context(mask)
    mc.append_path(cr.copy_path())
    mc.set_fill_rule(cairo.FILL_RULE_WINDING)
    mc.fill()
    mask.flush()
    cov = np.frombuffer(mask.get_data(), np.uint8).reshape(height, mask.get_stride())[:, :width] / 255.0
    ys, xs = np.mgrid[0:height, 0:width] + 0.5
    px, py = xs - (x + w / 2), ys - (y + h / 2)
    ex, ey = w / 2 - r, h / 2 - r
    dx, dy = np.abs(px) - ex, np.abs(py) - ey
    dist = np.minimum(np.maximum(dx, dy), 0) + np.hypot(np.maximum(dx, 0), np.maximum(dy, 0)) - r
    t = np.clip((dist + f * 0.5) / f, 0, 1)[..., None]
    col = np.array(inner) * (1 - t) + np.array(outer) * t  # opaque colours
    surface.flush()
    data = np.frombuffer(surface.get_data(), np.uint8).reshape(height, surface.get_stride() // 4, 4)[:, :width]
    bgr = data[..., :3].astype(float) / 255.0
    src = col[..., [2, 1, 0]]
    out = bgr * (1 - cov[..., None]) + src * cov[..., None]
    buf = np.array(data)
    buf[..., :3] = np.round(out * 255).astype(np.uint8)
    np.copyto(np.frombuffer(surface.get_data(), np.uint8).reshape(height, surface.get_stride() // 4, 4)[:, :width],
              buf)
    surface.mark_dirty()


def rgba(words):
    """A colour as the kit packs it: each component to a byte, half up."""
    out = []
    for w in words:
        v = float(w)
        out.append(0.0 if v <= 0 else 1.0 if v >= 1 else int(v * 255 + 0.5) / 255)
    return out


def main():
    width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    cr = cairo.Context(surface)
    cr.set_source_rgba(0, 0, 0, 1)
    cr.paint()
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)
    cr.set_line_cap(cairo.LINE_CAP_BUTT)
    cr.set_line_join(cairo.LINE_JOIN_MITER)
    cr.set_miter_limit(10)
    fill = [1, 1, 1, 1]
    paint = None  # a gradient or image paint replacing the fill colour
    stroke = [0, 0, 0, 1]
    width_stack = []
    line_width = 1.0
    styles = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        op = words[0]
        a = [] if op in ("fillcolor", "strokecolor", "imagepattern") else [float(w) for w in words[1:]]
        if op == "push":
            cr.save()
            styles.append((list(fill), list(stroke), line_width, paint))
        elif op == "pop":
            cr.restore()
            fill, stroke, line_width, paint = styles.pop()
        elif op == "translate":
            cr.translate(a[0], a[1])
        elif op == "scale":
            cr.scale(a[0], a[1])
        elif op == "rotate":
            cr.rotate(a[0])
        elif op == "fillcolor":
            fill = rgba(words[1:])
            paint = None
        elif op == "lineargradient":
            g = cairo.LinearGradient(a[0], a[1], a[2], a[3])
            g.add_color_stop_rgba(0, *rgba(words[5:9]))
            g.add_color_stop_rgba(1, *rgba(words[9:13]))
            paint = ("pattern", g)
        elif op == "radialgradient":
            g = cairo.RadialGradient(a[0], a[1], a[2], a[0], a[1], a[3])
            g.add_color_stop_rgba(0, *rgba(words[5:9]))
            g.add_color_stop_rgba(1, *rgba(words[9:13]))
            paint = ("pattern", g)
        elif op == "boxgradient":
            paint = ("box", [float(w) for w in words[1:7]], rgba(words[7:11]), rgba(words[11:15]))
        elif op == "imagepattern":
            image = cairo.ImageSurface.create_from_png(words[1])
            g = cairo.SurfacePattern(image)
            g.set_matrix(cairo.Matrix(x0=-float(words[2]), y0=-float(words[3])))
            g.set_filter(cairo.FILTER_NEAREST)
            paint = ("pattern", g)
        elif op == "strokecolor":
            stroke = rgba(words[1:])
        elif op == "strokewidth":
            line_width = a[0]
        elif op == "begin":
            cr.new_path()
        elif op == "moveto":
            cr.move_to(a[0], a[1])
        elif op == "lineto":
            cr.line_to(a[0], a[1])
        elif op == "bezierto":
            cr.curve_to(*a)
        elif op == "quadto":
            x0, y0 = cr.get_current_point()
            cr.curve_to(x0 + 2 / 3 * (a[0] - x0), y0 + 2 / 3 * (a[1] - y0),
                        a[2] + 2 / 3 * (a[0] - a[2]), a[3] + 2 / 3 * (a[1] - a[3]), a[2], a[3])
        elif op == "arcto":
            arc_to(cr, *a)
        elif op == "close":
            cr.close_path()
        elif op == "rect":
            cr.rectangle(*a)
        elif op == "holerect":  # a rectangle the kit marks as a hole: drawn the other way round
            x, y, w, h = a
            cr.move_to(x, y)
            cr.line_to(x, y + h)
            cr.line_to(x + w, y + h)
            cr.line_to(x + w, y)
            cr.close_path()
        elif op == "circle":
            cr.new_sub_path()
            cr.arc_negative(a[0], a[1], a[2], 0, -2 * math.pi)
            cr.close_path()
        elif op == "ellipse":
            cr.save()
            cr.translate(a[0], a[1])
            cr.scale(a[2], a[3])
            cr.new_sub_path()
            cr.arc_negative(0, 0, 1, 0, -2 * math.pi)
            cr.close_path()
            cr.restore()
        elif op == "fill":
            if paint is not None and paint[0] == "box":
                box_gradient(cr, surface, paint[1], paint[2][:3], paint[3][:3])
                continue
            if paint is not None:
                cr.set_source(paint[1])
            else:
                cr.set_source_rgba(*fill)
            cr.fill_preserve()
        elif op == "stroke":
            cr.set_source_rgba(*stroke)
            cr.set_line_width(line_width)
            cr.stroke_preserve()
        else:
            raise SystemExit("unknown operation " + op)
    surface.flush()
    data = surface.get_data()
    stride = surface.get_stride()
    out_bytes = bytearray(width * height * 4)
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        for x in range(width):
            b, g, r, alpha = row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]
            o = (y * width + x) * 4
            out_bytes[o:o + 4] = bytes((r, g, b, alpha))
    with open(out, "wb") as f:
        f.write(out_bytes)


if __name__ == "__main__":
    main()
