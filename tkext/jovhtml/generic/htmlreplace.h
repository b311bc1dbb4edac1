/*
 * htmlreplace.h -- the special layout kinds: replaced windows and images,
 * overflow boxes with scrollbars, absolutely positioned boxes, and list
 * markers with their text forms (also used for counter values).
 */
#ifndef JOVHTML_HTMLREPLACE_H
#define JOVHTML_HTMLREPLACE_H

#include <string>

/* Marker text of list-style-type `type` (keyword name) for ordinal n;
 * withDot appends "." to the numeric, alphabetic and roman forms. */
std::string HtmlListMarkerText(const std::string &type, int n, bool withDot);

#endif /* JOVHTML_HTMLREPLACE_H */
