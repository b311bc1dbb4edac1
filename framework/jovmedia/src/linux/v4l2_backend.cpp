/*
 * v4l2_backend.cpp -- the capture back-end of this platform: lists V4L2
 * capture nodes as devices, opens one for streaming with four mapped
 * buffers, and converts every dequeued buffer to an RGB frame on a capture
 * thread of its own; the newest frame waits for the stream's refresh. It
 * reaches nodes only through the device-I/O seam (jovmedia_platform.h).
 */
#include "../jovmedia_platform.h"
#include "../media_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <linux/videodev2.h>
#include <pthread.h>

namespace {

/* The capture's own mutexes are plain pthread ones (the capture thread is not
 * a framework thread): the same guard shape over pthread calls. */
using PthreadGuard = LockGuard<pthread_mutex_t, pthread_mutex_lock, pthread_mutex_unlock>;
/* Holds the mutex only when it was free; held() says whether it was. */
using PthreadTryGuard = LockGuard<pthread_mutex_t, pthread_mutex_trylock, pthread_mutex_unlock>;

using jovmedia::kTagV4l2;

constexpr int kBuffers = 4;
constexpr int kMaxNodes = 64;
constexpr int kPollMs = 20; /* bounds how long a stop request waits */

struct Mapping {
    void *address = nullptr;
    size_t length = 0;
};

/* One open capture: the node, its buffers and the thread that drains them.
 * The thread never holds `mutex` while it calls into the stream, so the
 * stream lock (held by refresh and close) and this mutex never nest the
 * other way round. */
struct Capture {
    const JovmediaPDeviceIo *io = nullptr;
    int handle = -1;
    JovMediaStream *stream = nullptr; /* not retained: the stream owns us */
    int width = 0, height = 0;
    int format = 0; /* media format code */
    uint32_t bytesperline = 0;
    Mapping maps[kBuffers];
    int mapCount = 0;
    uint8_t *scratch = nullptr; /* packed copy of a padded picture */
    size_t scratchSize = 0;
    pthread_t thread{};
    bool threadStarted = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> requested{false};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    JovMediaFrame *ready = nullptr; /* under mutex */
};

int ioctlOf(Capture *c, unsigned long request, void *argument)
{
    return c->io->ioctl(c->handle, request, argument);
}

/* Unmaps, frees the buffers and closes the node; safe to call twice. */
void releaseDevice(Capture *c)
{
    if (c->handle < 0)
        return;
    enum v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ioctlOf(c, VIDIOC_STREAMOFF, &type);
    for (int i = 0; i < c->mapCount; i++)
        c->io->munmap(c->handle, c->maps[i].address, c->maps[i].length);
    c->mapCount = 0;
    struct v4l2_requestbuffers r;
    memset(&r, 0, sizeof r);
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    ioctlOf(c, VIDIOC_REQBUFS, &r);
    c->io->close(c->handle);
    c->handle = -1;
}

void destroyCapture(Capture *c)
{
    releaseDevice(c);
    JovMediaFrame_release(c->ready);
    JovMem_free(c->scratch);
    pthread_mutex_destroy(&c->mutex);
    delete c;
}

int formatCode(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12: return JOVMEDIA_FORMAT_NV12;
    case V4L2_PIX_FMT_NV21: return JOVMEDIA_FORMAT_NV21;
    case V4L2_PIX_FMT_YUYV: return JOVMEDIA_FORMAT_YUY2;
    default: return 0;
    }
}

/* Packed bytes of one row of the luma (or the packed picture). */
uint32_t packedRow(int format, int width)
{
    return format == JOVMEDIA_FORMAT_YUY2 ? (uint32_t)(((2 * width) + 3) & ~3) : (uint32_t)width;
}

uint32_t planeRows(int format, int height)
{
    return format == JOVMEDIA_FORMAT_YUY2 ? (uint32_t)height : (uint32_t)(height + height / 2);
}

/* Chooses the first of NV12, NV21, YUYV in the driver's order and its first
 * frame size (the largest for stepwise sizes), sets it and reads back the
 * driver's answer. */
