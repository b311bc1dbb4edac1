/*
 * zvfs_platform.h -- the calls the archive file system makes to the
 * operating system directly (src/linux/). Everything else goes through
 * Tcl's channels and filesystem.
 */
#ifndef VORN_ZVFS_PLATFORM_H
#define VORN_ZVFS_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <tcl.h>

/* Reads up to n bytes at offset from an open descriptor, retrying
 * interrupted and short reads until n bytes or the end. The count read, or
 * -1 on an error with nothing read. */
int64_t VornP_readAt(intptr_t descriptor, void *buffer, size_t n, uint64_t offset);

/* The size of the file open on a descriptor, or -1. */
int64_t VornP_fileSize(intptr_t descriptor);

/* Opens a native file for reading (close-on-exec); the descriptor or -1. */
intptr_t VornP_openReadOnly(const char *nativePath);

/* For length bytes lying in the loaded image of the executable itself:
 * opens the executable file for reading (close-on-exec) and stores where
 * the bytes lie in it in *offset, so that they can be read with positioned
 * reads instead of through the mapping. -1 for bytes anywhere else (a
 * shared object's, the heap's) or when the file cannot be opened. Close
 * with VornP_closeFile. */
intptr_t VornP_openImageFile(const void *bytes, size_t length, uint64_t *offset);

/* Closes a descriptor opened by VornP_openReadOnly. */
void VornP_closeFile(intptr_t descriptor);

/* True when the native path names a regular file (links followed). */
bool VornP_isRegularFile(const char *nativePath);

/* Fills a stat buffer for an archive member: all zero but the file type (a
 * directory, or a regular file of size bytes). */
void VornP_fillStat(Tcl_StatBuf *buf, bool directory, uint64_t size);

/* True when a channel open mode (the system's open flags, as Tcl passes
 * them) asks to write, create, truncate or append. */
bool VornP_openModeWrites(int mode);

#endif
