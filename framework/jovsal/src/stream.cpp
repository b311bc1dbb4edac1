/*
 * stream.cpp -- the Jstream record: class and lifecycle, creation and
 * set-up, queries, and the writing side (write cache, direct writes, flush,
 * formatted output). Reading lives in stream_read.cpp, the engines in their
 * own files.
 */
#include "stream_internal.h"

#include "jovsal/format.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"

#include <string.h>

namespace {

const char kTag[] = "jovsal::stream";

// The caches are not allocated here. Jstream_write makes the write cache the first time a write is
// smaller than writeCacheSize.
void *initStream(void *object)
{
    auto *stream = static_cast<Jstream *>(object);
    stream->limit = JSTREAM_NO_LENGTH;
    stream->readCacheSize = JSTREAM_READ_CACHE_DEFAULT;
    stream->writeCacheSize = JSTREAM_WRITE_CACHE_DEFAULT;
    return stream;
}

// Having no cache counts as nothing pending, so callers can ask right after
// Jstream_flushWriteCache, which may have freed it.
uint64_t pendingBytes(const Jstream *stream)
{
    return stream->writeCache != nullptr ? stream->writeCache->filled : 0;
}

/* Writes the cache out and runs the engine's flush; 0, or -1 when bytes are
 * lost or pending, or the engine's flush failed. */
int flushAll(Jstream *stream)
{
    if ((stream->mode & JSTREAM_MODE_WRITE) == 0) {
        return 0;
    }
    if (stream->writeError != 0) {
        return -1;
    }
    // The returned count is not needed: what is still pending decides. The engine's flush runs
    // only once it has been handed every cached byte.
    Jstream_flushWriteCache(stream);
    if (pendingBytes(stream) != 0) {
        return -1;
    }
    if (stream->functions.flush != nullptr && stream->functions.flush(stream) != 0) {
        return -1;
    }
    return 0;
}

/* The final flush, the engine's close and the caches; runs once. Returns the
 * flush result. */
int finish(Jstream *stream)
{
    // The flush comes first because it still needs the engine, the write routine and the cache,
    // all of which are gone or closed further down.
    int status = flushAll(stream);
    JstreamCloseFunc close = stream->functions.close;
    // Cleared before the call so that a second run finds nothing to close. The last
    // Jstream_release runs this function and the class's destroy routine runs it again.
    stream->functions.close = nullptr;
    if (close != nullptr) {
        close(stream);
    }
    stream->engine = nullptr;
    JovMem_free(stream->readCache);
    JovMem_free(stream->writeCache);
    // For a memory stream this frees only the chunk record. The bytes it borrowed stay with
    // whoever passed them to Jstream_createMemory.
    JovMem_free(stream->memory);
    stream->readCache = nullptr;
    stream->writeCache = nullptr;
    stream->memory = nullptr;
    stream->offset = 0;
    stream->end = 0;
    stream->endAtLimit = 0;
    // With no mode left, a repeated flushAll returns 0 at once and Jstream_write takes nothing
    // more.
    stream->mode = 0;
    return status;
}

// Covers a stream destroyed without the finish in Jstream_release. The flush result is dropped, as
// there is no one to return it to.
void destroyStream(void *object)
{
    finish(static_cast<Jstream *>(object));
}

// A negative size selects the fallback, zero is kept as zero, and anything above JSTREAM_CACHE_MAX
// is cut down to it.
uint64_t clampCacheSize(int64_t size, uint64_t fallback)
{
    if (size < 0) {
        return fallback;
    }
    return static_cast<uint64_t>(size) > JSTREAM_CACHE_MAX ? JSTREAM_CACHE_MAX
                                                           : static_cast<uint64_t>(size);
}

/* Calls the engine's write until all of count is taken, the engine fails (the
 * write error is recorded) or takes nothing; the bytes taken. The stream's
 * offset is the caller's to move. */
uint64_t writeEngine(Jstream *stream, const uint8_t *bytes, uint64_t count)
{
    JstreamWriteFunc write = stream->functions.write;
    uint64_t done = 0;
    while (write != nullptr && done < count) {
        // The engine counts in int32_t, so large requests are split. A request of 5368709120 bytes
        // goes out as pieces of 2147483647, 2147483647 and 1073741826 when each is taken whole.
        uint64_t piece = count - done;
        if (piece > 0x7FFFFFFF) {
            piece = 0x7FFFFFFF;
        }
        int32_t taken = write(stream, bytes + done, static_cast<int32_t>(piece));
        if (taken < 0) {
            stream->writeError = 1;
            break;
        }
        // Taking nothing is not an error: the loop stops instead of spinning, writeError stays
        // clear, and a later flush or write can try again.
        if (taken == 0) {
            break;
        }
        // An engine that claims more than it was given is held to the piece, so done cannot pass
        // count. Jstream_flushWriteCache subtracts the result from an unsigned fill count and
        // relies on that.
        if (static_cast<uint64_t>(taken) > piece) {
            JovLog_print(JOVLOG_ERROR, kTag, "write overflow");
            taken = static_cast<int32_t>(piece);
        }
        done += static_cast<uint64_t>(taken);
    }
    return done;
}

/* Writes past the cache: the bytes taken, counted in the stream's offset. */
uint64_t writeDirect(Jstream *stream, const uint8_t *bytes, uint64_t count)
{
    uint64_t done = writeEngine(stream, bytes, count);
    // Only direct writes move the offset after the engine has taken the bytes. Cached bytes were
    // already counted in fillWriteCache, so flushing them must not move it again.
    stream->offset += done;
    return done;
}

/* Copies what fits of the request into the write cache; the bytes copied. */
uint64_t fillWriteCache(Jstream *stream, const uint8_t *bytes, uint64_t count)
{
    JstreamChunk *cache = stream->writeCache;
    uint64_t room = cache->capacity - cache->filled;
    uint64_t n = count < room ? count : room;
    memcpy(cache->owned + cache->filled, bytes, n);
    // An empty cache is placed at the current offset, and this has to happen before the offset
    // advances. With offset 100, capacity 16 and a request of 20, n is 16, first becomes 100, and
    // end and offset both become 116.
    if (cache->filled == 0) {
        cache->first = stream->offset;
    }
    cache->filled += n;
    cache->end = cache->first + cache->filled;
    stream->offset += n;
    return n;
}

// Carried through all output calls of one Jstream_vprintf. Once shortWrite is set it stays set, so
// taken counts an unbroken run from the start of the text.
struct PrintfSink {
    Jstream *stream;
    int64_t taken;
    bool shortWrite;
};

void printfOutput(void *data, const char *bytes, size_t count, size_t)
{
    auto *sink = static_cast<PrintfSink *>(data);
    if (sink->shortWrite) {
        return;
    }
    int64_t taken = Jstream_write(sink->stream, bytes, count);
    sink->taken += taken;
    if (taken < static_cast<int64_t>(count)) {
        sink->shortWrite = true; /* the rest would land after a gap */
    }
}

} // namespace

