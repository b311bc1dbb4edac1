/*
 * htmlhit.h -- geometry queries over the document display list: which nodes
 * lie at a point (`node`, `node -index`), node boxes and the cached `bbox`,
 * the box and damage of a text range, the top of a node for `yview NODE`
 * and the visible rectangle of an overflow region. All coordinates are
 * document coordinates (viewport plus scroll offset). Painting lives
 * elsewhere; these queries only read the list.
 */
#ifndef JOVHTML_HTMLHIT_H
#define JOVHTML_HTMLHIT_H

#include "html.h"

/* The `node ?-index ?X Y??` subcommand (objv[0] widget, objv[1] "node"). */
int HtmlDrawNodeAt(HtmlWidget *w, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* The `bbox ?NODE-HANDLE?` subcommand; node boxes are cached until the next
 * layout (the widget's nodeBoxesValid flag). */
int HtmlDrawBboxCmd(HtmlWidget *w, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* Rectangle covering the node and its descendants; all zero when it has no
 * item. Runs pending style and layout first. */
void HtmlDrawNodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height);

/* Box of the text between two positions (byte indices are clamped to the
 * text); false when no text item lies in the range. */
bool HtmlDrawTextRangeBox(HtmlWidget *w, HtmlNode *fromNode, int fromIndex, HtmlNode *toNode, int toIndex, int *x1,
                          int *y1, int *x2, int *y2);
/* Damages the visible part of a text range (through HtmlWidget_damageArea). */
void HtmlDrawDamageTextRange(HtmlWidget *w, HtmlNode *fromNode, int fromIndex, HtmlNode *toNode, int toIndex);

/* The y at which the node starts (0 when nothing of it was laid out). */
int HtmlDrawNodeTop(HtmlWidget *w, HtmlNode *node);

/* Visible rectangle of the node's overflow region; the outputs are left
 * unchanged when the node has none. */
void HtmlDrawOverflowRect(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height);

#endif /* JOVHTML_HTMLHIT_H */
