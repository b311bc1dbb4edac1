/*
 * stream_fd.cpp -- the descriptor engine of Jstream over the descriptor I/O
 * layer: reads and writes on one descriptor, 64-bit seeks and sizes. The
 * descriptor is closed with the stream only under auto-release.
 */
#include "stream_internal.h"

#include "jovsal/mem.h"
#include "jovsal/posixio.h"

#include <errno.h>

namespace {

// The state behind a descriptor stream: Jstream_createFd allocates it, the routines below reach
// the descriptor through engineFd, and fdClose frees it. No position is kept here; reads, writes
// and seeks move the descriptor's own offset.
struct FdEngine {
    int fd; /* -1 once closed */
};

// Gives -1 for a missing engine as well as a closed descriptor, so callers need only the one test.
int engineFd(Jstream *stream)
{
    auto *engine = static_cast<FdEngine *>(Jstream_getEngine(stream));
    return engine != nullptr ? engine->fd : -1;
}

/* End of file is the end; an interrupted read is retried; a non-blocking
 * descriptor with nothing ready has nothing for now; other failures are
 * errors. */
int64_t fdRead(Jstream *stream, void *buffer, int64_t count, int64_t)
{
    int fd = engineFd(stream);
    if (fd < 0) {
        return JSTREAM_ERROR;
    }
    // Must come before the read: a zero-byte read gives 0, which the loop below would take for end
    // of file.
    if (count <= 0) {
        return 0;
    }
    // The result comes back as an int, so one call asks for at most 2147483647 bytes; a 3 GiB
    // request is cut to that and ends as a short count.
    uint32_t n = count > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(count);
    for (;;) {
        int got = JovPosixIO_read(fd, buffer, n);
        if (got > 0) {
            return got;
        }
        if (got == 0) {
            return JSTREAM_END;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : JSTREAM_ERROR;
    }
}

int32_t fdWrite(Jstream *stream, const void *bytes, int32_t count)
{
    int fd = engineFd(stream);
    if (fd < 0) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    // Only an interrupted write is repeated. A short count goes back as it is, leaving the rest to
    // the caller, and a non-blocking descriptor that can take nothing gives 0, not an error.
    for (;;) {
        int written = JovPosixIO_write(fd, bytes, static_cast<uint32_t>(count));
        if (written >= 0) {
            return written;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int fdFlush(Jstream *stream)
{
    int fd = engineFd(stream);
    return fd < 0 ? -1 : JovPosixIO_sync(fd);
}

int fdSeek(Jstream *stream, uint64_t position)
{
    int fd = engineFd(stream);
    // A position above INT64_MAX would turn negative in the cast below.
    if (fd < 0 || position > static_cast<uint64_t>(INT64_MAX)) {
        return -1;
    }
    return JovPosixIO_seek(fd, static_cast<int64_t>(position), 0) >= 0 ? 0 : -1;
}

int fdRewind(Jstream *stream)
{
    return fdSeek(stream, 0);
}

// Measures what is left from the current position, not the whole length: at 100 in a 250-byte file
// it gives 150.
int64_t fdSize(Jstream *stream)
{
    int fd = engineFd(stream);
    if (fd < 0) {
        return -1;
    }
    int64_t here = JovPosixIO_seek(fd, 0, 1);
    if (here < 0) {
        return -1;
    }
    int64_t end = JovPosixIO_seek(fd, 0, 2);
    // Goes back before any result is tested, so the position is restored even when finding the end
    // failed.
    int64_t back = JovPosixIO_seek(fd, here, 0);
    if (end < 0 || back != here || end < here) {
        return -1;
    }
    return end - here;
}

int fdClose(Jstream *stream)
{
    auto *engine = static_cast<FdEngine *>(Jstream_getEngine(stream));
    if (engine == nullptr) {
        return -1;
    }
    int status = 0;
    if (engine->fd >= 0) {
        // A failed sync is kept in status but stops neither the close nor the freeing of the
        // engine.
        if (Jstream_isWritable(stream) && JovPosixIO_sync(engine->fd) != 0) {
            status = -1;
        }
        if (Jstream_getAutoRelease(stream) && JovPosixIO_close(engine->fd) != 0) {
            status = -1;
        }
        engine->fd = -1;
    }
    JovMem_free(engine);
    return status;
}

} // namespace

Jstream *Jstream_createFd(int fd, int writable)
{
    if (!JovPosixIO_isValid(fd)) {
        return nullptr;
    }
    auto *engine = static_cast<FdEngine *>(JovMem_malloc(sizeof(FdEngine)));
    if (engine == nullptr) {
        return nullptr;
    }
    engine->fd = fd;
    static const JstreamHandleProcs procs = {
        "fd", fdRead, fdRewind, fdSize, fdSeek, fdWrite, fdFlush, fdClose,
    };
    // On failure this call has already freed the engine, so it must not be freed again here.
    return jstream_createOverHandle(engine, writable, &procs);
}
