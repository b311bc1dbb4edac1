/*
 * stream_internal.h -- the Jstream record and its chunks, shared by the
 * stream core, its engines and the tests. Not part of the public API: other
 * layers build engines through the functions of jovsal/stream.h.
 */
#ifndef JOVSAL_STREAM_INTERNAL_H
#define JOVSAL_STREAM_INTERNAL_H

#include "jovsal/stream.h"

#define JSTREAM_MODE_READ 1u
#define JSTREAM_MODE_WRITE 2u

#define JSTREAM_READ_CACHE_DEFAULT 65536u
#define JSTREAM_WRITE_CACHE_DEFAULT 32768u
#define JSTREAM_CACHE_MAX 1073741824u   /* 1 GiB */
#define JSTREAM_ENGINE_READ_MAX 268435456 /* 256 MiB per engine read */
#define JSTREAM_READ_MAX 2147483647      /* per Jstream_read */

/* A run of stream bytes: offsets first to end. Its bytes are the owned block
 * (allocated with the record) when there is one, else the borrowed block.
 * For the write cache, filled counts the pending bytes from the start. */
struct JstreamChunk {
    uint64_t first;
    uint64_t end;
    uint8_t *owned;
    const uint8_t *borrowed;
    uint64_t filled;
    uint64_t capacity;
};

struct JstreamEngine {
    JstreamCloseFunc close;
    JstreamReadFunc read;
    JstreamReadAtFunc readAt;
    JstreamWriteFunc write;
    JstreamFlushFunc flush;
    JstreamRewindFunc rewind;
    JstreamSizeFunc size;
    JstreamSeekFunc seek;
    JstreamSkipFunc skip;
};

/*
 * The reading side keeps one rule: the end of the read cache is the stream
 * offset of the engine's position (or the cache is empty at the read
 * position). Every path that moves the engine without the cache (direct
 * reads, engine skips and seeks) empties the cache at the new position, so
 * a refill always continues the bytes the cache held.
 */
struct Jstream {
    uint32_t mode;
    uint64_t limit;          /* JSTREAM_NO_LENGTH: none */
    uint64_t offset;
    uint64_t enginePosition;
    JstreamChunk *memory;
    JstreamChunk *readCache;
    uint64_t readCacheSize;
    JstreamChunk *writeCache;
    uint64_t writeCacheSize;
    int32_t end;             /* reading met the end, the limit or a failure */
    int32_t autoRelease;
    void *engine;
    JstreamEngine functions;
    int32_t readError;       /* an engine read failed (not a clean end) */
    int32_t writeError;      /* an engine write failed: flush reports it */
    int32_t endAtLimit;      /* the end flag came from the length limit only */
};

/* Sets the end flag because the length limit is reached; lifting or moving
 * the limit clears an end flag set this way. */
static inline void jstream_endAtLimit(Jstream *stream)
{
    if (stream->end == 0) {
        stream->end = 1;
        stream->endAtLimit = 1;
    }
}

/* Whether the read position stands at (or past) the length limit. */
static inline bool jstream_atLimit(const Jstream *stream)
{
    return stream->limit != JSTREAM_NO_LENGTH && stream->offset >= stream->limit;
}

/* Zero bytes after every owned block, so that a 16-byte load that starts
 * at one of its bytes stays inside the allocation (the line search). */
#define JSTREAM_CHUNK_SLACK 16u

/* A chunk with an owned block of capacity bytes (none for 0), followed by
 * JSTREAM_CHUNK_SLACK zero bytes; null when memory runs out. Freed with
 * JovMem_free. */
JstreamChunk *jstream_newChunk(uint64_t capacity);

/* The engine routines of a stream over an operating-system handle (a file
 * descriptor, a FILE): the writing ones or the reading ones are used. */
struct JstreamHandleProcs {
    const char *name;
    JstreamReadFunc read;
    JstreamRewindFunc rewind;
    JstreamSizeFunc size;
    JstreamSeekFunc seek;
    JstreamWriteFunc write;
    JstreamFlushFunc flush;
    JstreamCloseFunc close;
};

/* A writable stream (write, flush, close) or a readable one (read, rewind,
 * size, seek, close) over the engine, which the stream then owns; null when
 * the stream cannot be made, the engine then freed with JovMem_free. */
Jstream *jstream_createOverHandle(void *engine, int writable, const JstreamHandleProcs *procs);

static inline const uint8_t *jstream_chunkBytes(const JstreamChunk *chunk)
{
    return chunk->owned != nullptr ? chunk->owned : chunk->borrowed;
}

#endif /* JOVSAL_STREAM_INTERNAL_H */
