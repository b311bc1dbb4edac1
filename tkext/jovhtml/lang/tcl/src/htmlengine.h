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

/* Node edits the style and layout layers must hear of. */
void HtmlEngine_nodeDetached(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_textChanged(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_nodeScrolled(HtmlWidget *w, HtmlNode *node);
void HtmlEngine_dropInlineStyle(HtmlNode *node);
/* Attribute name of an element was set; oldValue is what it held before
 * (null: it had none). Marks the elements whose style the change may alter
 * and asks for a restyle of those only. */
void HtmlEngine_attributeChanged(HtmlWidget *w, HtmlNode *node, const char *name, const std::string *oldValue);

/* Queries of the node command. */
int HtmlEngine_nodeProperty(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[]);
int HtmlEngine_computedProperty(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[]);
int HtmlEngine_dynamicConditions(HtmlWidget *w, HtmlNode *node);
HtmlNode *HtmlEngine_stackingNode(HtmlWidget *w, HtmlNode *node);

/* Computed display and white-space as the text map needs them. */
enum class HtmlDisplay { Hidden, Inline, Block };
HtmlDisplay HtmlEngine_display(HtmlWidget *w, HtmlNode *node);
bool HtmlEngine_whiteSpacePre(HtmlWidget *w, HtmlNode *node);

/* Layout and the display list. */
void HtmlEngine_layout(HtmlWidget *w);
void HtmlEngine_clearCanvas(HtmlWidget *w);
void HtmlEngine_takeSnapshot(HtmlWidget *w);
void HtmlEngine_emptySnapshot(HtmlWidget *w);
void HtmlEngine_compareSnapshot(HtmlWidget *w);
/* The box of the text between two positions, document coordinates. */
bool HtmlEngine_textBox(HtmlWidget *w, HtmlNode *from, int fromIndex, HtmlNode *to, int toIndex, int *x1, int *y1,
                        int *x2, int *y2);
/* The node's box in document coordinates; false when it has none. */
bool HtmlEngine_nodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height);
/* Damages the visible part of a text range (tag changes). */
void HtmlEngine_damageTextRange(HtmlWidget *w, HtmlNode *from, int fromIndex, HtmlNode *to, int toIndex);
/* The y at which a node starts (`yview NODE`). */
int HtmlEngine_nodeTop(HtmlWidget *w, HtmlNode *node);

/* `node ?-index? X Y`: the nodes at a point. */
int HtmlEngine_nodesAt(HtmlWidget *w, int objc, Tcl_Obj *const objv[]);

/* Drawing. */
void HtmlEngine_repair(HtmlWidget *w, int x, int y, int width, int height);
void HtmlEngine_setViewport(HtmlWidget *w, int x, int y);
bool HtmlEngine_fixedContent(HtmlWidget *w);

#endif /* JOVHTML_HTMLENGINE_H */