/* ---- the class ---- */

static JovsalOnce Jstream_classOnce = JOVSAL_ONCE_INIT;
static JovClassPrototype *Jstream_classPrototype = nullptr;

// The release store pairs with the acquire load in Jstream_classPeek, so a thread that sees the
// pointer also sees the finished registration. A null result is stored as it is and is checked in
// Jstream_allocate.
static int Jstream_classRegister(void)
{
    __atomic_store_n(&Jstream_classPrototype,
                     JovClass_register("Jstream", sizeof(Jstream), initStream, destroyStream,
                                       nullptr),
                     __ATOMIC_RELEASE);
    return 0;
}

// Reads the prototype without registering it. That is enough for retain, release and the like,
// because a stream they are given came from Jstream_allocate, which registers the class first.
static JovClassPrototype *Jstream_classPeek(void)
{
    return __atomic_load_n(&Jstream_classPrototype, __ATOMIC_ACQUIRE);
}

JovClassPrototype *Jstream_prototype(void)
{
    Jovsal_runOnce(&Jstream_classOnce, Jstream_classRegister);
    return Jstream_classPeek();
}

Jstream *Jstream_allocate(void)
{
    JovClassPrototype *prototype = Jstream_prototype();
    return prototype != nullptr ? static_cast<Jstream *>(JovClassObject_createas(prototype, 0))
                                : nullptr;
}

Jstream *Jstream_retain(Jstream *stream)
{
    return static_cast<Jstream *>(JovClassObject_retainas(stream, Jstream_classPeek()));
}

