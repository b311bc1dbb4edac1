/*
 * openers.cpp -- the Linux back-end openers until the X11 and headless
 * back-ends exist: both answer -1, so open tries the next place.
 */
#include "../objects.h"

int jovgpu::openX11(JovGPUApplication *, const char *)
{
    return -1;
}

int jovgpu::openHeadless(JovGPUApplication *, const char *)
{
    return -1;
}
