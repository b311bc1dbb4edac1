/*
 * scan_simd.cpp -- the vector kernels behind Jov_strlen and Jov_memchr (SSE2
 * and AVX2) and the choice between them, made once per process. The two-value
 * searches and the search driver live in vector_search.cpp and scan.cpp.
 *
 * No load crosses a page: the first vector is read unaligned only when it
 * stays inside the start's page, every later load is aligned, and groups of 4
 * vectors are aligned to their size. Reads may go past the terminator or the
 * range's end inside that page; those bytes are masked off (and the kernels
 * are left alone by AddressSanitizer). valgrind gets the word search.
 */
#include "jovsal/sys.h"
#include "jovsal/text.h"

#include "scan.h"
#include "simd.h"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using StrlenProc = size_t (*)(const char *);
using MemchrProc = void *(*)(const void *, int, size_t);

size_t strlenWords(const char *text)
{
    return static_cast<size_t>(static_cast<const char *>(Jov_rawmemchr(text, 0)) - text);
}

void *memchrWords(const void *start, int c, size_t length)
{
    return Jov_memchr2(start, c, c, length);
}

#if defined(__x86_64__)

/*
 * The bodies of the kernels, written once for both widths. W is the vector
 * width; LOADU an unaligned load; MASK(v) the byte mask of the lanes of v
 * that match; FIND4(p) the offset of the first matching byte in the 4 * W
 * bytes at p (aligned to 4 * W), or -1. The first vector is read unaligned at
 * the start when it stays inside the page, else from the aligned address
 * below the start with the bytes before the start shifted out. Then four
 * aligned vectors one by one, then aligned groups of four.
 */
#define JOVSAL_FIRST_VECTOR(W, LOAD, LOADU, MASK, from)                                            \
    uintptr_t address = reinterpret_cast<uintptr_t>(from);                                         \
    uint64_t m;                                                                                    \
    if ((address & 4095) <= 4096 - W) {                                                            \
        m = MASK(LOADU(from));                                                                     \
    } else {                                                                                       \
        m = uint64_t(MASK(LOAD(address & ~uintptr_t(W - 1)))) >> (address & (W - 1));             \
    }

#define JOVSAL_STRLEN_BODY(W, LOAD, LOADU, MASK, FIND4)                                            \
    JOVSAL_FIRST_VECTOR(W, LOAD, LOADU, MASK, text)                                                \
    if (m != 0) {                                                                                  \
        return size_t(__builtin_ctzll(m));                                                         \
    }                                                                                              \
    const char *p = reinterpret_cast<const char *>((address & ~uintptr_t(W - 1)) + W);             \
    JOVSAL_STRLEN_REST(W, LOAD, MASK, FIND4)

/* From the aligned vector p on, every byte before it (from text) known not to
 * be the terminator: four aligned vectors one by one, then aligned groups. */
#define JOVSAL_STRLEN_REST(W, LOAD, MASK, FIND4)                                                   \
    for (int i = 0; i < 4; i++, p += W) {                                                          \
        uint64_t r = MASK(LOAD(p));                                                                \
        if (r != 0) {                                                                              \
            return size_t(p - text) + size_t(__builtin_ctzll(r));                                  \
        }                                                                                          \
    }                                                                                              \
    p = reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4 * W - 1));    \
    for (;; p += 4 * W) {                                                                          \
        int64_t at = FIND4(p);                                                                     \
        if (__builtin_expect(at >= 0, 0)) {                                                        \
            return size_t(p - text) + size_t(at);                                                  \
        }                                                                                          \
    }

/* Positions are compared as addresses (integers): a huge length is cut at
 * the end of the address space, where no pointer may point. */
#define JOVSAL_MEMCHR_BODY(W, LOAD, LOADU, MASK, FIND4)                                            \
    if (start == nullptr || length == 0) {                                                         \
        return nullptr;                                                                            \
    }                                                                                              \
    const uint8_t *s = static_cast<const uint8_t *>(start);                                        \
    JOVSAL_FIRST_VECTOR(W, LOAD, LOADU, MASK, s)                                                   \
    if (length < W) {                                                                              \
        m &= (uint64_t(1) << length) - 1;                                                          \
    }                                                                                              \
    if (m != 0) {                                                                                  \
        return const_cast<uint8_t *>(s + __builtin_ctzll(m));                                      \
    }                                                                                              \
    const uintptr_t end = length > UINTPTR_MAX - address ? UINTPTR_MAX : address + length;         \
    uintptr_t p = (address & ~uintptr_t(W - 1)) + W;                                               \
    JOVSAL_MEMCHR_REST(W, LOAD, MASK, FIND4)

