/*
 * htmldraw.cpp -- display-list items and their lists: creation with the
 * bounding-box bookkeeping (size-only when layout only measures), joining
 * by translation of the top-level items, ORIGIN blocks shared between the
 * layout cache and the document list, markers, the ordered walk with the
 * vertical window that painting and hit-testing use, and `_primitives`.
 *
 * A list's items form one chain; the items of an ORIGIN block sit between
 * its start and end in the same chain, so every walk is linear and ends at
 * the list's last item (a shared block's end may link on into another list).
 */
#include "htmldraw.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "htmlcomputed.h"
#include "htmllayout.h"

namespace {

constexpr int LIMIT = 100000000;
int clampInt(long long v) { return (int)std::max<long long>(-LIMIT, std::min<long long>(LIMIT, v)); }

/*
 * Items live in slabs of their own. A layout frees a page's items and makes
 * them anew; from the general heap they land wherever its free lists point,
 * so the walks over a long list (joining, painting, freeing) visit a new
 * page of memory per item or two. A slab holds SLOTS items side by side and
 * is aligned to its size, so that an item finds its slab from its address;
 * it keeps a bit per free slot and its count of live items. A slot is taken
 * at the lowest free address, so that the items a layout makes one after
 * the other (and so the chain of its list) run up through memory, where
 * the walks over the list read ahead of themselves, whichever order the
 * items before them were freed in (a relayout frees the old list while the
 * nodes still hold their box items, so most slabs keep some items and the
 * new list takes the free slots between them). A slab whose count drops to
 * zero waits as a spare for the next layout (up to SPARES of them per
 * thread; more go back to the heap), since a relayout frees the whole list
 * before it makes the next one.
 * Slabs belong to the thread that made them (a widget lives in one
 * thread). Text items with a copy of their text are larger and come from
 * the heap. Under AddressSanitizer free slots are poisoned, so a use after
 * free is still reported.
 */
constexpr size_t SLAB_BYTES = 64 * 1024;
constexpr unsigned SPARES = 64;

struct ItemPool;

constexpr size_t SLOT_BYTES = sizeof(HtmlDisplayItem);
/* words of the free-slot bits: enough for a slab of slots without header */
constexpr unsigned FREE_WORDS = unsigned((SLAB_BYTES / SLOT_BYTES + 63) / 64);

struct alignas(alignof(HtmlDisplayItem)) Slab {
    ItemPool *pool;
    Slab *prev, *next; /* in the pool's list of slabs with free slots */
    unsigned live;     /* items in use */
    unsigned scan;     /* no free slot in the words before this one */
    bool listed;
    uint64_t free[FREE_WORDS]; /* bit i of word w: slot 64 w + i is free */
};

constexpr size_t SLOTS_START = (sizeof(Slab) + SLOT_BYTES - 1) / SLOT_BYTES * SLOT_BYTES;
constexpr unsigned SLOTS = unsigned((SLAB_BYTES - SLOTS_START) / SLOT_BYTES);
static_assert(SLOTS > 100 && SLOTS <= FREE_WORDS * 64, "slab slots");

struct ItemPool {
    Slab *current = nullptr; /* the slab items are taken from */
    Slab *partial = nullptr; /* other slabs with free slots */
    Slab *spare = nullptr;   /* empty slabs, linked by next */
    unsigned spares = 0;
};

thread_local ItemPool itemPool;

/* WINDOW items alive in this thread: none means no list holds one, and
 * placing replacement windows has nothing to look for. */
thread_local long windowItems = 0;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JOVHTML_POISON_SLOTS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define JOVHTML_POISON_SLOTS 1
#endif
#ifdef JOVHTML_POISON_SLOTS
extern "C" void __asan_poison_memory_region(void const volatile *addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, size_t size);
void poisonSlot(void *slot) { __asan_poison_memory_region(slot, SLOT_BYTES); }
void unpoisonSlot(void *slot) { __asan_unpoison_memory_region(slot, SLOT_BYTES); }
#else
void poisonSlot(void *) {}
void unpoisonSlot(void *) {}
#endif

char *slotAt(Slab *slab, unsigned i) { return reinterpret_cast<char *>(slab) + SLOTS_START + (size_t)i * SLOT_BYTES; }

Slab *slabOf(void *item)
{
    return reinterpret_cast<Slab *>(reinterpret_cast<uintptr_t>(item) & ~(uintptr_t)(SLAB_BYTES - 1));
}

/* A slab with every slot free (and poisoned). */
void resetSlab(Slab *slab, ItemPool *pool)
{
    slab->pool = pool;
    slab->prev = slab->next = nullptr;
    slab->live = 0;
    slab->scan = 0;
    slab->listed = false;
    for (unsigned w = 0; w < FREE_WORDS; w++) {
        const unsigned from = w * 64;
        slab->free[w] = from >= SLOTS ? 0 : SLOTS - from >= 64 ? ~uint64_t{0} : (uint64_t{1} << (SLOTS - from)) - 1;
    }
}

void unlist(ItemPool *pool, Slab *slab)
{
    if (!slab->listed) return;
    if (slab->prev != nullptr) slab->prev->next = slab->next;
    else pool->partial = slab->next;
    if (slab->next != nullptr) slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
    slab->listed = false;
}

void enlist(ItemPool *pool, Slab *slab)
{
    if (slab->listed) return;
    slab->prev = nullptr;
    slab->next = pool->partial;
    if (pool->partial != nullptr) pool->partial->prev = slab;
    pool->partial = slab;
    slab->listed = true;
}

bool hasRoom(const Slab *slab) { return slab->live < SLOTS; }

/* A slot for one item; null when memory runs out. */
void *takeSlot()
{
    ItemPool *pool = &itemPool;
    Slab *slab = pool->current;
    if (slab == nullptr || !hasRoom(slab)) {
        slab = pool->partial;
        if (slab != nullptr) {
            unlist(pool, slab);
        } else if (pool->spare != nullptr) {
            slab = pool->spare;
            pool->spare = slab->next;
            pool->spares--;
            resetSlab(slab, pool);
        } else {
            slab = static_cast<Slab *>(aligned_alloc(SLAB_BYTES, SLAB_BYTES));
            if (slab == nullptr) return nullptr;
            resetSlab(slab, pool);
            for (unsigned i = 0; i < SLOTS; i++) poisonSlot(slotAt(slab, i));
        }
        /* The slab given up is full (it had no room): its next free slot
         * lists it again. */
        pool->current = slab;
    }
    /* the slab has room: a word at or after `scan` has a bit set */
    unsigned w = slab->scan;
    while (slab->free[w] == 0) w++;
    slab->scan = w;
    const unsigned bit = (unsigned)__builtin_ctzll(slab->free[w]);
    slab->free[w] &= slab->free[w] - 1;
    void *slot = slotAt(slab, w * 64 + bit);
    unpoisonSlot(slot);
    slab->live++;
    return slot;
}

void giveSlot(void *slot)
{
    Slab *slab = slabOf(slot);
    ItemPool *pool = slab->pool;
    const unsigned index = unsigned((size_t)(static_cast<char *>(slot) - slotAt(slab, 0)) / SLOT_BYTES);
    const unsigned w = index / 64;
    slab->free[w] |= uint64_t{1} << (index % 64);
    if (w < slab->scan) slab->scan = w;
    poisonSlot(slot);
    slab->live--;
    if (slab == pool->current) return;
    if (slab->live > 0) {
        enlist(pool, slab);
        return;
    }
    unlist(pool, slab);
    if (pool->spares < SPARES) {
        /* every slot is free and poisoned: handed out afresh, in order */
        slab->next = pool->spare;
        pool->spare = slab;
        pool->spares++;
    } else {
        free(slab);
    }
}

HtmlDisplayItem *newItem(int type, int extraBytes = 0)
{
    bool inSlab = extraBytes == 0;
    void *memory = inSlab ? takeSlot() : nullptr;
    if (memory == nullptr) {
        inSlab = false;
        memory = ::operator new(sizeof(HtmlDisplayItem) + (size_t)extraBytes);
    }
    auto *item = static_cast<HtmlDisplayItem *>(memory);
    memset(static_cast<void *>(item), 0, sizeof(HtmlDisplayItem) + (size_t)extraBytes);
    item->type = type;
    item->refCount = 1;
    item->inSlab = inSlab ? 1 : 0;
    if (type == HTML_ITEM_WINDOW) windowItems++;
    return item;
}

void destroyItem(HtmlDisplayItem *item)
{
    switch (item->type) {
    case HTML_ITEM_TEXT:
        if (item->t.font != nullptr) HtmlFont_release(item->t.font);
        break;
    case HTML_ITEM_BOX:
        if (item->b.computed != nullptr) HtmlComputed_release(item->b.computed);
        break;
    case HTML_ITEM_IMAGE:
        if (item->i.image != nullptr) HtmlImage_release(item->i.image);
        break;
    case HTML_ITEM_OVERFLOW: delete item->v.paint; break;
    case HTML_ITEM_WINDOW: windowItems--; break;
    default: break;
    }
    if (item->inSlab) giveSlot(item);
    else ::operator delete(static_cast<void *>(item));
}

void grow(HtmlCanvas *c, int x1, int y1, int x2, int y2)
{
    c->left = std::min(c->left, x1);
    c->top = std::min(c->top, y1);
    c->right = std::max(c->right, x2);
    c->bottom = std::max(c->bottom, y2);
}

/* Translates the top-level items from `from` up to `last` (or up to the
 * item before `stop`) by the n moves in order, each clamped: an ORIGIN
 * block moves as a whole, its start by the move and its end against it,
 * and the items inside stay. */
void moveItems(HtmlDisplayItem *from, HtmlDisplayItem *last, HtmlDisplayItem *stop, int n, const int *xs,
               const int *ys)
{
    for (HtmlDisplayItem *item = from; item != nullptr && item != stop;) {
        HtmlDisplayItem *next;
        if (item->type == HTML_ITEM_ORIGIN && !item->o.isEnd) {
            HtmlDisplayItem *end = item->o.end;
            for (int k = 0; k < n; k++) {
                item->x = clampInt((long long)item->x + xs[k]);
                item->y = clampInt((long long)item->y + ys[k]);
                end->x = clampInt((long long)end->x - xs[k]);
                end->y = clampInt((long long)end->y - ys[k]);
            }
            if (end == last) break;
            next = end->next;
        } else {
            for (int k = 0; k < n; k++) {
                item->x = clampInt((long long)item->x + xs[k]);
                item->y = clampInt((long long)item->y + ys[k]);
            }
            if (item == last) break;
            next = item->next;
        }
        item = next;
    }
}

/* The bounds of the top-level positions (see HtmlCanvas) take in (x, y). */
void include(const HtmlCanvas *c, int x, int y)
{
    c->lowX = std::min(c->lowX, x);
    c->highX = std::max(c->highX, x);
    c->lowY = std::min(c->lowY, y);
    c->highY = std::max(c->highY, y);
}

void setBounds(const HtmlCanvas *c, int x, int y)
{
    c->lowX = c->highX = x;
    c->lowY = c->highY = y;
}

/* Whether moving every top-level item by (x, y) clamps none of them. */
bool clampsNone(const HtmlCanvas *c, int x, int y)
{
    return (long long)c->lowX + x >= -LIMIT && (long long)c->highX + x <= LIMIT &&
           (long long)c->lowY + y >= -LIMIT && (long long)c->highY + y <= LIMIT;
}

/* The bounds after every top-level item moved by (x, y), clamped as the
 * items are (the clamp keeps the order of positions). */
void shiftBounds(const HtmlCanvas *c, int x, int y)
{
    c->lowX = clampInt((long long)c->lowX + x);
    c->highX = clampInt((long long)c->highX + x);
    c->lowY = clampInt((long long)c->lowY + y);
    c->highY = clampInt((long long)c->highY + y);
}

void append(HtmlCanvas *c, HtmlDisplayItem *item)
{
    HtmlDrawSettle(c);
    item->next = nullptr;
    if (c->last != nullptr) {
        c->last->next = item;
        include(c, item->x, item->y);
    } else {
        c->first = item;
        setBounds(c, item->x, item->y);
    }
    c->last = item;
}

/* The font of the node's text: a text node uses its parent's. */
HtmlFont *fontOf(HtmlNode *node)
{
    HtmlNode *e = node != nullptr && node->isText() ? node->parent : node;
    auto *c = e != nullptr ? static_cast<HtmlComputed *>(e->computed) : nullptr;
    return c != nullptr ? c->font : nullptr;
}

/* Walks the chain of a list from first to last. */
template <typename F> void walk(const HtmlCanvas *canvas, F &&f)
{
    HtmlDrawSettle(canvas);
    for (HtmlDisplayItem *item = canvas->first; item != nullptr; item = item->next) {
        bool last = item == canvas->last;
        f(item);
        if (last) break;
    }
}

} // namespace

