/*
 * convolve.cpp -- whole-bitmap filters over RGBA rows: integer-kernel
 * convolution through a ring of kernel-height rows (in place), the box
 * filter (computed separably and exactly, in bands of rows on the pool over
 * one copy of the image, so no radius ever allocates a square kernel and
 * the working memory beyond that copy is a few rows a band), Gaussian and
 * motion kernels, dithered gradients and noise. Convolution sums are
 * 64-bit, so no weights a script passes can overflow them. The
 * convolution also has a banded path over a whole-image copy, with 32-bit
 * sums where the weights allow; both give the same bytes.
 */
#include "bitmap_internal.h"
#include "imvara_platform.h"
#include "pixelpath.h"

#include <imvara/guard.hpp>

#include <jovsal/mem.h>
#include <jovsal/random.h>

#include <immintrin.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace imvara;

namespace {

inline uint8_t clampChannel(int64_t v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* Reads the clip area as RGBA rows; null when too large or unreadable. */
uint8_t *readAll(ImvaraBitmap *b, int32_t w, int32_t h)
{
    uint64_t bytes = (uint64_t)w * (uint64_t)h * 4;
    if (bytes > Imvara_getBitmapByteLimit()) {
        return nullptr;
    }
    uint8_t *p = (uint8_t *)JovMem_calloc(1, (size_t)bytes);
    if (p && ImvaraBitmap_readRows(b, p, 1, 0, 0, w, h) < 0) {
        JovMem_free(p);
        return nullptr;
    }
    return p;
}

/* ---- the banded convolution ---- */

constexpr int kNotTaken = 2;

struct Kernel {
    const int32_t *k;
    int32_t divisor, kw, kh, cx, cy;
    uint32_t flags;
};

/* One nonzero weight: its row and column in the kernel. */
struct Tap {
    int32_t t, v, k;
};

/* The reference's sum for one pixel: every rule for taps outside the image
 * (skip, wrap, extend) and the weight of the taps used. It walks the list
 * of nonzero taps, not the whole kernel: a motion kernel of a long diagonal
 * is (dx + 1) x (dy + 1) weights but only about max(dx, dy) of them are
 * nonzero, and the sums are exact integers, so the order does not matter. */
void pixelAnyWhere(const uint8_t *in, int32_t w, int32_t h, const Kernel &K, const Tap *taps, int32_t count,
                   int32_t l, int32_t m, int64_t sum[4], int64_t &weight)
{
    bool wrap = K.flags & IMVARA_CONVOLVE_WRAP, extend = !wrap && (K.flags & IMVARA_CONVOLVE_EXTEND);
    for (int32_t i = 0; i < count; i++) {
        const Tap &tap = taps[i];
        int64_t row = (int64_t)m - K.cy + tap.t;
        if (row < 0 || row >= h) {
            continue;
        }
        int64_t k = tap.k;
        int64_t x = (int64_t)l - K.cx + tap.v;
        if (wrap) {
            x = ((x % w) + w) % w;
        } else if (extend) {
            x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        } else if (x < 0 || x >= w) {
            continue;
        }
        const uint8_t *p = in + ((size_t)row * w + (size_t)x) * 4;
        for (int c = 0; c < 4; c++) {
            sum[c] += k * p[c];
        }
        weight += k;
    }
}

/* The reference's division and clamping of one pixel's sums. */
inline void store(uint8_t *o, int64_t sum[4], int64_t div, bool absolute)
{
    if (div != 0) {
        for (int c = 0; c < 4; c++) {
            sum[c] /= div;
        }
    }
    for (int c = 0; c < 3; c++) {
        o[c] = clampChannel(absolute ? (sum[c] < 0 ? -sum[c] : sum[c]) : sum[c]);
    }
    o[3] = absolute ? 255 : clampChannel(sum[3]);
}

/* The pixels [x0, x1) of output row m whose taps all lie inside the image,
 * in chunks: each tap adds its weight times a run of source bytes (the four
 * channels alike), so the loops are plain runs the compiler vectorises. The
 * caller has checked that 32-bit sums cannot overflow; a 32-bit quotient
 * through double division truncates exactly as the reference's 64-bit one
 * (the true quotient lies at least 1/|div| from the next integer, more than
 * the rounding error of a double). */
template <int Level>
__attribute__((always_inline)) inline void interiorRow(const uint8_t *in, int32_t w, const Tap *taps,
                                                       int32_t count, int32_t m, const Kernel &K, int32_t div,
                                                       bool absolute, int32_t x0, int32_t x1, uint8_t *outRow)
{
    constexpr int32_t kChunk = 512;
    int32_t acc[kChunk * 4];
    const double dd = div;
    for (int32_t c0 = x0; c0 < x1; c0 += kChunk) {
        int32_t n = (x1 - c0 < kChunk ? x1 - c0 : kChunk) * 4;
        for (int32_t i = 0; i < n; i++) {
            acc[i] = 0;
        }
        for (int32_t t = 0; t < count; t++) {
            const uint8_t *src =
                in + ((size_t)(m - K.cy + taps[t].t) * w + (size_t)(c0 - K.cx + taps[t].v)) * 4;
            const int32_t k = taps[t].k;
            /* Blocks of a fixed length, which the compiler turns into whole
             * vector operations, then the tail. */
            int32_t i = 0;
            for (; i + 16 <= n; i += 16) {
                for (int32_t j = 0; j < 16; j++) {
                    acc[i + j] += k * (int32_t)src[i + j];
                }
            }
            for (; i < n; i++) {
                acc[i] += k * (int32_t)src[i];
            }
        }
        if (div != 0) {
            for (int32_t i = 0; i < n; i++) {
                acc[i] = (int32_t)((double)acc[i] / dd);
            }
        }
        uint8_t *o = outRow + (size_t)c0 * 4;
        if (absolute) {
            for (int32_t i = 0; i < n; i++) {
                int32_t v = acc[i] < 0 ? -acc[i] : acc[i];
                o[i] = (uint8_t)(v > 255 ? 255 : v);
            }
            for (int32_t i = 3; i < n; i += 4) {
                o[i] = 255;
            }
        } else {
            for (int32_t i = 0; i < n; i++) {
                int32_t v = acc[i];
                o[i] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
}

__attribute__((target("avx2"))) void interiorRowAvx2(const uint8_t *in, int32_t w, const Tap *taps,
                                                     int32_t count, int32_t m, const Kernel &K, int32_t div,
                                                     bool absolute, int32_t x0, int32_t x1, uint8_t *outRow)
{
    interiorRow<2>(in, w, taps, count, m, K, div, absolute, x0, x1, outRow);
}

/* A 3 x 3 kernel's interior pixels [x0, x1) of output row m with AVX2: the
 * nine (or fewer nonzero) taps' products summed in registers 16 bytes at a
 * time, the quotient truncated from double division as interiorRow does,
 * and the clamp done by saturating packs (32 to 16 bits, then 16 to 8, the
 * same as clamping to 0..255). The columns past the last whole 16 bytes go
 * through interiorRow. Same conditions as interiorRow. */
__attribute__((target("avx2"))) void interior3x3Avx2(const uint8_t *in, int32_t w, const Tap *taps,
                                                     int32_t count, int32_t m, const Kernel &K, int32_t div,
                                                     bool absolute, int32_t x0, int32_t x1, uint8_t *outRow)
{
    JOV_ASSERT(count <= 9);
    const uint8_t *src[9];
    __m256i weights[9];
    for (int32_t t = 0; t < count; t++) {
        src[t] = in + ((size_t)(m - K.cy + taps[t].t) * w + (size_t)(x0 - K.cx + taps[t].v)) * 4;
        weights[t] = _mm256_set1_epi32(taps[t].k);
    }
    const __m256d dd = _mm256_set1_pd((double)div);
    const __m128i opaque = _mm_set1_epi32((int)0xFF000000u);
    int32_t n = (x1 - x0) * 4, i = 0;
    uint8_t *o = outRow + (size_t)x0 * 4;
    for (; i + 16 <= n; i += 16) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        for (int32_t t = 0; t < count; t++) {
            __m128i bytes = _mm_loadu_si128((const __m128i *)(src[t] + i));
            a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), weights[t]));
            b = _mm256_add_epi32(
                b, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), weights[t]));
        }
        if (div != 0) {
            __m128i q0 =
                _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(a)), dd));
            __m128i q1 =
                _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(a, 1)), dd));
            __m128i q2 =
                _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(b)), dd));
            __m128i q3 =
                _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(b, 1)), dd));
            a = _mm256_set_m128i(q1, q0);
            b = _mm256_set_m128i(q3, q2);
        }
        if (absolute) {
            a = _mm256_abs_epi32(a);
            b = _mm256_abs_epi32(b);
        }
        /* Lane-wise packs, then the 64-bit quarters back in order. */
        __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        __m128i px = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        if (absolute) {
            px = _mm_or_si128(px, opaque);
        }
        _mm_storeu_si128((__m128i *)(o + i), px);
    }
    if (i < n) {
        interiorRow<2>(in, w, taps, count, m, K, div, absolute, x0 + i / 4, x1, outRow);
    }
}

