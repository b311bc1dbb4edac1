/*
 * htmlpaint.cpp -- renders the document display list: the visible items are
 * sorted into paint layers by the stacking order, painted into an off-screen
 * pixmap (backgrounds, mitred borders, tiled images, text with tag colours,
 * decorations, outlines; items that cross an overflow clip edge go through a
 * pixmap of the clip region) and copied into the document window. Snapshots
 * of the layers taken before a change are compared with the layers after it
 * to find what to repaint. Scrolling moves the document window; replaced and
 * scrollbar windows are placed for the view. Hit-testing lives elsewhere.
 *
 * Painting only ever walks the current document list, whose items name live
 * nodes (the list is dropped whenever a node goes). Snapshots hold their own
 * item references and record everything the comparison needs when taken, so
 * comparing never reads a node that may have been freed since.
 */
#include "htmlpaint.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "htmlcomputed.h"
#include "htmldraw.h"
#include "htmllayout.h"
#include "htmlreplace.h"
#include "htmlstacking.h"
#include "jovhtml_platform.h"

namespace {

constexpr int WRAP = 25000;         /* the document window moves within +-25000 */
constexpr int OUT_OF_SIGHT = -10000; /* where windows that left the view go */
constexpr int SCROLLBAR = 15;       /* overflow scrollbar thickness (as layout) */
constexpr int POLY_MARGIN = 15000;  /* polygon points are clamped this far out */

/* A rectangle in 64-bit document coordinates. */
struct Rect {
    long long x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    long long right() const { return x + w; }
    long long bottom() const { return y + h; }
};

Rect intersect(const Rect &a, const Rect &b)
{
    long long x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
    long long x2 = std::min(a.right(), b.right()), y2 = std::min(a.bottom(), b.bottom());
    return Rect{x1, y1, std::max(0LL, x2 - x1), std::max(0LL, y2 - y1)};
}

bool contains(const Rect &outer, const Rect &inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

int clampInt(long long v) { return (int)std::max<long long>(INT_MIN / 2, std::min<long long>(INT_MAX / 2, v)); }

/* An overflow clip region met by a walk: its visible rectangle (clipped by
 * the enclosing regions), document coordinates. */
struct Region {
    Rect clip;
};

/* One painted item: its origin (scroll offsets of enclosing overflow boxes
 * applied), absolute position and the rectangle it covers (clipped to its
 * region), all recorded when the layers were collected. */
struct Entry {
    int originX, originY;
    HtmlDisplayItem *item;
    int region; /* index into the layers' regions, -1 outside any */
    int layer;  /* paint layer (HtmlPaint_layer) */
    long long absX, absY;
    Rect rect;
};

HtmlNode *elementOf(HtmlNode *node) { return node != nullptr && node->isText() ? node->parent : node; }

const HtmlComputed *computedOf(HtmlNode *node)
{
    HtmlNode *e = elementOf(node);
    return e != nullptr ? static_cast<const HtmlComputed *>(e->computed) : nullptr;
}

/* The values a BOX paints with: the node's current ones when the item was
 * drawn with the node's own style (a repaint-only restyle keeps the item),
 * else the item's own (implicit table parts carry values of their own). */
const HtmlComputed *boxComputed(const HtmlDisplayItem *item)
{
    HtmlNode *node = item->node;
    if (node != nullptr && node->computed != nullptr &&
        (item->b.computed == node->computed || item->b.computed == node->previousComputed)) {
        return static_cast<const HtmlComputed *>(node->computed);
    }
    return item->b.computed;
}

/* Walks a display list in order with the vertical window [ymin, ymax)
 * (none when both are negative), appending the overflow regions it meets
 * to regions. Inside a region the content moves by the overflow box's
 * scroll offsets, and the window applies to the moved positions.
 * visit(item, originX, originY, region) gets every TEXT, LINE, BOX, IMAGE
 * and WINDOW item of blocks that are not skipped; it tests the window. */
template <typename F>
void walkList(const HtmlCanvas *canvas, int scrollX, int scrollY, long long ymin, long long ymax,
              std::vector<Region> &regions, const std::vector<HtmlDrawSpan> *spans, F &&visit)
{
    struct Visitor {
        F &visit;
        const bool window;
        const long long ymin, ymax;
        std::vector<Region> &regions;
        std::vector<int> open; /* indexes into regions, innermost last */

        bool skipBlock(long long top, long long bottom, long long sy) const
        {
            return window && (bottom - sy < ymin || top - sy >= ymax);
        }
        HtmlWalkStep openRegion(HtmlDisplayItem *item, const HtmlWalkAt &at)
        {
            Region r;
            r.clip = Rect{at.originX + item->x - at.scrollX, at.originY + item->y - at.scrollY, item->v.width,
                          item->v.height};
            if (!open.empty()) r.clip = intersect(r.clip, regions[(size_t)open.back()].clip);
            regions.push_back(r);
            open.push_back((int)regions.size() - 1);
            return HtmlWalkStep::Next;
        }
        void closeRegion(HtmlDisplayItem *) { open.pop_back(); }
        HtmlWalkStep item(HtmlDisplayItem *item, const HtmlWalkAt &at)
        {
            visit(item, clampInt(at.originX - at.scrollX), clampInt(at.originY - at.scrollY),
                  open.empty() ? -1 : open.back());
            return HtmlWalkStep::Next;
        }
    } visitor{visit, !(ymin < 0 && ymax < 0), ymin, ymax, regions, {}};
    HtmlDrawWalk(canvas, scrollX, scrollY, visitor, spans);
}

Rect itemRect(const HtmlDisplayItem *item, int ox, int oy)
{
    int x, y, w, h;
    HtmlDrawItemGeometry(item, ox, oy, &x, &y, &w, &h);
    return Rect{x, y, w, h};
}

bool sideStyled(const HtmlComputed *c, int styleProperty)
{
    int s = c->value[styleProperty];
    return s != CSS_CONST_NONE && s != CSS_CONST_HIDDEN && s != 0;
}

int sideWidth(const HtmlComputed *c, int styleProperty, int widthProperty)
{
    return sideStyled(c, styleProperty) ? std::max(0, c->value[widthProperty]) : 0;
}

bool hasImage(const HtmlComputed *c, int property, std::string *url = nullptr)
{
    auto it = c->image.find(property);
    if (it == c->image.end() || it->second.empty() || it->second == "none") return false;
    if (url != nullptr) *url = it->second;
    return true;
}

bool hasColour(const std::string &name) { return !name.empty() && name != "transparent"; }

bool outlined(const HtmlComputed *c)
{
    return sideStyled(c, CSS_PROPERTY_OUTLINE_STYLE) && c->value[CSS_PROPERTY_OUTLINE_WIDTH] > 0;
}

/* A BOX that paints nothing: no border, outline, background colour or image. */
bool boxInvisible(const HtmlComputed *c)
{
    if (c == nullptr) return true;
    static const int sides[4][2] = {{CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_TOP_WIDTH},
                                    {CSS_PROPERTY_BORDER_RIGHT_STYLE, CSS_PROPERTY_BORDER_RIGHT_WIDTH},
                                    {CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_BOTTOM_WIDTH},
                                    {CSS_PROPERTY_BORDER_LEFT_STYLE, CSS_PROPERTY_BORDER_LEFT_WIDTH}};
    for (const auto &s : sides) {
        if (sideWidth(c, s[0], s[1]) > 0) return false;
    }
    return !outlined(c) && !hasImage(c, CSS_PROPERTY_BACKGROUND_IMAGE) && !hasColour(c->backgroundColor);
}

bool decorated(const HtmlComputed *c)
{
    int d = c != nullptr ? c->value[CSS_PROPERTY_TEXT_DECORATION] : 0;
    return d == CSS_CONST_UNDERLINE || d == CSS_CONST_OVERLINE || d == CSS_CONST_LINE_THROUGH;
}

int layerOfItem(const HtmlDisplayItem *item)
{
    HtmlNode *e = elementOf(item->node);
    if (e == nullptr) return 0;
    const HtmlStackingContext *context = e->stacking;
    const HtmlComputed *c = static_cast<const HtmlComputed *>(e->computed);
    bool inlineDisplay = c != nullptr && c->value[CSS_PROPERTY_DISPLAY] == CSS_CONST_INLINE;
    return HtmlPaint_layer(item->type, inlineDisplay, context != nullptr && context->node == e, context);
}

XColor *colourOf(HtmlWidget *w, const std::string &name)
{
    if (!hasColour(name) || w->computed == nullptr) return nullptr;
    auto &colours = w->computed->colours;
    auto it = colours.find(name);
    if (it == colours.end()) {
        std::string key = name;
        for (char &ch : key) ch = (char)tolower((unsigned char)ch);
        it = colours.find(key);
        if (it == colours.end()) return nullptr;
    }
    return it->second;
}

} // namespace

/* The entries in paint order: by layer, in list order within a layer. A
 * page has three layers per float, and only the few entries in view are
 * kept, so they are sorted rather than filed into a vector per layer. */
struct HtmlPaintLayers {
    int id = 0;
    std::vector<Entry> entries;
    std::vector<Region> regions;
};

/* Paint state kept in the widget between runs. The spans of the document
 * list (HtmlDrawSpans) let the walks for snapshots and repaints pass over
 * the parts of a long page out of view without reading their items: made
 * by the first walk after a layout, dropped when the list changes. */
struct HtmlPaintState {
    HtmlPaintLayers *snapshot = nullptr;
    std::vector<std::string> scrollbars; /* scrollbar windows placed last */
    const HtmlCanvas *spansOf = nullptr; /* the list the spans are of, null when none */
    std::vector<HtmlDrawSpan> spans;
};

namespace {

HtmlPaintState *paintState(HtmlWidget *w)
{
    /* A widget being deleted makes no new state (its nodes may still be
     * freed after the engine let go of everything). */
    if (w->paint == nullptr && !w->deleted) w->paint = new (std::nothrow) HtmlPaintState;
    return w->paint;
}

/* Sorts the items of the document list within [ymin, ymax) into layers;
 * with an id each item gains a reference and the stamp. */
void collectLayers(HtmlWidget *w, HtmlPaintLayers *layers, long long ymin, long long ymax)
{
    if (w->canvas == nullptr) return;
    /* A list being laid out (read by a callback of the layout) is walked
     * whole: it changes until the layout ends. */
    const std::vector<HtmlDrawSpan> *spans = nullptr;
    HtmlPaintState *ps = w->layoutRunning ? nullptr : paintState(w);
    if (ps != nullptr) {
        if (ps->spansOf != w->canvas) {
            HtmlDrawSpans(w->canvas, ps->spans);
            ps->spansOf = w->canvas;
        }
        spans = &ps->spans;
    }
    walkList(w->canvas, w->scrollX, w->scrollY, ymin, ymax, layers->regions, spans,
             [&](HtmlDisplayItem *item, int ox, int oy, int region) {
                 Rect r = itemRect(item, ox, oy);
                 if (r.bottom() <= ymin || r.y >= ymax) return;
                 if (region >= 0) {
                     r = intersect(r, layers->regions[(size_t)region].clip);
                     if (r.empty()) return;
                 }
                 if (item->type == HTML_ITEM_BOX && boxInvisible(boxComputed(item))) return;
                 if (item->type == HTML_ITEM_LINE && !decorated(computedOf(item->node))) return;
                 if (layers->id != 0) {
                     HtmlDrawItemRetain(item);
                     item->stamp = layers->id;
                 }
                 int layer = std::max(0, layerOfItem(item));
                 layers->entries.push_back(Entry{ox, oy, item, region, layer, (long long)ox + item->x,
                                                 (long long)oy + item->y, r});
             });
    std::stable_sort(layers->entries.begin(), layers->entries.end(),
                     [](const Entry &a, const Entry &b) { return a.layer < b.layer; });
}

/* The element whose background is the document's: the root's when it has
 * one, else the body's; null when neither has. */
HtmlNode *backgroundNode(HtmlWidget *w)
{
    HtmlNode *root = w->root;
    auto paints = [](HtmlNode *n) {
        const HtmlComputed *c = n != nullptr ? static_cast<const HtmlComputed *>(n->computed) : nullptr;
        return c != nullptr && (hasColour(c->backgroundColor) || hasImage(c, CSS_PROPERTY_BACKGROUND_IMAGE));
    };
    if (paints(root)) return root;
    if (root != nullptr && root->children.size() > 1 && paints(root->children[1])) return root->children[1];
    return nullptr;
}

/* Where drawing goes: document point (X, Y) lands at (X - dx, Y - dy) of
 * the drawable, whose size is dw x dh. */
struct Target {
    Drawable d;
    long long dx, dy;
    int dw, dh;
    Rect bounds() const { return Rect{dx, dy, dw, dh}; }
};

struct Outline {
    Rect box;
    int width;
    unsigned long pixel;
};

struct Painter {
    HtmlWidget *w;
    Display *display;
    GC gc;
    Target main;
    const HtmlPaintLayers *layers = nullptr;
    HtmlNode *bgNode = nullptr;
    std::map<std::string, HtmlImage *> *images = nullptr;
    std::vector<Outline> outlines;
    /* The overflow region being painted and its pixmap (None until an item
     * crosses the region's edge). */
    int region = -1;
    Pixmap regionPixmap = None;
    Target regionTarget{};
    const HtmlXlib *X = JovhtmlP_xlib();

