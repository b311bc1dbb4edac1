/*
 * x11.cpp -- the X11 back-end (opener place 2, system X11): toplevel and
 * child windows, GL views on EGL window surfaces (GLX when opened with
 * "glx"), software views through XPutImage, titles, icons, styles,
 * capture, monitors and DPI through XRandR, the translation of X events
 * into window, view and input calls, and a run loop that waits in poll().
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>
// Drives windows and views through one X connection, whose state is kept as the application's
// driver data. openX11 connects, fills that state and installs the callbacks; createWindow makes
// toplevels, and createView puts a child window inside one, drawn by GL or from a pixel buffer.
// Events are read in step, matched to a window or view by X id, and passed to the engine by
// dispatchEvent, while run alternates frames with waits for input or the next deadline. Terminate
// clears the driver data before it closes the connection, so callbacks that find it null must not
// touch X.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include "../objects.h"
#include "pixels.h"
#include "surface.h"
#include "x11_lib.h"

#include <jovsal/mem.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace jovgpu;

namespace {

// Tag put on the log lines of this back-end.
const char kTag[] = "jovgpu::x11";

// State of one X connection, zeroed on allocation so that no key counts as held. The egl display
// stays EGL_NO_DISPLAY in GLX mode or when EGL failed to start, and the code that uses it in
// terminate tests for that. The blank cursor is shown while a window captures the pointer.
struct X11App {
    Display *display;
    int screen;
    bool glx;
    EGLDisplay egl;
    Atom protocols, deleteWindow, netWmName, utf8, netWmIcon, motifHints, netWmState, fullscreen;
    Cursor blank;
    // Filled by createView and emptied by slotViewTerminate. As an entry does not keep its view
    // alive, it has to be gone before the view is.
    JovHashmap *views; /* child window id -> view (no reference) */
    // One bit per key code, 32 * 8 = 256 keys. With detectable auto-repeat on, a press whose bit
    // is already set is a repeat.
    uint8_t keysDown[32];
    uint32_t pressedCode[256]; /* per key code: the code its press gave */
};

// Native side of one view. The pixels, image, imageData and gc members are used in software mode
// only; surface is used only by EGL views and stays null for GLX, which draws to the window
// itself. The image points at imageData and owns it: XDestroyImage frees both, so imageData must
// not be freed on its own.
struct X11View {
    Window xid;
    bool gl;
    EGLSurface surface;
    int width, height;
    uint8_t *pixels; /* software: premultiplied RGBA */
    XImage *image;
    uint8_t *imageData;
    GC gc;
};

// Null before openX11 stores the state and again once terminate has cleared it. The view slots,
// step and run use that null as the sign that the connection can no longer be used.
X11App *appData(JovGPUApplication *a)
{
    return static_cast<X11App *>(JovGPUApplication_getDriverData(a));
}

X11View *viewData(JovGPUView *v)
{
    return static_cast<X11View *>(JovGPUView_getDriverData(v));
}

// The driver data holds the X id itself, cast to a pointer, not the address of anything. No data
// therefore reads as id 0, which winTerminate takes to mean that there is no native window.
Window windowId(JovGPUWindow *w)
{
    return static_cast<Window>(reinterpret_cast<uintptr_t>(JovGPUWindow_getDriverData(w)));
}

/* ---- X errors: chained, never fatal for a window that went away ---- */

XErrorHandler previousHandler = nullptr;

// Xlib reports errors asynchronously, so a request may fail because its window was destroyed after
// the request was queued. The three codes are dropped here, since Xlib's default handler ends the
// process. BadMatch is among them because, for instance, XSetInputFocus gives it for a window that
// is not viewable. Other errors go to the handler that was installed before this one.
int errorHandler(Display *display, XErrorEvent *event)
{
    if (event->error_code == BadWindow || event->error_code == BadDrawable || event->error_code == BadMatch) {
        return 0;
    }
    if (previousHandler != nullptr) {
        return previousHandler(display, event);
    }
    return 0;
}

/* ---- monitors ---- */

double screenDpi(X11App *x)
{
    // The user's Xft.dpi resource wins over the physical size the server reports. The name with
    // its colon is 8 characters long, so atof starts right after it and skips the blanks:
    // "Xft.dpi: 144" gives 144, which readMonitors turns into a scale of 144 / 96 = 1.5. Text that
    // is not a number reads as 0 and falls through to the measured value.
    if (char *resources = XResourceManagerString(x->display)) {
        if (const char *at = std::strstr(resources, "Xft.dpi:")) {
            double dpi = std::atof(at + 8);
            if (dpi > 0) {
                return dpi;
            }
        }
    }
    int mm = DisplayWidthMM(x->display, x->screen);
    // Pixels per inch from the screen's width: 1920 pixels over 508 mm give 1920 * 25.4 / 508 =
    // 96. A server that reports no physical width gets 96, that is scale 1.
    return mm > 0 ? DisplayWidth(x->display, x->screen) * 25.4 / mm : 96.0;
}

// Builds the layout from the whole screen first, then adds one monitor for each entry XRandR
// reports. One scale, taken from the screen's DPI, serves the layout and its monitors alike. The
// caller owns the returned layout and has to release it.
JovGPUMonitorLayout *readMonitors(X11App *x)
{
    JovGPUMonitorLayout *layout = JovGPUMonitorLayout_create();
    if (layout == nullptr) {
        return nullptr;
    }
    float scale = static_cast<float>(screenDpi(x) / 96.0);
    JovGPUMonitorLayout_setResolution(layout, DisplayWidth(x->display, x->screen), DisplayHeight(x->display, x->screen));
    JovGPUMonitorLayout_setSize(layout, DisplayWidthMM(x->display, x->screen), DisplayHeightMM(x->display, x->screen));
    JovGPUMonitorLayout_setScale(layout, scale);
    int count = 0;
    int eventBase = 0, errorBase = 0;
    XRRMonitorInfo *monitors = nullptr;
    // The library check comes first, since the XRandR functions may only be called once it has
    // passed. If either check fails, count stays 0 and the fallback below describes the screen as
    // a single monitor.
    if (jovgpu::x11HasXrandr() && XRRQueryExtension(x->display, &eventBase, &errorBase)) {
        monitors = XRRGetMonitors(x->display, RootWindow(x->display, x->screen), True, &count);
    }
    for (int i = 0; i < count; ++i) {
        JovGPUMonitor *m = JovGPUMonitor_create();
        char *name = XGetAtomName(x->display, monitors[i].name);
        JovGPUMonitor_setName(m, name);
        if (name) XFree(name);
        JovGPUMonitor_setPosition(m, monitors[i].x, monitors[i].y);
        JovGPUMonitor_setResolution(m, monitors[i].width, monitors[i].height);
        JovGPUMonitor_setSize(m, monitors[i].mwidth, monitors[i].mheight);
        JovGPUMonitor_setScale(m, scale);
        int index = JovGPUMonitorLayout_add(layout, m);
        if (monitors[i].primary) {
            JovGPUMonitorLayout_setPrimary(layout, index);
        }
        // Drops this function's own reference once the monitor has been added to the layout.
        JovGPUMonitor_release(m);
    }
    if (monitors != nullptr) {
        XRRFreeMonitors(monitors);
    }
    if (count == 0) {
        /* No XRandR monitors: the screen is the one monitor. */
        JovGPUMonitor *m = JovGPUMonitor_create();
        JovGPUMonitor_setName(m, "screen");
        JovGPUMonitor_setResolution(m, DisplayWidth(x->display, x->screen), DisplayHeight(x->display, x->screen));
        JovGPUMonitor_setSize(m, DisplayWidthMM(x->display, x->screen), DisplayHeightMM(x->display, x->screen));
        JovGPUMonitor_setScale(m, scale);
        JovGPUMonitorLayout_add(layout, m);
        JovGPUMonitor_release(m);
    }
    return layout;
}

