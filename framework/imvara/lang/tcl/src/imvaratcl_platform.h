/*
 * imvaratcl_platform.h -- what the "imvara" Tk image type asks of the window
 * system: reading back an area of a drawable as 32-bit pixels and putting it
 * back, and the file-mode test of `save`. The X11 answers live in
 * linux/tkimage_x11.cpp (Xlib is reached through jovsal's shared table over
 * the library Tk loaded, never linked), the file answer in linux/files.cpp.
 */
#ifndef IMVARATCL_PLATFORM_H
#define IMVARATCL_PLATFORM_H

#include <stdint.h>

/* Pixels read back from a drawable: rows of 32-bit values (pitch in bytes)
 * with the visual's channel masks; `handle` is the platform's image. */
struct ImvaraTclDrawnArea {
    void *handle = nullptr;
    uint8_t *pixels = nullptr;
    int pitch = 0;
    int bitsPerPixel = 0;
    unsigned long redMask = 0, greenMask = 0, blueMask = 0;
};

/* Reads the area (x, y, width, height) of the drawable; 0, or -1 when Xlib
 * is not loaded or the read fails (X errors go to the handlers in place). */
int ImvaraTclP_readArea(void *display, unsigned long drawable, int x, int y, int width, int height,
                        ImvaraTclDrawnArea *area);
/* Puts the area back at (x, y) with the graphics context; then drops it and
 * flushes the display. */
void ImvaraTclP_putArea(void *display, unsigned long drawable, void *gc, int x, int y,
                        ImvaraTclDrawnArea *area);
/* Drops an area without drawing it. */
void ImvaraTclP_dropArea(ImvaraTclDrawnArea *area);
/* Resets the graphics context's clip origin and mask. */
void ImvaraTclP_resetClip(void *display, void *gc);
/* Flushes the display's output. */
void ImvaraTclP_flush(void *display);

/* True when a mode from Tcl_GetModeFromStat names a regular file. */
bool ImvaraTclP_isRegularMode(unsigned mode);

#endif /* IMVARATCL_PLATFORM_H */
