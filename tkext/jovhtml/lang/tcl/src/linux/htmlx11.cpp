/*
 * htmlx11.cpp -- the Linux side of jovhtml_platform.h: the Xlib functions
 * painting needs, taken from jovsal's shared Xlib table over the libX11 that
 * Tk loaded (the engine itself does not link it), and the trap that keeps the
 * widget's X errors from ending the process. Nothing else of the widget talks
 * to the system here.
 */
#include "jovhtml_platform.h"

#include <jovsal/linux/xlib.hpp>

#include <atomic>

const HtmlXlib *JovhtmlP_xlib()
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

namespace {

std::atomic<unsigned long> trappedErrors{0};

/* Tk calls it for a matching error; 0 means handled. It may run after the
 * trap is gone (errors come back late), so it keeps no pointer to it. */
int trapError(ClientData, XErrorEvent *)
{
    trappedErrors.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

} // namespace

HtmlXErrorTrap::HtmlXErrorTrap(Display *display)
    : handler_(display != nullptr ? Tk_CreateErrorHandler(display, -1, -1, -1, trapError, nullptr) : nullptr)
{
}

HtmlXErrorTrap::~HtmlXErrorTrap()
{
    if (handler_ != nullptr) Tk_DeleteErrorHandler(handler_);
}

unsigned long HtmlXErrorTrap::count()
{
    return trappedErrors.load(std::memory_order_relaxed);
}
