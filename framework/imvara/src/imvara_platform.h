/*
 * imvara_platform.h -- the calls the image library makes to the operating
 * system, each answered by src/linux/. Portable code includes this header
 * instead of system headers.
 */
#ifndef IMVARA_PLATFORM_H
#define IMVARA_PLATFORM_H

#include <stddef.h>

/* Asks the system to back the whole 2 MiB pages inside a large, untouched
 * pixel buffer with huge pages, so that its first writes fault once per
 * 2 MiB instead of once per 4 KiB. Advice only: 0 when given, -1 when the
 * buffer is too small or the system declined; the buffer is usable either way. */
int ImvaraP_adviseLargeBuffer(void *buffer, size_t bytes);

#endif /* IMVARA_PLATFORM_H */
