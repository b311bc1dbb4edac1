/*
 * scan_simd.cpp -- the vector kernels behind Jov_strlen and Jov_memchr (SSE2
 * and AVX2, the AVX2 memchr and strlen and both AVX-512 kernels in assembly) and the
 * choice between them, made once per process. The two-value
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
#include "jovsal/vector.h"

#include "hash_cpu.h"
#include "scan.h"
#include "simd.h"

#include <atomic>
#include <string.h>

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
 * width; LOAD an aligned load, LOADU an unaligned one; MASK(v) the byte mask
 * of the lanes of v that match. Per width, FIND4(p) gives the offset of the
 * first match in the 4 * W bytes at p (aligned to 4 * W), or -1; LAST4(p, n)
 * the first match in the n bytes (1 to 4 * W) at the aligned p, or -1, read
 * a vector at a time (none after a match, none past the n bytes).
 *
 * The first vector is read unaligned at the start when it stays inside the
 * start's page, else from the aligned address below the start with the bytes
 * before the start shifted out (it then covers only the rest of the page).
 */
#define JOVSAL_FIRST_VECTOR(W, LOAD, LOADU, MASK, from)                                            \
    uintptr_t address = reinterpret_cast<uintptr_t>(from);                                         \
    uint64_t m;                                                                                    \
    if (__builtin_expect((address & 4095) <= 4096 - W, 1)) {                                       \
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
 * be the terminator: four aligned vectors one by one, then groups of four
 * aligned to their size (so a group never crosses a page). */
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

/* The first vector answers a range it covers (without a branch on the hit);
 * a longer range goes on at the aligned vector after it. Positions are
 * compared as addresses (integers): a huge length is cut at the end of the
 * address space. */
#define JOVSAL_MEMCHR_BODY(W, LOAD, LOADU, MASK, FIND4, LAST4)                                     \
    if (start == nullptr || length == 0) {                                                         \
        return nullptr;                                                                            \
    }                                                                                              \
    const uint8_t *s = static_cast<const uint8_t *>(start);                                        \
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);                                  \
    uint64_t m;                                                                                    \
    if (__builtin_expect((address & 4095) <= 4096 - W, 1)) {                                       \
        m = MASK(LOADU(s));                                                                        \
        if (length <= W) {                                                                         \
            goto bounded;                                                                          \
        }                                                                                          \
    } else {                                                                                       \
        /* Shifted, the vector covers only the rest of the page. */                                \
        m = uint64_t(MASK(LOAD(address & ~uintptr_t(W - 1)))) >> (address & (W - 1));             \
        if (length <= W - (address & (W - 1))) {                                                   \
            goto bounded;                                                                          \
        }                                                                                          \
    }                                                                                              \
    if (m != 0) {                                                                                  \
        return const_cast<uint8_t *>(s + __builtin_ctzll(m));                                      \
    }                                                                                              \
    {                                                                                              \
        const uintptr_t end = length > UINTPTR_MAX - address ? UINTPTR_MAX : address + length;     \
        uintptr_t p = (address & ~uintptr_t(W - 1)) + W;                                           \
        JOVSAL_MEMCHR_REST(W, LOAD, MASK, FIND4, LAST4)                                            \
    }                                                                                              \
bounded:                                                                                           \
    /* The bit above the vector's stands for "none": its index, W, is at                          \
     * or past the length. */                                                                      \
    size_t at = size_t(__builtin_ctzll(m | uint64_t(1) << W));                                     \
    return at < length ? const_cast<uint8_t *>(s + at) : nullptr;

/* From the aligned vector p (below end) on, no hit before it. Only aligned
 * vectors checked one by one and groups of four aligned to their size are
 * read, so no load reaches past the page of the first match even when the
 * range runs on past readable memory (strnlen asks for that). A range of up
 * to 4 * W bytes ends with LAST4, a vector at a time. A longer one takes
 * vectors up to the group alignment, then whole groups while more than a
 * group is left (the first one inline for the mid sizes, the rest in a loop
 * whose count is taken once: one exit test, p never passes end, nothing
 * overflows at the top of the address space), and ends with the aligned group
 * that holds the last byte. */
#define JOVSAL_MEMCHR_REST(W, LOAD, MASK, FIND4, LAST4)                                            \
    if (end - p > 4 * W) {                                                                         \
        for (; (p & (4 * W - 1)) != 0; p += W) {                                                   \
            uint64_t r = MASK(LOAD(p));                                                            \
            if (r != 0) {                                                                          \
                return reinterpret_cast<void *>(p + __builtin_ctzll(r));                           \
            }                                                                                      \
        }                                                                                          \
        if (__builtin_expect(end - p > 4 * W, 1)) {                                                \
            int64_t at = FIND4(p);                                                                 \
            if (__builtin_expect(at >= 0, 0)) {                                                    \
                return reinterpret_cast<void *>(p + uintptr_t(at));                               \
            }                                                                                      \
            p += 4 * W;                                                                            \
            if (__builtin_expect(end - p > 4 * W, 0)) {                                            \
                uintptr_t groups = (end - p - 1) / (4 * W);                                        \
                do {                                                                               \
                    at = FIND4(p);                                                                 \
                    if (__builtin_expect(at >= 0, 0)) {                                            \
                        return reinterpret_cast<void *>(p + uintptr_t(at));                       \
                    }                                                                              \
                    p += 4 * W;                                                                    \
                } while (--groups != 0);                                                           \
            }                                                                                      \
        }                                                                                          \
        int64_t at = FIND4(p);                                                                     \
        uintptr_t hit = p + uintptr_t(at);                                                         \
        return at >= 0 && hit < end ? reinterpret_cast<void *>(hit) : nullptr;                     \
    }                                                                                              \
    int64_t at = LAST4(p, end - p);                                                                \
    return at >= 0 ? reinterpret_cast<void *>(p + uintptr_t(at)) : nullptr;

#define SSE2_LOAD(p) _mm_load_si128(reinterpret_cast<const __m128i *>(p))
#define SSE2_LOADU(p) _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))
#define AVX2_LOAD(p) _mm256_load_si256(reinterpret_cast<const __m256i *>(p))
#define AVX2_LOADU(p) _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))

/* Per width: the mask of lanes equal to the needle vector; the first match in
 * four aligned vectors (one test for the four, then the masks); the first
 * match in the n bytes at an aligned vector, a vector at a time. */
JOVSAL_SCAN_OVERREAD inline uint32_t sse2Mask(__m128i v, __m128i needle)
{
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
}

JOVSAL_SCAN_OVERREAD inline int64_t sse2Find4(const void *at, __m128i needle)
{
    const uint8_t *p = static_cast<const uint8_t *>(at);
    __m128i e0 = _mm_cmpeq_epi8(SSE2_LOAD(p), needle), e1 = _mm_cmpeq_epi8(SSE2_LOAD(p + 16), needle);
    __m128i e2 = _mm_cmpeq_epi8(SSE2_LOAD(p + 32), needle), e3 = _mm_cmpeq_epi8(SSE2_LOAD(p + 48), needle);
    if (__builtin_expect(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3))) == 0, 1)) {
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
    if (__builtin_expect(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(e0, e1), _mm256_or_si256(e2, e3))) == 0, 1)) {
        return -1;
    }
    uint64_t low = uint64_t(uint32_t(_mm256_movemask_epi8(e0))) | uint64_t(uint32_t(_mm256_movemask_epi8(e1))) << 32;
    if (low != 0) {
        return __builtin_ctzll(low);
    }
    uint64_t high = uint64_t(uint32_t(_mm256_movemask_epi8(e2))) | uint64_t(uint32_t(_mm256_movemask_epi8(e3))) << 32;
    return 64 + __builtin_ctzll(high);
}