/* ---- window callbacks ---- */

X11App *appOf(JovGPUWindow *w)
{
    return appData(JovGPUWindow_getApplication(w));
}

// Xlib buffers requests, so the flush sends this one now instead of leaving it until the next call
// that flushes. The window object is not updated here: the server answers with ConfigureNotify,
// and dispatchEvent passes the new size on to JovGPUWindow_onGeometry.
int winResize(JovGPUWindow *w, int width, int height)
{
    XResizeWindow(appOf(w)->display, windowId(w), width, height);
    XFlush(appOf(w)->display);
    return 0;
}

int winMove(JovGPUWindow *w, int x, int y)
{
    XMoveWindow(appOf(w)->display, windowId(w), x, y);
    XFlush(appOf(w)->display);
    return 0;
}

int winGeometry(JovGPUWindow *w, int x, int y, int width, int height)
{
    // X rejects a width or height of 0 with BadValue, a code errorHandler does not swallow, so
    // sizes below 1 become 1.
    XMoveResizeWindow(appOf(w)->display, windowId(w), x, y, width < 1 ? 1 : width, height < 1 ? 1 : height);
    XFlush(appOf(w)->display);
    return 0;
}

// Styles 2 and 4 clear the decorations field and other styles set it to 1. Style 4 also asks for
// fullscreen, both through the window manager's state property and by covering the monitor itself.
int winStyle(JovGPUWindow *w, int style)
{
    X11App *x = appOf(w);
    struct {
        unsigned long flags, functions, decorations;
        long inputMode;
        unsigned long status;
    } hints{2, 0, style == 2 || style == 4 ? 0ul : 1ul, 0, 0};
    // Xlib takes format 32 data as an array of C longs, even where a long has 64 bits. That is why
    // the struct is made of long-sized fields and the count is 5 items, not a number of bytes.
    XChangeProperty(x->display, windowId(w), x->motifHints, x->motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&hints), 5);
    if (style == 4) {
        XChangeProperty(x->display, windowId(w), x->netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&x->fullscreen), 1);
        /* Without a window manager the state does nothing: take the monitor. */
        JovGPUMonitor *m = JovGPUWindow_updateMonitor(w);
        if (m != nullptr) {
            XMoveResizeWindow(x->display, windowId(w), JovGPUMonitor_getX(m), JovGPUMonitor_getY(m),
                              JovGPUMonitor_getWidth(m), JovGPUMonitor_getHeight(m));
        }
    } else {
        // Removes the state that an earlier style 4 may have left, so that the window does not
        // stay marked as fullscreen.
        XDeleteProperty(x->display, windowId(w), x->netWmState);
    }
    XFlush(x->display);
    return 0;
}

// Grabs the pointer for the window, keeps it inside the window and hides it behind the blank
// cursor. XGrabPointer waits for the server's reply, so its result is known here and needs no
// flush. The grab fails, giving -1, when for example another client holds the pointer or the
// window is not viewable.
int winCapture(JovGPUWindow *w, int on)
{
    X11App *x = appOf(w);
    if (on) {
        int status = XGrabPointer(x->display, windowId(w), True, PointerMotionMask | ButtonPressMask | ButtonReleaseMask,
                                  GrabModeAsync, GrabModeAsync, windowId(w), x->blank, CurrentTime);
        return status == GrabSuccess ? 0 : -1;
    }
    XUngrabPointer(x->display, CurrentTime);
    XFlush(x->display);
    return 0;
}

int winFocus(JovGPUWindow *w)
{
    XSetInputFocus(appOf(w)->display, windowId(w), RevertToParent, CurrentTime);
    XFlush(appOf(w)->display);
    return 0;
}

int winMap(JovGPUWindow *w)
{
    XMapWindow(appOf(w)->display, windowId(w));
    XFlush(appOf(w)->display);
    return 0;
}

int winUnmap(JovGPUWindow *w)
{
    XUnmapWindow(appOf(w)->display, windowId(w));
    XFlush(appOf(w)->display);
    return 0;
}

// Publishes the icon as one array of longs: width, height, then the pixels. A 16 x 16 icon makes 2
// + 256 = 258 items. An image without area or pixels gives -1 and leaves the present icon alone.
int winIcon(JovGPUWindow *w, JovGPUPixelImage *image)
{
    X11App *x = appOf(w);
    int width = JovGPUPixelImage_getWidth(image), height = JovGPUPixelImage_getHeight(image);
    const uint8_t *p = JovGPUPixelImage_getPixels(image);
    if (width <= 0 || height <= 0 || p == nullptr) {
        return -1;
    }
    size_t count = 2 + static_cast<size_t>(width) * height;
    auto *data = static_cast<unsigned long *>(JovMem_malloc(count * sizeof(unsigned long)));
    if (data == nullptr) {
        return -1;
    }
    data[0] = static_cast<unsigned long>(width);
    data[1] = static_cast<unsigned long>(height);
    /* Top row first, each pixel 0xAARRGGBB in a long. */
    for (size_t i = 0; i < count - 2; ++i) {
        const uint8_t *q = p + i * 4;
        // Reorders the R, G, B, A bytes into one number: bytes 10 20 30 FF (hex) become
        // 0xFF102030.
        data[2 + i] = (static_cast<unsigned long>(q[3]) << 24) | (static_cast<unsigned long>(q[0]) << 16) |
                      (static_cast<unsigned long>(q[1]) << 8) | q[2];
    }
    XChangeProperty(x->display, windowId(w), x->netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(data), static_cast<int>(count));
    XFlush(x->display);
    // XChangeProperty has already copied the data into the request, so the array can go at once.
    JovMem_free(data);
    return 0;
}

int winRename(JovGPUWindow *w, const char *title)
{
    X11App *x = appOf(w);
    if (title == nullptr) {
        title = "";
    }
    XStoreName(x->display, windowId(w), title);
    // The title is set twice because the older property written by XStoreName is not defined as
    // UTF-8, while this one carries the same bytes marked as UTF-8. The length leaves out the
    // terminating zero.
    XChangeProperty(x->display, windowId(w), x->netWmName, x->utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title), static_cast<int>(std::strlen(title)));
    XFlush(x->display);
    return 0;
}

// Nothing native happens on close; the X window lives on until winTerminate.
int winClose(JovGPUWindow *)
{
    return 0;
}

// Destroying a toplevel makes the server destroy its child windows too. When the application's
// state is already gone there is no connection to send the request on, so only the stored id is
// cleared.
int winTerminate(JovGPUWindow *w)
{
    X11App *x = appOf(w);
    Window xid = windowId(w);
    if (x != nullptr && xid != 0) {
        XDestroyWindow(x->display, xid);
        XFlush(x->display);
    }
    JovGPUWindow_setDriverData(w, nullptr);
    return 0;
}

