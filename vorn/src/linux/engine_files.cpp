/*
 * engine_files.cpp -- the Linux answers of engine_platform.h that name
 * system files: libcrypto's file name, the file-mode test that the
 * start-up's directory checks make on Tcl's stat results, and the plain
 * reads of the kit packer's workers.
 */
#include "../engine_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jovsal/stub.h"

void *VornP_openCrypto(const char **reason)
{
    return JovStub_openLibraryWith("libcrypto.so.3", 0, reason);
}

bool VornP_isDirectoryMode(unsigned mode)
{
    return S_ISDIR(mode);
}

int VornP_openForReading(const char *path)
{
    return open(path, O_RDONLY | O_CLOEXEC);
}

long long VornP_readAt(int fd, void *buffer, size_t length, long long offset)
{
    for (;;) {
        ssize_t got = pread(fd, buffer, length, off_t(offset));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

void VornP_closeFile(int fd)
{
    close(fd);
}