/* The whole image read as RGBA, output rows made in bands on the pool, and
 * written back in one block: the same bytes as the ring of the reference,
 * which also reads every row before it writes it. kNotTaken when the
 * buffers would pass the byte limit (the reference's ring then runs). */
int convolveBands(ImvaraBitmap *b, const Kernel &K, int32_t w, int32_t h)
{
    uint64_t bytes = (uint64_t)w * (uint64_t)h * 4;
    if (bytes > Imvara_getBitmapByteLimit()) {
        return kNotTaken;
    }
    MemBlock<uint8_t> inBlock((uint8_t *)JovMem_malloc((size_t)bytes));
    MemBlock<uint8_t> outBlock((uint8_t *)JovMem_malloc((size_t)bytes));
    MemBlock<Tap> tapBlock((Tap *)JovMem_malloc((size_t)K.kw * K.kh * sizeof(Tap)));
    if (!inBlock || !outBlock || !tapBlock) {
        return kNotTaken;
    }
    ImvaraP_adviseLargeBuffer(inBlock.get(), (size_t)bytes);
    ImvaraP_adviseLargeBuffer(outBlock.get(), (size_t)bytes);
    if (ImvaraBitmap_readRows(b, inBlock.get(), 1, 0, 0, w, h) < 0) {
        return kNotTaken;
    }
    const uint8_t *in = inBlock.get();
    uint8_t *out = outBlock.get();
    Tap *taps = tapBlock.get();
    int32_t nTaps = 0;
    uint64_t absSum = 0;
    /* Where taps outside the image are skipped, one w or more columns (h or
     * more rows) from the centre never lands for any pixel: left out, so a
     * kernel wider than the image costs what the image can see. (Such a tap
     * also leaves no pixel all of whose taps lie inside, the interior below
     * is then empty.) */
    bool skipOutside = !(K.flags & (IMVARA_CONVOLVE_WRAP | IMVARA_CONVOLVE_EXTEND));
    for (int32_t t = 0; t < K.kh; t++) {
        if (skipOutside && (t - (int64_t)K.cy >= h || (int64_t)K.cy - t >= h)) {
            continue;
        }
        for (int32_t v = 0; v < K.kw; v++) {
            int32_t k = K.k[(size_t)t * K.kw + v];
            if (skipOutside && (v - (int64_t)K.cx >= w || (int64_t)K.cx - v >= w)) {
                continue;
            }
            if (k != 0) {
                taps[nTaps++] = {t, v, k};
                absSum += k < 0 ? (uint64_t) - (int64_t)k : (uint64_t)k;
            }
        }
    }
    /* 32-bit sums are exact while 255 times the weights' magnitudes fits. */
    bool narrow = absSum * 255 < (1ull << 31);
    bool absolute = K.flags & IMVARA_CONVOLVE_ABSOLUTE;
    bool avx2 = vectorLevel() >= VectorLevel::AVX2;
    /* The columns whose taps all lie inside the row. */
    int32_t xa = K.cx, xb = w - (K.kw - 1 - K.cx);
    forBands(h, bandRows((uint64_t)w * 4 * (nTaps + 1)), [&](int32_t y0, int32_t y1) {
        for (int32_t m = y0; m < y1; m++) {
            uint8_t *outRow = out + (size_t)m * w * 4;
            bool rowsInside = m - K.cy >= 0 && (int64_t)m - K.cy + K.kh <= h;
            int32_t lo = 0, hi = 0;
            if (narrow && rowsInside && xa < xb) {
                lo = xa;
                hi = xb;
                int64_t weight = 0;
                for (int32_t i = 0; i < nTaps; i++) {
                    weight += taps[i].k;
                }
                /* |weight| is below 2^31 / 255, a divisor is 32-bit. */
                int32_t div = K.divisor != 0 ? K.divisor : (int32_t)weight;
                if (avx2 && K.kw == 3 && K.kh == 3) {
                    interior3x3Avx2(in, w, taps, nTaps, m, K, div, absolute, lo, hi, outRow);
                } else if (avx2) {
                    interiorRowAvx2(in, w, taps, nTaps, m, K, div, absolute, lo, hi, outRow);
                } else {
                    interiorRow<1>(in, w, taps, nTaps, m, K, div, absolute, lo, hi, outRow);
                }
            }
            for (int32_t l = 0; l < w; l++) {
                if (l == lo && hi > lo) {
                    l = hi - 1;
                    continue;
                }
                int64_t sum[4] = {0, 0, 0, 0}, weight = 0;
                pixelAnyWhere(in, w, h, K, taps, nTaps, l, m, sum, weight);
                store(outRow + (size_t)l * 4, sum, K.divisor != 0 ? K.divisor : weight, absolute);
            }
        }
    });
    return ImvaraBitmap_writeRGBABlock(b, out, 0, 0, w, h, 1) < 0 ? -1 : 0;
}