void HtmlDrawItemRetain(HtmlDisplayItem *item)
{
    if (item != nullptr) item->refCount++;
}

void HtmlDrawItemRelease(HtmlDisplayItem *item)
{
    if (item != nullptr && --item->refCount <= 0) destroyItem(item);
}

void HtmlDrawFontMetrics(HtmlFont *font, int *ascent, int *descent)
{
    *ascent = font != nullptr ? font->ascent : 0;
    *descent = font != nullptr ? font->descent : 0;
}

bool HtmlDrawIsEmpty(const HtmlCanvas *canvas) { return canvas->first == nullptr; }

long HtmlDrawLiveWindowItems() { return windowItems; }

void HtmlDrawText(HtmlCanvas *canvas, const char *text, int length, int x, int y, int width, int sizeOnly,
                  HtmlNode *node, int iIndex)
{
    HtmlFont *font = fontOf(node);
    int ascent = 0, descent = 0;
    HtmlDrawFontMetrics(font, &ascent, &descent);
    grow(canvas, x, clampInt((long long)y - ascent), clampInt((long long)x + width), clampInt((long long)y + descent));
    if (sizeOnly) return;
    if (length < 0) length = 0;
    HtmlDisplayItem *item = newItem(HTML_ITEM_TEXT, iIndex < 0 ? length + 1 : 0);
    item->x = x;
    item->y = y;
    item->node = node;
    item->t.width = width;
    item->t.font = font;
    if (font != nullptr) HtmlFont_retain(font);
    item->t.iIndex = iIndex;
    item->t.length = length;
    if (iIndex < 0) {
        char *copy = reinterpret_cast<char *>(item + 1);
        if (length > 0) memcpy(copy, text, (size_t)length);
        item->t.text = copy;
    } else {
        item->t.text = text;
    }
    append(canvas, item);
}

