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

struct HtmlDisplayItem {
    int type;
    int refCount;
    int x, y; /* relative to the enclosing ORIGIN block or the list */
    HtmlNode *node;
    HtmlDisplayItem *next;
    int stamp; /* id of the paint snapshot that last saw the item */
    union {
        struct {
            int width;
            HtmlFont *font; /* counted reference */
            int iIndex;     /* byte offset in the text node, or -1 for an own copy */
            const char *text;
            int length;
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

/* A display list; all zero when empty. */
struct HtmlCanvas {
    int left = 0, right = 0, top = 0, bottom = 0;
    HtmlDisplayItem *first = nullptr;
    HtmlDisplayItem *last = nullptr;
};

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
/* Moves the source's items into the destination, translated by (x, y). */
void HtmlDrawCanvas(HtmlCanvas *dest, HtmlCanvas *src, int x, int y);
/* The destination shares the source's items; the source's head must be an
 * ORIGIN start (see HtmlDrawOrigin). */
void HtmlDrawCopyCanvas(HtmlCanvas *dest, const HtmlCanvas *src);
void HtmlDrawCleanup(HtmlWidget *w, HtmlCanvas *canvas);
bool HtmlDrawIsEmpty(const HtmlCanvas *canvas);

/* Position of the first line-box marker, ORIGIN offsets included. */
int HtmlDrawGetLineMarker(const HtmlCanvas *canvas, int *x, int *y);
/* Finds, unlinks and releases the marker; 0 when found, 1 otherwise. */
int HtmlDrawFindMarker(HtmlCanvas *canvas, HtmlDisplayItem *marker, int *x, int *y);

/* Geometry of a TEXT/LINE/BOX/IMAGE/WINDOW item at the given origin; returns
 * its node (null for WINDOW and the other types). */
HtmlNode *HtmlDrawItemGeometry(const HtmlDisplayItem *item, int originX, int originY, int *x, int *y, int *width,
                               int *height);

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
