/*
 * htmlengine.h -- the calls the widget core makes into the style engine,
 * layout and drawing: restyle and dynamic passes, layout, the canvas
 * snapshot, damage repair and the viewport, and the per-node caches those
 * layers keep. Each layer implements its part; the widget core never looks
 * inside their records.
 */
#ifndef JOVHTML_HTMLENGINE_H
#define JOVHTML_HTMLENGINE_H

#include "html.h"

void HtmlEngine_init(HtmlWidget *w);
void HtmlEngine_destroy(HtmlWidget *w);

/* Style engine. */
void HtmlEngine_dynamic(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_stylePass(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_restack(HtmlWidget *w);
void HtmlEngine_dropFonts(HtmlWidget *w);
void HtmlEngine_fontTableChanged(HtmlWidget *w);
void HtmlEngine_dropTextMap(HtmlWidget *w);
void HtmlEngine_dropSearchCache(HtmlWidget *w);
void HtmlEngine_freeStyleSheets(HtmlWidget *w);

/* Per-node caches (layout cache, generated content, computed values,
 * drawing items) dropped when the node or its styling changes. */
void HtmlEngine_clearNodeCaches(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_clearLayoutCache(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_freeNodeData(HtmlWidget *w, HtmlNode *node);

/* Layout and the display list. */
void HtmlEngine_layout(HtmlWidget *w);
void HtmlEngine_clearCanvas(HtmlWidget *w);
void HtmlEngine_takeSnapshot(HtmlWidget *w);
void HtmlEngine_emptySnapshot(HtmlWidget *w);
void HtmlEngine_compareSnapshot(HtmlWidget *w);
/* The node's box in document coordinates; false when it has none. */
bool HtmlEngine_nodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height);

/* Drawing. */
void HtmlEngine_repair(HtmlWidget *w, int x, int y, int width, int height);
void HtmlEngine_setViewport(HtmlWidget *w, int x, int y);
bool HtmlEngine_fixedContent(HtmlWidget *w);

#endif /* JOVHTML_HTMLENGINE_H */