bool chooseFormat(Capture *c)
{
    uint32_t chosen = 0;
    for (uint32_t i = 0; !chosen; i++) {
        struct v4l2_fmtdesc f;
        memset(&f, 0, sizeof f);
        f.index = i;
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctlOf(c, VIDIOC_ENUM_FMT, &f) != 0)
            break;
        if (formatCode(f.pixelformat))
            chosen = f.pixelformat;
    }
    if (!chosen)
        return false;
    struct v4l2_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctlOf(c, VIDIOC_G_FMT, &fmt) != 0)
        return false;
    struct v4l2_frmsizeenum size;
    memset(&size, 0, sizeof size);
    size.index = 0;
    size.pixel_format = chosen;
    if (ioctlOf(c, VIDIOC_ENUM_FRAMESIZES, &size) == 0) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            fmt.fmt.pix.width = size.discrete.width;
            fmt.fmt.pix.height = size.discrete.height;
        } else {
            fmt.fmt.pix.width = size.stepwise.max_width;
            fmt.fmt.pix.height = size.stepwise.max_height;
        }
    }
    fmt.fmt.pix.pixelformat = chosen;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    fmt.fmt.pix.bytesperline = 0;
    if (ioctlOf(c, VIDIOC_S_FMT, &fmt) != 0)
        return false;
    c->format = formatCode(fmt.fmt.pix.pixelformat);
    c->width = (int)fmt.fmt.pix.width;
    c->height = (int)fmt.fmt.pix.height;
    c->bytesperline = fmt.fmt.pix.bytesperline;
    if (!c->format || c->width <= 0 || c->height <= 0)
        return false;
    if (c->bytesperline < packedRow(c->format, c->width))
        c->bytesperline = packedRow(c->format, c->width);
    return true;
}

bool mapBuffers(Capture *c)
{
    struct v4l2_requestbuffers r;
    memset(&r, 0, sizeof r);
    r.count = kBuffers;
    r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    r.memory = V4L2_MEMORY_MMAP;
    if (ioctlOf(c, VIDIOC_REQBUFS, &r) != 0 || r.count < 1)
        return false;
    uint32_t count = r.count > (uint32_t)kBuffers ? (uint32_t)kBuffers : r.count;
    for (uint32_t i = 0; i < count; i++) {
        struct v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (ioctlOf(c, VIDIOC_QUERYBUF, &b) != 0)
            return false;
        void *address = c->io->mmap(c->handle, b.length, b.m.offset);
        if (!address)
            return false;
        c->maps[c->mapCount].address = address;
        c->maps[c->mapCount].length = b.length;
        c->mapCount++;
        if (ioctlOf(c, VIDIOC_QBUF, &b) != 0)
            return false;
    }
    return true;
}

/* The picture as the converters want it: packed rows. Answers the packed
 * bytes and their length, or null when the buffer is too short. */
const uint8_t *packedPicture(Capture *c, const uint8_t *data, size_t used, size_t *length)
{
    const uint32_t row = packedRow(c->format, c->width);
    const uint32_t rows = planeRows(c->format, c->height);
    if (used < (size_t)c->bytesperline * (rows - 1) + row)
        return nullptr;
    *length = (size_t)row * rows;
    if (c->bytesperline == row)
        return data;
    if (c->scratchSize < *length) {
        auto *block = static_cast<uint8_t *>(JovMem_realloc(c->scratch, *length));
        if (!block)
            return nullptr;
        c->scratch = block;
        c->scratchSize = *length;
    }
    for (uint32_t y = 0; y < rows; y++)
        memcpy(c->scratch + (size_t)y * row, data + (size_t)y * c->bytesperline, row);
    return c->scratch;
}

