/*
 * jovdio_platform.h -- the audio device under the `jovdio` package: on Linux
 * ALSA's default PCM output, opened (libasound) on first use.
 */
#ifndef JOVDIO_PLATFORM_H
#define JOVDIO_PLATFORM_H

#include <stdint.h>

/* An open output device (opaque). */
struct JovdioDevice;

/* Sample kinds. */
enum class JovdioFormat { Linear16, Linear8 };

/* Opens the default output; null when the libraries or the device cannot be
 * had. */
JovdioDevice *JovdioP_open(int rate, int channels, JovdioFormat format);
/* Closes the device; null is ignored. */
void JovdioP_close(JovdioDevice *device);
/* Queues the bytes; the count the audio layer reports (negative on failure). */
int JovdioP_write(JovdioDevice *device, const void *bytes, int count);
/* Waits until everything queued has been played; 0 or -1. */
int JovdioP_flush(JovdioDevice *device);
/* Discards everything queued at once; 0 or -1. */
int JovdioP_drain(JovdioDevice *device);
/* Bytes, in the stream's own format, the device can take now without
 * waiting; 0 when unknown. */
int64_t JovdioP_space(JovdioDevice *device);

#endif /* JOVDIO_PLATFORM_H */
