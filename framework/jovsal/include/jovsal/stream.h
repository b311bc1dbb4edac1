/*
 * stream.h -- Jstream, the framework's one byte stream: an engine (a small
 * set of functions over engine data) behind a read cache, a write cache, an
 * optional borrowed memory chunk and an optional length limit; the engines
 * the framework ships (descriptor, runtime FILE, Jbuffer, borrowed memory,
 * filter) and Jfilter with its base64 decoder.
 *
 * A stream has no lock: it belongs to one thread at a time. Every function
 * accepts a null stream and then returns the failure value given with it.
 */
#ifndef JOVSAL_STREAM_H
#define JOVSAL_STREAM_H

#include <stdio.h>

#include "base.h"
#include "buffer.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct Jstream Jstream;
typedef struct Jfilter Jfilter;

/* Negative engine and filter read results: the clean end of the data, and a
 * failure (a system error, or input the filter cannot decode). Both end the
 * stream; Jstream_error tells them apart afterwards. */
enum {
    JSTREAM_END = -1,
    JSTREAM_ERROR = -2
};

/* The length of a stream whose length is not known, and "no length limit". */
#define JSTREAM_NO_LENGTH UINT64_MAX

/*
 * Engine functions; each receives the stream first and finds its data with
 * Jstream_getEngine. Every one is optional.
 *   close:  frees the engine data (and, with auto-release, closes what it
 *           wraps); runs exactly once, when the stream is destroyed.
 *   read:   up to count bytes into the buffer (wanted is how many the reader
 *           needs now, a hint); bytes read (> 0), 0 when nothing is available
 *           now, JSTREAM_END at the end, JSTREAM_ERROR (or any other negative
 *           value) on failure.
 *   readAt: as read, at the given engine position; used instead of read
 *           when both are set.
 *   write:  bytes taken (>= 0), negative on failure.
 *   flush:  0, or non-zero on failure.
 *   rewind: 0, or non-zero when the engine cannot return to its start.
 *   size:   bytes the engine still holds from its position to its end; -1
 *           when unknown.
 *   seek:   0 when the engine now stands at the position, else non-zero.
 *   skip:   bytes skipped (0 when it cannot).
 */
typedef int (*JstreamCloseFunc)(Jstream *stream);
typedef int64_t (*JstreamReadFunc)(Jstream *stream, void *buffer, int64_t count, int64_t wanted);
typedef int64_t (*JstreamReadAtFunc)(Jstream *stream, uint64_t position, void *buffer,
                                     int64_t count);
typedef int32_t (*JstreamWriteFunc)(Jstream *stream, const void *bytes, int32_t count);
typedef int (*JstreamFlushFunc)(Jstream *stream);
typedef int (*JstreamRewindFunc)(Jstream *stream);
typedef int64_t (*JstreamSizeFunc)(Jstream *stream);
typedef int (*JstreamSeekFunc)(Jstream *stream, uint64_t position);
typedef int64_t (*JstreamSkipFunc)(Jstream *stream, int64_t count);

/* Receives one piece of Jstream_fetchAll: returns the bytes it kept (the
 * rest is given back to the stream), or a negative value to stop. */
typedef int64_t (*JstreamFetchAllFunc)(Jstream *stream, const uint8_t *bytes, int64_t count,
                                       void *data);

/* ---- the class and creation ---- */

/* Class "Jstream": Jstream_prototype, _allocate (a stream with no engine and
 * no mode), _retain, _recycle (none: always null), _isshared, and
 * Jstream_release: dropping the last reference writes out the write cache,
 * flushes, runs the engine's close and frees the caches. Jstream_release
 * returns the remaining count, or -1 when this release destroyed the stream
 * and written bytes could not be delivered (now or by an earlier write). */
JOVSAL_CLASS_DECLARE(Jstream);

/* A stream with neither mode bit and only a close function; the caller sets
 * the mode and the other functions. The name labels the engine kind ("fd",
 * "file", "buffer", "filter", ...) and is not kept. Null when memory runs out. */
JOVSAL_API Jstream *Jstream_create(const char *name, void *engine, JstreamCloseFunc close);
/* A readable stream with read, rewind and close. */
JOVSAL_API Jstream *Jstream_createReadable(const char *name, void *engine, JstreamReadFunc read,
                                           JstreamRewindFunc rewind, JstreamCloseFunc close);
