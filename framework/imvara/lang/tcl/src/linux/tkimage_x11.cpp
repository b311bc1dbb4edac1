/*
 * tkimage_x11.cpp -- the X11 side of the "imvara" Tk image type: one
 * XGetImage of the area under the image (the caller catches X errors with a
 * Tk error handler around it) and one XPutImage of the tinted pixels. Xlib
 * comes from the libX11 Tk loaded.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <mutex>

#include "../imvaratcl_platform.h"

namespace {

struct XTable {
    decltype(&XGetImage) getImage;
    decltype(&XPutImage) putImage;
    decltype(&XFlush) flush;
    decltype(&XSetClipOrigin) setClipOrigin;
    decltype(&XSetClipMask) setClipMask;
};

XTable x;
bool xLoaded = false;
std::once_flag xOnce;

void openX()
{
    void *library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    x.getImage = reinterpret_cast<decltype(x.getImage)>(dlsym(library, "XGetImage"));
    x.putImage = reinterpret_cast<decltype(x.putImage)>(dlsym(library, "XPutImage"));
    x.flush = reinterpret_cast<decltype(x.flush)>(dlsym(library, "XFlush"));
    x.setClipOrigin = reinterpret_cast<decltype(x.setClipOrigin)>(dlsym(library, "XSetClipOrigin"));
    x.setClipMask = reinterpret_cast<decltype(x.setClipMask)>(dlsym(library, "XSetClipMask"));
    xLoaded = x.getImage && x.putImage && x.flush && x.setClipOrigin && x.setClipMask;
}

bool haveX()
{
    std::call_once(xOnce, openX);
    return xLoaded;
}

} // namespace

int ImvaraTclX_readArea(void *display, unsigned long drawable, int x0, int y0, int width,
                        int height, ImvaraTclDrawnArea *area)
{
    if (!haveX() || !display || width <= 0 || height <= 0)
        return -1;
    Display *d = static_cast<Display *>(display);
    XImage *image = x.getImage(d, drawable, x0, y0, (unsigned)width, (unsigned)height, AllPlanes,
                               ZPixmap);
    if (!image)
        return -1;
    area->handle = image;
    area->pixels = reinterpret_cast<uint8_t *>(image->data);
    area->pitch = image->bytes_per_line;
    area->bitsPerPixel = image->bits_per_pixel;
    area->redMask = image->red_mask;
    area->greenMask = image->green_mask;
    area->blueMask = image->blue_mask;
    return 0;
}

void ImvaraTclX_dropArea(ImvaraTclDrawnArea *area)
{
    if (area->handle)
        XDestroyImage(static_cast<XImage *>(area->handle));
    *area = ImvaraTclDrawnArea{};
}

void ImvaraTclX_putArea(void *display, unsigned long drawable, void *gc, int x0, int y0,
                        ImvaraTclDrawnArea *area)
{
    XImage *image = static_cast<XImage *>(area->handle);
    if (image && haveX())
        x.putImage(static_cast<Display *>(display), drawable, static_cast<GC>(gc), image, 0, 0,
                   x0, y0, (unsigned)image->width, (unsigned)image->height);
    ImvaraTclX_dropArea(area);
    ImvaraTclX_flush(display);
}

void ImvaraTclX_flush(void *display)
{
    if (display && haveX())
        x.flush(static_cast<Display *>(display));
}

void ImvaraTclX_resetClip(void *display, void *gc)
{
    if (display && gc && haveX()) {
        x.setClipOrigin(static_cast<Display *>(display), static_cast<GC>(gc), 0, 0);
        x.setClipMask(static_cast<Display *>(display), static_cast<GC>(gc), None);
    }
}
