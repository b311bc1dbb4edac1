/*
 * htmlfloat.cpp -- the float list: band splitting, adding floats, margins,
 * placing a box beside the floats, clearing, and constancy checks. Bands are
 * split only at float edges, so a list holds two boundaries per float. Every
 * query starts at the band holding its top (a galloping search from where
 * the last search ended, at most a binary search's steps) and walks only
 * the bands it spans, so one small float per paragraph lays out in
 * n log n time, and in about linear time when the queries go down the page.
 */
#include "htmlfloat.h"

#include <algorithm>
#include <new>

#include <stdlib.h>
#include <string.h>

namespace {

typedef long long ll;
typedef HtmlFloatListEntry Band;

int out(ll v)
{
    return (int)std::max<ll>(-2000000000LL, std::min<ll>(2000000000LL, v));
}

ll bandEnd(const HtmlFloatList *list, size_t i)
{
    return i + 1 < list->count ? list->entries[i + 1].y : list->yEnd;
}

/* The index of the first band starting below y (count when none does):
 * std::upper_bound over the bands, searched outwards from the list's hint
 * in steps that double, then by bisection between the last two steps. */
size_t upperBound(const HtmlFloatList *list, ll y)
{
    const Band *v = list->entries;
    size_t n = list->count;
    size_t h = std::min(list->hint, n);
    size_t lo, hi; /* the answer is in [lo, hi] */
    if (h < n && v[h].y <= y) {
        /* past h: from lo, a band at or above y */
        lo = h;
        size_t step = 1;
        while (step < n - lo && v[lo + step].y <= y) {
            lo += step;
            step *= 2;
        }
        hi = std::min(n, lo + step);
        lo++;
    } else if (h > 0 && v[h - 1].y > y) {
        /* at or before h - 1: hi stays a band below y */
        hi = h - 1;
        size_t step = 1;
        while (step <= hi && v[hi - step].y > y) {
            hi -= step;
            step *= 2;
        }
        lo = step <= hi ? hi - step + 1 : 0;
    } else {
        return h;
    }
    size_t found = size_t(std::upper_bound(v + lo, v + hi, y, [](ll a, const Band &b) { return a < b.y; }) - v);
    list->hint = found;
    return found;
}

/* The index of the last band starting at or above y (0 when y is above
 * them all); the list has bands. */
size_t bandAt(const HtmlFloatList *list, ll y)
{
    size_t i = upperBound(list, y);
    return i == 0 ? 0 : i - 1;
}

/* The first band whose end is below y1 (the list has bands). */
size_t firstBelow(const HtmlFloatList *list, ll y1)
{
    size_t i = bandAt(list, y1);
    while (i < list->count && bandEnd(list, i) <= y1) i++;
    return i;
}

/* The band array of the largest list deleted on this thread, kept for the
 * next list that grows: a relayout makes the float list of the page anew,
 * which would otherwise grow by doubling (a copy of every band at each
 * step) into fresh memory each time. Arrays above SPARE_MAX_BANDS go back
 * to the heap. */
constexpr size_t SPARE_MAX_BANDS = (size_t)1 << 16;

struct SpareBands {
    Band *entries = nullptr;
    size_t capacity = 0;
    bool closed = false; /* the thread is ending: lists deleted now free their own */
    ~SpareBands()
    {
        free(entries);
        entries = nullptr;
        capacity = 0;
        closed = true;
    }
};

thread_local SpareBands spareBands;

/* Room for one more band; false when memory ran out. */
bool reserveBand(HtmlFloatList *list)
{
    if (list->count < list->capacity) return true;
    size_t capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    SpareBands &spare = spareBands;
    if (spare.capacity >= capacity) {
        if (list->count > 0) memcpy(spare.entries, list->entries, list->count * sizeof(Band));
        free(list->entries);
        list->entries = spare.entries;
        list->capacity = spare.capacity;
        spare.entries = nullptr;
        spare.capacity = 0;
        return true;
    }
    void *grown = realloc(list->entries, capacity * sizeof(Band));
    if (grown == nullptr) return false;
    list->entries = static_cast<Band *>(grown);
    list->capacity = capacity;
    return true;
}

/* Inserts band at position i; false when memory ran out. */
bool insertBand(HtmlFloatList *list, size_t i, const Band &band)
{
    if (!reserveBand(list)) return false;
    memmove(list->entries + i + 1, list->entries + i, (list->count - i) * sizeof(Band));
    list->entries[i] = band;
    list->count++;
    return true;
}

/* Splits the bands at y (stored frame). */
void split(HtmlFloatList *list, ll y)
{
    Band *v = list->entries;
    if (list->count == 0) {
        if (!list->hasEnd) {
            list->yEnd = y;
        } else if (y != list->yEnd) {
            Band e;
            e.y = std::min(y, list->yEnd);
            if (!insertBand(list, 0, e)) return;
            list->yEnd = std::max(y, list->yEnd);
        }
        list->hasEnd = true;
        return;
    }
    list->hasEnd = true;
    if (y < v[0].y) {
        Band e;
        e.y = y;
        insertBand(list, 0, e);
        return;
    }
    size_t i = bandAt(list, y);
    ll end = bandEnd(list, i);
    if (y == list->entries[i].y || y == end) return;
    if (y < end) {
        Band n = list->entries[i];
        n.y = y;
        n.isTop = false;
        insertBand(list, i + 1, n);
        return;
    }
    /* Below the last band: a new empty band from the old end. */
    Band n;
    n.y = list->yEnd;
    if (insertBand(list, list->count, n)) list->yEnd = y;
}

} // namespace

