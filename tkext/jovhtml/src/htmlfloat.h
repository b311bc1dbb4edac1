/*
 * htmlfloat.h -- the float list of a block formatting context: vertical
 * bands recording how far left floats reach from the left and right floats
 * from the right, with origin shifting for nested boxes. Pure code: layout
 * calls it, the unit tests drive it directly.
 */
#ifndef JOVHTML_HTMLFLOAT_H
#define JOVHTML_HTMLFLOAT_H

#include <stddef.h>

enum class HtmlFloatSide { Left, Right };
enum class HtmlClear { Neither, Left, Right, Both };

/* Stored values and the origin are 64-bit: origins add up over nested boxes
 * and must not overflow; results are clamped back to int. A band runs from
 * its y to the next band's y (the last one to yEnd). */
struct HtmlFloatListEntry {
    long long y = 0;
    long long left = 0;
    long long right = 0;
    bool hasLeft = false;
    bool hasRight = false;
    bool isTop = false;
};

/* The bands in an array sorted by y (malloc'd, grown by doubling, or the
 * array of a list deleted before on the thread), so that a query finds its first band
 * by a search and touches only the bands it spans; floats are mostly
 * added below the others, which appends. The search starts from where the
 * last one ended (`hint`, only a starting point: any value gives the same
 * answers) and gallops from there, so that layout going down the page finds
 * its band in a step or two and stays on the few cache lines at the bottom
 * of the list instead of walking a binary search over all of it. The
 * furthest bottom of left and of right floats and the lowest float top are
 * kept as floats are added, so clearing costs constant time. */
struct HtmlFloatList {
    long long originX = 0;
    long long originY = 0;
    long long yEnd = 0;
    bool hasEnd = false;
    HtmlFloatListEntry *entries = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool hasLeftEnd = false;
    bool hasRightEnd = false;
    bool hasTop = false;
    long long leftEnd = 0;
    long long rightEnd = 0;
    long long top = 0;
    mutable size_t hint = 0;
};

/* Null when memory runs out. */
HtmlFloatList *HtmlFloatListNew();
void HtmlFloatListDelete(HtmlFloatList *list);
void HtmlFloatListNormalize(HtmlFloatList *list, int dx, int dy);
/* A float of `side` whose inner edge is x over [y1, y2). */
void HtmlFloatListAdd(HtmlFloatList *list, HtmlFloatSide side, int x, int y1, int y2);
/* Narrows *left and *right to the float edges over [y1, y2). */
void HtmlFloatListMargins(const HtmlFloatList *list, int y1, int y2, int *left, int *right);
/* The first y' >= y with a band of `height` that is at least `width` wide. */
int HtmlFloatListPlace(const HtmlFloatList *list, int containingWidth, int width, int height, int y);
int HtmlFloatListClear(const HtmlFloatList *list, HtmlClear clear, int y);
int HtmlFloatListClearTop(const HtmlFloatList *list, int y);
bool HtmlFloatListIsConstant(const HtmlFloatList *list, int y, int height);
/* Number of entries (for tests). */
int HtmlFloatListCount(const HtmlFloatList *list);

#endif /* JOVHTML_HTMLFLOAT_H */
