/*
 * stream_file.cpp -- the runtime-FILE engine of Jstream: reads and writes
 * through a stdio stream, with 64-bit positions (fseeko, ftello). The FILE is
 * closed with the stream only under auto-release.
 */
#include "stream_internal.h"

#include "jovsal/mem.h"

#include <errno.h>
#include <stdio.h>

namespace {

// The state behind a stdio stream: Jstream_createFile allocates it, the routines below reach the
// FILE through engineFile, and fileClose frees it. Position, buffering and the end and error
// indicators all live in the FILE itself.
struct FileEngine {
    FILE *file; /* null once closed */
};

FILE *engineFile(Jstream *stream)
{
    auto *engine = static_cast<FileEngine *>(Jstream_getEngine(stream));
    return engine != nullptr ? engine->file : nullptr;
}

/* A read error is reported as an error (not as "nothing now", which would
 * have readers retry a failing file forever), except on a non-blocking
 * stream with nothing ready. */
int64_t fileRead(Jstream *stream, void *buffer, int64_t count, int64_t)
{
    FILE *file = engineFile(stream);
    if (file == nullptr) {
        return JSTREAM_ERROR;
    }
    if (count <= 0) {
        return 0;
    }
    // A short count is returned as data even if the end or an error cut it short: with 10 bytes
    // left, a request for 100 gives 10, and the next call reports the end.
    size_t got = fread(buffer, 1, static_cast<size_t>(count), file);
    if (got != 0) {
        return static_cast<int64_t>(got);
    }
    if (feof(file)) {
        return JSTREAM_END;
    }
    // Taken before clearerr so that errno still belongs to the read. Clearing the indicator keeps
    // this failure from showing up in later checks of the FILE.
    bool again = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    clearerr(file);
    return again ? 0 : JSTREAM_ERROR;
}

int32_t fileWrite(Jstream *stream, const void *bytes, int32_t count)
{
    FILE *file = engineFile(stream);
    if (file == nullptr) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    size_t written = fwrite(bytes, 1, static_cast<size_t>(count), file);
    // A partial write counts as progress; taking no bytes at all is a failure whatever errno says,
    // unlike in fdWrite.
    return written != 0 ? static_cast<int32_t>(written) : -1;
}

int fileFlush(Jstream *stream)
{
    FILE *file = engineFile(stream);
    if (file == nullptr) {
        return 0;
    }
    return fflush(file) == 0 ? 0 : -1;
}

int fileSeek(Jstream *stream, uint64_t position)
{
    FILE *file = engineFile(stream);
    // The upper bound keeps the cast to a signed offset from turning negative.
    if (file == nullptr || position > static_cast<uint64_t>(INT64_MAX)) {
        return -1;
    }
    if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
        return -1;
    }
    // A successful fseeko resets the end indicator but not the error one, so both are cleared
    // here.
    clearerr(file);
    return 0;
}

int fileRewind(Jstream *stream)
{
    // With no FILE there is nothing to move and this counts as success, whereas fileSeek would
    // give -1.
    return engineFile(stream) == nullptr ? 0 : fileSeek(stream, 0);
}

// Gives the bytes from the current position to the end: at 40 in a 100-byte file, 60. A FILE that
// cannot seek gives -1.
int64_t fileSize(Jstream *stream)
{
    FILE *file = engineFile(stream);
    if (file == nullptr) {
        return -1;
    }
    off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    off_t end = ftello(file);
    // The seek back runs first, so the position is restored even if ftello failed; its -1 is then
    // caught by end < here, as here is at least 0.
    if (fseeko(file, here, SEEK_SET) != 0 || end < here) {
        return -1;
    }
    return static_cast<int64_t>(end - here);
}

int fileClose(Jstream *stream)
{
    auto *engine = static_cast<FileEngine *>(Jstream_getEngine(stream));
    if (engine == nullptr) {
        return -1;
    }
    int status = 0;
    if (engine->file != nullptr) {
        // Flushing comes first because without auto-release no fclose follows to push out the
        // bytes stdio still buffers. A failure is kept in status and the rest of the closing goes
        // on.
        if (Jstream_isWritable(stream) && fflush(engine->file) != 0) {
            status = -1;
        }
        if (Jstream_getAutoRelease(stream) && fclose(engine->file) != 0) {
            status = -1;
        }
        engine->file = nullptr;
    }
    JovMem_free(engine);
    return status;
}

} // namespace

Jstream *Jstream_createFile(FILE *file, int writable)
{
    if (file == nullptr) {
        return nullptr;
    }
    auto *engine = static_cast<FileEngine *>(JovMem_malloc(sizeof(FileEngine)));
    if (engine == nullptr) {
        return nullptr;
    }
    engine->file = file;
    // Static, so the table outlives this call; its entries must follow the field order of
    // JstreamHandleProcs.
    static const JstreamHandleProcs procs = {
        "file", fileRead, fileRewind, fileSize, fileSeek, fileWrite, fileFlush, fileClose,
    };
    return jstream_createOverHandle(engine, writable, &procs);
}