/* A vector at a time, the last one's mask cut to the bytes left. */
__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD inline int64_t avx2Last4(const void *at, uintptr_t n, __m256i needle)
{
    const uint8_t *p = static_cast<const uint8_t *>(at);
    for (uintptr_t i = 0;; i += 32) {
        uint64_t m = avx2Mask(AVX2_LOAD(p + i), needle);
        if (n - i <= 32) {
            m &= ~uint64_t(0) >> (64 - (n - i));
            return m != 0 ? int64_t(i) + __builtin_ctzll(m) : -1;
        }
        if (m != 0) {
            return int64_t(i) + __builtin_ctzll(m);
        }
    }
}

#define SSE2_MASK(v) sse2Mask((v), needle)
#define SSE2_FIND4(p) sse2Find4(reinterpret_cast<const void *>(p), needle)
#define AVX2_MASK(v) avx2Mask((v), needle)
#define AVX2_FIND4(p) avx2Find4(reinterpret_cast<const void *>(p), needle)
#define AVX2_LAST4(p, n) avx2Last4(reinterpret_cast<const void *>(p), (n), needle)

JOVSAL_SCAN_OVERREAD size_t strlenSse2(const char *text)
{
    const __m128i needle = _mm_setzero_si128();
    JOVSAL_STRLEN_BODY(16, SSE2_LOAD, SSE2_LOADU, SSE2_MASK, SSE2_FIND4)
}

/* The SSE2 memchr behind Jov_memchr's inline head: the block driver of the
 * byte searches (vector_search.cpp). A kernel built from the macros above
 * like the AVX2 one was measured 1.4 times slower from 512 bytes on (AMD
 * Zen 5 with AVX2 hidden), for no reason found in its loop. */
