/*
 * v4l2_fake.cpp -- generated V4L2 capture devices for machines without a
 * camera: the same ioctl, mmap and poll answers a driver gives, for devices
 * described by JOVMEDIA_FAKE_V4L2 ("key=value,..." per device, devices
 * separated by ';': card, formats, size, pad, fps, source, fail, output).
 * Frames come from a raw file played in a loop or from a pattern that
 * changes every frame; poll paces them at the device's frame rate.
 */
#include "../jovmedia_platform.h"
#include "jovsal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <linux/videodev2.h>

namespace {

// Serves the device calls entirely from memory. Parsing turns the description into fakeConfigs,
// and opening copies one of them into a heap-allocated FakeHandle whose slot number plus
// kHandleBase is the handle. A capture then sets a format, requests, maps and queues buffers,
// switches streaming on, and alternates poll with VIDIOC_DQBUF: poll generates the frame, and
// DQBUF hands out only what poll has filled. One mutex guards the tables and the state of every
// handle; poll releases it while it sleeps.
constexpr int kMaxBuffers = 4;
constexpr int kHandleBase = 1 << 20; /* far from real descriptors */

// The initial values stand for keys a device leaves out. After parseDescription, formats holds at
// least one entry, so formats[0] can be used without a check.
struct FakeConfig {
    std::string card = "Fake camera";
    std::vector<uint32_t> formats;
    int width = 640, height = 480, pad = 0, fps = 30, fail = 0;
    bool output = false;
    std::string source;
};

// A buffer is idle (neither flag), queued and waiting for a frame, or queued and filled.
// VIDIOC_QBUF starts the cycle, fakePoll fills, VIDIOC_DQBUF returns it to idle.
struct FakeBuffer {
    uint8_t *data = nullptr;
    bool queued = false;
    bool filled = false;
    uint32_t bytesused = 0;
    uint32_t sequence = 0;
};

struct FakeHandle {
    bool used = false;
    FakeConfig config;
    // Zero means no format chosen yet; VIDIOC_G_FMT and VIDIOC_REQBUFS then settle on the first
    // configured one.
    uint32_t fourcc = 0;
    uint32_t bytesperline = 0, sizeimage = 0;
    FakeBuffer buffers[kMaxBuffers];
    int bufferCount = 0;
    bool streaming = false;
    uint64_t frameIndex = 0;
    // Counts the dequeues that found a filled buffer, including those made to fail.
    int dequeues = 0;
    int64_t nextDue = 0; /* ns, monotonic */
    std::vector<uint8_t> source;
};

// Not recursive: the entry points in fakeIo take it, and the helpers they call rely on it being
// held already.
std::mutex fakeMutex;
std::string fakeDescription;
std::vector<FakeConfig> fakeConfigs;
// A closed handle leaves a null slot instead of shifting the others, because the index is part of
// the handle number.
std::vector<FakeHandle *> fakeHandles;

uint32_t fourccOf(const std::string &name)
{
    // Zero marks a name that is not four characters long; the parser drops such formats.
    if (name.size() != 4)
        return 0;
    return v4l2_fourcc(name[0], name[1], name[2], name[3]);
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty
    // text gives one empty piece. After the last piece start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void parseDescription(const std::string &description)
{
    fakeConfigs.clear();
    for (const std::string &device : split(description, ';')) {
        // Empty devices take no index, so "a=1;;b=2" describes fake:0 and fake:1.
        if (device.empty())
            continue;
        FakeConfig config;
        for (const std::string &pair : split(device, ',')) {
            size_t eq = pair.find('=');
            if (eq == std::string::npos)
                continue;
            // Only the first '=' separates, so a value may contain more of them, but not a comma
            // or semicolon.
            std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
            if (key == "card")
                config.card = value;
            else if (key == "formats") {
                for (const std::string &f : split(value, '+'))
                    if (uint32_t code = fourccOf(f))
                        config.formats.push_back(code);
            } else if (key == "size")
                sscanf(value.c_str(), "%dx%d", &config.width, &config.height);
            else if (key == "pad")
                config.pad = atoi(value.c_str());
            else if (key == "fps")
                config.fps = atoi(value.c_str());
            else if (key == "source")
                config.source = value;
            else if (key == "fail")
                config.fail = atoi(value.c_str());
            else if (key == "output")
                config.output = atoi(value.c_str()) != 0;
        }
        if (config.formats.empty())
            config.formats.push_back(V4L2_PIX_FMT_YUYV);
        if (config.width < 2)
            config.width = 2;
        if (config.height < 2)
            config.height = 2;
        // fakePoll divides by the rate, so it must not be zero.
        if (config.fps < 1)
            config.fps = 1;
        // The padding is added to an unsigned row length and must not be negative.
        if (config.pad < 0)
            config.pad = 0;
        fakeConfigs.push_back(config);
    }
}

int64_t nowNs()
{
    // The monotonic clock keeps frame pacing unaffected when the wall clock is set.
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Packed row bytes and plane rows of a format. */
uint32_t packedRow(uint32_t fourcc, int width)
{
    switch (fourcc) {
    // Two bytes a pixel, rounded up to a multiple of four because two pixels share one group:
    // width 5 gives 10, then 12.
    case V4L2_PIX_FMT_YUYV: return (uint32_t)(((2 * width) + 3) & ~3);
    case V4L2_PIX_FMT_RGB24: return (uint32_t)(3 * width);
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21: return (uint32_t)width;
    default: return 0;
    }
}

uint32_t rowsOf(uint32_t fourcc, int height)
{
    // The interleaved chroma plane adds half as many rows of the same length: 480 lines become 720
    // rows.
    if (fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_NV21)
        return (uint32_t)(height + height / 2);
    return (uint32_t)height;
}

FakeHandle *handleOf(int handle)
{
    // Undoes the offset added by fakeOpen. Numbers outside the table and closed slots give null,
    // which callers turn into an errno.
    int index = handle - kHandleBase;
    if (index < 0 || index >= (int)fakeHandles.size() || !fakeHandles[index] || !fakeHandles[index]->used)
        return nullptr;
    return fakeHandles[index];
}

void fillFrame(FakeHandle *h, FakeBuffer *b)
{
    const uint32_t rows = rowsOf(h->fourcc, h->config.height);
    const uint32_t row = packedRow(h->fourcc, h->config.width);
    // For MJPEG the whole source is one picture, repeated for each frame. Without a source the
    // frame has zero bytes.
    if (h->fourcc == V4L2_PIX_FMT_MJPEG) {
        uint32_t n = (uint32_t)(h->source.size() < h->sizeimage ? h->source.size() : h->sizeimage);
        if (n)
            memcpy(b->data, h->source.data(), n);
        b->bytesused = n;
        return;
    }
    const size_t frameBytes = (size_t)row * rows;
    // Only whole frames count. At 640x480 YUYV a frame is 614400 bytes, so a file of 1500000 bytes
    // holds two, played 0, 1, 0, 1, and the rest is ignored.
    const size_t frames = frameBytes ? h->source.size() / frameBytes : 0;
    for (uint32_t y = 0; y < rows; y++) {
        uint8_t *out = b->data + (size_t)y * h->bytesperline;
        if (frames) {
            // Rows lie packed in the file but bytesperline apart in the buffer, hence the two
            // different strides.
            const uint8_t *in = h->source.data() + (h->frameIndex % frames) * frameBytes + (size_t)y * row;
            memcpy(out, in, row);
        } else {
            /* A pattern that moves with the frame number. */
            for (uint32_t x = 0; x < row; x++)
                out[x] = (uint8_t)(x * 3 + y * 5 + h->frameIndex * 17);
        }
        /* Padding bytes a reader must skip. */
        memset(out + row, 0xA5, h->bytesperline - row);
    }
    // The size reported includes the padding, as the rows are spread over the full image size.
    b->bytesused = h->sizeimage;
}

void freeBuffers(FakeHandle *h)
{
    // Also correct after a partly failed request, since bufferCount covers just the buffers
    // allocated so far. Pointers given out by fakeMmap end here.
    for (int i = 0; i < h->bufferCount; i++) {
        JovMem_free(h->buffers[i].data);
        h->buffers[i] = FakeBuffer();
    }
    h->bufferCount = 0;
}

int fail(int code)
{
    errno = code;
    return -1;
}

int fakeList(char (*names)[64], int max)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    int count = 0;
    // The number in the name is the index into fakeConfigs, which fakeOpen reads back.
    for (size_t i = 0; i < fakeConfigs.size() && count < max; i++)
        snprintf(names[count++], 64, "fake:%zu", i);
    return count;
}

int fakeOpen(const char *name)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    unsigned index = 0;
    if (sscanf(name, "fake:%u", &index) != 1 || index >= fakeConfigs.size())
        return fail(ENOENT);
    auto *h = new (std::nothrow) FakeHandle();
    if (!h)
        return fail(ENOMEM);
    h->used = true;
    // A copy, so a new description does not change devices already open.
    h->config = fakeConfigs[index];
    if (!h->config.source.empty()) {
        // A source that cannot be opened does not fail the call; the frames then use the pattern.
        if (FILE *f = fopen(h->config.source.c_str(), "rb")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
                h->source.insert(h->source.end(), chunk, chunk + n);
            fclose(f);
        }
    }
    // Reuses the first slot freed by fakeClose before the table grows.
    for (size_t i = 0; i < fakeHandles.size(); i++) {
        if (!fakeHandles[i]) {
            fakeHandles[i] = h;
            return kHandleBase + (int)i;
        }
    }
    fakeHandles.push_back(h);
    return kHandleBase + (int)fakeHandles.size() - 1;
}

void setFormat(FakeHandle *h, uint32_t fourcc)
{
    h->fourcc = fourcc;
    uint32_t row = packedRow(fourcc, h->config.width);
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
        h->bytesperline = 0;
        // At least 4096 bytes, so a device without a source still gets buffers of a real size.
        h->sizeimage = (uint32_t)(h->source.size() > 4096 ? h->source.size() : 4096);
    } else {
        // With 640x480 YUYV and pad=16 a line takes 1280 + 16 = 1296 bytes and the image 1296 *
        // 480 = 622080.
        h->bytesperline = row + (uint32_t)h->config.pad;
        h->sizeimage = h->bytesperline * rowsOf(fourcc, h->config.height);
    }
}

