/*
 * wasm_platform.cpp -- the WebAssembly layer's Linux layer: standard stream
 * writes, confined read-only opens (openat2 with RESOLVE_BENEATH where the
 * kernel has it, else a lexical check plus O_NOFOLLOW on the last step),
 * descriptor reads, seeks and closes, and the physical memory size (the
 * clocks are read in line: wasm_clock.h). Retries on EINTR live here.
 */
#include "../jovwasm_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

int wasiErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return 44;
    case EACCES:
    case EPERM:
        return 2;
    case EXDEV:
    case ELOOP:
        return 76;
    default:
        return 29;
    }
}

/* No absolute path, no NUL, and no ".." step that climbs above the start. */
bool lexicallyBeneath(const std::string &path)
{
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    int depth = 0;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string step = path.substr(start, end - start);
        if (step == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (!step.empty() && step != ".") {
            depth++;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

int64_t JovwasmP_writeStd(int fd, const void *bytes, size_t length)
{
    if (fd != 1 && fd != 2) {
        return -1;
    }
    const char *p = static_cast<const char *>(bytes);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        done += (size_t)n;
    }
    return (int64_t)done;
}

int JovwasmP_openConfined(const char *path, size_t length)
{
    std::string text(path, length);
    if (!lexicallyBeneath(text)) {
        return -76;
    }
    struct open_how how = {};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = (int)syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOSYS) {
        do {
            fd = open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        } while (fd < 0 && errno == EINTR);
    }
    return fd >= 0 ? fd : -wasiErrno(errno);
}

int64_t JovwasmP_read(int fd, void *buffer, size_t length)
{
    for (;;) {
        ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

int64_t JovwasmP_seek(int fd, int64_t offset, int whence)
{
    return lseek(fd, offset, whence);
}

void JovwasmP_close(int fd)
{
    close(fd);
}

uint64_t JovwasmP_physicalMemory(void)
{
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? (uint64_t)pages * (uint64_t)size : 0;
}
