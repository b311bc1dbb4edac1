/*
 * htmlfloat.cpp -- the float list: band splitting, adding floats, margins,
 * placing a box beside the floats, clearing, and constancy checks. Bands are
 * split only at float edges, so a list holds two boundaries per float.
 */
#include "htmlfloat.h"

#include <algorithm>
#include <new>

namespace {

typedef long long ll;

int out(ll v)
{
    return (int)std::max<ll>(-2000000000LL, std::min<ll>(2000000000LL, v));
}

HtmlFloatListEntry *newEntry(ll y)
{
    HtmlFloatListEntry *e = new (std::nothrow) HtmlFloatListEntry;
    if (e != nullptr) e->y = y;
    return e;
}

/* Splits the bands at y (stored frame). */
void split(HtmlFloatList *list, ll y)
{
    if (list->entries == nullptr) {
        if (!list->hasEnd) {
            list->yEnd = y;
        } else if (y != list->yEnd) {
            HtmlFloatListEntry *e = newEntry(std::min(y, list->yEnd));
            if (e == nullptr) return;
            list->entries = e;
            list->yEnd = std::max(y, list->yEnd);
        }
        list->hasEnd = true;
        return;
    }
    if (y < list->entries->y) {
        HtmlFloatListEntry *e = newEntry(y);
        if (e == nullptr) return;
        e->next = list->entries;
        list->entries = e;
        list->hasEnd = true;
        return;
    }
    for (HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) {
        ll end = e->next != nullptr ? e->next->y : list->yEnd;
        if (y == e->y || y == end) {
            list->hasEnd = true;
            return;
        }
        if (y > e->y && y < end) {
            HtmlFloatListEntry *n = newEntry(y);
            if (n == nullptr) return;
            n->left = e->left;
            n->right = e->right;
            n->hasLeft = e->hasLeft;
            n->hasRight = e->hasRight;
            n->next = e->next;
            e->next = n;
            list->hasEnd = true;
            return;
        }
        if (e->next == nullptr && y > list->yEnd) {
            HtmlFloatListEntry *n = newEntry(list->yEnd);
            if (n == nullptr) return;
            e->next = n;
            list->yEnd = y;
            list->hasEnd = true;
            return;
        }
    }
    list->hasEnd = true;
}

ll bandEnd(const HtmlFloatList *list, const HtmlFloatListEntry *e)
{
    return e->next != nullptr ? e->next->y : list->yEnd;
}

} // namespace

HtmlFloatList *HtmlFloatListNew()
{
    return new (std::nothrow) HtmlFloatList;
}

void HtmlFloatListDelete(HtmlFloatList *list)
{
    if (list == nullptr) return;
    HtmlFloatListEntry *e = list->entries;
    while (e != nullptr) {
        HtmlFloatListEntry *next = e->next;
        delete e;
        e = next;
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
    ll xs = (ll)x - list->originX;
    for (HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) {
        if (e->y == s1) e->isTop = true;
        ll end = bandEnd(list, e);
        if (e->y < s2 && end > s1) {
            if (side == HtmlFloatSide::Left) {
                e->left = e->hasLeft ? std::max(e->left, xs) : xs;
                e->hasLeft = true;
            } else {
                e->right = e->hasRight ? std::min(e->right, xs) : xs;
                e->hasRight = true;
            }
        }
    }
}

void HtmlFloatListMargins(const HtmlFloatList *list, int y1, int y2, int *left, int *right)
{
    if (list->entries == nullptr) return;
    ll l = (ll)*left - list->originX;
    ll r = (ll)*right - list->originX;
    ll s1 = (ll)y1 - list->originY;
    ll s2 = (ll)y2 - list->originY;
    const HtmlFloatListEntry *e = list->entries;
    while (e != nullptr && bandEnd(list, e) <= s1) e = e->next;
    for (; e != nullptr && e->y < s2 && e->y < list->yEnd; e = e->next) {
        if (e->hasLeft) l = std::max(l, e->left);
        if (e->hasRight) r = std::min(r, e->right);
    }
    *left = out(l + list->originX);
    *right = out(r + list->originX);
}

int HtmlFloatListPlace(const HtmlFloatList *list, int containingWidth, int width, int height, int y)
{
    ll d = (ll)y - list->originY;
    if (list->entries == nullptr) return y;
    for (;;) {
        int left = 0;
        int right = containingWidth;
        HtmlFloatListMargins(list, out(d + list->originY), out(d + list->originY + height), &left, &right);
        if ((ll)right - left >= width) break;
        const HtmlFloatListEntry *below = nullptr;
        for (const HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) {
            if (e->y > d) {
                below = e;
                break;
            }
        }
        if (below != nullptr) {
            d = below->y;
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
    case HtmlClear::Right:
        for (const HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) {
            bool has = clear == HtmlClear::Left ? e->hasLeft : e->hasRight;
            if (has) d = std::max(d, bandEnd(list, e));
        }
        return out(list->originY + d);
    }
    return y;
}

int HtmlFloatListClearTop(const HtmlFloatList *list, int y)
{
    ll d = (ll)y - list->originY;
    for (const HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) {
        if (e->isTop) d = std::max(d, e->y);
    }
    return out(list->originY + d);
}

bool HtmlFloatListIsConstant(const HtmlFloatList *list, int y, int height)
{
    ll a = (ll)y - list->originY;
    ll b = a + height;
    if (list->hasEnd && list->yEnd >= a && list->yEnd <= b) return false;
    for (const HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) {
        if (e->y >= a && e->y <= b) return false;
    }
    return true;
}

int HtmlFloatListCount(const HtmlFloatList *list)
{
    int n = 0;
    for (const HtmlFloatListEntry *e = list->entries; e != nullptr; e = e->next) n++;
    return n;
}