const char *HtmlDrawItemText(const HtmlDisplayItem *item, int *length)
{
    *length = 0;
    if (item->type != HTML_ITEM_TEXT) return "";
    if (item->t.iIndex < 0) {
        *length = item->t.length;
        return item->t.text;
    }
    /* Text of the node: the bytes at the item's offset (the node's text may
     * have changed since; read within its current bounds). */
    const HtmlNode *node = item->node;
    if (node == nullptr || !node->isText()) return "";
    size_t start = std::min<size_t>((size_t)std::max(0, item->t.iIndex), node->text.size());
    size_t n = std::min<size_t>((size_t)std::max(0, item->t.length), node->text.size() - start);
    *length = (int)n;
    return node->text.data() + start;
}

void HtmlDrawBox(HtmlCanvas *canvas, int x, int y, int width, int height, HtmlNode *node, int flags, int sizeOnly,
                 HtmlDisplayItem *candidate)
{
    grow(canvas, x, y, clampInt((long long)x + width), clampInt((long long)y + height));
    if (sizeOnly) return;
    auto *computed = node != nullptr ? static_cast<HtmlComputed *>(node->computed) : nullptr;
    HtmlDisplayItem *item;
    /* A remembered item is reused only while no list links it (the node's
     * own reference is its only one), so an item is never in two chains. */
    if (candidate != nullptr && candidate->type == HTML_ITEM_BOX && candidate->refCount == 1 &&
        candidate->b.width == width && candidate->b.height == height && candidate->b.flags == flags &&
        candidate->b.computed == computed && candidate->node == node) {
        item = candidate;
        item->refCount++;
    } else {
        item = newItem(HTML_ITEM_BOX);
        item->node = node;
        item->b.width = width;
        item->b.height = height;
        item->b.flags = flags;
        item->b.computed = computed;
        if (computed != nullptr) HtmlComputed_retain(computed);
    }
    item->x = x;
    item->y = y;
    append(canvas, item);
    if (node != nullptr && node->boxItem != item) {
        /* The node remembers (and holds) the item it used last. */
        auto *old = static_cast<HtmlDisplayItem *>(node->boxItem);
        item->refCount++;
        node->boxItem = item;
        HtmlDrawItemRelease(old);
    }
}

