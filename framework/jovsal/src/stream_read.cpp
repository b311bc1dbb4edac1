/*
 * stream_read.cpp -- the reading side of Jstream: engine reads, the read
 * cache and memory chunk, and every read operation built on them (read,
 * fetch, lines, skip, backup, push, rewind, fetchAll, copy).
 */
#include "stream_internal.h"

#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/vector.h"

#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

const char kTag[] = "jovsal::stream";
const uint64_t kFetchAllPiece = 65536;

bool readable(const Jstream *stream)
{
    return stream != nullptr && (stream->mode & JSTREAM_MODE_READ) != 0;
}

bool covers(const JstreamChunk *chunk, uint64_t offset)
{
    return chunk != nullptr && chunk->first <= offset && offset < chunk->end;
}

/* Records a negative engine result: the end, and a failure unless it was a
 * clean end. */
void noteEnd(Jstream *stream, int64_t result)
{
    stream->end = 1;
    stream->endAtLimit = 0;
    if (result != JSTREAM_END) {
        stream->readError = 1;
    }
}

/* Empties the read cache at the read position (the engine moved without it). */
void dropReadCache(Jstream *stream)
{
    JstreamChunk *cache = stream->readCache;
    if (cache != nullptr) {
        cache->first = stream->offset;
        cache->end = stream->offset;
        cache->filled = 0;
    }
}

/* What the length limit still allows of count. */
uint64_t allowed(const Jstream *stream, uint64_t count)
{
    if (stream->limit == JSTREAM_NO_LENGTH) {
        return count;
    }
    uint64_t left = stream->limit > stream->offset ? stream->limit - stream->offset : 0;
    return count < left ? count : left;
}

/* Hands out up to count bytes of the chunk at the read position. */
const uint8_t *takeFrom(Jstream *stream, const JstreamChunk *chunk, uint64_t count,
                        int64_t *outCount)
{
    uint64_t n = chunk->end - stream->offset;
    if (n > count) {
        n = count;
    }
    const uint8_t *p = jstream_chunkBytes(chunk) + (stream->offset - chunk->first);
    stream->offset += n;
    *outCount = static_cast<int64_t>(n);
    if (jstream_atLimit(stream)) {
        jstream_endAtLimit(stream);
    }
    return p;
}

/*
 * The core of every read: up to count bytes of the caches at the read
 * position, consumed; with refill, an empty cache is filled from the engine
 * first. *outCount gets the count, 0 for nothing now, -1 at the end.
 */
const uint8_t *fetchCache(Jstream *stream, uint64_t count, int64_t *outCount, bool refill)
{
    if (!readable(stream)) {
        if (stream != nullptr && count > 0) {
            stream->end = 1;
        }
        *outCount = -1;
        return nullptr;
    }
    if (count == 0) {
        *outCount = stream->end != 0 ? -1 : 0;
        return nullptr;
    }
    count = allowed(stream, count);
    if (count == 0) {
        jstream_endAtLimit(stream);
        *outCount = -1;
        return nullptr;
    }
    if (covers(stream->readCache, stream->offset)) {
        return takeFrom(stream, stream->readCache, count, outCount);
    }
    if (covers(stream->memory, stream->offset)) {
        return takeFrom(stream, stream->memory, count, outCount);
    }
    if (refill) {
        if (stream->readCache == nullptr) {
            uint64_t capacity = stream->readCacheSize != 0 ? stream->readCacheSize : 512;
            stream->readCache = jstream_newChunk(capacity);
            if (stream->readCache == nullptr) {
                stream->end = 1;
            }
        }
        JstreamChunk *cache = stream->readCache;
        if (cache != nullptr) {
            cache->first = stream->offset;
            cache->end = stream->offset;
            cache->filled = 0;
            int64_t got = Jstream_readEngine(stream, cache->owned, static_cast<int64_t>(cache->capacity),
                                             static_cast<int64_t>(count));
            if (got < 0) {
                noteEnd(stream, got);
            } else {
                cache->filled = static_cast<uint64_t>(got);
                cache->end += static_cast<uint64_t>(got);
            }
            if (covers(cache, stream->offset)) {
                return takeFrom(stream, cache, count, outCount);
            }
        }
    }
    *outCount = stream->end != 0 ? -1 : 0;
    return nullptr;
}