    void fill(const Target &t, const Rect &r, unsigned long pixel)
    {
        Rect c = intersect(r, t.bounds());
        if (c.empty()) return;
        X->setForeground(display, gc, pixel);
        X->fillRectangle(display, t.d, gc, (int)(c.x - t.dx), (int)(c.y - t.dy), (unsigned)c.w, (unsigned)c.h);
    }

    void polygon(const Target &t, const int pts[8], unsigned long pixel)
    {
        long long minX = LLONG_MAX, minY = LLONG_MAX, maxX = LLONG_MIN, maxY = LLONG_MIN;
        XPoint xp[4];
        for (int i = 0; i < 4; i++) {
            long long px = (long long)pts[2 * i] - t.dx, py = (long long)pts[2 * i + 1] - t.dy;
            minX = std::min(minX, px), maxX = std::max(maxX, px);
            minY = std::min(minY, py), maxY = std::max(maxY, py);
            xp[i].x = (short)std::max<long long>(-POLY_MARGIN, std::min<long long>(t.dw + POLY_MARGIN, px));
            xp[i].y = (short)std::max<long long>(-POLY_MARGIN, std::min<long long>(t.dh + POLY_MARGIN, py));
        }
        if (maxX < 0 || maxY < 0 || minX >= t.dw || minY >= t.dh) return;
        X->setForeground(display, gc, pixel);
        X->fillPolygon(display, t.d, gc, xp, 4, Convex, CoordModeOrigin);
    }

