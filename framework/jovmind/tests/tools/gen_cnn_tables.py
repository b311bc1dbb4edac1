#!/usr/bin/python3
"""Prints the expected values of the layer tests (test_cnn_layers.cpp and,
for the convolution and fully connected layers, test_cnn_conv.cpp),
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


def conv_input(y, x, c):
    return ((y * 13 + x * 7 + c * 5) % 19 - 9) * 0.0625


def conv_filter(o, k):
    return ((o * 11 + k * 3) % 17 - 8) * 0.03125


def conv_bias(o):
    return (o % 5 - 2) * 0.25


# name, H, W, C, num_output, groups, kh, kw, sh, sw, ph, pw, relu
CONV_CASES = [
    ('cpg1_depthwise', 6, 5, 4, 16, 4, 3, 3, 1, 1, 1, 1, 0),
    ('cpg2_groups2', 7, 7, 4, 8, 2, 3, 3, 2, 2, 0, 0, 1),
    ('cpg3_pad1_relu', 8, 8, 3, 8, 1, 3, 3, 1, 1, 1, 1, 1),
    ('cpg4_nonsquare', 6, 9, 8, 8, 2, 2, 3, 2, 1, 1, 2, 0),
    ('cpg8_pointwise', 4, 5, 8, 4, 1, 1, 1, 1, 1, 0, 0, 0),
    ('cpg16_tall', 9, 6, 16, 8, 1, 3, 2, 2, 1, 2, 0, 1),
    ('five_s1', 5, 5, 3, 4, 1, 3, 3, 1, 1, 0, 0, 0),
    ('five_s2', 5, 5, 3, 4, 1, 3, 3, 2, 2, 0, 0, 0),
    ('six_s2_roundup', 6, 6, 3, 4, 1, 3, 3, 2, 2, 0, 0, 0),
    ('tall_kernel_one_row', 3, 4, 1, 4, 1, 5, 1, 2, 1, 0, 0, 0),
    ('pad2_wide', 4, 4, 2, 8, 1, 1, 5, 1, 2, 2, 2, 1),
]


def ctrunc(n, d):
    """Integer division truncating toward zero, as C does."""
    q = abs(n) // d
    return q if n >= 0 else -q


def conv(h, w, ch, nout, groups, kh, kw, sh, sw, ph, pw, relu):
    """Zero padding and truncating size arithmetic; float64 is exact here
    (every product and sum is a multiple of 2^-9 far below 2^15)."""
    oh = ctrunc(h + 2 * ph - kh + sh - 1, sh) + 1
    ow = ctrunc(w + 2 * pw - kw + sw - 1, sw) + 1
    x = np.zeros((h + 2 * ph + kh + sh, w + 2 * pw + kw + sw, ch))
    for y in range(h):
        for xx in range(w):
            for c in range(ch):
                x[y + ph, xx + pw, c] = conv_input(y, xx, c)
    cpg, per = ch // groups, nout // groups
    out = np.zeros((oh, ow, nout))
    for o in range(nout):
        g = o // per
        f = np.array([conv_filter(o, k) for k in range(kh * kw * cpg)]).reshape(kh, kw, cpg)
        for oy in range(oh):
            for ox in range(ow):
                win = x[oy * sh:oy * sh + kh, ox * sw:ox * sw + kw, g * cpg:(g + 1) * cpg]
                v = float(np.sum(win * f)) + conv_bias(o)
                out[oy, ox, o] = max(v, 0.0) if relu else v
    return out


def conv_tables():
    print('// convolution: name, H, W, C, outputs, groups, kh, kw, sh, sw, ph, pw, relu, out_h, out_w,')
    print('// sum, weighted sum (flat index i weighs (i % 11) - 5), first and last value')
    for case in CONV_CASES:
        out = conv(*case[1:])
        flat = out.flatten()
        weights = np.array([(i % 11) - 5 for i in range(flat.size)])
        print('    {"%s", %s, %d, %d, %r, %r, %r, %r},' % (
            case[0], ', '.join(str(v) for v in case[1:]), out.shape[0], out.shape[1],
            float(np.sum(flat)), float(np.sum(flat * weights)), float(flat[0]), float(flat[-1])))


def fc_tables():
    # 2 x 2 x 2 input read channel by channel, 3 outputs, relu.
    x = np.array([[[conv_input(y, xx, c) for c in range(2)] for xx in range(2)] for y in range(2)])
    vec = np.array([x[y, xx, c] for c in range(2) for y in range(2) for xx in range(2)])
    wts = np.array([[conv_filter(j, i) for i in range(8)] for j in range(3)])
    out = wts @ vec + np.array([conv_bias(j + 3) for j in range(3)])
    print('// full_connect 2x2x2 -> 3 (channel-major), without and with relu')
    print('    {' + ', '.join(fmt(v) for v in out) + '},')
    print('    {' + ', '.join(fmt(max(v, 0.0)) for v in out) + '},')


data_table()
softmax_table()
pool_tables()
lrn_tables()
conv_tables()
fc_tables()