/* A writable stream with write, flush and close. */
JOVSAL_API Jstream *Jstream_createWritable(const char *name, void *engine,
                                           JstreamWriteFunc write, JstreamFlushFunc flush,
                                           JstreamCloseFunc close);

/* Engine setters: store one function and return the stream (null accepted). */
JOVSAL_API Jstream *Jstream_setReadFunc(Jstream *stream, JstreamReadFunc read);
JOVSAL_API Jstream *Jstream_setReadAtFunc(Jstream *stream, JstreamReadAtFunc readAt);
JOVSAL_API Jstream *Jstream_setWriteFunc(Jstream *stream, JstreamWriteFunc write);
JOVSAL_API Jstream *Jstream_setFlushFunc(Jstream *stream, JstreamFlushFunc flush);
JOVSAL_API Jstream *Jstream_setRewindFunc(Jstream *stream, JstreamRewindFunc rewind);
JOVSAL_API Jstream *Jstream_setSizeFunc(Jstream *stream, JstreamSizeFunc size);
JOVSAL_API Jstream *Jstream_setSeekFunc(Jstream *stream, JstreamSeekFunc seek);
JOVSAL_API Jstream *Jstream_setSkipFunc(Jstream *stream, JstreamSkipFunc skip);

/* Sets the mode bits; 0, or -1 for null. */
JOVSAL_API int Jstream_setMode(Jstream *stream, int readable, int writable);
/* Read cache size for caches made from now on: negative gives 65,536, above
 * 1 GiB gives 1 GiB, 0 gives 512-byte caches that read only what is asked. */
JOVSAL_API Jstream *Jstream_setCacheSize(Jstream *stream, int64_t size);
/* Write cache size: negative gives 32,768, above 1 GiB gives 1 GiB, 0 means
 * no write cache. */
JOVSAL_API Jstream *Jstream_setWriteSize(Jstream *stream, int64_t size);
/* The number of bytes the reader may consume in all, or no limit; 0. */
JOVSAL_API int Jstream_setLength(Jstream *stream, uint64_t limit);
JOVSAL_API int Jstream_resetLength(Jstream *stream);
/* Whether closing the stream closes what the engine wraps (descriptor, FILE);
 * off after creation. 0, or -1 for null. */
JOVSAL_API int Jstream_setAutoRelease(Jstream *stream, int flag);
JOVSAL_API int Jstream_getAutoRelease(Jstream *stream);
/* The engine data (borrowed), or null. */
JOVSAL_API void *Jstream_getEngine(Jstream *stream);

/* ---- queries ---- */

JOVSAL_API int Jstream_isReadable(Jstream *stream);
JOVSAL_API int Jstream_isWritable(Jstream *stream);
/* 1 when the engine can seek. */
JOVSAL_API int Jstream_isSeekable(Jstream *stream);
/* The read position of a readable stream (bytes delivered so far), else 0. */
JOVSAL_API uint64_t Jstream_getOffset(Jstream *stream);
/* Bytes held in the caches beyond the read position. */
JOVSAL_API uint64_t Jstream_getBuffered(Jstream *stream);
/* 1 for a null or unreadable stream; 0 while buffered bytes remain; else 1
 * once the end (of input or of the limit) or a read failure was met. */
JOVSAL_API int Jstream_eof(Jstream *stream);
/* 1 once an engine read or write failed (a filter's bad input included),
 * as opposed to a clean end; 0 otherwise and for null. */
JOVSAL_API int Jstream_error(Jstream *stream);
/* The limit when set; else offset + buffered + what the engine still holds
 * when the engine can tell; for a memory stream its length; otherwise
 * JSTREAM_NO_LENGTH. 0 for null. */
JOVSAL_API uint64_t Jstream_getLength(Jstream *stream);

/* ---- reading ---- */

/* Reads up to count bytes (a null buffer discards them); never more than
 * 2,147,483,647 in one call. The bytes delivered; when none: 0 while bytes
 * are buffered or the engine had nothing for now, -1 at the end, after a
 * failure, and for a null or unreadable stream. */