    HtmlImage *imageFor(const std::string &url)
    {
        auto it = images->find(url);
        return it != images->end() ? it->second : nullptr;
    }

    /* Draws the image at (ix, iy), repeated as asked, within area. */
    void tile(const Target &t, HtmlImage *image, long long ix, long long iy, bool repeatX, bool repeatY,
              const Rect &area)
    {
        int iw = 0, ih = 0;
        Tk_Image tk = HtmlImage_tkImage(image, &iw, &ih);
        if (tk == nullptr || iw <= 0 || ih <= 0) return; /* a zero-size image paints nothing */
        Rect clip = intersect(area, t.bounds());
        if (clip.empty()) return;
        Pixmap pixmap = HtmlImage_pixmap(image);
        int tw = iw, th = ih;
        const bool inPieces = HtmlImage_inPieces(image);
        if (!inPieces && repeatX && repeatY && clip.w > 2LL * iw && clip.h > 2LL * ih) {
            /* A larger pre-tiled copy makes fewer copies. */
            int bw = 0, bh = 0;
            if (pixmap != 0) {
                Pixmap big = HtmlImage_tilePixmap(image, &bw, &bh);
                if (big != 0 && bw > 0 && bh > 0) pixmap = big, tw = bw, th = bh;
            } else {
                Tk_Image big = HtmlImage_tileImage(image, &bw, &bh);
                if (big != nullptr && bw > 0 && bh > 0) tk = big, tw = bw, th = bh;
            }
        }
        long long x0 = repeatX ? HtmlPaint_tileStart(ix, clip.x, tw) : ix;
        long long y0 = repeatY ? HtmlPaint_tileStart(iy, clip.y, th) : iy;
        long long x1 = repeatX ? clip.right() : ix + 1;
        long long y1 = repeatY ? clip.bottom() : iy + 1;
        for (long long ty = y0; ty < y1; ty += th) {
            for (long long tx = x0; tx < x1; tx += tw) {
                Rect sub = intersect(Rect{tx, ty, tw, th}, clip);
                if (sub.empty()) continue;
                int sx = (int)(sub.x - tx), sy = (int)(sub.y - ty);
                int dx = (int)(sub.x - t.dx), dy = (int)(sub.y - t.dy);
                if (inPieces) {
                    HtmlImage_drawPart(image, sx, sy, (int)sub.w, (int)sub.h, t.d, dx, dy);
                } else if (pixmap != 0) {
                    X->copyArea(display, pixmap, t.d, gc, sx, sy, (unsigned)sub.w, (unsigned)sub.h, dx, dy);
                } else {
                    Tk_RedrawImage(tk, sx, sy, (int)sub.w, (int)sub.h, t.d, dx, dy);
                }
            }
        }
    }

    /* Background colour and image of c over the border box `box` with the
     * padding box `padding`. */
    void background(const Target &t, const HtmlComputed *c, const Rect &box, const Rect &padding)
    {
        if (XColor *bg = colourOf(w, c->backgroundColor)) fill(t, box, bg->pixel);
        std::string url;
        if (!hasImage(c, CSS_PROPERTY_BACKGROUND_IMAGE, &url)) return;
        HtmlImage *image = imageFor(url);
        int iw = 0, ih = 0;
        if (image == nullptr || HtmlImage_tkImage(image, &iw, &ih) == nullptr || iw <= 0 || ih <= 0) return;
        Rect ref = padding;
        if (c->value[CSS_PROPERTY_BACKGROUND_ATTACHMENT] == CSS_CONST_FIXED) {
            ref = Rect{w->scrollX, w->scrollY, Tk_Width(w->tkwin), Tk_Height(w->tkwin)};
        }
        auto position = [&](int property, unsigned mask, long long extent, int size) -> long long {
            long long v = c->value[property];
            if (c->percent & mask) return (extent - size) * v / 10000;
            return v;
        };
        long long ix = ref.x + position(CSS_PROPERTY_BACKGROUND_POSITION_X, 0x100000, ref.w, iw);
        long long iy = ref.y + position(CSS_PROPERTY_BACKGROUND_POSITION_Y, 0x200000, ref.h, ih);
        int repeat = c->value[CSS_PROPERTY_BACKGROUND_REPEAT];
        bool rx = repeat == CSS_CONST_REPEAT || repeat == CSS_CONST_REPEAT_X;
        bool ry = repeat == CSS_CONST_REPEAT || repeat == CSS_CONST_REPEAT_Y;
        tile(t, image, ix, iy, rx, ry, padding);
    }

    void paintBox(const Target &t, const HtmlDisplayItem *item, int ox, int oy)
    {
        const HtmlComputed *c = boxComputed(item);
        if (c == nullptr) return;
        long long x = (long long)ox + item->x, y = (long long)oy + item->y;
        int W = item->b.width, H = item->b.height;
        int T = sideWidth(c, CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_TOP_WIDTH);
        int R = sideWidth(c, CSS_PROPERTY_BORDER_RIGHT_STYLE, CSS_PROPERTY_BORDER_RIGHT_WIDTH);
        int B = sideWidth(c, CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_BOTTOM_WIDTH);
        int L = sideWidth(c, CSS_PROPERTY_BORDER_LEFT_STYLE, CSS_PROPERTY_BORDER_LEFT_WIDTH);
        if (item->b.flags & HTML_BOX_LEFT_OPEN) L = 0;
        if (item->b.flags & HTML_BOX_RIGHT_OPEN) R = 0;
        Rect box{x, y, W, H};
        /* The document background already painted this element's background
         * over the whole canvas. */
        if (elementOf(item->node) != bgNode || bgNode == nullptr) {
            background(t, c, box, Rect{x + L, y + T, (long long)W - L - R, (long long)H - T - B});
        }
        static const int colours[4] = {CSS_PROPERTY_BORDER_TOP_COLOR, CSS_PROPERTY_BORDER_RIGHT_COLOR,
                                       CSS_PROPERTY_BORDER_BOTTOM_COLOR, CSS_PROPERTY_BORDER_LEFT_COLOR};
        const int widths[4] = {T, R, B, L};
        for (int side = 0; side < 4; side++) {
            if (widths[side] <= 0) continue;
            auto it = c->borderColor.find(colours[side]);
            XColor *colour = it != c->borderColor.end() ? colourOf(w, it->second) : nullptr;
            if (colour == nullptr) continue;
            int pts[8];
            HtmlPaint_borderPolygon((HtmlBorderSide)side, clampInt(x), clampInt(y), W, H, T, R, B, L, pts);
            polygon(t, pts, colour->pixel);
        }
        if (outlined(c)) {
            auto it = c->borderColor.find(CSS_PROPERTY_OUTLINE_COLOR);
            XColor *colour = it != c->borderColor.end() ? colourOf(w, it->second) : nullptr;
            if (colour != nullptr) outlines.push_back(Outline{box, c->value[CSS_PROPERTY_OUTLINE_WIDTH], colour->pixel});
        }
    }

