/*
 * jovmedia_platform.h -- the device-I/O seam of the V4L2 back-end: open,
 * ioctl, mmap, poll and close on a capture node, and the list of nodes.
 * Two implementations live in src/linux/: the kernel's (/dev/video*) and a
 * generated device described by JOVMEDIA_FAKE_V4L2, chosen once per process.
 */
#ifndef JOVMEDIA_PLATFORM_H
#define JOVMEDIA_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

struct JovmediaPDeviceIo {
    /* Fills up to max node names (each < 64 bytes); answers the count. */
    int (*list)(char (*names)[64], int max);
    /* A handle (>= 0) or -1 with errno set. */
    int (*open)(const char *name);
    /* 0, or -1 with errno set (EINTR is retried inside). */
    int (*ioctl)(int handle, unsigned long request, void *argument);
    /* The mapping, or null. */
    void *(*mmap)(int handle, size_t length, int64_t offset);
    int (*munmap)(int handle, void *address, size_t length);
    /* 1 when a buffer can be dequeued, 0 on time-out, -1 with errno set. */
    int (*poll)(int handle, int timeoutMs);
    int (*close)(int handle);
};

/* The implementation in effect: the generated devices when
 * JOVMEDIA_FAKE_V4L2 is set (and not empty), else the kernel's. */
const JovmediaPDeviceIo *JovmediaP_deviceIo(void);
const JovmediaPDeviceIo *JovmediaP_kernelDeviceIo(void);
/* The generated devices of a description (the variable's syntax); tests use
 * it to switch descriptions within one process. */
const JovmediaPDeviceIo *JovmediaP_fakeDeviceIo(const char *description);

#endif