/* The stream belongs to one thread, so a count of 1 means this release is
 * the last: the final flush runs here, where its failure can be returned. */
int32_t Jstream_release(Jstream *stream)
{
    if (stream == nullptr) {
        return 0;
    }
    int status = 0;
    // This must precede the release below, which may destroy the record. With other holders left,
    // nothing is flushed here.
    if (JovClassObject_refcount(stream) == 1) {
        status = finish(stream);
    }
    int32_t remaining = JovClassObject_releaseas(stream, Jstream_classPeek());
    // A return of -1 means the stream is gone but its final flush failed. Otherwise the result is
    // the number of references left.
    return remaining == 0 && status != 0 ? -1 : remaining;
}

Jstream *Jstream_recycle(Jstream *stream)
{
    return static_cast<Jstream *>(JovClassObject_recycleas(stream, Jstream_classPeek()));
}

int Jstream_isshared(Jstream *stream)
{
    return JovClassObject_issharedas(stream, Jstream_classPeek());
}

// Record and bytes share one allocation, so a single JovMem_free releases both. Capacity 0 gives a
// bare record with owned null, which Jstream_createMemory points at borrowed bytes.
JstreamChunk *jstream_newChunk(uint64_t capacity)
{
    uint64_t slack = capacity != 0 ? JSTREAM_CHUNK_SLACK : 0;
    // Written as a subtraction from the maximum because the sum itself could wrap and yield a
    // block that is too small.
    if (capacity > UINT64_MAX - sizeof(JstreamChunk) - slack) {
        return nullptr;
    }
    auto *chunk = static_cast<JstreamChunk *>(JovMem_malloc(sizeof(JstreamChunk) + capacity + slack));
    if (chunk == nullptr) {
        return nullptr;
    }
    chunk->first = 0;
    chunk->end = 0;
    chunk->owned = capacity != 0 ? reinterpret_cast<uint8_t *>(chunk + 1) : nullptr;
    // Only the slack behind the usable bytes is cleared here. It is not part of capacity, so
    // fillWriteCache does not write into it.
    if (slack != 0) {
        memset(chunk->owned + capacity, 0, slack);
    }
    chunk->borrowed = nullptr;
    chunk->filled = 0;
    chunk->capacity = capacity;
    return chunk;
}

/* ---- creation and set-up ---- */

Jstream *Jstream_create(const char *, void *engine, JstreamCloseFunc close)
{
    // The name is ignored and no mode is set: createInMode, Jstream_createMemory or
    // Jstream_setMode does that. If this returns null, close has not been called and the engine is
    // still the caller's.
    Jstream *stream = Jstream_allocate();
    if (stream != nullptr) {
        stream->engine = engine;
        stream->functions.close = close;
    }
    return stream;
}

/* A stream in the mode over the engine with the engine routines given (the
 * others unset); null when memory runs out. */
static Jstream *createInMode(const char *name, void *engine, uint32_t mode, const JstreamEngine &functions)
{
    Jstream *stream = Jstream_create(name, engine, functions.close);
    if (stream != nullptr) {
        stream->mode = mode;
        stream->functions = functions;
    }
    return stream;
}

Jstream *Jstream_createReadable(const char *name, void *engine, JstreamReadFunc read,
                                JstreamRewindFunc rewind, JstreamCloseFunc close)
{
    // Value-initialised so that routines not given are null, which is what the rest of the code
    // tests before calling one.
    JstreamEngine functions{};
    functions.close = close;
    functions.read = read;
    functions.rewind = rewind;
    return createInMode(name, engine, JSTREAM_MODE_READ, functions);
}

Jstream *Jstream_createWritable(const char *name, void *engine, JstreamWriteFunc write,
                                JstreamFlushFunc flush, JstreamCloseFunc close)
{
    JstreamEngine functions{};
    functions.close = close;
    functions.write = write;
    functions.flush = flush;
    return createInMode(name, engine, JSTREAM_MODE_WRITE, functions);
}