JOVSAL_API int64_t Jstream_read(Jstream *stream, void *buffer, size_t count);
/* One byte (0-255), or -1. */
JOVSAL_API int Jstream_getc(Jstream *stream);
/* All or nothing: count (or 0 when nothing came now); when fewer bytes
 * came they are put back and the result is 0, or -1 when the end was met
 * (the end is then forgotten, so the bytes can still be read). -1 for a null
 * buffer or when the bytes could not be put back. */
JOVSAL_API int64_t Jstream_readBlock(Jstream *stream, void *buffer, size_t count);
/* A pointer into the caches to up to count consumed bytes, valid until the
 * next operation on the stream. *outCount gets their number, 0 when nothing
 * is available now, -1 at the end (null is then returned). */
JOVSAL_API const uint8_t *Jstream_fetch(Jstream *stream, size_t count, int64_t *outCount);
/* As Jstream_fetch, cut after the first byte equal to either delimiter (a
 * delimiter above 255 is none); the bytes after it stay in the stream. */
JOVSAL_API const uint8_t *Jstream_fetchTo2(Jstream *stream, size_t count, int64_t *outCount,
                                           int delimiter1, int delimiter2);
JOVSAL_API const uint8_t *Jstream_fetchTo(Jstream *stream, size_t count, int64_t *outCount,
                                          int delimiter);
/* Cut after CR or LF. */
JOVSAL_API const uint8_t *Jstream_fetchLine(Jstream *stream, size_t count, int64_t *outCount);
/* Right after a CR or LF was consumed: when the next byte makes CR LF or
 * LF CR of it, consumes it and returns 1; otherwise leaves it and returns 0. */
JOVSAL_API int Jstream_completeLine(Jstream *stream);
/* Reads one line, its break (CR, LF, CR LF or LF CR) stored as one LF; the
 * text is NUL-terminated, so at most size - 1 bytes are stored (a longer
 * line comes in pieces without LF). With a null buffer up to size bytes are
 * consumed and counted. Returns the bytes stored, 0 at the end. */
JOVSAL_API int64_t Jstream_readLine(Jstream *stream, char *buffer, size_t size);
/* Skips count bytes; the number skipped. */
JOVSAL_API uint64_t Jstream_skip(Jstream *stream, uint64_t count);
/* Moves the read position back over bytes still in the caches, or that the
 * engine can seek back to; the number of bytes moved back. */
JOVSAL_API uint64_t Jstream_backup(Jstream *stream, uint64_t count);
/* Sets the read position; 0 when the whole distance was covered, else -1. */
JOVSAL_API int Jstream_seek(Jstream *stream, uint64_t offset);
/* Puts bytes back before the read position (at most as many as were read:
 * the last ones of the range); they need not be the bytes that were read.
 * The count put back, 0 when nothing could be. */
JOVSAL_API size_t Jstream_push(Jstream *stream, const void *bytes, size_t count);
/* Returns the stream to offset 0, writing pending bytes out first; 0 or -1. */
JOVSAL_API int Jstream_rewind(Jstream *stream);
/* Hands every remaining byte to the function in pieces of up to 65,536 bytes
 * (none: the bytes are dropped); the bytes consumed. Waits (retries) while
 * the engine has nothing for now. */
JOVSAL_API uint64_t Jstream_fetchAll(Jstream *stream, JstreamFetchAllFunc function, void *data);
/* Writes everything the source yields to the destination (null: drains the
 * source); the bytes consumed from the source. */
JOVSAL_API uint64_t Jstream_copy(Jstream *destination, Jstream *source);
/* Appends everything the stream yields to the buffer (null: drains it); the
 * bytes consumed. */
JOVSAL_API uint64_t Jbuffer_loadStream(Jbuffer *buffer, Jstream *stream);

/* ---- writing ---- */

/* The bytes taken: copied into the write cache or written by the engine.
 * Every byte counted is delivered once (or its loss is reported by
 * Jstream_flush and Jstream_release); a caller retries only the rest.
 * 0 for a null or unwritable stream, null bytes, count 0, or a stream whose
 * engine failed a write. */
JOVSAL_API int64_t Jstream_write(Jstream *stream, const void *bytes, size_t count);
/* Writes a NUL-terminated text; the bytes taken (0 for null or empty). */
JOVSAL_API int64_t Jstream_puts(Jstream *stream, const char *text);
/* 0 when the byte was taken, else -1. */
JOVSAL_API int Jstream_putc(Jstream *stream, int byte);
/* Formats with the framework formatter straight into Jstream_write; the
 * bytes taken, -1 on a formatting failure, 0 for a null or empty format. */
