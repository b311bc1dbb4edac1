/*
 * htmlevent.cpp -- the one place that uses Tk's private interface: the
 * binding dispatcher (TkBindEventProc, from Tk's internal stub table) runs
 * the widget window's bindings for pointer events that arrive on the
 * document window, so scripts bind to the widget and see widget coordinates.
 */
#include "htmlevent.h"

#include "tkInt.h"

void HtmlEvent_forwardPointer(HtmlWidget *w, XEvent *event)
{
    int dx = Tk_X(w->docwin);
    int dy = Tk_Y(w->docwin);
    XEvent copy = *event;
    switch (copy.type) {
    case ButtonPress:
    case ButtonRelease:
        copy.xbutton.window = Tk_WindowId(w->tkwin);
        copy.xbutton.x += dx;
        copy.xbutton.y += dy;
        break;
    case MotionNotify:
        copy.xmotion.window = Tk_WindowId(w->tkwin);
        copy.xmotion.x += dx;
        copy.xmotion.y += dy;
        break;
    default:
        return;
    }
    Tcl_Preserve(w);
    TkBindEventProc((TkWindow *)w->tkwin, &copy);
    Tcl_Release(w);
    /* What the document window's own bindings see afterwards. */
    event->type = EnterNotify;
    event->xcrossing.detail = NotifyInferior;
}
