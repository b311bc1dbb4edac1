/*
 * v4l2_kernel.cpp -- the kernel side of the device-I/O seam: /dev/video*
 * nodes reached through open, ioctl, mmap, poll and close, with EINTR
 * retried here. The generated devices live in v4l2_fake.cpp.
 */
#include "../jovmedia_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Passes device calls to the system and reduces the results to a common form: -1 or null with
// errno set on failure. The same table type serves the generated devices, and JovmediaP_deviceIo
// at the end picks between the two by an environment variable. No state is kept here; a handle is
// the plain file descriptor.
int compareNodes(const void *a, const void *b)
{
    // Skips the ten characters of "/dev/video", so video2 sorts before video10.
    return atoi(static_cast<const char *>(a) + 10) - atoi(static_cast<const char *>(b) + 10);
}

int kernelList(char (*names)[64], int max)
{
    DIR *dir = opendir("/dev");
    if (!dir)
        return 0;
    int count = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (count >= max)
            break;
        const char *n = entry->d_name;
        // Accepts "video" followed by digits alone, which compareNodes relies on.
        if (strncmp(n, "video", 5) != 0 || !n[5] || strspn(n + 5, "0123456789") != strlen(n + 5))
            continue;
        if (strlen(n) > 40)
            continue;
        snprintf(names[count++], 64, "/dev/%.40s", n);
    }
    closedir(dir);
    qsort(names, (size_t)count, sizeof names[0], compareNodes);
    return count;
}

int kernelOpen(const char *name)
{
    int fd;
    // Non-blocking, so a dequeue without a ready frame returns EAGAIN instead of hanging.
    do
        fd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int kernelIoctl(int handle, unsigned long request, void *argument)
{
    int r;
    do
        r = ioctl(handle, request, argument);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : 0;
}

void *kernelMmap(int handle, size_t length, int64_t offset)
{
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, handle, (off_t)offset);
    return p == MAP_FAILED ? nullptr : p;
}

int kernelMunmap(int, void *address, size_t length) { return munmap(address, length); }

int kernelPoll(int handle, int timeoutMs)
{
    struct pollfd p = {handle, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    // An interrupted wait counts as a time-out.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    // Tested before reporting readiness, because an error can arrive together with POLLIN.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        errno = ENODEV;
        return -1;
    }
    return 1;
}

int kernelClose(int handle) { return close(handle); }

const JovmediaPDeviceIo kernelIo = {kernelList, kernelOpen, kernelIoctl, kernelMmap,
                                    kernelMunmap, kernelPoll, kernelClose};

} // namespace

const JovmediaPDeviceIo *JovmediaP_kernelDeviceIo(void) { return &kernelIo; }

const JovmediaPDeviceIo *JovmediaP_deviceIo(void)
{
    const char *description = getenv("JOVMEDIA_FAKE_V4L2");
    // A variable that is set but empty selects the kernel devices.
    if (description && *description)
        return JovmediaP_fakeDeviceIo(description);
    return &kernelIo;
}