// Creates the toplevel unmapped; winMap shows it later. Keyboard, focus and structure events are
// selected here, while pointer motion and buttons are selected on the child windows of the views.
// When the native window cannot be made, the new window object is released and null returned.
JovGPUWindow *createWindow(JovGPUApplication *application, JovGPUConf *, void *)
{
    X11App *x = appData(application);
    JovGPUWindow *w = JovGPUWindow_create(application);
    if (w == nullptr) {
        return nullptr;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(x->display, x->screen);
    attributes.event_mask = StructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | ExposureMask |
                            LeaveWindowMask | EnterWindowMask;
    Window xid = XCreateWindow(x->display, RootWindow(x->display, x->screen), 0, 0, 480, 320, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (xid == 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create native window");
        JovGPUWindow_release(w);
        return nullptr;
    }
    // Asks the window manager to send a ClientMessage when the user closes the window, which
    // dispatchEvent turns into JovGPUWindow_onClose. Without it the window manager may simply cut
    // the connection.
    XSetWMProtocols(x->display, xid, &x->deleteWindow, 1);
    XStoreName(x->display, xid, "JovWndName");
    JovGPUWindow_setDriverData(w, reinterpret_cast<void *>(static_cast<uintptr_t>(xid)));
    JovGPUWindow_setDriverResize(w, winResize);
    JovGPUWindow_setDriverMove(w, winMove);
    JovGPUWindow_setDriverGeometry(w, winGeometry);
    JovGPUWindow_setDriverStyle(w, winStyle);
    JovGPUWindow_setDriverCapture(w, winCapture);
    JovGPUWindow_setDriverFocus(w, winFocus);
    JovGPUWindow_setDriverMap(w, winMap);
    JovGPUWindow_setDriverUnmap(w, winUnmap);
    JovGPUWindow_setDriverIcon(w, winIcon);
    JovGPUWindow_setDriverRename(w, winRename);
    JovGPUWindow_setDriverClose(w, winClose);
    JovGPUWindow_setDriverOnTerminate(w, winTerminate);
    // The key is a 64-bit copy of the X id. EventTargets must look the window up with the same
    // type and size, or its events will not find it.
    uint64_t key = xid;
    JovGPUApplication_registerWindow(application, w, &key, sizeof key);
    /* The initial size is known now; the window system confirms it later. */
    w->width = 480;
    w->height = 320;
    JovGPUView_onResize(JovGPUWindow_getContent(w), 480, 320);
    XFlush(x->display);
    return w;
}

/* ---- views ---- */

void putImage(X11App *x, X11View *s, int left, int top, int width, int height)
{
    // Converts only the given rectangle from the RGBA surface to the B, G, R, X bytes of the
    // XImage, then sends that same rectangle. Both buffers hold s->width * 4 bytes a row, so one
    // offset serves both: in a 100 pixel wide view, (3, 2) lies at (2 * 100 + 3) * 4 = 812. The
    // rectangle must already lie inside the surface, as only an empty one is caught here.
    if (s->image == nullptr || width <= 0 || height <= 0) {
        return;
    }
    for (int r = top; r < top + height; ++r) {
        const uint8_t *src = s->pixels + (static_cast<size_t>(r) * s->width + left) * 4;
        uint8_t *dst = s->imageData + (static_cast<size_t>(r) * s->width + left) * 4;
        for (int c = 0; c < width; ++c, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            // The window shows opaque pixels: the surface's alpha is not sent. Its colours are
            // premultiplied, so a part-transparent pixel appears as if it lay over black.
            dst[3] = 255;
        }
    }
    XPutImage(x->display, s->xid, s->gc, s->image, left, top, left, top, width, height);
    XFlush(x->display);
}

// Makes both buffers and the image before touching the old ones, so a failure returns false with
// the view still usable at its old size. The new surface starts as opaque black and the old
// contents are not carried over. A size of 0 still allocates 4 bytes, so that a null result can
// only mean failure.
bool resizeSoftware(X11App *x, X11View *s, int width, int height)
{
    size_t bytes = static_cast<size_t>(width) * height * 4;
    MemBlock<uint8_t> pixels(allocZeroed<uint8_t>(bytes ? bytes : 4));
    /* From malloc, as XDestroyImage frees it with free. */
    Owned<uint8_t, std::free> imageData(static_cast<uint8_t *>(std::malloc(bytes ? bytes : 4)));
    if (!pixels || !imageData) {
        return false;
    }
    for (size_t i = 3; i < bytes; i += 4) {
        pixels.get()[i] = 255;
    }
    XImage *image = XCreateImage(x->display, DefaultVisual(x->display, x->screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char *>(imageData.get()), width, height, 32, width * 4);
    if (image == nullptr) {
        return false;
    }
    // XDestroyImage frees the old imageData along with the image. The new imageData is released
    // from its guard by take() below, because the new image now owns it.
    if (s->image != nullptr) {
        XDestroyImage(s->image);
    }
    JovMem_free(s->pixels);
    s->pixels = pixels.take();
    s->image = image;
    s->imageData = imageData.take();
    s->width = width;
    s->height = height;
    return true;
}

int slotMakeCurrent(JovGPUView *v)
{
    X11View *s = viewData(v);
    // Software views have no context to bind, so they answer 0, as does a view whose state is
    // already gone.
    return s && s->gl ? JovGPUContext_makeCurrent(JovGPUView_getContext(v)) : 0;
}

int slotClearCurrent(JovGPUView *v)
{
    X11View *s = viewData(v);
    return s && s->gl ? JovGPUContext_clearCurrent(JovGPUView_getContext(v)) : 0;
}

// Presents the whole view. A software view converts and sends its full surface even though
// transfer has already sent the rectangles it changed; GLX swaps the child window directly, and
// EGL swaps the window surface made by eglSurface.
int slotSwapBuffers(JovGPUView *v)
{
    X11View *s = viewData(v);
    X11App *x = appData(JovGPUView_getApplication(v));
    if (s == nullptr || x == nullptr) {
        return -1;
    }
    if (!s->gl) {
        putImage(x, s, 0, 0, s->width, s->height);
        return 0;
    }
    if (x->glx) {
        glXSwapBuffers(x->display, s->xid);
        return 0;
    }
    return eglSwapBuffers(x->egl, s->surface) ? 0 : -1;
}

int slotSwapInterval(JovGPUView *v, int interval)
{
    X11View *s = viewData(v);
    X11App *x = appData(JovGPUView_getApplication(v));
    if (s == nullptr || !s->gl || x == nullptr) {
        return 0;
    }
    if (x->glx) {
        return JovGPU_setSwapIntervalGLX(interval) == 0 ? 0 : 0;
    }
    eglSwapInterval(x->egl, interval);
    return 0;
}

/* The compositing is shared with headless.cpp (surface.h). Apart: this one
 * relies on JovGPUView_blit's top-left clip, leaves GL views to GL, and
 * sends the changed rectangle to the X server. */
int transfer(JovGPUView *v, int mode, int left, int top, int width, int height, int stride, const uint8_t *pixels,
             bool solid, uint32_t colour)
{
    X11View *s = viewData(v);
    X11App *x = appData(JovGPUView_getApplication(v));
    if (s == nullptr || x == nullptr || s->gl) {
        // Unlike the headless transfer, which reads a GL surface back and rewrites it, this one
        // refuses GL views.
        return -1;  /* GL views draw with GL */
    }
    /* JovGPUView_blit and JovGPUView_fill clip the top and left edges. */
    JOV_ASSERT(left >= 0 && top >= 0);
    // Trims the right and bottom edges only. With s->width 100, left 90 and width 30, the width
    // becomes min(30, 10) = 10. The source pointer needs no shift for this, since pixels are
    // dropped only from the end of rows and from the last rows.
    width = std::min(width, s->width - left);
    height = std::min(height, s->height - top);
    if (width <= 0 || height <= 0) {
        return 0;
    }
    uint8_t pixel[4];
    colourPixel(colour, pixel);
    // Either the pixels or the solid colour is passed and the other is null; compositeRect picks
    // its path by which one is set. The stride is that of the caller's pixels and is not used for
    // a fill.
    compositeRect(s->pixels + (static_cast<size_t>(top) * s->width + left) * 4, static_cast<size_t>(s->width),
                  solid ? nullptr : pixels, stride, width, height, solid ? pixel : nullptr, mode);
    putImage(x, s, left, top, width, height);
    return 0;
}

// Moves and resizes the child window, then rebuilds the buffers of a software view if its size
// changed; a pure move keeps its pixels. GL views have no buffers of their own here. When the new
// buffers cannot be made it returns -1 and the new geometry is not reported.
int slotGeometry(JovGPUView *v, int left, int top, int width, int height)
{
    X11View *s = viewData(v);
    X11App *x = appData(JovGPUView_getApplication(v));
    if (s == nullptr || x == nullptr) {
        return -1;
    }
    XMoveResizeWindow(x->display, s->xid, left, top, width, height);
    XFlush(x->display);
    if (!s->gl && (width != s->width || height != s->height) && !resizeSoftware(x, s, width, height)) {
        return -1;
    }
    // Must follow the test above, which compares the new size with the old one to decide whether
    // to rebuild.
    s->width = width;
    s->height = height;
    return reportGeometry(v, left, top, width, height);
}

int slotViewTerminate(JovGPUView *v)
{
    X11View *s = viewData(v);
    X11App *x = appData(JovGPUView_getApplication(v));
    if (s == nullptr) {
        return 0;
    }
    // Cleared first, so that a slot called again during the teardown finds no state and returns
    // early instead of using what is being freed.
    JovGPUView_setDriverData(v, nullptr);
    if (x != nullptr) {
        // The order matters: the EGL surface goes before the window it draws to, and a GLX
        // drawable that is still current is unbound before its window is destroyed. The map entry
        // goes too, so that a late event for this id cannot reach the freed view.
        if (s->surface != EGL_NO_SURFACE) {
            destroyViewSurfaceEGL(v, x->egl, s->surface);
        }
        if (x->glx && s->gl && glXGetCurrentDrawable() == s->xid) {
            glXMakeCurrent(x->display, None, nullptr);
        }
        JovHashmap_removeV(x->views, reinterpret_cast<void *>(s->xid));
        if (s->gc != nullptr) {
            XFreeGC(x->display, s->gc);
        }
        XDestroyWindow(x->display, s->xid);
        XFlush(x->display);
    }
    // Runs even when the application's state is gone, because an XImage lives in client memory and
    // needs no connection to be freed.
    if (s->image != nullptr) {
        XDestroyImage(s->image);
    }
    JovMem_free(s->pixels);
    JovMem_free(s);
    return 0;
}

// Makes an unmapped child at (0, 0) of its parent; createView maps it. Pointer events are selected
// here, so their coordinates are relative to the view.
Window childWindow(X11App *x, Window parent, Visual *visual, int depth, int width, int height)
{
    XSetWindowAttributes attributes{};
    // A child whose visual or depth differs from its parent's cannot inherit the parent's colormap
    // and border. Giving both explicitly keeps XCreateWindow from failing with BadMatch.
    attributes.colormap = XCreateColormap(x->display, RootWindow(x->display, x->screen), visual, AllocNone);
    // With no background the server does not clear the window on expose or resize, which avoids a
    // flash before the next frame is drawn.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.event_mask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                            EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
    return XCreateWindow(x->display, parent, 0, 0, width, height, 0, depth, InputOutput, visual,
                         CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
}

/* Frees the state of a view that was never handed to its view: its EGL
 * surface, GC, window, image and pixels. */
void discardState(X11App *x, X11View *s)
{
    if (s->surface != EGL_NO_SURFACE) {
        eglDestroySurface(x->egl, s->surface);
    }
    if (s->gc != nullptr) {
        XFreeGC(x->display, s->gc);
    }
    // The id is 0 when the failure came before the child window was made.
    if (s->xid) {
        XDestroyWindow(x->display, s->xid);
    }
    if (s->image != nullptr) {
        XDestroyImage(s->image);
    }
    JovMem_free(s->pixels);
    JovMem_free(s);
}

/* A GLX context for a new child window of parent (the window is made in
 * the context's visual); null when either cannot be made. */
JovGPUContext *glxSurface(JovGPUApplication *application, X11App *x, X11View *s, JovGPUConf *conf,
                          Window parent, int width, int height)
{
    void *config = nullptr;
    JovGPUContext *shared = JovGPUApplication_getSharedContext(application);
    void *glx = JovGPU_createContextGLX(conf, x->display, x->screen, JovGPUContext_getGLXContext(shared), &config);
    // The window has to be created with the visual of the chosen config, so the context and its
    // config come first and the window second.
    XVisualInfo *info = glx ? glXGetVisualFromFBConfig(x->display, static_cast<GLXFBConfig>(config)) : nullptr;
    if (info == nullptr) {
        return nullptr;
    }
    s->xid = childWindow(x, parent, info->visual, info->depth, width, height);
    XFree(info);
    return JovGPUContext_createGLX(application, x->display, glx, config, s->xid);
}

/* An EGL context and window surface for a new child window of parent (the
 * window is made in the config's visual); null when they cannot be made,
 * the EGL context then destroyed. */
JovGPUContext *eglSurface(JovGPUApplication *application, X11App *x, X11View *s, JovGPUConf *conf,
                          Window parent, int width, int height)
{
    EGLConfig config = nullptr;
    JovGPUContext *shared = JovGPUApplication_getSharedContext(application);
    EGLContext egl = JovGPU_createContextEGL(conf, x->egl, EGL_WINDOW_BIT, JovGPUContext_getEGLContext(shared), &config);
    EGLint visualId = 0;
    JovGPUContext *context = nullptr;
    // The config names the X visual that its windows must have. The window is made in that visual,
    // as eglCreatePlatformWindowSurface fails when the two do not match.
    if (egl != EGL_NO_CONTEXT && eglGetConfigAttrib(x->egl, config, EGL_NATIVE_VISUAL_ID, &visualId)) {
        XVisualInfo templ{};
        templ.visualid = static_cast<VisualID>(visualId);
        int n = 0;
        XVisualInfo *info = XGetVisualInfo(x->display, VisualIDMask, &templ, &n);
        if (info != nullptr) {
            s->xid = childWindow(x, parent, info->visual, info->depth, width, height);
            XFree(info);
            Window native = s->xid;
            // On X11 the platform call takes a pointer to the window id, not the id itself, hence
            // the local variable.
            s->surface = eglCreatePlatformWindowSurface(x->egl, config, &native, nullptr);
            if (s->surface != EGL_NO_SURFACE) {
                context = JovGPUContext_createEGL(application, x->egl, egl, config);
                JovGPUContext_setEGLSurface(context, s->surface);
            }
        }
    }
    // Only the context is undone here. A window or surface already stored in the state is left for
    // discardState, which createView runs on failure.
    if (context == nullptr && egl != EGL_NO_CONTEXT) {
        eglDestroyContext(x->egl, egl);
    }
    return context;
}

// Builds the native state step by step and hands it to the view only when nothing can fail any
// more. On an early return the view is terminated first, with no driver data yet, so
// slotViewTerminate does nothing and discardState frees the state exactly once.
JovGPUView *createView(JovGPUApplication *application, JovGPUWindow *window, JovGPUConf *conf, void *)
{
    X11App *x = appData(application);
    auto *s = static_cast<X11View *>(JovMem_calloc(1, sizeof(X11View)));
    if (s == nullptr) {
        return nullptr;
    }
    /* Declared before the view: a view that fails is terminated before the
     * state it never owned is freed. */
    ScopeExit undoState([x, s] { discardState(x, s); });
    NewViewRef made(JovGPUView_create(application));
    JovGPUView *view = made.get();
    if (view == nullptr) {
        return nullptr;
    }
    // A window without a usable size gives the view the 480 x 320 that createWindow uses.
    int width = JovGPUWindow_getWidth(window) > 0 ? JovGPUWindow_getWidth(window) : 480;
    int height = JovGPUWindow_getHeight(window) > 0 ? JovGPUWindow_getHeight(window) : 320;
    Window parent = windowId(window);
    if (JovGPUConf_getMode(conf) == 1) {
        s->xid = childWindow(x, parent, DefaultVisual(x->display, x->screen), DefaultDepth(x->display, x->screen),
                             width, height);
        s->gc = XCreateGC(x->display, s->xid, 0, nullptr);
        if (!resizeSoftware(x, s, width, height)) {
            return nullptr;
        }
        JovGPUView_setDriverEngine(view, JOVGPU_ENGINE_2D);
    } else {
        JovGPUContext *context = x->glx ? glxSurface(application, x, s, conf, parent, width, height)
                                        : eglSurface(application, x, s, conf, parent, width, height);
        s->gl = true;
        JovGPUView_setDriverPlatform(view, x->glx ? JOVGPU_PLATFORM_GLX : JOVGPU_PLATFORM_EGL);
        if (context == nullptr) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to create GL context");
            return nullptr;
        }
        JovGPUView_setContext(view, context);
        // The first GL view's context becomes the application's, and later views are created to
        // share with it.
        if (JovGPUApplication_getSharedContext(application) == nullptr) {
            JovGPUApplication_setContext(application, context);
        }
        JovGPUContext_release(context);
        JovGPUView_setDriverEngine(view, JOVGPU_ENGINE_OPENGL);
    }
    undoState.dismiss(); /* the view owns the state now */
    s->width = width;
    s->height = height;
    // From here events for this child window can find the view. The entry is made before events
    // are next read, so the first Expose is not lost.
    JovHashmap_putVV(x->views, reinterpret_cast<void *>(s->xid), view);
    JovGPUView_setDriverData(view, s);
    XMapWindow(x->display, s->xid);
    XFlush(x->display);
    JovGPUView_onSurfaceResize(view, width, height);
    JovGPUView_onSurfaceAttach(view);
    JovGPUView_setParent(view, JovGPUWindow_getContent(window));
    JovGPUView_map(view);
    return made.take();
}

/* ---- input translation ---- */

/* The engine's key code of a keysym: the code point for text keys, 0xF0000
 * plus the USB HID keyboard usage for the others. Every keysym the keyboard
 * map gives a key, whatever the modifiers, maps to a code: the shifted or
 * locked forms of a non-text key (Shift+Tab's ISO_Left_Tab, the keypad's
 * navigation keys with Num Lock off, Alt's Meta) to that key's usage. Only
 * vendor keysyms (XF86 media keys and the like, which have no keyboard
 * usage) give 0. */
uint32_t keyCode(KeySym sym, const char *text, int length)
{
    struct Special {
        KeySym sym;
        uint32_t code;
    };
    static const Special specials[] = {
        {XK_Return, 0xF0028}, {XK_KP_Enter, 0xF0058}, {XK_Escape, 0xF0029}, {XK_BackSpace, 0xF002A},
        {XK_Tab, 0xF002B}, {XK_ISO_Left_Tab, 0xF002B}, {XK_KP_Tab, 0xF002B}, {XK_Delete, 0x7F},
        {XK_KP_Delete, 0x7F}, {XK_Insert, 0xF0049}, {XK_KP_Insert, 0xF0049}, {XK_Home, 0xF004A},
        {XK_KP_Home, 0xF004A}, {XK_Prior, 0xF004B}, {XK_KP_Prior, 0xF004B}, {XK_End, 0xF004D},
        {XK_KP_End, 0xF004D}, {XK_Next, 0xF004E}, {XK_KP_Next, 0xF004E}, {XK_Right, 0xF004F},
        {XK_KP_Right, 0xF004F}, {XK_Left, 0xF0050}, {XK_KP_Left, 0xF0050}, {XK_Down, 0xF0051},
        {XK_KP_Down, 0xF0051}, {XK_Up, 0xF0052}, {XK_KP_Up, 0xF0052}, {XK_Clear, 0xF009C},
        {XK_KP_Begin, 0xF009C}, {XK_Caps_Lock, 0xF0039}, {XK_Print, 0xF0046}, {XK_Sys_Req, 0xF009A},
        {XK_Scroll_Lock, 0xF0047}, {XK_Pause, 0xF0048}, {XK_Break, 0xF0048}, {XK_Num_Lock, 0xF0053},
        {XK_Pointer_EnableKeys, 0xF0053}, {XK_Menu, 0xF0065}, {XK_Execute, 0xF0074}, {XK_Help, 0xF0075},
        {XK_Select, 0xF0077}, {XK_Cancel, 0xF009B}, {XK_Redo, 0xF0079}, {XK_Undo, 0xF007A},
        {XK_Find, 0xF007E}, {XK_Linefeed, 0xF009E}, {XK_Control_L, 0xF00E0}, {XK_Shift_L, 0xF00E1},
        {XK_Alt_L, 0xF00E2}, {XK_Meta_L, 0xF00E2}, {XK_Super_L, 0xF00E3}, {XK_Hyper_L, 0xF00E3},
        {XK_Control_R, 0xF00E4}, {XK_Shift_R, 0xF00E5}, {XK_Alt_R, 0xF00E6}, {XK_Meta_R, 0xF00E6},
        {XK_ISO_Level3_Shift, 0xF00E6}, {XK_Mode_switch, 0xF00E6}, {XK_Super_R, 0xF00E7},
        {XK_Hyper_R, 0xF00E7},
        /* The Japanese and Korean input keys: International and LANG usages. */
        {XK_Hiragana_Katakana, 0xF0088}, {XK_Henkan_Mode, 0xF008A}, {XK_Muhenkan, 0xF008B},
        {XK_Hangul, 0xF0090}, {XK_Hangul_Hanja, 0xF0091}, {XK_Katakana, 0xF0092}, {XK_Hiragana, 0xF0093},
        {XK_Zenkaku_Hankaku, 0xF0094},
    };
    // X numbers the function keys in sequence, and so do the codes, but in two separate runs: F5
    // gives 0xF003A + 4 = 0xF003E, while F13 starts again at 0xF0068.
    if (sym >= XK_F1 && sym <= XK_F12) {
        return 0xF003A + static_cast<uint32_t>(sym - XK_F1);
    }
    if (sym >= XK_F13 && sym <= XK_F24) {
        return 0xF0068 + static_cast<uint32_t>(sym - XK_F13);
    }
    // Keypad digits give the same codes as the digits of the main row: XK_KP_5 gives '5', 0x35.
    if (sym >= XK_KP_0 && sym <= XK_KP_9) {
        return '0' + static_cast<uint32_t>(sym - XK_KP_0);
    }
    // The table is searched before the text, so a key listed here keeps its own code whatever text
    // it also produces.
    for (const Special &s : specials) {
        if (s.sym == sym) {
            return s.code;
        }
    }
    // Takes the translated character, so Shift+a gives 'A'. Control characters are refused: Ctrl+a
    // yields the text 0x01, falls through, and the keysym below gives 'a', 0x61.
    if (length == 1 && static_cast<unsigned char>(text[0]) >= 0x20 && static_cast<unsigned char>(text[0]) != 0x7F) {
        return static_cast<unsigned char>(text[0]);
    }
    // Keysyms in this range are equal to their Latin-1 code points.
    if (sym >= 0x20 && sym <= 0xFF) {
        return static_cast<uint32_t>(sym);
    }
    // Such a keysym is 0x01000000 plus the code point: 0x010020AC gives 0x20AC, the euro sign.
    if ((sym & 0xFF000000) == 0x01000000) {
        return static_cast<uint32_t>(sym & 0x00FFFFFF);  /* Unicode keysyms */
    }
    return 0;
}

// Packs the X state into the engine's bits: Shift 1, Control 2, Mod1 4, Lock 16, Mod2 32, so Shift
// with Control gives 3. X reports the state as it was just before the event, so the press of Shift
// itself does not yet carry the Shift bit.
uint32_t modifiers(unsigned state)
{
    return ((state & ShiftMask) ? 1u : 0u) | ((state & ControlMask) ? 2u : 0u) | ((state & Mod1Mask) ? 4u : 0u) |
           ((state & LockMask) ? 16u : 0u) | ((state & Mod2Mask) ? 32u : 0u);
}

void handleKey(JovGPUApplication *a, X11App *x, JovGPUWindow *w, XKeyEvent *event, bool press)
{
    char text[16] = {0};
    KeySym sym = 0;
    int length = XLookupString(event, text, sizeof text - 1, &sym, nullptr);
    uint32_t code = keyCode(sym, text, length);
    unsigned keycode = event->keycode & 0xFF;
    // Byte and bit of the key: code 38 is bit 6 of byte 4. It is read before the code below
    // changes it, as the old value tells a press from a repeat.
    bool down = (x->keysDown[keycode / 8] >> (keycode % 8)) & 1;
    /* A key keeps the code of its press through its repeats and its
     * release: the modifiers may change in between (Shift let go before
     * Tab, or 'a' pressed with Shift and released without), and a release
     * must name what its press named. */
    int type;
    if (press) {
        if (down) {
            type = JOVGPU_EVENT_KEY_REPEAT;
            code = x->pressedCode[keycode];
        } else {
            type = JOVGPU_EVENT_KEY_PRESS;
            x->pressedCode[keycode] = code;
        }
        x->keysDown[keycode / 8] |= static_cast<uint8_t>(1 << (keycode % 8));
    } else {
        type = JOVGPU_EVENT_KEY_RELEASE;
        // A release whose press was never seen, for instance because the key went down while
        // another window had the focus, keeps the code translated from the release itself.
        if (down) {
            code = x->pressedCode[keycode];
        }
        x->keysDown[keycode / 8] &= static_cast<uint8_t>(~(1 << (keycode % 8)));
    }
    JovGPUInputManager *input = JovGPUApplication_getInputManager(a);
    JovGPUInputManager_key(input, JovGPUWindow_getContent(w), type, static_cast<int>(keycode), code,
                           modifiers(event->state));
}

// Maps X buttons 1 to 3 to themselves and the side buttons 8 and 9 to 4 and 5. For 0 dispatchEvent
// does nothing.
int buttonNumber(unsigned button)
{
    if (button >= 1 && button <= 3) {
        return static_cast<int>(button);
    }
    if (button == 8 || button == 9) {
        return static_cast<int>(button) - 4;
    }
    return 0;  /* the wheel (4-7) is not a button */
}

// Converts surface pixels, in which X reports the pointer, to the view's own units. With a surface
// 960 wide and a view 480 wide, pixel 300 becomes 300 * 480 / 960 = 150. A surface without size
// passes the point through, which also avoids a division by zero.
void viewPoint(JovGPUView *v, int px, int py, int *x, int *y)
{
    int sw = JovGPUView_getSurfaceWidth(v), sh = JovGPUView_getSurfaceHeight(v);
    *x = sw > 0 ? px * JovGPUView_getWidth(v) / sw : px;
    *y = sh > 0 ? py * JovGPUView_getHeight(v) / sh : py;
}

/* The window and view an X event names, held while it is handled: the
 * calls it makes run listeners, redraws and callbacks that may terminate
 * either of them, or the whole application. */
struct EventTargets {
    WindowRef w;   /* a toplevel */
    ViewRef v;     /* a child view */
    WindowRef vw;  /* the child view's window */

    EventTargets(JovGPUApplication *a, X11App *x, Window xid)
    {
        // Same 64-bit key as the one createWindow registered. The view map is searched only when
        // the id is not a toplevel, so w and v are not both set; for an unknown id all the members
        // stay empty and the event is ignored.
        uint64_t key = xid;
        w.reset(JovGPUWindow_retain(JovGPUApplication_resolveWindow(a, &key, sizeof key)));
        if (!w) {
            v.reset(JovGPUView_retain(static_cast<JovGPUView *>(JovHashmap_getVV(x->views, reinterpret_cast<void *>(xid)))));
            vw.reset(v ? JovGPUWindow_retain(JovGPUView_getWindow(v.get())) : nullptr);
        }
    }
};

void dispatchEvent(JovGPUApplication *a, X11App *x, XEvent *event)
{
    EventTargets targets(a, x, event->xany.window);
    JovGPUWindow *w = targets.w.get();
    JovGPUView *v = targets.v.get();
    JovGPUWindow *vw = targets.vw.get();
    switch (event->type) {
    case KeyPress:
    case KeyRelease:
        // The toplevel selects key events and the views do not, but a key event that names a
        // view's window is still delivered, through the window that holds the view.
        if (w == nullptr) {
            w = vw;
        }
        if (w != nullptr) {
            /* Detectable auto-repeat: a repeat is a press without release. */
            handleKey(a, x, w, &event->xkey, event->type == KeyPress);
        }
        break;
    case ButtonPress:
    case ButtonRelease: {
        int button = buttonNumber(event->xbutton.button);
        if (button != 0 && v != nullptr) {
            int vx, vy;
            viewPoint(v, event->xbutton.x, event->xbutton.y, &vx, &vy);
            // The pointer position is passed on before the button, so the click is handled at the
            // place where it happened. Adding the view's position turns the view's point into the
            // window's.
            JovGPUWindow_mouse(vw, vx + JovGPUView_getX(v), vy + JovGPUView_getY(v));
            JovGPUView_mouseButton(v, button, event->type == ButtonPress ? 1 : 0);
        }
        break;
    }
    case MotionNotify:
        if (v != nullptr && vw != nullptr) {
            int vx, vy;
            viewPoint(v, event->xmotion.x, event->xmotion.y, &vx, &vy);
            // Motion also repairs hover state: when no enter event has set it, the window and then
            // the view are marked before the position is reported.
            if (!JovGPUWindow_isHover(vw)) {
                JovGPUWindow_hover(vw, 1);
            }
            if (JovGPUApplication_getHover(a) != v) {
                JovGPUView_hover(v, 1);
            }
            JovGPUWindow_mouse(vw, vx + JovGPUView_getX(v), vy + JovGPUView_getY(v));
        }
        break;
    case EnterNotify:
        if (v != nullptr) {
            JovGPUView_hover(v, 1);
        }
        break;
    case LeaveNotify:
        // NotifyInferior means the pointer moved into a child window. For a toplevel that is a
        // move onto one of its views, so its hover must not end.
        if (v != nullptr && event->xcrossing.detail != NotifyInferior) {
            JovGPUView_hover(v, 0);
        } else if (w != nullptr && event->xcrossing.detail != NotifyInferior) {
            JovGPUWindow_hover(w, 0);
        }
        break;
    case FocusIn:
        if (w != nullptr) {
            JovGPUWindow_onFocusIn(w);
        }
        break;
    case FocusOut:
        if (w != nullptr) {
            JovGPUWindow_onFocusOut(w);
        }
        break;
    case Expose:
        // The server may split one exposure into several events and counts down those still to
        // come. Acting only on the last one, with count 0, redraws once.
        if (event->xexpose.count == 0) {
            if (v != nullptr) {
                JovGPUView_update(v);
                JovGPUView_invalidate(v);
            } else if (w != nullptr) {
                JovGPUWindow_invalidate(w);
            }
        }
        break;
    case ConfigureNotify:
        if (w != nullptr && event->xconfigure.window == event->xconfigure.event) {
            JovGPUWindow_onGeometry(w, event->xconfigure.x, event->xconfigure.y, event->xconfigure.width,
                                    event->xconfigure.height);
        }
        break;
    case MapNotify:
        if (w != nullptr && event->xmap.window == event->xmap.event) {
            JovGPUWindow_onMap(w);
        }
        break;
    case UnmapNotify:
        if (w != nullptr && event->xunmap.window == event->xunmap.event) {
            JovGPUWindow_onUnmap(w);
        }
        break;
    case ClientMessage:
        // Other protocol messages share the message type, so the first data item has to be
        // compared with the delete atom as well.
        if (w != nullptr && event->xclient.message_type == x->protocols &&
            static_cast<Atom>(event->xclient.data.l[0]) == x->deleteWindow) {
            JovGPUWindow_onClose(w);
        }
        break;
    default:
        break;
    }
}

void step(JovGPUApplication *a, int32_t)
{
    X11App *x = appData(a);
    if (x == nullptr) {
        return;
    }
    /* Everything queued now; never waits. An event may end the
     * application, which closes the connection: then nothing more is read. */
    int handled = 0;
    // The limit of 1000 hands control back to the frame even when events keep pouring in; what is
    // left stays queued for the next step.
    while (XPending(x->display) > 0 && handled < 1000) {
        XEvent event;
        XNextEvent(x->display, &event);
        dispatchEvent(a, x, &event);
        ++handled;
        // A handler may have run terminate, which frees x. The pointer is only compared here, not
        // followed, and the loop must not call XPending on it again.
        if (appData(a) != x) {
            return;
        }
    }
}

// Xlib may already have moved events from the socket into its own queue, and then polling the
// descriptor shows nothing. This looks at the queue, after reading what has arrived, without
// waiting. It is installed next to eventFd for that reason.
int pendingInput(JovGPUApplication *a)
{
    X11App *x = appData(a);
    return x != nullptr && XEventsQueued(x->display, QueuedAfterReading) > 0;
}

int64_t monotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Runs one frame per 16666 microseconds and waits in between. The wait ends early when X input
// arrives, so that the next frame can handle it without delay.
void run(JovGPUApplication *a)
{
    X11App *x = appData(a);
    int64_t deadline = monotonicUs();
    while (JovGPUApplication_running(a)) {
        JovGPUApplication_runonce(a);
        // The frame may have terminated the application and freed the old pointer, so it is
        // fetched again; null skips the wait.
        x = appData(a);  /* none once the frame ended the application */
        deadline += 16666;
        int64_t now = monotonicUs();
        // Restarts the schedule after a long frame. If the deadline is 16666 and the frame ends at
        // 40000, then 16666 < 23334 and the deadline becomes 40000: the next frame starts at once,
        // but the missed ones are not made up.
        if (deadline < now - 16666) {
            deadline = now;
        }
        /* Wait for the deadline or for X input, whichever comes first. */
        while (x != nullptr && now < deadline && XPending(x->display) == 0) {
            pollfd fd{ConnectionNumber(x->display), POLLIN, 0};
            // Rounds up to whole milliseconds: with 400 microseconds left it waits (400 + 999) /
            // 1000 = 1. Rounding down would give 0 and make the loop spin until the deadline.
            // XPending in the loop condition has already flushed queued requests, so they are not
            // held back during the sleep.
            int wait = static_cast<int>((deadline - now + 999) / 1000);
            if (poll(&fd, 1, wait) > 0) {
                break;
            }
            // Reached on a timeout or when a signal interrupts poll; the loop then works out what
            // is left to wait.
            now = monotonicUs();
        }
    }
    if (JovGPUApplication_getState(a) == JOVGPU_APP_TERMINATING) {
        JovGPUApplication_runonce(a);
    }
}

// Cuts the application off from the state before anything is destroyed: with the driver data null
// and the event source removed, callbacks that run during the teardown no longer reach the
// connection. A second call finds null and returns.
void terminate(JovGPUApplication *a)
{
    X11App *x = appData(a);
    if (x == nullptr) {
        return;
    }
    JovGPUApplication_setDriverData(a, nullptr);
    a->eventFd = -1;
    a->pendingInput = nullptr;
    /* Contexts go with their views and the application; the display bound
     * to the connection ends before the connection. */
    if (x->egl != EGL_NO_DISPLAY) {
        if (eglGetCurrentDisplay() == x->egl) {
            eglMakeCurrent(x->egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    // Drops the application's shared context while its EGL display is still initialised, that is
    // before eglTerminate below.
    JovGPUApplication_setContext(a, nullptr);
    if (x->egl != EGL_NO_DISPLAY) {
        eglTerminate(x->egl);
    }
    if (x->blank != None) {
        XFreeCursor(x->display, x->blank);
    }
    // Closes the connection last among the X calls, as the cursor and the EGL display still need
    // it. Only client memory is freed after this.
    XCloseDisplay(x->display);
    JovHashmap_release(x->views);
    JovMem_free(x);
}

/* Why the display named by name could not be opened, in words for the
 * log: Xlib only answers that it could not. A local display's socket is
 * tried once (a refused or missing socket answers at once); for a remote
 * one nothing more is tried, its connection attempt has already waited. */
void describeDisplayFailure(const char *name, char *reason, size_t size)
{
    // The last colon separates host and display number, since the host may contain colons itself.
    // "myhost" or "host:" has no digit after a colon and is reported as not being a display name.
    const char *colon = std::strrchr(name, ':');
    if (colon == nullptr || colon[1] < '0' || colon[1] > '9') {
        std::snprintf(reason, size, "not a display name (host:number expected)");
        return;
    }
    // Reading stops at the first character that is not a digit, so "box:10.0" gives display 10
    // and, with the base of 6000 below, port 6010.
    long number = std::strtol(colon + 1, nullptr, 10);
    /* A protocol before the host ("unix/", "tcp/") is not part of it. */
    const char *start = std::strchr(name, '/');
    // For "tcp/box:1" the host is "box". A slash after the last colon is not a protocol separator,
    // and the name is then taken from its start.
    start = start != nullptr && start < colon ? start + 1 : name;
    std::string_view host(start, static_cast<size_t>(colon - start));
    if (!host.empty() && host != "unix") {
        std::snprintf(reason, size, "no X server could be reached on %.*s, TCP port %ld", static_cast<int>(host.size()),
                      host.data(), 6000 + number);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%ld", number);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = 0;
    // The error is saved before close, which may change errno. If the connection succeeds, error
    // stays 0: something listens there, so the failed XOpenDisplay is reported as a refusal by the
    // server.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        error = errno;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (error != 0) {
        char text[128];
        std::snprintf(reason, size, "no X server listens at %s (%s)", address.sun_path,
                      strerror_r(error, text, sizeof text));
    } else {
        std::snprintf(reason, size, "the X server at %s refused the connection", address.sun_path);
    }
}

} // namespace

// Returns 0 once the X back-end is installed. When it returns -1 the callbacks and driver data
// have not been set, so another opener can still take the application.
int jovgpu::openX11(JovGPUApplication *application, const char *option)
{
    JovGPUViewBackend *backend = JovGPUApplication_getViewDriver(application);
    if (backend == nullptr) {
        return -1;
    }
    /* Without a display named, the headless back-end is the expected one:
     * nothing is loaded and nothing is said. A named display that cannot be
     * used is worth one warning, since windows then silently go nowhere. */
    const char *name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    // The X functions come from libraries loaded at run time, so this must succeed before the
    // first Xlib call.
    if (!jovgpu::x11Load()) {
        JovLog_print(JOVLOG_WARNING, kTag, "cannot open X display \"%s\": the X libraries cannot be loaded; "
                     "using the headless back-end", name);
        return -1;
    }
    Display *display = XOpenDisplay(name);
    if (display == nullptr) {
        char reason[256];
        describeDisplayFailure(name, reason, sizeof reason);
        JovLog_print(JOVLOG_WARNING, kTag, "cannot open X display \"%s\": %s; using the headless back-end", name,
                     reason);
        return -1;
    }
    auto *x = static_cast<X11App *>(JovMem_calloc(1, sizeof(X11App)));
    if (x == nullptr) {
        XCloseDisplay(display);
        return -1;
    }
    x->display = display;
    x->screen = DefaultScreen(display);
    x->glx = option != nullptr && strcasecmp(option, "glx") == 0;
    x->views = JovHashmap_create();
    x->protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    x->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    x->netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    x->utf8 = XInternAtom(display, "UTF8_STRING", False);
    x->netWmIcon = XInternAtom(display, "_NET_WM_ICON", False);
    x->motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    x->netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    x->fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XErrorHandler previous = XSetErrorHandler(errorHandler);
    // The handler is shared by the whole process. When a second application opens, it is already
    // in place; storing it as its own predecessor would make errorHandler call itself without end.
    if (previous != errorHandler) {
        previousHandler = previous;
    }
    Bool detectable = False;
    // By default X repeats a held key as pairs of release and press. With this setting only
    // presses repeat, and handleKey relies on that to tell repeats from new presses.
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    char none[1] = {0};
    // A 1 x 1 bitmap with its only bit clear serves as both shape and mask, so the cursor draws
    // nothing. The pixmap can be freed as soon as the cursor has been made.
    Pixmap empty = XCreateBitmapFromData(display, RootWindow(display, x->screen), none, 1, 1);
    XColor black{};
    x->blank = XCreatePixmapCursor(display, empty, empty, &black, &black, 0, 0);
    XFreePixmap(display, empty);
    x->egl = EGL_NO_DISPLAY;
    if (!x->glx) {
        x->egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
        EGLint major = 0, minor = 0;
        if (x->egl == EGL_NO_DISPLAY || !eglInitialize(x->egl, &major, &minor)) {
            JovLog_print(JOVLOG_WARNING, kTag, "failed to initialize EGL on the X display (0x%x)", eglGetError());
            // Not fatal: the back-end still opens, and software views work without EGL. The reset
            // keeps terminate from shutting down a display that was never initialised.
            x->egl = EGL_NO_DISPLAY;
        }
    }
    JovGPUMonitorLayout *layout = readMonitors(x);
    JovGPUApplication_setMonitors(application, layout);
    JovGPUMonitorLayout_release(layout);

    // Stored only now that the state is complete, since appData hands it to the callbacks from
    // here on.
    JovGPUApplication_setDriverData(application, x);
    /* The same slots as headless.cpp's, each with this back-end's function:
     * alike by the shape of the table, not by what they do. */
    JovGPUApplication_setDriverCreateWindow(application, createWindow);
    JovGPUApplication_setDriverCreateView(application, createView);
    JovGPUApplication_setDriverStep(application, step);
    JovGPUApplication_setDriverRun(application, run);
    JovGPUApplication_setDriverOnTerminate(application, terminate);
    JovGPUViewBackend_setMakeCurrent(backend, slotMakeCurrent);
    JovGPUViewBackend_setClearCurrent(backend, slotClearCurrent);
    JovGPUViewBackend_setSwapBuffers(backend, slotSwapBuffers);
    JovGPUViewBackend_setSwapInterval(backend, slotSwapInterval);
    JovGPUViewBackend_setBlit(backend, blitSlot<transfer>);
    JovGPUViewBackend_setFill(backend, fillSlot<transfer>);
    JovGPUViewBackend_setGeometry(backend, slotGeometry);
    JovGPUViewBackend_setOnTerminate(backend, slotViewTerminate);
    backend->readPixels = readPixelsSlot<X11View, viewData>;
    // Lets code outside this back-end wait on the connection. Terminate resets both fields, as the
    // descriptor is no longer valid once the display is closed.
    application->eventFd = ConnectionNumber(display);
    application->pendingInput = pendingInput;
    JovGPUApplication_setDriverSystem(application, JOVGPU_SYSTEM_X11);
    return 0;
}
