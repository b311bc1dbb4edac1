/*
 * htmldraw.h -- the display list: layout appends drawing primitives (text,
 * lines, boxes, images, windows, markers, overflow regions) to one list per
 * box and nests the lists into each other by translation until the document
 * is one list in the widget. Items are reference counted so that the layout
 * cache can share whole sub-lists (ORIGIN blocks) with the document list.
 * Painting, hit-testing, `bbox` and `_primitives` walk the document list.
 */
#ifndef JOVHTML_HTMLDRAW_H
#define JOVHTML_HTMLDRAW_H

#include <vector>

#include "html.h"

struct HtmlFont;
struct HtmlComputed;

/* Item types. */
enum : int {
    HTML_ITEM_TEXT = 1,
    HTML_ITEM_LINE = 2,
    HTML_ITEM_BOX = 3,
    HTML_ITEM_IMAGE = 4,
    HTML_ITEM_WINDOW = 5,
    HTML_ITEM_ORIGIN = 6,
    HTML_ITEM_MARKER = 7,
    HTML_ITEM_OVERFLOW = 8,
};

/* BOX flags: an inline box broken across lines is open on that side. */
enum : int { HTML_BOX_LEFT_OPEN = 1, HTML_BOX_RIGHT_OPEN = 2 };

/* MARKER flags. */
enum : int {
    HTML_MARKER_STATIC = 0, /* static position of an absolute or fixed box */
    HTML_MARKER_FIXED = 1,  /* everything after it is relative to the viewport */
    HTML_MARKER_LINE = 2,   /* a line box: x its left edge, y its baseline */
};

/* Paint state of an overflow region (filled by painting). */
struct HtmlOverflowPaint {
    int x, y, width, height; /* absolute clip rectangle */
    int scrollX, scrollY;
    Pixmap pixmap;
    int pixmapX, pixmapY, pixmapWidth, pixmapHeight;
    HtmlOverflowPaint *nextToFree;
};

/* An item is one 64-byte cache line (a slab slot is aligned to one): the
 * walks over a page's list (joining, painting, freeing) touch one line per
 * item. The reference count shares a word with the type. */
struct HtmlDisplayItem {
    int type : 7;
    unsigned inSlab : 1; /* made in a slab of items (htmldraw.cpp), not on the heap */
    int refCount : 24;   /* list links, the node's remembered box and snapshots: a few */
    int x, y;            /* relative to the enclosing ORIGIN block or the list */
    int stamp;           /* id of the paint snapshot that last saw the item */
    HtmlNode *node;
    HtmlDisplayItem *next;
    union {
        struct {
            int width;
            int iIndex; /* byte offset in the text node, or -1 for an own copy */
            int length;
            HtmlFont *font; /* counted reference */
            const char *text;
        } t; /* TEXT: x start of the text, y its baseline */
        struct {
            int width;
            int underline;   /* offset below y */
            int lineThrough; /* offset below y */
        } l;                 /* LINE: y is the overline position */
        struct {
            int width, height;
            int flags;
            HtmlComputed *computed; /* counted reference */
        } b; /* BOX */
        struct {
            int width, height;
            HtmlImage *image; /* counted reference, may be null */
        } i;                  /* IMAGE */
        struct {
            int width, height;
        } w; /* WINDOW: the node's replacement window */
        struct {
            bool isEnd;
            int left, top;       /* start: the nested list's left and top */
            int right, bottom;   /* end: its right and bottom */
            int shareCount;      /* start only */
            HtmlDisplayItem *end; /* start only */
        } o;                      /* ORIGIN: start x,y = offset o, end x,y = -o */
        struct {
            int flags;
        } m; /* MARKER */
        struct {
            int width, height;
            HtmlDisplayItem *last; /* last item inside the region */
            HtmlOverflowPaint *paint;
        } v; /* OVERFLOW */
    };
};
static_assert(sizeof(void *) != 8 || sizeof(HtmlDisplayItem) == 64, "a display item fills one cache line");

/* Moves a list may owe its items at once (see HtmlCanvas). */
constexpr int HTML_CANVAS_MOVES = 4;