/* Whether the write cache holds bytes that could not be written out; writes
 * them out first on a read-write stream. */
bool writesStuck(Jstream *stream)
{
    if ((stream->mode & JSTREAM_MODE_WRITE) == 0 || stream->writeCache == nullptr ||
        stream->writeCache->filled == 0) {
        return false;
    }
    Jstream_flushWriteCache(stream);
    return stream->writeCache != nullptr && stream->writeCache->filled != 0;
}

/* The byte just before the read position when a cache still holds it. */
int previousByte(const Jstream *stream)
{
    if (stream->offset == 0) {
        return -1;
    }
    uint64_t at = stream->offset - 1;
    const JstreamChunk *chunks[2] = {stream->readCache, stream->memory};
    for (const JstreamChunk *chunk : chunks) {
        if (covers(chunk, at)) {
            return jstream_chunkBytes(chunk)[at - chunk->first];
        }
    }
    return -1;
}

struct CopySink {
    Jstream *destination;
};

int64_t copyPiece(Jstream *, const uint8_t *bytes, int64_t count, void *data)
{
    auto *sink = static_cast<CopySink *>(data);
    int64_t taken = Jstream_write(sink->destination, bytes, static_cast<size_t>(count));
    return taken > 0 ? taken : -1;
}

int64_t appendPiece(Jstream *, const uint8_t *bytes, int64_t count, void *data)
{
    return Jbuffer_append(static_cast<Jbuffer *>(data), bytes, static_cast<size_t>(count)) == 0
               ? count
               : -1;
}

/*
 * The first CR or LF among the n bytes at p, which lie in an owned chunk
 * block, or null. Most lines are short, so the first bytes are tested here
 * with 16-byte loads (each starts inside the block, so its chunk slack keeps
 * it inside the allocation; bytes past n are masked off) and only a longer
 * run goes to the vector kit's search, whose set-up would cost more than the
 * search on a short line.
 */
const uint8_t *findLineBreak(const uint8_t *p, size_t n)
{
#ifdef __SSE2__
    constexpr size_t kInline = 64;
    static_assert(JSTREAM_CHUNK_SLACK >= 16, "a 16-byte load may reach 15 bytes past the block");
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (size_t done = 0; done < n; done += 16) {
        if (done == kInline) {
            return static_cast<const uint8_t *>(Jov_memchr2Simd(p + done, '\r', '\n', n - done));
        }
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + done));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf))));
        if (n - done < 16) {
            mask &= (1u << (n - done)) - 1;
        }
        if (mask != 0) {
            return p + done + __builtin_ctz(mask);
        }
    }
    return nullptr;
#else
    return static_cast<const uint8_t *>(Jov_memchr2Simd(p, '\r', '\n', n));
#endif
}

/* The read cache when the next bytes can be taken from it as they stand: a
 * readable stream without a length limit whose cache holds the read
 * position. Null otherwise (the general path then decides). */
const JstreamChunk *plainCache(const Jstream *stream)
{
    if (!readable(stream) || stream->limit != JSTREAM_NO_LENGTH ||
        !covers(stream->readCache, stream->offset)) {
        return nullptr;
    }
    return stream->readCache;
}

} // namespace

int64_t Jstream_readEngine(Jstream *stream, void *buffer, int64_t count, int64_t wanted)
{
    if (!readable(stream) || count <= 0) {
        return 0;
    }
    if (count > JSTREAM_ENGINE_READ_MAX) {
        count = JSTREAM_ENGINE_READ_MAX;
    }
    if (stream->limit != JSTREAM_NO_LENGTH) {
        int64_t left = static_cast<int64_t>(allowed(stream, static_cast<uint64_t>(count)));
        if (left == 0 && wanted >= left) {
            return 0;
        }
        count = left;
    }
    /* Read ahead a cache's worth for small requests, but no more than the
     * cache size when that is smaller than the room given. */
    if (wanted < count) {
        int64_t cacheSize = static_cast<int64_t>(stream->readCacheSize);
        if (wanted < cacheSize) {
            wanted = cacheSize;
        }
        if (cacheSize < count) {
            count = wanted < count ? wanted : count;
        }
    }
    int64_t got;
    if (stream->functions.readAt != nullptr) {
        got = stream->functions.readAt(stream, stream->enginePosition, buffer, count);
    } else if (stream->functions.read != nullptr) {
        got = stream->functions.read(stream, buffer, count, wanted);
    } else {
        return -1;
    }
    if (got > 0) {
        if (got > count) {
            got = count; /* never count bytes beyond what was asked for */
        }
        stream->enginePosition += static_cast<uint64_t>(got);
    }
    return got;
}