/* Converts one dequeued buffer into a new ready frame. */
void deliver(Capture *c, const uint8_t *data, size_t used)
{
    size_t length = 0;
    const uint8_t *picture = packedPicture(c, data, used, &length);
    if (!picture || c->stop.load())
        return;
    jovmedia::FrameRef frame(JovMediaStream_prepareFrame(c->stream));
    if (!frame || JovMediaFrame_resize(frame.get(), c->width, c->height, JOVMEDIA_FORMAT_RGB24) != 0)
        return;
    uint8_t *out = JovMediaFrame_getData(frame.get());
    if (!out)
        return;
    int answer = -1;
    switch (c->format) {
    case JOVMEDIA_FORMAT_NV12:
        answer = JovMedia_convertNV12(c->width, c->height, picture, (int64_t)length, out, 1, 0);
        break;
    case JOVMEDIA_FORMAT_NV21:
        answer = JovMedia_convertNV21(c->width, c->height, picture, (int64_t)length, out, 1, 0);
        break;
    case JOVMEDIA_FORMAT_YUY2:
        answer = JovMedia_convertYUY2(c->width, c->height, picture, (int64_t)length, out, 1);
        break;
    default: break;
    }
    if (answer != 0)
        return;
    JovMediaFrame *old;
    {
        PthreadGuard lock(&c->mutex);
        old = c->ready;
        c->ready = frame.take();
    }
    JovMediaFrame_release(old);
}

void *captureMain(void *argument)
{
    auto *c = static_cast<Capture *>(argument);
    while (!c->stop.load()) {
        int ready = c->io->poll(c->handle, kPollMs);
        if (ready < 0) {
            JovLog_print(JOVLOG_WARNING, kTagV4l2, "poll failed (errno %d)", errno);
            break;
        }
        if (ready == 0)
            continue;
        struct v4l2_buffer b;
        memset(&b, 0, sizeof b);
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (ioctlOf(c, VIDIOC_DQBUF, &b) != 0) {
            if (errno == EAGAIN)
                continue;
            /* EIO and ENODEV: the device is gone or broken; capture ends. */
            JovLog_print(JOVLOG_WARNING, kTagV4l2, "capture stopped (errno %d)", errno);
            break;
        }
        if (b.index < (uint32_t)c->mapCount) {
            size_t used = b.bytesused ? b.bytesused : c->maps[b.index].length;
            if (used > c->maps[b.index].length)
                used = c->maps[b.index].length;
            deliver(c, static_cast<const uint8_t *>(c->maps[b.index].address), used);
        }
        if (ioctlOf(c, VIDIOC_QBUF, &b) != 0)
            break;
    }
    /* The node is released as soon as capture ends; the frames stay. */
    releaseDevice(c);
    return nullptr;
}

/* ---- stream hooks ---- */

Capture *captureOf(JovMediaStream *stream)
{
    return static_cast<Capture *>(JovMediaStream_getBackendData(stream));
}

int v4l2Request(JovMediaStream *stream)
{
    Capture *c = captureOf(stream);
    if (!c)
        return -1;
    c->requested.store(true);
    return 0;
}

/* Called under the stream lock: takes the ready frame, never waiting for the
 * capture thread (which may be waiting for the stream lock). */
JovMediaFrame *v4l2Fetch(JovMediaStream *stream)
{
    Capture *c = captureOf(stream);
    if (!c || !c->requested.load())
        return nullptr;
    PthreadTryGuard lock(&c->mutex);
    if (!lock.held())
        return nullptr;
    JovMediaFrame *frame = c->ready;
    c->ready = nullptr;
    return frame;
}

/* Called under the stream lock: asks the thread to stop and returns at once;
 * the thread is joined when the stream is destroyed. */
int v4l2Close(JovMediaStream *stream)
{
    Capture *c = captureOf(stream);
    if (c) {
        c->stop.store(true);
        c->requested.store(false);
    }
    return 0;
}

/* Called when the stream is destroyed, outside its lock. */
void v4l2Destroy(JovMediaStream *stream)
{
    Capture *c = captureOf(stream);
    if (!c)
        return;
    c->stop.store(true);
    if (c->threadStarted)
        pthread_join(c->thread, nullptr);
    JovMediaStream_setBackendData(stream, nullptr);
    destroyCapture(c);
}