void HtmlDrawLine(HtmlCanvas *canvas, int x, int width, int overlineY, int lineThroughY, int underlineY,
                  HtmlNode *node, int sizeOnly)
{
    grow(canvas, x, overlineY, clampInt((long long)x + width), clampInt((long long)underlineY + 1));
    if (sizeOnly) return;
    HtmlDisplayItem *item = newItem(HTML_ITEM_LINE);
    item->x = x;
    item->y = overlineY;
    item->node = node;
    item->l.width = width;
    item->l.underline = clampInt((long long)underlineY - overlineY);
    item->l.lineThrough = clampInt((long long)lineThroughY - overlineY);
    append(canvas, item);
}

void HtmlDrawImage(HtmlCanvas *canvas, HtmlImage *image, int x, int y, int width, int height, HtmlNode *node,
                   int sizeOnly)
{
    grow(canvas, x, y, clampInt((long long)x + width), clampInt((long long)y + height));
    if (sizeOnly) return;
    HtmlDisplayItem *item = newItem(HTML_ITEM_IMAGE);
    item->x = x;
    item->y = y;
    item->node = node;
    item->i.width = width;
    item->i.height = height;
    item->i.image = image;
    if (image != nullptr) HtmlImage_retain(image);
    append(canvas, item);
}

void HtmlDrawWindow(HtmlCanvas *canvas, HtmlNode *node, int x, int y, int width, int height, int sizeOnly)
{
    grow(canvas, x, y, clampInt((long long)x + width), clampInt((long long)y + height));
    if (sizeOnly) return;
    HtmlDisplayItem *item = newItem(HTML_ITEM_WINDOW);
    item->x = x;
    item->y = y;
    item->node = node;
    item->w.width = width;
    item->w.height = height;
    append(canvas, item);
}

