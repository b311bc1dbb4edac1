/*
 * htmlpaint.h -- painting the document display list: paint layers in
 * stacking order, rendering a document rectangle into an off-screen pixmap,
 * repairing damaged parts of the window, scrolling the document window,
 * snapshots whose comparison finds what to repaint after a change, placing
 * replaced and scrollbar windows, and the `image` subcommand. Hit-testing
 * and node geometry live elsewhere; this file only draws.
 */
#ifndef JOVHTML_HTMLPAINT_H
#define JOVHTML_HTMLPAINT_H

#include "html.h"

struct HtmlStackingContext;

/* A paint snapshot: the visible items sorted into paint layers. One with a
 * non-zero id holds a reference on each item and stamps it. */
struct HtmlPaintLayers;

/* A new pixmap (owned by the caller, Tk_FreePixmap) of the document
 * rectangle (document coordinates); placeWindows also brings replaced
 * windows up to date. Returns None when the widget has no window. */
Pixmap HtmlDrawGetPixmap(HtmlWidget *w, int x, int y, int width, int height, bool placeWindows);
/* Repaints a rectangle of the viewport (window coordinates). */
void HtmlDrawRepair(HtmlWidget *w, int x, int y, int width, int height, bool placeWindows);
/* Scrolls the view: moves the document window (25000-pixel wrap). */
void HtmlDrawSetViewport(HtmlWidget *w, int x, int y);
/* Snapshot of the visible area with a new id (the widget's pass number is
 * incremented); never null unless memory ran out. */
HtmlPaintLayers *HtmlDrawSnapshot(HtmlWidget *w);
/* A snapshot that holds nothing (everything drawn later counts as new). */
HtmlPaintLayers *HtmlDrawSnapshotEmpty();
void HtmlDrawSnapshotFree(HtmlWidget *w, HtmlPaintLayers *snapshot);
/* Compares the old snapshot with the visible area now and damages what
 * changed; the new snapshot goes to *newSnapshot when asked for. */
void HtmlDrawSnapshotDamage(HtmlWidget *w, HtmlPaintLayers *old, HtmlPaintLayers **newSnapshot);
/* The `image` subcommand: the view as a new photo image, named in the
 * interpreter's result. */
int HtmlDrawImageOfView(HtmlWidget *w, Tcl_Interp *interp);
/* Maps, moves and unmaps the replaced and scrollbar windows for the view. */
void HtmlDrawPlaceWindows(HtmlWidget *w);
/* Damages the visible part of a node's boxes (its overflow scrolled). */
void HtmlDrawDamageNodeBoxes(HtmlWidget *w, HtmlNode *node);
/* The document list changed (laid out, dropped or freed): what painting
 * keeps about it goes. */
void HtmlPaint_listChanged(HtmlWidget *w);
/* Frees the widget's paint state (snapshot, placed-scrollbar list). */
void HtmlDraw_destroy(HtmlWidget *w);

/* The widget's held snapshot (w->snapshotHeld): taken before a change when
 * none is held, replaced by an empty one, compared after layout (then
 * freed), or dropped. */
void HtmlPaint_takeSnapshot(HtmlWidget *w);
void HtmlPaint_emptySnapshot(HtmlWidget *w);
void HtmlPaint_compareSnapshot(HtmlWidget *w);
void HtmlPaint_dropSnapshot(HtmlWidget *w);

/* ---- pure helpers (unit tested) ---- */

enum class HtmlBorderSide : int { Top = 0, Right = 1, Bottom = 2, Left = 3 };
/* The four points (x0 y0 x1 y1 ...) of a mitred border side of the box
 * (x, y, w, h) with border widths t, r, b, l. */
void HtmlPaint_borderPolygon(HtmlBorderSide side, int x, int y, int w, int h, int t, int r, int b, int l,
                             int points[8]);
/* The paint layer of an item: TEXT the inline number; BOX, LINE and IMAGE
 * the inline number for inline elements, the own number for the element
 * that starts the context, else the block number; anything else 0. */
int HtmlPaint_layer(int itemType, bool displayInline, bool contextRoot, const HtmlStackingContext *context);
/* The first tile position at or before areaStart for tiles of `size`
 * placed at `origin` (size > 0). */
long long HtmlPaint_tileStart(long long origin, long long areaStart, int size);
/* The document window position for scroll position (x, y) given its
 * current position; *damageAll when the jump leaves the 16-bit safe band. */
void HtmlPaint_wrapViewport(int x, int y, int currentX, int currentY, int *windowX, int *windowY, bool *damageAll);

#endif /* JOVHTML_HTMLPAINT_H */