int64_t Jstream_read(Jstream *stream, void *buffer, size_t count)
{
    if (!readable(stream)) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    uint64_t want = allowed(stream, count);
    if (want == 0) {
        jstream_endAtLimit(stream);
        return -1;
    }
    if (want > JSTREAM_READ_MAX) {
        want = JSTREAM_READ_MAX;
    }
    auto *out = static_cast<uint8_t *>(buffer);
    uint64_t total = 0;
    int64_t n = 0;
    bool ended = false;

    /* First the bytes the caches hold at the read position. want stays
     * within the length limit, so each chunk hands out what is asked. */
    while (total < want) {
        const JstreamChunk *chunk = covers(stream->readCache, stream->offset) ? stream->readCache
                                    : covers(stream->memory, stream->offset)  ? stream->memory
                                                                              : nullptr;
        if (chunk == nullptr) {
            break;
        }
        const uint8_t *p = takeFrom(stream, chunk, want - total, &n);
        if (out != nullptr) {
            memcpy(out + total, p, static_cast<size_t>(n));
        }
        total += static_cast<uint64_t>(n);
    }

    /* Large reads go straight into the caller's buffer (nothing is buffered
     * at the read position once the loop above stops short of want). */
    if (out != nullptr && total < want && want - total >= stream->readCacheSize) {
        dropReadCache(stream);
        while (total < want) {
            int64_t rest = static_cast<int64_t>(want - total);
            int64_t got = Jstream_readEngine(stream, out + total, rest, rest);
            if (got < 0) {
                /* No second engine read after the end in this call: on a
                 * terminal it would wait for more input. */
                noteEnd(stream, got);
                ended = true;
                break;
            }
            if (got == 0) {
                break;
            }
            total += static_cast<uint64_t>(got);
            stream->offset += static_cast<uint64_t>(got);
        }
        dropReadCache(stream);
    }

    while (total < want && !ended) {
        const uint8_t *p = fetchCache(stream, want - total, &n, true);
        if (n <= 0) {
            break;
        }
        if (out != nullptr) {
            memcpy(out + total, p, static_cast<size_t>(n));
        }
        total += static_cast<uint64_t>(n);
    }

    if (total > 0) {
        return static_cast<int64_t>(total);
    }
    if (!readable(stream)) {
        return -1;
    }
    if (Jstream_getBuffered(stream) != 0) {
        return 0;
    }
    return stream->end != 0 ? -1 : 0;
}

int Jstream_getc(Jstream *stream)
{
    if (readable(stream) && covers(stream->readCache, stream->offset) &&
        stream->limit == JSTREAM_NO_LENGTH) {
        const JstreamChunk *cache = stream->readCache;
        return cache->owned[stream->offset++ - cache->first];
    }
    uint8_t byte;
    return Jstream_read(stream, &byte, 1) == 1 ? byte : -1;
}

int64_t Jstream_readBlock(Jstream *stream, void *buffer, size_t count)
{
    if (buffer == nullptr) {
        return -1;
    }
    int64_t got = Jstream_read(stream, buffer, count);
    if (got < 0) {
        return -1;
    }
    if (got == 0 || static_cast<uint64_t>(got) == count) {
        return got;
    }
    bool ended = stream->end != 0;
    if (Jstream_push(stream, buffer, static_cast<size_t>(got)) != static_cast<size_t>(got)) {
        stream->end = 1;
        return -1;
    }
    if (ended) {
        stream->end = 0;
        stream->endAtLimit = 0;
        return -1;
    }
    return 0;
}

const uint8_t *Jstream_fetch(Jstream *stream, size_t count, int64_t *outCount)
{
    int64_t n = 0;
    const uint8_t *p = fetchCache(stream, count, &n, true);
    if (outCount != nullptr) {
        *outCount = n;
    }
    return n > 0 ? p : nullptr;
}

