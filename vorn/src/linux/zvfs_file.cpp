/*
 * zvfs_file.cpp -- positioned reads on the descriptor of a native archive
 * file, so member reads skip a channel's buffer and never move a shared
 * file position.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../zvfs_platform.h"

int64_t zvfspReadAt(intptr_t descriptor, void *buffer, size_t n, uint64_t offset)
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

int64_t zvfspFileSize(intptr_t descriptor)
{
    struct stat st;
    if (fstat(int(descriptor), &st) != 0) {
        return -1;
    }
    return int64_t(st.st_size);
}