Jstream *jstream_createOverHandle(void *engine, int writable, const JstreamHandleProcs *procs)
{
    Jstream *stream;
    if (writable) {
        stream = Jstream_createWritable(procs->name, engine, procs->write, procs->flush, procs->close);
    } else {
        stream = Jstream_createReadable(procs->name, engine, procs->read, procs->rewind, procs->close);
        // The setters accept a null stream, so the check for a failed creation can wait until both
        // branches have joined.
        Jstream_setSizeFunc(stream, procs->size);
        Jstream_setSeekFunc(stream, procs->seek);
    }
    if (stream == nullptr) {
        // The engine must be a JovMem block. It is freed here on failure, without procs->close
        // being run, so the caller must not free it again.
        JovMem_free(engine);
    }
    return stream;
}

Jstream *Jstream_createMemory(const void *bytes, size_t length)
{
    // Null with length 0 is accepted and gives an empty stream.
    if (bytes == nullptr && length != 0) {
        return nullptr;
    }
    JstreamChunk *chunk = jstream_newChunk(0);
    if (chunk == nullptr) {
        return nullptr;
    }
    Jstream *stream = Jstream_create("memory", nullptr, nullptr);
    if (stream == nullptr) {
        JovMem_free(chunk);
        return nullptr;
    }
    // The bytes are borrowed, not copied, and must stay valid for as long as the stream reads
    // them. The chunk covers offsets 0 up to length, first being 0 already.
    chunk->borrowed = static_cast<const uint8_t *>(bytes);
    chunk->end = length;
    chunk->filled = length;
    chunk->capacity = length;
    stream->memory = chunk;
    stream->mode = JSTREAM_MODE_READ;
    return stream;
}

// Generates one setter per engine routine: ReadFunc with field read becomes Jstream_setReadFunc.
// Returning the stream, null included, lets calls be chained.
#define JSTREAM_SETTER(Name, field, Type)                                                          \
    Jstream *Jstream_set##Name(Jstream *stream, Type function)                                     \
    {                                                                                              \
        if (stream != nullptr) {                                                                   \
            stream->functions.field = function;                                                    \
        }                                                                                          \
        return stream;                                                                             \
    }

JSTREAM_SETTER(ReadFunc, read, JstreamReadFunc)
JSTREAM_SETTER(ReadAtFunc, readAt, JstreamReadAtFunc)
JSTREAM_SETTER(WriteFunc, write, JstreamWriteFunc)
JSTREAM_SETTER(FlushFunc, flush, JstreamFlushFunc)
JSTREAM_SETTER(RewindFunc, rewind, JstreamRewindFunc)
JSTREAM_SETTER(SizeFunc, size, JstreamSizeFunc)
JSTREAM_SETTER(SeekFunc, seek, JstreamSeekFunc)
JSTREAM_SETTER(SkipFunc, skip, JstreamSkipFunc)

int Jstream_setMode(Jstream *stream, int readable, int writable)
{
    if (stream == nullptr) {
        return -1;
    }
    // Replaces the mode rather than adding to it, so passing two zeros leaves the stream neither
    // readable nor writable.
    stream->mode = (readable ? JSTREAM_MODE_READ : 0u) | (writable ? JSTREAM_MODE_WRITE : 0u);
    return 0;
}

Jstream *Jstream_setCacheSize(Jstream *stream, int64_t size)
{
    if (stream != nullptr) {
        stream->readCacheSize = clampCacheSize(size, JSTREAM_READ_CACHE_DEFAULT);
    }
    return stream;
}

// An existing cache keeps its capacity. Size 0 turns caching off: Jstream_flushWriteCache frees
// the cache once it is empty, and later writes go direct.
Jstream *Jstream_setWriteSize(Jstream *stream, int64_t size)
{
    if (stream != nullptr) {
        stream->writeCacheSize = clampCacheSize(size, JSTREAM_WRITE_CACHE_DEFAULT);
    }
    return stream;
}

int Jstream_setLength(Jstream *stream, uint64_t limit)
{
    if (stream != nullptr) {
        stream->limit = limit;
        // Only an end mark that came from the length limit is lifted, and only if the new limit is
        // not yet reached. An end with endAtLimit clear stays.
        if (stream->endAtLimit != 0 && !jstream_atLimit(stream)) {
            stream->end = 0;
            stream->endAtLimit = 0;
        }
    }
    return 0;
}

int Jstream_resetLength(Jstream *stream)
{
    return Jstream_setLength(stream, JSTREAM_NO_LENGTH);
}