const uint8_t *Jstream_fetchTo2(Jstream *stream, size_t count, int64_t *outCount, int delimiter1,
                                int delimiter2)
{
    int64_t n = 0;
    const uint8_t *p = fetchCache(stream, count, &n, true);
    if (n > 0) {
        if (static_cast<uint64_t>(n) > count) {
            JovLog_print(JOVLOG_FATAL, kTag, "stream fetch overflow (requested %d but got %d)",
                         static_cast<int>(count), static_cast<int>(n));
        }
        bool first = delimiter1 >= 0 && delimiter1 <= 255;
        bool second = delimiter2 >= 0 && delimiter2 <= 255;
        const uint8_t *hit = nullptr;
        if (first && second && delimiter1 != delimiter2) {
            hit = static_cast<const uint8_t *>(
                Jov_memchr2Simd(p, delimiter1, delimiter2, static_cast<size_t>(n)));
        } else if (first || second) {
            hit = static_cast<const uint8_t *>(
                memchr(p, first ? delimiter1 : delimiter2, static_cast<size_t>(n)));
        }
        if (hit != nullptr) {
            int64_t keep = hit - p + 1;
            if (keep < n) {
                /* The bytes came from one chunk that still holds them. */
                stream->offset -= static_cast<uint64_t>(n - keep);
                n = keep;
            }
        }
    }
    if (outCount != nullptr) {
        *outCount = n;
    }
    return n > 0 ? p : nullptr;
}

const uint8_t *Jstream_fetchTo(Jstream *stream, size_t count, int64_t *outCount, int delimiter)
{
    return Jstream_fetchTo2(stream, count, outCount, delimiter, delimiter);
}

const uint8_t *Jstream_fetchLine(Jstream *stream, size_t count, int64_t *outCount)
{
    return Jstream_fetchTo2(stream, count, outCount, '\r', '\n');
}

int Jstream_completeLine(Jstream *stream)
{
    if (!readable(stream)) {
        return 0;
    }
    int first = previousByte(stream);
    if (first != '\r' && first != '\n') {
        return 0;
    }
    /* Through the cache, never a direct read, so the byte can be given back. */
    int64_t n = 0;
    const uint8_t *next = fetchCache(stream, 1, &n, true);
    if (n <= 0) {
        return 0;
    }
    int second = next[0];
    if ((first == '\r' && second == '\n') || (first == '\n' && second == '\r')) {
        return 1;
    }
    stream->offset--; /* the byte is still in the chunk it came from */
    return 0;
}

int64_t Jstream_readLine(Jstream *stream, char *buffer, size_t size)
{
    if (size == 0 || size > static_cast<size_t>(INT64_MAX)) {
        return 0;
    }
    uint64_t room = size;
    if (buffer != nullptr) {
        buffer[0] = '\0';
        room = size - 1;
    }
    uint64_t stored = 0;
    while (stored < room) {
        int64_t n = 0;
        const uint8_t *p;
        /* Bytes already in the cache are searched and taken in place, as
         * Jstream_fetchTo2 would hand them out, without its checks per call. */
        if (const JstreamChunk *cache = plainCache(stream)) {
            p = jstream_chunkBytes(cache) + (stream->offset - cache->first);
            uint64_t available = cache->end - stream->offset;
            uint64_t want = room - stored < available ? room - stored : available;
            const uint8_t *hit = findLineBreak(p, static_cast<size_t>(want));
            n = hit != nullptr ? hit - p + 1 : static_cast<int64_t>(want);
            stream->offset += static_cast<uint64_t>(n);
        } else {
            p = Jstream_fetchTo2(stream, room - stored, &n, '\r', '\n');
            if (n <= 0) {
                break;
            }
        }
        uint8_t last = p[n - 1];
        bool lineEnd = last == '\r' || last == '\n';
        if (buffer != nullptr) {
            memcpy(buffer + stored, p, static_cast<size_t>(lineEnd ? n - 1 : n));
            if (lineEnd) {
                buffer[stored + static_cast<uint64_t>(n) - 1] = '\n';
            }
        }
        stored += static_cast<uint64_t>(n);
        if (lineEnd) {
            /* A CR LF or LF CR pair whose second byte is already cached is
             * finished here; otherwise Jstream_completeLine looks further. */
            const JstreamChunk *cache = plainCache(stream);
            if (cache != nullptr) {
                uint8_t next = jstream_chunkBytes(cache)[stream->offset - cache->first];
                if (next == (last == '\r' ? '\n' : '\r')) {
                    stream->offset++;
                }
            } else {
                Jstream_completeLine(stream);
            }
            break;
        }
    }
    if (buffer != nullptr) {
        buffer[stored] = '\0';
    }
    return static_cast<int64_t>(stored);
}

