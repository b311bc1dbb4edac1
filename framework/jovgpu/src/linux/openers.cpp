/*
 * openers.cpp -- the X11 opener until the X11 back-end exists: it answers
 * -1, so open goes on to the headless back-end.
 */
#include "../objects.h"

int jovgpu::openX11(JovGPUApplication *, const char *)
{
    return -1;
}