HtmlDisplayItem *HtmlDrawAddMarker(HtmlCanvas *canvas, int x, int y, int flags)
{
    HtmlDisplayItem *item = newItem(HTML_ITEM_MARKER);
    item->x = x;
    item->y = y;
    item->m.flags = flags;
    append(canvas, item);
    return item;
}

HtmlDisplayItem *HtmlDrawAddLineMarker(HtmlCanvas *canvas, int x, int y)
{
    return HtmlDrawAddMarker(canvas, x, y, HTML_MARKER_LINE);
}

void HtmlDrawOverflow(HtmlCanvas *canvas, HtmlNode *node, int width, int height)
{
    HtmlDisplayItem *lastReal = nullptr;
    walk(canvas, [&](HtmlDisplayItem *item) {
        if (item->type != HTML_ITEM_MARKER) lastReal = item;
    });
    if (lastReal == nullptr) return;
    HtmlDisplayItem *item = newItem(HTML_ITEM_OVERFLOW);
    item->node = node;
    item->v.width = width;
    item->v.height = height;
    item->v.last = lastReal;
    item->next = canvas->first;
    canvas->first = item;
    include(canvas, 0, 0);
    canvas->left = 0;
    canvas->top = 0;
    canvas->right = width;
    canvas->bottom = height;
}

void HtmlDrawOrigin(HtmlCanvas *canvas)
{
    HtmlDrawSettle(canvas);
    if (canvas->first == nullptr) return;
    HtmlDisplayItem *start = newItem(HTML_ITEM_ORIGIN);
    HtmlDisplayItem *end = newItem(HTML_ITEM_ORIGIN);
    start->o.left = canvas->left;
    start->o.top = canvas->top;
    start->o.shareCount = 1;
    start->o.end = end;
    end->o.isEnd = true;
    end->o.right = canvas->right;
    end->o.bottom = canvas->bottom;
    start->next = canvas->first;
    canvas->first = start;
    append(canvas, end);
    setBounds(canvas, 0, 0); /* the block's start and end are all there is at the top */
}

namespace {

/* Moves the top-level items before the deferred ones by (x, y) when they
 * are a few (a box before its content); false, with nothing moved, when
 * there are more. */
bool movePrefix(HtmlCanvas *canvas, int x, int y)
{
    constexpr int FEW = 16;
    HtmlDisplayItem *item = canvas->first;
    for (int k = 0; k < FEW && item != canvas->moved; k++) {
        HtmlDisplayItem *end = item->type == HTML_ITEM_ORIGIN && !item->o.isEnd ? item->o.end : item;
        if (end == canvas->last) return false;
        item = end->next;
    }
    if (item != canvas->moved) return false;
    moveItems(canvas->first, canvas->last, canvas->moved, 1, &x, &y);
    return true;
}

} // namespace

void HtmlDrawSettle(const HtmlCanvas *canvas)
{
    if (canvas == nullptr || canvas->moves == 0) return;
    moveItems(canvas->moved, canvas->last, nullptr, canvas->moves, canvas->moveX, canvas->moveY);
    canvas->moves = 0;
    canvas->moved = nullptr;
    canvas->unclamped = false;
}

void HtmlDrawCanvas(HtmlCanvas *dest, HtmlCanvas *src, int x, int y)
{
    grow(dest, clampInt((long long)src->left + x), clampInt((long long)src->top + y),
         clampInt((long long)src->right + x), clampInt((long long)src->bottom + y));
    if (src->first == nullptr) return;
    /* The destination's own items take their moves before others follow
     * them; the source's moves travel with its items. */
    HtmlDrawSettle(dest);
    if (x != 0 || y != 0) {
        if (src->moves == HTML_CANVAS_MOVES) HtmlDrawSettle(src);
        if (src->moves > 0 && src->moved != src->first && !movePrefix(src, x, y)) {
            /* Many items before the deferred ones (a block's children
             * before the last): the last ones take their moves now and the
             * whole list moves later. */
            HtmlDrawSettle(src);
        }
        const bool fits = clampsNone(src, x, y);
        const long long sumX = (long long)src->moveX[0] + x, sumY = (long long)src->moveY[0] + y;
        if (fits && src->moves == 1 && src->unclamped && sumX >= INT_MIN && sumX <= INT_MAX && sumY >= INT_MIN &&
            sumY <= INT_MAX) {
            /* Neither move clamps an item: the items owe their sum, and
             * nothing when they cancel out. */
            if (sumX == 0 && sumY == 0) {
                src->moves = 0;
                src->moved = nullptr;
                src->unclamped = false;
            } else {
                src->moveX[0] = (int)sumX;
                src->moveY[0] = (int)sumY;
            }
        } else {
            if (src->moves == 0) {
                src->moved = src->first;
                src->unclamped = fits;
            } else {
                src->unclamped = false;
            }
            src->moveX[src->moves] = x;
            src->moveY[src->moves] = y;
            src->moves++;
        }
        shiftBounds(src, x, y);
    }
    if (dest->last != nullptr) {
        dest->last->next = src->first;
        include(dest, src->lowX, src->lowY);
        include(dest, src->highX, src->highY);
    } else {
        dest->first = src->first;
        dest->lowX = src->lowX, dest->highX = src->highX, dest->lowY = src->lowY, dest->highY = src->highY;
    }
    dest->last = src->last;
    dest->moved = src->moved;
    dest->moves = src->moves;
    dest->unclamped = src->unclamped;
    for (int k = 0; k < src->moves; k++) {
        dest->moveX[k] = src->moveX[k];
        dest->moveY[k] = src->moveY[k];
    }
    src->first = src->last = src->moved = nullptr;
    src->moves = 0;
    src->unclamped = false;
    setBounds(src, 0, 0);
}

