/*
 * htmlstacking.h -- stacking records: every element points to the record
 * of its nearest ancestor-or-self that starts one (the root, positioned
 * elements, floats). Sorting the records gives each three paint-order
 * numbers (own box, block-level content, inline content) that drawing uses
 * as layers. Pure code over the document nodes; the style pass makes the
 * records and the deferred work sorts them.
 */
#ifndef JOVHTML_HTMLSTACKING_H
#define JOVHTML_HTMLSTACKING_H

#include "html.h"

struct HtmlStackingList;

/* Kinds: a float; a positioned element with z-index auto; a positioned
 * element with a z-index, and the document root. */
enum : int { HTML_STACKING_FLOAT = 1, HTML_STACKING_AUTO = 2, HTML_STACKING_Z = 3 };

struct HtmlStackingContext {
    HtmlNode *node = nullptr; /* the owner */
    int kind = 0;
    int zIndex = 0; /* auto counts 0 */
    int refCount = 0;
    HtmlStackingList *list = nullptr;
    HtmlStackingContext *prev = nullptr, *next = nullptr;
    int iOwn = 0, iBlock = 0, iInline = 0; /* paint-order numbers */
};

struct HtmlStackingList {
    HtmlStackingContext *head = nullptr;
    int count = 0;
    bool needSort = false;
};

/* A new record owned by node (not yet pointed at by any node). */
HtmlStackingContext *HtmlStacking_new(HtmlStackingList *list, HtmlNode *node, int kind, int zIndex);
/* Points node at record (or none), with reference counting; a record whose
 * last reference goes leaves its list. */
void HtmlStacking_set(HtmlNode *node, HtmlStackingContext *record);
HtmlStackingContext *HtmlStacking_of(HtmlNode *node);
/* Rebuilds the paint-order numbers when records changed. */
void HtmlStacking_sort(HtmlStackingList *list);
/* Forgets every record (nodes must not point at them any more). */
void HtmlStacking_clear(HtmlStackingList *list);

#endif /* JOVHTML_HTMLSTACKING_H */
