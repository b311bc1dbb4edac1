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
for name, data in files.items():
    with open(os.path.join(sys.argv[2], name + '.cnwb'), 'wb') as f:
        f.write(data)
logits, ref = g['reference']()
print(' '.join(repr(float(v)) for v in ref))
print(' '.join(repr(float(v)) for v in logits))
print(' '.join(str(j) for j in sorted(range(10), key=lambda j: -ref[j])[:5]))