JovMediaStream *v4l2OpenVideo(JovMediaDevice *device, void *, int, int)
{
    const char *name = static_cast<const char *>(JovMediaDevice_getBackendData(device));
    if (!name)
        return nullptr;
    auto *c = new (std::nothrow) Capture();
    if (!c)
        return nullptr;
    c->io = JovmediaP_deviceIo();
    c->handle = c->io->open(name);
    if (c->handle < 0) {
        JovLog_print(JOVLOG_WARNING, kTagV4l2, "cannot open %s (errno %d)", name, errno);
        destroyCapture(c);
        return nullptr;
    }
    enum v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!chooseFormat(c) || !mapBuffers(c) || ioctlOf(c, VIDIOC_STREAMON, &type) != 0) {
        destroyCapture(c);
        return nullptr;
    }
    JovMediaStream *stream = JovMediaStream_create(device);
    if (!stream) {
        destroyCapture(c);
        return nullptr;
    }
    c->stream = stream;
    JovMediaStreamHooks *hooks = JovMediaStream_getHooks(stream);
    hooks->close = v4l2Close;
    hooks->request = v4l2Request;
    hooks->fetch = v4l2Fetch;
    hooks->destroy = v4l2Destroy;
    JovMediaStream_setBackendData(stream, c);
    if (pthread_create(&c->thread, nullptr, captureMain, c) != 0) {
        JovMediaStream_release(stream); /* destroy hook frees the capture */
        return nullptr;
    }
    c->threadStarted = true;
    JovMediaStream_setStatus(stream, JOVMEDIA_STREAM_OPEN);
    return stream;
}

void v4l2ReleaseDevice(JovMediaDevice *device)
{
    JovMem_free(JovMediaDevice_getBackendData(device));
    JovMediaDevice_setBackendData(device, nullptr);
}

/* Adds a device for a node that captures video by streaming. */
void addNode(JovMedia *media, const JovmediaPDeviceIo *io, const char *name)
{
    int handle = io->open(name);
    if (handle < 0)
        return;
    struct v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    int answer = io->ioctl(handle, VIDIOC_QUERYCAP, &cap);
    io->close(handle);
    if (answer != 0)
        return;
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return;
    size_t n = strlen(name) + 1;
    jovmedia::MemBlock<char> copy(static_cast<char *>(JovMem_malloc(n)));
    if (!copy)
        return;
    memcpy(copy.get(), name, n);
    jovmedia::DeviceRef device(JovMediaDevice_create(media, JOVMEDIA_DEVICE_VIDEOINPUT));
    if (!device)
        return;
    /* The device owns the name from here (v4l2ReleaseDevice frees it). */
    JovMediaDevice_setBackendData(device.get(), copy.take());
    JovMediaDevice_setHooks(device.get(), v4l2ReleaseDevice, v4l2OpenVideo);
    JovMediaDevice_setContentType(device.get(), JOVMEDIA_CONTENT_UNSPECIFIED);
    JovMediaDevice_setLabel(device.get(), reinterpret_cast<const char *>(cap.card),
                            (int)strnlen(reinterpret_cast<const char *>(cap.card), sizeof cap.card));
    JovMedia_addDevice(media, device.get());
}

int v4l2RequestDevices(JovMedia *media)
{
    const JovmediaPDeviceIo *io = JovmediaP_deviceIo();
    static char names[kMaxNodes][64];
    static pthread_mutex_t namesMutex = PTHREAD_MUTEX_INITIALIZER;
    {
        PthreadGuard lock(&namesMutex);
        int count = io->list(names, kMaxNodes);
        for (int i = 0; i < count; i++)
            addNode(media, io, names[i]);
    }
    JovMedia_requestDevicesCompleted(media);
    return 0;
}

int v4l2Attach(JovMediaBackend *, JovMedia *, JovMediaHooks *hooks)
{
    hooks->requestDevices = v4l2RequestDevices;
    hooks->start = nullptr;
    hooks->terminate = nullptr;
    return 0;
}

} // namespace

extern "C" JovMediaBackend *JovMediaV4l2_createBackend(void)
{
    return JovMediaBackend_create(v4l2Attach);
}
