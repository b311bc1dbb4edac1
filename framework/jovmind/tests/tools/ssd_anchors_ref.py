#!/usr/bin/python3
"""Reference model of the SSD anchor grid of the "ssdanchors" layer,
written from the generation's description (not from the C++), in float32
where the library stores floats. test_nms_anchors.cpp compares against it.

    ssd_anchors_ref.py OUT KEY=VALUE...

Keys: num_layers, min_scale, max_scale, input_height, input_width,
anchor_offset_x, anchor_offset_y, strides (comma list), aspect_ratios (comma
list), interpolated_scale_aspect_ratio, fixed_anchor_size,
reduce_boxes_in_lowest_layer. Writes int32 N and N anchors of four float32
(xmin, ymin, xmax, ymax) to OUT; only the stride-driven generation is
modelled.
"""
import math
import struct
import sys

import numpy as np

f32 = np.float32


def config(args):
    c = {
        'num_layers': 0, 'min_scale': 0.0, 'max_scale': 0.0, 'input_height': 0, 'input_width': 0,
        'anchor_offset_x': 0.5, 'anchor_offset_y': 0.5, 'strides': [1], 'aspect_ratios': [1.0],
        'interpolated_scale_aspect_ratio': 1.0, 'fixed_anchor_size': 1, 'reduce_boxes_in_lowest_layer': 0,
    }
    for arg in args:
        key, value = arg.split('=', 1)
        if key == 'strides':
            c[key] = [int(v) for v in value.split(',')]
        elif key == 'aspect_ratios':
            c[key] = [float(v) for v in value.split(',')]
        elif isinstance(c[key], int):
            c[key] = int(value)
        else:
            c[key] = float(value)
    return c


def anchors(c):
    strides = c['strides']
    count = len(strides)
    lo, hi = float(f32(c['min_scale'])), float(f32(c['max_scale']))

    def scale(l):
        # computed in double, stored as float
        if count == 1:
            return f32((lo + hi) / 2)
        return f32(lo + (hi - lo) * l / (count - 1))

    out = []
    layer = 0
    while layer < c['num_layers']:
        pairs = []
        l = layer
        while l < count and strides[l] == strides[layer]:
            if l == 0 and c['reduce_boxes_in_lowest_layer'] > 0:
                pairs += [(f32(1.0), f32(0.1)), (f32(2.0), scale(0)), (f32(0.5), scale(0))]
            else:
                for r in c['aspect_ratios']:
                    pairs.append((f32(r), scale(l)))
                interp = f32(c['interpolated_scale_aspect_ratio'])
                if interp > 0:
                    nxt = f32(1.0) if l == count - 1 else scale(l + 1)
                    pairs.append((interp, f32(np.sqrt(f32(scale(l) * nxt)))))
            l += 1
        sizes = [(f32(s / np.sqrt(r)), f32(s * np.sqrt(r))) for r, s in pairs]  # (h, w)
        stride = f32(strides[layer])
        fh = math.ceil(f32(f32(c['input_height']) / stride))
        fw = math.ceil(f32(f32(c['input_width']) / stride))
        ox, oy = f32(c['anchor_offset_x']), f32(c['anchor_offset_y'])
        for y in range(fh):
            for x in range(fw):
                for h, w in sizes:
                    cx = f32(f32(f32(x) + ox) * f32(f32(1) / f32(fw)))
                    cy = f32(f32(f32(y) + oy) * f32(f32(1) / f32(fh)))
                    if c['fixed_anchor_size']:
                        w = h = f32(1)
                    x0 = f32(cx - f32(w / f32(2)))
                    y0 = f32(cy - f32(h / f32(2)))
                    out.append((x0, y0, f32(x0 + w), f32(y0 + h)))
        layer = l
    return out


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    result = anchors(config(sys.argv[2:]))
    with open(sys.argv[1], 'wb') as f:
        f.write(struct.pack('<i', len(result)))
        for a in result:
            f.write(struct.pack('<4f', *a))