void HtmlDrawCopyCanvas(HtmlCanvas *dest, const HtmlCanvas *src)
{
    HtmlDrawSettle(src);
    *dest = *src;
    HtmlDisplayItem *start = src->first;
    if (start == nullptr || start->type != HTML_ITEM_ORIGIN || start->o.isEnd) return;
    start->o.shareCount++;
    start->x = start->y = 0;
    start->o.end->x = start->o.end->y = 0;
    /* the block is back at 0 in the source too */
    include(src, 0, 0);
    if (src->last == start->o.end) setBounds(dest, 0, 0);
    else include(dest, 0, 0);
}

void HtmlDrawCleanup(HtmlWidget *, HtmlCanvas *canvas)
{
    HtmlDisplayItem *item = canvas->first;
    HtmlDisplayItem *last = canvas->last;
    while (item != nullptr) {
        bool isLast = item == last;
        HtmlDisplayItem *next;
        if (item->type == HTML_ITEM_ORIGIN && !item->o.isEnd && item->o.shareCount > 1) {
            /* Shared with another list: that list keeps the whole block. */
            item->o.shareCount--;
            HtmlDisplayItem *end = item->o.end;
            isLast = isLast || end == last;
            next = end->next;
        } else {
            next = item->next;
            HtmlDrawItemRelease(item);
        }
        if (isLast) break;
        item = next;
    }
    *canvas = HtmlCanvas{};
}

void HtmlDrawSpans(const HtmlCanvas *canvas, std::vector<HtmlDrawSpan> &spans)
{
    /* Top-level entries (an item or a whole block) per span: few enough
     * that a span in view adds little to walk, many enough that the walk
     * over spans touches a small part of the list. */
    constexpr int ENTRIES = 32;
    spans.clear();
    if (canvas == nullptr) return;
    HtmlDrawSettle(canvas);
    HtmlDrawSpan open{nullptr, nullptr, LLONG_MAX, LLONG_MIN};
    int entries = 0;
    auto close = [&] {
        if (open.first != nullptr) spans.push_back(open);
        open = HtmlDrawSpan{nullptr, nullptr, LLONG_MAX, LLONG_MIN};
        entries = 0;
    };
    for (HtmlDisplayItem *item = canvas->first; item != nullptr;) {
        /* The walk runs once over a whole page's list just made, most of it
         * no longer in the caches: a list's items lie in address order
         * (see takeSlot), so the lines a few items on are asked for while
         * the chain is followed (a hint only; it never faults). */
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(item) + 8 * sizeof(HtmlDisplayItem);
        __builtin_prefetch(reinterpret_cast<const void *>(ahead));
        HtmlDisplayItem *last = item;
        long long top = LLONG_MAX, bottom = LLONG_MIN;
        switch (item->type) {
        case HTML_ITEM_OVERFLOW: close(); return;
        case HTML_ITEM_MARKER:
            if (item->m.flags == HTML_MARKER_FIXED) {
                close();
                return;
            }
            break;
        case HTML_ITEM_ORIGIN:
            if (item->o.isEnd) { /* a block's end out of its place: nothing is cut */
                spans.clear();
                return;
            }
            last = item->o.end;
            top = (long long)item->y + item->o.top;
            bottom = (long long)item->y + last->o.bottom;
            break;
        case HTML_ITEM_WINDOW: close(); break;
        default: {
            int x, y, width, height;
            HtmlDrawItemGeometry(item, 0, 0, &x, &y, &width, &height);
            top = y;
            bottom = (long long)y + height - 1;
            break;
        }
        }
        if (item->type != HTML_ITEM_WINDOW) {
            if (open.first == nullptr) open.first = item;
            open.last = last;
            open.top = std::min(open.top, top);
            open.bottom = std::max(open.bottom, bottom);
            if (++entries == ENTRIES) close();
        }
        if (last == canvas->last) break;
        item = last->next;
    }
    close();
}

