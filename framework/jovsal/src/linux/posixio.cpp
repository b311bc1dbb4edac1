/*
 * posixio.cpp -- descriptor I/O over the Linux system calls: open with the
 * framework's flags (close-on-exec, unlinked temporary files), whole-count
 * read and write loops, 64-bit seek, sync and pipe. The line scanner over
 * these lives in the portable scanline.cpp.
 */
#include "jovsal/posixio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The directory part of a path ("." when it has none), for O_TMPFILE. */
bool directoryOf(const char *path, char *out, size_t size)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        return snprintf(out, size, ".") < (int)size;
    }
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= size) {
        return false;
    }
    memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

/*
 * A temporary file: an unnamed O_TMPFILE inode in the path's directory where
 * the file system supports it, else the named file opened and unlinked at
 * once. Exclusive creation is implied either way: a temporary file never
 * takes over an existing one.
 */
int openTemporary(const char *path, int access, mode_t mode)
{
    char directory[4096];
    if (access != O_RDONLY && directoryOf(path, directory, sizeof directory)) {
        int fd = open(directory, O_TMPFILE | O_CLOEXEC | access, mode);
        if (fd >= 0) {
            return fd;
        }
    }
    int fd = open(path, O_CREAT | O_EXCL | O_CLOEXEC | access, mode);
    if (fd >= 0) {
        unlink(path);
    }
    return fd;
}

/* Moves count bytes through transfer (read or write) until all are done, the
 * descriptor reports its end (0 bytes) or an error other than EINTR. The
 * bytes done; -1 when an error comes before any byte. */
template <typename Byte, typename Transfer>
int32_t transferAll(int fd, Byte *bytes, int32_t count, Transfer transfer)
{
    int32_t done = 0;
    while (done < count) {
        ssize_t n = transfer(fd, bytes + done, (size_t)(count - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done == 0 ? -1 : done;
        }
        if (n == 0) {
            break;
        }
        done += (int32_t)n;
    }
    return done;
}

} // namespace

int JovPosixIO_isValid(int fd)
{
    if (fd < 0) {
        return 0;
    }
    return fcntl(fd, F_GETFD) != -1 ? 1 : 0;
}

int JovPosixIO_isTerminal(int fd)
{
    return fd >= 0 && isatty(fd) ? 1 : 0;
}

int JovPosixIO_open(const char *path, int flags, ...)
{
    if (path == nullptr || path[0] == '\0' || strnlen(path, 4096) >= 4096) {
        return -1;
    }
    int access;
    switch (flags & 3) {
    case 2:
        access = O_WRONLY;
        break;
    case 3:
        access = O_RDWR;
        break;
    default:
        access = O_RDONLY;
        break;
    }
    mode_t mode = 0;
    int native = access | O_CLOEXEC;
    if (flags & JOVPOSIXIO_CREATE) {
        va_list args;
        va_start(args, flags);
        int permissions = va_arg(args, int);
        va_end(args);
        mode = (permissions & JOVPOSIXIO_PERM_WRITE) ? 0666 : 0444;
        if (flags & JOVPOSIXIO_TEMPORARY) {
            int fd = openTemporary(path, access, mode);
            if (fd >= 0 && (flags & JOVPOSIXIO_APPEND)) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
            }
            return fd;
        }
        native |= O_CREAT;
        if (flags & JOVPOSIXIO_EXCLUSIVE) {
            native |= O_EXCL;
        }
    }
    if (flags & JOVPOSIXIO_APPEND) {
        native |= O_APPEND;
    }
    if (flags & JOVPOSIXIO_TRUNCATE) {
        native |= O_TRUNC;
    }
    int fd;
    do {
        fd = open(path, native, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int JovPosixIO_setBinary(int fd)
{
    return JovPosixIO_isValid(fd) ? 0 : -1;
}

int JovPosixIO_read(int fd, void *buffer, uint32_t count)
{
    if (fd < 0 || (buffer == nullptr && count != 0)) {
        return -1;
    }
    if (count > 0x7FFFFFFFu) {
        count = 0x7FFFFFFFu;
    }
    return (int)read(fd, buffer, count);
}

int JovPosixIO_write(int fd, const void *bytes, uint32_t count)
{
    if (fd < 0 || (bytes == nullptr && count != 0)) {
        return -1;
    }
    if (count > 0x7FFFFFFFu) {
        count = 0x7FFFFFFFu;
    }
    return (int)write(fd, bytes, count);
}

int32_t JovPosixIO_readBlocking(int fd, void *buffer, int32_t count)
{
    if (fd < 0 || buffer == nullptr) {
        return -1;
    }
    return transferAll(fd, static_cast<char *>(buffer), count, read);
}

int32_t JovPosixIO_writeBlocking(int fd, const void *bytes, int32_t count)
{
    if (fd < 0 || bytes == nullptr) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    return transferAll(fd, static_cast<const char *>(bytes), count, write);
}

int JovPosixIO_sync(int fd)
{
    if (fd < 0) {
        return -1;
    }
    if (fsync(fd) == 0) {
        return 0;
    }
    /* Pipes, terminals and sockets have no device buffers to flush. */
    return errno == EINVAL || errno == EROFS ? 0 : -1;
}

int64_t JovPosixIO_seek(int fd, int64_t offset, int origin)
{
    static const int whence[] = { SEEK_SET, SEEK_CUR, SEEK_END };
    if (fd < 0 || origin < 0 || origin > 2) {
        return -1;
    }
    off_t position = lseek(fd, (off_t)offset, whence[origin]);
    return position < 0 ? -1 : (int64_t)position;
}

int JovPosixIO_close(int fd)
{
    if (fd < 0) {
        return -1;
    }
    /* Linux releases the descriptor even when close reports EINTR, so it is
     * never retried. */
    return close(fd);
}

int JovPosixIO_pipe(int *readFd, int *writeFd)
{
    if (readFd == nullptr || writeFd == nullptr) {
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    *readFd = fds[0];
    *writeFd = fds[1];
    return 0;
}
