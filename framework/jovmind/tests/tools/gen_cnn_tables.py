#!/usr/bin/python3
"""Prints the expected values of the layer tests (test_cnn_layers.cpp),
computed with numpy in float32 the way each layer defines its arithmetic.
The inputs are the formulas of the test file; run this and paste the output
when a formula or a case changes."""
import numpy as np

f32 = np.float32


def data_input(y, x, c):
    return f32(((y * 7 + x * 3 + c) % 17) / 16.0)


def data_mean(y, x, c):
    return f32(((y * 5 + x * 11 + c) % 13) * 0.25)


def pool_input(y, x, c):
    return f32(((y * 31 + x * 17 + c * 7) % 23 - 11) * 0.125)


def lrn_input(i):
    return f32(((i * 13) % 29 - 14) * 0.25)


def fmt(v):
    return repr(float(f32(v))) + 'f'


def data_table():
    print('// data: x * 255 - mean[y + 16][x + 16] on 224 x 224 x 3')
    for (y, x, c) in [(0, 0, 0), (0, 0, 2), (5, 9, 1), (100, 17, 2), (223, 223, 0), (223, 0, 1), (0, 223, 2)]:
        v = data_input(y, x, c) * f32(255) - data_mean(y + 16, x + 16, c)
        print('    {%d, %d, %d, %s},' % (y, x, c, fmt(v)))


def softmax_table():
    rows = np.array([[1.0, 2.0, 3.0, 4.0], [-1.5, 0.25, 0.25, 8.0], [0.0, -100.0, 3.5, 3.5]], dtype=f32)
    print('// softmax rows')
    for r in rows:
        m = f32(np.max(r))
        e = np.exp((r - m).astype(f32)).astype(f32)
        s = np.sum(e.astype(np.float64))
        out = (e.astype(np.float64) / s).astype(f32)
        print('    {' + ', '.join(fmt(v) for v in out) + '},')


def pool(kind, h, w, ch, k, s, p):
    r = h + 2 * p - k
    oh = r // s + 1
    ow = (w + 2 * p - k) // s + 1
    out = np.zeros((oh, ow, ch), dtype=f32)
    for oy in range(oh):
        for ox in range(ow):
            y0, x0 = oy * s - p, ox * s - p
            ys, ye = max(y0, 0), min(y0 + k, h)
            xs, xe = max(x0, 0), min(x0 + k, w)
            for c in range(ch):
                vals = [pool_input(y, x, c) for y in range(ys, ye) for x in range(xs, xe)]
                if kind == 'max':
                    out[oy, ox, c] = max(vals)
                else:
                    acc = f32(0)
                    for v in vals:
                        acc = f32(acc + v)
                    out[oy, ox, c] = f32(acc * (f32(1.0) / f32(len(vals))))
    return out


def pool_tables():
    for kind, h, k, s, p in [('max', 7, 3, 2, 0), ('average', 7, 3, 2, 0), ('average', 4, 2, 2, 1), ('max', 4, 2, 2, 1)]:
        out = pool(kind, h, h, 2, k, s, p)
        print('// %s pool %dx%d k%d s%d p%d -> %dx%d x 2' % (kind, h, h, k, s, p, out.shape[0], out.shape[1]))
        print('    {' + ', '.join(fmt(v) for v in out.flatten()) + '},')


BIAS = 1065307417


def fastpow(s, p):
    bits = np.array([s], dtype=f32).view(np.int32)[0]
    scaled = f32(f32(int(bits) - BIAS) * f32(p))
    t = int(scaled)  # truncation toward zero
    pattern = np.array([(t + BIAS) & 0xFFFFFFFF], dtype=np.uint32)
    return pattern.view(f32)[0]


def lrn(values, groups, local, k, alpha, beta, exact):
    n = len(values) // groups
    half = local // 2
    out = []
    for g in range(groups):
        seg = values[g * n:(g + 1) * n]
        prefix = [f32(0)]
        for v in seg:
            prefix.append(f32(prefix[-1] + f32(v * v)))
        for c in range(n):
            lo, hi = max(c - half, 0), min(c + half, n - 1)
            total = f32(prefix[hi + 1] - prefix[lo])
            s = f32(f32(k) + f32(f32(alpha) * total))
            if exact:
                out.append(f32(seg[c] / fastpow(s, beta)))
            else:
                out.append(f32(seg[c] * np.power(s, f32(-beta), dtype=f32)))
    return out


def lrn_tables():
    # 2 rows x 3 columns x 7 channels, one group; the row task sees each
    # element's 7 channels as one segment.
    values = [lrn_input(i) for i in range(2 * 3 * 7)]
    for beta, exact in [(0.75, True), (2.0, False)]:
        out = []
        for e in range(6):
            out += lrn(values[e * 7:(e + 1) * 7], 1, 5, 1.0, f32(0.0001), f32(beta), exact)
        print('// lrn local 5 k 1 alpha 1e-4 beta %s (%s)' % (beta, 'bits' if exact else 'powf'))
        if exact:
            bits = np.array(out, dtype=f32).view(np.uint32)
            print('    {' + ', '.join('0x%08xu' % b for b in bits) + '},')
        else:
            print('    {' + ', '.join(fmt(v) for v in out) + '},')


data_table()
softmax_table()
pool_tables()
lrn_tables()