/* A display list; all zero when empty. The bounding box is always current;
 * moving a whole list into an empty one (or after the items of another) is
 * deferred: the top-level items from `moved` to `last` still owe the
 * translations moveX/moveY[0 .. moves), applied in order with the clamp
 * of each (exactly what the moves made at once would give) when the list
 * is next read or changed (HtmlDrawSettle). A block nested in the body of
 * a page is so moved a few times but walked once.
 *
 * lowX..highY bound the positions of the top-level items as they stand
 * once the deferred moves are made (an ORIGIN block's end counted negated,
 * since it moves against its start). A move that keeps those bounds within
 * the clamp limits clamps no item, so when the one move owed so far
 * clamped none either (`unclamped`), the two add up to a single move, and
 * moves that cancel out (a body's collapsed top margin taken back out and
 * put back in) leave nothing to walk. The bounds follow the list's own
 * moves: a block shared with the layout cache is moved by the one list
 * that draws it, and the cache reads its copy through HtmlDrawCopyCanvas,
 * which puts the block back at offset 0. */
struct HtmlCanvas {
    int left = 0, right = 0, top = 0, bottom = 0;
    HtmlDisplayItem *first = nullptr;
    HtmlDisplayItem *last = nullptr;
    mutable HtmlDisplayItem *moved = nullptr;
    mutable int moves = 0;
    mutable int moveX[HTML_CANVAS_MOVES] = {};
    mutable int moveY[HTML_CANVAS_MOVES] = {};
    mutable bool unclamped = false; /* the one move owed clamps no item */
    mutable int lowX = 0, highX = 0, lowY = 0, highY = 0;
};

/* Applies the deferred moves of the list to its items; every function
 * here that reads or changes items does so first. Code that reads item
 * fields of a list itself calls it before. */
void HtmlDrawSettle(const HtmlCanvas *canvas);

/* Drawing operations. With sizeOnly set no item is created; only the
 * list's bounding box grows. */
void HtmlDrawText(HtmlCanvas *canvas, const char *text, int length, int x, int y, int width, int sizeOnly,
                  HtmlNode *node, int iIndex);
/* candidate: the node's remembered box item (may be null); reused when its
 * size, flags and computed values are equal. */
void HtmlDrawBox(HtmlCanvas *canvas, int x, int y, int width, int height, HtmlNode *node, int flags, int sizeOnly,
                 HtmlDisplayItem *candidate);
void HtmlDrawLine(HtmlCanvas *canvas, int x, int width, int overlineY, int lineThroughY, int underlineY,
                  HtmlNode *node, int sizeOnly);
void HtmlDrawImage(HtmlCanvas *canvas, HtmlImage *image, int x, int y, int width, int height, HtmlNode *node,
                   int sizeOnly);
void HtmlDrawWindow(HtmlCanvas *canvas, HtmlNode *node, int x, int y, int width, int height, int sizeOnly);
HtmlDisplayItem *HtmlDrawAddMarker(HtmlCanvas *canvas, int x, int y, int flags);
HtmlDisplayItem *HtmlDrawAddLineMarker(HtmlCanvas *canvas, int x, int y);
void HtmlDrawOverflow(HtmlCanvas *canvas, HtmlNode *node, int width, int height);
void HtmlDrawOrigin(HtmlCanvas *canvas);
/* Moves the source's items into the destination, translated by (x, y);
 * the translation of the moved items may be deferred (see HtmlCanvas). */
void HtmlDrawCanvas(HtmlCanvas *dest, HtmlCanvas *src, int x, int y);
/* The destination shares the source's items; the source's head must be an
 * ORIGIN start (see HtmlDrawOrigin). */
void HtmlDrawCopyCanvas(HtmlCanvas *dest, const HtmlCanvas *src);
void HtmlDrawCleanup(HtmlWidget *w, HtmlCanvas *canvas);
bool HtmlDrawIsEmpty(const HtmlCanvas *canvas);
/* WINDOW items alive in the calling thread (in any list). */
long HtmlDrawLiveWindowItems();

/* Position of the first line-box marker, ORIGIN offsets included. */
int HtmlDrawGetLineMarker(const HtmlCanvas *canvas, int *x, int *y);
/* Finds, unlinks and releases the marker; 0 when found, 1 otherwise. */
int HtmlDrawFindMarker(HtmlCanvas *canvas, HtmlDisplayItem *marker, int *x, int *y);

/* Geometry of a TEXT/LINE/BOX/IMAGE/WINDOW item at the given origin; returns
 * its node (null for WINDOW and the other types). */
