/*
 * half.cpp -- conversions between floats and IEEE 754 half-precision values:
 * the F16C kernels and the portable table-driven code, which rounds and
 * treats NaNs exactly as the F16C instructions do, so every processor gives
 * the same halves.
 */
#include "jovsal/vector.h"
#include "jovsal/sys.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JOVSAL_HAVE_F16C_KERNELS 1
#else
#define JOVSAL_HAVE_F16C_KERNELS 0
#endif

namespace {

/*
 * Float to half, indexed by the float's sign and 8 exponent bits. For a
 * 23-bit mantissa m the half is base + ((m | implicit) >> shift), then rounded
 * to nearest even on the bits shifted out when the entry rounds:
 *   exponents below 2^-25       zero (even 2^-25 itself ties down to 0)
 *   2^-25 to 2^-15              subnormal halves: the implicit bit joins m
 *   2^-14 to 2^15               normal halves: exponent rebased in base
 *   2^16 and up                 infinity (65520 to 65535 round up to it)
 *   255                         infinity, or a quiet NaN (handled apart)
 * A rounding carry out of the mantissa steps into the exponent, which is
 * exactly the next representable half (0x7BFF + 1 is infinity).
 */
struct ToHalfEntry {
    uint16_t base;
    uint8_t shift;
    uint8_t rounds;
    uint32_t implicit;
};

struct ToFloatTables {
    uint32_t mantissa[2048];
    uint32_t exponent[64];
    uint16_t offset[64];
};

struct Tables {
    ToHalfEntry toHalf[512];
    ToFloatTables toFloat;

    constexpr Tables() : toHalf(), toFloat()
    {
        for (int i = 0; i < 256; i++) {
            int e = i - 127;
            ToHalfEntry entry{0, 24, 0, 0};
            if (e < -25) {
                entry = {0, 24, 0, 0};
            } else if (e < -14) {
                entry = {0, (uint8_t)(-e - 1), 1, 0x800000};
            } else if (e <= 15) {
                entry = {(uint16_t)((e + 15) << 10), 13, 1, 0};
            } else if (e < 128) {
                entry = {0x7C00, 24, 0, 0};
            } else {
                entry = {0x7C00, 13, 0, 0};
            }
            toHalf[i] = entry;
            entry.base = (uint16_t)(entry.base | 0x8000);
            toHalf[i + 256] = entry;
        }

        /* Half to float: mantissa[offset[h >> 10] + (h & 0x3FF)] + exponent[h >> 10]. */
        toFloat.mantissa[0] = 0;
        for (uint32_t i = 1; i < 1024; i++) {
            /* Subnormal halves: normalise the mantissa. */
            uint32_t m = i << 13, e = 0;
            while ((m & 0x00800000) == 0) {
                e -= 0x00800000;
                m <<= 1;
            }
            m &= ~0x00800000u;
            e += 0x38800000;
            toFloat.mantissa[i] = m | e;
        }
        for (uint32_t i = 1024; i < 2048; i++) {
            toFloat.mantissa[i] = 0x38000000 + ((i - 1024) << 13);
        }
        toFloat.exponent[0] = 0;
        for (uint32_t i = 1; i < 31; i++) {
            toFloat.exponent[i] = i << 23;
        }
        toFloat.exponent[31] = 0x47800000;
        toFloat.exponent[32] = 0x80000000;
        for (uint32_t i = 33; i < 63; i++) {
            toFloat.exponent[i] = 0x80000000 + ((i - 32) << 23);
        }
        toFloat.exponent[63] = 0xC7800000;
        for (int i = 0; i < 64; i++) {
            toFloat.offset[i] = (i == 0 || i == 32) ? 0 : 1024;
        }
    }
};

constexpr Tables tables;

inline uint16_t halfFromBits(uint32_t f)
{
    uint32_t magnitude = f & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) {
        /* NaN: the upper ten payload bits, quiet bit set. */
        return (uint16_t)(((f >> 16) & 0x8000) | 0x7E00 | ((f >> 13) & 0x3FF));
    }
    const ToHalfEntry &entry = tables.toHalf[f >> 23];
    uint32_t m = (f & 0x7FFFFF) | entry.implicit;
    uint32_t h = entry.base + (m >> entry.shift);
    if (entry.rounds) {
        uint32_t rest = m & ((1u << entry.shift) - 1);
        uint32_t halfway = 1u << (entry.shift - 1);
        h += (rest > halfway || (rest == halfway && (h & 1))) ? 1 : 0;
    }
    return (uint16_t)h;
}