int Jstream_setAutoRelease(Jstream *stream, int flag)
{
    if (stream == nullptr) {
        return -1;
    }
    stream->autoRelease = flag != 0;
    return 0;
}

int Jstream_getAutoRelease(Jstream *stream)
{
    return stream != nullptr ? stream->autoRelease : 0;
}

void *Jstream_getEngine(Jstream *stream)
{
    return stream != nullptr ? stream->engine : nullptr;
}

/* ---- queries ---- */

int Jstream_isReadable(Jstream *stream)
{
    return stream != nullptr && (stream->mode & JSTREAM_MODE_READ) != 0;
}

int Jstream_isWritable(Jstream *stream)
{
    return stream != nullptr && (stream->mode & JSTREAM_MODE_WRITE) != 0;
}

int Jstream_isSeekable(Jstream *stream)
{
    return stream != nullptr && stream->functions.seek != nullptr;
}

// Gives 0 for a stream that is only writable, although writing moves the same offset field.
uint64_t Jstream_getOffset(Jstream *stream)
{
    return Jstream_isReadable(stream) ? stream->offset : 0;
}

uint64_t Jstream_getBuffered(Jstream *stream)
{
    if (!Jstream_isReadable(stream)) {
        return 0;
    }
    uint64_t point = stream->offset;
    const JstreamChunk *cache = stream->readCache;
    // Ranges run from first up to but not including end. The point moves to the end of the read
    // cache, and the memory chunk below can carry on from there.
    if (cache != nullptr && cache->first <= point && cache->end > point) {
        point = cache->end;
    }
    const JstreamChunk *memory = stream->memory;
    if (memory != nullptr && memory->first <= point && memory->end > point) {
        point = memory->end;
    }
    /* Bytes past the length limit cannot be read: they do not count. */
    if (stream->limit != JSTREAM_NO_LENGTH && point > stream->limit) {
        // With offset 100 and a cache reaching 150, a limit of 120 leaves 20 bytes. A limit of 90
        // lies behind the offset, so the point falls back to 100 and the unsigned difference is 0
        // instead of wrapping.
        point = stream->limit > stream->offset ? stream->limit : stream->offset;
    }
    return point - stream->offset;
}

int Jstream_eof(Jstream *stream)
{
    if (!Jstream_isReadable(stream)) {
        return 1;
    }
    if (jstream_atLimit(stream)) {
        jstream_endAtLimit(stream);
        return 1;
    }
    // Bytes still buffered outrank the end mark, since the engine may have ended before the reader
    // used them up.
    if (Jstream_getBuffered(stream) != 0) {
        return 0;
    }
    // No read is tried here, so an engine that has run out but has not yet reported it still gives
    // 0.
    return stream->end != 0;
}

int Jstream_error(Jstream *stream)
{
    return stream != nullptr && (stream->readError != 0 || stream->writeError != 0);
}

// A set limit is returned as the length, even if the data is shorter. Without one,
// JSTREAM_NO_LENGTH stands for unknown.
uint64_t Jstream_getLength(Jstream *stream)
{
    if (stream == nullptr) {
        return 0;
    }
    if (stream->limit != JSTREAM_NO_LENGTH) {
        return stream->limit;
    }
    uint64_t known = stream->offset + Jstream_getBuffered(stream);
    // The engine's size is added as what lies beyond the buffered bytes: offset 100, 50 buffered
    // and 200 reported make 350.
    if (stream->functions.size != nullptr) {
        int64_t rest = stream->functions.size(stream);
        return rest < 0 ? JSTREAM_NO_LENGTH : known + static_cast<uint64_t>(rest);
    }
    // With no way to read more, what is buffered is all there is. A memory stream of 10 bytes at
    // offset 4 has 6 buffered and reports 10.
    if (stream->functions.read == nullptr && stream->functions.readAt == nullptr) {
        return known;
    }
    return JSTREAM_NO_LENGTH;
}

/* ---- writing ---- */