    void paintText(const Target &t, const HtmlDisplayItem *item, int ox, int oy)
    {
        HtmlFont *font = item->t.font;
        const HtmlComputed *c = computedOf(item->node);
        if (font == nullptr || font->tkfont == nullptr || c == nullptr) return;
        int length = 0;
        const char *text = HtmlDrawItemText(item, &length);
        if (length <= 0) return;
        long long x = (long long)ox + item->x, baseline = (long long)oy + item->y;
        Rect r{x, baseline - font->ascent, item->t.width, (long long)font->ascent + font->descent};
        if (intersect(r, t.bounds()).empty() || x - t.dx < SHRT_MIN || x - t.dx > SHRT_MAX) return;
        XColor *colour = colourOf(w, c->color);
        X->setForeground(display, gc, colour != nullptr ? colour->pixel : BlackPixelOfScreen(Tk_Screen(w->tkwin)));
        X->setFont(display, gc, Tk_FontId(font->tkfont));
        Tk_DrawChars(display, t.d, gc, font->tkfont, text, length, (int)(x - t.dx), (int)(baseline - t.dy));
        HtmlNode *node = item->node;
        if (node == nullptr || !node->isText() || item->t.iIndex < 0) return;
        const int start = item->t.iIndex, end = item->t.iIndex + length;
        for (const HtmlTaggedRange &range : node->tagRanges) {
            int from = std::max(start, range.from), to = std::min(end, range.to);
            if (from >= to || range.tag == nullptr) continue;
            XColor *fg = nullptr, *bg = nullptr;
            HtmlText_tagColors(range.tag, &fg, &bg);
            int offset = Tk_TextWidth(font->tkfont, text, from - start);
            int width = Tk_TextWidth(font->tkfont, text + (from - start), to - from);
            if (bg != nullptr) fill(t, Rect{x + offset, r.y, width, r.h}, bg->pixel);
            unsigned long pixel = fg != nullptr ? fg->pixel
                                  : colour != nullptr ? colour->pixel
                                                      : BlackPixelOfScreen(Tk_Screen(w->tkwin));
            X->setForeground(display, gc, pixel);
            Tk_DrawChars(display, t.d, gc, font->tkfont, text + (from - start), to - from,
                         (int)(x + offset - t.dx), (int)(baseline - t.dy));
        }
    }

    void paintLine(const Target &t, const HtmlDisplayItem *item, int ox, int oy)
    {
        const HtmlComputed *c = computedOf(item->node);
        if (c == nullptr) return;
        long long x = (long long)ox + item->x, y = (long long)oy + item->y;
        switch (c->value[CSS_PROPERTY_TEXT_DECORATION]) {
        case CSS_CONST_OVERLINE: break;
        case CSS_CONST_UNDERLINE: y += item->l.underline; break;
        case CSS_CONST_LINE_THROUGH: y += item->l.lineThrough; break;
        default: return;
        }
        XColor *colour = colourOf(w, c->color);
        fill(t, Rect{x, y, item->l.width, 1}, colour != nullptr ? colour->pixel : BlackPixelOfScreen(Tk_Screen(w->tkwin)));
    }

    void closeRegion()
    {
        if (regionPixmap != None) {
            X->copyArea(display, regionPixmap, main.d, gc, 0, 0, (unsigned)regionTarget.dw, (unsigned)regionTarget.dh,
                      (int)(regionTarget.dx - main.dx), (int)(regionTarget.dy - main.dy));
            Tk_FreePixmap(display, regionPixmap);
            regionPixmap = None;
        }
        region = -1;
    }

    /* The drawable for an entry: the main pixmap, or the pixmap of its clip
     * region once an item of the region crosses the region's edge; null
     * when the region shows nothing of the painted rectangle. */
    const Target *targetFor(const Entry &e)
    {
        if (e.region != region) {
            closeRegion();
            region = e.region;
        }
        if (region < 0) return &main;
        const Rect &clip = layers->regions[(size_t)region].clip;
        Rect visible = intersect(clip, main.bounds());
        if (visible.empty()) return nullptr;
        if (regionPixmap != None) return &regionTarget;
        Rect r = itemRect(e.item, e.originX, e.originY);
        if (e.item->type == HTML_ITEM_TEXT && e.item->t.font != nullptr && e.item->t.font->tkfont != nullptr) {
            /* Trailing spaces do not count towards crossing the edge. */
            int length = 0;
            const char *text = HtmlDrawItemText(e.item, &length);
            int keep = length;
            while (keep > 0 && (text[keep - 1] == ' ' ||
                                (keep > 1 && (unsigned char)text[keep - 2] == 0xC2 &&
                                 (unsigned char)text[keep - 1] == 0xA0))) {
                keep -= text[keep - 1] == ' ' ? 1 : 2;
            }
            if (keep < length) r.w = std::max(0LL, r.w - Tk_TextWidth(e.item->t.font->tkfont, text + keep, length - keep));
        }
        if (contains(clip, r)) return &main;
        Window win = Tk_WindowId(w->tkwin);
        regionPixmap = Tk_GetPixmap(display, win, (int)visible.w, (int)visible.h, Tk_Depth(w->tkwin));
        regionTarget = Target{regionPixmap, visible.x, visible.y, (int)visible.w, (int)visible.h};
        X->copyArea(display, main.d, regionPixmap, gc, (int)(visible.x - main.dx), (int)(visible.y - main.dy),
                  (unsigned)visible.w, (unsigned)visible.h, 0, 0);
        return &regionTarget;
    }

    void paint(const Entry &e)
    {
        const HtmlDisplayItem *item = e.item;
        if (item->type == HTML_ITEM_WINDOW) return;
        const HtmlComputed *c = computedOf(item->node);
        if (c != nullptr && c->value[CSS_PROPERTY_VISIBILITY] != CSS_CONST_VISIBLE &&
            c->value[CSS_PROPERTY_VISIBILITY] != 0) {
            return;
        }
        const Target *t = targetFor(e);
        if (t == nullptr) return;
        switch (item->type) {
        case HTML_ITEM_TEXT: paintText(*t, item, e.originX, e.originY); break;
        case HTML_ITEM_LINE: paintLine(*t, item, e.originX, e.originY); break;
        case HTML_ITEM_BOX: paintBox(*t, item, e.originX, e.originY); break;
        case HTML_ITEM_IMAGE:
            if (item->i.image != nullptr) {
                Rect r{(long long)e.originX + item->x, (long long)e.originY + item->y, item->i.width, item->i.height};
                tile(*t, item->i.image, r.x, r.y, false, false, r);
            }
            break;
        default: break;
        }
    }