/* ---- the box filter ---- */

/* Sums of one row's channels over the in-bounds window [x - r, x + r] of
 * every x, into sums (w * 4 values). */
template <typename Sum>
void windowRow(const uint8_t *row, int32_t w, int32_t r, Sum *sums)
{
    Sum s[4] = {0, 0, 0, 0};
    int64_t lo = 0, hi = -1; /* the in-bounds window [lo, hi] */
    for (int32_t x = 0; x < w; x++) {
        int64_t wantLo = (int64_t)x - r < 0 ? 0 : (int64_t)x - r;
        int64_t wantHi = (int64_t)x + r >= w ? w - 1 : (int64_t)x + r;
        while (hi < wantHi) {
            hi++;
            for (int c = 0; c < 4; c++) {
                s[c] += row[hi * 4 + c];
            }
        }
        while (lo < wantLo) {
            for (int c = 0; c < 4; c++) {
                s[c] -= row[lo * 4 + c];
            }
            lo++;
        }
        for (int c = 0; c < 4; c++) {
            sums[(size_t)x * 4 + c] = s[c];
        }
    }
}

/* One band [y0, y1) of the box filter, in place over px. The rows the band
 * reads outside itself were saved before any band started (above: the r
 * rows before y0, below: the r rows from y1, fewer at the image's edges);
 * its own rows are saved into a ring of r + 1 rows as they are overwritten,
 * for the windows of the rows below that still need them. Sums are exact
 * (Sum is wide enough for (2r + 1)^2 * 255), so the bytes are those of the
 * whole-image computation. */
