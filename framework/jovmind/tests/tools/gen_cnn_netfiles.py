#!/usr/bin/python3
"""Writes tests/cnn_netfile_fixtures.h: network files of versions 1 and 2
made by this independent writer of the file layout (chunks of a 4-byte
identifier, an int32 length and the payload; int32 and float32
little-endian; strings as an int32 count and the bytes; halves as IEEE
binary16), hostile variants of them, and the numpy reference output of the
network they hold:

  data 8x8x3 -> convolution 3x3 pad 1, 8 outputs, relu -> max pool 2x2
  stride 2 -> full_connect 128 -> 10 -> softmax

Every weight is a small multiple of a power of two, exact as a half, so
both versions hold the same numbers. Run it and commit the header when the
network or a fixture changes."""
import os
import struct
import numpy as np

f32 = np.float32


def i32(*values):
    return b''.join(struct.pack('<i', v) for v in values)


def flt(*values):
    return b''.join(struct.pack('<f', v) for v in values)


def s(text):
    b = text.encode()
    return i32(len(b)) + b


def chunk(ident, payload=b''):
    return ident.encode() + i32(len(payload)) + payload


def halves(values):
    return np.asarray(values, dtype=np.float16).tobytes()


def image(y, x, c):
    return f32(((y * 5 + x * 3 + c * 7) % 11) / 255.0)


def conv_filter(o, k):
    return ((o * 7 + k * 5) % 13 - 6) / 64.0


def conv_bias(o):
    return (o % 3 - 1) / 8.0


def fc_weight(j, i):
    return ((j * 11 + i * 7) % 17 - 8) / 512.0


def fc_bias(j):
    return (j % 4 - 1.5) / 4.0


FILTER = np.array([[conv_filter(o, k) for k in range(27)] for o in range(8)])
CBIAS = np.array([conv_bias(o) for o in range(8)])
WEIGHTS = np.array([[fc_weight(j, i) for i in range(128)] for j in range(10)])
FBIAS = np.array([fc_bias(j) for j in range(10)])
LABELS = [(j, 'class%d' % j) for j in range(10)] + [(1000, 'the thousand and first')]


def reference():
    x = np.array([[[image(y, xx, c) * f32(255) for c in range(3)] for xx in range(8)] for y in range(8)],
                 dtype=np.float64)
    pad = np.zeros((10, 10, 3))
    pad[1:9, 1:9, :] = x
    conv = np.zeros((8, 8, 8))
    f = FILTER.reshape(8, 3, 3, 3)  # o, ky, kx, c
    for o in range(8):
        for y in range(8):
            for xx in range(8):
                conv[y, xx, o] = max(np.sum(pad[y:y + 3, xx:xx + 3, :] * f[o]) + CBIAS[o], 0.0)
    pool = conv.reshape(4, 2, 4, 2, 8).max(axis=(1, 3))
    vec = np.array([pool[y, xx, c] for c in range(8) for y in range(4) for xx in range(4)])
    logits = WEIGHTS @ vec + FBIAS
    e = np.exp(logits - logits.max())
    return logits, e / e.sum()


def v2(conv_fields=None, filter_shape=(8, 9, 3), extra=b'', truncate=None):
    conv_fields = conv_fields or [3, 3, 8, 3, 1, 1, 1, 1, 1, 1]
    out = chunk('CNWB', i32(2))
    out += chunk('LAYR', s('data') + s('data') + i32(8, 8, 3))
    out += chunk('LAYR', s('conv1') + s('convolution') + i32(*conv_fields))
    h, w, c = filter_shape
    out += chunk('LATT', s('conv1') + s('filter') + i32(h, w, c, 1) + halves(FILTER.flatten()[:h * w * c]))
    out += chunk('LATT', s('conv1') + s('bias') + i32(1, 8, 1, 0) + flt(*CBIAS))
    out += chunk('LAYR', s('pool1') + s('max_pool') + i32(2, 2, 2, 2, 0, 0))
    out += chunk('LAYR', s('fc1') + s('full_connect') + i32(128, 10, 0))
    out += chunk('LATT', s('fc1') + s('weights') + i32(10, 128, 1, 1) + halves(WEIGHTS.flatten()))
    out += chunk('LATT', s('fc1') + s('bias') + i32(1, 10, 1, 1) + halves(FBIAS))
    out += chunk('LAYR', s('prob') + s('softmax'))
    out += extra
    for parent, child in [('[root]', 'data'), ('data', 'conv1'), ('conv1', 'pool1'), ('pool1', 'fc1'),
                          ('fc1', 'prob')]:
        out += chunk('FLOW', s(parent) + i32(1) + s(child))
    out += chunk('LABL', b''.join(i32(j) + s(t) for j, t in LABELS))
    out += chunk('CNWE')
    return out[:truncate] if truncate else out


