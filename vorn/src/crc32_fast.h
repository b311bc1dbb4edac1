/*
 * crc32_fast.h -- CRC-32 (the ZIP and gzip polynomial, zlib's crc32
 * semantics) at memory speed for checking archive members: carry-less
 * multiply folding where the processor has it, zlib's crc32 otherwise.
 * A private stand-in until the framework's CRC engine offers the same.
 */
#ifndef VORN_CRC32_FAST_H
#define VORN_CRC32_FAST_H

#include <stddef.h>
#include <stdint.h>

/* Continues crc (0 to start) over n bytes, as zlib's crc32 does. */
uint32_t vornCrc32(uint32_t crc, const void *data, size_t n);

#endif