template <typename Sum>
int boxBand(uint8_t *px, int32_t w, int32_t h, int32_t r, int32_t y0, int32_t y1, const uint8_t *above,
            const uint8_t *below)
{
    size_t rowBytes = (size_t)w * 4;
    int32_t ringRows = (int32_t)std::min<int64_t>((int64_t)r + 1, y1 - y0);
    MemBlock<uint8_t> ringBlock((uint8_t *)JovMem_malloc(rowBytes * (size_t)ringRows));
    MemBlock<Sum> accBlock((Sum *)JovMem_calloc(rowBytes, sizeof(Sum)));
    MemBlock<Sum> sumBlock((Sum *)JovMem_malloc(rowBytes * sizeof(Sum)));
    if (!ringBlock || !accBlock || !sumBlock) {
        return -1;
    }
    uint8_t *ring = ringBlock.get();
    Sum *acc = accBlock.get(), *sums = sumBlock.get();
    int32_t aboveFirst = std::max(0, y0 - r);
    /* Row yy's input bytes at the time the band needs them. */
    auto input = [&](int32_t yy, int32_t y) -> const uint8_t * {
        if (yy < y0) {
            return above + (size_t)(yy - aboveFirst) * rowBytes;
        }
        if (yy >= y1) {
            return below + (size_t)(yy - y1) * rowBytes;
        }
        if (yy < y) {
            return ring + (size_t)((yy - y0) % ringRows) * rowBytes;
        }
        return px + (size_t)yy * rowBytes;
    };
    auto add = [&](int32_t yy, int32_t y, bool subtract) {
        windowRow<Sum>(input(yy, y), w, r, sums);
        if (subtract) {
            for (size_t i = 0; i < rowBytes; i++) {
                acc[i] -= sums[i];
            }
        } else {
            for (size_t i = 0; i < rowBytes; i++) {
                acc[i] += sums[i];
            }
        }
    };
    int32_t lo = std::max(0, y0 - r), hi = std::min(h - 1, y0 + r);
    for (int32_t yy = lo; yy <= hi; yy++) {
        add(yy, y0, false);
    }
    /* Columns whose window lies inside the row share one divisor. */
    int32_t xa = r, xb = w - r;
    for (int32_t y = y0; y < y1; y++) {
        int64_t ny = hi - lo + 1;
        uint8_t *row = px + (size_t)y * rowBytes;
        memcpy(ring + (size_t)((y - y0) % ringRows) * rowBytes, row, rowBytes);
        if (xa < xb) {
            Divider interior((uint64_t)(2 * (int64_t)r + 1) * (uint64_t)ny);
            for (int32_t x = xa; x < xb; x++) {
                for (int c = 0; c < 4; c++) {
                    row[(size_t)x * 4 + c] = (uint8_t)interior((uint64_t)acc[(size_t)x * 4 + c]);
                }
            }
        }
        for (int32_t x = 0; x < w; x++) {
            if (x == xa && xa < xb) {
                x = xb - 1;
                continue;
            }
            int64_t xl = (int64_t)x - r < 0 ? 0 : (int64_t)x - r;
            int64_t xh = (int64_t)x + r >= w ? w - 1 : (int64_t)x + r;
            uint64_t n = (uint64_t)(xh - xl + 1) * (uint64_t)ny;
            for (int c = 0; c < 4; c++) {
                row[(size_t)x * 4 + c] = (uint8_t)((uint64_t)acc[(size_t)x * 4 + c] / n);
            }
        }
        if (y + 1 < y1) {
            if (y + 1 + r <= h - 1) {
                add(y + 1 + r, y + 1, false), hi++;
            }
            if (y - r >= 0) {
                add(y - r, y + 1, true), lo++;
            }
        }
    }
    return 0;
}

/* ---- the motion blur ---- */

/* The smear along (dx, dy) by runs: the line's points are one step a
 * pixel along its longer (major) axis and move q(i) = floor(i * minor /
 * steps) pixels along the other, so the points of one q are a run along
 * the major axis, summed from prefix sums of the image's lines. Each output
 * pixel is the integer mean of the points inside the image, as the
 * convolution by the line (equal weights, skipped outside) gives it.
 * kNotTaken when the sums would pass the byte limit or 32 bits, or the
 * runs are too short to pay. */
int motionBlurRuns(ImvaraBitmap *b, int32_t w, int32_t h, int64_t dx, int64_t dy)
{
    bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    int64_t major = alongX ? dx : dy, minor = alongX ? dy : dx;
    int64_t steps = major < 0 ? -major : major, across = minor < 0 ? -minor : minor;
    int64_t sMajor = major > 0 ? 1 : -1, sMinor = minor > 0 ? 1 : (minor < 0 ? -1 : 0);
    int64_t extent = alongX ? w : h, lines = alongX ? h : w;
    /* 32-bit prefix sums wrap, but a run's difference is exact while 255
     * times the run's length fits. */
    uint64_t sumBytes = (uint64_t)(extent + 1) * (uint64_t)lines * 4 * sizeof(uint32_t);
    if (extent >= ((int64_t)1 << 24) || sumBytes > Imvara_getBitmapByteLimit()) {
        return kNotTaken;
    }
    /* The runs: q from 0 while its steps reach no farther than the image's
     * extent and its line offset stays inside the image. */
    struct Run {
        int64_t q, first, last; /* steps first..last */
    };
    std::vector<Run> runs;
    int64_t reach = std::min<int64_t>(steps, extent - 1);
    for (int64_t q = 0; q <= across && q < lines; q++) {
        int64_t first = across == 0 ? 0 : (q * steps + across - 1) / across;
        int64_t last = across == 0 ? steps : std::min(steps, ((q + 1) * steps + across - 1) / across - 1);
        if (first > reach) {
            break;
        }
        runs.push_back({q, first, std::min(last, reach)});
    }
    /* Short runs (a line near the diagonal) cost more than the taps they
     * stand for: the convolution takes those. */
    if ((int64_t)runs.size() * 4 > reach + 1) {
        return kNotTaken;
    }
    MemBlock<uint8_t> inBlock(readAll(b, w, h));
    MemBlock<uint32_t> sumBlock((uint32_t *)JovMem_malloc((size_t)sumBytes));
    MemBlock<uint8_t> outBlock((uint8_t *)JovMem_malloc((size_t)w * (size_t)h * 4));
    if (!inBlock || !sumBlock || !outBlock) {
        return kNotTaken;
    }
    const uint8_t *in = inBlock.get();
    uint32_t *sums = sumBlock.get();
    uint8_t *out = outBlock.get();
    /* sums[(line * (extent + 1) + pos) * 4 + c]: channel c of the first pos
     * pixels of the line. */
    auto pixel = [&](int64_t line, int64_t pos) {
        return alongX ? in + ((size_t)line * w + (size_t)pos) * 4 : in + ((size_t)pos * w + (size_t)line) * 4;
    };
    forBands((int32_t)lines, 1, [&](int32_t l0, int32_t l1) {
        for (int64_t line = l0; line < l1; line++) {
            uint32_t *row = sums + (size_t)line * (size_t)(extent + 1) * 4;
            row[0] = row[1] = row[2] = row[3] = 0;
            for (int64_t pos = 0; pos < extent; pos++) {
                const uint8_t *p = pixel(line, pos);
                for (int c = 0; c < 4; c++) {
                    row[(pos + 1) * 4 + c] = row[pos * 4 + c] + p[c];
                }
            }
        }
    });
    forBands(h, bandRows((uint64_t)w * 4 * (runs.size() + 1)), [&](int32_t y0, int32_t y1) {
        for (int64_t y = y0; y < y1; y++) {
            for (int64_t x = 0; x < w; x++) {
                int64_t line0 = alongX ? y : x, pos = alongX ? x : y;
                uint64_t sum[4] = {0, 0, 0, 0};
                int64_t count = 0;
                for (const Run &r : runs) {
                    int64_t line = line0 - sMinor * r.q;
                    if (line < 0 || line >= lines) {
                        continue;
                    }
                    int64_t lo = sMajor > 0 ? pos - r.last : pos + r.first;
                    int64_t hi = sMajor > 0 ? pos - r.first : pos + r.last;
                    lo = std::max<int64_t>(lo, 0);
                    hi = std::min<int64_t>(hi, extent - 1);
                    if (lo > hi) {
                        continue;
                    }
                    const uint32_t *row = sums + (size_t)line * (size_t)(extent + 1) * 4;
                    for (int c = 0; c < 4; c++) {
                        sum[c] += (uint32_t)(row[(hi + 1) * 4 + c] - row[lo * 4 + c]);
                    }
                    count += hi - lo + 1;
                }
                uint8_t *o = out + ((size_t)y * w + (size_t)x) * 4;
                for (int c = 0; c < 4; c++) {
                    o[c] = (uint8_t)(sum[c] / (uint64_t)count);
                }
            }
        }
    });
    return ImvaraBitmap_writeRGBABlock(b, out, 0, 0, w, h, 1) < 0 ? -1 : 0;
}

