/*
 * htmllayoutlater.cpp -- placeholders for the layout kinds and layers that
 * are built in their own files (inline contexts and line boxes, tables,
 * replaced, overflow and positioned boxes, list markers). Until a layer
 * exists its block-level kinds lay out as empty blocks of their specified
 * size, inline content takes no room, and out-of-flow boxes are skipped.
 * Each definition here goes away when its layer's file defines it.
 */
#include "htmllayout.h"

#include <algorithm>

#include "htmlcomputed.h"

namespace {

/* A block of the node's specified size without content. */
int emptyBlock(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlNormalFlow *flow)
{
    HtmlMarginProperties m;
    HtmlBoxProperties b;
    int cw = box->iContaining;
    getMarginProperties(ctx, node, cw, &m);
    getBoxProperties(ctx, node, cw, &b);
    // An auto width becomes 0 here instead of filling the container, as there is no content to
    // measure. The clamp that follows can still raise it to the minimum width.
    int width = HtmlLayoutIsAuto(node, CSS_PROPERTY_WIDTH)
                    ? 0
                    : HtmlLayoutLength(node, CSS_PROPERTY_WIDTH, cw, 0);
    width = HtmlNode_clampWidth(node, width, cw);
    // Passing 0 as the content height makes an auto height come out as 0 unless a minimum height
    // applies.
    int height = resolveHeight(node, 0, box->iContainingHeight);
    // The top margin joins the pending ones and is settled into *pY at once, because the float
    // list below needs the final starting position.
    normalFlowMarginAdd(ctx, node, flow, m.margin_top);
    normalFlowMarginCollapse(ctx, node, flow, pY);
    HtmlLayoutBox content{width, HTML_LAYOUT_AUTO, height, width, {}};
    HtmlLayoutBox wrapped{cw, box->iContainingHeight, 0, 0, {}};
    // Adds the node's box properties around the bare content; from here on the wrapped size is the
    // one that counts for placement.
    wrapContent(ctx, &wrapped, &content, node);
    // Floats may push the block down, so y can differ from *pY. The margins are then asked for at
    // that y over the full height of the block, and left gives the horizontal position beside the
    // floats.
    int y = HtmlFloatListPlace(flow->floats, cw, wrapped.width, wrapped.height, *pY);
    int left = 0, right = cw;
    HtmlFloatListMargins(flow->floats, y, HtmlLayoutClamp((long long)y + wrapped.height), &left, &right);
    HtmlDrawCanvas(&box->vc, &wrapped.vc, left, y);
    *pY = HtmlLayoutClamp((long long)y + wrapped.height);
    // The parent's box only ever grows, so an earlier, wider or taller sibling is not lost.
    box->width = std::max(box->width, HtmlLayoutClamp((long long)left + wrapped.width));
    box->height = std::max(box->height, *pY);
    // The bottom margin stays pending in the flow, so it can still collapse with what follows.
    normalFlowMarginAdd(ctx, node, flow, m.margin_bottom);
    return 0;
}

} // namespace

// This and the next three handlers share one path: the box takes its specified room in the flow,
// and the inline context is ignored.
int normalFlowLayoutTableComponent(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                                   HtmlInlineContext *, HtmlNormalFlow *flow)
{
    return emptyBlock(ctx, box, node, pY, flow);
}

int normalFlowLayoutTable(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *,
                          HtmlNormalFlow *flow)
{
    return emptyBlock(ctx, box, node, pY, flow);
}

int normalFlowLayoutOverflow(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                             HtmlInlineContext *, HtmlNormalFlow *flow)
{
    return emptyBlock(ctx, box, node, pY, flow);
}

int normalFlowLayoutReplaced(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                             HtmlInlineContext *, HtmlNormalFlow *flow)
{
    return emptyBlock(ctx, box, node, pY, flow);
}

// Returns without touching *pY, the box or the flow, so the next sibling is placed as if this node
// were absent. The absolute, inline-block, inline-replaced and text handlers do the same.
int normalFlowLayoutFixed(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *, int *, HtmlInlineContext *,
                          HtmlNormalFlow *)
{
    return 0;
}

int normalFlowLayoutAbsolute(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *, int *, HtmlInlineContext *,
                             HtmlNormalFlow *)
{
    return 0;
}

int normalFlowLayoutInlineBlock(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *, int *, HtmlInlineContext *,
                                HtmlNormalFlow *)
{
    return 0;
}

int normalFlowLayoutInlineReplaced(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *, int *, HtmlInlineContext *,
                                   HtmlNormalFlow *)
{
    return 0;
}

/* An inline element's block-level descendants still take part. */
int normalFlowLayoutInline(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                           HtmlInlineContext *ic, HtmlNormalFlow *flow)
{
    // The same box, *pY and flow are handed down, so block descendants stack and collapse margins
    // as if they were children of the enclosing block.
    normalFlowLayoutChildren(ctx, box, node, pY, ic, flow);
    return 0;
}

int normalFlowLayoutText(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *, int *, HtmlInlineContext *,
                         HtmlNormalFlow *)
{
    return 0;
}

// There is no inline context: creation gives null, and the functions below accept that null
// because none of them reads its context argument.
HtmlInlineContext *HtmlInlineContextNew(HtmlLayoutContext *, HtmlNode *, int, int) { return nullptr; }
void HtmlInlineContextCleanup(HtmlInlineContext *) {}
// Reporting the context as empty agrees with nothing ever being stored in it.
int HtmlInlineContextIsEmpty(HtmlInlineContext *) { return 1; }
// Null again, which the push and pop functions below can be given because they ignore the border.
HtmlInlineBorder *inlineBoxMetrics(HtmlLayoutContext *, HtmlInlineContext *, HtmlNode *) { return nullptr; }
void HtmlInlineContextPushBorder(HtmlInlineContext *, HtmlInlineBorder *) {}
void HtmlInlineContextPopBorder(HtmlInlineContext *, HtmlInlineBorder *) {}
void HtmlInlineContextAddBox(HtmlInlineContext *, HtmlNode *, HtmlCanvas *canvas, int, int, int)
{
    // No line box will take over the canvas, so its contents are given up here instead of being
    // left with no owner.
    HtmlDrawCleanup(nullptr, canvas);
}
// Leaves the position and the box as they were, since there are no lines to place.
void normalFlowLineBoxes(HtmlLayoutContext *, HtmlLayoutBox *, HtmlInlineContext *, int, int *, HtmlNormalFlow *) {}
void HtmlTableLayout(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *) {}
// The canvas is an output, so it is reset to empty before returning; the caller can then use it as
// a marker that draws nothing and has width 0.
int layoutListMarker(HtmlLayoutContext *, HtmlNode *, HtmlCanvas *canvas)
{
    *canvas = HtmlCanvas{};
    return 0;
}
void drawAbsolute(HtmlLayoutContext *, HtmlLayoutBox *, HtmlCanvas *, int, int) {}
