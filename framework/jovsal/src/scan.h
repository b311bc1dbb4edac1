/*
 * scan.h -- the block-scanning driver behind the framework's byte searches,
 * and the searches built on it. Private to the library.
 *
 * A search runs a byte routine over the unaligned head, a block routine over
 * the whole aligned blocks of the middle, and the byte routine again over the
 * tail. The portable block routine works a machine word at a time; vector
 * kernels plug in the same way by passing their own block routine, block size
 * and alignment to Jov_memscan (see JovScanKernel).
 *
 * Block routines read whole aligned blocks, so a search without a length (or
 * a length beyond the string's end) may read bytes past a match or a
 * terminator inside the same aligned block, never past it. Such routines are
 * marked JOVSAL_SCAN_OVERREAD so that AddressSanitizer leaves them alone.
 */
#ifndef JOVSAL_SCAN_H
#define JOVSAL_SCAN_H

#include <stddef.h>
#include <stdint.h>

/* For routines that read inside an aligned block before the start or past
 * the logical end (never across a page): the sanitizers would report the
 * bytes outside the range. */
#define JOVSAL_SCAN_OVERREAD __attribute__((no_sanitize_address, no_sanitize_thread))

/* The byte values searched for; c == d for a one-value search. */
struct JovScanNeedle {
    uint8_t c;
    uint8_t d;
};

/* Searches n bytes from p one at a time; the first hit or null. */
typedef const uint8_t *(*JovScanByteProc)(const uint8_t *p, size_t n, const JovScanNeedle *needle);
/* Searches `blocks` whole blocks from the aligned address p; the first hit in
 * address order or null. */
typedef const uint8_t *(*JovScanBlockProc)(const uint8_t *p, size_t blocks, const JovScanNeedle *needle);

/* A block routine with the block size and the alignment it needs. */
struct JovScanKernel {
    JovScanBlockProc block;
    size_t blockSize;
    size_t alignment;
};

/* The length that stands for "no length": searches that know a hit exists. */
constexpr size_t kJovScanUnbounded = SIZE_MAX;

/*
 * The driver. The length is first cut so the search does not run past the end
 * of the address space. With a block routine, a block size above 1 and a
 * length that covers the head up to the next aligned address plus at least
 * one block, the head and tail go to the byte routine and the whole blocks to
 * the block routine; otherwise the byte routine searches everything. The
 * first hit ends the search.
 */
const void *Jov_memscan(const void *start, size_t length, const JovScanNeedle *needle, JovScanByteProc byteProc,
                        JovScanBlockProc blockProc, size_t blockSize, size_t alignment);

/* The portable routines: a byte at a time for c or d, and the 8-byte word
 * kernel (blocks of 8 aligned to 8). */
const uint8_t *Jov_scanBytes2(const uint8_t *p, size_t n, const JovScanNeedle *needle);
extern const JovScanKernel jovScanWordKernel;

/* Searches (null start gives null). c and d are taken as unsigned bytes. */
void *Jov_memchr(const void *start, int c, size_t length);
void *Jov_memchr2(const void *start, int c, int d, size_t length);
/* Without a length: the caller guarantees a match. */
void *Jov_rawmemchr(const void *start, int c);
void *Jov_rawmemchr2(const void *start, int c, int d);
/* The last c within the length, walking back a byte at a time. */
void *Jov_memrchr(const void *start, int c, size_t length);

#if defined(__x86_64__) || defined(__i386__)
/* The first c (as a byte) in the range by the SSE2 block driver of the
 * vector searches, on any processor with SSE2; null for a null start or
 * length 0. It reads no aligned 16-byte block past the one that holds the
 * match, nor a group of four past the match's page. */
void *Jov_memchrSse2Blocks(const void *start, int c, size_t length);
#endif

#endif /* JOVSAL_SCAN_H */