/* The gradient's pixels row by row: each is the projection e of its
 * offset from (x0, y0) on the ends' direction, C0 before the start, C1
 * past the end, and between them a mix in 255 steps whose remainder is
 * dithered. Wide holds 255 * e and the squared length D. */
template <typename Wide>
void gradientRows(ImvaraBitmap *b, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  const uint8_t C0[4], const uint8_t C1[4], uint8_t *row)
{
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    Wide D = (Wide)dx * dx + (Wide)dy * dy;
    uint32_t seed = 123456789;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            Wide e = (Wide)((int64_t)x - x0) * dx + (Wide)((int64_t)y - y0) * dy;
            uint8_t *o = row + (size_t)x * 4;
            if (e < 0) {
                memcpy(o, C0, 3);
                o[3] = 0;
            } else if (e >= D) {
                memcpy(o, C1, 3);
                o[3] = 0;
            } else {
                int64_t j = (int64_t)(255 * e / D);
                Wide rem = 255 * e - j * D;
                if (j <= 254 && rem > 0) {
                    seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
                    if ((Wide)(seed >> 16) % D < rem) {
                        j++;
                    }
                }
                for (int k = 0; k < 4; k++) {
                    o[k] = (uint8_t)((j * C0[k] + (255 - j) * C1[k]) / 255);
                }
            }
        }
        ImvaraBitmap_writeRGBABlock(b, row, 0, y, w, 1, 0);
    }
}

} // namespace

