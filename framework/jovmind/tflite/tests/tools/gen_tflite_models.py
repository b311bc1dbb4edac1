#!/usr/bin/python3
"""Writes small TensorFlow Lite models, one per operator and element type,
with seeded inputs, for the interpreter's oracle test: every model is run by
LiteRT.js and by the interpreter and the outputs are compared. The models
are written field by field with the flatbuffers builder, using the table
and field ids of the format (LiteRT.js reading them back is the check that
the ids are right).

Usage: gen_tflite_models.py OUTDIR   (writes OUTDIR/<name>.tflite,
OUTDIR/<name>.in<i>.bin and OUTDIR/manifest.txt: "<name> <kind> <inputs>")
       gen_tflite_models.py --bench OUTDIR   (the benchmark's MobileNet v1
shaped models, float32 and uint8, with their inputs)
"""
import os
import struct
import sys

import flatbuffers
import numpy as np
from flatbuffers import flexbuffers

F32, F16, I32, U8 = 0, 1, 2, 3   # element types as numbered in model files
NONE, RELU, RELU_N1, RELU6 = 0, 1, 2, 3
SAME, VALID = 0, 1

# Built-in operator codes and the numbers of their option tables.
OPS = dict(ADD=(0, 11), AVERAGE_POOL_2D=(1, 5), CONCATENATION=(2, 10), CONV_2D=(3, 1),
           DEPTHWISE_CONV_2D=(4, 2), DEQUANTIZE=(6, 0), FULLY_CONNECTED=(9, 8), LOGISTIC=(14, 0),
           MAX_POOL_2D=(17, 5), MUL=(18, 21), RELU=(19, 0), RELU_N1_TO_1=(20, 0), RELU6=(21, 0),
           RESHAPE=(22, 17), RESIZE_BILINEAR=(23, 15), SOFTMAX=(25, 9), CUSTOM=(32, 0), PAD=(34, 22),
           MEAN=(40, 27), SUB=(41, 28), SQUEEZE=(43, 30), QUANTIZE=(114, 0), HARD_SWISH=(117, 0),
           TANH=(28, 0), EXP=(47, 0), PRELU=(54, 0), DENSIFY=(124, 0))


class Model:
    """Collects tensors, buffers and operators of one subgraph."""

    def __init__(self):
        self.tensors, self.buffers, self.ops, self.codes = [], [b''], [], []
        self.inputs, self.outputs = [], []

    def tensor(self, shape, ttype=F32, data=None, q=None, name=None, sparse=False):
        buf = 0
        if data is not None:
            self.buffers.append(np.ascontiguousarray(data).tobytes())
            buf = len(self.buffers) - 1
        self.tensors.append(dict(shape=list(shape), type=ttype, buffer=buf, q=q,
                                 name=name or 't%d' % len(self.tensors), sparse=sparse))
        return len(self.tensors) - 1

    def op(self, name, inputs, outputs, options=(), custom=None, custom_options=None, version=1,
           opt_type=None):
        """options None: no options table and type NONE; 'absent': the
        options type given but no table; opt_type overrides the type."""
        code, own_type = OPS[name]
        opt_type = own_type if opt_type is None else opt_type
        key = (code, custom, version)
        if key not in self.codes:
            self.codes.append(key)
        self.ops.append(dict(code=self.codes.index(key), inputs=inputs, outputs=outputs,
                             opt_type=opt_type if options is not None else 0, options=options or (),
                             custom_options=custom_options))

    def build(self):
        b = flatbuffers.Builder(1024)

        def ivec(values, size=4, fmt='i'):
            b.StartVector(size, len(values), size)
            for v in reversed(values):
                {'i': b.PrependInt32, 'f': b.PrependFloat32, 'q': b.PrependInt64, 'B': b.PrependUint8}[fmt](v)
            return b.EndVector()

        def table(fields):
            # fields: list of (slot, kind, value); offsets must be made first.
            b.StartObject(max([f[0] for f in fields] + [-1]) + 1)
            for slot, kind, value in fields:
                if kind == 'off':
                    b.PrependUOffsetTRelativeSlot(slot, value, 0)
                elif kind == 'i8':
                    b.PrependInt8Slot(slot, value, -99)
                elif kind == 'u8':
                    b.PrependUint8Slot(slot, value, 255)
                elif kind == 'bool':
                    b.PrependBoolSlot(slot, value, not value)
                elif kind == 'i32':
                    b.PrependInt32Slot(slot, value, -99999)
                elif kind == 'u32':
                    b.PrependUint32Slot(slot, value, 0xffffffff)
                elif kind == 'f32':
                    b.PrependFloat32Slot(slot, value, -12345.0)
            return b.EndObject()

        bufs = []
        for data in self.buffers:
            if data:
                # the bytes go in as one block (16-byte aligned, as the
                # format asks of buffer data)
                b.StartVector(1, len(data), 16)
                b.head = b.head - len(data)
                b.Bytes[b.head:b.head + len(data)] = data
                d = b.EndVector()
                bufs.append(table([(0, 'off', d)]))
            else:
                bufs.append(table([]))
        tens = []
        for t in self.tensors:
            shape = ivec(t['shape'])
            name = b.CreateString(t['name'])
            fields = [(0, 'off', shape), (1, 'i8', t['type']), (2, 'u32', t['buffer']), (3, 'off', name)]
            if t['q']:
                sc = ivec([t['q'][0]], 4, 'f')
                zp = ivec([t['q'][1]], 8, 'q')
                fields.append((4, 'off', table([(2, 'off', sc), (3, 'off', zp)])))
            if t['sparse']:
                # SparsityParameters with its traversal order (field 0)
                fields.append((6, 'off', table([(0, 'off', ivec(list(range(len(t['shape'])))))])))
            tens.append(table(fields))
        ops = []
        for o in self.ops:
            ins, outs = ivec(o['inputs']), ivec(o['outputs'])
            absent = o['options'] == 'absent'
            opts = table(list(o['options'])) if o['opt_type'] and not absent else None
            cust = None
            if o['custom_options'] is not None:
                data = o['custom_options']
                b.StartVector(1, len(data), 1)
                for byte in reversed(data):
                    b.PrependUint8(byte)
                cust = b.EndVector()
            fields = [(0, 'u32', o['code']), (1, 'off', ins), (2, 'off', outs)]
            if opts is not None:
                fields += [(3, 'u8', o['opt_type']), (4, 'off', opts)]
            elif absent:
                fields.append((3, 'u8', o['opt_type']))
            if cust is not None:
                fields.append((5, 'off', cust))
            ops.append(table(fields))
        codes = []
        for code, custom, version in self.codes:
            cc = b.CreateString(custom) if custom else None
            fields = [(0, 'i8', min(code, 127)), (2, 'i32', version), (3, 'i32', code)]
            if cc:
                fields.append((1, 'off', cc))
            codes.append(table(fields))

        def ovec(offsets):
            b.StartVector(4, len(offsets), 4)
            for off in reversed(offsets):
                b.PrependUOffsetTRelative(off)
            return b.EndVector()

        tv, ov = ovec(tens), ovec(ops)
        sg = table([(0, 'off', tv), (1, 'off', ivec(self.inputs)), (2, 'off', ivec(self.outputs)), (3, 'off', ov)])
        sgs, cv, bv = ovec([sg]), ovec(codes), ovec(bufs)
        desc = b.CreateString('vorn test model')
        model = table([(0, 'u32', 3), (1, 'off', cv), (2, 'off', sgs), (3, 'off', desc), (4, 'off', bv)])
        b.Finish(model, file_identifier=b'TFL3')
        return bytes(b.Output())


