/*
 * tkx_platform.h -- what the snapshot and blend commands ask of the window
 * system: one read of a window's pixels and the opacity property of a
 * toplevel's wrapper, the text of an X error, and the Tk library the Tk
 * layer opens. The X11 answers live in linux/x11window.cpp, the library in
 * linux/tklibrary.cpp; X11 is reached through the library Tk loaded, never
 * linked. Displays and windows are passed as Tk gives them (Display
 * pointer, X window id).
 */
#ifndef VORN_TKX_PLATFORM_H
#define VORN_TKX_PLATFORM_H

#include <stdint.h>

#include <string>
#include <vector>

/* Reads width x height pixels of the window from (x, y) with one request
 * into rgba (4 bytes a pixel, alpha 255, rows top down), whatever the
 * visual's depth. 0, or -1 with the reason. */
int VornP_readWindow(void *display, unsigned long window, int x, int y, int width, int height,
                     std::vector<uint8_t> *rgba, std::string *reason);

/* The window Tk wraps a toplevel in (its parent), or the window itself when
 * the parent cannot be had. */
unsigned long VornP_wrapperOf(void *display, unsigned long window);

/* Sets _NET_WM_WINDOW_OPACITY (32-bit cardinal) on the window and flushes;
 * 0, or -1 with the reason. */
int VornP_setOpacity(void *display, unsigned long window, uint32_t opacity, std::string *reason);

/* Xlib's text for an X error code ("BadAlloc (insufficient resources for
 * operation)"), or "error N" when Xlib has none. */
std::string VornP_xErrorText(void *display, int code);

/* Opens the system's Tk library through jovsal's loader, global so that
 * extensions built against Tk find its symbols; it stays loaded for the
 * life of the process. The handle, or null with the reason of the first
 * file name that failed in *reason. */
void *VornP_openTk(std::string *reason);

#endif /* VORN_TKX_PLATFORM_H */