int HtmlDrawGetLineMarker(const HtmlCanvas *canvas, int *x, int *y)
{
    HtmlDrawSettle(canvas);
    long long ox = 0, oy = 0;
    bool found = false;
    for (HtmlDisplayItem *item = canvas->first; item != nullptr && !found; item = item->next) {
        bool last = item == canvas->last;
        if (item->type == HTML_ITEM_ORIGIN) {
            ox += item->x;
            oy += item->y;
        } else if (item->type == HTML_ITEM_MARKER && item->m.flags == HTML_MARKER_LINE) {
            *x = clampInt(ox + item->x);
            *y = clampInt(oy + item->y);
            found = true;
        }
        if (last) break;
    }
    return found ? 1 : 0;
}

int HtmlDrawFindMarker(HtmlCanvas *canvas, HtmlDisplayItem *marker, int *x, int *y)
{
    HtmlDrawSettle(canvas);
    if (marker == nullptr) return 1;
    long long ox = 0, oy = 0;
    HtmlDisplayItem *prev = nullptr;
    for (HtmlDisplayItem *item = canvas->first; item != nullptr; item = item->next) {
        bool last = item == canvas->last;
        if (item->type == HTML_ITEM_ORIGIN) {
            ox += item->x;
            oy += item->y;
        } else if (item == marker) {
            *x = clampInt(ox + item->x);
            *y = clampInt(oy + item->y);
            if (prev != nullptr) prev->next = item->next;
            else canvas->first = item->next;
            if (last) canvas->last = prev;
            /* An OVERFLOW region ending at the marker ends before it. */
            for (HtmlDisplayItem *o = canvas->first; o != nullptr && o != item->next; o = o->next) {
                if (o->type == HTML_ITEM_OVERFLOW && o->v.last == item) o->v.last = prev;
                if (o == canvas->last) break;
            }
            HtmlDrawItemRelease(item);
            return 0;
        }
        if (last) break;
        prev = item;
    }
    return 1;
}

HtmlNode *HtmlDrawItemGeometry(const HtmlDisplayItem *item, int originX, int originY, int *x, int *y, int *width,
                               int *height)
{
    int ix = clampInt((long long)originX + item->x), iy = clampInt((long long)originY + item->y);
    switch (item->type) {
    case HTML_ITEM_TEXT: {
        int ascent = 0, descent = 0;
        HtmlDrawFontMetrics(item->t.font, &ascent, &descent);
        *x = ix;
        *y = clampInt((long long)iy - ascent);
        *width = item->t.width;
        *height = ascent + descent;
        return item->node;
    }
    case HTML_ITEM_LINE:
        *x = ix;
        *y = iy;
        *width = item->l.width;
        *height = item->l.underline + 1;
        return item->node;
    case HTML_ITEM_BOX:
        *x = ix;
        *y = iy;
        *width = item->b.width;
        *height = item->b.height;
        return item->node;
    case HTML_ITEM_IMAGE:
        *x = ix;
        *y = iy;
        *width = item->i.width;
        *height = item->i.height;
        return item->node;
    case HTML_ITEM_WINDOW: {
        int w = 1, h = 1;
        HtmlNode *node = item->node;
        if (node != nullptr && node->replacement != nullptr && node->replacement->win != nullptr) {
            w = Tk_ReqWidth(node->replacement->win);
            h = Tk_ReqHeight(node->replacement->win);
        }
        *x = ix;
        *y = iy;
        *width = w;
        *height = h;
        return nullptr;
    }
    default: return nullptr;
    }
}

namespace {

/* HtmlDrawCanvasSearchList's visitor: the window applies to list positions
 * (scroll offsets of overflow regions are not applied); with clipOverflow
 * each region's paint state gets its clip rectangle and scroll offsets and
 * items are reported with their innermost region. */
struct SearchVisitor {
    long long ymin, ymax;
    bool window;
    HtmlCanvasSearchCallback callback;
    void *data;
    bool clipOverflow;
    int rc = 0;

