/*
 * jovwasm_platform.h -- the Linux calls of the WebAssembly layer: writes to
 * the process's standard output and error, read-only files confined to the
 * current directory for WASI, and their reads, seeks and closes, the
 * clocks, and the machine's physical memory (for the default memory
 * limit). Portable code includes only this; the answers live in
 * linux/wasm_platform.cpp, the clocks (read in line) in linux/wasm_clock.h.
 */
#ifndef JOVWASM_PLATFORM_H
#define JOVWASM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* Writes all bytes to descriptor 1 or 2: the count, or -1. */
int64_t JovwasmP_writeStd(int fd, const void *bytes, size_t length);
/* Opens a relative path read-only under the current directory, refusing
 * absolute paths and ".." steps that leave it, and symbolic links that lead
 * out of it: a descriptor, or the negative WASI error (-76 not capable,
 * -44 no such file, -2 access denied, -29 other). */
int JovwasmP_openConfined(const char *path, size_t length);
/* read(2) with EINTR retries: the count, 0 at the end, -1 on error. */
int64_t JovwasmP_read(int fd, void *buffer, size_t length);
/* lseek(2): the new offset, or -1. */
int64_t JovwasmP_seek(int fd, int64_t offset, int whence);
void JovwasmP_close(int fd);
/* The monotonic clock (CLOCK_MONOTONIC) and the wall clock (CLOCK_REALTIME,
 * since 1970) in nanoseconds: the clocks the framework's Jtime reads, with
 * nothing between (a vDSO call each): JovwasmP_clockNanos(monotonic),
 * JovwasmP_monotonicNanos() and JovwasmP_wallNanos(). */
#include "linux/wasm_clock.h"
/* The machine's physical memory in bytes, or 0 when unknown. */
uint64_t JovwasmP_physicalMemory(void);

#endif /* JOVWASM_PLATFORM_H */