void describeFormat(FakeHandle *h, struct v4l2_format *f)
{
    f->fmt.pix.width = (uint32_t)h->config.width;
    f->fmt.pix.height = (uint32_t)h->config.height;
    f->fmt.pix.pixelformat = h->fourcc;
    f->fmt.pix.field = V4L2_FIELD_NONE;
    f->fmt.pix.bytesperline = h->bytesperline;
    f->fmt.pix.sizeimage = h->sizeimage;
}

int fakeIoctl(int handle, unsigned long request, void *argument)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    FakeHandle *h = handleOf(handle);
    if (!h)
        return fail(EBADF);
    // An output device answers to the output type alone, so format and buffer requests for capture
    // get EINVAL from it.
    const uint32_t bufType = h->config.output ? V4L2_BUF_TYPE_VIDEO_OUTPUT : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<struct v4l2_capability *>(argument);
        memset(cap, 0, sizeof *cap);
        snprintf((char *)cap->driver, sizeof cap->driver, "jovfake");
        snprintf((char *)cap->card, sizeof cap->card, "%s", h->config.card.c_str());
        snprintf((char *)cap->bus_info, sizeof cap->bus_info, "platform:jovfake");
        cap->device_caps = (h->config.output ? V4L2_CAP_VIDEO_OUTPUT : V4L2_CAP_VIDEO_CAPTURE) |
                           V4L2_CAP_STREAMING;
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *f = static_cast<struct v4l2_fmtdesc *>(argument);
        // EINVAL past the last index is how a caller's enumeration loop learns that it has reached
        // the end.
        if (f->type != bufType || f->index >= h->config.formats.size())
            return fail(EINVAL);
        f->pixelformat = h->config.formats[f->index];
        f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *s = static_cast<struct v4l2_frmsizeenum *>(argument);
        // There is a single size, the same for whatever pixel format is asked about.
        if (s->index != 0)
            return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = (uint32_t)h->config.width;
        s->discrete.height = (uint32_t)h->config.height;
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
        auto *f = static_cast<struct v4l2_format *>(argument);
        if (f->type != bufType)
            return fail(EINVAL);
        if (request == VIDIOC_S_FMT) {
            // Buffers are allocated for the current image size and fillFrame writes by the current
            // format, so the format stays fixed until the buffers are released with a request for
            // zero.
            if (h->streaming || h->bufferCount)
                return fail(EBUSY);
            uint32_t wanted = f->fmt.pix.pixelformat;
            bool known = false;
            for (uint32_t code : h->config.formats)
                known = known || code == wanted;
            // An unknown format is replaced, not refused, and the configured size wins over the
            // requested one; the caller must read the answer back.
            setFormat(h, known ? wanted : h->config.formats[0]);
        } else if (!h->fourcc) {
            setFormat(h, h->config.formats[0]);
        }
        describeFormat(h, f);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *r = static_cast<struct v4l2_requestbuffers *>(argument);
        if (r->type != bufType || r->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (h->streaming)
            return fail(EBUSY);
        // A new request replaces the old buffers, and a count of zero only releases them.
        freeBuffers(h);
        if (!h->fourcc)
            setFormat(h, h->config.formats[0]);
        // A request for 8 is granted 4, and the granted number is written back below.
        uint32_t count = r->count > (uint32_t)kMaxBuffers ? (uint32_t)kMaxBuffers : r->count;
        for (uint32_t i = 0; i < count; i++) {
            h->buffers[i].data = static_cast<uint8_t *>(JovMem_calloc(1, h->sizeimage));
            if (!h->buffers[i].data) {
                freeBuffers(h);
                return fail(ENOMEM);
            }
            // Raised after each success so that freeBuffers can clean up if a later allocation
            // fails.
            h->bufferCount = (int)i + 1;
        }
        r->count = count;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto *b = static_cast<struct v4l2_buffer *>(argument);
        if (b->type != bufType || b->index >= (uint32_t)h->bufferCount)
            return fail(EINVAL);
        // QUERYBUF shares the checks and the answer but leaves the buffer state alone.
        if (request == VIDIOC_QBUF) {
            h->buffers[b->index].queued = true;
            h->buffers[b->index].filled = false;
        }
        b->length = h->sizeimage;
        // The offset is a token that fakeMmap divides back into an index, buffer 2 being 0x200000;
        // it does not depend on the image size.
        b->m.offset = b->index * 0x100000u;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *b = static_cast<struct v4l2_buffer *>(argument);
        if (b->type != bufType || !h->streaming)
            return fail(EINVAL);
        for (int i = 0; i < h->bufferCount; i++) {
            FakeBuffer &buffer = h->buffers[i];
            if (buffer.queued && buffer.filled) {
                h->dequeues++;
                // With fail=3 two dequeues succeed, and the third and later ones give EIO. The
                // buffer stays queued and filled, so poll keeps reporting it.
                if (h->config.fail > 0 && h->dequeues >= h->config.fail)
                    return fail(EIO);
                buffer.queued = false;
                buffer.filled = false;
                b->index = (uint32_t)i;
                b->bytesused = buffer.bytesused;
                b->sequence = buffer.sequence;
                b->length = h->sizeimage;
                b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
                return 0;
            }
        }
        // DQBUF does not wait; waiting and filling are left to fakePoll.
        return fail(EAGAIN);
    }
    case VIDIOC_STREAMON:
        h->streaming = true;
        // The first frame is due at once.
        h->nextDue = nowNs();
        return 0;
    case VIDIOC_STREAMOFF:
        h->streaming = false;
        // Stopping takes all buffers back from the queue, filled or not; they must be queued again
        // before the next frame.
        for (int i = 0; i < h->bufferCount; i++)
            h->buffers[i].queued = h->buffers[i].filled = false;
        return 0;
    default: return fail(ENOTTY);
    }
}