uint64_t Jstream_skip(Jstream *stream, uint64_t count)
{
    if (stream == nullptr || count == 0) {
        return 0;
    }
    if (writesStuck(stream)) {
        return 0;
    }
    if (stream->limit != JSTREAM_NO_LENGTH) {
        count = allowed(stream, count);
        if (count == 0) {
            jstream_endAtLimit(stream);
            return 0;
        }
    }
    uint64_t skipped = 0;
    int64_t n = 0;
    while (skipped < count) {
        fetchCache(stream, count - skipped, &n, false);
        if (n <= 0) {
            break;
        }
        skipped += static_cast<uint64_t>(n);
    }
    if (skipped == count || !readable(stream)) {
        return skipped;
    }
    if (Jstream_getBuffered(stream) == 0) {
        dropReadCache(stream);
    }
    uint64_t rest = count - skipped;
    if (stream->functions.skip != nullptr && rest <= static_cast<uint64_t>(INT64_MAX)) {
        int64_t done = stream->functions.skip(stream, static_cast<int64_t>(rest));
        if (done > 0) {
            uint64_t step = static_cast<uint64_t>(done) < rest ? static_cast<uint64_t>(done) : rest;
            stream->offset += step;
            stream->enginePosition += step;
            skipped += step;
            rest -= step;
            dropReadCache(stream);
            if (rest == 0) {
                return skipped;
            }
        }
    }
    if (stream->functions.seek != nullptr &&
        stream->functions.seek(stream, stream->enginePosition + rest) == 0) {
        stream->offset += rest;
        stream->enginePosition += rest;
        dropReadCache(stream);
        return count;
    }
    while (skipped < count) {
        fetchCache(stream, count - skipped, &n, true);
        if (n > 0) {
            skipped += static_cast<uint64_t>(n);
            continue;
        }
        if (!readable(stream) || (Jstream_getBuffered(stream) == 0 && stream->end != 0)) {
            break;
        }
        if (n == 0) {
            break; /* nothing for now */
        }
    }
    return skipped;
}

uint64_t Jstream_backup(Jstream *stream, uint64_t count)
{
    if (!readable(stream) || writesStuck(stream)) {
        return 0;
    }
    uint64_t distance = count < stream->offset ? count : stream->offset;
    if (distance == 0) {
        return 0;
    }
    uint64_t target = stream->offset - distance;
    uint64_t at = stream->offset;

    const JstreamChunk *cache = stream->readCache;
    if (cache != nullptr && cache->first < at && at <= cache->end) {
        at = cache->first > target ? cache->first : target;
    }
    if (at > target && stream->functions.seek != nullptr) {
        const JstreamChunk *memory = stream->memory;
        uint64_t engineTarget = target;
        if (memory != nullptr) {
            engineTarget = target >= memory->end ? target - (memory->end - memory->first) : 0;
        }
        if (stream->functions.seek(stream, engineTarget) == 0) {
            stream->enginePosition = engineTarget;
            stream->offset = target;
            stream->end = 0;
            stream->endAtLimit = 0;
            dropReadCache(stream);
            if (memory != nullptr && target < memory->end) {
                /* The engine restarts after the memory chunk. */
                JstreamChunk *readCache = stream->readCache;
                if (readCache != nullptr) {
                    readCache->first = readCache->end = memory->end;
                }
            }
            return distance;
        }
    }
    const JstreamChunk *memory = stream->memory;
    if (at > target && memory != nullptr && memory->first < at && at <= memory->end) {
        at = memory->first > target ? memory->first : target;
    }
    uint64_t moved = stream->offset - at;
    stream->offset = at;
    return moved;
}

