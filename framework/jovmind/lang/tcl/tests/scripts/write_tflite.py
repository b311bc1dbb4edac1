#!/usr/bin/python3
"""Writes the TensorFlow Lite models of the package's tflite check with the
interpreter's test writer (gen_tflite_models.py, path given first) into
OUTDIR: a rank-3 input model, a model with a float16 output, one with an
unsupported operator (TANH), one whose tensor names a buffer out of range,
a classifier-shaped uint8 model (uint8 8x8x3 input, softmax output), and
the writer's hostile models (options tables left out, PRELU, DENSIFY of a
sparse tensor, ...).

Usage: write_tflite.py GENERATOR OUTDIR
"""
import importlib.util
import os
import sys

import numpy as np

spec = importlib.util.spec_from_file_location('gen', sys.argv[1])
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)
out = sys.argv[2]
os.makedirs(out, exist_ok=True)
rng = np.random.default_rng(7)


def save(name, m):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(m.build())


m = gen.Model()
x = m.tensor([224, 224, 3], name='input')
y = m.tensor([224, 224, 3])
m.inputs, m.outputs = [x], [y]
m.op('RELU', [x], [y], None)
save('rank3.tflite', m)

m = gen.Model()
x = m.tensor([1, 4, 4, 3], name='input')
y = m.tensor([1, 4, 4, 3])
h = m.tensor([2, 3], gen.F16, np.ones([2, 3], np.float16))
m.inputs, m.outputs = [x], [y, h]
m.op('RELU', [x], [y], None)
save('f16out.tflite', m)

m = gen.Model()
x = m.tensor([1, 4, 4, 3], name='input')
y = m.tensor([1, 4, 4, 3])
m.inputs, m.outputs = [x], [y]
m.op('TANH', [x], [y], None)
save('unsupported.tflite', m)

m = gen.Model()
x = m.tensor([1, 4, 4, 3], name='input')
w = m.tensor([3], gen.F32, np.ones(3, np.float32))
y = m.tensor([1, 4, 4, 3])
m.inputs, m.outputs = [x], [y]
m.op('ADD', [x, w], [y], [(0, 'i8', 0)])
m.tensors[w]['buffer'] = 99
save('badbuffer.tflite', m)

# uint8 classifier: conv 3x3 (relu) -> mean over H, W -> fully connected -> softmax
m = gen.Model()
x = m.tensor([1, 8, 8, 3], gen.U8, q=(1 / 255, 0), name='input')
w = m.tensor([6, 3, 3, 3], gen.U8, rng.integers(0, 256, [6, 3, 3, 3], dtype=np.uint8), (0.02, 128))
b = m.tensor([6], gen.I32, rng.integers(-200, 200, 6, dtype=np.int32), (0.02 / 255, 0))
c = m.tensor([1, 8, 8, 6], gen.U8, q=(0.02, 0))
m.op('CONV_2D', [x, w, b], [c], [(0, 'i8', gen.SAME), (1, 'i32', 1), (2, 'i32', 1), (3, 'i8', gen.RELU),
                                 (4, 'i32', 1), (5, 'i32', 1)])
axes = m.tensor([2], gen.I32, np.array([1, 2], np.int32))
p = m.tensor([1, 6], gen.U8, q=(0.02, 0))
m.op('MEAN', [c, axes], [p], [(0, 'bool', False)])
fw = m.tensor([10, 6], gen.U8, rng.integers(0, 256, [10, 6], dtype=np.uint8), (0.05, 128))
fb = m.tensor([10], gen.I32, rng.integers(-100, 100, 10, dtype=np.int32), (0.001, 0))
logits = m.tensor([1, 10], gen.U8, q=(0.08, 128))
m.op('FULLY_CONNECTED', [p, fw, fb], [logits], [(0, 'i8', 0)])
prob = m.tensor([1, 10], gen.U8, q=(1 / 256, 0))
m.op('SOFTMAX', [logits], [prob], [(0, 'f32', 1.0)])
m.inputs, m.outputs = [x], [prob]
save('classifier_u8.tflite', m)

# SSD-shaped: 4x4x3 image -> convolutions -> TFLite_Detection_PostProcess
save('ssd.tflite', gen.ssd_model(False))

for name, m in gen.hostile_models().items():
    save(name + '.tflite', m)