    void paintOutlines()
    {
        for (const Outline &o : outlines) {
            const Rect &b = o.box;
            int ow = std::min<long long>(o.width, std::max(0LL, std::min(b.w, b.h)));
            fill(main, Rect{b.x, b.y, b.w, ow}, o.pixel);
            fill(main, Rect{b.x, b.bottom() - ow, b.w, ow}, o.pixel);
            fill(main, Rect{b.x, b.y, ow, b.h}, o.pixel);
            fill(main, Rect{b.right() - ow, b.y, ow, b.h}, o.pixel);
        }
    }
};

/* Collects the layers of [ymin, ymax) into `layers` and the background
 * images they need into `images`. Fetching an image may run the -imagecmd
 * script, which may change the document: when any was fetched the layers
 * are collected again afterwards. */
void collectWithImages(HtmlWidget *w, long long ymin, long long ymax, HtmlPaintLayers &layers,
                       std::map<std::string, HtmlImage *> &images)
{
    std::set<std::string> urls;
    std::string url;
    if (HtmlNode *bg = backgroundNode(w)) {
        if (hasImage(static_cast<const HtmlComputed *>(bg->computed), CSS_PROPERTY_BACKGROUND_IMAGE, &url))
            urls.insert(url);
    }
    collectLayers(w, &layers, ymin, ymax);
    for (const Entry &e : layers.entries) {
        if (e.item->type != HTML_ITEM_BOX) continue;
        const HtmlComputed *c = boxComputed(e.item);
        if (c != nullptr && hasImage(c, CSS_PROPERTY_BACKGROUND_IMAGE, &url)) urls.insert(url);
    }
    if (urls.empty()) return;
    layers.entries.clear();
    layers.regions.clear();
    for (const std::string &u : urls) {
        if (w->deleted || w->imageCache == nullptr) break;
        HtmlImage *image = HtmlImage_get(w->imageCache, u.c_str());
        if (image == nullptr) continue;
        int iw = HTML_AUTO, ih = HTML_AUTO;
        HtmlImage *scaled = w->options.zoom != 1.0 ? HtmlImage_scale(image, &iw, &ih, true) : nullptr;
        if (scaled != nullptr) {
            HtmlImage_release(image);
            image = scaled;
        }
        auto it = images.find(u);
        if (it != images.end()) HtmlImage_release(it->second);
        images[u] = image;
    }
    if (!w->deleted && w->tkwin != nullptr) collectLayers(w, &layers, ymin, ymax);
}

void releaseImages(std::map<std::string, HtmlImage *> &images)
{
    for (auto &[url, image] : images) HtmlImage_release(image);
    images.clear();
}

void freeLayers(HtmlPaintLayers *layers)
{
    if (layers == nullptr) return;
    if (layers->id != 0) {
        for (Entry &e : layers->entries) HtmlDrawItemRelease(e.item);
    }
    delete layers;
}

bool alive(HtmlWidget *w) { return !w->deleted && w->tkwin != nullptr; }

} // namespace

/* ---- pure helpers ---- */

void HtmlPaint_borderPolygon(HtmlBorderSide side, int x, int y, int w, int h, int t, int r, int b, int l,
                             int p[8])
{
    const int X = x, Y = y, X2 = x + w, Y2 = y + h;
    switch (side) {
    case HtmlBorderSide::Top: {
        const int v[8] = {X, Y, X + l, Y + t, X2 - r, Y + t, X2, Y};
        memcpy(p, v, sizeof v);
        break;
    }
    case HtmlBorderSide::Left: {
        const int v[8] = {X, Y, X + l, Y + t, X + l, Y2 - b, X, Y2};
        memcpy(p, v, sizeof v);
        break;
    }
    case HtmlBorderSide::Bottom: {
        const int v[8] = {X, Y2, X + l, Y2 - b, X2 - r, Y2 - b, X2, Y2};
        memcpy(p, v, sizeof v);
        break;
    }
    case HtmlBorderSide::Right: {
        const int v[8] = {X2, Y, X2 - r, Y + t, X2 - r, Y2 - b, X2, Y2};
        memcpy(p, v, sizeof v);
        break;
    }
    }
}

int HtmlPaint_layer(int itemType, bool displayInline, bool contextRoot, const HtmlStackingContext *context)
{
    if (context == nullptr) return 0;
    switch (itemType) {
    case HTML_ITEM_TEXT: return context->iInline;
    case HTML_ITEM_BOX:
    case HTML_ITEM_LINE:
    case HTML_ITEM_IMAGE:
        if (displayInline) return context->iInline;
        return contextRoot ? context->iOwn : context->iBlock;
    default: return 0;
    }
}

long long HtmlPaint_tileStart(long long origin, long long areaStart, int size)
{
    if (size <= 0 || origin <= areaStart) {
        if (size <= 0) return origin;
        return origin + (areaStart - origin) / size * size;
    }
    long long steps = (origin - areaStart + size - 1) / size;
    return origin - steps * size;
}

void HtmlPaint_wrapViewport(int x, int y, int currentX, int currentY, int *windowX, int *windowY, bool *damageAll)
{
    /* The distance the window moves: a jump back to the start of a band
     * brings in content the window never showed, so all is repainted. */
    int mx = x % WRAP, my = y % WRAP;
    long long dx = -(long long)mx - currentX, dy = -(long long)my - currentY;
    *damageAll = dx < -20000 || dx > 20000 || dy < -20000 || dy > 20000;
    *windowX = -mx;
    *windowY = -my;
}

/* ---- snapshots ---- */

HtmlPaintLayers *HtmlDrawSnapshot(HtmlWidget *w)
{
    auto *s = new (std::nothrow) HtmlPaintLayers;
    if (s == nullptr) return nullptr;
    s->id = ++w->passNumber;
    if (s->id == 0) s->id = ++w->passNumber;
    if (alive(w)) collectLayers(w, s, w->scrollY, (long long)w->scrollY + Tk_Height(w->tkwin));
    return s;
}

HtmlPaintLayers *HtmlDrawSnapshotEmpty() { return new (std::nothrow) HtmlPaintLayers; }

void HtmlDrawSnapshotFree(HtmlWidget *, HtmlPaintLayers *snapshot) { freeLayers(snapshot); }

void HtmlDrawSnapshotDamage(HtmlWidget *w, HtmlPaintLayers *old, HtmlPaintLayers **newSnapshot)
{
    if (newSnapshot != nullptr) *newSnapshot = nullptr;
    if (!alive(w)) return;
    auto *now = new (std::nothrow) HtmlPaintLayers;
    if (now == nullptr) {
        HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
        return;
    }
    collectLayers(w, now, w->scrollY, (long long)w->scrollY + Tk_Height(w->tkwin));
    HtmlPaintLayers none;
    if (old == nullptr) old = &none;
    std::vector<const Entry *> a, b;
    for (const Entry &e : old->entries) a.push_back(&e);
    for (const Entry &e : now->entries) b.push_back(&e);
    bool any = false;
    long long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    auto damage = [&](const Entry &e, bool current) {
        if (current && e.item->type == HTML_ITEM_WINDOW && e.item->node != nullptr &&
            e.item->node->replacement != nullptr) {
            /* Placed again by the repaint that follows. */
            e.item->node->replacement->placedX = OUT_OF_SIGHT;
            e.item->node->replacement->placedY = OUT_OF_SIGHT;
        }
        if (e.rect.empty()) return;
        if (!any) {
            x1 = e.rect.x, y1 = e.rect.y, x2 = e.rect.right(), y2 = e.rect.bottom();
            any = true;
        } else {
            x1 = std::min(x1, e.rect.x), y1 = std::min(y1, e.rect.y);
            x2 = std::max(x2, e.rect.right()), y2 = std::max(y2, e.rect.bottom());
        }
    };
    auto same = [](const Entry &o, const Entry &n) {
        if (o.absX != n.absX || o.absY != n.absY) return false;
        if (o.item == n.item) return true;
        const HtmlDisplayItem *p = o.item, *q = n.item;
        if (p->type != q->type || o.originX != n.originX || o.originY != n.originY) return false;
        switch (p->type) {
        case HTML_ITEM_TEXT:
            return p->t.width == q->t.width && p->t.font == q->t.font && p->t.text == q->t.text &&
                   p->t.length == q->t.length;
        case HTML_ITEM_LINE:
            return p->l.width == q->l.width && p->l.underline == q->l.underline &&
                   p->l.lineThrough == q->l.lineThrough;
        case HTML_ITEM_IMAGE:
            return p->i.width == q->i.width && p->i.height == q->i.height && p->i.image == q->i.image;
        default: return false;
        }
    };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const Entry &o = *a[i], &n = *b[j];
        if (same(o, n)) {
            /* The new entry's node is in the current list, so alive. */
            HtmlNode *node = n.item->node;
            if (old->id != 0 && node != nullptr && node->passStamp == old->id) damage(n, true);
            i++, j++;
        } else if (old->id != 0 && n.item->stamp == old->id) {
            damage(o, false);
            i++;
        } else {
            damage(n, true);
            j++;
        }
    }
    for (; i < a.size(); i++) damage(*a[i], false);
    for (; j < b.size(); j++) damage(*b[j], true);
    if (any) {
        HtmlWidget_damageArea(w, clampInt(x1 - w->scrollX - 1), clampInt(y1 - w->scrollY - 1), clampInt(x2 - x1 + 1),
                              clampInt(y2 - y1 + 1));
    }
    if (newSnapshot != nullptr) *newSnapshot = now;
    else freeLayers(now);
}