inline uint32_t bitsFromHalf(uint16_t h)
{
    uint32_t f = tables.toFloat.mantissa[tables.toFloat.offset[h >> 10] + (h & 0x3FF)] +
                 tables.toFloat.exponent[h >> 10];
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) {
        f |= 0x00400000; /* a signalling NaN comes out quiet */
    }
    return f;
}

#if JOVSAL_HAVE_F16C_KERNELS
/* 8 values at a time, then 4, then the last 1 to 3 through a zero-padded
 * register. Rounding: to nearest even. */
__attribute__((target("avx,f16c"))) void halvesF16C(uint16_t *halves, const float *floats, int64_t count)
{
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(floats + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(halves + i), h);
    }
    for (; i + 4 <= count; i += 4) {
        __m128i h = _mm_cvtps_ph(_mm_loadu_ps(floats + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(halves + i), h);
    }
    if (i < count) {
        float in[4] = {0, 0, 0, 0};
        uint16_t out[8];
        memcpy(in, floats + i, (size_t)(count - i) * sizeof(float));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_cvtps_ph(_mm_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT));
        memcpy(halves + i, out, (size_t)(count - i) * sizeof(uint16_t));
    }
}

__attribute__((target("avx,f16c"))) void floatsF16C(float *floats, const uint16_t *halves, int64_t count)
{
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(halves + i));
        _mm256_storeu_ps(floats + i, _mm256_cvtph_ps(h));
    }
    for (; i + 4 <= count; i += 4) {
        __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(halves + i));
        _mm_storeu_ps(floats + i, _mm_cvtph_ps(h));
    }
    if (i < count) {
        uint16_t in[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        float out[4];
        memcpy(in, halves + i, (size_t)(count - i) * sizeof(uint16_t));
        _mm_storeu_ps(out, _mm_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
        memcpy(floats + i, out, (size_t)(count - i) * sizeof(float));
    }
}
#endif

bool f16cUsable()
{
    return JOVSAL_HAVE_F16C_KERNELS && JovSys_hasAVX() && JovSys_hasF16C();
}

} // namespace

int JovSimd_hasSSE2Kernels(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return 1;
#else
    return 0;
#endif
}

int JovSimd_hasAVX2Kernels(void)
{
    return JovSimd_hasSSE2Kernels();
}

int JovSimd_hasF16CKernels(void)
{
    return JOVSAL_HAVE_F16C_KERNELS;
}

int JovSimd_hasNeonKernels(void)
{
    return 0;
}

int64_t Jov_getHalfFromFloat_generic(uint16_t *halves, const float *floats, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    for (int64_t i = 0; i < count; i++) {
        uint32_t bits;
        memcpy(&bits, floats + i, sizeof bits);
        halves[i] = halfFromBits(bits);
    }
    return count;
}

int64_t Jov_getFloatFromHalf_generic(float *floats, const uint16_t *halves, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    for (int64_t i = 0; i < count; i++) {
        uint32_t bits = bitsFromHalf(halves[i]);
        memcpy(floats + i, &bits, sizeof bits);
    }
    return count;
}

int64_t JovSimd_getHalfFromFloat(uint16_t *halves, const float *floats, int64_t count)
{
    if (count <= 0 || !f16cUsable()) {
        return 0;
    }
#if JOVSAL_HAVE_F16C_KERNELS
    halvesF16C(halves, floats, count);
#endif
    return count;
}

int64_t JovSimd_getFloatFromHalf(float *floats, const uint16_t *halves, int64_t count)
{
    if (count <= 0 || !f16cUsable()) {
        return 0;
    }
#if JOVSAL_HAVE_F16C_KERNELS
    floatsF16C(floats, halves, count);
#endif
    return count;
}

int64_t Jov_getHalfFromFloat(uint16_t *halves, const float *floats, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    int64_t done = JovSimd_getHalfFromFloat(halves, floats, count);
    if (done < count) {
        Jov_getHalfFromFloat_generic(halves + done, floats + done, count - done);
    }
    return count;
}

int64_t Jov_getFloatFromHalf(float *floats, const uint16_t *halves, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    int64_t done = JovSimd_getFloatFromHalf(floats, halves, count);
    if (done < count) {
        Jov_getFloatFromHalf_generic(floats + done, halves + done, count - done);
    }
    return count;
}
