/*
 * probe_stream.cpp -- probe subcommands over byte streams, for the shell
 * checks that compare them with outside tools: lines, base64 decoding, sizes
 * and seeks of large files, and reads in chunks of a chosen size.
 */
#include "probe.h"

#include "jovsal.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

/* A readable stream over the file through the named engine ("fd" or
 * "file"), or over standard input for "-"; it closes what it opened. */
Jstream *openInput(const char *engine, const char *path)
{
    if (strcmp(path, "-") == 0) {
        return Jstream_createFd(0, 0);
    }
    Jstream *stream = nullptr;
    if (strcmp(engine, "file") == 0) {
        FILE *file = fopen(path, "rb");
        if (file != nullptr) {
            stream = Jstream_createFile(file, 0);
            if (stream == nullptr) {
                fclose(file);
            }
        }
    } else {
        int fd = JovPosixIO_open(path, JOVPOSIXIO_READ);
        if (fd >= 0) {
            stream = Jstream_createFd(fd, 0);
            if (stream == nullptr) {
                JovPosixIO_close(fd);
            }
        }
    }
    if (stream == nullptr) {
        fprintf(stderr, "cannot open %s\n", path);
        return nullptr;
    }
    Jstream_setAutoRelease(stream, 1);
    return stream;
}

/* Standard output as a stream; 1 when releasing it reported lost bytes. */
int releaseOutput(Jstream *out)
{
    int status = Jstream_flush(out);
    if (Jstream_release(out) < 0) {
        status = -1;
    }
    return status != 0 ? 1 : 0;
}

/* Every line of the file as Jstream_readLine splits it, one per output line
 * (breaks of any kind become LF; a last line without a break gets one). */
int readlines(int argc, char **argv)
{
    if (argc < 1 || argc > 2) {
        return probe::usage("readlines");
    }
    Jstream *in = openInput(argc == 2 ? argv[1] : "fd", argv[0]);
    Jstream *out = Jstream_createFd(1, 1);
    if (in == nullptr || out == nullptr) {
        return 1;
    }
    std::vector<char> line(65536);
    int64_t n;
    bool open = false;
    while ((n = Jstream_readLine(in, line.data(), line.size())) > 0) {
        Jstream_write(out, line.data(), static_cast<size_t>(n));
        open = line[static_cast<size_t>(n) - 1] != '\n';
    }
    if (open) {
        Jstream_putc(out, '\n');
    }
    int failed = Jstream_error(in);
    Jstream_release(in);
    return releaseOutput(out) | failed;
}

/* The bytes decoded from the file's base64 text on standard output; exit
 * status 3 when the text ended by an error. */
int base64(int argc, char **argv)
{
    if (argc != 1) {
        return probe::usage("base64");
    }
    Jstream *in = openInput("fd", argv[0]);
    Jstream *out = Jstream_createFd(1, 1);
    if (in == nullptr || out == nullptr) {
        return 1;
    }
    Jstream *decoded = Jstream_createBase64(in);
    Jstream_release(in);
    Jstream_copy(out, decoded);
    int error = Jstream_error(decoded);
    Jstream_release(decoded);
    int status = releaseOutput(out);
    if (error) {
        fprintf(stderr, "base64: bad input\n");
        return 3;
    }
    return status;
}

/* "length N" of the file through the engine, then "byte C" for the byte
 * read after seeking to the offset (or "byte -1"). */
int streamat(int argc, char **argv)
{
    if (argc != 3) {
        return probe::usage("streamat");
    }
    Jstream *in = openInput(argv[0], argv[1]);
    if (in == nullptr) {
        return 1;
    }
    uint64_t offset = strtoull(argv[2], nullptr, 10);
    printf("length %" PRIu64 "\n", Jstream_getLength(in));
    int byte = Jstream_seek(in, offset) == 0 ? Jstream_getc(in) : -2;
    if (byte >= 32 && byte < 127) {
        printf("byte %c\n", byte);
    } else {
        printf("byte %d\n", byte);
    }
    printf("offset %" PRIu64 "\n", Jstream_getOffset(in));
    Jstream_release(in);
    return 0;
}

/* Reads the whole file with Jstream_read calls of the given size and prints
 * the total, so a tracer can see what reaches the system. */
int readchunks(int argc, char **argv)
{
    if (argc != 2) {
        return probe::usage("readchunks");
    }
    size_t chunk = strtoull(argv[1], nullptr, 10);
    Jstream *in = openInput("fd", argv[0]);
    if (in == nullptr || chunk == 0) {
        return 1;
    }
    std::vector<char> buffer(chunk);
    uint64_t total = 0;
    int64_t n;
    while ((n = Jstream_read(in, buffer.data(), chunk)) > 0) {
        total += static_cast<uint64_t>(n);
    }
    Jstream_release(in);
    printf("%" PRIu64 "\n", total);
    return 0;
}

} // namespace

JOVSAL_PROBE_COMMAND("readlines", "readlines FILE|- [fd|file]", readlines);
JOVSAL_PROBE_COMMAND("base64", "base64 FILE|-", base64);
JOVSAL_PROBE_COMMAND("streamat", "streamat fd|file FILE OFFSET", streamat);
JOVSAL_PROBE_COMMAND("readchunks", "readchunks FILE SIZE", readchunks);
