/* Xlib and XRandR reached through tables (Xlib's is jovsal's shared one)
 * that are filled the first time the X11 back-end needs them, so a process
 * maps neither library until a script opens a GPU window on X (the engine
 * starts without X11). Include it after
 * the X headers; it redirects the X calls of the including file to the table.
 * Not for code outside the back-end's Linux layer. */
#ifndef JOVGPU_X11_LIB_H
#define JOVGPU_X11_LIB_H

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <jovsal/linux/xlib.hpp>

#define JOVGPU_XRANDR_FUNCTIONS(F) F(XRRFreeMonitors) F(XRRGetMonitors) F(XRRQueryExtension)

namespace jovgpu {

/* XRandR's entry points; Xlib's are jovsal's shared table. */
struct X11Lib {
#define JOVGPU_X11_MEMBER(name) decltype(&::name) name;
    JOVGPU_XRANDR_FUNCTIONS(JOVGPU_X11_MEMBER)
#undef JOVGPU_X11_MEMBER
};

/* Loads libX11 (jovsal's shared table) and libXrandr once per process and
 * fills the tables; 1 when libX11 and its functions were found, else 0 (the
 * reason is logged once). XRandR is optional: without it every entry of its
 * table is null. */
int x11Load();

/* Whether the XRandR table is filled (libXrandr was loaded). */
bool x11HasXrandr();

/* The XRandR table, loaded on first use. Only valid after x11Load()
 * answered 1, which holds wherever a Display exists. */
const X11Lib &x11();

/* The Xlib table, under the same condition. */
const JovXlib &xlib();

} // namespace jovgpu

#ifndef JOVGPU_X11_LIB_IMPLEMENTATION
#define JOVGPU_X11_REDIRECT(name) (jovgpu::xlib().name)
#define JOVGPU_XRANDR_REDIRECT(name) (jovgpu::x11().name)
#define XChangeProperty JOVGPU_X11_REDIRECT(XChangeProperty)
#define XCloseDisplay JOVGPU_X11_REDIRECT(XCloseDisplay)
#define XCreateBitmapFromData JOVGPU_X11_REDIRECT(XCreateBitmapFromData)
#define XCreateColormap JOVGPU_X11_REDIRECT(XCreateColormap)
#define XCreateGC JOVGPU_X11_REDIRECT(XCreateGC)
#define XCreateImage JOVGPU_X11_REDIRECT(XCreateImage)
#define XCreatePixmapCursor JOVGPU_X11_REDIRECT(XCreatePixmapCursor)
#define XCreateWindow JOVGPU_X11_REDIRECT(XCreateWindow)
#define XDeleteProperty JOVGPU_X11_REDIRECT(XDeleteProperty)
#define XDestroyWindow JOVGPU_X11_REDIRECT(XDestroyWindow)
#define XEventsQueued JOVGPU_X11_REDIRECT(XEventsQueued)
#define XFlush JOVGPU_X11_REDIRECT(XFlush)
#define XFree JOVGPU_X11_REDIRECT(XFree)
#define XFreeCursor JOVGPU_X11_REDIRECT(XFreeCursor)
#define XFreeGC JOVGPU_X11_REDIRECT(XFreeGC)
#define XFreePixmap JOVGPU_X11_REDIRECT(XFreePixmap)
#define XGetAtomName JOVGPU_X11_REDIRECT(XGetAtomName)
#define XGetVisualInfo JOVGPU_X11_REDIRECT(XGetVisualInfo)
#define XGrabPointer JOVGPU_X11_REDIRECT(XGrabPointer)
#define XInternAtom JOVGPU_X11_REDIRECT(XInternAtom)
#define XLookupString JOVGPU_X11_REDIRECT(XLookupString)
#define XMapWindow JOVGPU_X11_REDIRECT(XMapWindow)
#define XMoveResizeWindow JOVGPU_X11_REDIRECT(XMoveResizeWindow)
#define XMoveWindow JOVGPU_X11_REDIRECT(XMoveWindow)
#define XNextEvent JOVGPU_X11_REDIRECT(XNextEvent)
#define XOpenDisplay JOVGPU_X11_REDIRECT(XOpenDisplay)
#define XPending JOVGPU_X11_REDIRECT(XPending)
#define XPutImage JOVGPU_X11_REDIRECT(XPutImage)
#define XResizeWindow JOVGPU_X11_REDIRECT(XResizeWindow)
#define XResourceManagerString JOVGPU_X11_REDIRECT(XResourceManagerString)
#define XSetErrorHandler JOVGPU_X11_REDIRECT(XSetErrorHandler)
#define XSetInputFocus JOVGPU_X11_REDIRECT(XSetInputFocus)
#define XSetWMProtocols JOVGPU_X11_REDIRECT(XSetWMProtocols)
#define XStoreName JOVGPU_X11_REDIRECT(XStoreName)
#define XSync JOVGPU_X11_REDIRECT(XSync)
#define XUngrabPointer JOVGPU_X11_REDIRECT(XUngrabPointer)
#define XUnmapWindow JOVGPU_X11_REDIRECT(XUnmapWindow)
#define XkbSetDetectableAutoRepeat JOVGPU_X11_REDIRECT(XkbSetDetectableAutoRepeat)
#define XRRFreeMonitors JOVGPU_XRANDR_REDIRECT(XRRFreeMonitors)
#define XRRGetMonitors JOVGPU_XRANDR_REDIRECT(XRRGetMonitors)
#define XRRQueryExtension JOVGPU_XRANDR_REDIRECT(XRRQueryExtension)
#endif

#endif /* JOVGPU_X11_LIB_H */