void HtmlPaint_takeSnapshot(HtmlWidget *w)
{
    HtmlPaintState *ps = paintState(w);
    if (ps == nullptr) return;
    if (w->snapshotHeld && ps->snapshot != nullptr) return;
    freeLayers(ps->snapshot); /* one left behind when the held flag was cleared */
    ps->snapshot = nullptr;
    if (!w->snapshotHeld) ps->snapshot = alive(w) ? HtmlDrawSnapshot(w) : HtmlDrawSnapshotEmpty();
    if (!alive(w)) w->passNumber++;
    if (ps->snapshot == nullptr) ps->snapshot = HtmlDrawSnapshotEmpty();
    w->snapshotHeld = true;
}

void HtmlPaint_emptySnapshot(HtmlWidget *w)
{
    HtmlPaintState *ps = paintState(w);
    if (ps == nullptr) return;
    freeLayers(ps->snapshot);
    ps->snapshot = HtmlDrawSnapshotEmpty();
    if (!w->snapshotHeld) w->passNumber++;
    w->snapshotHeld = true;
}

void HtmlPaint_compareSnapshot(HtmlWidget *w)
{
    HtmlPaintState *ps = paintState(w);
    if (ps == nullptr) return;
    HtmlPaintLayers *old = ps->snapshot;
    ps->snapshot = nullptr;
    if (w->snapshotHeld) HtmlDrawSnapshotDamage(w, old, nullptr);
    freeLayers(old);
    w->snapshotHeld = false;
    HtmlDrawPlaceWindows(w);
}

void HtmlPaint_dropSnapshot(HtmlWidget *w)
{
    if (w->paint != nullptr) {
        freeLayers(w->paint->snapshot);
        w->paint->snapshot = nullptr;
    }
    w->snapshotHeld = false;
}

void HtmlPaint_listChanged(HtmlWidget *w)
{
    if (w->paint == nullptr) return;
    w->paint->spansOf = nullptr;
    w->paint->spans.clear();
}

void HtmlDraw_destroy(HtmlWidget *w)
{
    if (w->paint == nullptr) return;
    freeLayers(w->paint->snapshot);
    delete w->paint;
    w->paint = nullptr;
}

/* ---- painting ---- */

Pixmap HtmlDrawGetPixmap(HtmlWidget *w, int x, int y, int width, int height, bool placeWindows)
{
    const HtmlXlib *X = JovhtmlP_xlib();
    if (!alive(w) || width <= 0 || height <= 0 || X == nullptr) return None;
    HtmlPreserve keep(w);
    /* Deferred lines in the region are laid out first. */
    HtmlLazy_need(w, (long long)y + height);
    if (!alive(w)) {
        return None;
    }
    std::map<std::string, HtmlImage *> images;
    HtmlPaintLayers layers;
    collectWithImages(w, y, (long long)y + height, layers, images);
    if (!alive(w)) {
        releaseImages(images);
        return None;
    }
    Tk_MakeWindowExist(w->tkwin);
    Display *display = Tk_Display(w->tkwin);
    HtmlXErrorTrap trap(display);
    Pixmap pixmap = Tk_GetPixmap(display, Tk_WindowId(w->tkwin), width, height, Tk_Depth(w->tkwin));
    GC gc = X->createGC(display, pixmap, 0, nullptr);
    Painter p{w, display, gc, Target{pixmap, x, y, width, height}, nullptr, nullptr, nullptr, {}};
    p.images = &images;
    p.bgNode = backgroundNode(w);
    const HtmlComputed *bgc = p.bgNode != nullptr ? static_cast<const HtmlComputed *>(p.bgNode->computed) : nullptr;
    if (bgc == nullptr || colourOf(w, bgc->backgroundColor) == nullptr) {
        XColor *white = Tk_GetColor(nullptr, w->tkwin, Tk_GetUid("white"));
        p.fill(p.main, p.main.bounds(), white != nullptr ? white->pixel : WhitePixelOfScreen(Tk_Screen(w->tkwin)));
        if (white != nullptr) Tk_FreeColor(white);
    }
    if (bgc != nullptr) {
        Rect canvas{0, 0, std::max(w->canvasWidth, Tk_Width(w->tkwin)), std::max(w->canvasHeight, Tk_Height(w->tkwin))};
        p.background(p.main, bgc, canvas, canvas);
    }
    p.layers = &layers;
    for (const Entry &e : layers.entries) p.paint(e);
    p.closeRegion();
    p.paintOutlines();
    X->freeGC(display, gc);
    releaseImages(images);
    if (placeWindows) HtmlDrawPlaceWindows(w);
    return pixmap;
}

void HtmlDrawRepair(HtmlWidget *w, int x, int y, int width, int height, bool placeWindows)
{
    if (!alive(w) || !Tk_IsMapped(w->tkwin)) return;
    if (!w->canvasValid && w->options.enablelayout && w->root != nullptr) {
        /* The list is being rebuilt (a change is waiting for its layout):
         * repaint once it is there rather than from items that may name
         * freed nodes. */
        HtmlWidget_damageArea(w, x, y, width, height);
        HtmlWidget_setFlags(w, HTML_LAYOUT);
        return;
    }
    HtmlPreserve keep(w);
    Tk_MakeWindowExist(w->tkwin);
    Tk_MakeWindowExist(w->docwin);
    if (width > 0 && height > 0) {
        Display *display = Tk_Display(w->tkwin);
        Pixmap pixmap = HtmlDrawGetPixmap(w, x + w->scrollX, y + w->scrollY, width, height, false);
        const HtmlXlib *X = JovhtmlP_xlib();
        if (pixmap != None && alive(w)) {
            Window doc = Tk_WindowId(w->docwin);
            GC gc = X->createGC(display, doc, 0, nullptr);
            X->copyArea(display, pixmap, doc, gc, 0, 0, (unsigned)width, (unsigned)height, x - Tk_X(w->docwin),
                      y - Tk_Y(w->docwin));
            X->freeGC(display, gc);
        }
        if (pixmap != None) Tk_FreePixmap(display, pixmap);
    }
    if (placeWindows && alive(w)) HtmlDrawPlaceWindows(w);
}

