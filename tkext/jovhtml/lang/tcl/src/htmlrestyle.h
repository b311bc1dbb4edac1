/*
 * htmlrestyle.h -- which elements a restyle visits: the restyle marks that
 * edits put on elements (HTML_STYLE_* in html.h) and the keys an element
 * gives the ancestor filter. The style pass itself (htmlcomputed.cpp)
 * clears the marks as it visits.
 */
#ifndef JOVHTML_HTMLRESTYLE_H
#define JOVHTML_HTMLRESTYLE_H

#include <stdint.h>

#include <vector>

#include "html.h"

/* Sets marks (HTML_STYLE_SELF, HTML_STYLE_SUBTREE) on an element and
 * HTML_STYLE_DESCENDANT on each of its ancestors. Text nodes take none. */
void HtmlRestyle_mark(HtmlNode *node, unsigned char marks);

/* Marks what a restyle requested from start covers: start, its later
 * siblings and everything below them (a text node start covers nothing). */
void HtmlRestyle_markFrom(HtmlNode *start);

/* True when some element of the tree under root holds a mark. */
bool HtmlRestyle_pending(const HtmlNode *root);

/* Replaces keys with the element's keys for the ancestor filter: its tag,
 * each id and each class word. */
void HtmlRestyle_nodeKeys(const HtmlNode *node, std::vector<uint32_t> &keys);

#endif /* JOVHTML_HTMLRESTYLE_H */