def window(padding, sw, sh, fw=0, fh=0, act=NONE, extra=()):
    return [(0, 'i8', padding), (1, 'i32', sw), (2, 'i32', sh)] + list(extra)


rng = np.random.default_rng(76)


def rand(shape, lo=-1.0, hi=1.0):
    return rng.uniform(lo, hi, size=shape).astype(np.float32)


def qrand(shape):
    return rng.integers(0, 256, size=shape, dtype=np.uint8)


MODELS = {}


def model(name, kind='float'):
    def wrap(fn):
        MODELS[name] = (fn, kind)
        return fn
    return wrap


def single(m, shape, ttype=F32, q=None):
    t = m.tensor(shape, ttype, q=q, name='input')
    m.inputs = [t]
    return t


def conv_model(shape, oc, k, stride, padding, act, dilation=1, bias=True, quant=False):
    m = Model()
    if quant:
        x = single(m, shape, U8, (0.02, 120))
        w = m.tensor([oc, k, k, shape[3]], U8, qrand([oc, k, k, shape[3]]), (0.01, 130))
        bt = m.tensor([oc], I32, rng.integers(-500, 500, oc, dtype=np.int32), (0.0002, 0)) if bias else -1
    else:
        x = single(m, shape)
        w = m.tensor([oc, k, k, shape[3]], F32, rand([oc, k, k, shape[3]]))
        bt = m.tensor([oc], F32, rand([oc])) if bias else -1
    eff = (k - 1) * dilation + 1
    oh = -(-shape[1] // stride) if padding == SAME else (shape[1] - eff) // stride + 1
    ow = -(-shape[2] // stride) if padding == SAME else (shape[2] - eff) // stride + 1
    y = m.tensor([shape[0], oh, ow, oc], U8 if quant else F32, q=(0.05, 100) if quant else None)
    m.op('CONV_2D', [x, w, bt], [y], [(0, 'i8', padding), (1, 'i32', stride), (2, 'i32', stride),
                                      (3, 'i8', act), (4, 'i32', dilation), (5, 'i32', dilation)])
    m.outputs = [y]
    return m


def dw_model(shape, mult, k, stride, padding, act, dilation=1, quant=False):
    m = Model()
    oc = shape[3] * mult
    if quant:
        x = single(m, shape, U8, (0.02, 120))
        w = m.tensor([1, k, k, oc], U8, qrand([1, k, k, oc]), (0.01, 130))
        bt = m.tensor([oc], I32, rng.integers(-500, 500, oc, dtype=np.int32), (0.0002, 0))
    else:
        x = single(m, shape)
        w = m.tensor([1, k, k, oc], F32, rand([1, k, k, oc]))
        bt = m.tensor([oc], F32, rand([oc]))
    eff = (k - 1) * dilation + 1
    oh = -(-shape[1] // stride) if padding == SAME else (shape[1] - eff) // stride + 1
    ow = -(-shape[2] // stride) if padding == SAME else (shape[2] - eff) // stride + 1
    y = m.tensor([shape[0], oh, ow, oc], U8 if quant else F32, q=(0.03, 110) if quant else None)
    m.op('DEPTHWISE_CONV_2D', [x, w, bt], [y], [(0, 'i8', padding), (1, 'i32', stride), (2, 'i32', stride),
                                                (3, 'i32', mult), (4, 'i8', act), (5, 'i32', dilation),
                                                (6, 'i32', dilation)])
    m.outputs = [y]
    return m


for act in (NONE, RELU, RELU_N1, RELU6):
    model('conv_same_s1_act%d' % act)(lambda act=act: conv_model([1, 9, 9, 3], 4, 3, 1, SAME, act))
model('conv_valid_s2')(lambda: conv_model([1, 10, 11, 5], 6, 3, 2, VALID, RELU6))
model('conv_same_s2_dil2')(lambda: conv_model([1, 12, 12, 4], 3, 3, 1, SAME, NONE, dilation=2))
model('conv_1x1_batch2')(lambda: conv_model([2, 5, 5, 8], 7, 1, 1, VALID, NONE))
model('dw_mult2_s2_same')(lambda: dw_model([1, 9, 9, 3], 2, 3, 2, SAME, RELU))
model('dw_mult1_valid_dil2')(lambda: dw_model([1, 11, 11, 4], 1, 3, 1, VALID, RELU6, dilation=2))
# Filters larger than one GL uniform block (64 KiB here): the GPU delegate
# splits them by blocks of output channels over several uniform blocks.
model('conv_1x1_wide_chunks')(lambda: conv_model([1, 6, 6, 256], 100, 1, 1, VALID, RELU))
model('conv_3x3_s2_wide_chunks')(lambda: conv_model([1, 5, 7, 64], 40, 3, 2, SAME, NONE))
# Depthwise rows a multiple of 4 pixels wide: the GPU delegate reads each
# input column of a filter row once for 4 output pixels side by side.
model('dw_row_s1_same')(lambda: dw_model([1, 6, 8, 8], 1, 3, 1, SAME, RELU))
model('dw_row_s2_same')(lambda: dw_model([1, 9, 16, 12], 1, 3, 2, SAME, NONE))
model('dw_row_valid_dil2')(lambda: dw_model([1, 10, 12, 4], 1, 3, 1, VALID, RELU6, dilation=2))
model('u8_conv_same', 'uint8')(lambda: conv_model([1, 9, 9, 3], 4, 3, 1, SAME, RELU, quant=True))
model('u8_conv_valid_s2', 'uint8')(lambda: conv_model([1, 10, 10, 5], 6, 3, 2, VALID, RELU6, quant=True))
model('u8_dw_mult2', 'uint8')(lambda: dw_model([1, 9, 9, 3], 2, 3, 2, SAME, NONE, quant=True))
model('u8_dw_mult1', 'uint8')(lambda: dw_model([1, 8, 8, 4], 1, 3, 1, VALID, RELU, quant=True))
# Wide layers: whole and partial panels of 16 output channels, row tiles
# with remainders, vector channel blocks with a scalar tail.
model('conv_wide_1x1')(lambda: conv_model([1, 7, 9, 24], 40, 1, 1, SAME, RELU6))
model('conv_wide_3x3_s2')(lambda: conv_model([1, 13, 11, 5], 20, 3, 2, SAME, NONE))
model('dw_wide')(lambda: dw_model([1, 10, 9, 44], 1, 3, 2, SAME, RELU6))
model('u8_conv_wide_1x1', 'uint8')(lambda: conv_model([1, 7, 9, 24], 40, 1, 1, SAME, RELU6, quant=True))
model('u8_conv_wide_3x3', 'uint8')(lambda: conv_model([1, 11, 10, 5], 36, 3, 1, SAME, NONE, quant=True))
model('u8_dw_wide', 'uint8')(lambda: dw_model([1, 9, 10, 37], 1, 3, 1, SAME, RELU6, quant=True))


@model('fc_relu')
def _():
    m = Model()
    x = single(m, [3, 10])
    w = m.tensor([5, 10], F32, rand([5, 10]))
    bt = m.tensor([5], F32, rand([5]))
    y = m.tensor([3, 5])
    m.op('FULLY_CONNECTED', [x, w, bt], [y], [(0, 'i8', RELU)])
    m.outputs = [y]
    return m


@model('u8_fc', 'uint8')
def _():
    m = Model()
    x = single(m, [2, 12], U8, (0.03, 128))
    w = m.tensor([6, 12], U8, qrand([6, 12]), (0.02, 127))
    bt = m.tensor([6], I32, rng.integers(-300, 300, 6, dtype=np.int32), (0.0006, 0))
    y = m.tensor([2, 6], U8, q=(0.1, 90))
    m.op('FULLY_CONNECTED', [x, w, bt], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    return m


def pool_model(name, shape, f, s, padding, act, quant=False):
    m = Model()
    q = (0.05, 100) if quant else None
    x = single(m, shape, U8 if quant else F32, q)
    oh = -(-shape[1] // s) if padding == SAME else (shape[1] - f) // s + 1
    ow = -(-shape[2] // s) if padding == SAME else (shape[2] - f) // s + 1
    y = m.tensor([shape[0], oh, ow, shape[3]], U8 if quant else F32, q=q)
    m.op(name, [x], [y], [(0, 'i8', padding), (1, 'i32', s), (2, 'i32', s), (3, 'i32', f), (4, 'i32', f),
                          (5, 'i8', act)])
    m.outputs = [y]
    return m


model('avgpool_same_s2')(lambda: pool_model('AVERAGE_POOL_2D', [1, 9, 9, 3], 3, 2, SAME, NONE))
model('maxpool_valid')(lambda: pool_model('MAX_POOL_2D', [1, 8, 8, 4], 2, 2, VALID, RELU6))
model('u8_avgpool', 'uint8')(lambda: pool_model('AVERAGE_POOL_2D', [1, 9, 9, 3], 3, 2, SAME, NONE, True))
model('u8_maxpool', 'uint8')(lambda: pool_model('MAX_POOL_2D', [1, 8, 8, 4], 2, 2, VALID, NONE, True))


def binary_model(name, a_shape, b_shape, out_shape, act, quant=False, const_b=False):
    m = Model()
    tt = U8 if quant else F32
    a = m.tensor(a_shape, tt, q=(0.04, 120) if quant else None, name='a')
    if const_b:
        b = m.tensor(b_shape, tt, qrand(b_shape) if quant else rand(b_shape), (0.03, 100) if quant else None)
        m.inputs = [a]
    else:
        b = m.tensor(b_shape, tt, q=(0.03, 100) if quant else None, name='b')
        m.inputs = [a, b]
    y = m.tensor(out_shape, tt, q=(0.06, 128) if quant else None)
    opt = {'ADD': [(0, 'i8', act)], 'SUB': [(0, 'i8', act)], 'MUL': [(0, 'i8', act)]}[name]
    m.op(name, [a, b], [y], opt)
    m.outputs = [y]
    return m


model('add_same')(lambda: binary_model('ADD', [1, 4, 4, 3], [1, 4, 4, 3], [1, 4, 4, 3], RELU))
model('add_bcast_channel')(lambda: binary_model('ADD', [1, 4, 5, 3], [3], [1, 4, 5, 3], NONE, const_b=True))
model('mul_bcast')(lambda: binary_model('MUL', [1, 4, 1, 3], [1, 1, 5, 3], [1, 4, 5, 3], RELU6))
model('sub_n1')(lambda: binary_model('SUB', [2, 3, 4], [2, 3, 4], [2, 3, 4], RELU_N1))
model('u8_add_bcast', 'uint8')(lambda: binary_model('ADD', [1, 4, 5, 3], [1, 1, 1, 3], [1, 4, 5, 3], NONE, True))
model('u8_mul', 'uint8')(lambda: binary_model('MUL', [1, 4, 5, 3], [1, 4, 5, 3], [1, 4, 5, 3], NONE, True))
model('u8_sub', 'uint8')(lambda: binary_model('SUB', [1, 4, 5, 3], [1, 4, 5, 3], [1, 4, 5, 3], RELU, True))


def unary_model(name, shape, quant=False, qin=(0.05, 128), qout=None, options=None):
    m = Model()
    tt = U8 if quant else F32
    x = single(m, shape, tt, qin if quant else None)
    y = m.tensor(shape, tt, q=(qout or qin) if quant else None)
    m.op(name, [x], [y], options)
    m.outputs = [y]
    return m


for op in ('RELU', 'RELU6', 'RELU_N1_TO_1', 'LOGISTIC', 'HARD_SWISH'):
    model(op.lower())(lambda op=op: unary_model(op, [1, 3, 4, 5]))
model('softmax_beta')(lambda: unary_model('SOFTMAX', [2, 7], options=[(0, 'f32', 0.7)]))
# Elementwise operators over more values than one GPU work group takes
# (1024), the last group only partly filled.
model('relu6_groups')(lambda: unary_model('RELU6', [1, 33, 31, 3]))
model('add_groups')(lambda: binary_model('ADD', [1, 17, 19, 5], [1, 17, 19, 5], [1, 17, 19, 5], RELU))
model('u8_softmax', 'uint8')(lambda: unary_model('SOFTMAX', [1, 10], True, (0.1, 128), (1.0 / 256, 0),
                                                 options=[(0, 'f32', 1.0)]))
model('u8_logistic', 'uint8')(lambda: unary_model('LOGISTIC', [1, 3, 4, 5], True, (0.05, 128), (1.0 / 256, 0)))
model('u8_relu', 'uint8')(lambda: unary_model('RELU', [1, 3, 4, 5], True, (0.05, 128), (0.03, 0)))
model('u8_relu6', 'uint8')(lambda: unary_model('RELU6', [1, 3, 4, 5], True, (0.05, 128), (0.03, 0)))
model('u8_hard_swish', 'uint8')(lambda: unary_model('HARD_SWISH', [1, 3, 4, 5], True, (0.05, 128), (0.04, 20)))


@model('concat_axis3')
def _():
    m = Model()
    a = m.tensor([1, 3, 3, 2], name='a')
    b = m.tensor([1, 3, 3, 5], name='b')
    y = m.tensor([1, 3, 3, 7])
    m.inputs = [a, b]
    m.op('CONCATENATION', [a, b], [y], [(0, 'i32', -1), (1, 'i8', RELU)])
    m.outputs = [y]
    return m


@model('u8_concat_requant', 'uint8')
def _():
    m = Model()
    a = m.tensor([1, 2, 3, 2], U8, q=(0.05, 120), name='a')
    b = m.tensor([1, 2, 3, 3], U8, q=(0.03, 100), name='b')
    y = m.tensor([1, 2, 3, 5], U8, q=(0.06, 110))
    m.inputs = [a, b]
    m.op('CONCATENATION', [a, b], [y], [(0, 'i32', 3), (1, 'i8', NONE)])
    m.outputs = [y]
    return m


@model('reshape_squeeze_pad')
def _():
    m = Model()
    x = single(m, [1, 4, 6])
    shp = m.tensor([4], I32, np.array([1, 2, 12, 1], np.int32))
    r = m.tensor([1, 2, 12, 1])
    m.op('RESHAPE', [x, shp], [r], [(0, 'off_none', 0)] if False else [])
    s = m.tensor([2, 12])
    m.op('SQUEEZE', [r], [s], [])
    pads = m.tensor([2, 2], I32, np.array([[1, 2], [0, 3]], np.int32))
    y = m.tensor([5, 15])
    m.op('PAD', [s, pads], [y], [])
    m.outputs = [y]
    return m


@model('u8_pad', 'uint8')
def _():
    m = Model()
    x = single(m, [1, 3, 3, 2], U8, (0.05, 77))
    pads = m.tensor([4, 2], I32, np.array([[0, 0], [1, 1], [2, 0], [0, 1]], np.int32))
    y = m.tensor([1, 5, 5, 3], U8, q=(0.05, 77))
    m.op('PAD', [x, pads], [y], [])
    m.outputs = [y]
    return m


def mean_model(quant, keep):
    m = Model()
    tt = U8 if quant else F32
    x = single(m, [1, 5, 6, 4], tt, (0.05, 120) if quant else None)
    axes = m.tensor([2], I32, np.array([1, 2], np.int32))
    y = m.tensor([1, 1, 1, 4] if keep else [1, 4], tt, q=(0.05, 120) if quant else None)
    m.op('MEAN', [x, axes], [y], [(0, 'bool', keep)])
    m.outputs = [y]
    return m


model('mean_hw')(lambda: mean_model(False, False))
model('mean_keep')(lambda: mean_model(False, True))
model('u8_mean', 'uint8')(lambda: mean_model(True, True))


def resize_model(align, half, quant=False):
    m = Model()
    tt = U8 if quant else F32
    x = single(m, [1, 4, 5, 2], tt, (0.05, 120) if quant else None)
    size = m.tensor([2], I32, np.array([7, 9], np.int32))
    y = m.tensor([1, 7, 9, 2], tt, q=(0.05, 120) if quant else None)
    m.op('RESIZE_BILINEAR', [x, size], [y], [(2, 'bool', align), (3, 'bool', half)])
    m.outputs = [y]
    return m


model('resize_plain')(lambda: resize_model(False, False))
model('resize_align')(lambda: resize_model(True, False))
model('resize_half')(lambda: resize_model(False, True))
model('u8_resize_half', 'uint8')(lambda: resize_model(False, True, True))


@model('dequantize_consts')
def _():
    # float16 and uint8 constants dequantised and added to the input
    m = Model()
    x = single(m, [2, 6])
    h = m.tensor([2, 6], F16, rand([2, 6]).astype(np.float16))
    hf = m.tensor([2, 6])
    m.op('DEQUANTIZE', [h], [hf], None, version=2)
    q = m.tensor([2, 6], U8, qrand([2, 6]), (0.1, 20))
    qf = m.tensor([2, 6])
    m.op('DEQUANTIZE', [q], [qf], None)
    s = m.tensor([2, 6])
    m.op('ADD', [x, hf], [s], [(0, 'i8', NONE)])
    y = m.tensor([2, 6])
    m.op('MUL', [s, qf], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    return m


@model('u8_quantize_roundtrip', 'uint8')
def _():
    m = Model()
    x = single(m, [1, 2, 3, 4])
    q = m.tensor([1, 2, 3, 4], U8, q=(0.02, 128))
    m.op('QUANTIZE', [x], [q], None)
    m.outputs = [q]
    return m


@model('u8_dequantize_input', 'float')
def _():
    m = Model()
    x = single(m, [1, 2, 3, 4], U8, (0.02, 128))
    y = m.tensor([1, 2, 3, 4])
    m.op('DEQUANTIZE', [x], [y], None)
    m.outputs = [y]
    return m


def anchors(n):
    a = np.zeros([n, 4], np.float32)
    a[:, 0] = rng.uniform(0.1, 0.9, n)
    a[:, 1] = rng.uniform(0.1, 0.9, n)
    a[:, 2] = rng.uniform(0.1, 0.4, n)
    a[:, 3] = rng.uniform(0.1, 0.4, n)
    return a


def postprocess(m, boxes, scores, n, classes, regular, max_det=6, per_det=1):
    opts = flexbuffers.Dumps({
        'max_detections': max_det, 'max_classes_per_detection': per_det, 'detections_per_class': 4,
        'use_regular_nms': regular, 'nms_score_threshold': 0.3, 'nms_iou_threshold': 0.5,
        'num_classes': classes, 'y_scale': 10.0, 'x_scale': 10.0, 'h_scale': 5.0, 'w_scale': 5.0})
    anc = m.tensor([n, 4], F32, anchors(n), name='anchors')
    total = max_det if regular else max_det * per_det
    outs = [m.tensor([1, total, 4], name='boxes'), m.tensor([1, total], name='classes'),
            m.tensor([1, total], name='scores'), m.tensor([1], name='count')]
    m.op('CUSTOM', [boxes, scores, anc], outs, None, custom='TFLite_Detection_PostProcess',
         custom_options=bytes(opts))
    m.outputs = outs


def ssd_model(regular, per_det=1):
    # image -> two 3x3 convolutions (box encodings; class logits -> logistic)
    # -> reshape -> post-processing over 32 anchors, 3 classes + background
    m = Model()
    x = single(m, [1, 4, 4, 3])
    wb = m.tensor([8, 3, 3, 3], F32, rand([8, 3, 3, 3]))
    bb = m.tensor([8], F32, rand([8]))
    cb = m.tensor([1, 4, 4, 8])
    m.op('CONV_2D', [x, wb, bb], [cb], [(0, 'i8', SAME), (1, 'i32', 1), (2, 'i32', 1), (3, 'i8', NONE)])
    shape_b = m.tensor([3], I32, np.array([1, 32, 4], np.int32))
    boxes = m.tensor([1, 32, 4])
    m.op('RESHAPE', [cb, shape_b], [boxes], [])
    wc = m.tensor([8, 3, 3, 3], F32, rand([8, 3, 3, 3], -0.6, 0.6))
    bc = m.tensor([8], F32, rand([8]))
    cc = m.tensor([1, 4, 4, 8])
    m.op('CONV_2D', [x, wc, bc], [cc], [(0, 'i8', SAME), (1, 'i32', 1), (2, 'i32', 1), (3, 'i8', NONE)])
    shape_c = m.tensor([3], I32, np.array([1, 32, 4], np.int32))
    logits = m.tensor([1, 32, 4])
    m.op('RESHAPE', [cc, shape_c], [logits], [])
    probs = m.tensor([1, 32, 4])
    m.op('LOGISTIC', [logits], [probs], None)
    postprocess(m, boxes, probs, 32, 3, regular, per_det=per_det)
    return m


model('ssd_fast_nms', 'detect')(lambda: ssd_model(False))
model('ssd_fast_nms_2classes', 'detect')(lambda: ssd_model(False, per_det=2))
model('ssd_regular_nms', 'detect')(lambda: ssd_model(True))


def direct_postprocess(regular, per_det):
    # the operator alone: box encodings and class scores are the inputs
    m = Model()
    boxes = m.tensor([1, 40, 4], name='encodings')
    scores = m.tensor([1, 40, 4], name='scores')
    m.inputs = [boxes, scores]
    postprocess(m, boxes, scores, 40, 3, regular, max_det=8, per_det=per_det)
    return m


model('postprocess_fast', 'detect_exact')(lambda: direct_postprocess(False, 1))
model('postprocess_fast_3classes', 'detect_exact')(lambda: direct_postprocess(False, 3))
model('postprocess_regular', 'detect_exact')(lambda: direct_postprocess(True, 1))


# Graphs whose operators the GPU delegate folds into fewer dispatches: a
# convolution with a residual addition and an activation, a padding before
# a convolution, a residual block whose shortcut is pooled and padded, and
# concatenations written in place through reshapes.
def conv_op(m, x, cin, cout, k, stride, padding, act, size):
    y = m.tensor([1, size, size, cout])
    m.op('CONV_2D', [x, m.tensor([cout, k, k, cin], F32, rand([cout, k, k, cin])),
                     m.tensor([cout], F32, rand([cout]))], [y],
         [(0, 'i8', padding), (1, 'i32', stride), (2, 'i32', stride), (3, 'i8', act)])
    return y


@model('fuse_conv_add_relu6')
def _():
    m = Model()
    x = single(m, [1, 6, 6, 8])
    c = conv_op(m, x, 8, 8, 1, 1, SAME, NONE, 6)
    s = m.tensor([1, 6, 6, 8])
    m.op('ADD', [c, x], [s], [(0, 'i8', NONE)])
    y = m.tensor([1, 6, 6, 8])
    m.op('RELU6', [s], [y], None)
    m.outputs = [y]
    return m


# Activations of graph inputs applied where a resize and an addition read
# them: the resize, the activations and the addition are one dispatch.
@model('fuse_relu_resize_add')
def _():
    m = Model()
    a = m.tensor([1, 4, 5, 2], name='a')
    b = m.tensor([1, 7, 9, 2], name='b')
    m.inputs = [a, b]
    ra = m.tensor([1, 4, 5, 2])
    m.op('RELU', [a], [ra], None)
    r = m.tensor([1, 7, 9, 2])
    m.op('RESIZE_BILINEAR', [ra, m.tensor([2], I32, np.array([7, 9], np.int32))], [r],
         [(2, 'bool', False), (3, 'bool', True)])
    rb = m.tensor([1, 7, 9, 2])
    m.op('RELU6', [b], [rb], None)
    y = m.tensor([1, 7, 9, 2])
    m.op('ADD', [r, rb], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    return m


# A feature pyramid's step: a coarse convolution, activated, resized and
# added to a fine convolution's activated output. The resize and the
# addition are computed in the store of the fine convolution: two
# dispatches.
@model('fuse_conv_resize_add')
def _():
    m = Model()
    x = single(m, [1, 8, 8, 4])
    coarse = conv_op(m, x, 4, 8, 3, 2, SAME, NONE, 4)
    fine = conv_op(m, x, 4, 8, 3, 1, SAME, RELU, 8)
    rc = m.tensor([1, 4, 4, 8])
    m.op('RELU', [coarse], [rc], None)
    r = m.tensor([1, 8, 8, 8])
    m.op('RESIZE_BILINEAR', [rc, m.tensor([2], I32, np.array([8, 8], np.int32))], [r],
         [(2, 'bool', False), (3, 'bool', True)])
    y = m.tensor([1, 8, 8, 8])
    m.op('ADD', [fine, r], [y], [(0, 'i8', RELU6)])
    m.outputs = [y]
    return m


@model('fuse_pad_conv')
def _():
    m = Model()
    x = single(m, [1, 7, 7, 4])
    pads = m.tensor([4, 2], I32, np.array([[0, 0], [1, 2], [2, 1], [0, 0]], np.int32))
    p = m.tensor([1, 10, 10, 4])
    m.op('PAD', [x, pads], [p], [])
    y = conv_op(m, p, 4, 5, 3, 1, VALID, RELU, 8)
    m.outputs = [y]
    return m


@model('fuse_block_pool_pad_add')
def _():
    m = Model()
    x = single(m, [1, 8, 8, 4])
    d = m.tensor([1, 4, 4, 4])
    m.op('DEPTHWISE_CONV_2D', [x, m.tensor([1, 3, 3, 4], F32, rand([1, 3, 3, 4])),
                               m.tensor([4], F32, rand([4]))], [d],
         [(0, 'i8', SAME), (1, 'i32', 2), (2, 'i32', 2), (3, 'i32', 1), (4, 'i8', NONE)])
    c = conv_op(m, d, 4, 6, 1, 1, SAME, NONE, 4)
    mp = m.tensor([1, 4, 4, 4])
    m.op('MAX_POOL_2D', [x], [mp], [(0, 'i8', VALID), (1, 'i32', 2), (2, 'i32', 2), (3, 'i32', 2), (4, 'i32', 2),
                                    (5, 'i8', NONE)])
    pads = m.tensor([4, 2], I32, np.array([[0, 0], [0, 0], [0, 0], [0, 2]], np.int32))
    p = m.tensor([1, 4, 4, 6])
    m.op('PAD', [mp, pads], [p], [])
    s = m.tensor([1, 4, 4, 6])
    m.op('ADD', [p, c], [s], [(0, 'i8', NONE)])
    y = m.tensor([1, 4, 4, 6])
    m.op('RELU', [s], [y], None)
    m.outputs = [y]
    return m


@model('fuse_concat')
def _():
    m = Model()
    x = single(m, [1, 4, 4, 3])
    a = conv_op(m, x, 3, 2, 1, 1, SAME, NONE, 4)
    b = conv_op(m, x, 3, 2, 3, 2, SAME, RELU, 2)
    ra, rb = m.tensor([1, 16, 2]), m.tensor([1, 4, 2])
    m.op('RESHAPE', [a, m.tensor([3], I32, np.array([1, 16, 2], np.int32))], [ra], [])
    m.op('RESHAPE', [b, m.tensor([3], I32, np.array([1, 4, 2], np.int32))], [rb], [])
    y1 = m.tensor([1, 20, 2])
    m.op('CONCATENATION', [ra, rb], [y1], [(0, 'i32', 1), (1, 'i8', NONE)])
    c = conv_op(m, x, 3, 5, 1, 1, SAME, NONE, 4)
    y2 = m.tensor([1, 4, 4, 8])
    m.op('CONCATENATION', [c, x], [y2], [(0, 'i32', 3), (1, 'i8', NONE)])
    m.outputs = [y1, y2]
    return m


def pad_pool_model(name):
    m = Model()
    x = single(m, [1, 6, 7, 3])
    pads = m.tensor([4, 2], I32, np.array([[0, 0], [2, 1], [1, 2], [0, 0]], np.int32))
    p = m.tensor([1, 9, 10, 3])
    m.op('PAD', [x, pads], [p], [])
    y = m.tensor([1, 4, 4, 3])
    m.op(name, [p], [y], [(0, 'i8', VALID), (1, 'i32', 2), (2, 'i32', 2), (3, 'i32', 3), (4, 'i32', 3),
                          (5, 'i8', NONE)])
    m.outputs = [y]
    return m


model('fuse_pad_maxpool')(lambda: pad_pool_model('MAX_POOL_2D'))
model('fuse_pad_avgpool')(lambda: pad_pool_model('AVERAGE_POOL_2D'))


# Models the interpreter must refuse (not in the manifest).
def bad_models():
    out = {}
    m = Model()
    x = single(m, [1, 4, 4, 3])
    w = m.tensor([3], F32, np.ones(3, np.float32))
    y = m.tensor([1, 4, 4, 3])
    m.op('ADD', [x, w], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    m.tensors[w]['buffer'] = 40
    out['bad_buffer_index'] = m
    m = Model()
    x = single(m, [1, 4, 4, 3])
    w = m.tensor([3], F32, np.ones(4, np.float32))
    y = m.tensor([1, 4, 4, 3])
    m.op('ADD', [x, w], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    out['bad_buffer_size'] = m
    m = Model()
    x = single(m, [1, 4, 4, 3])
    y = m.tensor([1, 4, 4, 3])
    m.op('TANH', [x], [y], None)
    m.outputs = [y]
    out['bad_unsupported'] = m
    m = Model()
    x = single(m, [1, 4, 4, 3])
    w = m.tensor([2], F32, np.ones(2, np.float32))
    y = m.tensor([1, 4, 4, 3])
    m.op('ADD', [x, w], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    out['bad_broadcast'] = m
    m = Model()
    x = single(m, [65536, 65536])
    y = m.tensor([65536, 65536])
    m.op('RELU', [x], [y], None)
    m.outputs = [y]
    out['bad_huge_tensor'] = m
    return out


# Hostile models: valid flatbuffers the interpreter must refuse with a
# reason or run without reading outside its data (not in the manifest).
def hostile_models():
    out = {}

    def absent(name, ins, out_shape, extra=None):
        # the operator's options type given, its table left out
        m = Model()
        x = single(m, ins[0])
        others = [m.tensor(shape, F32, data) for shape, data in ins[1:]]
        y = m.tensor(out_shape)
        m.op(name, [x] + others + (extra(m) if extra else []), [y], 'absent')
        m.outputs = [y]
        return m

    ones = lambda shape: np.ones(shape, np.float32)
    out['absent_conv'] = absent('CONV_2D', [[1, 4, 4, 3], ([4, 3, 3, 3], ones([4, 3, 3, 3])), ([4], ones(4))],
                                [1, 4, 4, 4])
    out['absent_dw'] = absent('DEPTHWISE_CONV_2D', [[1, 4, 4, 3], ([1, 3, 3, 3], ones([1, 3, 3, 3])),
                                                    ([3], ones(3))], [1, 4, 4, 3])
    out['absent_maxpool'] = absent('MAX_POOL_2D', [[1, 4, 4, 3]], [1, 2, 2, 3])
    out['absent_avgpool'] = absent('AVERAGE_POOL_2D', [[1, 4, 4, 3]], [1, 2, 2, 3])
    out['absent_fc'] = absent('FULLY_CONNECTED', [[1, 3], ([2, 3], ones([2, 3])), ([2], ones(2))], [1, 2])
    out['absent_softmax'] = absent('SOFTMAX', [[1, 4]], [1, 4])
    out['absent_concat'] = absent('CONCATENATION', [[1, 2], ([1, 2], ones([1, 2]))], [2, 2])
    for name in ('ADD', 'MUL', 'SUB'):
        out['absent_' + name.lower()] = absent(name, [[1, 4], ([4], ones(4))], [1, 4])
    out['absent_resize'] = absent('RESIZE_BILINEAR', [[1, 2, 2, 1]], [1, 4, 4, 1],
                                  lambda m: [m.tensor([2], I32, np.array([4, 4], np.int32))])
    out['absent_mean'] = absent('MEAN', [[1, 2, 2, 3]], [1, 3],
                                lambda m: [m.tensor([2], I32, np.array([1, 2], np.int32))])
    # a convolution carrying ADD's options table
    m = Model()
    x = single(m, [1, 4, 4, 3])
    y = m.tensor([1, 4, 4, 4])
    m.op('CONV_2D', [x, m.tensor([4, 3, 3, 3], F32, ones([4, 3, 3, 3]))], [y], [(0, 'i8', NONE)], opt_type=11)
    m.outputs = [y]
    out['options_of_another'] = m
    m = Model()
    x = single(m, [1, 4])
    y = m.tensor([1, 4])
    m.op('PRELU', [x, m.tensor([4], F32, np.full(4, 0.25, np.float32))], [y], None)
    m.outputs = [y]
    out['prelu'] = m
    # a sparse 4x4 constant (6 stored values) densified, then added
    m = Model()
    x = single(m, [4, 4])
    sp = m.tensor([4, 4], F32, np.arange(6, dtype=np.float32), name='sparse_weights', sparse=True)
    dense = m.tensor([4, 4])
    y = m.tensor([4, 4])
    m.op('DENSIFY', [sp], [dense], None)
    m.op('ADD', [x, dense], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    out['densify'] = m

    def qconv(in_scale, w_scale, out_scale, bias):
        # uint8 1x1 convolution of a 1x3x1 input, one weight of 1 (129 - 128)
        m = Model()
        x = single(m, [1, 1, 3, 1], U8, q=(in_scale, 128))
        w = m.tensor([1, 1, 1, 1], U8, np.array([129], np.uint8).reshape(1, 1, 1, 1), q=(w_scale, 128))
        b = m.tensor([1], I32, np.array([bias], np.int32))
        y = m.tensor([1, 1, 3, 1], U8, q=(out_scale, 100))
        m.op('CONV_2D', [x, w, b], [y], [(0, 'i8', VALID), (1, 'i32', 1), (2, 'i32', 1), (3, 'i8', NONE)])
        m.outputs = [y]
        return m

    # a multiplier of 1e90: the shift would be about 300
    out['quant_huge_multiplier'] = qconv(1e30, 1e30, 1e-30, 0)
    out['quant_min_bias'] = qconv(0.5, 0.5, 0.5, -2 ** 31)
    m = Model()
    x = single(m, [1, 3], U8, q=(0.5, 128))
    w = m.tensor([1, 3], U8, np.full([1, 3], 255, np.uint8), q=(0.5, 0))
    y = m.tensor([1, 1], U8, q=(0.5, 100))
    m.op('FULLY_CONNECTED', [x, w, m.tensor([1], I32, np.array([2 ** 31 - 1], np.int32))], [y], [(0, 'i8', NONE)])
    m.outputs = [y]
    out['quant_fc_max_bias'] = m
    return out


# Models whose tensors have no elements but huge other dimensions (not in
# the manifest): each must run at once. Operators whose outputs are empty
# (poolings over no channels) write nothing; a convolution over an input of
# no channels, whose filter is empty too (the folded broadcast of two
# constants: an empty tensor has no data of its own), gives its bias; a
# detection without anchors finds nothing, however many classes it names.
def empty_models():
    out = {}
    for name, op, tt, q in (('empty_avgpool', 'AVERAGE_POOL_2D', F32, None),
                            ('empty_u8_maxpool', 'MAX_POOL_2D', U8, (0.05, 100))):
        m = Model()
        x = single(m, [1, 4096, 1 << 24, 0], tt, q)
        y = m.tensor([1, 4096, 1 << 24, 0], tt, q=q)
        m.op(op, [x], [y], [(0, 'i8', SAME), (1, 'i32', 1), (2, 'i32', 1), (3, 'i32', 3), (4, 'i32', 3),
                            (5, 'i8', NONE)])
        m.outputs = [y]
        out[name] = m
    for name, quant in (('empty_conv_bias', False), ('empty_u8_conv_bias', True)):
        m = Model()
        tt = U8 if quant else F32
        wq = (0.01, 130) if quant else None
        x = single(m, [1, 8, 8, 0], tt, (0.02, 120) if quant else None)
        one = np.full([1, 1, 1, 1], 131, np.uint8) if quant else np.ones([1, 1, 1, 1], np.float32)
        w = m.tensor([2, 1 << 15, 1 << 15, 0], tt, q=wq)
        m.op('ADD', [m.tensor([1, 1, 1, 1], tt, one, wq), m.tensor([1, 1, 1, 1], tt, one, wq)], [w],
             [(0, 'i8', NONE)])
        if quant:
            b = m.tensor([2], I32, np.array([1000, -1000], np.int32))
        else:
            b = m.tensor([2], F32, np.array([0.5, -2.0], np.float32))
        y = m.tensor([1, 8, 8, 2], tt, q=(0.05, 100) if quant else None)
        m.op('CONV_2D', [x, w, b], [y], [(0, 'i8', SAME), (1, 'i32', 1), (2, 'i32', 1),
                                         (3, 'i8', NONE if quant else RELU)])
        m.outputs = [y]
        out[name] = m
    for name, regular in (('empty_detection_regular', True), ('empty_detection_fast', False)):
        m = Model()
        boxes = m.tensor([1, 0, 4], name='encodings')
        scores = m.tensor([1, 0, 1 << 30], name='scores')
        m.inputs = [boxes, scores]
        postprocess(m, boxes, scores, 0, 1 << 30, regular, max_det=3)
        out[name] = m
    return out


def mobilenet_v1(quant):
    """The MobileNet v1 shape (224x224x3, 13 depthwise-separable blocks,
    average pool, 1001 classes, softmax) with seeded weights, float32 or
    uint8, for the benchmark."""
    m = Model()
    tt = U8 if quant else F32
    q = (lambda s, z=128: (s, z)) if quant else (lambda s, z=128: None)
    x = single(m, [1, 224, 224, 3], tt, q(1 / 128))

    def weights(shape, scale):
        if quant:
            return m.tensor(shape, U8, qrand(shape), (0.02, 128))
        return m.tensor(shape, F32, rand(shape, -scale, scale))

    def bias(n):
        if quant:
            return m.tensor([n], I32, rng.integers(-100, 100, n, dtype=np.int32), (0.02 / 128 / 4, 0))
        return m.tensor([n], F32, rand([n], -0.1, 0.1))

    def conv(x, cin, cout, k, stride, size):
        y = m.tensor([1, size, size, cout], tt, q=q(0.05, 0))
        m.op('CONV_2D', [x, weights([cout, k, k, cin], (2.0 / (k * k * cin)) ** 0.5), bias(cout)], [y],
             [(0, 'i8', SAME), (1, 'i32', stride), (2, 'i32', stride), (3, 'i8', RELU6)])
        return y

    def dw(x, c, stride, size):
        y = m.tensor([1, size, size, c], tt, q=q(0.05, 0))
        m.op('DEPTHWISE_CONV_2D', [x, weights([1, 3, 3, c], 0.5), bias(c)], [y],
             [(0, 'i8', SAME), (1, 'i32', stride), (2, 'i32', stride), (3, 'i32', 1), (4, 'i8', RELU6)])
        return y

    size = 112
    h = conv(x, 3, 32, 3, 2, size)
    cin = 32
    for cout, stride in [(64, 1), (128, 2), (128, 1), (256, 2), (256, 1), (512, 2), (512, 1), (512, 1),
                         (512, 1), (512, 1), (512, 1), (1024, 2), (1024, 1)]:
        size = size // stride
        h = dw(h, cin, stride, size)
        h = conv(h, cin, cout, 1, 1, size)
        cin = cout
    p = m.tensor([1, 1, 1, 1024], tt, q=q(0.05, 0))
    m.op('AVERAGE_POOL_2D', [h], [p], [(0, 'i8', VALID), (1, 'i32', 1), (2, 'i32', 1), (3, 'i32', 7),
                                        (4, 'i32', 7), (5, 'i8', NONE)])
    logits = conv(p, 1024, 1001, 1, 1, 1)
    shape = m.tensor([2], I32, np.array([1, 1001], np.int32))
    flat = m.tensor([1, 1001], tt, q=q(0.05, 0))
    m.op('RESHAPE', [logits, shape], [flat], [])
    prob = m.tensor([1, 1001], tt, q=q(1 / 256, 0))
    m.op('SOFTMAX', [flat], [prob], [(0, 'f32', 1.0)])
    m.outputs = [prob]
    return m


def write_input(path, shape, ttype, name):
    if name == 'scores':
        rng.uniform(0.0, 1.0, size=shape).astype(np.float32).tofile(path)
    elif ttype == U8:
        qrand(shape).tofile(path)
    else:
        rand(shape, -2.0, 2.0).tofile(path)


def main():
    if sys.argv[1] == '--bench':
        # the benchmark's MobileNet-shaped models and their inputs
        out = sys.argv[2]
        os.makedirs(out, exist_ok=True)
        for name, quant in (('mobilenet_v1_float', False), ('mobilenet_v1_uint8', True)):
            m = mobilenet_v1(quant)
            with open(os.path.join(out, name + '.tflite'), 'wb') as f:
                f.write(m.build())
            write_input(os.path.join(out, name + '.in0.bin'), [1, 224, 224, 3], U8 if quant else F32, 'input')
        # one RELU over the face detector's input size: the GPU delegate's
        # cost per run besides its shaders (upload, one dispatch, read back)
        with open(os.path.join(out, 'relu_128.tflite'), 'wb') as f:
            f.write(unary_model('RELU', [1, 128, 128, 3]).build())
        write_input(os.path.join(out, 'relu_128.in0.bin'), [1, 128, 128, 3], F32, 'input')
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, (fn, kind) in MODELS.items():
        m = fn()
        with open(os.path.join(out, name + '.tflite'), 'wb') as f:
            f.write(m.build())
        ins = []
        for i, t in enumerate(m.inputs):
            p = os.path.join(out, '%s.in%d.bin' % (name, i))
            write_input(p, m.tensors[t]['shape'], m.tensors[t]['type'], m.tensors[t]['name'])
            ins.append(p)
        lines.append('%s %s %s' % (name, kind, ' '.join(ins)))
    for name, m in list(bad_models().items()) + list(hostile_models().items()) + list(empty_models().items()):
        with open(os.path.join(out, name + '.tflite'), 'wb') as f:
            f.write(m.build())
    with open(os.path.join(out, 'manifest.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