void HtmlDrawSetViewport(HtmlWidget *w, int x, int y)
{
    if (!alive(w)) return;
    w->scrollX = x;
    w->scrollY = y;
    if (w->computed != nullptr && w->computed->fixedContent) {
        /* Fixed content is drawn relative to the view: every scroll moves
         * the document window between two positions and repaints it all. */
        Tk_MoveWindow(w->docwin, 0, Tk_Y(w->docwin) <= -5000 ? 0 : -10000);
        HtmlWidget_damageArea(w, 0, 0, 100000, 100000);
    } else {
        int nx, ny;
        bool damageAll;
        HtmlPaint_wrapViewport(x, y, Tk_X(w->docwin), Tk_Y(w->docwin), &nx, &ny, &damageAll);
        if (damageAll) HtmlWidget_damageArea(w, 0, 0, 100000, 100000);
        Tk_MoveWindow(w->docwin, nx, ny);
    }
    HtmlDrawPlaceWindows(w);
}

/* ---- windows ---- */

namespace {

struct WindowPlace {
    Tk_Window win;
    HtmlReplacement *replacement; /* null for a scrollbar */
    long long x, y, w, h;         /* viewport coordinates */
};

/* Whether the window's parent is the widget window or one of its
 * ancestors (Tk can then keep it placed relative to the widget). */
bool parentEncloses(HtmlWidget *w, Tk_Window win)
{
    Tk_Window parent = Tk_Parent(win);
    for (Tk_Window a = w->tkwin; a != nullptr; a = Tk_IsTopLevel(a) ? nullptr : Tk_Parent(a)) {
        if (a == parent) return true;
    }
    return false;
}

/* Moves a window to viewport position (x, y) with its parent wherever it
 * is: the widget window, the document window or an ancestor of the widget.
 * A window elsewhere in the hierarchy is left alone. */
void moveWindow(HtmlWidget *w, Tk_Window win, int x, int y, int width, int height)
{
    if (Tk_Parent(win) == w->docwin) {
        Tk_MoveResizeWindow(win, x - Tk_X(w->docwin), y - Tk_Y(w->docwin), width, height);
    } else if (parentEncloses(w, win)) {
        Tk_MaintainGeometry(win, w->tkwin, x, y, width, height);
    }
}

void hideWindow(HtmlWidget *w, Tk_Window win)
{
    Tk_Window parent = Tk_Parent(win);
    if (parent == w->tkwin || parent == w->docwin) {
        Tk_MoveWindow(win, OUT_OF_SIGHT, OUT_OF_SIGHT);
    } else if (parentEncloses(w, win)) {
        Tk_UnmaintainGeometry(win, w->tkwin);
    } else {
        return;
    }
    if (Tk_IsMapped(win)) Tk_UnmapWindow(win);
}

/* Windows kept by Tk_MaintainGeometry are mapped by it. */
bool mayMap(HtmlWidget *w, Tk_Window win)
{
    Tk_Window parent = Tk_Parent(win);
    return parent == w->tkwin || parent == w->docwin;
}

/* The live window a replacement names (null once it was destroyed). */
Tk_Window liveWindow(HtmlWidget *w, HtmlReplacement *r)
{
    if (r == nullptr || r->win == nullptr || r->value == nullptr) return nullptr;
    Tk_Window win = Tk_NameToWindow(nullptr, Tcl_GetString(r->value), w->tkwin);
    return win == r->win ? win : nullptr;
}

} // namespace

void HtmlDrawPlaceWindows(HtmlWidget *w)
{
    if (!alive(w) || w->canvas == nullptr || !w->canvasValid || !Tk_IsMapped(w->tkwin)) return;
    HtmlPaintState *ps = paintState(w);
    if (ps == nullptr) return;
    /* Without a WINDOW item or an overflow scroll record anywhere, and none
     * placed before, the walk would find nothing and hide nothing: a long
     * page of text is not walked for it. */
    if (HtmlDrawLiveWindowItems() == 0 && HtmlLayout_liveScrollRecords() == 0 && w->placedReplacements == nullptr &&
        ps->scrollbars.empty()) {
        return;
    }
    const long long top = w->scrollY, bottom = top + Tk_Height(w->tkwin);
    std::vector<WindowPlace> wanted;
    std::vector<std::string> barNames;
    std::vector<Region> regions;
    walkList(w->canvas, w->scrollX, w->scrollY, top, bottom, regions, nullptr,
             [&](HtmlDisplayItem *item, int ox, int oy, int region) {
                 HtmlNode *node = item->node;
                 if (node == nullptr) return;
                 if (item->type == HTML_ITEM_WINDOW) {
                     Tk_Window win = liveWindow(w, node->replacement);
                     if (win == nullptr) return;
                     Rect r{(long long)ox + item->x, (long long)oy + item->y, item->w.width, item->w.height};
                     if (region >= 0) r = intersect(r, regions[(size_t)region].clip);
                     if (r.bottom() <= top || r.y >= bottom) return;
                     wanted.push_back({win, node->replacement, r.x - w->scrollX, r.y - w->scrollY, r.w, r.h});
                 } else if (item->type == HTML_ITEM_BOX && node->scroll != nullptr) {
                     const HtmlComputed *c = boxComputed(item);
                     if (c == nullptr) return;
                     HtmlNodeScroll *s = node->scroll;
                     long long x = (long long)ox + item->x - w->scrollX, y = (long long)oy + item->y - w->scrollY;
                     int W = item->b.width, H = item->b.height;
                     int T = sideWidth(c, CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_TOP_WIDTH);
                     int R = sideWidth(c, CSS_PROPERTY_BORDER_RIGHT_STYLE, CSS_PROPERTY_BORDER_RIGHT_WIDTH);
                     int B = sideWidth(c, CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_BOTTOM_WIDTH);
                     int L = sideWidth(c, CSS_PROPERTY_BORDER_LEFT_STYLE, CSS_PROPERTY_BORDER_LEFT_WIDTH);
                     bool both = s->vsb != nullptr && s->hsb != nullptr;
                     if (s->vsb != nullptr) {
                         Tk_Window bar = Tk_NameToWindow(nullptr, Tcl_GetString(s->vsb), w->tkwin);
                         if (bar != nullptr) {
                             wanted.push_back({bar, nullptr, x + W - R - SCROLLBAR, y + T, SCROLLBAR,
                                               (long long)H - T - B - (both ? SCROLLBAR : 0)});
                             barNames.push_back(Tcl_GetString(s->vsb));
                         }
                     }
                     if (s->hsb != nullptr) {
                         Tk_Window bar = Tk_NameToWindow(nullptr, Tcl_GetString(s->hsb), w->tkwin);
                         if (bar != nullptr) {
                             wanted.push_back({bar, nullptr, x + L, y + H - B - SCROLLBAR,
                                               (long long)W - L - R - (both ? SCROLLBAR : 0), SCROLLBAR});
                             barNames.push_back(Tcl_GetString(s->hsb));
                         }
                     }
                 }
             });
    auto place = [&](const WindowPlace &p) {
        if (p.w < 1 || p.h < 1) {
            hideWindow(w, p.win);
            return;
        }
        /* The X protocol carries window positions in 16 signed bits and
         * sizes in 16 unsigned ones: a larger size (an overflow box under a
         * zoom of 1e10, say) wraps, to 0 at 65536, and the scrollbar's own
         * pixmap of that size is a fatal X error. Beyond 32767 a window is
         * past any screen, so it is kept there. */
        auto coord = [](long long v) { return (int)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); };
        int x = coord(p.x), y = coord(p.y), width = coord(p.w), height = coord(p.h);
        bool moved = p.replacement == nullptr || p.replacement->placedX != x || p.replacement->placedY != y ||
                     Tk_Width(p.win) != width || Tk_Height(p.win) != height;
        if (moved || !Tk_IsMapped(p.win)) moveWindow(w, p.win, x, y, width, height);
        if (p.replacement != nullptr) {
            p.replacement->placedX = x;
            p.replacement->placedY = y;
        }
        if (!Tk_IsMapped(p.win) && mayMap(w, p.win)) Tk_MapWindow(p.win);
    };
    /* Replaced windows: the wanted ones join the placed list; the others
     * leave it and go out of sight. */
    for (const WindowPlace &p : wanted) {
        if (p.replacement == nullptr) continue;
        bool listed = false;
        for (HtmlReplacement *r = w->placedReplacements; r != nullptr && !listed; r = r->nextPlaced) listed = r == p.replacement;
        if (!listed) {
            p.replacement->nextPlaced = w->placedReplacements;
            w->placedReplacements = p.replacement;
        }
    }
    for (HtmlReplacement **link = &w->placedReplacements; *link != nullptr;) {
        HtmlReplacement *r = *link;
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](const WindowPlace &p) { return p.replacement == r; });
        if (it != wanted.end() && it->w >= 1 && it->h >= 1) {
            link = &r->nextPlaced;
            continue;
        }
        *link = r->nextPlaced;
        r->nextPlaced = nullptr;
        r->placedX = r->placedY = OUT_OF_SIGHT;
        if (Tk_Window win = liveWindow(w, r)) hideWindow(w, win);
    }
    for (const WindowPlace &p : wanted) place(p);
    /* Scrollbars of overflow boxes that left the view. */
    for (const std::string &name : ps->scrollbars) {
        if (std::find(barNames.begin(), barNames.end(), name) != barNames.end()) continue;
        Tk_Window bar = Tk_NameToWindow(nullptr, name.c_str(), w->tkwin);
        if (bar != nullptr) hideWindow(w, bar);
    }
    ps->scrollbars = std::move(barNames);
}