/* From the aligned vector p on, no hit before it (from the start) and end the
 * cut end of the range: four aligned vectors one by one, then aligned groups. */
#define JOVSAL_MEMCHR_REST(W, LOAD, MASK, FIND4)                                                   \
    for (int i = 0; i < 4; i++, p += W) {                                                          \
        if (p >= end) {                                                                            \
            return nullptr;                                                                        \
        }                                                                                          \
        uint64_t r = MASK(LOAD(p));                                                                \
        if (r != 0) {                                                                              \
            uintptr_t hit = p + __builtin_ctzll(r);                                                \
            return hit < end ? reinterpret_cast<void *>(hit) : nullptr;                            \
        }                                                                                          \
    }                                                                                              \
    /* Aligned groups, the last one possibly past the end (same page). The                         \
     * group count is taken once, so the loop keeps one exit test and never                       \
     * steps past the last group (no overflow at the top of the space). */                         \
    p &= ~uintptr_t(4 * W - 1);                                                                    \
    if (p >= end) {                                                                                \
        return nullptr;                                                                            \
    }                                                                                              \
    for (uintptr_t groups = (end - p - 1) / (4 * W) + 1;; p += 4 * W) {                            \
        int64_t at = FIND4(p);                                                                     \
        if (__builtin_expect(at >= 0, 0)) {                                                        \
            uintptr_t hit = p + uintptr_t(at);                                                     \
            return hit < end ? reinterpret_cast<void *>(hit) : nullptr;                            \
        }                                                                                          \
        if (--groups == 0) {                                                                       \
            return nullptr;                                                                        \
        }                                                                                          \
    }

#define SSE2_LOAD(p) _mm_load_si128(reinterpret_cast<const __m128i *>(p))
#define SSE2_LOADU(p) _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))
#define AVX2_LOAD(p) _mm256_load_si256(reinterpret_cast<const __m256i *>(p))
#define AVX2_LOADU(p) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))

/* Per width: the mask of lanes equal to the needle vector, and the first
 * match in four aligned vectors (one test for the four, then the masks). */
JOVSAL_SCAN_OVERREAD inline uint32_t sse2Mask(__m128i v, __m128i needle)
{
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
}

JOVSAL_SCAN_OVERREAD inline int64_t sse2Find4(const void *at, __m128i needle)
{
    const uint8_t *p = static_cast<const uint8_t *>(at);
    __m128i e0 = _mm_cmpeq_epi8(SSE2_LOAD(p), needle), e1 = _mm_cmpeq_epi8(SSE2_LOAD(p + 16), needle);
    __m128i e2 = _mm_cmpeq_epi8(SSE2_LOAD(p + 32), needle), e3 = _mm_cmpeq_epi8(SSE2_LOAD(p + 48), needle);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3))) == 0) {
        return -1;
    }
    uint64_t m = uint64_t(uint32_t(_mm_movemask_epi8(e0))) | uint64_t(uint32_t(_mm_movemask_epi8(e1))) << 16 |
                 uint64_t(uint32_t(_mm_movemask_epi8(e2))) << 32 | uint64_t(uint32_t(_mm_movemask_epi8(e3))) << 48;
    return __builtin_ctzll(m);
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD inline uint32_t avx2Mask(__m256i v, __m256i needle)
{
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, needle)));
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD inline int64_t avx2Find4(const void *at, __m256i needle)
{
    const uint8_t *p = static_cast<const uint8_t *>(at);
    __m256i e0 = _mm256_cmpeq_epi8(AVX2_LOAD(p), needle), e1 = _mm256_cmpeq_epi8(AVX2_LOAD(p + 32), needle);
    __m256i e2 = _mm256_cmpeq_epi8(AVX2_LOAD(p + 64), needle), e3 = _mm256_cmpeq_epi8(AVX2_LOAD(p + 96), needle);
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3))) == 0) {
        return -1;
    }
    uint64_t low = uint64_t(uint32_t(_mm256_movemask_epi8(e0))) | uint64_t(uint32_t(_mm256_movemask_epi8(e1))) << 32;
    if (low != 0) {
        return __builtin_ctzll(low);
    }
    uint64_t high = uint64_t(uint32_t(_mm256_movemask_epi8(e2))) | uint64_t(uint32_t(_mm256_movemask_epi8(e3))) << 32;
    return 64 + __builtin_ctzll(high);
}