extern "C" {

int ImvaraBitmap_convolve(ImvaraBitmap *b, const int32_t *kernel, int32_t divisor, int32_t kw, int32_t kh,
                          int32_t cx, int32_t cy, uint32_t flags)
{
    if (!b || kw <= 0 || kh <= 0) {
        return 0;
    }
    if (cx < 0 || cx >= kw || cy < 0 || cy >= kh || !kernel) {
        return -1;
    }
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    if (w <= 0 || h <= 0) {
        return 0;
    }
    if (fastPathsEnabled()) {
        int fast = convolveBands(b, Kernel{kernel, divisor, kw, kh, cx, cy, flags}, w, h);
        if (fast != kNotTaken) {
            return fast;
        }
    }
    uint64_t ringBytes = (uint64_t)kh * (uint64_t)w * 4;
    if (ringBytes > Imvara_getBitmapByteLimit()) {
        return -1;
    }
    MemBlock<uint8_t> ringBlock((uint8_t *)JovMem_calloc(1, (size_t)ringBytes));
    MemBlock<bool> presentBlock((bool *)JovMem_calloc((size_t)kh, sizeof(bool)));
    MemBlock<uint8_t *> slotBlock((uint8_t **)JovMem_calloc((size_t)kh, sizeof(uint8_t *)));
    MemBlock<uint8_t> outBlock((uint8_t *)JovMem_malloc((size_t)w * 4));
    uint8_t *ring = ringBlock.get();
    bool *present = presentBlock.get();
    uint8_t **slot = slotBlock.get();
    uint8_t *out = outBlock.get();
    if (!ring || !present || !slot || !out) {
        return -1;
    }
    auto load = [&](int32_t i, int64_t row) {
        present[i] = row >= 0 && row < h && ImvaraBitmap_readRows(b, slot[i], 1, 0, (int32_t)row, w, 1) == 0;
    };
    for (int32_t i = 0; i < kh; i++) {
        slot[i] = ring + (size_t)i * w * 4;
        load(i, (int64_t)i - cy);
    }
    bool wrap = flags & IMVARA_CONVOLVE_WRAP, extend = !wrap && (flags & IMVARA_CONVOLVE_EXTEND);
    bool absolute = flags & IMVARA_CONVOLVE_ABSOLUTE;
    for (int32_t m = 0; m < h; m++) {
        for (int32_t l = 0; l < w; l++) {
            int64_t sum[4] = {0, 0, 0, 0}, weight = 0;
            for (int32_t t = 0; t < kh; t++) {
                if (!present[t]) {
                    continue;
                }
                const int32_t *krow = kernel + (size_t)t * kw;
                for (int32_t v = 0; v < kw; v++) {
                    int64_t k = krow[v];
                    int64_t x = (int64_t)l - cx + v;
                    if (wrap || extend) {
                        if (k == 0) {
                            continue;
                        }
                        if (wrap) {
                            x = ((x % w) + w) % w;
                        } else {
                            x = x < 0 ? 0 : (x >= w ? w - 1 : x);
                        }
                    } else if (k == 0 || x < 0 || x >= w) {
                        continue;
                    }
                    const uint8_t *p = slot[t] + x * 4;
                    for (int c = 0; c < 4; c++) {
                        sum[c] += k * p[c];
                    }
                    weight += k;
                }
            }
            int64_t div = divisor != 0 ? divisor : weight;
            if (div != 0) {
                for (int c = 0; c < 4; c++) {
                    sum[c] /= div;
                }
            }
            uint8_t *o = out + (size_t)l * 4;
            for (int c = 0; c < 3; c++) {
                o[c] = clampChannel(absolute ? (sum[c] < 0 ? -sum[c] : sum[c]) : sum[c]);
            }
            o[3] = absolute ? 255 : clampChannel(sum[3]);
        }
        ImvaraBitmap_writeRGBABlock(b, out, 0, m, w, 1, 1);
        /* Move the ring up one slot; the freed slot takes row m + kh - cy. */
        uint8_t *first = slot[0];
        memmove(slot, slot + 1, (size_t)(kh - 1) * sizeof(uint8_t *));
        memmove(present, present + 1, (size_t)(kh - 1) * sizeof(bool));
        slot[kh - 1] = first;
        load(kh - 1, (int64_t)m + kh - cy);
    }
    return 0;
}

int ImvaraBitmap_boxFilter(ImvaraBitmap *b, int32_t r)
{
    if (!b || r < 0) {
        return 0;
    }
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    if (w <= 0 || h <= 0) {
        return 0;
    }
    /* A window wider than the bitmap takes all of it: the same as one
     * just as wide. */
    r = (int32_t)std::min<int64_t>(r, std::max(w, h));
    MemBlock<uint8_t> pxBlock(readAll(b, w, h));
    uint8_t *px = pxBlock.get();
    if (!px) {
        return -1;
    }
    size_t rowBytes = (size_t)w * 4;
    /* Bands of the rows, each needing the r rows above and below it saved
     * before any band writes: their number keeps the saved rows within
     * 32 MiB (one band, nothing saved, when r is large), and each band a
     * few times taller than its window. */
    int64_t nb = std::min<int64_t>(64, h / (2 * (int64_t)r + 9));
    if (r > 0) {
        nb = std::min<int64_t>(nb, (int64_t)((32u << 20) / (2 * (uint64_t)r * rowBytes)));
    }
    if (nb < 1 || !fastPathsEnabled()) {
        nb = 1;
    }
    std::vector<int32_t> first((size_t)nb + 1);
    for (int64_t k = 0; k <= nb; k++) {
        first[(size_t)k] = (int32_t)(k * h / nb);
    }
    /* The rows above band k start at saved + offset[k]: first those above
     * it, then those below it. */
    std::vector<size_t> above((size_t)nb), below((size_t)nb);
    size_t savedRows = 0;
    for (int64_t k = 0; k < nb; k++) {
        int32_t y0 = first[(size_t)k], y1 = first[(size_t)k + 1];
        above[(size_t)k] = savedRows;
        savedRows += (size_t)(y0 - std::max(0, y0 - r));
        below[(size_t)k] = savedRows;
        savedRows += (size_t)(std::min(h, y1 + r) - y1);
    }
    MemBlock<uint8_t> savedBlock(nb > 1 ? (uint8_t *)JovMem_malloc(savedRows * rowBytes + 1) : nullptr);
    if (nb > 1 && !savedBlock) {
        return -1;
    }
    uint8_t *saved = savedBlock.get();
    for (int64_t k = 0; nb > 1 && k < nb; k++) {
        int32_t y0 = first[(size_t)k], y1 = first[(size_t)k + 1];
        int32_t a = std::max(0, y0 - r), e = std::min(h, y1 + r);
        memcpy(saved + above[(size_t)k] * rowBytes, px + (size_t)a * rowBytes, (size_t)(y0 - a) * rowBytes);
        memcpy(saved + below[(size_t)k] * rowBytes, px + (size_t)y1 * rowBytes, (size_t)(e - y1) * rowBytes);
    }
    /* 32-bit sums while the largest window's sum fits. */
    uint64_t window = (uint64_t)std::min<int64_t>(2 * (int64_t)r + 1, w) *
                      (uint64_t)std::min<int64_t>(2 * (int64_t)r + 1, h);
    bool narrow = window * 255 < (1ull << 32);
    std::atomic<int> failed{0};
    forBands((int32_t)nb, 1, [&](int32_t k0, int32_t k1) {
        for (int32_t k = k0; k < k1; k++) {
            int32_t y0 = first[(size_t)k], y1 = first[(size_t)k + 1];
            const uint8_t *up = nb > 1 ? saved + above[(size_t)k] * rowBytes : nullptr;
            const uint8_t *down = nb > 1 ? saved + below[(size_t)k] * rowBytes : nullptr;
            int ok = narrow ? boxBand<uint32_t>(px, w, h, r, y0, y1, up, down)
                            : boxBand<uint64_t>(px, w, h, r, y0, y1, up, down);
            if (ok != 0) {
                failed.store(1);
            }
        }
    });
    if (failed.load()) {
        return -1;
    }
    return ImvaraBitmap_writeRGBABlock(b, px, 0, 0, w, h, 1) < 0 ? -1 : 0;
}

int32_t *Imvara_gaussianKernel(int32_t *output, int32_t r, double sigma)
{
    if (!output || r < 0) {
        return output;
    }
    int32_t n = 2 * r + 1;
    if (r == 0) {
        output[0] = 1;
        return output;
    }
    if (sigma <= 0) {
        sigma = r / 3.4;
    }
    if (sigma < 0.3) {
        memset(output, 0, (size_t)n * n * sizeof(int32_t));
        output[r * n + r] = 1;
        return output;
    }
    for (int32_t j = -r; j <= r; j++) {
        for (int32_t i = -r; i <= r; i++) {
            output[(j + r) * n + (i + r)] =
                (int32_t)floor(255.0 * Imvara_exp(-(double)(i * i + j * j) / (2 * sigma * sigma)) + 0.5);
        }
    }
    return output;
}

int ImvaraBitmap_gaussianBlur(ImvaraBitmap *b, int32_t r)
{
    if (r <= 0) {
        return 0;
    }
    uint64_t n = 2 * (uint64_t)r + 1;
    if (n * n * sizeof(int32_t) > Imvara_getBitmapByteLimit()) {
        return -1;
    }
    MemBlock<int32_t> k((int32_t *)JovMem_malloc((size_t)(n * n) * sizeof(int32_t)));
    if (!k) {
        return -1;
    }
    Imvara_gaussianKernel(k.get(), r, r / 3.4);
    return ImvaraBitmap_convolve(b, k.get(), 0, (int32_t)n, (int32_t)n, r, r, 0);
}

int ImvaraBitmap_motionBlur(ImvaraBitmap *b, int32_t dx, int32_t dy)
{
    if (!b || (dx == 0 && dy == 0)) {
        return 0;
    }
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    if (w <= 0 || h <= 0) {
        return 0;
    }
    /* The kernel is the line from its centre (ox, oy) to (ox - dx, oy - dy)
     * in a (|dx| + 1) x (|dy| + 1) box, weight 255 on the line's points and
     * 0 elsewhere; taps outside the image are skipped. A tap more than
     * w - 1 columns or h - 1 rows from the centre never lands in the image,
     * so only the window of the kernel within that distance is built: a
     * smear longer than the image costs what the image can see, not
     * |dx| x |dy| weights. The centre is a corner of the box, so the window
     * is at most w x h weights, no more bytes than the image's pixels. */
    if (fastPathsEnabled()) {
        int fast = motionBlurRuns(b, w, h, dx, dy);
        if (fast != kNotTaken) {
            return fast;
        }
    }
    int64_t kw = (int64_t)(dx < 0 ? -(int64_t)dx : dx) + 1, kh = (int64_t)(dy < 0 ? -(int64_t)dy : dy) + 1;
    int64_t ox = dx > 0 ? dx : 0, oy = dy > 0 ? dy : 0;
    int64_t v0 = std::max<int64_t>(0, ox - (w - 1)), v1 = std::min<int64_t>(kw - 1, ox + (w - 1));
    int64_t t0 = std::max<int64_t>(0, oy - (h - 1)), t1 = std::min<int64_t>(kh - 1, oy + (h - 1));
    int64_t cw = v1 - v0 + 1, ch = t1 - t0 + 1;
    if ((uint64_t)cw * (uint64_t)ch * sizeof(int32_t) > Imvara_getBitmapByteLimit()) {
        return -1;
    }
    MemBlock<int32_t> kernel((int32_t *)JovMem_calloc((size_t)(cw * ch), sizeof(int32_t)));
    int32_t *k = kernel.get();
    if (!k) {
        return -1;
    }
    /* The points ImvaraBitmap_drawLine plots: step i of max(|dx|, |dy|) is
     * (ox - i * dx / steps, oy - i * dy / steps), truncated; along the
     * longer axis that is one column (or row) a step, so the steps inside
     * the window are a range of i. */
    int64_t steps = std::max(kw, kh) - 1;
    bool alongX = kw >= kh;
    int64_t o = alongX ? ox : oy, d = alongX ? dx : dy, lo = alongX ? v0 : t0, hi = alongX ? v1 : t1;
    /* The longer axis's coordinate is o - i (d > 0) or o + i (d < 0). */
    int64_t first = d > 0 ? o - hi : lo - o, last = d > 0 ? o - lo : hi - o;
    first = std::max<int64_t>(first, 0);
    last = std::min(last, steps);
    for (int64_t i = first; i <= last; i++) {
        int64_t x = ox - i * dx / steps, y = oy - i * dy / steps;
        if (x >= v0 && x <= v1 && y >= t0 && y <= t1) {
            k[(y - t0) * cw + (x - v0)] = 255;
        }
    }
    return ImvaraBitmap_convolve(b, k, 0, (int32_t)cw, (int32_t)ch, (int32_t)(ox - v0), (int32_t)(oy - t0),
                                 0);
}

int32_t Imvara_binomialRow(int32_t n, int64_t *output)
{
    if (!output || n < 0) {
        return 0;
    }
    output[0] = 1;
    for (int32_t i = 1; i <= n; i++) {
        output[i] = output[i - 1] * (2 * (int64_t)n - i + 2) / i;
    }
    return n + 1;
}

int ImvaraBitmap_drawGradient(ImvaraBitmap *b, int32_t x0, int32_t y0, const uint8_t *c0, int32_t x1,
                              int32_t y1, const uint8_t *c1)
{
    if (!b) {
        return -1;
    }
    uint8_t C0[4], C1[4];
    if (c0) {
        memcpy(C0, c0, 4);
    } else {
        memcpy(C0, b->background, 4);
    }
    if (c1) {
        memcpy(C1, c1, 4);
    } else {
        memcpy(C1, b->foreground, 4);
    }
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    if (x0 == x1) {
        if (y0 == y1) {
            return 0;
        }
        int64_t lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0, span = hi - lo;
        /* Only the rows inside the bitmap: the span may be billions of
         * rows long. */
        int64_t from = lo > 0 ? lo : 0, to = hi < h ? hi : h;
        for (int64_t y = from; y < to; y++) {
            int64_t d = (y - lo) * 255 / span;
            uint8_t c[4];
            for (int k = 0; k < 4; k++) {
                c[k] = (uint8_t)(y0 < y1 ? (d * C0[k] + (255 - d) * C1[k]) / 255
                                         : (d * C1[k] + (255 - d) * C0[k]) / 255);
            }
            ImvaraBitmap_drawBox(b, c, 0, 0, (int32_t)y, w, 1);
        }
        return 0;
    }
    if (w <= 0 || h <= 0) {
        return 0;
    }
    uint8_t *row = (uint8_t *)JovMem_malloc((size_t)w * 4);
    if (!row) {
        return -1;
    }
    /* 64 bits hold 255 times every projection while the ends and the
     * image's corners lie within 2^26 of the origin; far-apart ends take
     * 128 bits. */
    constexpr int64_t near = (int64_t)1 << 26;
    auto within = [](int64_t v) { return v > -near && v < near; };
    if (within(x0) && within(y0) && within(x1) && within(y1) && w < near && h < near) {
        gradientRows<int64_t>(b, w, h, x0, y0, x1, y1, C0, C1, row);
    } else {
        gradientRows<__int128>(b, w, h, x0, y0, x1, y1, C0, C1, row);
    }
    JovMem_free(row);
    return 0;
}

int ImvaraBitmap_noise(ImvaraBitmap *b, int32_t bits)
{
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    if (!b || w <= 0 || h <= 0) {
        return 0;
    }
    JovRandom_init();
    if (bits <= 0) {
        bits = 8;
    }
    uint8_t *row = (uint8_t *)JovMem_malloc((size_t)w * 4);
    if (!row) {
        return -1;
    }
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            uint32_t v = JovRandom_getUInt32Fast();
            uint8_t *o = row + (size_t)x * 4;
            o[0] = (uint8_t)v;
            o[1] = bits > 8 ? (uint8_t)(v >> 8) : o[0];
            o[2] = bits > 8 ? (uint8_t)(v >> 16) : o[0];
            o[3] = bits >= 25 ? (uint8_t)(v >> 24) : 255;
        }
        ImvaraBitmap_writeTo(b, row, 0, y, w, 1, w * 4, 1, 1);
    }
    JovMem_free(row);
    return 0;
}

