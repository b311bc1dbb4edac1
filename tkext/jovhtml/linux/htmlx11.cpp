/*
 * htmlx11.cpp -- the Linux side of htmlpaint_platform.h: looks up the Xlib
 * functions painting needs in the libX11 that Tk loaded (the engine itself
 * does not link it). Nothing else of the widget talks to the system here.
 */
#include "htmlpaint_platform.h"

#include <dlfcn.h>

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
