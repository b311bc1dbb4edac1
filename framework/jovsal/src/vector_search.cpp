/*
 * vector_search.cpp -- SSE2 and AVX2 block kernels for the byte searches and
 * the run-time choice between them and the word-at-a-time search. The
 * whole blocks of the middle go to the block kernels; the unaligned head and
 * tail are one masked aligned load each.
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
 * The vector drivers. The head is searched with one aligned load of the
 * block that holds the start, its bytes before the start masked off; the
 * whole blocks are tested four at a time from a four-block boundary, one
 * branch for the four (the matching block is then found among them): the
 * group is aligned to its size, so it never reaches into a page the search
 * would not have read, which matters to searches without a length whose match
 * is near the end of the last mapped page. The tail is one more aligned load with
 * the bytes past the end masked off. Every read stays inside an aligned block
 * that holds a byte of the range, so no read crosses into another page; a
 * byte-at-a-time head and tail cost more than the search itself on short
 * ranges. The length is first cut so the search does not run past the end of
 * the address space (unbounded searches).
 */
#define JOVSAL_MASKED_SCAN(kBlock, MASK, ANY4)                                                               \
    uintptr_t address = reinterpret_cast<uintptr_t>(s);                                                      \
    if (n > UINTPTR_MAX - address) {                                                                         \
        n = UINTPTR_MAX - address;                                                                           \
    }                                                                                                        \
    uintptr_t skip = address % (kBlock);                                                                     \
    const uint8_t *p = s - skip;                                                                             \
    uint64_t m = (uint64_t)(MASK(p)) >> skip;                                                                \
    size_t first = (kBlock)-skip;                                                                            \
    if (n < first) {                                                                                         \
        m &= ((uint64_t)1 << n) - 1;                                                                         \
    }                                                                                                        \
    if (m != 0) {                                                                                            \
        return s + __builtin_ctzll(m);                                                                       \
    }                                                                                                        \
    if (n <= first) {                                                                                        \
        return nullptr;                                                                                      \
    }                                                                                                        \
    p += (kBlock);                                                                                           \
    n -= first;                                                                                              \
    for (; n >= (kBlock) && reinterpret_cast<uintptr_t>(p) % (4 * (kBlock)) != 0;                            \
         p += (kBlock), n -= (kBlock)) {                                                                     \
        if ((m = (uint64_t)(MASK(p))) != 0) {                                                                \
            return p + __builtin_ctzll(m);                                                                   \
        }                                                                                                    \
    }                                                                                                        \
    while (n >= 4 * (kBlock)) {                                                                              \
        if (ANY4(p)) {                                                                                       \
            for (;; p += (kBlock)) {                                                                         \
                if ((m = (uint64_t)(MASK(p))) != 0) {                                                        \
                    return p + __builtin_ctzll(m);                                                           \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
        p += 4 * (kBlock);                                                                                   \
        n -= 4 * (kBlock);                                                                                   \
    }                                                                                                        \
    for (; n >= (kBlock); p += (kBlock), n -= (kBlock)) {                                                    \
        if ((m = (uint64_t)(MASK(p))) != 0) {                                                                \
            return p + __builtin_ctzll(m);                                                                   \
        }                                                                                                    \
    }                                                                                                        \
    if (n == 0) {                                                                                            \
        return nullptr;                                                                                      \
    }                                                                                                        \
    m = (uint64_t)(MASK(p)) & (((uint64_t)1 << n) - 1);                                                      \
    return m != 0 ? p + __builtin_ctzll(m) : nullptr;

template <bool kTwo>
__attribute__((target("sse2"))) JOVSAL_SCAN_OVERREAD const uint8_t *scanSSE2(const uint8_t *s, size_t n,
                                                                             const JovScanNeedle *needle)
{
    const __m128i cc = _mm_set1_epi8((char)needle->c);
    const __m128i dd = _mm_set1_epi8((char)needle->d);
    auto hit = [ cc, dd ](__m128i v) __attribute__((target("sse2")))
    {
        return kTwo ? _mm_or_si128(_mm_cmpeq_epi8(v, cc), _mm_cmpeq_epi8(v, dd)) : _mm_cmpeq_epi8(v, cc);
    };
#define HIT(q, i) hit(_mm_load_si128(reinterpret_cast<const __m128i *>(q) + (i)))
#define MASK(q) (unsigned)_mm_movemask_epi8(HIT(q, 0))
#define ANY4(q)                                                                                              \
    _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(HIT(q, 0), HIT(q, 1)), _mm_or_si128(HIT(q, 2), HIT(q, 3))))
    JOVSAL_MASKED_SCAN(16, MASK, ANY4)
#undef ANY4
#undef HIT
#undef MASK
}

template <bool kTwo>
__attribute__((target("avx2"))) JOVSAL_SCAN_OVERREAD const uint8_t *scanAVX2(const uint8_t *s, size_t n,
                                                                             const JovScanNeedle *needle)
{
    const __m256i cc = _mm256_set1_epi8((char)needle->c);
    const __m256i dd = _mm256_set1_epi8((char)needle->d);
    auto hit = [ cc, dd ](__m256i v) __attribute__((target("avx2")))
    {
        return kTwo ? _mm256_or_si256(_mm256_cmpeq_epi8(v, cc), _mm256_cmpeq_epi8(v, dd))
                    : _mm256_cmpeq_epi8(v, cc);
    };
#define HIT(q, i) hit(_mm256_load_si256(reinterpret_cast<const __m256i *>(q) + (i)))
#define MASK(q) (unsigned)_mm256_movemask_epi8(HIT(q, 0))
#define ANY4(q)                                                                                              \
    _mm256_movemask_epi8(                                                                                    \
        _mm256_or_si256(_mm256_or_si256(HIT(q, 0), HIT(q, 1)), _mm256_or_si256(HIT(q, 2), HIT(q, 3))))
    JOVSAL_MASKED_SCAN(32, MASK, ANY4)
#undef ANY4
#undef HIT
#undef MASK
}
#undef JOVSAL_MASKED_SCAN
#endif

} // namespace

