/*
 * stream_buffer.cpp -- the byte-buffer engine: a writable stream that
 * appends everything written to a Jbuffer, which it retains.
 */
#include "stream_internal.h"

#include "jovsal/mem.h"

namespace {

struct BufferEngine {
    Jbuffer *buffer;
};

/* Appends all bytes; when the buffer cannot grow by that much, tries the
 * first byte alone so the writer learns how far it got. */
int32_t bufferWrite(Jstream *stream, const void *bytes, int32_t count)
{
    auto *engine = static_cast<BufferEngine *>(Jstream_getEngine(stream));
    if (engine == nullptr) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    if (engine->buffer == nullptr) {
        return count;
    }
    if (Jbuffer_append(engine->buffer, bytes, static_cast<size_t>(count)) == 0) {
        return count;
    }
    if (Jbuffer_append(engine->buffer, bytes, 1) == 0) {
        return 1;
    }
    return -1;
}

int bufferFlush(Jstream *stream)
{
    return Jstream_getEngine(stream) != nullptr ? 0 : -1;
}

int bufferClose(Jstream *stream)
{
    auto *engine = static_cast<BufferEngine *>(Jstream_getEngine(stream));
    if (engine != nullptr) {
        Jbuffer_release(engine->buffer);
        JovMem_free(engine);
    }
    return 0;
}

} // namespace

Jstream *Jstream_createBuffer(Jbuffer *buffer)
{
    auto *engine = static_cast<BufferEngine *>(JovMem_malloc(sizeof(BufferEngine)));
    if (engine == nullptr) {
        return nullptr;
    }
    engine->buffer = Jbuffer_retain(buffer);
    Jstream *stream = Jstream_createWritable("buffer", engine, bufferWrite, bufferFlush, bufferClose);
    if (stream == nullptr) {
        Jbuffer_release(engine->buffer);
        JovMem_free(engine);
    }
    return stream;
}
