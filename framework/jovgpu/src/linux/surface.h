/*
 * surface.h -- what the headless and X11 back-ends share over a view's
 * surface: compositing a clipped rectangle of pixels (or one colour) onto
 * rows of premultiplied RGBA, and reading a region back, top row first,
 * from the software pixels or through the view's GL context. What stays
 * apart in headless.cpp and x11.cpp is how each clips (the headless one
 * clips every edge, X11 relies on JovGPUView_blit's top-left clip), where a
 * GL surface's pixels are written back, and the window-system calls.
 */
#ifndef JOVGPU_LINUX_SURFACE_H
#define JOVGPU_LINUX_SURFACE_H

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstddef>
#include <cstdint>

#include "jovgpu/context.h"
#include "jovgpu/view.h"
#include "pixels.h"

#include <jovsal/assert.h>

namespace jovgpu {

/* The 0xRRGGBBAA colour as a pixel. */
inline void colourPixel(uint32_t colour, uint8_t pixel[4])
{
    pixel[0] = static_cast<uint8_t>(colour >> 24);
    pixel[1] = static_cast<uint8_t>(colour >> 16);
    pixel[2] = static_cast<uint8_t>(colour >> 8);
    pixel[3] = static_cast<uint8_t>(colour);
}

/* Composites height rows of width pixels onto dst (rows dstRowPixels
 * apart): the solid pixel when it is given, else the rows of src (stride
 * bytes apart). The caller clipped the rectangle to both. */
inline void compositeRect(uint8_t *dst, size_t dstRowPixels, const uint8_t *src, int64_t stride, int width,
                          int height, const uint8_t *solid, int mode)
{
    JOV_ASSERT(width >= 0 && static_cast<size_t>(width) <= dstRowPixels && (solid != nullptr || src != nullptr));
    for (int r = 0; r < height; ++r) {
        uint8_t *row = dst + static_cast<size_t>(r) * dstRowPixels * 4;
        if (solid != nullptr) {
            compositeSolid(row, solid, width, mode);
        } else {
            compositeRow(row, src + static_cast<int64_t>(r) * stride, width, mode);
        }
    }
}

/* Reads the region (x, y from the top left) of the current GL surface,
 * surfaceHeight rows high, into out, top row first. */
inline void readRegionGL(int surfaceHeight, int x, int y, int width, int height, uint8_t *out)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, surfaceHeight - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    flipRows(out, static_cast<size_t>(width) * 4, height);
}

/* The view's region into out, top row first: from the software pixels, or
 * (gl) from its surface once GL has finished drawing. -1 when the region
 * does not lie inside the surface or the context cannot be made current. */
inline int readViewRegion(JovGPUView *view, bool gl, const uint8_t *pixels, int surfaceWidth, int surfaceHeight,
                          int x, int y, int width, int height, uint8_t *out)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > surfaceWidth || y + height > surfaceHeight) {
        return -1;
    }
    if (!gl) {
        copyRegion(out, pixels, surfaceWidth, x, y, width, height);
        return 0;
    }
    if (JovGPUView_enterCurrent(view) != 0) {
        return -1;
    }
    glFinish();
    readRegionGL(surfaceHeight, x, y, width, height, out);
    JovGPUView_leaveCurrent(view);
    return 0;
}

/* The read-pixels slot of a back-end whose view record (found by Of) has
 * the surface's gl flag, software pixels, width and height. */
template <typename Surface, Surface *(*Of)(JovGPUView *)>
int readPixelsSlot(JovGPUView *view, int x, int y, int width, int height, uint8_t *out)
{
    Surface *s = Of(view);
    if (s == nullptr) {
        return -1;
    }
    return readViewRegion(view, s->gl, s->pixels, s->width, s->height, x, y, width, height, out);
}

/* A back-end's rectangle transfer: pixels (stride bytes a row) or, when
 * solid, the colour, composited with the mode at (x, y). */
using TransferProc = int (*)(JovGPUView *view, int mode, int x, int y, int width, int height, int stride,
                             const uint8_t *pixels, bool solid, uint32_t colour);

/* The blit and fill slots of a back-end over its transfer. */
template <TransferProc Transfer>
int blitSlot(JovGPUView *view, int mode, int x, int y, int width, int height, int stride, const uint8_t *pixels)
{
    return Transfer(view, mode, x, y, width, height, stride, pixels, false, 0);
}

template <TransferProc Transfer>
int fillSlot(JovGPUView *view, int mode, int x, int y, int width, int height, uint32_t colour)
{
    return Transfer(view, mode, x, y, width, height, 0, nullptr, true, colour);
}

/* Reports the view's new place and surface size (the back-end has resized
 * its surface); 0. */
inline int reportGeometry(JovGPUView *view, int x, int y, int width, int height)
{
    JovGPUView_onGeometry(view, x, y, width, height);
    JovGPUView_onSurfaceResize(view, width, height);
    return 0;
}

/* Destroys the view's EGL window or pbuffer surface, first taking it from
 * the view's context and, when it is current, unbinding it. */
inline void destroyViewSurfaceEGL(JovGPUView *view, EGLDisplay display, EGLSurface surface)
{
    JovGPUContext_setEGLSurface(JovGPUView_getContext(view), nullptr);
    if (eglGetCurrentSurface(EGL_DRAW) == surface) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroySurface(display, surface);
}

} // namespace jovgpu

#endif /* JOVGPU_LINUX_SURFACE_H */
