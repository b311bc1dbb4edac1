/*
 * riff.h -- JovRiff, the chunk reader and writer of network files and of
 * the layer payloads inside them: a chunk is a 4-byte identifier, an int32
 * payload length and the payload; integers are int32 and floats float32,
 * both little-endian; a string is an int32 byte count and the bytes.
 *
 * The chunk stream does not own its Jstream. Once any operation fails the
 * error state is set for good and every later operation fails at once, so
 * a reader can check one flag after a run of reads.
 */
#ifndef JOVMIND_RIFF_H
#define JOVMIND_RIFF_H

#include "jovmind/base.h"

#include <jovsal/stream.h>

JOVMIND_BEGIN_DECLS

/* A chunk stream over the stream (no reference taken), or null. */
JOVMIND_API JovRiff *JovRiff_create(Jstream *stream);
/* Frees the chunk stream and any open payload buffer; null is ignored. */
JOVMIND_API void JovRiff_release(JovRiff *riff);
/* 1 once any operation failed (also for null), else 0. */
JOVMIND_API int JovRiff_failed(JovRiff *riff);

/* ---- writing (0, or -1) ---- */

/* Opens a chunk with the first four characters of id (NUL-padded); the
 * payload is collected until JovRiff_endChunk. An open chunk fails. */
JOVMIND_API int JovRiff_beginChunk(JovRiff *riff, const char *id);
/* Write into the open payload, or straight to the stream without one. A
 * null or empty text is written as count 0. */
JOVMIND_API int JovRiff_writeBytes(JovRiff *riff, const void *bytes, size_t count);
JOVMIND_API int JovRiff_writeInt(JovRiff *riff, int32_t value);
JOVMIND_API int JovRiff_writeFloat(JovRiff *riff, float value);
JOVMIND_API int JovRiff_writeString(JovRiff *riff, const char *text);
/* Writes the identifier, the payload length and the payload to the stream. */
JOVMIND_API int JovRiff_endChunk(JovRiff *riff);

/* ---- reading ---- */

/* Reads the next chunk's identifier (into id, 4 bytes, when given) and
 * length, limiting reads to its payload; 0, or -1. */
JOVMIND_API int JovRiff_readChunkHeader(JovRiff *riff, char *id);
/* The current payload length, or -1 when no chunk is open. */
JOVMIND_API int32_t JovRiff_chunkSize(JovRiff *riff);
/* Payload bytes still unread; 0 past the end or without a chunk. */
JOVMIND_API int32_t JovRiff_bytesLeft(JovRiff *riff);
/* Skips the rest of the payload and forgets the chunk; 0, or -1. */
JOVMIND_API int JovRiff_skipChunk(JovRiff *riff);
/* Reads exactly count bytes; 0, or -1. */
JOVMIND_API int JovRiff_readBytes(JovRiff *riff, void *buffer, size_t count);
/* The int32 read, 0 on failure. */
JOVMIND_API int32_t JovRiff_readInt(JovRiff *riff);
/* The float32 read; 0.0 when this read fails, -1.0 when the error state
 * was already set. */
JOVMIND_API float JovRiff_readFloat(JovRiff *riff);
/* A new NUL-terminated copy of the string read (free with JovMem_free), or
 * null on failure or a negative count. */
JOVMIND_API char *JovRiff_readString(JovRiff *riff);

JOVMIND_END_DECLS

#endif /* JOVMIND_RIFF_H */