    bool skipBlock(long long top, long long bottom, long long) const
    {
        return window && (bottom < ymin || top >= ymax);
    }
    HtmlWalkStep openRegion(HtmlDisplayItem *item, const HtmlWalkAt &at)
    {
        if (!clipOverflow) return HtmlWalkStep::Next;
        HtmlOverflowPaint *p = item->v.paint;
        if (p == nullptr) p = item->v.paint = new (std::nothrow) HtmlOverflowPaint{};
        if (p != nullptr) {
            p->x = clampInt(at.originX + item->x);
            p->y = clampInt(at.originY + item->y);
            p->width = item->v.width;
            p->height = item->v.height;
            p->scrollX = item->node != nullptr && item->node->scroll != nullptr ? item->node->scroll->x : 0;
            p->scrollY = item->node != nullptr && item->node->scroll != nullptr ? item->node->scroll->y : 0;
        }
        return HtmlWalkStep::Next;
    }
    void closeRegion(HtmlDisplayItem *) {}
    HtmlWalkStep item(HtmlDisplayItem *item, const HtmlWalkAt &at)
    {
        int ox = clampInt(at.originX), oy = clampInt(at.originY);
        int x, y, w, h;
        HtmlDrawItemGeometry(item, ox, oy, &x, &y, &w, &h);
        if (window && ((long long)y + h < ymin || y >= ymax)) return HtmlWalkStep::Next;
        rc = callback(item, ox, oy, clipOverflow ? at.region : nullptr, data);
        return rc != 0 ? HtmlWalkStep::Stop : HtmlWalkStep::Next;
    }
};

} // namespace

int HtmlDrawCanvasSearchList(const HtmlCanvas *canvas, int scrollX, int scrollY, int ymin, int ymax,
                             HtmlCanvasSearchCallback callback, void *data, int clipOverflow)
{
    SearchVisitor v{ymin, ymax, !(ymin < 0 && ymax < 0), callback, data, clipOverflow != 0};
    HtmlDrawWalk(canvas, scrollX, scrollY, v);
    return v.rc;
}

int HtmlDrawCanvasSearch(HtmlWidget *w, int ymin, int ymax, HtmlCanvasSearchCallback callback, void *data,
                         int clipOverflow)
{
    HtmlLazy_need(w, LLONG_MAX);
    if (w->canvas == nullptr) return 0;
    return HtmlDrawCanvasSearchList(w->canvas, w->scrollX, w->scrollY, ymin, ymax, callback, data, clipOverflow);
}

int HtmlDraw_dumpPrimitives(HtmlWidget *w, Tcl_Interp *interp)
{
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    auto nodeName = [&](HtmlNode *node) -> Tcl_Obj * {
        Tcl_Obj *name = node != nullptr ? HtmlNode_command(w, node) : nullptr;
        return name != nullptr ? name : Tcl_NewObj();
    };
    if (w->canvas != nullptr) {
        walk(w->canvas, [&](HtmlDisplayItem *item) {
            std::vector<Tcl_Obj *> e;
            auto word = [&](const char *s) { e.push_back(Tcl_NewStringObj(s, -1)); };
            auto num = [&](int v) { e.push_back(Tcl_NewIntObj(v)); };
            switch (item->type) {
            case HTML_ITEM_TEXT: {
                int length = 0;
                const char *text = HtmlDrawItemText(item, &length);
                word("draw_text");
                num(item->x), num(item->y), num(item->t.width);
                e.push_back(item->node != nullptr ? nodeName(item->node) : Tcl_NewStringObj("(null)", -1));
                num(item->t.iIndex);
                e.push_back(Tcl_NewStringObj(text, length));
                break;
            }
            case HTML_ITEM_LINE:
                word("draw_line");
                num(item->x), num(item->y), num(item->l.width), num(item->l.lineThrough), num(item->l.underline);
                e.push_back(nodeName(item->node));
                break;
            case HTML_ITEM_BOX:
                word("draw_box");
                num(item->x), num(item->y), num(item->b.width), num(item->b.height);
                e.push_back(nodeName(item->node));
                break;
            case HTML_ITEM_IMAGE:
                if (item->i.image == nullptr) return;
                word("draw_image");
                num(item->x), num(item->y), num(item->i.width), num(item->i.height);
                e.push_back(nodeName(item->node));
                e.push_back(HtmlImage_name(item->i.image));
                break;
            case HTML_ITEM_WINDOW: {
                word("draw_window");
                num(item->x), num(item->y);
                HtmlNode *n = item->node;
                Tk_Window win = n != nullptr && n->replacement != nullptr ? n->replacement->win : nullptr;
                e.push_back(win != nullptr ? Tcl_NewStringObj(Tk_PathName(win), -1) : Tcl_NewObj());
                break;
            }
            case HTML_ITEM_ORIGIN:
                if (item->o.isEnd) {
                    word("draw_origin_end");
                    num(item->x), num(item->y), num(item->o.right), num(item->o.bottom);
                } else {
                    word("draw_origin_start");
                    num(item->x), num(item->y), num(item->o.left), num(item->o.top);
                }
                break;
            case HTML_ITEM_OVERFLOW:
                word("draw_overflow");
                num(item->v.width), num(item->v.height);
                break;
            default: return; /* markers are not listed */
            }
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj((int)e.size(), e.data()));
        });
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
