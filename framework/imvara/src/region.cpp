/*
 * region.cpp -- rectangle regions in banded, coalesced form: the generic
 * band operation with union, intersection and difference handlers, xor,
 * translation, shrink/grow by repeated shifted combination, hit tests and
 * the copy order. A region's box array is never null; running out of
 * memory leaves a valid (possibly partial) region.
 */
#include "imvara_internal.h"

#include <jovsal/assert.h>

#include <string.h>

namespace {

using Box = ImvaraRegionBox;

void setExtents(ImvaraRegion *r)
{
    JOV_ASSERT(r->boxes != nullptr && r->count >= 0 && r->count <= r->capacity);
    if (r->count == 0) {
        r->extents = Box{0, 0, 0, 0};
        return;
    }
    Box e = {r->boxes[0].x1, r->boxes[r->count - 1].x2, r->boxes[0].y1, r->boxes[r->count - 1].y2};
    for (int32_t i = 0; i < r->count; i++) {
        if (r->boxes[i].x1 < e.x1) {
            e.x1 = r->boxes[i].x1;
        }
        if (r->boxes[i].x2 > e.x2) {
            e.x2 = r->boxes[i].x2;
        }
    }
    r->extents = e;
}

bool extentsOverlap(const Box &a, const Box &b)
{
    return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

/* Merges the band starting at curStart into the band before it when they
 * meet and have the same x-intervals; the start of the last band. */
int32_t coalesce(ImvaraRegion *r, int32_t prevStart, int32_t curStart)
{
    JOV_ASSERT(prevStart >= 0 && prevStart <= curStart && curStart < r->count);
    int32_t end = r->count;
    int32_t prevCount = curStart - prevStart;
    int32_t cur = curStart;
    int32_t bandY1 = r->boxes[cur].y1;
    int32_t curCount = 0;
    while (cur != end && r->boxes[cur].y1 == bandY1) {
        cur++;
        curCount++;
    }
    if (cur != end) {
        /* More than one band was added: the next coalescing starts at the last. */
        int32_t last = end - 1;
        while (last > 0 && r->boxes[last - 1].y1 == r->boxes[last].y1) {
            last--;
        }
        curStart = last;
    }
    if (curCount == prevCount && curCount != 0) {
        int32_t p = prevStart, c = cur - curCount;
        if (r->boxes[p].y2 == r->boxes[c].y1) {
            for (int32_t i = 0; i < prevCount; i++) {
                if (r->boxes[p + i].x1 != r->boxes[c + i].x1 || r->boxes[p + i].x2 != r->boxes[c + i].x2) {
                    return curStart;
                }
            }
            for (int32_t i = 0; i < curCount; i++) {
                r->boxes[p + i].y2 = r->boxes[c + i].y2;
            }
            int32_t after = c + curCount;
            memmove(&r->boxes[c], &r->boxes[after], (size_t)(end - after) * sizeof(Box));
            r->count -= curCount;
            if (after == end) {
                curStart = prevStart;
            }
        }
    }
    return curStart;
}

/* Grows the array to hold at least need boxes, doubling; false when memory
 * runs out (the region keeps what it has). */
bool grow(ImvaraRegion *r, int64_t need)
{
    if (need > (1 << 28)) {
        return false;
    }
    int64_t cap = r->capacity > 0 ? r->capacity : 2;
    while (cap < need) {
        cap *= 2;
    }
    if (cap > (1 << 28)) {
        cap = 1 << 28;
    }
    Box *b = (Box *)Imvara_realloc(r->boxes, (size_t)cap * sizeof(Box));
    if (!b) {
        return false;
    }
    r->boxes = b;
    r->capacity = (int32_t)cap;
    return true;
}

/* Room for n more boxes; false when memory runs out. */
inline bool makeRoom(ImvaraRegion *r, int64_t n)
{
    int64_t need = (int64_t)r->count + n;
    return need <= r->capacity || grow(r, need);
}

/* coalesce() for the case of one band added since curStart, the common one
 * (the first count of that function's is then the boxes added): the same
 * merge, the same answer. */
inline int32_t coalesceBand(ImvaraRegion *r, int32_t prevStart, int32_t curStart)
{
    int32_t end = r->count;
    int32_t count = end - curStart;
    if (count != curStart - prevStart) {
        return curStart;
    }
    Box *p = r->boxes + prevStart, *c = r->boxes + curStart;
    if (p->y2 != c->y1) {
        return curStart;
    }
    for (int32_t i = 0; i < count; i++) {
        if (p[i].x1 != c[i].x1 || p[i].x2 != c[i].x2) {
            return curStart;
        }
    }
    for (int32_t i = 0; i < count; i++) {
        p[i].y2 = c[i].y2;
    }
    r->count -= count;
    return prevStart;
}

/* The band handlers write their boxes from out on (the caller has made room
 * for one box per operand box, the most any of them writes) and answer the
 * end of what they wrote. Operand bands are never empty. */

Box *copyBand(Box *out, const Box *b, const Box *end, int32_t y1, int32_t y2)
{
    for (; b != end; b++) {
        *out++ = Box{b->x1, b->x2, y1, y2};
    }
    return out;
}

Box *unionOverlap(Box *out, const Box *r1, const Box *r1End, const Box *r2, const Box *r2End, int32_t y1,
                  int32_t y2)
{
    /* The boxes of both bands in order of x1 (r2's first on a tie), each
     * merged into the box being built while it meets it; the box is
     * written when a gap follows. Without branches on the data, which do
     * not predict for boxes placed at random: the box being built is
     * written every step and kept when a gap follows (one step per operand
     * box, so within the room made for the two bands). The selections are
     * masks because g++ turns conditional moves that share a condition
     * back into branches. */
    const Box *first = r1->x1 < r2->x1 ? r1++ : r2++;
    int32_t cx1 = first->x1, cx2 = first->x2;
    auto merge = [&](int32_t bx1, int32_t bx2) {
        int32_t gap = -(int32_t)(cx2 < bx1);
        *out = Box{cx1, cx2, y1, y2};
        out -= gap;
        cx1 = (bx1 & gap) | (cx1 & ~gap);
        int32_t c = (bx2 & gap) | (cx2 & ~gap);
        cx2 = c < bx2 ? bx2 : c;
    };
    while (r1 != r1End && r2 != r2End) {
        int32_t ax1 = r1->x1, ax2 = r1->x2, bx1 = r2->x1, bx2 = r2->x2;
        uint32_t take1 = ax1 < bx1;
        int32_t x1 = ax1 < bx1 ? ax1 : bx1;
        int32_t x2 = take1 ? ax2 : bx2;
        r1 += take1;
        r2 += take1 ^ 1;
        merge(x1, x2);
    }
    if (r1 == r1End) {
        r1 = r2;
        r1End = r2End;
    }
    for (; r1 != r1End; r1++) {
        merge(r1->x1, r1->x2);
    }
    *out++ = Box{cx1, cx2, y1, y2};
    return out;
}

Box *intersectOverlap(Box *out, const Box *r1, const Box *r1End, const Box *r2, const Box *r2End, int32_t y1,
                      int32_t y2)
{
    /* Without branches on the data, which do not predict for boxes placed
     * at random: the box is written every step and kept when it is not
     * empty (each step writes within the room made for the two bands, as
     * a step moves past at least one operand box), and the operand whose
     * box ends first moves on (both on a tie). */
    while (r1 != r1End && r2 != r2End) {
        int32_t ax1 = r1->x1, ax2 = r1->x2, bx1 = r2->x1, bx2 = r2->x2;
        int32_t x1 = ax1 > bx1 ? ax1 : bx1;
        int32_t x2 = ax2 < bx2 ? ax2 : bx2;
        *out = Box{x1, x2, y1, y2};
        out += x1 < x2;
        /* Bit 0: a's box ends first or with b's, bit 1: b's does. As two
         * separate conditions g++ turns them back into a branch. */
        uint32_t step = (uint32_t)(ax2 <= bx2) | (uint32_t)(bx2 <= ax2) << 1;
        r1 += step & 1;
        r2 += step >> 1;
    }
    return out;
}

Box *subtractOverlap(Box *out, const Box *r1, const Box *r1End, const Box *r2, const Box *r2End, int32_t y1,
                     int32_t y2)
{
    int32_t x1 = r1->x1;
    while (r1 != r1End && r2 != r2End) {
        if (r2->x2 <= x1) {
            r2++;
        } else if (r2->x1 <= x1) {
            x1 = r2->x2;
            if (x1 >= r1->x2) {
                if (++r1 != r1End) {
                    x1 = r1->x1;
                }
            } else {
                r2++;
            }
        } else if (r2->x1 < r1->x2) {
            *out++ = Box{x1, r2->x1, y1, y2};
            x1 = r2->x2;
            if (x1 >= r1->x2) {
                if (++r1 != r1End) {
                    x1 = r1->x1;
                }
            } else {
                r2++;
            }
        } else {
            if (r1->x2 > x1) {
                *out++ = Box{x1, r1->x2, y1, y2};
            }
            if (++r1 != r1End) {
                x1 = r1->x1;
            }
        }
    }
    while (r1 != r1End) {
        *out++ = Box{x1, r1->x2, y1, y2};
        if (++r1 != r1End) {
            x1 = r1->x1;
        }
    }
    return out;
}

const Box *bandEnd(const Box *b, const Box *end)
{
    const Box *e = b;
    while (e != end && e->y1 == b->y1) {
        e++;
    }
    return e;
}

/* Runs a band handler into the result after making room for what it may
 * write; a band that finds no memory is left out (the region stays valid). */
template <typename Handler>
inline void addBand(ImvaraRegion *r, int64_t most, Handler handler)
{
    if (!makeRoom(r, most)) {
        return;
    }
    r->count = (int32_t)(handler(r->boxes + r->count) - r->boxes);
}

/* The generic band operation; result may be an operand. keep1 and keep2
 * copy the parts of a band of a and of b that the other does not cover.
 * presize: the result's array is made to hold twice the larger operand
 * before the walk (a union or difference is usually about that large);
 * otherwise (intersection, usually far smaller than its operands) the
 * result's own array is written and grows as bands need, so a region
 * reused for results keeps its array instead of taking a new one (and
 * faulting its pages in) each time. */
template <Box *(*Overlap)(Box *, const Box *, const Box *, const Box *, const Box *, int32_t, int32_t),
          bool keep1, bool keep2, bool presize>
void regionOp(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b)
{
    int32_t na = a->count, nb = b->count;
    const Box *boxesA = a->boxes, *boxesB = b->boxes;
    int64_t cap = (presize ? 2 : 1) * (int64_t)(na > nb ? na : nb);
    if (cap < 1) {
        cap = 1;
    }
    int32_t ybot = a->extents.y1 < b->extents.y1 ? a->extents.y1 : b->extents.y1;
    /* The result's own array serves when it holds neither operand (and,
     * with presize, is large enough); otherwise a new one is written and
     * the old kept until the operands are read. */
    Box *old = nullptr;
    if (result == a || result == b || (presize && result->capacity < cap)) {
        Box *boxes = cap <= (1 << 28) ? (Box *)Imvara_malloc((size_t)cap * sizeof(Box)) : nullptr;
        if (!boxes) {
            return; /* the result stays as it was: a valid region */
        }
        old = result->boxes;
        result->boxes = boxes;
        result->capacity = (int32_t)cap;
    }
    result->count = 0;

    const Box *r1 = boxesA, *r1End = boxesA + na, *r2 = boxesB, *r2End = boxesB + nb;
    const Box *r1BandEnd = bandEnd(r1, r1End), *r2BandEnd = bandEnd(r2, r2End);
    int32_t prevBand = 0;
    while (r1 != r1End && r2 != r2End) {
        int32_t curBand = result->count;
        int32_t ytop;
        if (r1->y1 < r2->y1) {
            int32_t top = r1->y1 > ybot ? r1->y1 : ybot;
            int32_t bot = r1->y2 < r2->y1 ? r1->y2 : r2->y1;
            if (keep1 && top != bot) {
                addBand(result, r1BandEnd - r1,
                        [&](Box *out) { return copyBand(out, r1, r1BandEnd, top, bot); });
            }
            ytop = r2->y1;
        } else if (r2->y1 < r1->y1) {
            int32_t top = r2->y1 > ybot ? r2->y1 : ybot;
            int32_t bot = r2->y2 < r1->y1 ? r2->y2 : r1->y1;
            if (keep2 && top != bot) {
                addBand(result, r2BandEnd - r2,
                        [&](Box *out) { return copyBand(out, r2, r2BandEnd, top, bot); });
            }
            ytop = r1->y1;
        } else {
            ytop = r1->y1;
        }
        if (result->count != curBand) {
            prevBand = coalesceBand(result, prevBand, curBand);
        }
        ybot = r1->y2 < r2->y2 ? r1->y2 : r2->y2;
        curBand = result->count;
        if (ybot > ytop) {
            addBand(result, (r1BandEnd - r1) + (r2BandEnd - r2),
                    [&](Box *out) { return Overlap(out, r1, r1BandEnd, r2, r2BandEnd, ytop, ybot); });
        }
        if (result->count != curBand) {
            prevBand = coalesceBand(result, prevBand, curBand);
        }
        if (r1->y2 == ybot) {
            r1 = r1BandEnd;
            r1BandEnd = bandEnd(r1, r1End);
        }
        if (r2->y2 == ybot) {
            r2 = r2BandEnd;
            r2BandEnd = bandEnd(r2, r2End);
        }
    }
    int32_t curBand = result->count;
    if (r1 != r1End) {
        if (keep1) {
            while (r1 != r1End) {
                const Box *e = bandEnd(r1, r1End);
                int32_t top = r1->y1 > ybot ? r1->y1 : ybot;
                addBand(result, e - r1, [&](Box *out) { return copyBand(out, r1, e, top, r1->y2); });
                r1 = e;
            }
        }
    } else if (r2 != r2End && keep2) {
        while (r2 != r2End) {
            const Box *e = bandEnd(r2, r2End);
            int32_t top = r2->y1 > ybot ? r2->y1 : ybot;
            addBand(result, e - r2, [&](Box *out) { return copyBand(out, r2, e, top, r2->y2); });
            r2 = e;
        }
    }
    if (result->count != curBand) {
        coalesce(result, prevBand, curBand);
    }
    if (result->count < result->capacity / 2) {
        int32_t keep = result->count > 0 ? result->count : 1;
        Box *smaller = (Box *)Imvara_realloc(result->boxes, (size_t)keep * sizeof(Box));
        if (smaller) {
            result->boxes = smaller;
            result->capacity = keep;
        }
    }
    Imvara_free(old);
}

bool copyInto(ImvaraRegion *d, const ImvaraRegion *s)
{
    if (d == s) {
        return true;
    }
    if (d->capacity < s->count) {
        Box *b = (Box *)Imvara_realloc(d->boxes, (size_t)s->count * sizeof(Box));
        if (!b) {
            return false;
        }
        d->boxes = b;
        d->capacity = s->count;
    }
    memcpy(d->boxes, s->boxes, (size_t)s->count * sizeof(Box));
    d->count = s->count;
    d->extents = s->extents;
    return true;
}

bool contains(const Box &outer, const Box &inner)
{
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

void shiftAxis(ImvaraRegion *r, int32_t amount, bool xAxis)
{
    if (xAxis) {
        ImvaraRegion_offset(r, amount, 0);
    } else {
        ImvaraRegion_offset(r, 0, amount);
    }
}

void combine(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b, bool grow)
{
    if (grow) {
        ImvaraRegion_union(result, a, b);
    } else {
        ImvaraRegion_intersect(result, a, b);
    }
}

void compress(ImvaraRegion *r, ImvaraRegion *s, ImvaraRegion *t, uint32_t amount, bool xAxis, bool grow)
{
    uint32_t shift = 1;
    copyInto(s, r);
    while (amount) {
        if (amount & shift) {
            shiftAxis(r, -(int32_t)shift, xAxis);
            combine(r, r, s, grow);
            amount -= shift;
            if (!amount) {
                break;
            }
        }
        copyInto(t, s);
        shiftAxis(s, -(int32_t)shift, xAxis);
        combine(s, t, s, grow);
        shift <<= 1;
    }
}

} // namespace

extern "C" {

ImvaraRegion *ImvaraRegion_create(void)
{
    ImvaraRegion *r = (ImvaraRegion *)Imvara_calloc(1, sizeof(ImvaraRegion));
    if (!r) {
        return nullptr;
    }
    r->boxes = (Box *)Imvara_calloc(1, sizeof(Box));
    if (!r->boxes) {
        Imvara_free(r);
        return nullptr;
    }
    r->capacity = 1;
    return r;
}

ImvaraRegion *ImvaraRegion_createRect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    ImvaraRegion *r = ImvaraRegion_create();
    if (!r) {
        return nullptr;
    }
    r->boxes[0] = Box{x, (int32_t)((int64_t)x + width), y, (int32_t)((int64_t)y + height)};
    r->count = 1;
    r->extents = r->boxes[0];
    return r;
}

void ImvaraRegion_destroy(ImvaraRegion *r)
{
    if (!r) {
        return;
    }
    Imvara_free(r->boxes);
    Imvara_free(r);
}

int ImvaraRegion_copy(ImvaraRegion *d, const ImvaraRegion *s)
{
    if (d && s) {
        copyInto(d, s);
    }
    return 1;
}

int ImvaraRegion_offset(ImvaraRegion *r, int32_t dx, int32_t dy)
{
    if (!r) {
        return 1;
    }
    for (int32_t i = 0; i < r->count; i++) {
        r->boxes[i].x1 += dx;
        r->boxes[i].x2 += dx;
        r->boxes[i].y1 += dy;
        r->boxes[i].y2 += dy;
    }
    r->extents.x1 += dx;
    r->extents.x2 += dx;
    r->extents.y1 += dy;
    r->extents.y2 += dy;
    return 1;
}

int ImvaraRegion_shrink(ImvaraRegion *r, int32_t dx, int32_t dy)
{
    if (!r || (!dx && !dy)) {
        return 0;
    }
    ImvaraRegion *s = ImvaraRegion_create(), *t = ImvaraRegion_create();
    if (s && t) {
        bool grow = dx < 0;
        if (grow) {
            dx = -dx;
        }
        if (dx) {
            compress(r, s, t, 2u * (uint32_t)dx, true, grow);
        }
        grow = dy < 0;
        if (grow) {
            dy = -dy;
        }
        if (dy) {
            compress(r, s, t, 2u * (uint32_t)dy, false, grow);
        }
        ImvaraRegion_offset(r, dx, dy);
    }
    ImvaraRegion_destroy(s);
    ImvaraRegion_destroy(t);
    return 0;
}

int ImvaraRegion_union(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b)
{
    if (!result || !a || !b) {
        return 0;
    }
    if (a == b || a->count == 0) {
        copyInto(result, b);
        return 1;
    }
    if (b->count == 0) {
        copyInto(result, a);
        return 1;
    }
    if (a->count == 1 && contains(a->extents, b->extents)) {
        copyInto(result, a);
        return 1;
    }
    if (b->count == 1 && contains(b->extents, a->extents)) {
        copyInto(result, b);
        return 1;
    }
    Box e = {a->extents.x1 < b->extents.x1 ? a->extents.x1 : b->extents.x1,
             a->extents.x2 > b->extents.x2 ? a->extents.x2 : b->extents.x2,
             a->extents.y1 < b->extents.y1 ? a->extents.y1 : b->extents.y1,
             a->extents.y2 > b->extents.y2 ? a->extents.y2 : b->extents.y2};
    regionOp<unionOverlap, true, true, true>(result, a, b);
    result->extents = e;
    return 1;
}

int ImvaraRegion_intersect(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b)
{
    if (!result || !a || !b) {
        return 0;
    }
    if (a->count == 0 || b->count == 0 || !extentsOverlap(a->extents, b->extents)) {
        result->count = 0;
    } else {
        regionOp<intersectOverlap, false, false, false>(result, a, b);
    }
    setExtents(result);
    return 1;
}

int ImvaraRegion_subtract(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b)
{
    if (!result || !a || !b) {
        return 0;
    }
    if (a->count == 0 || b->count == 0 || !extentsOverlap(a->extents, b->extents)) {
        copyInto(result, a);
        return 1;
    }
    regionOp<subtractOverlap, true, false, true>(result, a, b);
    setExtents(result);
    return 1;
}

int ImvaraRegion_xor(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b)
{
    ImvaraRegion *ta = ImvaraRegion_create(), *tb = ImvaraRegion_create();
    if (ta && tb && result && a && b) {
        ImvaraRegion_subtract(ta, a, b);
        ImvaraRegion_subtract(tb, b, a);
        ImvaraRegion_union(result, ta, tb);
    }
    ImvaraRegion_destroy(ta);
    ImvaraRegion_destroy(tb);
    return 0;
}

int ImvaraRegion_unionRect(ImvaraRegion *result, const ImvaraRegion *source, int32_t x, int32_t y,
                           int32_t width, int32_t height)
{
    if (!width || !height) {
        return 0;
    }
    Box box = {x, (int32_t)((int64_t)x + width), y, (int32_t)((int64_t)y + height)};
    ImvaraRegion rect = {1, 1, &box, box};
    return ImvaraRegion_union(result, &rect, source);
}

int ImvaraRegion_clear(ImvaraRegion *r)
{
    if (r) {
        r->count = 0;
        r->extents = Box{0, 0, 0, 0};
    }
    return 1;
}

int ImvaraRegion_isEmpty(const ImvaraRegion *r)
{
    return !r || r->count == 0;
}

int ImvaraRegion_equals(const ImvaraRegion *a, const ImvaraRegion *b)
{
    if (!a || !b) {
        return a == b;
    }
    if (a->count != b->count) {
        return 0;
    }
    if (a->count == 0) {
        return 1;
    }
    if (memcmp(&a->extents, &b->extents, sizeof(Box)) != 0) {
        return 0;
    }
    return memcmp(a->boxes, b->boxes, (size_t)a->count * sizeof(Box)) == 0;
}

int ImvaraRegion_getExtents(const ImvaraRegion *r, int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    Box e = r ? r->extents : Box{0, 0, 0, 0};
    if (x) {
        *x = e.x1;
    }
    if (y) {
        *y = e.y1;
    }
    if (width) {
        *width = e.x2 - e.x1;
    }
    if (height) {
        *height = e.y2 - e.y1;
    }
    return 1;
}

int ImvaraRegion_containsPoint(const ImvaraRegion *r, int32_t x, int32_t y)
{
    if (!r) {
        return 1;
    }
    auto inside = [&](const Box &b) { return x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2; };
    if (r->count == 0 || !inside(r->extents)) {
        return 0;
    }
    for (int32_t i = 0; i < r->count; i++) {
        if (inside(r->boxes[i])) {
            return 1;
        }
    }
    return 0;
}

int ImvaraRegion_containsRect(const ImvaraRegion *r, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!r) {
        return 1;
    }
    Box rect = {x, (int32_t)((int64_t)x + width), y, (int32_t)((int64_t)y + height)};
    if (r->count == 0 || !extentsOverlap(r->extents, rect)) {
        return 0;
    }
    bool partOut = false, partIn = false;
    int32_t rx = x, ry = y;
    for (int32_t i = 0; i < r->count; i++) {
        const Box &b = r->boxes[i];
        if (b.y2 <= ry) {
            continue;
        }
        if (b.y1 > ry) {
            partOut = true;
            if (partIn || b.y1 >= rect.y2) {
                break;
            }
            ry = b.y1;
        }
        if (b.x2 <= rx) {
            continue;
        }
        if (b.x1 > rx) {
            partOut = true;
            if (partIn) {
                break;
            }
        }
        if (b.x1 < rect.x2) {
            partIn = true;
            if (partOut) {
                break;
            }
        }
        if (b.x2 >= rect.x2) {
            ry = b.y2;
            if (ry >= rect.y2) {
                break;
            }
            rx = rect.x1;
        } else {
            partOut = true;
            break;
        }
    }
    return partIn ? (ry < rect.y2 ? 2 : 1) : 0;
}

int ImvaraRegion_getCount(const ImvaraRegion *r)
{
    return r ? r->count : 0;
}

int ImvaraRegion_getBox(const ImvaraRegion *r, int index, ImvaraRectI *out)
{
    if (!r || index < 0 || index >= r->count) {
        return -1;
    }
    if (out) {
        const Box &b = r->boxes[index];
        *out = ImvaraRectI{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1};
    }
    return 0;
}

int32_t *ImvaraRegion_getCopyOrder(const ImvaraRegion *r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if (!r || r->count == 0) {
        return nullptr;
    }
    int32_t n = r->count;
    int32_t *order = (int32_t *)Imvara_malloc((size_t)n * sizeof(int32_t));
    if (!order) {
        return nullptr;
    }
    bool down = y1 > y0, left = x1<x0, right = x1> x0;
    if (n == 1) {
        order[0] = 0;
    } else if (down && !left) {
        for (int32_t i = 0; i < n; i++) {
            order[i] = n - 1 - i;
        }
    } else if (down && left) {
        /* Bands last to first, boxes of a band left to right. */
        int32_t k = 0, end = n;
        while (end > 0) {
            int32_t start = end - 1;
            while (start > 0 && r->boxes[start - 1].y1 == r->boxes[end - 1].y1) {
                start--;
            }
            for (int32_t i = start; i < end; i++) {
                order[k++] = i;
            }
            end = start;
        }
    } else if (!down && right) {
        /* Bands first to last, boxes of a band right to left. */
        int32_t k = 0, start = 0;
        while (start < n) {
            int32_t end = start + 1;
            while (end < n && r->boxes[end].y1 == r->boxes[start].y1) {
                end++;
            }
            for (int32_t i = end - 1; i >= start; i--) {
                order[k++] = i;
            }
            start = end;
        }
    } else {
        for (int32_t i = 0; i < n; i++) {
            order[i] = i;
        }
    }
    return order;
}

void ImvaraRegion_freeCopyOrder(int32_t *order)
{
    Imvara_free(order);
}

} // extern "C"
