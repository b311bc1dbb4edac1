/*
 * vector_search.cpp -- SSE2 and AVX2 block kernels for the byte searches and
 * the run-time choice between them and the word-at-a-time search. The
 * kernels plug into the block-scanning driver (scan.h), which handles the
 * unaligned head and tail a byte at a time.
 */
#include "jovsal/sys.h"
#include "jovsal/vector.h"

#include "scan.h"
#include "simd.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JOVSAL_HAVE_X86_KERNELS 1
#else
#define JOVSAL_HAVE_X86_KERNELS 0
#endif

namespace {

#if JOVSAL_HAVE_X86_KERNELS
/*
 * Each kernel tests its blocks one after another, unrolled by 8, then 4,
 * then the last 1 to 3, and stops at the first block with a match: a block
 * after a match (or after the terminator of a search without a length) is
 * never read. A one-value form saves the second compare.
 */
#define JOVSAL_SCAN_GROUPS(TEST)                                                                   \
    while (blocks >= 8) {                                                                          \
        TEST(0) TEST(1) TEST(2) TEST(3) TEST(4) TEST(5) TEST(6) TEST(7) p += 8 * kBlock;           \
        blocks -= 8;                                                                               \
    }                                                                                              \
    if (blocks >= 4) {                                                                             \
        TEST(0) TEST(1) TEST(2) TEST(3) p += 4 * kBlock;                                           \
        blocks -= 4;                                                                               \
    }                                                                                              \
    while (blocks > 0) {                                                                           \
        TEST(0) p += kBlock;                                                                       \
        blocks--;                                                                                  \
    }                                                                                              \
    return nullptr;

__attribute__((target("sse2"))) JOVSAL_SCAN_OVERREAD const uint8_t *
blockSSE2(const uint8_t *p, size_t blocks, const JovScanNeedle *needle)
{
    constexpr size_t kBlock = 16;
    const __m128i cc = _mm_set1_epi8((char)needle->c);
    if (needle->c == needle->d) {
#define TEST1(i)                                                                                   \
    {                                                                                              \
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(p + (i) * kBlock));           \
        unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, cc));                        \
        if (mask != 0) {                                                                           \
            return p + (i) * kBlock + __builtin_ctz(mask);                                         \
        }                                                                                          \
    }
        JOVSAL_SCAN_GROUPS(TEST1)
#undef TEST1
    }
    const __m128i dd = _mm_set1_epi8((char)needle->d);
#define TEST2(i)                                                                                   \
    {                                                                                              \
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(p + (i) * kBlock));           \
        unsigned mask = (unsigned)_mm_movemask_epi8(                                               \
            _mm_or_si128(_mm_cmpeq_epi8(v, cc), _mm_cmpeq_epi8(v, dd)));                           \
        if (mask != 0) {                                                                           \
            return p + (i) * kBlock + __builtin_ctz(mask);                                         \
        }                                                                                          \
    }
    JOVSAL_SCAN_GROUPS(TEST2)
#undef TEST2
}

__attribute__((target("avx2"))) JOVSAL_SCAN_OVERREAD const uint8_t *
blockAVX2(const uint8_t *p, size_t blocks, const JovScanNeedle *needle)
{
    constexpr size_t kBlock = 32;
    const __m256i cc = _mm256_set1_epi8((char)needle->c);
    if (needle->c == needle->d) {
#define TEST1(i)                                                                                   \
    {                                                                                              \
        __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(p + (i) * kBlock));        \
        unsigned mask = (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cc));                  \
        if (mask != 0) {                                                                           \
            return p + (i) * kBlock + __builtin_ctz(mask);                                         \
        }                                                                                          \
    }
        JOVSAL_SCAN_GROUPS(TEST1)
#undef TEST1
    }
    const __m256i dd = _mm256_set1_epi8((char)needle->d);
#define TEST2(i)                                                                                   \
    {                                                                                              \
        __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(p + (i) * kBlock));        \
        unsigned mask = (unsigned)_mm256_movemask_epi8(                                            \
            _mm256_or_si256(_mm256_cmpeq_epi8(v, cc), _mm256_cmpeq_epi8(v, dd)));                  \
        if (mask != 0) {                                                                           \
            return p + (i) * kBlock + __builtin_ctz(mask);                                         \
        }                                                                                          \
    }
    JOVSAL_SCAN_GROUPS(TEST2)