#define SSE2_MASK(v) sse2Mask((v), needle)
#define SSE2_FIND4(p) sse2Find4(reinterpret_cast<const void *>(p), needle)
#define AVX2_MASK(v) avx2Mask((v), needle)
#define AVX2_FIND4(p) avx2Find4(reinterpret_cast<const void *>(p), needle)

JOVSAL_SCAN_OVERREAD size_t strlenSse2(const char *text)
{
    const __m128i needle = _mm_setzero_si128();
    JOVSAL_STRLEN_BODY(16, SSE2_LOAD, SSE2_LOADU, SSE2_MASK, SSE2_FIND4)
}

JOVSAL_SCAN_OVERREAD void *memchrSse2(const void *start, int c, size_t length)
{
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    JOVSAL_MEMCHR_BODY(16, SSE2_LOAD, SSE2_LOADU, SSE2_MASK, SSE2_FIND4)
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD size_t strlenAvx2(const char *text)
{
    const __m256i needle = _mm256_setzero_si256();
    JOVSAL_STRLEN_BODY(32, AVX2_LOAD, AVX2_LOADU, AVX2_MASK, AVX2_FIND4)
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD void *memchrAvx2(const void *start, int c, size_t length)
{
    const __m256i needle = _mm256_set1_epi8(static_cast<char>(c));
    JOVSAL_MEMCHR_BODY(32, AVX2_LOAD, AVX2_LOADU, AVX2_MASK, AVX2_FIND4)
}

/* The continuations behind the entries' inline head: the first 32 bytes are
 * known to hold no hit (and, for memchr, the length to exceed 32), so the
 * search goes on at the aligned vector that holds byte 32. */
#define JOVSAL_STRLEN_TAIL(W, LOAD, MASK, FIND4)                                                   \
    const char *p = reinterpret_cast<const char *>((reinterpret_cast<uintptr_t>(text) + 32) & ~uintptr_t(W - 1)); \
    JOVSAL_STRLEN_REST(W, LOAD, MASK, FIND4)

#define JOVSAL_MEMCHR_TAIL(W, LOAD, MASK, FIND4)                                                   \
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);                                  \
    const uintptr_t end = length > UINTPTR_MAX - address ? UINTPTR_MAX : address + length;         \
    uintptr_t p = (address + 32) & ~uintptr_t(W - 1);                                              \
    JOVSAL_MEMCHR_REST(W, LOAD, MASK, FIND4)

JOVSAL_SCAN_OVERREAD size_t strlenSse2Tail(const char *text)
{
    const __m128i needle = _mm_setzero_si128();
    JOVSAL_STRLEN_TAIL(16, SSE2_LOAD, SSE2_MASK, SSE2_FIND4)
}

JOVSAL_SCAN_OVERREAD void *memchrSse2Tail(const void *start, int c, size_t length)
{
    const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
    JOVSAL_MEMCHR_TAIL(16, SSE2_LOAD, SSE2_MASK, SSE2_FIND4)
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD size_t strlenAvx2Tail(const char *text)
{
    const __m256i needle = _mm256_setzero_si256();
    JOVSAL_STRLEN_TAIL(32, AVX2_LOAD, AVX2_MASK, AVX2_FIND4)
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD void *memchrAvx2Tail(const void *start, int c, size_t length)
{
    const __m256i needle = _mm256_set1_epi8(static_cast<char>(c));
    JOVSAL_MEMCHR_TAIL(32, AVX2_LOAD, AVX2_MASK, AVX2_FIND4)
}

#endif

/* The kernels for this processor: AVX2, else SSE2 (every x86-64), else the
 * word search. Under valgrind the word search, whose partial aligned words
 * valgrind follows byte by byte. */
struct Kernels {
    StrlenProc strlenProc;
    MemchrProc memchrProc;
    StrlenProc strlenTail;
    MemchrProc memchrTail;
};

Kernels choose()
{
#if defined(__x86_64__)
    if (!JovSys_valgrind()) {
        if (JovSys_hasAVX2()) {
            return {strlenAvx2, memchrAvx2, strlenAvx2Tail, memchrAvx2Tail};
        }
        if (JovSys_hasSSE2()) {
            return {strlenSse2, memchrSse2, strlenSse2Tail, memchrSse2Tail};
        }
    }
#endif
    return {strlenWords, memchrWords, strlenWords, memchrWords};
}

/* Each entry starts at a resolver that picks the kernel on the first call and
 * stores it, so later calls go straight to it (no check per call). */
size_t strlenFirst(const char *text);
void *memchrFirst(const void *start, int c, size_t length);
std::atomic<StrlenProc> strlenEntry{strlenFirst};
std::atomic<MemchrProc> memchrEntry{memchrFirst};
/* The continuations; until stored, the resolvers (which search the whole
 * text, so a thread that sees the head switched on first stays right). */
std::atomic<StrlenProc> strlenTailEntry{strlenFirst};
std::atomic<MemchrProc> memchrTailEntry{memchrFirst};
/* Set once a vector kernel is chosen: the entries then answer short texts
 * with one inline SSE2 compare, without the call to the kernel. */
std::atomic<bool> vectorHead{false};

size_t strlenFirst(const char *text)
{
    Kernels kernels = choose();
    StrlenProc proc = kernels.strlenProc;
    strlenTailEntry.store(kernels.strlenTail, std::memory_order_relaxed);
    vectorHead.store(proc != strlenWords, std::memory_order_relaxed);
    strlenEntry.store(proc, std::memory_order_relaxed);
    return proc(text);
}

void *memchrFirst(const void *start, int c, size_t length)
{
    Kernels kernels = choose();
    MemchrProc proc = kernels.memchrProc;
    memchrTailEntry.store(kernels.memchrTail, std::memory_order_relaxed);
    vectorHead.store(proc != memchrWords, std::memory_order_relaxed);
    memchrEntry.store(proc, std::memory_order_relaxed);
    return proc(start, c, length);
}

} // namespace

JOVSAL_SCAN_OVERREAD size_t Jov_strlen(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
#if defined(__x86_64__)
    /* The first 32 bytes, when they lie in one page. */
    if (vectorHead.load(std::memory_order_relaxed) && (reinterpret_cast<uintptr_t>(text) & 4095) <= 4096 - 32) {
        const __m128i zero = _mm_setzero_si128();
        uint32_t m = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(SSE2_LOADU(text), zero))) |
                     uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(SSE2_LOADU(text + 16), zero))) << 16;
        if (m != 0) {
            return size_t(__builtin_ctz(m));
        }
        return strlenTailEntry.load(std::memory_order_relaxed)(text);
    }
