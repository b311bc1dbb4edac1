/*
 * rect.cpp -- integer rectangles, float rectangles (a class of the class
 * system) and intervals with their unbounded markers. Integer edges are
 * computed in 64 bits so that rectangles near the int32 limits never wrap.
 */
#include "imvara_internal.h"

#include <math.h>
#include <string.h>

namespace {

// Zeroing gives a new object position 0, 0 and size 0, which ImvaraRect_isEmpty reports as empty.
void *rectInit(void *object)
{
    memset(object, 0, sizeof(ImvaraRect));
    return object;
}

void rectDestroy(void *) {}

// A reused object goes through the same zeroing as a new one, so no geometry from its previous use
// survives.
void *rectRecycle(void *object)
{
    return rectInit(object);
}

/* Rounds halves away from zero, saturating into int32 (NaN gives 0). */
int64_t nearest(double v)
{
    // NaN is the one value that differs from itself. It has to be caught here because it would
    // fail both range tests below and reach the integer cast, which is undefined for it.
    if (!(v == v)) {
        return 0;
    }
    double r = round(v);
    // The range tests come before the cast because converting an out-of-range double to an integer
    // is undefined. The int64_t result lets callers subtract two rounded edges without overflow.
    if (r > 2147483647.0) {
        return 2147483647;
    }
    if (r < -2147483648.0) {
        return -2147483648LL;
    }
    return (int64_t)r;
}

int32_t clamp32(int64_t v)
{
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(ImvaraRect, "ImvaraRect", sizeof(ImvaraRect), rectInit, rectDestroy, rectRecycle)

int32_t ImvaraRectI_getLeft(const ImvaraRectI *r)
{
    return r ? r->left : 0;
}
int32_t ImvaraRectI_getTop(const ImvaraRectI *r)
{
    return r ? r->top : 0;
}

// The right edge is inclusive, the last column covered: left 10 and width 5 give 14. A width of
// zero or less gives left itself. The sum is taken in 64 bits and then saturated.
int32_t ImvaraRectI_getRight(const ImvaraRectI *r)
{
    if (!r) {
        return 0;
    }
    return r->width > 0 ? clamp32((int64_t)r->left + r->width - 1) : r->left;
}

int32_t ImvaraRectI_getBottom(const ImvaraRectI *r)
{
    if (!r) {
        return 0;
    }
    return r->height > 0 ? clamp32((int64_t)r->top + r->height - 1) : r->top;
}

// A negative stored width reads as 0, as does a null rectangle.
int32_t ImvaraRectI_getWidth(const ImvaraRectI *r)
{
    return r && r->width > 0 ? r->width : 0;
}
int32_t ImvaraRectI_getHeight(const ImvaraRectI *r)
{
    return r && r->height > 0 ? r->height : 0;
}

int ImvaraRectI_isEmpty(const ImvaraRectI *r)
{
    return r ? (r->width == 0 || r->height == 0) : 0;
}

// Rectangles without area are equal to each other wherever they lie, and a negative size counts as
// no area. Two null pointers are equal, but a null and a non-null one are not.
int ImvaraRectI_isEqual(const ImvaraRectI *a, const ImvaraRectI *b)
{
    if (!a || !b) {
        return !a && !b;
    }
    bool ea = a->width <= 0 || a->height <= 0, eb = b->width <= 0 || b->height <= 0;
    if (ea || eb) {
        return ea && eb;
    }
    return a->left == b->left && a->top == b->top && a->width == b->width && a->height == b->height;
}

// A size of zero or less on either axis stores the all-zero rectangle, so the given position is
// dropped too. ImvaraRectI_computeIntersection and ImvaraRect_toRectI rely on this to turn empty
// results into one form.
ImvaraRectI *ImvaraRectI_set(ImvaraRectI *r, int32_t left, int32_t top, int32_t width, int32_t height)
{
    if (!r) {
        return nullptr;
    }
    if (width <= 0 || height <= 0) {
        *r = ImvaraRectI{0, 0, 0, 0};
    } else {
        *r = ImvaraRectI{left, top, width, height};
    }
    return r;
}

// The corners may come in any order and both belong to the rectangle, hence the + 1. Corners (5,
// 5) and (2, 9) give left 2, top 5, width 4, height 5.
ImvaraRectI *ImvaraRectI_setBox(ImvaraRectI *r, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (!r) {
        return nullptr;
    }
    int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1;
    if (dx < 0) {
        dx = -dx;
    }
    if (dy < 0) {
        dy = -dy;
    }
    // The limit is one below the int32 maximum so that adding 1 to the distance still fits. A
    // larger span resets the rectangle instead of being cut down.
    if (dx > 0x7FFFFFFE || dy > 0x7FFFFFFE) {
        return ImvaraRectI_reset(r);
    }
    return ImvaraRectI_set(r, x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, (int32_t)dx + 1, (int32_t)dy + 1);
}

ImvaraRectI *ImvaraRectI_reset(ImvaraRectI *r)
{
    if (r) {
        *r = ImvaraRectI{0, 0, 0, 0};
    }
    return r;
}

ImvaraRectI *ImvaraRectI_copy(ImvaraRectI *destination, const ImvaraRectI *source)
{
    if (!destination || !source) {
        return nullptr;
    }
    *destination = *source;
    return destination;
}

// A null operand places no limit, so the other one is copied unchanged; two null operands give
// null. The output may be one of the operands, since it is written only after they have been read.
ImvaraRectI *ImvaraRectI_computeIntersection(ImvaraRectI *out, const ImvaraRectI *a, const ImvaraRectI *b)
{
    if (!out || (!a && !b)) {
        return nullptr;
    }
    if (!a || !b) {
        *out = a ? *a : *b;
        return out;
    }
    // p becomes the operand that starts further left, so the left edge of the overlap is simply
    // that of q.
    const ImvaraRectI *p = a, *q = b;
    if (b->left < a->left) {
        p = b;
        q = a;
    }
    int64_t pRight = (int64_t)p->left + p->width, pBottom = (int64_t)p->top + p->height;
    int64_t qBottom = (int64_t)q->top + q->height;
    // The ends are exclusive here, so rectangles that merely touch do not overlap and give the
    // reset rectangle.
    if (!(q->left < pRight && q->top < pBottom && p->top < qBottom)) {
        return ImvaraRectI_reset(out);
    }
    // The overlap ends where the first operand ends. With p at left 0, width 10 and q at left 4,
    // width 20, the width is the smaller of 10 - 4 and 20, which is 6.
    int64_t width = pRight - q->left < q->width ? pRight - q->left : q->width;
    int64_t top = p->top > q->top ? p->top : q->top;
    int64_t bottom = pBottom < qBottom ? pBottom : qBottom;
    return ImvaraRectI_set(out, q->left, (int32_t)top, clamp32(width), clamp32(bottom - top));
}

ImvaraRect *ImvaraRect_create(void)
{
    return ImvaraRect_allocate();
}

float ImvaraRect_getLeft(const ImvaraRect *r)
{
    return r ? r->x : 0.0f;
}
float ImvaraRect_getTop(const ImvaraRect *r)
{
    return r ? r->y : 0.0f;
}

// Unlike the integer version, this edge is exclusive: x plus width with nothing subtracted.
float ImvaraRect_getRight(const ImvaraRect *r)
{
    if (!r) {
        return 0.0f;
    }
    return r->width > 0 ? r->x + r->width : r->x;
}

float ImvaraRect_getBottom(const ImvaraRect *r)
{
    if (!r) {
        return 0.0f;
    }
    return r->height > 0 ? r->y + r->height : r->y;
}

float ImvaraRect_getWidth(const ImvaraRect *r)
{
    return r && r->width >= 0 ? r->width : 0.0f;
}
float ImvaraRect_getHeight(const ImvaraRect *r)
{
    return r && r->height >= 0 ? r->height : 0.0f;
}

int ImvaraRect_isEmpty(const ImvaraRect *r)
{
    if (!r) {
        return 0;
    }
    return r->width == 0 || r->height == 0;
}

ImvaraRect *ImvaraRect_set(ImvaraRect *r, float x, float y, float width, float height)
{
    if (!r) {
        return nullptr;
    }
    // A negative size means the rectangle extends backwards from x, so the origin moves to the
    // other edge: x 10 with width -4 becomes x 6 with width 4.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    return r;
}

// Corners are edges rather than covered pixels, so the size is the plain distance with no + 1 as
// in ImvaraRectI_setBox.
ImvaraRect *ImvaraRect_setBox(ImvaraRect *r, float x1, float y1, float x2, float y2)
{
    if (!r) {
        return nullptr;
    }
    r->x = x1 < x2 ? x1 : x2;
    r->y = y1 < y2 ? y1 : y2;
    r->width = fabsf(x2 - x1);
    r->height = fabsf(y2 - y1);
    return r;
}

ImvaraRect *ImvaraRect_copy(ImvaraRect *destination, const ImvaraRect *source)
{
    if (!destination) {
        return nullptr;
    }
    // A null source stands for an unbounded rectangle, so the destination gets the infinite marker
    // on both axes, not an empty size.
    if (source) {
        destination->x = source->x;
        destination->y = source->y;
        destination->width = source->width;
        destination->height = source->height;
    } else {
        destination->x = destination->y = 0.0f;
        destination->width = destination->height = IMVARA_INTERVAL_INFINITE;
    }
    return destination;
}

void ImvaraRect_toIntervals(const ImvaraRect *r, ImvaraInterval *x, ImvaraInterval *y)
{
    if (x) {
        *x = r ? ImvaraInterval{r->x, r->width} : ImvaraInterval{0.0f, IMVARA_INTERVAL_INFINITE};
    }
    if (y) {
        *y = r ? ImvaraInterval{r->y, r->height} : ImvaraInterval{0.0f, IMVARA_INTERVAL_INFINITE};
    }
}

// Each axis is solved separately as an interval, with a null operand unbounded on both. Working in
// locals lets the output be one of the operands. Operands that are apart on one axis get length 0
// there, while the other axis keeps its overlap.
ImvaraRect *ImvaraRect_intersect(ImvaraRect *out, const ImvaraRect *a, const ImvaraRect *b)
{
    if (!out) {
        return nullptr;
    }
    ImvaraInterval ax, ay, bx, by, x, y;
    ImvaraRect_toIntervals(a, &ax, &ay);
    ImvaraRect_toIntervals(b, &bx, &by);
    ImvaraInterval_intersect(&x, &ax, &bx);
    ImvaraInterval_intersect(&y, &ay, &by);
    out->x = x.start;
    out->y = y.start;
    out->width = x.length;
    out->height = y.length;
    return out;
}

// Without a float rectangle the result is the bounds, or empty if there are none. The integer
// rectangle is built in a temporary, so the output may also be the bounds.
ImvaraRectI *ImvaraRect_toRectI(ImvaraRectI *out, const ImvaraRect *f, const ImvaraRectI *bounds)
{
    if (!out) {
        return nullptr;
    }
    if (!f) {
        if (bounds) {
            *out = *bounds;
        } else {
            ImvaraRectI_reset(out);
        }
        return out;
    }
    int64_t left = nearest(f->x), top = nearest(f->y);
    int64_t width = 0, height = 0;
    if (f->width > 0) {
        // Both edges are rounded and the size is their difference, so rectangles sharing an edge
        // still meet after rounding. With x 0.4 and width 1.2 the edges round to 0 and 2, giving
        // width 2, although 1.2 alone would round to 1.
        width = nearest((double)f->x + f->width) - left;
        // A positive size never vanishes through rounding: x 0.1 with width 0.2 has both edges at
        // 0 and still gets one pixel.
        if (width == 0) {
            width = 1;
        }
    }
    if (f->height > 0) {
        height = nearest((double)f->y + f->height) - top;
        if (height == 0) {
            height = 1;
        }
    }
    ImvaraRectI tmp;
    ImvaraRectI_set(&tmp, (int32_t)left, (int32_t)top, clamp32(width), clamp32(height));
    if (!bounds) {
        *out = tmp;
        return out;
    }
    return ImvaraRectI_computeIntersection(out, &tmp, bounds);
}

// True only for null or the fully unbounded marker; an interval open on just one side is not
// infinite here.
int ImvaraInterval_isInfinite(const ImvaraInterval *i)
{
    return !i || i->length == IMVARA_INTERVAL_INFINITE;
}

ImvaraInterval *ImvaraInterval_intersect(ImvaraInterval *out, const ImvaraInterval *a,
                                         const ImvaraInterval *b)
{
    if (!out) {
        return nullptr;
    }
    if (ImvaraInterval_isInfinite(a)) {
        *out = ImvaraInterval_isInfinite(b) ? ImvaraInterval{0.0f, IMVARA_INTERVAL_INFINITE} : *b;
        return out;
    }
    if (ImvaraInterval_isInfinite(b)) {
        *out = *a;
        return out;
    }
    // Local copies let the output be one of the operands. After the swap A starts no later than B,
    // which every case below depends on.
    ImvaraInterval A = *a, B = *b;
    if (B.start < A.start) {
        A = *b;
        B = *a;
    }
    float av = A.length, c = B.length;
    // The one-sided markers make start the only finite end. If A runs to plus infinity, the result
    // is B, or the stretch from A.start to B.start when B runs to minus infinity. If A runs to
    // minus infinity, it can share a range only with a B that does so too, and the earlier start
    // is the limit.
    if (av == IMVARA_INTERVAL_TO_PLUS_INFINITY) {
        *out = c == IMVARA_INTERVAL_TO_MINUS_INFINITY ? ImvaraInterval{A.start, B.start - A.start}
                                                      : ImvaraInterval{B.start, c};
    } else if (av == IMVARA_INTERVAL_TO_MINUS_INFINITY) {
        *out = c == IMVARA_INTERVAL_TO_MINUS_INFINITY
                   ? ImvaraInterval{A.start, IMVARA_INTERVAL_TO_MINUS_INFINITY}
                   : ImvaraInterval{A.start, 0.0f};
    } else if (c == IMVARA_INTERVAL_TO_PLUS_INFINITY) {
        *out = B.start >= A.start + av ? ImvaraInterval{B.start, 0.0f}
                                       : ImvaraInterval{B.start, A.start + av - B.start};
    } else if (c == IMVARA_INTERVAL_TO_MINUS_INFINITY) {
        *out =
            A.start + av > B.start ? ImvaraInterval{A.start, B.start - A.start} : ImvaraInterval{A.start, av};
    } else {
        // Intervals that only touch count as apart: {0, 5} and {5, 2} give {0, 0}, a zero length
        // at the start of A.
        if (A.start + av <= B.start) {
            *out = ImvaraInterval{A.start, 0.0f};
        } else {
            // The overlap runs from B.start to the nearer end: {0, 10} and {4, 3} end at 10 and 7,
            // giving {4, 3}.
            float end = A.start + av < B.start + c ? A.start + av : B.start + c;
            *out = ImvaraInterval{B.start, end - B.start};
        }
    }
    return out;
}

} // extern "C"
