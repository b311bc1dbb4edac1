/*
 * posixio.h -- descriptor I/O: POSIX-style operations on signed 32-bit
 * descriptors with UTF-8 paths, 64-bit seeks, loops that move a whole count,
 * a pipe and a line scanner feeding a callback. Not a stream layer: nothing
 * here buffers, and nothing here logs.
 *
 * Results are -1 for failure unless said otherwise; negative descriptors are
 * never valid.
 */
#ifndef JOVSAL_POSIXIO_H
#define JOVSAL_POSIXIO_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Open flags of JovPosixIO_open (the framework's own bits). */
enum {
    JOVPOSIXIO_READ = 1,      /* access: 1 (and 0) read only */
    JOVPOSIXIO_WRITE = 2,     /* 2 write only, 3 read and write */
    JOVPOSIXIO_RDWR = 3,
    JOVPOSIXIO_CREATE = 4,    /* create when missing; a permissions argument follows */
    JOVPOSIXIO_EXCLUSIVE = 8, /* with create: fail when the file exists */
    JOVPOSIXIO_TEMPORARY = 16, /* with create: unlinked, gone when its last descriptor closes */
    JOVPOSIXIO_APPEND = 32,   /* every write goes to the end */
    JOVPOSIXIO_TRUNCATE = 64  /* length 0 on opening */
};

/* Permission bit of the create argument: readable and writable (else read-only). */
#define JOVPOSIXIO_PERM_WRITE 2

/*
 * Called per line, or per piece of a line longer than the buffer: the piece's
 * bytes and length without its break; the break (null when none) and its
 * length (0, 1 or 2); bytes of this line delivered in earlier pieces; 1 when
 * the piece ends the line, 0 for a partial piece; bytes consumed before this
 * piece; the line number from 1; the caller's data.
 */
typedef void (*JovPosixIOScanLine)(const char *line, int32_t length, const char *lineBreak,
                                   int32_t breakLength, int64_t delivered, int32_t complete,
                                   int64_t consumed, int64_t lineNumber, void *data);

/* 1 when the descriptor is non-negative and open, else 0. */
JOVSAL_API int JovPosixIO_isValid(int fd);
/* 1 when the descriptor is a terminal (isatty: /dev/null is not one), else 0. */
JOVSAL_API int JovPosixIO_isTerminal(int fd);
/* Opens a UTF-8 path with the flags above (close-on-exec always); with
 * JOVPOSIXIO_CREATE a third int argument gives the permissions. The new
 * descriptor, or -1 (null or empty path, path of 4,096 bytes or more, open
 * failure). */
JOVSAL_API int JovPosixIO_open(const char *path, int flags, ...);
/* Descriptors are always binary here: 0, or -1 for an invalid descriptor. */
JOVSAL_API int JovPosixIO_setBinary(int fd);
/* One read or write call: bytes moved, 0 at end of file (read), -1. */
JOVSAL_API int JovPosixIO_read(int fd, void *buffer, uint32_t count);
JOVSAL_API int JovPosixIO_write(int fd, const void *bytes, uint32_t count);
/* Reads until count bytes arrived or the end of file; the bytes read, or -1
 * when the first read fails; a later failure returns what was read. */
JOVSAL_API int32_t JovPosixIO_readBlocking(int fd, void *buffer, int32_t count);
/* Writes the whole count; 0 for a count of 0 or less; -1 for a negative
 * descriptor, null bytes or a failure before anything was written; a later
 * failure returns what was written. */
JOVSAL_API int32_t JovPosixIO_writeBlocking(int fd, const void *bytes, int32_t count);
/* Flushes the system's buffers of the file to its device; 0 or -1. Pipes,
 * terminals and sockets have nothing to flush and give 0. */
JOVSAL_API int JovPosixIO_sync(int fd);
/* origin 0 start, 1 current, 2 end; the new position or -1. */
JOVSAL_API int64_t JovPosixIO_seek(int fd, int64_t offset, int origin);
JOVSAL_API int JovPosixIO_close(int fd);
/* A close-on-exec pipe; 0, or -1 with nothing left open. */
JOVSAL_API int JovPosixIO_pipe(int *readFd, int *writeFd);
/* Reads the descriptor to its end, calling the callback per line or piece
 * (none: lines are only counted); a CR LF or LF CR pair is one break even
 * when a read splits it. Returns the total bytes consumed. A null buffer or
 * a size below 2 is replaced by a 2-byte one. */
JOVSAL_API int64_t JovPosixIO_scanLineBuffer(int fd, char *buffer, size_t size,
                                             JovPosixIOScanLine callback, void *data);
/* The same with a 2,048-byte buffer of its own. */
JOVSAL_API int64_t JovPosixIO_scanLine(int fd, JovPosixIOScanLine callback, void *data);

JOVSAL_END_DECLS

#endif /* JOVSAL_POSIXIO_H */