#undef TEST2
}
#undef JOVSAL_SCAN_GROUPS
#endif

enum class Path { word, sse2, avx2 };

/* Which kernels this build has and this processor runs, decided once. */
struct Usable {
    bool sse2, avx2;
};

const Usable &usable()
{
    static const Usable answer = {JOVSAL_HAVE_X86_KERNELS && JovSys_hasSSE2(),
                                  JOVSAL_HAVE_X86_KERNELS && JovSys_hasAVX2()};
    return answer;
}

bool sse2Usable()
{
    return usable().sse2;
}

bool avx2Usable()
{
    return usable().avx2;
}

/* The best kernel for a search of this length (unbounded searches pass the
 * largest length). */
Path choose(size_t length)
{
    if (length >= 32 && avx2Usable()) {
        return Path::avx2;
    }
    if (length > 15 && sse2Usable()) {
        return Path::sse2;
    }
    return Path::word;
}

void *scan(Path path, const void *start, int c, int d, size_t length)
{
    const JovScanNeedle needle = {static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    const void *hit = nullptr;
    switch (path) {
#if JOVSAL_HAVE_X86_KERNELS
    case Path::avx2:
        hit = Jov_memscan(start, length, &needle, Jov_scanBytes2, blockAVX2, 32, 32);
        break;
    case Path::sse2:
        hit = Jov_memscan(start, length, &needle, Jov_scanBytes2, blockSSE2, 16, 16);
        break;
#endif
    default:
        hit = length == kJovScanUnbounded ? Jov_rawmemchr2(start, c, d) : Jov_memchr2(start, c, d, length);
        break;
    }
    return const_cast<void *>(hit);
}

bool isByte(int value)
{
    return (unsigned)value <= 255;
}

} // namespace

const char *JovSimd_searchPath(size_t length)
{
    switch (choose(length)) {
    case Path::avx2: return "avx2";
    case Path::sse2: return "sse2";
    default: return "word";
    }
}

void *Jov_memchr2AVX2(const void *start, int c, int d, size_t length)
{
    if (start == nullptr || length == 0 || !avx2Usable()) {
        return nullptr;
    }
    return scan(Path::avx2, start, c, d, length);
}

void *Jov_memchr2SSE2(const void *start, int c, int d, size_t length)
{
    if (start == nullptr || length == 0 || !sse2Usable()) {
        return nullptr;
    }
    return scan(Path::sse2, start, c, d, length);
}

void *Jov_memchr2Neon(const void *, int, int, size_t)
{
    return nullptr;
}

void *Jov_memchr2Simd(const void *start, int c, int d, size_t length)
{
    if (start == nullptr || length == 0) {
        return nullptr;
    }
    return scan(choose(length), start, c, d, length);
}

void *Jov_memchrSimd(const void *start, int c, size_t length)
{
    if (start == nullptr || length == 0 || !isByte(c)) {
        return nullptr;
    }
    return Jov_memchr2Simd(start, c, c, length);
}

void *Jov_rawmemchrSimd(const void *start, int c)
{
    if (start == nullptr || !isByte(c)) {
        return nullptr;
    }
    return scan(choose(kJovScanUnbounded), start, c, c, kJovScanUnbounded);
}

void *Jov_memchr2Checked(const void *start, int c, int d, size_t length)
{
    if (start == nullptr || length == 0 || (!isByte(c) && !isByte(d))) {
        return nullptr;
    }
    if (!isByte(c)) {
        c = d;
    } else if (!isByte(d)) {
        d = c;
    }
    return Jov_memchr2Simd(start, c, d, length);
}

void *Jov_rawmemchr2Checked(const void *start, int c, int d)
{
    if (start == nullptr || (!isByte(c) && !isByte(d))) {
        return nullptr;
    }
    if (!isByte(c)) {
        c = d;
    } else if (!isByte(d)) {
        d = c;
    }
    return scan(choose(kJovScanUnbounded), start, c, d, kJovScanUnbounded);
}

void *Jov_memrchrChecked(const void *start, int c, size_t length)
{
    if (start == nullptr || length == 0 || !isByte(c)) {
        return nullptr;
    }
    return Jov_memrchr(start, c, length);
}
