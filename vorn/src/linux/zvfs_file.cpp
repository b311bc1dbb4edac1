/*
 * zvfs_file.cpp -- the descriptor a native archive file is read through:
 * opened once per mount and owned by the archive, read with positioned
 * reads, so member reads skip a channel's buffer, never move a shared file
 * position and belong to no thread. Also the regular-file test that shows
 * the VFS root to lie below the executable file.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../zvfs_platform.h"

int64_t VornP_readAt(intptr_t descriptor, void *buffer, size_t n, uint64_t offset)
{
    size_t done = 0;
    char *out = static_cast<char *>(buffer);
    while (done < n) {
        ssize_t got = pread(int(descriptor), out + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? int64_t(done) : -1;
        }
        if (got == 0) {
            break;
        }
        done += size_t(got);
    }
    return int64_t(done);
}

int64_t VornP_fileSize(intptr_t descriptor)
{
    struct stat st;
    if (fstat(int(descriptor), &st) != 0) {
        return -1;
    }
    return int64_t(st.st_size);
}

intptr_t VornP_openReadOnly(const char *nativePath)
{
    int descriptor;
    do {
        descriptor = open(nativePath, O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

void VornP_closeFile(intptr_t descriptor)
{
    if (descriptor >= 0) {
        close(int(descriptor));
    }
}

bool VornP_isRegularFile(const char *nativePath)
{
    struct stat st;
    return stat(nativePath, &st) == 0 && S_ISREG(st.st_mode);
}

void VornP_fillStat(Tcl_StatBuf *buf, bool directory, uint64_t size)
{
    memset(buf, 0, sizeof *buf);
    if (directory) {
        buf->st_mode = S_IFDIR;
    } else {
        buf->st_mode = S_IFREG;
        buf->st_size = off_t(size);
    }
}

bool VornP_openModeWrites(int mode)
{
    return (mode & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}
