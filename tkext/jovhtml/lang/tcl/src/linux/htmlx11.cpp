/*
 * htmlx11.cpp -- the Linux side of htmlpaint_platform.h: looks up the Xlib
 * functions painting needs in the libX11 that Tk loaded (the engine itself
 * does not link it), and the trap that keeps the widget's X errors from
 * ending the process. Nothing else of the widget talks to the system here.
 */
#include "htmlpaint_platform.h"

#include <dlfcn.h>

#include <atomic>

#include <type_traits>

const HtmlXlib *HtmlX11_lib()
{
    static HtmlXlib lib;
    static int state = 0; /* 0 not tried, 1 found, 2 missing */
    if (state == 0) {
        void *handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) handle = dlopen("libX11.so.6", RTLD_LAZY);
        auto find = [&](auto &slot, const char *name) {
            void *symbol = handle != nullptr ? dlsym(handle, name) : nullptr;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
            return symbol != nullptr;
        };
        bool ok = find(lib.createGC, "XCreateGC");
        ok = find(lib.freeGC, "XFreeGC") && ok;
        ok = find(lib.setForeground, "XSetForeground") && ok;
        ok = find(lib.setFont, "XSetFont") && ok;
        ok = find(lib.fillRectangle, "XFillRectangle") && ok;
        ok = find(lib.fillPolygon, "XFillPolygon") && ok;
        ok = find(lib.copyArea, "XCopyArea") && ok;
        ok = find(lib.getImage, "XGetImage") && ok;
        state = ok ? 1 : 2;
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