HtmlNode *HtmlDrawItemGeometry(const HtmlDisplayItem *item, int originX, int originY, int *x, int *y, int *width,
                               int *height);

/* Where HtmlDrawWalk stands when it calls its visitor: the origin (sums of
 * ORIGIN offsets, 64-bit), the summed scroll offsets of the open OVERFLOW
 * regions the item lies in (for an OVERFLOW item: of the regions around it)
 * and the innermost of those regions (null outside any). */
struct HtmlWalkAt {
    long long originX, originY;
    long long scrollX, scrollY;
    HtmlDisplayItem *region;
};

/* A run of consecutive top-level items of a list (HtmlDrawSpans): from
 * first to last (an ORIGIN block's end when the run ends with a block),
 * and the rows [top, bottom] it may paint at the list's own origin. */
struct HtmlDrawSpan {
    HtmlDisplayItem *first, *last;
    long long top, bottom;
};

/* Cuts the top-level items of a list, up to its first OVERFLOW region or
 * fixed MARKER, into spans of a few dozen items each: TEXT, LINE, BOX,
 * IMAGE, the other markers and whole ORIGIN blocks (WINDOW items, whose
 * size follows their window, stay out of every span). A span's rows take
 * in each item's geometry (HtmlDrawItemGeometry at 0, 0: rows y to
 * y + height - 1) and each block's rows as the walk tests the block, so a
 * visitor that passes over a span is one that would have passed over
 * every block in it and found every item outside the rows it wants. The
 * spans stay right until the list changes. */
void HtmlDrawSpans(const HtmlCanvas *canvas, std::vector<HtmlDrawSpan> &spans);

/* What a visitor of HtmlDrawWalk answers. */
enum class HtmlWalkStep {
    Next,       /* go on */
    Stop,       /* end the walk */
    SkipRegion, /* (for an OVERFLOW item) pass over the region's items */
};

/*
 * The one ordered walk over a display list that painting, hit-testing and
 * HtmlDrawCanvasSearch share. It follows the chain from first to last,
 * sums ORIGIN offsets, moves the origin to (scrollX, scrollY) at the first
 * fixed MARKER and keeps the stack of open OVERFLOW regions (a region
 * closes after its last item, also when that item ends a skipped ORIGIN
 * block). The visitor decides everything else through four members:
 *   bool skipBlock(long long top, long long bottom, long long scrollY):
 *       true to pass over an ORIGIN block whose nested list spans
 *       [top, bottom] at the current origin (scrollY as in HtmlWalkAt);
 *       the block's offsets cancel out, so the origin stays;
 *   HtmlWalkStep openRegion(HtmlDisplayItem *overflow, const HtmlWalkAt &):
 *       an OVERFLOW item; with SkipRegion its items are passed over (their
 *       ORIGIN offsets still count) and the region closes at once;
 *   void closeRegion(HtmlDisplayItem *overflow): a region opened above
 *       ends (innermost first);
 *   HtmlWalkStep item(HtmlDisplayItem *item, const HtmlWalkAt &): every
 *       item other than ORIGIN, MARKER and OVERFLOW outside skipped blocks.
 * A template so that the hot painting walk makes no indirect call per item.
 * With spans (HtmlDrawSpans of the same list, made since its last change)
 * the walk asks skipBlock about each span too, where it stands at the top
 * level with the origin at 0 and no region open, and passes over a span
 * it answers true for as it would over a block. Returns false when the
 * visitor stopped the walk.
 */