void *fakeMmap(int handle, size_t length, int64_t offset)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    FakeHandle *h = handleOf(handle);
    if (!h || offset % 0x100000 != 0 || offset / 0x100000 >= h->bufferCount || length > h->sizeimage) {
        errno = EINVAL;
        return nullptr;
    }
    // The caller gets the buffer itself, which the handle still owns.
    return h->buffers[offset / 0x100000].data;
}

int fakeMunmap(int handle, void *, size_t)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    // Nothing is unmapped, since the memory is released by freeBuffers.
    return handleOf(handle) ? 0 : fail(EINVAL);
}

/* Waits until the next frame is due (at most the time-out), then fills the
 * first queued buffer with it. */
int fakePoll(int handle, int timeoutMs)
{
    // Returns 1 when a filled buffer is waiting, 0 when there is none in time, and -1 with errno
    // set on failure.
    int64_t wait = 0;
    {
        // The lock covers only this block, so other calls can proceed during the sleep.
        std::lock_guard<std::mutex> guard(fakeMutex);
        FakeHandle *h = handleOf(handle);
        if (!h || !h->streaming)
            return fail(EINVAL);
        for (int i = 0; i < h->bufferCount; i++)
            if (h->buffers[i].queued && h->buffers[i].filled)
                return 1;
        wait = h->nextDue - nowNs();
    }
    if (wait > (int64_t)timeoutMs * 1000000)
        wait = (int64_t)timeoutMs * 1000000;
    if (wait > 0) {
        struct timespec t = {(time_t)(wait / 1000000000), (long)(wait % 1000000000)};
        // An interrupted sleep continues with the remaining time, which nanosleep stores back into
        // t.
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> guard(fakeMutex);
    // Looked up again because the handle may have been closed or stopped while the lock was free.
    FakeHandle *h = handleOf(handle);
    if (!h || !h->streaming)
        return fail(EINVAL);
    int64_t now = nowNs();
    if (now < h->nextDue)
        return 0;
    for (int i = 0; i < h->bufferCount; i++) {
        FakeBuffer &buffer = h->buffers[i];
        if (buffer.queued && !buffer.filled) {
            fillFrame(h, &buffer);
            buffer.filled = true;
            buffer.sequence = (uint32_t)h->frameIndex++;
            // Counting from the due time instead of now keeps small delays from adding up; 30 fps
            // gives steps of 33333333 ns.
            h->nextDue += 1000000000 / h->config.fps;
            if (h->nextDue < now)
                h->nextDue = now; /* a late reader does not get a burst */
            return 1;
        }
    }
    // A frame is due but no buffer is queued. The due time stays, so a poll after the next QBUF
    // delivers at once.
    return 0;
}

int fakeClose(int handle)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    FakeHandle *h = handleOf(handle);
    if (!h)
        return fail(EBADF);
    freeBuffers(h);
    fakeHandles[(size_t)(handle - kHandleBase)] = nullptr;
    delete h;
    return 0;
}

// Filled by position, so the order must follow the members of JovmediaPDeviceIo.
const JovmediaPDeviceIo fakeIo = {fakeList, fakeOpen, fakeIoctl, fakeMmap,
                                  fakeMunmap, fakePoll, fakeClose};

} // namespace

const JovmediaPDeviceIo *JovmediaP_fakeDeviceIo(const char *description)
{
    std::lock_guard<std::mutex> guard(fakeMutex);
    // A null or unchanged description keeps the parsed devices.
    if (description && fakeDescription != description) {
        fakeDescription = description;
        parseDescription(fakeDescription);
    }
    return &fakeIo;
}