void *memchrSse2(const void *start, int c, size_t length)
{
    return Jov_memchrSse2Blocks(start, c, length);
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD size_t strlenAvx2(const char *text)
{
    const __m256i needle = _mm256_setzero_si256();
    JOVSAL_STRLEN_BODY(32, AVX2_LOAD, AVX2_LOADU, AVX2_MASK, AVX2_FIND4)
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD void *memchrAvx2(const void *start, int c, size_t length)
{
    const __m256i needle = _mm256_set1_epi8(static_cast<char>(c));
    JOVSAL_MEMCHR_BODY(32, AVX2_LOAD, AVX2_LOADU, AVX2_MASK, AVX2_FIND4, AVX2_LAST4)
}

/* The continuation behind Jov_strlen's inline head: the first 32 bytes are
 * known to hold no terminator, so the search goes on at the aligned vector
 * that holds byte 32. */
#define JOVSAL_STRLEN_TAIL(W, LOAD, MASK, FIND4)                                                   \
    const char *p = reinterpret_cast<const char *>((reinterpret_cast<uintptr_t>(text) + 32) & ~uintptr_t(W - 1)); \
    JOVSAL_STRLEN_REST(W, LOAD, MASK, FIND4)

JOVSAL_SCAN_OVERREAD size_t strlenSse2Tail(const char *text)
{
    const __m128i needle = _mm_setzero_si128();
    JOVSAL_STRLEN_TAIL(16, SSE2_LOAD, SSE2_MASK, SSE2_FIND4)
}

__attribute__((target("avx2,bmi"))) JOVSAL_SCAN_OVERREAD size_t strlenAvx2Tail(const char *text)
{
    const __m256i needle = _mm256_setzero_si256();
    JOVSAL_STRLEN_TAIL(32, AVX2_LOAD, AVX2_MASK, AVX2_FIND4)
}

} // namespace

/*
 * The AVX2 memchr kernel in assembly (with BMI2). Same reads as the other
 * kernels: the first vector unaligned when it stays in its page
 * (else the aligned one below, shifted), every later load an aligned vector.
 * Up to five vectors after the first are read one by one, the one holding the
 * last byte cut to it; a longer range goes on in groups of four aligned to
 * their size, two groups at a time (aligned to 256) while both lie below
 * the end, and ends like a short one.
 *
 *   rdi start, esi byte, rdx length; rcx the aligned vector p, rdx then the
 *   bytes left from p to the end (the end saturated at the top of the address
 *   space), r8 the end, r9 the end less two groups, eax a vector's match
 *   mask.
 */
#if defined(__CET__) && (__CET__ & 1)
#define JOVSAL_MC_BRANCH_TARGETS "1"
#else
#define JOVSAL_MC_BRANCH_TARGETS "0"
#endif
/* With indirect-branch tracking compiled in, each kernel starts with endbr64
 * (they are called through function pointers). */
asm("    .set .Ljovsal_mc_endbr, " JOVSAL_MC_BRANCH_TARGETS "\n" R"(
    /* eax = the match mask of the 32 bytes at \off(\base) */
    .macro jovsal_mc_mask off, base
    vpcmpeqb \off(\base), %ymm0, %ymm1
    vpmovmskb %ymm1, %eax
    .endm

    .macro jovsal_mc_ret
    vzeroupper
    ret
    .endm

    /* The 128 bytes at the aligned rcx against the byte in ymm0 (VEX):
     * the four vectors' compares in ymm1-ymm4, eax = the mask of their OR. */
    .macro jovsal_mc_group
    vpcmpeqb (%rcx), %ymm0, %ymm1
    vpcmpeqb 32(%rcx), %ymm0, %ymm2
    vpcmpeqb 64(%rcx), %ymm0, %ymm3
    vpcmpeqb 96(%rcx), %ymm0, %ymm4
    vpor %ymm1, %ymm2, %ymm5
    vpor %ymm3, %ymm4, %ymm6
    vpor %ymm5, %ymm6, %ymm6
    vpmovmskb %ymm6, %eax
    .endm

    /* After a group with a match: rcx moved to its first vector with one,
     * eax that vector's mask. */
    .macro jovsal_mc_groupFirst
    vpmovmskb %ymm1, %eax
    test %eax, %eax
    jnz 1f
    vpmovmskb %ymm2, %eax
    add $32, %rcx
    test %eax, %eax
    jnz 1f
    vpmovmskb %ymm3, %eax
    add $32, %rcx
    test %eax, %eax
    jnz 1f
    vpmovmskb %ymm4, %eax
    add $32, %rcx
1:
    .endm

    .macro jovsal_mc_kernel name
    .pushsection .text.\name,"ax",@progbits
    .p2align 6
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    .cfi_startproc
    .if .Ljovsal_mc_endbr
    endbr64
    .endif
    test %rdx, %rdx
    jz .Lmc_none\@
    test %rdi, %rdi
    jz .Lmc_none\@
    vmovd %esi, %xmm0
    vpbroadcastb %xmm0, %ymm0
    mov %edi, %eax
    and $4095, %eax
    cmp $4096 - 32, %eax
    ja .Lmc_cross\@
    jovsal_mc_mask 0, %rdi
    cmp $32, %rdx
    jbe .Lmc_bounded\@
.Lmc_first\@:
    test %eax, %eax
    jnz .Lmc_atStart\@
    mov %rdi, %r8
    add %rdx, %r8
    sbb %rax, %rax
    or %rax, %r8
    mov %rdi, %rcx
    and $-32, %rcx
    add $32, %rcx
    mov %r8, %rdx
    sub %rcx, %rdx
    cmp $128, %rdx
    ja .Lmc_more\@
    /* 1 to 128 bytes left from the aligned rcx: a vector at a time, the one
     * holding the last byte cut to it (bzhi), none read past it. A range
     * that ends here runs no taken branch before it. */
.Lmc_tail\@:
    jovsal_mc_mask 0, %rcx
    cmp $32, %rdx
    jbe .Lmc_cut0\@
    test %eax, %eax
    jnz .Lmc_at0\@
    jovsal_mc_mask 32, %rcx
    cmp $64, %rdx
    jbe .Lmc_cut1\@
    test %eax, %eax
    jnz .Lmc_at1\@
    jovsal_mc_mask 64, %rcx
    cmp $96, %rdx
    jbe .Lmc_cut2\@
    test %eax, %eax
    jnz .Lmc_at2\@
    jovsal_mc_mask 96, %rcx
    sub $96, %edx
    bzhi %edx, %eax, %eax
    jz .Lmc_none\@
    jmp .Lmc_at3\@
.Lmc_cut2\@:
    sub $64, %edx
    bzhi %edx, %eax, %eax
    jz .Lmc_none\@
    jmp .Lmc_at2\@
.Lmc_cut1\@:
    sub $32, %edx
    bzhi %edx, %eax, %eax
    jz .Lmc_none\@
    jmp .Lmc_at1\@
.Lmc_cut0\@:
    bzhi %edx, %eax, %eax
    jz .Lmc_none\@
.Lmc_at0\@:
    tzcnt %eax, %eax
    add %rcx, %rax
    jovsal_mc_ret
.Lmc_at1\@:
    tzcnt %eax, %eax
    lea 32(%rcx, %rax), %rax
    jovsal_mc_ret
.Lmc_at2\@:
    tzcnt %eax, %eax
    lea 64(%rcx, %rax), %rax
    jovsal_mc_ret
.Lmc_at3\@:
    tzcnt %eax, %eax
    lea 96(%rcx, %rax), %rax
    jovsal_mc_ret
.Lmc_atStart\@:
    tzcnt %eax, %eax
    add %rdi, %rax
    jovsal_mc_ret
    /* The four vectors after the first one (all in the range): as one
     * group with one test when they lie in rcx's page, else one by one (a
     * range that runs on past readable memory reads no page past the
     * match). */
.Lmc_more\@:
    mov %ecx, %eax
    and $4095, %eax
    cmp $4096 - 128, %eax
    ja .Lmc_one\@
    jovsal_mc_group
    test %eax, %eax
    jnz .Lmc_groupHit\@
.Lmc_four\@:
    sub $-128, %rcx
    add $-128, %rdx
    cmp $128, %rdx
    ja .Lmc_long\@
    jmp .Lmc_tail\@
.Lmc_one\@:
    jovsal_mc_mask 0, %rcx
    test %eax, %eax
    jnz .Lmc_at0\@
    jovsal_mc_mask 32, %rcx
    test %eax, %eax
    jnz .Lmc_at1\@
    jovsal_mc_mask 64, %rcx
    test %eax, %eax
    jnz .Lmc_at2\@
    jovsal_mc_mask 96, %rcx
    test %eax, %eax
    jnz .Lmc_at3\@
    jmp .Lmc_four\@
    /* A range the first vector covers: its mask cut to the length (at most
     * 32). */
.Lmc_bounded\@:
    bzhi %edx, %eax, %eax
    jz .Lmc_none\@
    jmp .Lmc_atStart\@
.Lmc_none\@:
    xor %eax, %eax
    jovsal_mc_ret
    /* The first 32 bytes would cross into the next page: the aligned vector
     * below the start, shifted so that bit 0 is the start (shrx takes the
     * count modulo 32); it covers 32 - (start mod 32) bytes. */
.Lmc_cross\@:
    mov %rdi, %rcx
    and $-32, %rcx
    jovsal_mc_mask 0, %rcx
    shrx %edi, %eax, %eax
    mov %edi, %ecx
    and $31, %ecx
    neg %ecx
    add $32, %ecx
    cmp %rcx, %rdx
    jbe .Lmc_bounded\@
    jmp .Lmc_first\@
    /* More than four vectors left after the first five: from the group
     * of four aligned to 128 bytes that holds rcx (its bytes before rcx
     * were read already), that group alone when it is not aligned to 256,
     * then rounds of two groups aligned to 256 while more than two are
     * left, with one OR of their eight compares and one byte mask (r9 the
     * end less two groups: the loop runs while rcx is below it); then one
     * group when more than one is left, then the tail. A round aligned to
     * its size stays in one page, so a range that runs on past readable
     * memory (the end saturated) reads no page past the match. Two groups
     * a round halve the loop's own instructions and branches, which a
     * search from the first-level cache, a round every two or three
     * cycles, pays for (measured 8 percent faster on 1 to 4 KiB than a
     * group a round). */
.Lmc_long\@:
    lea -256(%rcx, %rdx), %r9
    and $-128, %rcx
    test $128, %ecx
    jz .Lmc_rounds\@
    jovsal_mc_group
    test %eax, %eax
    jnz .Lmc_groupHit\@
    sub $-128, %rcx
.Lmc_rounds\@:
    cmp %r9, %rcx
    jae .Lmc_last\@
    .p2align 6
.Lmc_loop\@:
    vpcmpeqb (%rcx), %ymm0, %ymm1
    vpcmpeqb 32(%rcx), %ymm0, %ymm2
    vpcmpeqb 64(%rcx), %ymm0, %ymm3
    vpcmpeqb 96(%rcx), %ymm0, %ymm4
    vpcmpeqb 128(%rcx), %ymm0, %ymm7
    vpcmpeqb 160(%rcx), %ymm0, %ymm8
    vpcmpeqb 192(%rcx), %ymm0, %ymm9
    vpcmpeqb 224(%rcx), %ymm0, %ymm10
    vpor %ymm1, %ymm2, %ymm5
    vpor %ymm3, %ymm4, %ymm6
    vpor %ymm7, %ymm8, %ymm11
    vpor %ymm9, %ymm10, %ymm12
    vpor %ymm5, %ymm6, %ymm6
    vpor %ymm11, %ymm12, %ymm12
    vpor %ymm6, %ymm12, %ymm12
    vpmovmskb %ymm12, %eax
    test %eax, %eax
    jnz .Lmc_pairHit\@
    add $256, %rcx
    cmp %r9, %rcx
    jb .Lmc_loop\@
    /* rdx = the bytes left from rcx (1 to 256). */
.Lmc_last\@:
    lea 256(%r9), %rdx
    sub %rcx, %rdx
    cmp $128, %rdx
    jbe .Lmc_tail\@
    jovsal_mc_group
    test %eax, %eax
    jnz .Lmc_groupHit\@
    sub $-128, %rcx
    add $-128, %rdx
    jmp .Lmc_tail\@
    /* A round with a match: the first group's OR tells which group holds
     * it; the second's compares are moved to where the first's were. */
.Lmc_pairHit\@:
    vpmovmskb %ymm6, %eax
    test %eax, %eax
    jnz .Lmc_groupHit\@
    sub $-128, %rcx
    vmovdqa %ymm7, %ymm1
    vmovdqa %ymm8, %ymm2
    vmovdqa %ymm9, %ymm3
    vmovdqa %ymm10, %ymm4
    /* The first vector of the group with a match; every group in the
     * loop lies below the end. */
.Lmc_groupHit\@:
    jovsal_mc_groupFirst
    jmp .Lmc_at0\@
    .cfi_endproc
    .size \name, . - \name
    .popsection
    .endm

    /* Jov_memchr's head for up to 64 bytes in one page (AVX-512, BMI2):
     * one unaligned 64-byte vector compared into a mask, cut to the length;
     * the pointer to the first match, or zero when the cut mask is empty
     * (tzcnt sets the carry). Reached by a direct jump. */
    .macro jovsal_mc_headEnd
    xor %ecx, %ecx
    bzhi %rdx, %rax, %rax
    tzcnt %rax, %rax
    lea (%rdi, %rax), %rax
    cmovc %rcx, %rax
    ret
    .endm

    .pushsection .text.jovsal_memchrEvexHead,"ax",@progbits
    .p2align 6
    .globl jovsal_memchrEvexHead
    .hidden jovsal_memchrEvexHead
    .type jovsal_memchrEvexHead, @function
jovsal_memchrEvexHead:
    .cfi_startproc
    vpbroadcastb %esi, %zmm16
    vpcmpeqb (%rdi), %zmm16, %k0
    kmovq %k0, %rax
    jovsal_mc_headEnd
    .cfi_endproc
    .size jovsal_memchrEvexHead, . - jovsal_memchrEvexHead
    .popsection
    jovsal_mc_kernel jovsal_memchrAvx2Asm

    /* The AVX2 strlen (with BMI2): the first vector as in memchr, then the
     * four aligned vectors after it as one group with one test (the OR of
     * their compares, as in memchr) when they lie in its page, else vectors
     * one by one up to the page's end; then four or five groups of four
     * aligned to 128 bytes from the one holding the next unread byte (the
     * bytes of it before were read already), ending at a 256-byte boundary;
     * then rounds of two groups folded by minimum. A short text thus takes
     * two tests where vectors one by one take up to five, and one that ends
     * in the first 64 bytes of the first group runs no taken branch after
     * the first vector's.
     * The rounds start after 514 to 800 bytes: a text that ends in one
     * reads on average 64 bytes more than with groups, which a text of a
     * few hundred bytes pays for, while on texts from the first-level cache
     * they measured some 5 percent faster than groups (a third fewer
     * vector instructions per byte).
     *
     *   rdi text; rcx the aligned vector, group or round (128 bytes into
     *   it); eax a mask, edx a second one.
     */
    .pushsection .text.jovsal_strlenAvx2Asm,"ax",@progbits
    .p2align 6
    .globl jovsal_strlenAvx2Asm
    .hidden jovsal_strlenAvx2Asm
    .type jovsal_strlenAvx2Asm, @function
jovsal_strlenAvx2Asm:
    .cfi_startproc
    .if .Ljovsal_mc_endbr
    endbr64
    .endif
    test %rdi, %rdi
    jz .Lsa_null
    vpxor %xmm0, %xmm0, %xmm0
    mov %edi, %eax
    and $4095, %eax
    cmp $4096 - 32, %eax
    ja .Lsa_cross
    jovsal_mc_mask 0, %rdi
    test %eax, %eax
    jz .Lsa_rest
    tzcnt %eax, %eax
    jovsal_mc_ret
.Lsa_null:
    xor %eax, %eax
    ret
    /* The aligned vector below the start, shifted (shrx takes the count
     * modulo 32). */
.Lsa_cross:
    mov %rdi, %rcx
    and $-32, %rcx
    jovsal_mc_mask 0, %rcx
    shrx %edi, %eax, %eax
    test %eax, %eax
    jz .Lsa_rest
    tzcnt %eax, %eax
    jovsal_mc_ret
.Lsa_rest:
    mov %rdi, %rcx
    and $-32, %rcx
    add $32, %rcx
    mov %ecx, %eax
    and $4095, %eax
    cmp $4096 - 128, %eax
    ja .Lsa_one
    jovsal_mc_group
    test %eax, %eax
    jz .Lsa_more
    /* The group at rcx holds the terminator: the first 64 bytes' masks as
     * one word, else the last 64's. A text that ends in the first group
     * falls through to its answer. */
.Lsa_groupHit:
    vpmovmskb %ymm1, %eax
    vpmovmskb %ymm2, %edx
    shl $32, %rdx
    or %rdx, %rax
    jz .Lsa_high
.Lsa_at0:
    tzcnt %rax, %rax
    add %rcx, %rax
    sub %rdi, %rax
    jovsal_mc_ret
.Lsa_high:
    vpmovmskb %ymm3, %eax
    vpmovmskb %ymm4, %edx
    shl $32, %rdx
    or %rdx, %rax
    add $64, %rcx
    jmp .Lsa_at0
    /* From the group aligned to 128 bytes at rcx: four groups, one after
     * the other without a loop, and a fifth when rcx is then not aligned
     * to 256, so that a text of up to 513 bytes ends in them whatever its
     * alignment (a round would read up to 128 bytes more); then rounds from
     * the 256-byte boundary they end at. */
.Lsa_more:
    sub $-128, %rcx
    and $-128, %rcx
.Lsa_loop:
    .rept 4
    jovsal_mc_group
    test %eax, %eax
    jnz .Lsa_groupHit
    sub $-128, %rcx
    .endr
    test $128, %ecx
    jz .Lsa_rounds
    jovsal_mc_group
    test %eax, %eax
    jnz .Lsa_groupHit
    sub $-128, %rcx
    jmp .Lsa_rounds
    /* Within the last 128 bytes of the page: its vectors one by one up to
     * its end (a 128-byte boundary). */
.Lsa_one:
    jovsal_mc_mask 0, %rcx
    test %eax, %eax
    jnz .Lsa_at0
    add $32, %rcx
    test $127, %ecx
    jnz .Lsa_one
    jmp .Lsa_loop
    /* Rounds of 256 bytes aligned to their size (in one page) from rcx,
     * every byte before it known not to be the terminator: the eight
     * vectors folded with vpminub (a zero byte survives the minimum) into
     * one compare and one mask; the base is kept 128 bytes into the round so
     * that every offset fits in a byte. The round's even vectors and the
     * minimum of each pair stay in registers: the first vector of a pair
     * with a zero byte has it, else the pair's minimum has exactly the
     * second vector's, so a pair's two masks make one 64-bit word whose
     * lowest bit is the terminator. The loop and its exit lie here, past
     * the code a short text runs, which thus stays in few cache lines. */
    .p2align 6
.Lsa_rounds:
    sub $-128, %rcx
.Lsa_round:
    vmovdqa -128(%rcx), %ymm1
    vpminub -96(%rcx), %ymm1, %ymm2
    vmovdqa -64(%rcx), %ymm3
    vpminub -32(%rcx), %ymm3, %ymm4
    vmovdqa (%rcx), %ymm5
    vpminub 32(%rcx), %ymm5, %ymm6
    vmovdqa 64(%rcx), %ymm7
    vpminub 96(%rcx), %ymm7, %ymm8
    vpminub %ymm2, %ymm4, %ymm9
    vpminub %ymm6, %ymm8, %ymm10
    vpminub %ymm9, %ymm10, %ymm10
    vpcmpeqb %ymm0, %ymm10, %ymm10
    vpmovmskb %ymm10, %eax
    add $256, %rcx
    test %eax, %eax
    jz .Lsa_round
    /* rcx back to the round's start; the first group's minimum tells
     * which group holds the terminator. */
    sub $384, %rcx
    vpcmpeqb %ymm0, %ymm9, %ymm9
    vpmovmskb %ymm9, %eax
    test %eax, %eax
    jz .Lsa_second
    .macro jovsal_sa_pair first, min
    vpcmpeqb %ymm0, \first, \first
    vpmovmskb \first, %eax
    vpcmpeqb %ymm0, \min, \min
    vpmovmskb \min, %edx
    shl $32, %rdx
    or %rdx, %rax
    .endm
    jovsal_sa_pair %ymm1, %ymm2
    jnz .Lsa_at0
    jovsal_sa_pair %ymm3, %ymm4
    add $64, %rcx
    jmp .Lsa_at0
.Lsa_second:
    sub $-128, %rcx
    jovsal_sa_pair %ymm5, %ymm6
    jnz .Lsa_at0
    jovsal_sa_pair %ymm7, %ymm8
    add $64, %rcx
    jmp .Lsa_at0
    .cfi_endproc
    .size jovsal_strlenAvx2Asm, . - jovsal_strlenAvx2Asm
    .popsection
)");

/*
 * The AVX-512 kernels of Jov_memchr and Jov_strlen: 64-byte vectors
 * compared into mask registers, in zmm16 and up only (their upper halves
 * are not the state that SSE code pays a transition for, so no vzeroupper).
 * The first vector is read unaligned when it stays inside the start's page,
 * else the aligned one below the start, its mask shifted; every later load
 * is an aligned vector, so no load reaches a page past the first match (or
 * terminator) even when a range runs on past readable memory. After the
 * first vector: single aligned vectors (memchr: up to a 256-byte boundary;
 * strlen: four), then groups of four aligned to 256 bytes with one test per
 * group (the four vectors' bytes, XORed with the needle for memchr, folded
 * with vpminub: a zero byte marks a match; faster than OR-ing four mask
 * registers), and for memchr the last one to four vectors one by one, the
 * one holding the last byte cut to it (bzhi).
 *
 * Jov_strlen reads its first 128 groups (32 KiB, what a first-level data
 * cache holds) as 64-byte vectors, the next 1024 (256 KiB) as eight 32-byte
 * halves each, then 64-byte vectors again; the group with the terminator is
 * read again as 64-byte vectors to find it. A text past 32 KiB streams from
 * the second-level cache, where on AMD Zen 5 the 64-byte loads were
 * measured, on some runs under load, 1.1 to 1.4 times slower than 32-byte
 * ones (on others 5 to 10 percent faster), while from the first level they
 * take half the time; on a text of a megabyte, which comes in good part from
 * the last level, the 64-byte loads were faster on every run. The halves
 * thus hold the second-level part of a text to glibc's time at worst. Same
 * bytes read, same answers. Jov_memchr's 64-byte groups measured no slower
 * there than the halves.
 *
 *   rdi start, esi byte, rdx length; rcx the aligned vector, rdx then the
 *   bytes left from rcx to the end (saturated at the top of the address
 *   space); rax a vector's match mask; r8d the groups left before
 *   Jov_strlen changes its loads.
 */
asm(R"(
    .set .Ljovsal_wideGroups, 128
    .set .Ljovsal_halfGroups, 1024
    .pushsection .text.jovsal_memchrEvex512,"ax",@progbits
    .p2align 6
    .globl jovsal_memchrEvex512
    .hidden jovsal_memchrEvex512
    .type jovsal_memchrEvex512, @function
jovsal_memchrEvex512:
    .cfi_startproc
    .if .Ljovsal_mc_endbr
    endbr64
    .endif
    test %rdx, %rdx
    jz .Lmz_none
    test %rdi, %rdi
    jz .Lmz_none
    vpbroadcastb %esi, %zmm16
    mov %edi, %eax
    and $4095, %eax
    cmp $4096 - 64, %eax
    ja .Lmz_cross
    vpcmpeqb (%rdi), %zmm16, %k0
    kmovq %k0, %rax
    cmp $64, %rdx
    jbe .Lmz_bounded
.Lmz_first:
    test %rax, %rax
    jnz .Lmz_atStart
    /* rdx = end - rcx (a range past the top of the address space goes on
     * until a match) */
    mov %rdi, %rcx
    and $-64, %rcx
    add %rdi, %rdx
    jc .Lmz_huge
    sub %rcx, %rdx
    sub $64, %rdx
    add $64, %rcx
.Lmz_go:
    cmp $256, %rdx
    ja .Lmz_long
    /* 1 to 256 bytes left from the aligned rcx. The way of a search that
     * ends in the last vector falls through (a taken branch costs more than
     * one that is not). */
.Lmz_tail:
    vpcmpeqb (%rcx), %zmm16, %k0
    kmovq %k0, %rax
    cmp $64, %rdx
    jbe .Lmz_cut0
    test %rax, %rax
    jnz .Lmz_at0
    vpcmpeqb 64(%rcx), %zmm16, %k0
    kmovq %k0, %rax
    cmp $128, %rdx
    jbe .Lmz_cut1
    test %rax, %rax
    jnz .Lmz_at1
    vpcmpeqb 128(%rcx), %zmm16, %k0
    kmovq %k0, %rax
    cmp $192, %rdx
    jbe .Lmz_cut2
    test %rax, %rax
    jnz .Lmz_at2
    vpcmpeqb 192(%rcx), %zmm16, %k0
    kmovq %k0, %rax
    sub $192, %edx
    bzhi %rdx, %rax, %rax
    jz .Lmz_none
.Lmz_at3:
    tzcnt %rax, %rax
    lea 192(%rcx, %rax), %rax
    ret
.Lmz_cut2:
    sub $128, %edx
    bzhi %rdx, %rax, %rax
    jz .Lmz_none
.Lmz_at2:
    tzcnt %rax, %rax
    lea 128(%rcx, %rax), %rax
    ret
.Lmz_cut1:
    sub $64, %edx
    bzhi %rdx, %rax, %rax
    jz .Lmz_none
.Lmz_at1:
    tzcnt %rax, %rax
    lea 64(%rcx, %rax), %rax
    ret
.Lmz_cut0:
    bzhi %rdx, %rax, %rax
    jz .Lmz_none
.Lmz_at0:
    tzcnt %rax, %rax
    add %rcx, %rax
    ret
    /* A range the first vector covers: its mask cut to the length. */
.Lmz_bounded:
    bzhi %rdx, %rax, %rax
    jz .Lmz_none
.Lmz_atStart:
    tzcnt %rax, %rax
    add %rdi, %rax
    ret
.Lmz_none:
    xor %eax, %eax
    ret
    /* The first 64 bytes would cross into the next page: the aligned vector
     * below the start, shifted so that bit 0 is the start; it covers
     * 64 - (start mod 64) bytes. */
.Lmz_cross:
    mov %rdi, %rcx
    and $-64, %rcx
    vpcmpeqb (%rcx), %zmm16, %k0
    kmovq %k0, %rax
    shrx %rdi, %rax, %rax
    mov %edi, %ecx
    and $63, %ecx
    neg %ecx
    add $64, %ecx
    cmp %rcx, %rdx
    jbe .Lmz_bounded
    jmp .Lmz_first
.Lmz_huge:
    mov %rcx, %rdx
    not %rdx
    sub $63, %rdx
    add $64, %rcx
    jmp .Lmz_go
    /* More than 256 bytes left: vectors one by one up to the group
     * alignment (at most three), then groups while more than a group is
     * left (every group lies below the end), then the tail. */
.Lmz_long:
    test $192, %ecx
    jz .Lmz_aligned
.Lmz_one:
    vpcmpeqb (%rcx), %zmm16, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lmz_at0
    add $64, %rcx
    sub $64, %rdx
    test $192, %ecx
    jnz .Lmz_one
    cmp $256, %rdx
    jbe .Lmz_tail
.Lmz_aligned:
    sub $256, %rdx
    .p2align 4
.Lmz_loop:
    vpxorq (%rcx), %zmm16, %zmm17
    vpxorq 64(%rcx), %zmm16, %zmm18
    vpxorq 128(%rcx), %zmm16, %zmm19
    vpxorq 192(%rcx), %zmm16, %zmm20
    vpminub %zmm17, %zmm18, %zmm21
    vpminub %zmm19, %zmm20, %zmm22
    vpminub %zmm21, %zmm22, %zmm22
    vptestnmb %zmm22, %zmm22, %k0
    kortestq %k0, %k0
    jnz .Lmz_groupHit
    add $256, %rcx
    sub $256, %rdx
    ja .Lmz_loop
    add $256, %rdx
    jmp .Lmz_tail
.Lmz_groupHit:
    vptestnmb %zmm17, %zmm17, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lmz_at0
    vptestnmb %zmm18, %zmm18, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lmz_at1
    vptestnmb %zmm19, %zmm19, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lmz_at2
    vptestnmb %zmm20, %zmm20, %k0
    kmovq %k0, %rax
    jmp .Lmz_at3
    .cfi_endproc
    .size jovsal_memchrEvex512, . - jovsal_memchrEvex512
    .popsection

    /* Jov_strlen: the same reads without a length; the terminator is the
     * needle, compared against a zeroed zmm16. Jov_strlen itself is this
     * kernel behind tests of the flags that say which kernel was chosen
     * (the AVX2 one in assembly, this one, else the portable entry): a
     * short text runs no taken branch but the return. */
    .pushsection .text.Jov_strlen,"ax",@progbits
    .p2align 6
    .globl Jov_strlen
    .type Jov_strlen, @function
Jov_strlen:
    .cfi_startproc
    .if .Ljovsal_mc_endbr
    endbr64
    .endif
    cmpb $0, jovsal_scanAvx2(%rip)
    jne jovsal_strlenAvx2Asm
    cmpb $0, jovsal_scanEvex(%rip)
    je jovsal_strlenPortable
    .globl jovsal_strlenEvex512
    .hidden jovsal_strlenEvex512
    .type jovsal_strlenEvex512, @function
jovsal_strlenEvex512:
    .if .Ljovsal_mc_endbr
    endbr64
    .endif
    test %rdi, %rdi
    jz .Lsz_null
    vpxord %xmm16, %xmm16, %xmm16
    mov %edi, %eax
    and $4095, %eax
    cmp $4096 - 64, %eax
    ja .Lsz_cross
    vpcmpeqb (%rdi), %zmm16, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jz .Lsz_rest
    tzcnt %rax, %rax
    ret
.Lsz_null:
    xor %eax, %eax
    ret
.Lsz_cross:
    mov %rdi, %rcx
    and $-64, %rcx
    vpcmpeqb (%rcx), %zmm16, %k0
    kmovq %k0, %rax
    shrx %rdi, %rax, %rax
    test %rax, %rax
    jz .Lsz_rest
    tzcnt %rax, %rax
    ret
    /* No terminator in the first vector: the four aligned vectors after it
     * one by one, then groups from the 256-byte boundary at or below the
     * end of those (its bytes before were read already). */
.Lsz_rest:
    mov %rdi, %rcx
    and $-64, %rcx
    add $64, %rcx
    vpcmpeqb (%rcx), %zmm16, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at0
    vpcmpeqb 64(%rcx), %zmm16, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at1
    vpcmpeqb 128(%rcx), %zmm16, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at2
    vpcmpeqb 192(%rcx), %zmm16, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at3
    add $256, %rcx
    and $-256, %rcx
    mov $.Ljovsal_wideGroups, %r8d
    .p2align 4
.Lsz_loop:
    vmovdqa64 (%rcx), %zmm17
    vmovdqa64 64(%rcx), %zmm18
    vmovdqa64 128(%rcx), %zmm19
    vmovdqa64 192(%rcx), %zmm20
    vpminub %zmm17, %zmm18, %zmm21
    vpminub %zmm19, %zmm20, %zmm22
    vpminub %zmm21, %zmm22, %zmm22
    add $256, %rcx
    vptestnmb %zmm22, %zmm22, %k0
    kortestq %k0, %k0
    jnz .Lsz_groupHit
    dec %r8d
    jnz .Lsz_loop
    /* After the first 32 KiB of groups the next 256 KiB as 32-byte halves,
     * then 64-byte vectors again (r8d = 0 there: 2^32 groups). */
    mov $.Ljovsal_halfGroups, %r8d
    .p2align 4
.Lsz_halves:
    vmovdqa64 (%rcx), %ymm17
    vmovdqa64 64(%rcx), %ymm18
    vmovdqa64 128(%rcx), %ymm19
    vmovdqa64 192(%rcx), %ymm20
    vpminub 32(%rcx), %ymm17, %ymm17
    vpminub 96(%rcx), %ymm18, %ymm18
    vpminub 160(%rcx), %ymm19, %ymm19
    vpminub 224(%rcx), %ymm20, %ymm20
    vpminub %ymm17, %ymm18, %ymm21
    vpminub %ymm19, %ymm20, %ymm22
    vpminub %ymm21, %ymm22, %ymm22
    add $256, %rcx
    vptestnmb %ymm22, %ymm22, %k0
    kortestd %k0, %k0
    jnz .Lsz_halvesHit
    dec %r8d
    jnz .Lsz_halves
    jmp .Lsz_loop
    /* The group with the terminator read again as 64-byte vectors. */
.Lsz_halvesHit:
    vmovdqa64 -256(%rcx), %zmm17
    vmovdqa64 -192(%rcx), %zmm18
    vmovdqa64 -128(%rcx), %zmm19
    vmovdqa64 -64(%rcx), %zmm20
.Lsz_groupHit:
    sub $256, %rcx
    vptestnmb %zmm17, %zmm17, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at0
    vptestnmb %zmm18, %zmm18, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at1
    vptestnmb %zmm19, %zmm19, %k0
    kmovq %k0, %rax
    test %rax, %rax
    jnz .Lsz_at2
    vptestnmb %zmm20, %zmm20, %k0
    kmovq %k0, %rax
.Lsz_at3:
    tzcnt %rax, %rax
    lea 192(%rcx, %rax), %rax
    sub %rdi, %rax
    ret
.Lsz_at0:
    tzcnt %rax, %rax
    add %rcx, %rax
    sub %rdi, %rax
    ret
.Lsz_at1:
    tzcnt %rax, %rax
    lea 64(%rcx, %rax), %rax
    sub %rdi, %rax
    ret
.Lsz_at2:
    tzcnt %rax, %rax
    lea 128(%rcx, %rax), %rax
    sub %rdi, %rax
    ret
    .cfi_endproc
    .size jovsal_strlenEvex512, . - jovsal_strlenEvex512
    .size Jov_strlen, . - Jov_strlen
    .popsection

    /* Jov_memchrSimd: Jov_memchr for a byte value (else null). With the
     * AVX2 assembly kernel, a direct jump to it; with the AVX-512 kernels,
     * 1 to 64 bytes inside one page (not from its first byte) take the
     * head's one compare here, anything else jumps to the kernel; else the
     * portable entry. */
    .pushsection .text.Jov_memchrSimd,"ax",@progbits
    .p2align 6
    .globl Jov_memchrSimd
    .type Jov_memchrSimd, @function
Jov_memchrSimd:
    .cfi_startproc
    .if .Ljovsal_mc_endbr
    endbr64
    .endif
    cmp $255, %esi
    ja .Lms_none
    cmpb $0, jovsal_scanAvx2(%rip)
    jne jovsal_memchrAvx2Asm
    cmpb $0, jovsal_scanEvex(%rip)
    je jovsal_memchrSimdPortable
    /* The needle first: its latency then overlaps the tests. */
    vpbroadcastb %esi, %zmm16
    lea -1(%rdx), %rax
    cmp $63, %rax
    ja jovsal_memchrEvex512
    /* (start - 1) mod 4096 below 4096 - 64: the 64 bytes lie in the
     * start's page and the start is not null (a start at a page's first
     * byte, null among them, goes to the kernel). */
    lea -1(%rdi), %eax
    and $4095, %eax
    cmp $4096 - 64 - 1, %eax
    ja jovsal_memchrEvex512
    vpcmpeqb (%rdi), %zmm16, %k0
    kmovq %k0, %rax
    jovsal_mc_headEnd
.Lms_none:
    xor %eax, %eax
    ret
    .cfi_endproc
    .size Jov_memchrSimd, . - Jov_memchrSimd
    .popsection
)");

extern "C" void *jovsal_memchrEvex512(const void *start, int c, size_t length);
extern "C" size_t jovsal_strlenEvex512(const char *text);
/* Jov_strlen without the AVX-512 kernel (the assembly entry jumps here). */
extern "C" __attribute__((visibility("hidden"))) size_t jovsal_strlenPortable(const char *text);
/* Jov_memchrSimd without the AVX-512 kernels: Jov_memchr (the assembly
 * entry jumps here after its test of the byte value). */
extern "C" __attribute__((visibility("hidden"))) void *jovsal_memchrSimdPortable(const void *start, int c,
                                                                                 size_t length);

extern "C" void *jovsal_memchrAvx2Asm(const void *start, int c, size_t length);
extern "C" size_t jovsal_strlenAvx2Asm(const char *text);
extern "C" void *jovsal_memchrEvexHead(const void *start, int c, size_t length);

namespace {

#endif

} // namespace

/* Set with the AVX-512 kernels: Jov_strlen (its assembly entry tests the
 * byte) and Jov_memchr go straight to them, Jov_memchr's first 64 bytes to
 * its one-compare head. */
extern "C" {
__attribute__((visibility("hidden"))) std::atomic<bool> jovsal_scanEvex{false};
/* Set with the AVX2 kernels in assembly (AVX2 and BMI2 without AVX-512):
 * Jov_strlen, Jov_memchrSimd and Jov_memchr jump straight to them, for any
 * length (they answer a short search in fewer instructions than the SSE2
 * heads, and the jump through a stored pointer is gone). */
__attribute__((visibility("hidden"))) std::atomic<bool> jovsal_scanAvx2{false};
}
static_assert(sizeof(std::atomic<bool>) == 1, "the assembly entry reads the flag as a byte");

namespace {

/* The kernels for this processor: with AVX2 and BMI2, the AVX-512 kernels
 * when the processor has AVX-512F, VL and BW, else the AVX2 kernels in
 * assembly; AVX2 alone; else SSE2 (every x86-64), else the word search. Under
 * valgrind the word search, whose partial aligned words valgrind follows
 * byte by byte. */
struct Kernels {
    StrlenProc strlenProc;
    MemchrProc memchrProc;
    StrlenProc strlenTail;
};

Kernels choose()
{
#if defined(__x86_64__)
    if (!JovSys_valgrind()) {
        if (JovSys_hasAVX2()) {
            if (jhash_bmi2Usable()) {
                bool evex = jhash_avx512Usable() && jhash_avx512bwUsable();
                return evex ? Kernels{jovsal_strlenEvex512, jovsal_memchrEvex512, jovsal_strlenEvex512}
                            : Kernels{jovsal_strlenAvx2Asm, jovsal_memchrAvx2Asm, jovsal_strlenAvx2Asm};
            }
            return {strlenAvx2, memchrAvx2, strlenAvx2Tail};
        }
        if (JovSys_hasSSE2()) {
            return {strlenSse2, memchrSse2, strlenSse2Tail};
        }
    }
#endif
    return {strlenWords, memchrWords, strlenWords};
}

/* Each entry starts at a resolver that picks the kernel on the first call and
 * stores it, so later calls go straight to it (no check per call). */
size_t strlenFirst(const char *text);
void *memchrFirst(const void *start, int c, size_t length);
std::atomic<StrlenProc> strlenEntry{strlenFirst};
std::atomic<MemchrProc> memchrEntry{memchrFirst};
/* Jov_strlen's continuation; until stored, the resolver (which searches the
 * whole text, so a thread that sees the head switched on first stays right). */
std::atomic<StrlenProc> strlenTailEntry{strlenFirst};
/* Set once a vector kernel is chosen: the entries then read the first bytes
 * (32 for Jov_strlen, up to 64 for Jov_memchr) with inline SSE2 compares,
 * without the call to the kernel. */
std::atomic<bool> vectorHead{false};
/* Set when Jov_strlen's kernel has a continuation (AVX2, SSE2): the entry
 * reads the first 32 bytes inline. The AVX-512 kernel reads its first 64
 * bytes with one compare and is entered directly. */
std::atomic<bool> strlenHead{false};

void storeHeads(const Kernels &kernels)
{
    strlenTailEntry.store(kernels.strlenTail, std::memory_order_relaxed);
#if defined(__x86_64__)
    jovsal_scanEvex.store(kernels.memchrProc == jovsal_memchrEvex512, std::memory_order_relaxed);
    jovsal_scanAvx2.store(kernels.memchrProc == jovsal_memchrAvx2Asm, std::memory_order_relaxed);
#endif
    vectorHead.store(kernels.strlenProc != strlenWords, std::memory_order_relaxed);
    strlenHead.store(kernels.strlenTail != kernels.strlenProc, std::memory_order_relaxed);
}

size_t strlenFirst(const char *text)
{
    Kernels kernels = choose();
    StrlenProc proc = kernels.strlenProc;
    storeHeads(kernels);
    strlenEntry.store(proc, std::memory_order_relaxed);
    return proc(text);
}

void *memchrFirst(const void *start, int c, size_t length)
{
    Kernels kernels = choose();
    MemchrProc proc = kernels.memchrProc;
    storeHeads(kernels);
    memchrEntry.store(proc, std::memory_order_relaxed);
    return proc(start, c, length);
}

} // namespace

/* The mask of the bytes of the 16 at p equal to the needle vector. */
JOVSAL_SCAN_OVERREAD inline uint64_t headMask(const void *p, __m128i needle)
{
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(SSE2_LOADU(p), needle)));
}

