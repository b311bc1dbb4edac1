/*
 * jovhtml_platform.h -- the Xlib calls painting makes beyond Tk's own:
 * filling, polygons, copies and reading pixels back. The engine does not
 * link libX11; Tk brings it into the process, and the Linux layer
 * (linux/htmlx11.cpp) finds these entry points there on first use.
 */
#ifndef JOVHTML_PLATFORM_H
#define JOVHTML_PLATFORM_H

#include <tk.h>

struct HtmlXlib {
    GC (*createGC)(Display *, Drawable, unsigned long, XGCValues *);
    int (*freeGC)(Display *, GC);
    int (*setForeground)(Display *, GC, unsigned long);
    int (*setFont)(Display *, GC, Font);
    int (*fillRectangle)(Display *, Drawable, GC, int, int, unsigned, unsigned);
    int (*fillPolygon)(Display *, Drawable, GC, XPoint *, int, int, int);
    int (*copyArea)(Display *, Drawable, Drawable, GC, int, int, unsigned, unsigned, int, int);
    XImage *(*getImage)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int);
};

/* The Xlib entry points, or null when libX11 cannot be found (nothing is
 * painted then). Resolved once; Tk thread only. */
const HtmlXlib *JovhtmlP_xlib();

/* While one lives, X errors of the requests made on `display` (the widget's
 * drawing, and the pixmaps and glyphs Tk makes for its fonts and images)
 * are counted instead of ending the process: a size the server refuses
 * costs a piece of the picture, not the application. Errors that arrive
 * after it ends still count for the requests made during its life. */
class HtmlXErrorTrap {
public:
    explicit HtmlXErrorTrap(Display *display);
    ~HtmlXErrorTrap();
    HtmlXErrorTrap(const HtmlXErrorTrap &) = delete;
    HtmlXErrorTrap &operator=(const HtmlXErrorTrap &) = delete;
    /* X errors trapped so far in the process. */
    static unsigned long count();

private:
    Tk_ErrorHandler handler_;
};

#endif /* JOVHTML_PLATFORM_H */