HtmlFloatList *HtmlFloatListNew()
{
    return new (std::nothrow) HtmlFloatList;
}

void HtmlFloatListDelete(HtmlFloatList *list)
{
    if (list == nullptr) return;
    SpareBands &spare = spareBands;
    if (!spare.closed && list->capacity > spare.capacity && list->capacity <= SPARE_MAX_BANDS) {
        free(spare.entries);
        spare.entries = list->entries;
        spare.capacity = list->capacity;
    } else {
        free(list->entries);
    }
    delete list;
}

void HtmlFloatListNormalize(HtmlFloatList *list, int dx, int dy)
{
    list->originX += dx;
    list->originY += dy;
}

void HtmlFloatListAdd(HtmlFloatList *list, HtmlFloatSide side, int x, int y1, int y2)
{
    if (y1 >= y2) return;
    ll s1 = (ll)y1 - list->originY;
    ll s2 = (ll)y2 - list->originY;
    split(list, s1);
    split(list, s2);
    if (list->count == 0) return;
    ll xs = (ll)x - list->originX;
    Band *v = list->entries;
    size_t top = bandAt(list, s1);
    if (v[top].y == s1) {
        v[top].isTop = true;
        list->top = list->hasTop ? std::max(list->top, s1) : s1;
        list->hasTop = true;
    }
    bool any = false;
    ll lowest = 0;
    for (size_t i = firstBelow(list, s1); i < list->count && v[i].y < s2; i++) {
        Band &e = v[i];
        if (side == HtmlFloatSide::Left) {
            e.left = e.hasLeft ? std::max(e.left, xs) : xs;
            e.hasLeft = true;
        } else {
            e.right = e.hasRight ? std::min(e.right, xs) : xs;
            e.hasRight = true;
        }
        lowest = any ? std::max(lowest, bandEnd(list, i)) : bandEnd(list, i);
        any = true;
    }
    if (!any) return;
    if (side == HtmlFloatSide::Left) {
        list->leftEnd = list->hasLeftEnd ? std::max(list->leftEnd, lowest) : lowest;
        list->hasLeftEnd = true;
    } else {
        list->rightEnd = list->hasRightEnd ? std::max(list->rightEnd, lowest) : lowest;
        list->hasRightEnd = true;
    }
}

void HtmlFloatListMargins(const HtmlFloatList *list, int y1, int y2, int *left, int *right)
{
    if (list->count == 0) return;
    ll l = (ll)*left - list->originX;
    ll r = (ll)*right - list->originX;
    ll s1 = (ll)y1 - list->originY;
    ll s2 = (ll)y2 - list->originY;
    const Band *v = list->entries;
    for (size_t i = firstBelow(list, s1); i < list->count && v[i].y < s2 && v[i].y < list->yEnd; i++) {
        if (v[i].hasLeft) l = std::max(l, v[i].left);
        if (v[i].hasRight) r = std::min(r, v[i].right);
    }
    *left = out(l + list->originX);
    *right = out(r + list->originX);
}

int HtmlFloatListPlace(const HtmlFloatList *list, int containingWidth, int width, int height, int y)
{
    ll d = (ll)y - list->originY;
    if (list->count == 0) return y;
    const Band *v = list->entries;
    for (;;) {
        int left = 0;
        int right = containingWidth;
        HtmlFloatListMargins(list, out(d + list->originY), out(d + list->originY + height), &left, &right);
        if ((ll)right - left >= width) break;
        size_t below = upperBound(list, d);
        if (below != list->count) {
            d = v[below].y;
        } else if (d >= list->yEnd) {
            break;
        } else {
            d = list->yEnd;
        }
    }
    return out(d + list->originY);
}

int HtmlFloatListClear(const HtmlFloatList *list, HtmlClear clear, int y)
{
    ll d = (ll)y - list->originY;
    switch (clear) {
    case HtmlClear::Neither: return y;
    case HtmlClear::Both: return out(list->originY + (list->hasEnd ? std::max(d, list->yEnd) : d));
    case HtmlClear::Left:
        if (list->hasLeftEnd) d = std::max(d, list->leftEnd);
        return out(list->originY + d);
    case HtmlClear::Right:
        if (list->hasRightEnd) d = std::max(d, list->rightEnd);
        return out(list->originY + d);
    }
    return y;
}

int HtmlFloatListClearTop(const HtmlFloatList *list, int y)
{
    ll d = (ll)y - list->originY;
    if (list->hasTop) d = std::max(d, list->top);
    return out(list->originY + d);
}

bool HtmlFloatListIsConstant(const HtmlFloatList *list, int y, int height)
{
    ll a = (ll)y - list->originY;
    ll b = a + height;
    if (list->hasEnd && list->yEnd >= a && list->yEnd <= b) return false;
    /* the first band starting at or below a: bands start at whole pixels */
    size_t i = upperBound(list, a - 1);
    return i == list->count || list->entries[i].y > b;
}

int HtmlFloatListCount(const HtmlFloatList *list)
{
    return (int)list->count;
}
