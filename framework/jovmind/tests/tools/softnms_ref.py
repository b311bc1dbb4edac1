#!/usr/bin/python3
"""Reference model of the library's soft non-maximum suppression, written
from the algorithm's description alone (not from the C++), in float32 the
way the library computes, and the random cases test_nms_softnms.cpp checks
the C++ against.

    softnms_ref.py cases SEED COUNT OUT   writes COUNT seeded random cases
                                          with their expected detections

Case file (little-endian): int32 case count, then per case
    int32 anchors A, int32 scores S, int32 max_count,
    float32 lower, upper, threshold, sigma,
    float32 boxes[A][4], float32 scores[S],
    int32 n, int32 score_index[n], int32 anchor_index[n], float32 score[n]
"""
import random
import struct
import sys

import numpy as np

f32 = np.float32


def decay(chosen, boxes, scores, sigma):
    """The scores of the candidates with these boxes after the chosen box
    (float32 arrays; every operation rounds to float32 as the library's
    single-precision arithmetic does). A candidate whose box does not
    overlap the chosen one on an axis, or whose union with it is not
    positive, keeps its score."""
    lo0 = np.maximum(chosen[0], boxes[:, 0])
    hi0 = np.minimum(chosen[2], boxes[:, 2])
    lo1 = np.maximum(chosen[1], boxes[:, 1])
    hi1 = np.minimum(chosen[3], boxes[:, 3])
    overlap = (lo0 < hi0) & (lo1 < hi1)
    inter = (hi0 - lo0) * (hi1 - lo1)
    area_chosen = (chosen[2] - chosen[0]) * (chosen[3] - chosen[1])
    areas = (boxes[:, 2] - boxes[:, 0]) * (boxes[:, 3] - boxes[:, 1])
    union = (area_chosen + areas) - inter
    overlap &= union > 0
    with np.errstate(all='ignore'):
        v = np.where(overlap, inter / np.where(overlap, union, f32(1)), f32(0)).astype(f32)
        linear = scores * (f32(1) - v)
        if sigma > 0:
            q = v / (f32(1) - v)
            e = -(q * q) / sigma
            # exp in double rounded once to float: the correctly rounded
            # single-precision exponential
            gauss = scores * np.exp(e.astype(np.float64)).astype(f32)
            # the comparison with 0.99 is made in double on the float v
            out = np.where(v.astype(np.float64) < 0.99, gauss, linear)
        elif sigma < 0:
            out = np.where(v.astype(np.float64) >= 0.01, f32(0), scores)
        else:  # zero or NaN: linear
            out = linear
    return np.where(overlap, out, scores).astype(f32)


def soft_nms(boxes, scores, max_count, lower, upper, threshold, sigma):
    """boxes: A x 4 float32 array, scores: S float32 array. Returns the
    lists (score_index, anchor_index, score), or None when the inputs are
    refused."""
    a = len(boxes)
    s = len(scores)
    if a == 0:
        return None
    if s != a and not (a < s and s % a == 0):
        return None
    per = s // a
    # candidates in score-index order; NaN and negative scores are not
    keep = np.nonzero(scores >= 0)[0]
    idx = keep.astype(np.int64)
    anc = idx // per
    sc = scores[keep].astype(f32)
    bx = boxes[anc].astype(f32)
    max_count = min(max_count, len(idx))
    if max_count <= 0:
        return [], [], []
    out = ([], [], [])
    if max(lower, f32(0)) >= min(upper, f32(1)):
        # sort mode; equal scores keep index order
        order = sorted(range(len(idx)), key=lambda i: (-float(sc[i]), int(idx[i])))
        for i in order[:max_count]:
            if not sc[i] >= threshold:
                break
            out[0].append(int(idx[i]))
            out[1].append(int(anc[i]))
            out[2].append(sc[i])
        return out
    k = 0
    while len(out[0]) < max_count:
        best = k + int(np.argmax(sc[k:]))  # the first of equal highest scores
        for arr in (idx, anc, sc, bx):
            arr[[k, best]] = arr[[best, k]]
        if sc[k] < threshold:
            break
        out[0].append(int(idx[k]))
        out[1].append(int(anc[k]))
        out[2].append(sc[k])
        if k + 1 >= len(idx):
            break
        sc[k + 1:] = decay(bx[k], bx[k + 1:], sc[k + 1:], sigma)
        k += 1
    return out


def random_case(rng):
    """Boxes clustered around a few centres so that many overlap, 1 to 3
    scores per anchor with a few negative ones, one of the three decays,
    thresholds 0 to 0.6 and now and then the sort mode."""
    a = rng.randint(1, 300 // 3) if rng.random() < 0.3 else rng.randint(1, 300)
    per = rng.choice([1, 1, 1, 2, 3])
    centres = [(rng.random(), rng.random()) for _ in range(rng.randint(1, 8))]
    boxes = []
    for _ in range(a):
        cx, cy = rng.choice(centres)
        cx += rng.gauss(0, 0.03)
        cy += rng.gauss(0, 0.03)
        w, h = rng.uniform(0.02, 0.3), rng.uniform(0.02, 0.3)
        if rng.random() < 0.05:
            w = 0.0  # degenerate box: no area, never overlaps
        boxes.append(tuple(f32(v) for v in (cy - h / 2, cx - w / 2, cy + h / 2, cx + w / 2)))
    scores = [f32(rng.random()) if rng.random() > 0.05 else f32(-rng.random()) for _ in range(a * per)]
    sigma = f32(rng.choice([rng.uniform(0.05, 1.0), 0.0, -1.0]))
    threshold = f32(rng.uniform(0.0, 0.6)) if rng.random() > 0.1 else f32(0)
    lower, upper = (f32(0), f32(1)) if rng.random() > 0.15 else (f32(0.5), f32(0.5))
    max_count = rng.choice([rng.randint(1, 20), rng.randint(1, a * per), a * per, a * per + 5])
    return boxes, scores, max_count, lower, upper, threshold, sigma


def write_cases(seed, count, path):
    rng = random.Random(seed)
    with open(path, 'wb') as f:
        f.write(struct.pack('<i', count))
        for _ in range(count):
            boxes, scores, max_count, lower, upper, threshold, sigma = random_case(rng)
            got = soft_nms(np.array(boxes, dtype=f32).reshape(-1, 4), np.array(scores, dtype=f32),
                           max_count, lower, upper, threshold, sigma)
            f.write(struct.pack('<3i4f', len(boxes), len(scores), max_count,
                                lower, upper, threshold, sigma))
            for b in boxes:
                f.write(struct.pack('<4f', *b))
            f.write(struct.pack('<%df' % len(scores), *scores))
            n = len(got[0])
            f.write(struct.pack('<i', n))
            f.write(struct.pack('<%di' % n, *got[0]))
            f.write(struct.pack('<%di' % n, *got[1]))
            f.write(struct.pack('<%df' % n, *got[2]))


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'cases':
        write_cases(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    else:
        sys.exit(__doc__)
