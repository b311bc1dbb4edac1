/*
 * xlib.hpp -- the one table of Xlib entry points that the window-system
 * layers share (the engine's Tk layer, the "imvara" Tk image type, the HTML
 * widget, the GPU layer's X11 back-end). libX11 is looked up here and
 * nowhere else, through jovsal's loader: nothing links it, so a process maps
 * it only once Tk or a GPU window on X needs it. Include it only from a
 * Linux layer (it brings in the X headers); not for XRandR or GLX, which
 * their users load themselves through the loader.
 */
#ifndef JOVSAL_XLIB_HPP
#define JOVSAL_XLIB_HPP

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

/* Every Xlib function the users call, in one list. */
#define JOVXLIB_FUNCTIONS(F)                                                                    \
    F(XChangeProperty) F(XCloseDisplay) F(XCopyArea) F(XCreateBitmapFromData)                   \
    F(XCreateColormap) F(XCreateGC) F(XCreateImage) F(XCreatePixmapCursor) F(XCreateWindow)     \
    F(XDeleteProperty) F(XDestroyWindow) F(XEventsQueued) F(XFillPolygon) F(XFillRectangle)     \
    F(XFlush) F(XFree) F(XFreeColormap) F(XFreeCursor) F(XFreeGC) F(XFreePixmap)                \
    F(XGetAtomName) F(XGetErrorText) F(XGetImage) F(XGetVisualInfo) F(XGrabPointer)             \
    F(XInternAtom) F(XLookupString) F(XMapWindow) F(XMoveResizeWindow) F(XMoveWindow)           \
    F(XNextEvent) F(XOpenDisplay) F(XPending) F(XPutImage) F(XQueryTree) F(XResizeWindow)       \
    F(XResourceManagerString) F(XSetClipMask) F(XSetClipOrigin) F(XSetErrorHandler) F(XSetFont) \
    F(XSetForeground) F(XSetInputFocus) F(XSetWMProtocols) F(XStoreName) F(XSync)               \
    F(XUngrabPointer) F(XUnmapWindow) F(XkbSetDetectableAutoRepeat)

/* The entry points, named as Xlib names them. */
struct JovXlib {
#define JOVXLIB_MEMBER(name) decltype(&::name) name;
    JOVXLIB_FUNCTIONS(JOVXLIB_MEMBER)
#undef JOVXLIB_MEMBER
};

/* How JovXlib_get may reach libX11. */
enum class JovXlibOpen {
    inProcess, /* only the libX11 already in the process (Tk's); never a second load */
    load,      /* the same, else load it, its symbols global (GLX and XRandR bind to it) */
};

/* The shared table, filled once from the first libX11 found; every entry is
 * set. Null when libX11 cannot be had the way `how` allows, with the reason
 * in *reason (when not null; a static text). An inProcess miss is not
 * remembered (a later call after Tk has loaded libX11 succeeds); a failed
 * load is, so it is tried once. Thread-safe; after the first success a call
 * is one atomic load. */
const JovXlib *JovXlib_get(JovXlibOpen how, const char **reason);

#endif /* JOVSAL_XLIB_HPP */
