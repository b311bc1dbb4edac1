/*
 * jovscript_platform.h -- the Linux calls of the JavaScript layer: the size
 * of the calling thread's stack, whole-file reads, unbuffered writes to
 * standard output, terminal raw mode and process-wide memory barriers.
 * Portable code of the layer includes only this; the answers live in
 * linux/js_platform.cpp.
 */
#ifndef JOVSCRIPT_PLATFORM_H
#define JOVSCRIPT_PLATFORM_H

#include <stddef.h>

#include <string>

/* Bytes of the calling thread's stack (the main thread's soft limit, or the
 * thread's own size); 0 when it cannot be read. */
size_t JovscriptP_threadStackSize(void);
/* Reads a whole regular file into out: 0, or -1 when it cannot be opened
 * or read (out then undefined). */
int JovscriptP_readFile(const char *path, std::string &out);
/* Writes all bytes to standard output, retrying short writes and EINTR. */
void JovscriptP_writeStdout(const char *bytes, size_t length);

/* Puts the terminal on fd in raw mode; its earlier settings come back at
 * process exit. 0, or -1 when fd is no terminal. */
int JovscriptP_ttySetRaw(int fd);

/* Restores terminals, flushes the C streams and ends the process at once (no exit handlers). */
[[noreturn]] void JovscriptP_exitNow(int status);
/* Registers handler to run at process exit with the status given to exit
 * (or returned from main); 0, or -1 when it cannot be registered. */
int JovscriptP_atExit(void (*handler)(int status));
/* Asymmetric memory barriers: once JovscriptP_heavyBarrierInit() answered
 * 0, JovscriptP_heavyBarrier() makes every running thread of the process
 * pass a full memory barrier before it returns, so that a thread whose
 * store and later load are ordered by the compiler alone (a signal fence)
 * and a thread that stores, runs the heavy barrier, then loads never both
 * read the value from before the other's store. -1 from the init when the
 * system cannot do it (callers then fence on both sides). */
int JovscriptP_heavyBarrierInit(void);
void JovscriptP_heavyBarrier(void);
/* Bytes of physical memory, or 0 when unknown. */
size_t JovscriptP_physicalMemory(void);
/* Bytes of the process's resident memory now, or 0 when unknown. */
size_t JovscriptP_residentBytes(void);

#endif /* JOVSCRIPT_PLATFORM_H */