JOVSAL_API int Jstream_printf(Jstream *stream, const char *format, ...);
JOVSAL_API int Jstream_vprintf(Jstream *stream, const char *format, va_list args);
/* Writes out the write cache and runs the engine's flush. 0, or -1 when bytes
 * are still pending, the engine's flush failed, or an earlier engine write
 * failed (a write failure is reported until the stream is gone). 0 for a
 * null or unwritable stream. */
JOVSAL_API int Jstream_flush(Jstream *stream);

/* ---- engines and low-level access ---- */

/* One engine read into the buffer (at most count bytes, 256 MiB at most,
 * within the length limit); advances the engine position. The engine's
 * result; -1 without a read function. Does not touch the caches. */
JOVSAL_API int64_t Jstream_readEngine(Jstream *stream, void *buffer, int64_t count, int64_t wanted);
/* Writes the pending bytes of the write cache with the engine; the bytes
 * written. */
JOVSAL_API int64_t Jstream_flushWriteCache(Jstream *stream);

/* A stream over a descriptor ("fd"): writable (write, flush, close) when the
 * flag is set, else readable (read, rewind, close, size, seek). Null for an
 * invalid descriptor or when memory runs out. The descriptor is closed with
 * the stream only when auto-release is set. */
JOVSAL_API Jstream *Jstream_createFd(int fd, int writable);
/* The same over a runtime FILE ("file"), with 64-bit positions. */
JOVSAL_API Jstream *Jstream_createFile(FILE *file, int writable);
/* A writable stream appending to the buffer, which it retains ("buffer"). */
JOVSAL_API Jstream *Jstream_createBuffer(Jbuffer *buffer);
/* A readable stream over borrowed bytes, which the caller keeps alive and
 * unchanged while the stream lives. Null for null bytes with a length. */
JOVSAL_API Jstream *Jstream_createMemory(const void *bytes, size_t length);
/* A readable stream over the filter, which it retains ("filter"). */
JOVSAL_API Jstream *Jstream_createFilter(Jfilter *filter);
/* A readable stream of the bytes decoded from the source's base64 text
 * (standard and URL-safe alphabets, white space skipped, padding optional);
 * it retains the source. A character outside the alphabet ends the data
 * with an error (Jstream_error). Null on failure. */
JOVSAL_API Jstream *Jstream_createBase64(Jstream *source);

/* ---- filters ---- */

/* Runs with the filter when its last reference goes. */
typedef void (*JfilterDestroyFunc)(Jfilter *filter);
/* Up to count bytes into the buffer (wanted: a hint); bytes, 0 for nothing
 * now, JSTREAM_END at the clean end, JSTREAM_ERROR on bad input or failure. */
typedef int64_t (*JfilterReadFunc)(Jfilter *filter, void *buffer, int64_t count, int64_t wanted);
/* Bytes skipped. */
typedef int64_t (*JfilterSkipFunc)(Jfilter *filter, int64_t count);

/* Class "Jfilter": Jfilter_prototype, _allocate, _retain, _release, _recycle,
 * _isshared. */
JOVSAL_CLASS_DECLARE(Jfilter);

/* A filter over engine data; null on failure. */
JOVSAL_API Jfilter *Jfilter_create(void *engine, JfilterDestroyFunc destroy);
JOVSAL_API Jfilter *Jfilter_setReadFunc(Jfilter *filter, JfilterReadFunc read);
JOVSAL_API Jfilter *Jfilter_setSkipFunc(Jfilter *filter, JfilterSkipFunc skip);
JOVSAL_API void *Jfilter_getEngine(Jfilter *filter);
/* The read function's result; -1 when there is none. */
JOVSAL_API int64_t Jfilter_read(Jfilter *filter, void *buffer, int64_t count, int64_t wanted);
/* A filter decoding base64 from the source, which it retains; null on failure. */
JOVSAL_API Jfilter *Jfilter_createBase64(Jstream *source);

JOVSAL_END_DECLS

#endif /* JOVSAL_STREAM_H */
