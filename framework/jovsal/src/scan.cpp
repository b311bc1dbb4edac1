/*
 * scan.cpp -- the block-scanning driver and the portable word-at-a-time
 * searches for one or two byte values. Vector kernels live elsewhere and reuse
 * the driver through scan.h.
 */
#include "scan.h"

namespace {

/* Aligned loads that may alias the caller's bytes. */
typedef uint64_t __attribute__((may_alias)) AliasWord64;
typedef uint32_t __attribute__((may_alias)) AliasWord32;

constexpr uint64_t kOnes64 = 0x0101010101010101ull;
constexpr uint64_t kHighs64 = 0x8080808080808080ull;
constexpr uint32_t kOnes32 = 0x01010101u;
constexpr uint32_t kHighs32 = 0x80808080u;

/*
 * Marks the zero bytes of x by their high bit. Bits above the lowest true
 * zero may be false alarms (borrows), so only the lowest mark is trusted;
 * on a little-endian machine that is the first byte in address order.
 */
inline uint64_t zeroMask64(uint64_t x)
{
    return (x - kOnes64) & ~x & kHighs64;
}

inline uint32_t zeroMask32(uint32_t x)
{
    return (x - kOnes32) & ~x & kHighs32;
}

/*
 * The word kernel: 8-byte blocks aligned to 8. For fewer than three words it
 * steps 4 bytes at a time with the 32-bit test. Reads whole aligned words, so
 * it may read past the logical end of a string inside the last word.
 */
JOVSAL_SCAN_OVERREAD
const uint8_t *scanWords2(const uint8_t *p, size_t blocks, const JovScanNeedle *needle)
{
    if (blocks < 3) {
        const uint32_t cc = needle->c * kOnes32;
        const uint32_t dd = needle->d * kOnes32;
        for (size_t i = 0; i < 2 * blocks; i++, p += 4) {
            uint32_t word = *reinterpret_cast<const AliasWord32 *>(p);
            uint32_t mask = zeroMask32(word ^ cc) | zeroMask32(word ^ dd);
            if (mask != 0) {
                return p + (__builtin_ctz(mask) >> 3);
            }
        }
        return nullptr;
    }
    const uint64_t cc = needle->c * kOnes64;
    const uint64_t dd = needle->d * kOnes64;
    for (size_t i = 0; i < blocks; i++, p += 8) {
        uint64_t word = *reinterpret_cast<const AliasWord64 *>(p);
        uint64_t mask = zeroMask64(word ^ cc) | zeroMask64(word ^ dd);
        if (mask != 0) {
            return p + (__builtin_ctzll(mask) >> 3);
        }
    }
    return nullptr;
}

} // namespace

const JovScanKernel jovScanWordKernel = {scanWords2, 8, 8};

const uint8_t *Jov_scanBytes2(const uint8_t *p, size_t n, const JovScanNeedle *needle)
{
    for (size_t i = 0; i < n; i++) {
        if (p[i] == needle->c || p[i] == needle->d) {
            return p + i;
        }
    }
    return nullptr;
}

const void *Jov_memscan(const void *start, size_t length, const JovScanNeedle *needle, JovScanByteProc byteProc,
                        JovScanBlockProc blockProc, size_t blockSize, size_t alignment)
{
    const auto *p = static_cast<const uint8_t *>(start);
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (length > UINTPTR_MAX - address) {
        length = UINTPTR_MAX - address;
    }
    if (blockProc != nullptr && blockSize > 1 && alignment > 0) {
        size_t head = (alignment - address % alignment) % alignment;
        if (length >= head && length - head >= blockSize) {
            if (head > 0) {
                if (const uint8_t *hit = byteProc(p, head, needle)) {
                    return hit;
                }
            }
            size_t blocks = (length - head) / blockSize;
            if (const uint8_t *hit = blockProc(p + head, blocks, needle)) {
                return hit;
            }
            size_t done = head + blocks * blockSize;
            return byteProc(p + done, length - done, needle);
        }
    }
    return byteProc(p, length, needle);
}

void *Jov_memchr2(const void *start, int c, int d, size_t length)
{
    if (start == nullptr || length == 0) {
        return nullptr;
    }
    const JovScanNeedle needle = {static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    const auto *p = static_cast<const uint8_t *>(start);
    const void *hit = length < 8 ? Jov_scanBytes2(p, length, &needle)
                                 : Jov_memscan(p, length, &needle, Jov_scanBytes2, jovScanWordKernel.block,
                                               jovScanWordKernel.blockSize, jovScanWordKernel.alignment);
    return const_cast<void *>(hit);
}

void *Jov_rawmemchr2(const void *start, int c, int d)
{
    if (start == nullptr) {
        return nullptr;
    }
    const JovScanNeedle needle = {static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    return const_cast<void *>(Jov_memscan(start, kJovScanUnbounded, &needle, Jov_scanBytes2,
                                          jovScanWordKernel.block, jovScanWordKernel.blockSize,
                                          jovScanWordKernel.alignment));
}

void *Jov_rawmemchr(const void *start, int c)
{
    return Jov_rawmemchr2(start, c, c);
}

void *Jov_memrchr(const void *start, int c, size_t length)
{
    if (start == nullptr) {
        return nullptr;
    }
    const auto *p = static_cast<const uint8_t *>(start);
    const uint8_t byte = static_cast<uint8_t>(c);
    while (length > 0) {
        length--;
        if (p[length] == byte) {
            return const_cast<uint8_t *>(p + length);
        }
    }
    return nullptr;
}
