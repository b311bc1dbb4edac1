/*
 * htmlreplace.h -- the special layout kinds: replaced windows and images,
 * overflow boxes with scrollbars, tables in the flow and implicit tables,
 * absolutely positioned boxes, and list markers with their text forms (the
 * text function also serves counter values).
 */
#ifndef JOVHTML_HTMLREPLACE_H
#define JOVHTML_HTMLREPLACE_H

#include <string>

/* Marker text of list-style-type `type` (keyword name) for ordinal n;
 * withDot appends "." to the numeric, alphabetic and roman forms. */
std::string HtmlListMarkerText(const std::string &type, int n, bool withDot);

struct HtmlLayoutContext;
struct HtmlLayoutBox;
struct HtmlNode;
struct HtmlComputed;
struct HtmlWidget;

/* The replaced content (window or image) of a node into `box` (content
 * size in box->width/height); *descent gets the window's baseline descent
 * from its configure script. */
void drawReplacementContent(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *descent);
/* The replaced content wrapped into its border box (`wrapped`). */
void layoutReplacedBox(HtmlLayoutContext *ctx, HtmlLayoutBox *wrapped, HtmlNode *node, int containingWidth,
                       int containingHeight, int *descent);
/* Computed values for an implicit table part under `parent`: the parent's
 * inherited values with every box property at its initial value and the
 * given display. One reference for the caller (HtmlComputed_release). */
HtmlComputed *HtmlLayoutImplicitComputed(HtmlWidget *w, HtmlNode *parent, int display);

/* Frees a node's overflow scroll record; its scrollbar windows are
 * destroyed from an idle callback (no script runs while nodes are freed). */
void HtmlLayout_freeScroll(HtmlWidget *w, HtmlNode *node);
/* Overflow scroll records alive in the calling thread (of any widget). */
long HtmlLayout_liveScrollRecords();

#endif /* JOVHTML_HTMLREPLACE_H */