int64_t Jstream_flushWriteCache(Jstream *stream)
{
    if (stream == nullptr || stream->writeCache == nullptr) {
        return 0;
    }
    JstreamChunk *cache = stream->writeCache;
    // After a recorded write error the engine is not called again, and the bytes stay pending so
    // that flushAll reports the failure.
    uint64_t done = stream->writeError == 0 ? writeEngine(stream, cache->owned, cache->filled) : 0;
    // The remainder moves to the front because fillWriteCache appends at owned plus filled. If 4
    // of 10 bytes at offset 100 are taken, 6 remain, first becomes 104 and end stays at 110.
    if (done != 0 && done < cache->filled) {
        memmove(cache->owned, cache->owned + done, cache->filled - done);
    }
    cache->filled -= done;
    cache->first += done;
    // The cache may be freed here, so callers have to read stream->writeCache again after a flush.
    if (cache->filled == 0 && stream->writeCacheSize == 0) {
        JovMem_free(cache);
        stream->writeCache = nullptr;
    }
    return static_cast<int64_t>(done);
}

// Returns the bytes accepted, which may be fewer than count. Accepted bytes can still sit in the
// cache, so a failure to deliver them may only show in a later flush or in Jstream_error.
int64_t Jstream_write(Jstream *stream, const void *bytes, size_t count)
{
    if (!Jstream_isWritable(stream) || bytes == nullptr || count == 0 ||
        stream->writeError != 0) {
        return 0;
    }
    const auto *p = static_cast<const uint8_t *>(bytes);
    uint64_t rest = count;
    uint64_t taken = 0;

    // A first write at least as large as the cache size skips the allocation and goes direct.
    if (stream->writeCache == nullptr && rest < stream->writeCacheSize) {
        stream->writeCache = jstream_newChunk(stream->writeCacheSize);
        if (stream->writeCache == nullptr) {
            // Without memory for a cache the stream stops trying and writes directly from now on.
            stream->writeCacheSize = 0;
        }
    }
    JstreamChunk *cache = stream->writeCache;
    if (cache != nullptr) {
        // A full cache here was left by an earlier flush the engine did not complete. Those bytes
        // must go out first to keep the order, so if some remain, nothing of this request is
        // taken.
        if (cache->filled == cache->capacity) {
            Jstream_flushWriteCache(stream);
            if (pendingBytes(stream) != 0 || stream->writeCache == nullptr) {
                return 0;
            }
        }
        /* Bytes copied into the cache are counted as written at once: a
         * caller that retries only the rest never writes a byte twice. */
        uint64_t n = fillWriteCache(stream, p, rest);
        taken += n;
        rest -= n;
        // Room left over means the whole request was copied.
        if (cache->filled < cache->capacity) {
            return static_cast<int64_t>(taken);
        }
        Jstream_flushWriteCache(stream);
        if (pendingBytes(stream) != 0 || rest == 0) {
            return static_cast<int64_t>(taken);
        }
        p += n;
        /* The emptied cache takes a small rest; a large one goes direct. */
        if (stream->writeCache != nullptr && rest < stream->writeCache->capacity) {
            taken += fillWriteCache(stream, p, rest);
            return static_cast<int64_t>(taken);
        }
    }
    // Reached only with no cache or an empty one, so direct bytes cannot overtake cached ones.
    taken += writeDirect(stream, p, rest);
    return static_cast<int64_t>(taken);
}

int64_t Jstream_puts(Jstream *stream, const char *text)
{
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    return Jstream_write(stream, text, strlen(text));
}

// Only the low eight bits are written, so 0x141 goes out as 0x41. Success means the byte was
// accepted, possibly just into the cache.
int Jstream_putc(Jstream *stream, int byte)
{
    uint8_t value = static_cast<uint8_t>(byte);
    return Jstream_write(stream, &value, 1) == 1 ? 0 : -1;
}

int Jstream_vprintf(Jstream *stream, const char *format, va_list args)
{
    if (format == nullptr || format[0] == '\0') {
        return 0;
    }
    PrintfSink sink = {stream, 0, false};
    // Only a failure of the formatter gives -1. A short write shows as a result smaller than the
    // formatted text, and bytes already accepted are not taken back.
    if (Jov_vxprintf(printfOutput, &sink, format, args) < 0) {
        return -1;
    }
    return static_cast<int>(sink.taken);
}

int Jstream_printf(Jstream *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = Jstream_vprintf(stream, format, args);
    va_end(args);
    return result;
}

int Jstream_flush(Jstream *stream)
{
    // A null or read-only stream has nothing to flush and counts as success.
    if (!Jstream_isWritable(stream)) {
        return 0;
    }
    return flushAll(stream);
}