def v1(weight_count=216, extra=b''):
    out = chunk('CNWB', i32(1))
    out += chunk('TOPO', i32(8, 8, 3, 4))
    # LAYR: id, type, three unused, A, B, then the type's fields
    out += chunk('LAYR', i32(1, 1, 0, 0, 0, 0, 0) + i32(3, 3, 3, 1, 8, 1, 1))
    out += chunk('LWEI', i32(1) + i32(weight_count, 0) + flt(*FILTER.flatten()[:weight_count]))
    out += chunk('LBIA', i32(1) + i32(8, 1) + halves(CBIAS))
    out += chunk('LAYR', i32(2, 3, 0, 0, 0, 0, 0) + i32(2, 0, 2))
    out += extra
    out += chunk('LAYR', i32(3, 2, 0, 0, 0, 0, 128) + i32(10, 0))
    out += chunk('LWEI', i32(3) + i32(1280, 1) + halves(WEIGHTS.flatten()))
    out += chunk('LBIA', i32(3) + i32(10, 0) + flt(*FBIAS))
    out += b''.join(chunk('LABL', i32(j) + s(t)) for j, t in LABELS)
    out += chunk('CNWE')
    return out


HALF_CASES = [0.1, 1.0 / 3.0, 1000.7, 1e-6, 2.5e-8, -65519.0, 70000.0, 0.000061, -3.14159]


def carray(name, data):
    body = ', '.join('0x%02x' % b for b in data)
    lines = []
    while body:
        cut = body[:96].rfind(',') + 1 if len(body) > 96 else len(body)
        lines.append('    ' + body[:cut].strip())
        body = body[cut:]
    return 'const unsigned char %s[] = {\n%s\n};\n' % (name, '\n'.join(lines))


def main():
    fixtures = [
        ('kNetV2', v2()),
        ('kNetV1', v1()),
        ('kNetV1Type6', v1(extra=chunk('LAYR', i32(9, 6, 0, 0, 0, 0, 0) + i32(1, 2, 3)))),
        ('kNetV1ShortWeights', v1(weight_count=215)),
        ('kNetVersion3', chunk('CNWB', i32(3)) + chunk('CNWE')),
        ('kNetUnknownChunk', v2(extra=chunk('XXXX', i32(1)))),
        ('kNetStride0', v2(conv_fields=[3, 3, 8, 3, 1, 0, 1, 1, 1, 1])),
        ('kNetGroups0', v2(conv_fields=[3, 3, 8, 3, 0, 1, 1, 1, 1, 1])),
        ('kNetGroupsAboveOutputs', v2(conv_fields=[3, 3, 8, 3, 16, 1, 1, 1, 1, 1])),
        ('kNetShortFilter', v2(filter_shape=(8, 9, 1))),
        ('kNetHugeMatrix', v2(extra=chunk('LATT', s('fc1') + s('weights') + i32(65535, 65535, 4095, 0)))),
        ('kNetHugeString', v2(extra=chunk('LAYR', i32(0x7fffffff) + b'abc'))),
        ('kNetHugeKernel', v2(conv_fields=[0x7fffffff, 0x7fffffff, 8, 3, 1, 1, 1, 1, 1, 1])),
        ('kNetTruncated', v2(truncate=1500)),
        ('kNetCycle', v2(extra=chunk('FLOW', s('prob') + i32(2) + s('conv1') + s('nosuch')))),
    ]
    logits, ref = reference()
    order = sorted(range(10), key=lambda j: -ref[j])[:5]
    out = ['/* Generated by tools/gen_cnn_netfiles.py; do not edit. */',
           '#ifndef JOVMIND_TESTS_CNN_NETFILE_FIXTURES_H', '#define JOVMIND_TESTS_CNN_NETFILE_FIXTURES_H', '', '#include <cmath>', '',
           '/* numpy: the softmax output for image (y, x, c) = ((5y + 3x + 7c) % 11) / 255. */',
           'const double kNetReference[10] = {%s};' % ', '.join(repr(float(v)) for v in ref),
           '/* The same before the softmax (version 1 has no softmax layer). */',
           'const double kNetLogits[10] = {%s};' % ', '.join(repr(float(v)) for v in logits),
           '/* The five best classes, best first. */',
           'const int kNetTopFive[5] = {%s};' % ', '.join(str(j) for j in order), '',
           '/* float32 values and what numpy\'s float16 rounding makes of them. */',
           'const float kHalfCases[][2] = {']
    for v in HALF_CASES:
        h = float(np.float16(f32(v)))
        out.append('    {%sf, %s},' % (repr(float(f32(v))), 'INFINITY' if h == float('inf') else repr(h) + 'f'))
    out += ['};', '']
    for name, data in fixtures:
        out.append(carray(name, data))
    out.append('#endif')
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'cnn_netfile_fixtures.h')
    with open(path, 'w') as f:
        f.write('\n'.join(out) + '\n')
    # Keep the files for the fuzz corpus as well.
    corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz', 'corpus', 'fuzz_cnn_netfile')
    os.makedirs(corpus, exist_ok=True)
    for name, data in fixtures[:4]:
        with open(os.path.join(corpus, name + '.cnwb'), 'wb') as f:
            f.write(data)


main()