void HtmlDrawDamageNodeBoxes(HtmlWidget *w, HtmlNode *node)
{
    if (!alive(w) || w->canvas == nullptr || !w->canvasValid) {
        HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
        return;
    }
    std::vector<Region> regions;
    const long long top = w->scrollY, bottom = top + Tk_Height(w->tkwin);
    walkList(w->canvas, w->scrollX, w->scrollY, top, bottom, regions, nullptr,
             [&](HtmlDisplayItem *item, int ox, int oy, int) {
                 if (item->type != HTML_ITEM_BOX || item->node != node) return;
                 Rect r = itemRect(item, ox, oy);
                 HtmlWidget_damageArea(w, clampInt(r.x - w->scrollX), clampInt(r.y - w->scrollY), clampInt(r.w),
                                       clampInt(r.h));
             });
    HtmlDrawPlaceWindows(w);
}

/* ---- image of the view ---- */

int HtmlDrawImageOfView(HtmlWidget *w, Tcl_Interp *interp)
{
    HtmlPreserve keep(w);
    HtmlWidget_forceDeferred(w);
    if (!alive(w)) return TCL_ERROR;
    int width = Tk_Width(w->tkwin), height = Tk_Height(w->tkwin);
    if (!Tk_IsMapped(w->tkwin) || width <= 0 || height <= 0) {
        return Tcl_EvalEx(interp, "image create photo", -1, TCL_EVAL_GLOBAL);
    }
    Display *display = Tk_Display(w->tkwin);
    Pixmap pixmap = HtmlDrawGetPixmap(w, w->scrollX, w->scrollY, width, height, false);
    if (pixmap == None) {
        return alive(w) ? Tcl_EvalEx(interp, "image create photo", -1, TCL_EVAL_GLOBAL) : TCL_ERROR;
    }
    const HtmlXlib *X = JovhtmlP_xlib();
    XImage *ximage = X->getImage(display, pixmap, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    Tk_FreePixmap(display, pixmap);
    if (ximage == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("cannot read the view's pixels", -1));
        return TCL_ERROR;
    }
    Visual *visual = Tk_Visual(w->tkwin);
    auto shiftOf = [](unsigned long mask, int *bits) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) mask >>= 1, shift++;
        int n = 0;
        while (mask & 1) mask >>= 1, n++;
        *bits = n;
        return shift;
    };
    int rb, gb, bb;
    int rs = shiftOf(visual->red_mask, &rb), gs = shiftOf(visual->green_mask, &gb), bs = shiftOf(visual->blue_mask, &bb);
    auto channel = [](unsigned long pixel, int shift, int bits) -> unsigned char {
        if (bits <= 0) return 0;
        unsigned long v = (pixel >> shift) & ((1UL << bits) - 1);
        return (unsigned char)(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1UL << bits) - 1));
    };
    std::vector<unsigned char> rgba((size_t)width * (size_t)height * 4);
    for (int yy = 0; yy < height; yy++) {
        unsigned char *row = rgba.data() + (size_t)yy * (size_t)width * 4;
        for (int xx = 0; xx < width; xx++) {
            unsigned long pixel = ximage->f.get_pixel(ximage, xx, yy);
            row[4 * xx] = channel(pixel, rs, rb);
            row[4 * xx + 1] = channel(pixel, gs, gb);
            row[4 * xx + 2] = channel(pixel, bs, bb);
            row[4 * xx + 3] = 255;
        }
    }
    ximage->f.destroy_image(ximage);
    if (Tcl_EvalEx(interp, "image create photo", -1, TCL_EVAL_GLOBAL) != TCL_OK) return TCL_ERROR;
    Tcl_Obj *name = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(name);
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    int status = TCL_ERROR;
    if (photo != nullptr) {
        Tk_PhotoImageBlock block;
        block.pixelPtr = rgba.data();
        block.width = width;
        block.height = height;
        block.pitch = width * 4;
        block.pixelSize = 4;
        block.offset[0] = 0, block.offset[1] = 1, block.offset[2] = 2, block.offset[3] = 3;
        status = Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET);
        if (status == TCL_OK) Tcl_SetObjResult(interp, name);
    }
    Tcl_DecrRefCount(name);
    return status;
}

int HtmlWidget_cmdImage(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "");
        return TCL_ERROR;
    }
    return HtmlDrawImageOfView(w, w->interp);
}