template <typename V>
bool HtmlDrawWalk(const HtmlCanvas *canvas, int scrollX, int scrollY, V &visitor,
                  const std::vector<HtmlDrawSpan> *spans = nullptr)
{
    if (canvas == nullptr) return true;
    HtmlDrawSettle(canvas);
    struct Open {
        HtmlDisplayItem *item;
        long long scrollX, scrollY; /* summed, this region's own included */
    };
    std::vector<Open> open;
    bool fixedSeen = false;
    HtmlWalkAt at{0, 0, 0, 0, nullptr};
    auto setTop = [&] {
        at.scrollX = open.empty() ? 0 : open.back().scrollX;
        at.scrollY = open.empty() ? 0 : open.back().scrollY;
        at.region = open.empty() ? nullptr : open.back().item;
    };
    size_t span = 0;
    const size_t spanCount = spans != nullptr ? spans->size() : 0;
    const HtmlDisplayItem *spanFirst = spanCount > 0 ? (*spans)[0].first : nullptr;
    for (HtmlDisplayItem *item = canvas->first; item != nullptr;) {
        if (item == spanFirst) {
            const HtmlDrawSpan &s = (*spans)[span];
            spanFirst = ++span < spanCount ? (*spans)[span].first : nullptr;
            if (open.empty() && !fixedSeen && at.originX == 0 && at.originY == 0 &&
                visitor.skipBlock(s.top, s.bottom, 0)) {
                if (s.last == canvas->last) break;
                item = s.last->next;
                continue;
            }
        }
        bool last = item == canvas->last;
        HtmlDisplayItem *next = item->next;
        HtmlDisplayItem *closer = item; /* the item after which regions may end */
        switch (item->type) {
        case HTML_ITEM_ORIGIN:
            if (!item->o.isEnd) {
                HtmlDisplayItem *end = item->o.end;
                long long top = at.originY + item->y + item->o.top;
                long long bottom = at.originY + item->y + end->o.bottom;
                if (visitor.skipBlock(top, bottom, at.scrollY)) {
                    last = end == canvas->last;
                    next = end->next;
                    closer = end;
                    break;
                }
            }
            at.originX += item->x;
            at.originY += item->y;
            break;
        case HTML_ITEM_MARKER:
            if (item->m.flags == HTML_MARKER_FIXED && !fixedSeen) {
                fixedSeen = true;
                at.originX = scrollX;
                at.originY = scrollY;
            }
            break;
        case HTML_ITEM_OVERFLOW: {
            HtmlWalkStep step = visitor.openRegion(item, at);
            if (step == HtmlWalkStep::Stop) return false;
            if (step == HtmlWalkStep::SkipRegion) {
                visitor.closeRegion(item);
                HtmlDisplayItem *end = item->v.last;
                HtmlDisplayItem *e = item;
                while (e != end && e != canvas->last && e->next != nullptr) {
                    e = e->next;
                    if (e->type == HTML_ITEM_ORIGIN) {
                        at.originX += e->x;
                        at.originY += e->y;
                    }
                }
                last = e == canvas->last;
                next = e->next;
                closer = e;
                break;
            }
            HtmlNodeScroll *s = item->node != nullptr ? item->node->scroll : nullptr;
            open.push_back({item, at.scrollX + (s != nullptr ? s->x : 0), at.scrollY + (s != nullptr ? s->y : 0)});
            setTop();
            break;
        }
        default:
            if (visitor.item(item, at) == HtmlWalkStep::Stop) return false;
            break;
        }
        if (!open.empty() && open.back().item->v.last == closer) {
            while (!open.empty() && open.back().item->v.last == closer) {
                HtmlDisplayItem *region = open.back().item;
                open.pop_back();
                visitor.closeRegion(region);
            }
            setTop();
        }
        if (last) break;
        item = next;
    }
    return true;
}

/* Walks the document list; see htmldraw.cpp. */
typedef int (*HtmlCanvasSearchCallback)(HtmlDisplayItem *item, int originX, int originY,
                                        HtmlDisplayItem *overflow, void *data);
int HtmlDrawCanvasSearch(HtmlWidget *w, int ymin, int ymax, HtmlCanvasSearchCallback callback, void *data,
                         int clipOverflow);
/* The same walk over any list (the widget's scroll position for fixed
 * markers). */
int HtmlDrawCanvasSearchList(const HtmlCanvas *canvas, int scrollX, int scrollY, int ymin, int ymax,
                             HtmlCanvasSearchCallback callback, void *data, int clipOverflow);

/* `_primitives`. */
int HtmlDraw_dumpPrimitives(HtmlWidget *w, Tcl_Interp *interp);

/* Items and references. */
void HtmlDrawItemRetain(HtmlDisplayItem *item);
void HtmlDrawItemRelease(HtmlDisplayItem *item);

/* The text of a TEXT item (own copy or the node's bytes). */
const char *HtmlDrawItemText(const HtmlDisplayItem *item, int *length);

/* Counted references used by items; the style layer supplies them. */
void HtmlDrawFontMetrics(HtmlFont *font, int *ascent, int *descent);

#endif /* JOVHTML_HTMLDRAW_H */
