/*
 * random.h -- random integers, floats from 0 to 1, random byte buffers and
 * random hexadecimal text. The plain functions draw from the system's strong
 * generator and never fall back to a predictable one; the "Fast" functions
 * draw from the C library's seeded rand() and are for non-secret uses only.
 */
#ifndef JOVSAL_RANDOM_H
#define JOVSAL_RANDOM_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Seeds rand() once per process; 0. */
JOVSAL_API int JovRandom_init(void);

/* A 32-bit value from the strong generator. The system's generator does not
 * fail on a supported kernel; if it ever does, the process is stopped with a
 * fatal log line rather than handing out a guessable value. Callers that must
 * survive such a failure use JovRandom_getBuffer, which reports it. */
JOVSAL_API uint32_t JovRandom_getUInt32(void);
/* The strong 32-bit value shifted right by 7, cut to 16 bits. */
JOVSAL_API uint16_t JovRandom_getUInt16(void);
/* JovRandom_getFloatFromUint32 of a strong value. */
JOVSAL_API float JovRandom_getFloat(void);

/* rand() forms: 32 bits from four 15-bit draws, 16 bits from two. */
JOVSAL_API uint32_t JovRandom_getUInt32Fast(void);
JOVSAL_API uint16_t JovRandom_getUInt16Fast(void);
/* 16 bits from two rand() draws, times 1/65536. */
JOVSAL_API float JovRandom_getFloatFast(void);

/* (v & 0xFFFF) / 65536. */
JOVSAL_API float JovRandom_getFloatFromUint16(uint32_t v);
/* (v >> 16) / 65536 + (v & 0xFFFF) / 65536 / 65536 in single precision, so
 * 0xFFFFFFFF rounds to 1.0. */
JOVSAL_API float JovRandom_getFloatFromUint32(uint32_t v);

/* Fills length bytes from the strong generator. Returns length (0 for length
 * 0), or -1 for a null destination or when the generator fails (the bytes are
 * then not to be used). */
JOVSAL_API int64_t JovRandom_getBuffer(void *destination, size_t length);
/* Writes length lower-case hexadecimal digits (no NUL), 8 per strong 32-bit
 * value, least significant nibble first. 0, or -1 for a null destination with
 * a nonzero length or when the generator fails. */
JOVSAL_API int JovRandom_getBufferHexa(char *destination, size_t length);

JOVSAL_END_DECLS

#endif /* JOVSAL_RANDOM_H */
