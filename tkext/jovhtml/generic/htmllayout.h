/*
 * htmllayout.h -- block layout of the styled document into the widget's
 * display list, and the geometry queries that read that list. Inline
 * content is not laid out yet: blocks holding only text are empty.
 */
#ifndef JOVHTML_HTMLLAYOUT_H
#define JOVHTML_HTMLLAYOUT_H

#include "html.h"

/* Lays the document out; the list and document size go to the widget. */
void HtmlLayout_run(HtmlWidget *w);
/* Forgets the list (its items name nodes that may be going away); the next
 * query lays the document out again. */
void HtmlLayout_drop(HtmlWidget *w);
void HtmlLayout_free(HtmlWidget *w);
bool HtmlLayout_nodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height);

#endif /* JOVHTML_HTMLLAYOUT_H */
