/*
 * htmlx11.cpp -- the Linux side of htmlpaint_platform.h: the Xlib functions
 * painting needs, taken from jovsal's shared Xlib table over the libX11 that
 * Tk loaded (the engine itself does not link it). Nothing else of the widget
 * talks to the system here.
 */
#include "htmlpaint_platform.h"

#include <jovsal/linux/xlib.hpp>

const HtmlXlib *HtmlP_lib()
{
    static HtmlXlib lib;
    static int state = 0; /* 0 not tried, 1 found, 2 missing */
    if (state == 0) {
        const JovXlib *x = JovXlib_get(JovXlibOpen::load, nullptr);
        if (x != nullptr) {
            lib.createGC = x->XCreateGC;
            lib.freeGC = x->XFreeGC;
            lib.setForeground = x->XSetForeground;
            lib.setFont = x->XSetFont;
            lib.fillRectangle = x->XFillRectangle;
            lib.fillPolygon = x->XFillPolygon;
            lib.copyArea = x->XCopyArea;
            lib.getImage = x->XGetImage;
        }
        state = x != nullptr ? 1 : 2;
    }
    return state == 1 ? &lib : nullptr;
}
