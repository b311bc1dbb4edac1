/*
 * htmlevent.h -- hands pointer events of the document window to the
 * bindings of the widget window, in widget coordinates.
 */
#ifndef JOVHTML_HTMLEVENT_H
#define JOVHTML_HTMLEVENT_H

#include "html.h"

/* Rewrites a button or motion event of the document window to the widget
 * window, runs the widget window's bindings for it, and leaves the event as
 * an inferior EnterNotify that nothing else acts on. */
void HtmlEvent_forwardPointer(HtmlWidget *w, XEvent *event);

#endif /* JOVHTML_HTMLEVENT_H */
