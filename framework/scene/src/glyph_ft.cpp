/*
 * glyph_ft.cpp -- the FreeType glue of GPU text: the built-in fonts by
 * name, faces opened over a Jstream through a FreeType stream record, and
 * FreeType memory over JovMem. Runs on any thread; no GL. The glyph cache
 * that uses the faces is glyph_cache.cpp.
 */
#include "glyph_internal.h"

#include <jovsal/mem.h>

#include FT_SYSTEM_H

#include <climits>
#include <cstring>

namespace {

/* The Jstream of a FreeType stream record, or null. */
Jstream *recordStream(FT_Stream stream)
{
    return stream != nullptr ? static_cast<Jstream *>(stream->descriptor.pointer) : nullptr;
}

void *memAlloc(FT_Memory, long size)
{
    return size <= 0 ? nullptr : JovMem_malloc(static_cast<size_t>(size));
}

void memFree(FT_Memory, void *block)
{
    if (block != nullptr) {
        JovMem_free(block);
    }
}

void *memRealloc(FT_Memory, long, long newSize, void *block)
{
    if (block == nullptr) {
        return nullptr;
    }
    if (newSize <= 0) {
        JovMem_free(block);
        return nullptr;
    }
    return JovMem_realloc(block, static_cast<size_t>(newSize));
}

} // namespace

const unsigned char *JovFT_builtinFont(const char *name, size_t *sizeOut)
{
    const unsigned char *data = nullptr;
    const unsigned char *end = nullptr;
    if (name == nullptr || *name == '\0' || std::strcmp(name, "sans") == 0) {
        data = sceneRobotoRegularData;
        end = sceneRobotoRegularEnd;
    } else if (std::strcmp(name, "sans-bold") == 0 || std::strcmp(name, "bold") == 0) {
        data = sceneRobotoBoldData;
        end = sceneRobotoBoldEnd;
    }
    if (sizeOut != nullptr) {
        *sizeOut = data != nullptr ? static_cast<size_t>(end - data) : 0;
    }
    return data;
}

unsigned long JovFT_streamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                               unsigned long count)
{
    Jstream *js = recordStream(stream);
    if (js == nullptr) {
        return count == 0 ? 1 : 0;
    }
    if (Jstream_getOffset(js) != offset && Jstream_seek(js, offset) != 0) {
        return count == 0 ? 1 : 0;
    }
    if (count == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        return 0;
    }
    int64_t got = Jstream_read(js, buffer, count);
    return got == static_cast<int64_t>(count) ? count : 0;
}

void JovFT_streamClose(FT_Stream stream)
{
    if (stream == nullptr) {
        return;
    }
    Jstream_release(recordStream(stream));
    stream->descriptor.pointer = nullptr;
    JovMem_free(stream);
}

FT_Face JovFT_openFace(FT_Library library, Jstream *stream, int faceIndex)
{
    if (library == nullptr || stream == nullptr || !Jstream_isReadable(stream)) {
        return nullptr;
    }
    auto *record = static_cast<FT_StreamRec *>(JovMem_calloc(1, sizeof(FT_StreamRec)));
    if (record == nullptr) {
        return nullptr;
    }
    uint64_t length = Jstream_getLength(stream);
    record->size = length > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<unsigned long>(length);
    record->base = nullptr;
    record->pos = 0;
    record->descriptor.pointer = Jstream_retain(stream);
    record->read = JovFT_streamRead;
    record->close = JovFT_streamClose;

    FT_Open_Args args;
    std::memset(&args, 0, sizeof args);
    args.flags = FT_OPEN_STREAM;
    args.stream = record;
    FT_Face face = nullptr;
    if (FT_Open_Face(library, &args, faceIndex, &face) != 0) {
        /* FreeType closes a stream it was given (FT_OPEN_STREAM) when
         * opening fails, through the close callback: the record and the
         * reference are gone then. */
        return nullptr;
    }
    /* FT_Done_Face closes the external stream through the same callback. */
    return face;
}

void JovFT_initMemory(FT_Memory memory)
{
    if (memory == nullptr) {
        return;
    }
    memory->user = nullptr;
    memory->alloc = memAlloc;
    memory->free = memFree;
    memory->realloc = memRealloc;
}