#if defined(__x86_64__)
#define JOVSAL_STRLEN_ENTRY jovsal_strlenPortable
#else
#define JOVSAL_STRLEN_ENTRY Jov_strlen
#endif

/* Jov_strlen without the AVX-512 kernels (on other processors, Jov_strlen
 * itself): the SSE2 head, then the chosen kernel. The entries start on a
 * cache line: the few instructions a short search runs then fall into the
 * same fetch blocks whatever the code around them, instead of one more
 * block or one less from build to build. */
JOVSAL_SCAN_OVERREAD __attribute__((aligned(64))) size_t JOVSAL_STRLEN_ENTRY(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
#if defined(__x86_64__)
    /* The first 32 bytes inline, when they lie in one page; the kernel's
     * continuation goes on from there. */
    if (strlenHead.load(std::memory_order_relaxed) && (reinterpret_cast<uintptr_t>(text) & 4095) <= 4096 - 32) {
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

/* Like the strlen entries, this one starts on a cache line. */
JOVSAL_SCAN_OVERREAD __attribute__((aligned(64))) void *Jov_memchr(const void *start, int c, size_t length)
{
#if defined(__x86_64__)
    const uintptr_t offset = reinterpret_cast<uintptr_t>(start) & 4095;
    const auto *s = static_cast<const uint8_t *>(start);
    /* With the AVX2 kernel in assembly, every search straight to it (a
     * direct jump). With the AVX-512 kernels: 1 to 64 bytes inside one page
     * in the head's one compare, anything else straight to the kernel
     * (direct jumps; it reads nothing for length 0). */
    if (jovsal_scanAvx2.load(std::memory_order_relaxed)) {
        return jovsal_memchrAvx2Asm(start, c, length);
    }
    if (__builtin_expect(jovsal_scanEvex.load(std::memory_order_relaxed), 1)) {
        if (length - 1 < 64 && offset <= 4096 - 64 && start != nullptr) {
            return jovsal_memchrEvexHead(start, c, length);
        }
        return jovsal_memchrEvex512(start, c, length);
    }
    /* Else up to 64 bytes at once in inline SSE2 when the 32 or 64 bytes
     * read lie in one page, compares masked to the length. A longer search
     * goes to the kernel. */
    if (length > 64) {
        return memchrEntry.load(std::memory_order_relaxed)(start, c, length);
    }
    if (__builtin_expect(length - 1 < 32, 1)) {
        if (__builtin_expect(offset <= 4096 - 32, 1)) {
            if (start == nullptr) {
                return nullptr;
            }
            if (__builtin_expect(vectorHead.load(std::memory_order_relaxed), 1)) {
                const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
                /* Bit 32 stands for "none": its index is at or past the length. */
                uint64_t m = headMask(s, needle) | headMask(s + 16, needle) << 16 | uint64_t(1) << 32;
                size_t at = size_t(__builtin_ctzll(m));
                return at < length ? const_cast<uint8_t *>(s + at) : nullptr;
            }
        }
    } else if (__builtin_expect(length != 0 && offset <= 4096 - 64, 1)) {
        if (start == nullptr) {
            return nullptr;
        }
        if (__builtin_expect(vectorHead.load(std::memory_order_relaxed), 1)) {
            const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
            uint64_t m = headMask(s, needle) | headMask(s + 16, needle) << 16 | headMask(s + 32, needle) << 32 |
                         headMask(s + 48, needle) << 48;
            m &= ~uint64_t(0) >> (64 - length);
            return m != 0 ? const_cast<uint8_t *>(s + __builtin_ctzll(m)) : nullptr;
        }
    }
#endif
    return memchrEntry.load(std::memory_order_relaxed)(start, c, length);
}

#if defined(__x86_64__)
void *jovsal_memchrSimdPortable(const void *start, int c, size_t length)
{
    return Jov_memchr(start, c, length);
}
#else
void *Jov_memchrSimd(const void *start, int c, size_t length)
{
    return static_cast<unsigned>(c) <= 255 ? Jov_memchr(start, c, length) : nullptr;
}
#endif

bool JovSimd_scanKernel(const char *path, size_t (**strlenProc)(const char *),
                        void *(**memchrProc)(const void *, int, size_t))
{
    Kernels kernels = {strlenWords, memchrWords, strlenWords};
    bool usable = strcmp(path, "word") == 0;
#if defined(__x86_64__)
    bool avx2 = JovSys_hasAVX2(), bmi2 = avx2 && jhash_bmi2Usable();
    if (strcmp(path, "avx512") == 0) {
        usable = bmi2 && jhash_avx512Usable() && jhash_avx512bwUsable();
        kernels = {jovsal_strlenEvex512, jovsal_memchrEvex512, jovsal_strlenEvex512};
    } else if (strcmp(path, "avx2-bmi2") == 0) {
        usable = bmi2;
        kernels = {jovsal_strlenAvx2Asm, jovsal_memchrAvx2Asm, jovsal_strlenAvx2Asm};
    } else if (strcmp(path, "avx2") == 0) {
        usable = avx2;
        kernels = {strlenAvx2, memchrAvx2, strlenAvx2Tail};
    } else if (strcmp(path, "sse2") == 0) {
        usable = JovSys_hasSSE2();
        kernels = {strlenSse2, memchrSse2, strlenSse2Tail};
    }
#endif
    /* valgrind runs only the word search (see choose()). */
    if (!usable || (JovSys_valgrind() && strcmp(path, "word") != 0)) {
        return false;
    }
    *strlenProc = kernels.strlenProc;
    *memchrProc = kernels.memchrProc;
    return true;
}

const char *JovSimd_scanPath(void)
{
    Kernels kernels = choose();
#if defined(__x86_64__)
    if (kernels.memchrProc == jovsal_memchrEvex512) {
        return "avx512";
    }
    if (kernels.strlenProc == strlenAvx2 || kernels.strlenProc == jovsal_strlenAvx2Asm) {
        return "avx2";
    }
    if (kernels.strlenProc == strlenSse2) {
        return "sse2";
    }
#endif
    return "word";
}