#endif
    return strlenEntry.load(std::memory_order_relaxed)(text);
}

JOVSAL_SCAN_OVERREAD void *Jov_memchr(const void *start, int c, size_t length)
{
#if defined(__x86_64__)
    /* The first 32 bytes, when they lie in one page: two compares, masked to
     * a shorter length; a longer search goes on past them. */
    uintptr_t address = reinterpret_cast<uintptr_t>(start);
    if (length != 0 && start != nullptr && vectorHead.load(std::memory_order_relaxed) &&
        (address & 4095) <= 4096 - 32) {
        const auto *s = static_cast<const uint8_t *>(start);
        const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
        uint64_t m = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(SSE2_LOADU(s), needle)))) |
                     uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(SSE2_LOADU(s + 16), needle)))) << 16;
        if (length < 32) {
            m &= (uint64_t(1) << length) - 1;
        }
        if (m != 0) {
            return const_cast<uint8_t *>(s + __builtin_ctzll(m));
        }
        return length <= 32 ? nullptr : memchrTailEntry.load(std::memory_order_relaxed)(start, c, length);
    }
#endif
    return memchrEntry.load(std::memory_order_relaxed)(start, c, length);
}

const char *JovSimd_scanPath(void)
{
    Kernels kernels = choose();
#if defined(__x86_64__)
    if (kernels.strlenProc == strlenAvx2) {
        return "avx2";
    }
    if (kernels.strlenProc == strlenSse2) {
        return "sse2";
    }
#endif
    return "word";
}
