/*
 * tkimage_x11.cpp -- the X11 side of the "imvara" Tk image type: one
 * XGetImage of the area under the image (the caller catches X errors with a
 * Tk error handler around it) and one XPutImage of the tinted pixels. Xlib
 * comes from jovsal's shared table over the libX11 Tk loaded.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <jovsal/linux/xlib.hpp>

#include "../imvaratcl_platform.h"

namespace {

/* Xlib as loaded by Tk (never a second copy), or null. */
const JovXlib *haveX()
{
    return JovXlib_get(JovXlibOpen::inProcess, nullptr);
}

} // namespace

int ImvaraTclP_readArea(void *display, unsigned long drawable, int x0, int y0, int width, int height,
                        ImvaraTclDrawnArea *area)
{
    const JovXlib *x = haveX();
    if (!x || !display || width <= 0 || height <= 0) {
        return -1;
    }
    Display *d = static_cast<Display *>(display);
    XImage *image = x->XGetImage(d, drawable, x0, y0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image) {
        return -1;
    }
    area->handle = image;
    area->pixels = reinterpret_cast<uint8_t *>(image->data);
    area->pitch = image->bytes_per_line;
    area->bitsPerPixel = image->bits_per_pixel;
    area->redMask = image->red_mask;
    area->greenMask = image->green_mask;
    area->blueMask = image->blue_mask;
    return 0;
}

void ImvaraTclP_dropArea(ImvaraTclDrawnArea *area)
{
    if (area->handle) {
        XDestroyImage(static_cast<XImage *>(area->handle));
    }
    *area = ImvaraTclDrawnArea{};
}

void ImvaraTclP_putArea(void *display, unsigned long drawable, void *gc, int x0, int y0,
                        ImvaraTclDrawnArea *area)
{
    XImage *image = static_cast<XImage *>(area->handle);
    const JovXlib *x = haveX();
    if (image && x) {
        x->XPutImage(static_cast<Display *>(display), drawable, static_cast<GC>(gc), image, 0, 0, x0, y0,
                     (unsigned)image->width, (unsigned)image->height);
    }
    ImvaraTclP_dropArea(area);
    ImvaraTclP_flush(display);
}

void ImvaraTclP_flush(void *display)
{
    const JovXlib *x = display ? haveX() : nullptr;
    if (x) {
        x->XFlush(static_cast<Display *>(display));
    }
}

void ImvaraTclP_resetClip(void *display, void *gc)
{
    const JovXlib *x = display && gc ? haveX() : nullptr;
    if (x) {
        x->XSetClipOrigin(static_cast<Display *>(display), static_cast<GC>(gc), 0, 0);
        x->XSetClipMask(static_cast<Display *>(display), static_cast<GC>(gc), None);
    }
}
