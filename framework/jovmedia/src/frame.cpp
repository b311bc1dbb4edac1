/*
 * frame.cpp -- JovMediaFrame, the reference-counted block of pixels that
 * travels from a capture back-end through a stream to processors and the
 * image package. The pixel conversions live in yuv.cpp and mjpeg.cpp.
 */
#include "media_internal.h"

JovMediaAllocator jovmediaAllocator = {JovMem_malloc, JovMem_realloc};

struct JovMediaFrame {
    uint64_t id;
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint8_t *data;
    uint64_t capacity;
    uint64_t timestamp;
};

namespace {

void *frameInit(void *object)
{
    /* The class system hands out zeroed instances: every field starts 0. */
    return object;
}

void frameDestroy(void *object)
{
    auto *frame = static_cast<JovMediaFrame *>(object);
    JovMem_free(frame->data);
    frame->data = nullptr;
    frame->capacity = 0;
}

/* A recycled frame keeps its pixels and size; resize reallocates only when
 * the byte size changes. */
void *frameRecycle(void *object) { return object; }

/* Row bytes that resize allocates for a format; 0 for formats without a
 * buffer of their own. */
uint64_t rowBytes(uint32_t format, uint64_t width)
{
    switch (format) {
    case JOVMEDIA_FORMAT_RGB24: return 3 * width;
    case JOVMEDIA_FORMAT_RGB32:
    case JOVMEDIA_FORMAT_ARGB32: return 4 * width;
    case JOVMEDIA_FORMAT_NV12: return ((width + 1) / 2) * 4;
    default: return 0;
    }
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(JovMediaFrame, "JovMediaFrame", sizeof(JovMediaFrame), frameInit, frameDestroy,
                    frameRecycle)

JovMediaFrame *JovMediaFrame_create(void) { return JovMediaFrame_allocate(); }

int JovMediaFrame_setId(JovMediaFrame *frame, uint64_t id)
{
    if (!frame)
        return -1;
    frame->id = id;
    return 0;
}

uint64_t JovMediaFrame_getId(JovMediaFrame *frame) { return frame ? frame->id : 0; }

int JovMediaFrame_setTimestamp(JovMediaFrame *frame, uint64_t timestamp)
{
    if (!frame)
        return -1;
    frame->timestamp = timestamp;
    return 0;
}

uint64_t JovMediaFrame_getTimestamp(JovMediaFrame *frame) { return frame ? frame->timestamp : 0; }

int JovMediaFrame_resize(JovMediaFrame *frame, int width, int height, int format)
{
    if (!frame)
        return -1;
    uint32_t f = format == 0 ? frame->format : (uint32_t)format;
    uint32_t w = (uint32_t)(width < 0 ? 0 : width);
    uint32_t h = (uint32_t)(height < 0 ? 0 : height);
    if (w == frame->width && h == frame->height && f == frame->format)
        return 0;
    uint64_t size = 0;
    if (w > 0 || h > 0)
        size = (uint64_t)h * rowBytes(f, w);
    if (size > 0) {
        if (size != frame->capacity) {
            uint8_t *block = nullptr;
            if (frame->data)
                block = static_cast<uint8_t *>(jovmediaAllocator.realloc(frame->data, size));
            if (!block) {
                block = static_cast<uint8_t *>(jovmediaAllocator.malloc(size));
                if (!block)
                    return -1;
                JovMem_free(frame->data);
            }
            frame->data = block;
            frame->capacity = size;
        }
    } else {
        JovMem_free(frame->data);
        frame->data = nullptr;
        frame->capacity = 0;
    }
    frame->width = w;
    frame->height = h;
    frame->format = f;
    return 0;
}

int JovMediaFrame_getFormat(JovMediaFrame *frame) { return frame ? (int)frame->format : 0; }
int JovMediaFrame_getWidth(JovMediaFrame *frame) { return frame ? (int)frame->width : 0; }
int JovMediaFrame_getHeight(JovMediaFrame *frame) { return frame ? (int)frame->height : 0; }

int JovMediaFrame_getPitch(JovMediaFrame *frame)
{
    return frame ? (int)rowBytes(frame->format, frame->width) : 0;
}

uint8_t *JovMediaFrame_getData(JovMediaFrame *frame) { return frame ? frame->data : nullptr; }

} // extern "C"
