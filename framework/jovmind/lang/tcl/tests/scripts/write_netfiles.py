#!/usr/bin/python3
"""Writes the network files of the package checks into a folder, made by
the module's independent file writer (tests/tools/gen_cnn_netfiles.py, whose
header-writing main() is not run), and prints numpy's references of the
network they hold: the softmax output, the logits and the five best
classes, one line each.

usage: write_netfiles.py WRITER FOLDER"""
import os
import sys

source = open(sys.argv[1]).read().rsplit('\nmain()', 1)[0]
g = {'__name__': 'netfile_writer'}
exec(compile(source, sys.argv[1], 'exec'), g)
chunk, i32, s, v1, v2 = g['chunk'], g['i32'], g['s'], g['v1'], g['v2']
files = {
    'v2': v2(),
    'v1': v1(),
    'v1type6': v1(extra=chunk('LAYR', i32(9, 6, 0, 0, 0, 0, 0) + i32(1, 2, 3))),
    'v1shortweights': v1(weight_count=215),
    'version3': chunk('CNWB', i32(3)) + chunk('CNWE'),
    'unknownchunk': v2(extra=chunk('XXXX', i32(1))),
    'stride0': v2(conv_fields=[3, 3, 8, 3, 1, 0, 1, 1, 1, 1]),
    'groups0': v2(conv_fields=[3, 3, 8, 3, 0, 1, 1, 1, 1, 1]),
    'groupsabove': v2(conv_fields=[3, 3, 8, 3, 16, 1, 1, 1, 1, 1]),
    'shortfilter': v2(filter_shape=(8, 9, 1)),
    'hugematrix': v2(extra=chunk('LATT', s('fc1') + s('weights') + i32(65535, 65535, 4095, 0))),
    'hugestring': v2(extra=chunk('LAYR', i32(0x7fffffff) + b'abc')),
    'hugekernel': v2(conv_fields=[0x7fffffff, 0x7fffffff, 8, 3, 1, 1, 1, 1, 1, 1]),
    'truncated': v2(truncate=1500),
}


def tiny(outputs):
    """data 1x1x3 -> full_connect 3 -> outputs, all weights 1/4 and biases
    0: every output is non-negative and one output is a 1x1x1 matrix."""
    halves, flt = g['halves'], g['flt']
    out = chunk('CNWB', i32(2))
    out += chunk('LAYR', s('data') + s('data') + i32(1, 1, 3))
    out += chunk('LAYR', s('fc') + s('full_connect') + i32(3, outputs, 0))
    out += chunk('LATT', s('fc') + s('weights') + i32(outputs, 3, 1, 1) + halves([0.25] * (3 * outputs)))
    out += chunk('LATT', s('fc') + s('bias') + i32(1, outputs, 1, 0) + flt(*([0.0] * outputs)))
    for parent, child in [('[root]', 'data'), ('data', 'fc')]:
        out += chunk('FLOW', s(parent) + i32(1) + s(child))
    return out + chunk('CNWE')


def small(*layers, flows=None, data=(4, 4, 3)):
    """A version-2 file: data of the given size, then the layers (name,
    class, payload, attributes) in a chain, or the flows given."""
    out = chunk('CNWB', i32(2))
    out += chunk('LAYR', s('data') + s('data') + i32(*data))
    names = ['data']
    for name, cls, payload, attrs in layers:
        out += chunk('LAYR', s(name) + s(cls) + payload)
        out += b''.join(attrs)
        names.append(name)
    flows = flows or list(zip(['[root]'] + names[:-1], names))
    for parent, child in flows:
        out += chunk('FLOW', s(parent) + i32(1) + s(child))
    return out + chunk('CNWE')


def conv(pad, kernel=3):
    # kernel h, w, outputs, input channels, groups, stride w, h, pad w, h, relu
    return ('c', 'convolution', i32(kernel, kernel, 4, 3, 1, 1, 1, pad, pad, 0), [])


def pool(pad_w, pad_h, kernel=3):
    return ('p', 'max_pool', i32(kernel, kernel, 1, 1, pad_w, pad_h), [])


# Hostile files of the size and graph checks.
files['pad200000'] = small(conv(200000))
files['poolpad3000'] = small(pool(3000, 3000))
files['poolpadw16318465'] = small(pool(16318465, 0))
files['convpad5'] = small(conv(5))
# a 4000x4000 kernel (192M weights the file does not give) on a 4x4 input
files['bigkernel'] = small(conv(0, 4000))
# a 32x32 kernel, 16 in, 128 out: 2M weights the file leaves out
files['nofilter'] = small(('c', 'convolution', i32(32, 32, 128, 16, 1, 1, 1, 0, 0, 0), []), data=(32, 32, 16))
files['cycle'] = small(conv(1), ('r', 'relu', b'', []),
                       flows=[('[root]', 'data'), ('data', 'c'), ('c', 'r'), ('r', 'c')])
files['attroverflow'] = small(conv(1), ('f', 'full_connect', i32(64, 4, 0),
                              [chunk('LATT', s('f') + s('weights') + i32(1 << 21, 1 << 21, 1 << 22, 0))]))
files['dataneg'] = small(data=(-4, 4, 3))
files['datahuge'] = small(data=(60000, 60000, 3))
# version 1: a layer with the smallest id (whose id - 1 does not exist)
files['v1minid'] = (chunk('CNWB', i32(1)) + chunk('TOPO', i32(8, 8, 3, 1)) +
                    chunk('LAYR', i32(-2 ** 31, 3, 0, 0, 0, 0, 0) + i32(2, 0, 2)) + chunk('CNWE'))
files['v1hugetopo'] = chunk('CNWB', i32(1)) + chunk('TOPO', i32(60000, 60000, 3, 1)) + chunk('CNWE')
files['tiny1'] = tiny(1)
files['tiny3'] = tiny(3)
for name, data in files.items():
    with open(os.path.join(sys.argv[2], name + '.cnwb'), 'wb') as f:
        f.write(data)
logits, ref = g['reference']()
print(' '.join(repr(float(v)) for v in ref))
print(' '.join(repr(float(v)) for v in logits))
print(' '.join(str(j) for j in sorted(range(10), key=lambda j: -ref[j])[:5]))