int Jstream_seek(Jstream *stream, uint64_t offset)
{
    if (stream == nullptr) {
        return -1;
    }
    if (!readable(stream)) {
        if (offset == 0) {
            return 0;
        }
        return Jstream_skip(stream, offset) == offset ? 0 : -1;
    }
    if (offset < stream->offset) {
        uint64_t distance = stream->offset - offset;
        return Jstream_backup(stream, distance) == distance ? 0 : -1;
    }
    uint64_t distance = offset - stream->offset;
    if (distance == 0) {
        return 0;
    }
    return Jstream_skip(stream, distance) == distance ? 0 : -1;
}

size_t Jstream_push(Jstream *stream, const void *bytes, size_t count)
{
    if (!readable(stream) || bytes == nullptr || count == 0) {
        return 0;
    }
    uint64_t pushed = count < stream->offset ? count : stream->offset;
    if (pushed == 0) {
        return 0;
    }
    const uint8_t *from = static_cast<const uint8_t *>(bytes) + (count - pushed);
    const JstreamChunk *old = stream->readCache;
    uint64_t unread = covers(old, stream->offset) ? old->end - stream->offset : 0;
    uint64_t capacity = pushed + unread;
    if (capacity < stream->readCacheSize) {
        capacity = stream->readCacheSize; /* room for later refills */
    }
    JstreamChunk *cache = jstream_newChunk(capacity);
    if (cache == nullptr) {
        return 0;
    }
    memcpy(cache->owned, from, pushed);
    if (unread != 0) {
        memcpy(cache->owned + pushed, old->owned + (stream->offset - old->first), unread);
    }
    cache->first = stream->offset - pushed;
    cache->filled = pushed + unread;
    cache->end = cache->first + cache->filled;
    JovMem_free(stream->readCache);
    stream->readCache = cache;
    stream->offset -= pushed;
    return pushed;
}

int Jstream_rewind(Jstream *stream)
{
    if (stream == nullptr) {
        return -1;
    }
    /* Pending written bytes go out rather than being dropped. */
    Jstream_flushWriteCache(stream);
    if (stream->enginePosition != 0) {
        bool back = stream->functions.rewind != nullptr && stream->functions.rewind(stream) == 0;
        if (!back) {
            back = stream->functions.seek != nullptr && stream->functions.seek(stream, 0) == 0;
        }
        if (!back) {
            return -1;
        }
    }
    stream->enginePosition = 0;
    JovMem_free(stream->readCache);
    stream->readCache = nullptr;
    if (stream->writeCache == nullptr || stream->writeCache->filled == 0) {
        JovMem_free(stream->writeCache);
        stream->writeCache = nullptr;
    }
    stream->offset = 0;
    stream->end = 0;
    stream->endAtLimit = 0;
    stream->readError = 0;
    return 0;
}

uint64_t Jstream_fetchAll(Jstream *stream, JstreamFetchAllFunc function, void *data)
{
    uint64_t total = 0;
    if (stream == nullptr) {
        return 0;
    }
    for (;;) {
        int64_t n = 0;
        const uint8_t *p = fetchCache(stream, kFetchAllPiece, &n, true);
        if (n <= 0) {
            if (!readable(stream) || (Jstream_getBuffered(stream) == 0 && stream->end != 0)) {
                break;
            }
            continue;
        }
        if (function == nullptr) {
            total += static_cast<uint64_t>(n);
            continue;
        }
        int64_t kept = function(stream, p, n, data);
        if (kept < 0) {
            Jstream_backup(stream, static_cast<uint64_t>(n));
            break;
        }
        if (kept > n) {
            kept = n;
        }
        if (kept < n) {
            Jstream_backup(stream, static_cast<uint64_t>(n - kept));
        }
        total += static_cast<uint64_t>(kept);
        if (kept == 0) {
            break; /* the function cannot make progress */
        }
    }
    return total;
}

uint64_t Jstream_copy(Jstream *destination, Jstream *source)
{
    if (destination == nullptr) {
        return Jstream_fetchAll(source, nullptr, nullptr);
    }
    CopySink sink = {destination};
    return Jstream_fetchAll(source, copyPiece, &sink);
}

uint64_t Jbuffer_loadStream(Jbuffer *buffer, Jstream *stream)
{
    if (buffer == nullptr) {
        return Jstream_fetchAll(stream, nullptr, nullptr);
    }
    return Jstream_fetchAll(stream, appendPiece, buffer);
}
