/*
 * x11window.cpp -- the X11 side of the snapshot and blend commands: one
 * XGetImage per snapshot, converted to RGBA for any TrueColor or DirectColor
 * depth (a fast path for the common 32-bit layout), the wrapper window of a
 * toplevel, and the _NET_WM_WINDOW_OPACITY property. The Xlib entry points
 * come from jovsal's shared table over the libX11 that Tk loaded; the
 * engine does not link X11.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "jovsal/linux/xlib.hpp"

#include "../tkx_platform.h"

namespace {

/* Xlib as loaded by Tk (never a second copy), or null with the reason. */
const JovXlib *haveX(std::string *reason)
{
    const char *why = nullptr;
    const JovXlib *x = JovXlib_get(JovXlibOpen::inProcess, &why);
    if (x == nullptr && reason != nullptr) {
        *reason = "Xlib is not loaded";
    }
    return x;
}

/* One colour channel of a pixel: the bits of the mask scaled to 0..255. */
struct Channel {
    unsigned long mask;
    int shift = 0;
    unsigned long max = 0;
    explicit Channel(unsigned long m) : mask(m)
    {
        if (mask == 0) {
            return;
        }
        while (((mask >> shift) & 1) == 0) {
            shift++;
        }
        max = mask >> shift;
    }
    uint8_t operator()(unsigned long pixel) const
    {
        return max == 0 ? 0 : uint8_t(((pixel & mask) >> shift) * 255 / max);
    }
};

struct ImageGuard {
    XImage *image;
    ~ImageGuard()
    {
        if (image != nullptr) {
            XDestroyImage(image);
        }
    }
};

} // namespace

int VornP_readWindow(void *displayArg, unsigned long window, int left, int top, int width, int height,
                     std::vector<uint8_t> *rgba, std::string *reason)
{
    const JovXlib *x = haveX(reason);
    if (x == nullptr) {
        return -1;
    }
    auto *display = static_cast<Display *>(displayArg);
    ImageGuard guard{x->XGetImage(display, window, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap)};
    XImage *image = guard.image;
    if (image == nullptr) {
        *reason = "cannot read the window's pixels";
        return -1;
    }
    if (image->red_mask == 0 || image->green_mask == 0 || image->blue_mask == 0) {
        *reason = "unsupported visual (no colour masks)";
        return -1;
    }
    rgba->resize(size_t(width) * size_t(height) * 4);
    uint8_t *out = rgba->data();
    bool bgra = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                image->green_mask == 0xff00 && image->blue_mask == 0xff;
    if (bgra) {
        for (int row = 0; row < height; row++) {
            const auto *in = reinterpret_cast<const uint8_t *>(image->data) + size_t(row) * image->bytes_per_line;
            for (int column = 0; column < width; column++, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 255;
            }
        }
        return 0;
    }
    Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    for (int row = 0; row < height; row++) {
        for (int column = 0; column < width; column++, out += 4) {
            unsigned long pixel = XGetPixel(image, column, row);
            out[0] = red(pixel);
            out[1] = green(pixel);
            out[2] = blue(pixel);
            out[3] = 255;
        }
    }
    return 0;
}

unsigned long VornP_wrapperOf(void *displayArg, unsigned long window)
{
    const JovXlib *x = haveX(nullptr);
    if (x == nullptr) {
        return window;
    }
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (x->XQueryTree(static_cast<Display *>(displayArg), window, &root, &parent, &children, &count) == 0) {
        return window;
    }
    if (children != nullptr) {
        x->XFree(children);
    }
    return parent != 0 && parent != root ? parent : window;
}

int VornP_setOpacity(void *displayArg, unsigned long window, uint32_t opacity, std::string *reason)
{
    const JovXlib *x = haveX(reason);
    if (x == nullptr) {
        return -1;
    }
    auto *display = static_cast<Display *>(displayArg);
    Atom property = x->XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    /* 32-bit properties travel as longs in Xlib's interface. */
    unsigned long value = opacity;
    x->XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<unsigned char *>(&value), 1);
    x->XFlush(display);
    return 0;
}

std::string VornP_xErrorText(void *display, int code)
{
    const JovXlib *x = haveX(nullptr);
    char text[160] = "";
    if (x != nullptr) {
        x->XGetErrorText(static_cast<Display *>(display), code, text, sizeof text);
    }
    return text[0] != '\0' ? std::string(text) : "error " + std::to_string(code);
}
