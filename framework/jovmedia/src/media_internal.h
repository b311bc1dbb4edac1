/*
 * media_internal.h -- what the jovmedia sources share privately: the
 * allocation functions the frame uses (replaceable by tests to make memory
 * run out) and the log tags; the scope guards are mediaguard.h's.
 * Nothing here is part of the public API.
 */
#ifndef JOVMEDIA_MEDIA_INTERNAL_H
#define JOVMEDIA_MEDIA_INTERNAL_H

#include "jovmedia.h"
#include "mediaguard.h"
#include "jovsal/assert.h"

/* The allocator of frame pixel buffers. Tests point these at failing
 * versions to check that a resize without memory leaves the frame intact. */
struct JovMediaAllocator {
    void *(*malloc)(size_t size);
    void *(*realloc)(void *block, size_t size);
};
extern JovMediaAllocator jovmediaAllocator;

namespace jovmedia {

inline constexpr const char *kTagYuv = "jovmedia::yuv";
inline constexpr const char *kTagMjpeg = "jovmedia::mjpeg";
inline constexpr const char *kTagVideo = "jovmedia::video";
inline constexpr const char *kTagV4l2 = "jovmedia::v4l2";

} // namespace jovmedia

#endif