int Imvara_boxBlurPasses(void *pixels, int32_t width, int32_t height, int32_t pitch, int mode, int32_t radius,
                         int32_t passes)
{
    return Imvara_boxBlur(pixels, width, height, pitch, mode, radius, passes);
}

int Imvara_boxBlurRadius(void *pixels, int32_t width, int32_t height, int32_t pitch, int mode, int32_t radius)
{
    if (radius <= 0) {
        return 0;
    }
    int passes = radius < 5 ? 1 : radius < 10 ? 2 : radius <= 16 ? 3 : 4;
    return Imvara_boxBlur(pixels, width, height, pitch, mode, radius, passes);
}

/* ---- numeric approximations ---- */

double Imvara_exp(double x)
{
    if (x == 0) {
        return 1;
    }
    double a = fabs(x);
    if (!(a < 90)) {
        return 0;
    }
    int k = 0;
    while (a >= 1) {
        a /= 2;
        k++;
    }
    /* 1 + a (1 + a/2 (1 + a/3 (... (1 + a/10)))) */
    double e = 1;
    for (int n = 10; n >= 1; n--) {
        e = 1 + a / n * e;
    }
    for (int i = 0; i < k; i++) {
        e *= e;
    }
    return x < 0 ? 1 / e : e;
}

double Imvara_log(double x)
{
    if (!(x > 0) || x == 1) {
        return 0;
    }
    bool negate = false;
    if (x < 0.5) {
        x = 1 / x;
        negate = true;
    }
    int k = 0;
    if (isinf(x)) {
        return negate ? -709.0 : 709.0;
    }
    while (x >= 1024) {
        x /= 1024;
        k += 10;
    }
    while (x >= 1.5) {
        x /= 2;
        k++;
    }
    double y = x - 1;
    double s =
        y - y * y / 2 + y * y * y / 3 - y * y * y * y / 4 + y * y * y * y * y / 5 - y * y * y * y * y * y / 6;
    double r = s + k * 0.6931472;
    return negate ? -r : r;
}

double Imvara_sqrt(double x)
{
    if (!(x > 0)) {
        return 0;
    }
    if (x >= 1024) {
        return Imvara_exp(Imvara_log(x) / 2);
    }
    double r = x < 1 ? 1.5 * x : x / 2;
    for (int i = 0; i < 8; i++) {
        r = (r + x / r) / 2;
    }
    return r;
}

double Imvara_cos(double x)
{
    double a = fabs(x);
    if (!isfinite(a)) {
        return 1;
    }
    int k = 0;
    while (a >= 1024) {
        a /= 1024;
        k += 10;
    }
    while (a >= 1) {
        a /= 2;
        k++;
    }
    double z = a * a;
    double c = 1 - z / 2 * (1 - z / 12 * (1 - z / 30 * (1 - z / 56 * (1 - z / 90))));
    for (int i = 0; i < k; i++) {
        c = 2 * c * c - 1;
    }
    return c;
}

double Imvara_sin(double x)
{
    return Imvara_cos(1.5707963705062866 - x);
}

} // extern "C"