#if JOVSAL_HAVE_X86_KERNELS
void *Jov_memchrSse2Blocks(const void *start, int c, size_t length)
{
    if (start == nullptr || length == 0) {
        return nullptr;
    }
    const JovScanNeedle needle = {static_cast<uint8_t>(c), static_cast<uint8_t>(c)};
    return const_cast<uint8_t *>(scanSSE2<false>(static_cast<const uint8_t *>(start), length, &needle));
}
#endif

namespace {

enum class Path { word, sse2, avx2 };

/* Which kernels this build has and this processor runs, decided once. */
struct Usable {
    bool sse2, avx2;
};

/* Asked once when the library loads: a search on the hot path then reads two
 * flags instead of going through a guarded local. A search that runs before
 * this initialiser (another library's) finds both false and takes the word
 * path, which gives the same answers. */
const Usable gUsable = {JOVSAL_HAVE_X86_KERNELS && JovSys_hasSSE2(),
                        JOVSAL_HAVE_X86_KERNELS &&JovSys_hasAVX2()};

inline const Usable &usable()
{
    return gUsable;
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

inline void *scan(Path path, const void *start, int c, int d, size_t length)
{
    const JovScanNeedle needle = {static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    const void *hit = nullptr;
    switch (path) {
#if JOVSAL_HAVE_X86_KERNELS
    case Path::avx2:
        hit = c == d ? scanAVX2<false>(static_cast<const uint8_t *>(start), length, &needle)
                     : scanAVX2<true>(static_cast<const uint8_t *>(start), length, &needle);
        break;
    case Path::sse2:
        hit = c == d ? scanSSE2<false>(static_cast<const uint8_t *>(start), length, &needle)
                     : scanSSE2<true>(static_cast<const uint8_t *>(start), length, &needle);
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
    case Path::avx2:
        return "avx2";
    case Path::sse2:
        return "sse2";
    default:
        return "word";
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

/* Jov_memchrSimd (in scan_simd.cpp, an assembly entry on x86-64) and the
 * search without a length run Jov_memchr's kernels (AVX-512, AVX2, SSE2 or
 * the word search, chosen for the processor), which take a null start and
 * length 0 themselves. Without a length the range runs to the end of the
 * address space: those kernels read nothing past the aligned vector (or
 * group) that holds the match, so they stop there as a search that knows its
 * match exists must. */
void *Jov_rawmemchrSimd(const void *start, int c)
{
    if (!isByte(c)) {
        return nullptr;
    }
    return Jov_memchr(start, c, kJovScanUnbounded);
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
