/*
 * kernels.cpp -- the CPU arithmetic of the convolution and fully connected
 * layers. Each output value is one chain of additions in a fixed order; the
 * SSE2 variant keeps four such chains (four output channels, or four lanes
 * of a dot product) in one register, the AVX2 variant eight and the
 * AVX-512 convolution and dot product sixteen, so every variant gives the
 * same bits. Built with -ffp-contract=off, and the vector functions
 * multiply and add separately: no fused multiply-add changes a result.
 *
 * The TensorFlow Lite interpreter has a second convolution engine
 * (tflite/src/gemm.cpp) and the two stay apart on purpose: this one walks
 * the kernel window in place, skips the window's part outside the input
 * and adds the bias after the products, on this module's matrix layout
 * and packed filters of 4 channels; that one multiplies an unrolled
 * activation matrix by panels of 16 channels, starts each sum at the bias
 * and has a uint8 path. The summation orders differ, so one shared engine
 * would change the float bits of one side, and each side is checked to
 * the bit against its own references.
 */
#include "kernels_internal.h"
#include "mind_internal.h"

#include <jovsal/assert.h>
#include <jovsal/mem.h>
#include <jovsal/sys.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define JOVMIND_HAVE_SSE2 1
#else
#define JOVMIND_HAVE_SSE2 0
#endif

#if JOVMIND_HAVE_SSE2 && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define JOVMIND_HAVE_AVX2 1
#define JOVMIND_AVX2 __attribute__((target("avx2")))
#define JOVMIND_HAVE_AVX512 1
#define JOVMIND_AVX512 __attribute__((target("avx512f,avx2")))
#else
#define JOVMIND_HAVE_AVX2 0
#define JOVMIND_HAVE_AVX512 0
#endif

namespace {

/* The rows or columns of a kernel window that lie inside the input. */
struct Span {
    int32_t begin, end;
};

Span clipped(int64_t origin, int32_t kernel, int32_t size)
{
    int64_t b = origin < 0 ? -origin : 0;
    int64_t e = size - origin < kernel ? size - origin : kernel;
    Span s;
    s.begin = static_cast<int32_t>(b > kernel ? kernel : b);
    s.end = static_cast<int32_t>(e < s.begin ? s.begin : e);
    return s;
}

/* The range a kernel call may compute, or false when it must compute
 * nothing. */
bool blockRange(const JovConvShape &shape, int32_t &start, int32_t &end)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t total = p.num_output;
    if (shape.packed == nullptr || shape.packed->matrix == nullptr || shape.packed->width != 4) {
        return false;
    }
    if (start < 0) {
        start = 0;
    }
    if (end < 1 || end > total) {
        end = total;
    }
    return total % 4 == 0 && start % 4 == 0 && end % 4 == 0;
}

/* Shared geometry of one output element. */
struct Element {
    Span ky, kx;
    int64_t y0, x0;
};

Element elementAt(const JovCNNConvolutionParams &p, int32_t oy, int32_t ox, int32_t height, int32_t width)
{
    Element e;
    e.y0 = static_cast<int64_t>(oy) * p.stride_h - p.pad_h;
    e.x0 = static_cast<int64_t>(ox) * p.stride_w - p.pad_w;
    e.ky = clipped(e.y0, p.kernel_h, height);
    e.kx = clipped(e.x0, p.kernel_w, width);
    return e;
}

/* The output rows a kernel call computes. */
struct RowSpan {
    int32_t begin, end;
};

RowSpan outputRows(const JovConvShape &shape)
{
    int32_t height = JovMatrix_getHeight(shape.output);
    RowSpan r{shape.rowBegin < 0 ? 0 : shape.rowBegin, shape.rowEnd < 0 ? height : shape.rowEnd};
    r.end = r.end > height ? height : r.end;
    r.begin = r.begin > r.end ? r.end : r.begin;
    return r;
}

int32_t convolutionPortable(const JovConvShape &shape, int32_t start, int32_t end)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t height = JovMatrix_getHeight(shape.input), width = JovMatrix_getWidth(shape.input);
    int32_t outWidth = JovMatrix_getWidth(shape.output);
    int32_t cpg = p.input_channels / p.groups, perGroup = p.num_output / p.groups;
    const RowSpan rows = outputRows(shape);
    for (int32_t o = start; o < end; o += 4) {
        int32_t base = (o / perGroup) * cpg;
        const float *filter = jovmind_row(shape.packed->matrix, o / 4);
        for (int32_t oy = rows.begin; oy < rows.end; oy++) {
            float *out = jovmind_row(shape.output, oy) + o;
            for (int32_t ox = 0; ox < outWidth; ox++, out += p.num_output) {
                Element e = elementAt(p, oy, ox, height, width);
                float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int32_t ky = e.ky.begin; ky < e.ky.end; ky++) {
                    const float *in = jovmind_row(shape.input, static_cast<int32_t>(e.y0 + ky));
                    for (int32_t kx = e.kx.begin; kx < e.kx.end; kx++) {
                        const float *x = in + (e.x0 + kx) * p.input_channels + base;
                        const float *w = filter + static_cast<int64_t>(ky * p.kernel_w + kx) * cpg * 4;
                        for (int32_t c = 0; c < cpg; c++, w += 4) {
                            for (int32_t l = 0; l < 4; l++) {
                                acc[l] += x[c] * w[l];
                            }
                        }
                    }
                }
                for (int32_t l = 0; l < 4; l++) {
                    float v = acc[l] + shape.bias[o + l];
                    out[l] = (p.relu && !(v > 0.0f)) ? 0.0f : v;
                }
            }
        }
    }
    return end;
}

#if JOVMIND_HAVE_SSE2
/* Bias, rectifier and store of one element's four channels. */
inline void finishSSE2(float *out, __m128 acc, __m128 bias, bool relu)
{
    __m128 v = _mm_add_ps(acc, bias);
    if (relu) {
        /* max(v, 0) gives 0 for NaN and -0, as the portable test does. */
        v = _mm_max_ps(v, _mm_setzero_ps());
    }
    _mm_storeu_ps(out, v);
}

/* One output element: the clipped window summed in (ky, kx, c) order. */
inline __m128 elementSSE2(const JovConvShape &shape, const Element &e, const float *filter, int32_t base,
                          int32_t cpg)
{
    const JovCNNConvolutionParams &p = *shape.params;
    __m128 acc = _mm_setzero_ps();
    for (int32_t ky = e.ky.begin; ky < e.ky.end; ky++) {
        const float *in = jovmind_row(shape.input, static_cast<int32_t>(e.y0 + ky));
        for (int32_t kx = e.kx.begin; kx < e.kx.end; kx++) {
            const float *x = in + (e.x0 + kx) * p.input_channels + base;
            const float *w = filter + static_cast<int64_t>(ky * p.kernel_w + kx) * cpg * 4;
            for (int32_t c = 0; c < cpg; c++, w += 4) {
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(x[c]), _mm_loadu_ps(w)));
            }
        }
    }
    return acc;
}

/* Four neighbouring output elements of one row whose windows lie wholly
 * inside the input columns: four independent sums, each in the same
 * (ky, kx, c) order as a single element, so the results are the same. */
inline void fourSSE2(const JovConvShape &shape, const Element &e, const float *filter, int32_t base,
                     int32_t cpg, __m128 acc[4])
{
    const JovCNNConvolutionParams &p = *shape.params;
    const int64_t step = static_cast<int64_t>(p.stride_w) * p.input_channels;
    acc[0] = acc[1] = acc[2] = acc[3] = _mm_setzero_ps();
    for (int32_t ky = e.ky.begin; ky < e.ky.end; ky++) {
        const float *in = jovmind_row(shape.input, static_cast<int32_t>(e.y0 + ky));
        for (int32_t kx = 0; kx < p.kernel_w; kx++) {
            const float *x = in + (e.x0 + kx) * p.input_channels + base;
            const float *w = filter + static_cast<int64_t>(ky * p.kernel_w + kx) * cpg * 4;
            for (int32_t c = 0; c < cpg; c++, w += 4) {
                __m128 wv = _mm_loadu_ps(w);
                acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(_mm_set1_ps(x[c]), wv));
                acc[1] = _mm_add_ps(acc[1], _mm_mul_ps(_mm_set1_ps(x[c + step]), wv));
                acc[2] = _mm_add_ps(acc[2], _mm_mul_ps(_mm_set1_ps(x[c + 2 * step]), wv));
                acc[3] = _mm_add_ps(acc[3], _mm_mul_ps(_mm_set1_ps(x[c + 3 * step]), wv));
            }
        }
    }
}

/* fourSSE2 for two blocks of four output channels of one group (filter
 * rows a and b): each input value is broadcast once for eight channels. */
inline void eightSSE2(const JovConvShape &shape, const Element &e, const float *a, const float *b,
                      int32_t base, int32_t cpg, __m128 accA[4], __m128 accB[4])
{
    const JovCNNConvolutionParams &p = *shape.params;
    const int64_t step = static_cast<int64_t>(p.stride_w) * p.input_channels;
    for (int i = 0; i < 4; i++) {
        accA[i] = accB[i] = _mm_setzero_ps();
    }
    for (int32_t ky = e.ky.begin; ky < e.ky.end; ky++) {
        const float *in = jovmind_row(shape.input, static_cast<int32_t>(e.y0 + ky));
        for (int32_t kx = 0; kx < p.kernel_w; kx++) {
            const float *x = in + (e.x0 + kx) * p.input_channels + base;
            int64_t offset = static_cast<int64_t>(ky * p.kernel_w + kx) * cpg * 4;
            const float *wa = a + offset, *wb = b + offset;
            for (int32_t c = 0; c < cpg; c++, wa += 4, wb += 4) {
                __m128 va = _mm_loadu_ps(wa), vb = _mm_loadu_ps(wb);
                for (int i = 0; i < 4; i++) {
                    __m128 xv = _mm_set1_ps(x[c + i * step]);
                    accA[i] = _mm_add_ps(accA[i], _mm_mul_ps(xv, va));
                    accB[i] = _mm_add_ps(accB[i], _mm_mul_ps(xv, vb));
                }
            }
        }
    }
}

/* Output channels o to o + 7 (one group) of one output row. */
void rowEightSSE2(const JovConvShape &shape, int32_t o, int32_t oy, int32_t base)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t height = JovMatrix_getHeight(shape.input), width = JovMatrix_getWidth(shape.input);
    int32_t outWidth = JovMatrix_getWidth(shape.output), cpg = p.input_channels / p.groups;
    const float *fa = jovmind_row(shape.packed->matrix, o / 4),
                *fb = jovmind_row(shape.packed->matrix, o / 4 + 1);
    const __m128 biasA = _mm_loadu_ps(shape.bias + o), biasB = _mm_loadu_ps(shape.bias + o + 4);
    float *row = jovmind_row(shape.output, oy) + o;
    int32_t ox = 0;
    while (ox < outWidth) {
        Element e = elementAt(p, oy, ox, height, width);
        int64_t lastX0 = e.x0 + 3 * static_cast<int64_t>(p.stride_w);
        float *out = row + static_cast<int64_t>(ox) * p.num_output;
        if (ox + 4 <= outWidth && e.x0 >= 0 && lastX0 + p.kernel_w <= width) {
            __m128 accA[4], accB[4];
            eightSSE2(shape, e, fa, fb, base, cpg, accA, accB);
            for (int32_t i = 0; i < 4; i++) {
                finishSSE2(out + static_cast<int64_t>(i) * p.num_output, accA[i], biasA, p.relu != 0);
                finishSSE2(out + static_cast<int64_t>(i) * p.num_output + 4, accB[i], biasB, p.relu != 0);
            }
            ox += 4;
        } else {
            finishSSE2(out, elementSSE2(shape, e, fa, base, cpg), biasA, p.relu != 0);
            finishSSE2(out + 4, elementSSE2(shape, e, fb, base, cpg), biasB, p.relu != 0);
            ox++;
        }
    }
}

int32_t convolutionSSE2(const JovConvShape &shape, int32_t start, int32_t end)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t height = JovMatrix_getHeight(shape.input), width = JovMatrix_getWidth(shape.input);
    int32_t outWidth = JovMatrix_getWidth(shape.output);
    int32_t cpg = p.input_channels / p.groups, perGroup = p.num_output / p.groups;
    const RowSpan rows = outputRows(shape);
    for (int32_t o = start; o < end; o += 4) {
        int32_t base = (o / perGroup) * cpg;
        if (o + 8 <= end && (o + 4) / perGroup == o / perGroup) {
            for (int32_t oy = rows.begin; oy < rows.end; oy++) {
                rowEightSSE2(shape, o, oy, base);
            }
            o += 4; /* two blocks done */
            continue;
        }
        const float *filter = jovmind_row(shape.packed->matrix, o / 4);
        const __m128 bias = _mm_loadu_ps(shape.bias + o);
        for (int32_t oy = rows.begin; oy < rows.end; oy++) {
            float *row = jovmind_row(shape.output, oy) + o;
            int32_t ox = 0;
            while (ox < outWidth) {
                Element e = elementAt(p, oy, ox, height, width);
                int64_t lastX0 = e.x0 + 3 * static_cast<int64_t>(p.stride_w);
                if (ox + 4 <= outWidth && e.x0 >= 0 && lastX0 + p.kernel_w <= width) {
                    __m128 acc[4];
                    fourSSE2(shape, e, filter, base, cpg, acc);
                    for (int32_t i = 0; i < 4; i++) {
                        finishSSE2(row + static_cast<int64_t>(ox + i) * p.num_output, acc[i], bias,
                                   p.relu != 0);
                    }
                    ox += 4;
                } else {
                    finishSSE2(row + static_cast<int64_t>(ox) * p.num_output,
                               elementSSE2(shape, e, filter, base, cpg), bias, p.relu != 0);
                    ox++;
                }
            }
        }
    }
    return end;
}
#endif

#if JOVMIND_HAVE_AVX2
/* Adds len products to each of the N x B chains of blockAVX2: input values
 * x[j + i x step] (element i) times the wide filter values w0[8j..] and
 * w1[8j..], j rising. Two steps of j per pass: a step of 6 x 2 chains is
 * 32 instructions besides the loop's own two, issued at nearly the
 * processor's full width (56 x 56 x 64 3 x 3: 3 % faster on one thread,
 * 28 x 28 x 256 1 x 1: under 1 %). */
template <int N, int B>
JOVMIND_AVX2 __attribute__((always_inline)) inline void
chainAVX2(__m256 (&acc)[N][B], const float *x, int64_t step, const float *w0, const float *w1, int64_t len)
{
#pragma GCC unroll 2
    for (int64_t j = 0; j < len; j++, w0 += 8, w1 += 8) {
        __m256 v0 = _mm256_loadu_ps(w0);
        __m256 v1 = B == 2 ? _mm256_loadu_ps(w1) : v0;
#pragma GCC unroll 16
        for (int i = 0; i < N; i++) {
            __m256 xv = _mm256_broadcast_ss(x + j + i * step);
            acc[i][0] = _mm256_add_ps(acc[i][0], _mm256_mul_ps(xv, v0));
            if constexpr (B == 2) {
                acc[i][1] = _mm256_add_ps(acc[i][1], _mm256_mul_ps(xv, v1));
            }
        }
    }
}

/* Where the N elements of a block lie: element i reads the input at
 * in + i x in (values) and writes the output at out + i x out from the
 * first element's places. Neighbours in a row step by stride_w pixels,
 * neighbours in a column by stride_h input rows. */
struct ElementSteps {
    int64_t in, out;
};

/* N output elements (first at e, the others ElementSteps away) times B x 8
 * output channels of one group (wide filter rows w[0] to w[B - 1]): N x B
 * chains, each summed in the (ky, kx, c) order of a single element, over
 * the rows of e.ky and the columns kxs of the window (the caller checks that
 * every element's window has those same rows and columns inside the
 * input). Bias, rectifier and store as finishSSE2. */
template <int N, int B>
JOVMIND_AVX2 void blockAVX2(const JovConvShape &shape, const Element &e, Span kxs, const float *const w[4],
                            int32_t base, float *out, const float *bias, ElementSteps steps)
{
    const JovCNNConvolutionParams &p = *shape.params;
    const int32_t cpg = p.input_channels / p.groups;
    __m256 acc[N][B];
#pragma GCC unroll 16
    for (int i = 0; i < N; i++) {
#pragma GCC unroll 2
        for (int b = 0; b < B; b++) {
            acc[i][b] = _mm256_setzero_ps();
        }
    }
    /* Without groups the (kx, c) values of one kernel row lie side by side
     * in the input and in the filter: one run of kx x cpg products, in the
     * same order. */
    const bool joined = cpg == p.input_channels;
    for (int32_t ky = e.ky.begin; ky < e.ky.end; ky++) {
        const float *in = jovmind_row(shape.input, static_cast<int32_t>(e.y0 + ky));
        for (int32_t kx = kxs.begin; kx < kxs.end; kx = joined ? kxs.end : kx + 1) {
            const float *x = in + (e.x0 + kx) * p.input_channels + base;
            int64_t offset = static_cast<int64_t>(ky * p.kernel_w + kx) * cpg * 8;
            int64_t len = joined ? static_cast<int64_t>(kxs.end - kx) * cpg : cpg;
            chainAVX2<N, B>(acc, x, steps.in, w[0] + offset, w[B - 1] + offset, len);
        }
    }
    const __m256 zero = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int i = 0; i < N; i++) {
#pragma GCC unroll 2
        for (int b = 0; b < B; b++) {
            __m256 v = _mm256_add_ps(acc[i][b], _mm256_loadu_ps(bias + 8 * b));
            if (p.relu) {
                v = _mm256_max_ps(v, zero);
            }
            _mm256_storeu_ps(out + static_cast<int64_t>(i) * steps.out + 8 * b, v);
        }
    }
}

/* A block kernel with N chosen at run time (1 to N): Kernel<M>::run for
 * the largest M <= N that is at least n. */
template <template <int> class Kernel, int N>
void blockOf(int n, const JovConvShape &shape, const Element &e, Span kxs, const float *const w[4],
             int32_t base, float *out, const float *bias, ElementSteps steps)
{
    if constexpr (N > 1) {
        if (n < N) {
            blockOf<Kernel, N - 1>(n, shape, e, kxs, w, base, out, bias, steps);
            return;
        }
    }
    Kernel<N>::run(shape, e, kxs, w, base, out, bias, steps);
}

/* The AVX2 blocks of 8 x B channels, runs of up to 12 / B elements. */
template <int B>
struct AVX2Blocks {
    static constexpr int kRun = B == 2 ? 6 : 12;
    static constexpr int kChannels = 8 * B;
    template <int N>
    struct Kernel {
        static void run(const JovConvShape &shape, const Element &e, Span kxs, const float *const w[4],
                        int32_t base, float *out, const float *bias, ElementSteps steps)
        {
            blockAVX2<N, B>(shape, e, kxs, w, base, out, bias, steps);
        }
    };
};

/* Whether the window of an element leaves the input columns. */
inline bool clippedColumn(const JovCNNConvolutionParams &p, const Element &e, int32_t width)
{
    return e.x0 < 0 || e.x0 + p.kernel_w > width;
}

/* The distance in values from one row of the matrix to the next (rows lie
 * at one fixed step). */
inline int64_t rowPitch(JovMatrix *m)
{
    return JovMatrix_getHeight(m) > 1 ? jovmind_row(m, 1) - jovmind_row(m, 0) : 0;
}

/* The length of the next run when count elements remain: count cut into
 * as few runs of at most max as it takes, of nearly equal lengths (56 by 6
 * gives 6 x 6 and 4 x 5 rather than 9 x 6 and a run of 2, which would keep
 * only a third of the registers busy). */
inline int64_t balancedRun(int64_t count, int max)
{
    int64_t runs = (count + max - 1) / max;
    return runs > 0 ? (count + runs - 1) / runs : count;
}

/* The wide filter rows of channels o to o + 8 x rows - 1 (the unused
 * places repeat the first row). */
inline void wideRows(const JovConvShape &shape, int32_t o, int rows, const float *w[4])
{
    for (int r = 0; r < 4; r++) {
        w[r] = jovmind_row(shape.packed->wide, o / 8 + (r < rows ? r : 0));
    }
}

/* Output channels o to o + Blocks::kChannels - 1 (one group) of one output
 * row, the columns whose windows lie inside the input: runs of up to
 * Blocks::kRun elements. */
template <class Blocks>
void rowRuns(const JovConvShape &shape, int32_t o, int32_t oy, int32_t base)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t height = JovMatrix_getHeight(shape.input), width = JovMatrix_getWidth(shape.input);
    int32_t outWidth = JovMatrix_getWidth(shape.output);
    const float *w[4];
    wideRows(shape, o, Blocks::kChannels / 8, w);
    const ElementSteps steps{static_cast<int64_t>(p.stride_w) * p.input_channels, p.num_output};
    float *row = jovmind_row(shape.output, oy) + o;
    int32_t ox = 0;
    while (ox < outWidth) {
        Element e = elementAt(p, oy, ox, height, width);
        if (clippedColumn(p, e, width)) {
            ox++; /* edgeColumns' */
            continue;
        }
        int64_t n = (width - p.kernel_w - e.x0) / p.stride_w + 1;
        n = balancedRun(n < outWidth - ox ? n : outWidth - ox, Blocks::kRun);
        float *out = row + static_cast<int64_t>(ox) * p.num_output;
        blockOf<Blocks::template Kernel, Blocks::kRun>(static_cast<int>(n), shape, e, e.kx, w, base, out,
                                                       shape.bias + o, steps);
        ox += static_cast<int32_t>(n);
    }
}

/* Output channels o to o + Blocks::kChannels - 1 (one group) of the output
 * columns whose windows leave the input columns (padding): down each such
 * column, runs of up to Blocks::kRun elements whose windows have all their
 * rows inside the input (they share the clipped columns), single elements
 * at the top and bottom. Each element is summed as alone, so the order of
 * the work changes no result. */
template <class Blocks>
void edgeColumns(const JovConvShape &shape, int32_t o, int32_t base)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t height = JovMatrix_getHeight(shape.input), width = JovMatrix_getWidth(shape.input);
    int32_t outWidth = JovMatrix_getWidth(shape.output);
    const RowSpan rows = outputRows(shape);
    const float *w[4];
    wideRows(shape, o, Blocks::kChannels / 8, w);
    const ElementSteps steps{static_cast<int64_t>(p.stride_h) * rowPitch(shape.input),
                             rowPitch(shape.output)};
    for (int32_t ox = 0; ox < outWidth; ox++) {
        if (!clippedColumn(p, elementAt(p, 0, ox, height, width), width)) {
            continue;
        }
        int32_t oy = rows.begin;
        while (oy < rows.end) {
            Element e = elementAt(p, oy, ox, height, width);
            int64_t n = 1;
            if (e.y0 >= 0 && e.y0 + p.kernel_h <= height) {
                n = (height - p.kernel_h - e.y0) / p.stride_h + 1;
                n = balancedRun(n < rows.end - oy ? n : rows.end - oy, Blocks::kRun);
            }
            float *out = jovmind_row(shape.output, oy) + o + static_cast<int64_t>(ox) * p.num_output;
            blockOf<Blocks::template Kernel, Blocks::kRun>(static_cast<int>(n), shape, e, e.kx, w, base, out,
                                                           shape.bias + o, steps);
            oy += static_cast<int32_t>(n);
        }
    }
}

/* Whether the output rows of the call form one run of elements: a 1 x 1
 * convolution of stride 1 without padding whose input and output rows lie
 * without gaps, so element (oy + 1, 0) follows (oy, last) at the same
 * steps as neighbours in a row do. */
inline bool flatRows(const JovConvShape &shape)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t width = JovMatrix_getWidth(shape.input);
    return p.kernel_h == 1 && p.kernel_w == 1 && p.stride_h == 1 && p.stride_w == 1 && p.pad_h == 0 &&
           p.pad_w == 0 && JovMatrix_getWidth(shape.output) == width &&
           (JovMatrix_getHeight(shape.input) < 2 ||
            rowPitch(shape.input) == static_cast<int64_t>(width) * p.input_channels) &&
           (JovMatrix_getHeight(shape.output) < 2 ||
            rowPitch(shape.output) == static_cast<int64_t>(width) * p.num_output);
}

/* Output channels o to o + Blocks::kChannels - 1 of the call's rows when
 * flatRows holds: runs of up to Blocks::kRun elements across the ends of
 * rows, so no run is cut short by a row's end (a row of 28 columns makes
 * runs of 6, 6, 6, 5 and 5, 93 % of the registers busy; 28 such rows in one
 * go 129 runs of 6 and two of 5; 4 % faster measured). Each element is
 * summed as alone. */
template <class Blocks>
void flatRuns(const JovConvShape &shape, int32_t o, int32_t base)
{
    const JovCNNConvolutionParams &p = *shape.params;
    const RowSpan rows = outputRows(shape);
    int64_t count = static_cast<int64_t>(rows.end - rows.begin) * JovMatrix_getWidth(shape.output);
    if (count <= 0) {
        return;
    }
    const float *w[4];
    wideRows(shape, o, Blocks::kChannels / 8, w);
    const ElementSteps steps{p.input_channels, p.num_output};
    /* The first element of each run, counted from the first row's start:
     * its window is the one input value position at the same place. */
    Element e{{0, 1}, {0, 1}, rows.begin, 0};
    float *out = jovmind_row(shape.output, rows.begin) + o;
    while (count > 0) {
        int64_t n = balancedRun(count, Blocks::kRun);
        blockOf<Blocks::template Kernel, Blocks::kRun>(static_cast<int>(n), shape, e, e.kx, w, base, out,
                                                       shape.bias + o, steps);
        e.x0 += n;
        out += n * p.num_output;
        count -= n;
    }
}

/* Channels o to o + Blocks::kChannels - 1 of the whole output. */
template <class Blocks>
void channelBlock(const JovConvShape &shape, int32_t o, int32_t base)
{
    if (flatRows(shape)) {
        flatRuns<Blocks>(shape, o, base);
        return;
    }
    edgeColumns<Blocks>(shape, o, base);
    const RowSpan rows = outputRows(shape);
    for (int32_t oy = rows.begin; oy < rows.end; oy++) {
        rowRuns<Blocks>(shape, o, oy, base);
    }
}

/* Blocks of 16 or 8 channels of one group with the wide filter, the rest
 * (channels not at a multiple of 8, or no wide filter) with SSE2. */
int32_t convolutionAVX2(const JovConvShape &shape, int32_t start, int32_t end)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t cpg = p.input_channels / p.groups, perGroup = p.num_output / p.groups;
    bool wide = shape.packed->wide != nullptr && perGroup % 8 == 0;
    int32_t o = start;
    while (o < end) {
        int32_t base = (o / perGroup) * cpg;
        if (wide && o % 8 == 0 && o + 16 <= end && (o + 15) / perGroup == o / perGroup) {
            channelBlock<AVX2Blocks<2>>(shape, o, base);
            o += 16;
        } else if (wide && o % 8 == 0 && o + 8 <= end) {
            channelBlock<AVX2Blocks<1>>(shape, o, base);
            o += 8;
        } else {
            o = convolutionSSE2(shape, o, o + 4);
        }
    }
    return end;
}
#endif

#if JOVMIND_HAVE_AVX512
/* Sixteen channels at one flat position: eight from wide filter row lo and
 * eight from row hi, in channel order. */
JOVMIND_AVX512 __attribute__((always_inline)) inline __m512 wide16(const float *lo, const float *hi)
{
    /* The masked forms with every lane selected: GCC 12's plain forms pass
     * an undefined register that -Wmaybe-uninitialized reports. */
    __m512d low =
        _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(_mm256_loadu_ps(lo)), 0);
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, low, _mm256_castps_pd(_mm256_loadu_ps(hi)), 1));
}

/* chainAVX2 with 16 channels per register: two registers over the wide
 * filter rows w[0] to w[3]. */
template <int N>
JOVMIND_AVX512 __attribute__((always_inline)) inline void chainAVX512(__m512 (&acc)[N][2], const float *x,
                                                                      int64_t step, const float *const w[4],
                                                                      int64_t offset, int64_t len)
{
    const float *w0 = w[0] + offset, *w1 = w[1] + offset, *w2 = w[2] + offset, *w3 = w[3] + offset;
    for (int64_t j = 0; j < len; j++, w0 += 8, w1 += 8, w2 += 8, w3 += 8) {
        __m512 v0 = wide16(w0, w1), v1 = wide16(w2, w3);
#pragma GCC unroll 16
        for (int i = 0; i < N; i++) {
            __m512 xv = _mm512_set1_ps(x[j + i * step]);
            acc[i][0] = _mm512_add_ps(acc[i][0], _mm512_mul_ps(xv, v0));
            acc[i][1] = _mm512_add_ps(acc[i][1], _mm512_mul_ps(xv, v1));
        }
    }
}

/* blockAVX2 with 32 channels (wide filter rows w[0] to w[3]): the same
 * chains in the same order, twice as many per instruction. */
template <int N>
JOVMIND_AVX512 void blockAVX512(const JovConvShape &shape, const Element &e, Span kxs,
                                const float *const w[4], int32_t base, float *out, const float *bias,
                                ElementSteps steps)
{
    const JovCNNConvolutionParams &p = *shape.params;
    const int32_t cpg = p.input_channels / p.groups;
    __m512 acc[N][2];
#pragma GCC unroll 16
    for (int i = 0; i < N; i++) {
        acc[i][0] = acc[i][1] = _mm512_setzero_ps();
    }
    const bool joined = cpg == p.input_channels;
    for (int32_t ky = e.ky.begin; ky < e.ky.end; ky++) {
        const float *in = jovmind_row(shape.input, static_cast<int32_t>(e.y0 + ky));
        for (int32_t kx = kxs.begin; kx < kxs.end; kx = joined ? kxs.end : kx + 1) {
            const float *x = in + (e.x0 + kx) * p.input_channels + base;
            int64_t offset = static_cast<int64_t>(ky * p.kernel_w + kx) * cpg * 8;
            int64_t len = joined ? static_cast<int64_t>(kxs.end - kx) * cpg : cpg;
            chainAVX512<N>(acc, x, steps.in, w, offset, len);
        }
    }
    const __m512 zero = _mm512_setzero_ps();
#pragma GCC unroll 16
    for (int i = 0; i < N; i++) {
#pragma GCC unroll 2
        for (int b = 0; b < 2; b++) {
            __m512 v = _mm512_add_ps(acc[i][b], _mm512_loadu_ps(bias + 16 * b));
            if (p.relu) {
                v = _mm512_maskz_max_ps(0xFFFF, v, zero);
            }
            _mm512_storeu_ps(out + static_cast<int64_t>(i) * steps.out + 16 * b, v);
        }
    }
}

/* The AVX-512 blocks of 32 channels: runs of up to 12 elements (24 sums in
 * registers). */
struct AVX512Blocks {
    static constexpr int kRun = 12;
    static constexpr int kChannels = 32;
    template <int N>
    struct Kernel {
        static void run(const JovConvShape &shape, const Element &e, Span kxs, const float *const w[4],
                        int32_t base, float *out, const float *bias, ElementSteps steps)
        {
            blockAVX512<N>(shape, e, kxs, w, base, out, bias, steps);
        }
    };
};

/* Blocks of 32 channels of one group with AVX-512, the rest as
 * convolutionAVX2 does them (one kernel width only: the executable's size
 * counts). */
int32_t convolutionAVX512(const JovConvShape &shape, int32_t start, int32_t end)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t cpg = p.input_channels / p.groups, perGroup = p.num_output / p.groups;
    bool wide = shape.packed->wide != nullptr && perGroup % 8 == 0;
    int32_t o = start;
    while (o < end) {
        int32_t base = (o / perGroup) * cpg;
        if (wide && o % 8 == 0 && o + 32 <= end && (o + 31) / perGroup == o / perGroup) {
            channelBlock<AVX512Blocks>(shape, o, base);
            o += 32;
        } else {
            bool sixteen = wide && o % 8 == 0 && o + 16 <= end && (o + 15) / perGroup == o / perGroup;
            int32_t next = sixteen ? o + 16 : wide && o % 8 == 0 && o + 8 <= end ? o + 8 : o + 4;
            o = convolutionAVX2(shape, o, next);
        }
    }
    return end;
}
#endif

} // namespace

int jovmind_kernelLevel(bool vector)
{
    if (!vector) {
        return JOVMIND_KERNEL_PORTABLE;
    }
#if JOVMIND_HAVE_AVX512
    if (JovSys_hasAVX2() && JovSys_hasAVX512F()) {
        return JOVMIND_KERNEL_AVX512;
    }
#endif
#if JOVMIND_HAVE_AVX2
    if (JovSys_hasAVX2()) {
        return JOVMIND_KERNEL_AVX2;
    }
#endif
    return JOVMIND_HAVE_SSE2 && JovSys_hasSSE2() ? JOVMIND_KERNEL_SSE2 : JOVMIND_KERNEL_PORTABLE;
}

JovMatrix *jovmind_widenFilter(JovMatrix *packed, const JovCNNConvolutionParams &p)
{
    if (packed == nullptr || p.groups < 1 || (p.num_output / p.groups) % 8 != 0 || p.num_output < 8) {
        return nullptr;
    }
    int32_t rows = p.num_output / 8, positions = JovMatrix_getWidth(packed);
    if (JovMatrix_getHeight(packed) < 2 * rows || JovMatrix_getChannels(packed) != 4) {
        return nullptr;
    }
    JovMatrix *wide = JovMatrix_create_align(rows, positions, 8, 32);
    for (int32_t i = 0; wide != nullptr && i < rows; i++) {
        float *dst = jovmind_row(wide, i);
        const float *a = jovmind_row(packed, 2 * i), *b = jovmind_row(packed, 2 * i + 1);
        for (int32_t k = 0; k < positions; k++) {
            for (int32_t l = 0; l < 4; l++) {
                dst[8 * k + l] = a[4 * k + l];
                dst[8 * k + 4 + l] = b[4 * k + l];
            }
        }
    }
    return wide;
}

int32_t jovmind_convolutionKernel(const JovConvShape &shape, int32_t start, int32_t end, int level)
{
    JOV_ASSERT(shape.params != nullptr && shape.input != nullptr && shape.output != nullptr);
    int32_t first = start;
    if (!blockRange(shape, start, end)) {
        return first;
    }
    switch (level) {
    case JOVMIND_KERNEL_PORTABLE:
        return convolutionPortable(shape, start, end);
#if JOVMIND_HAVE_AVX512
    case JOVMIND_KERNEL_AVX512:
        return convolutionAVX512(shape, start, end);
#endif
#if JOVMIND_HAVE_AVX2
    case JOVMIND_KERNEL_AVX2:
        return convolutionAVX2(shape, start, end);
#endif
#if JOVMIND_HAVE_SSE2
    case JOVMIND_KERNEL_SSE2:
        return convolutionSSE2(shape, start, end);
#endif
    default:
        return start;
    }
}

namespace {

/* Sum of four lanes in the one order both variants use. */
inline float laneSum(const float t[4])
{
    return (t[0] + t[1]) + (t[2] + t[3]);
}

float dotPortable(const float *a, const float *b, int32_t n)
{
    float s[4][4] = {};
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int32_t q = 0; q < 4; q++) {
            for (int32_t l = 0; l < 4; l++) {
                s[q][l] += a[i + 4 * q + l] * b[i + 4 * q + l];
            }
        }
    }
    for (; i + 4 <= n; i += 4) {
        for (int32_t l = 0; l < 4; l++) {
            s[0][l] += a[i + l] * b[i + l];
        }
    }
    float t[4];
    for (int32_t l = 0; l < 4; l++) {
        t[l] = (s[0][l] + s[1][l]) + (s[2][l] + s[3][l]);
    }
    float total = laneSum(t);
    for (; i < n; i++) {
        total += a[i] * b[i];
    }
    return total;
}

#if JOVMIND_HAVE_SSE2
/* The end of a dot product whose 16-value blocks up to k are summed in
 * dotSSE2's four partial sums s0 to s3: the 4-value blocks from k on into
 * s0, the lanes in one fixed order, then the last values. Every variant
 * ends its sums here. */
inline float finishDotSSE2(__m128 s0, __m128 s1, __m128 s2, __m128 s3, const float *a, const float *b,
                           int32_t k, int32_t n)
{
    for (; k + 4 <= n; k += 4) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    }
    float t[4];
    _mm_storeu_ps(t, _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
    float total = laneSum(t);
    for (; k < n; k++) {
        total += a[k] * b[k];
    }
    return total;
}

float dotSSE2(const float *a, const float *b, int32_t n)
{
    __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    }
    return finishDotSSE2(s0, s1, s2, s3, a, b, i, n);
}
#endif

#if JOVMIND_HAVE_AVX2
/* The end of R dot products whose 16-value blocks are summed in lo[r]
 * and hi[r] (dotSSE2's four partial sums, two per register). */
template <int R>
JOVMIND_AVX2 void finishRowsAVX2(const __m256 lo[R], const __m256 hi[R], const float *a,
                                 const float *const b[R], int32_t k, int32_t n, float out[R])
{
    for (int r = 0; r < R; r++) {
        out[r] = finishDotSSE2(_mm256_castps256_ps128(lo[r]), _mm256_extractf128_ps(lo[r], 1),
                               _mm256_castps256_ps128(hi[r]), _mm256_extractf128_ps(hi[r], 1), a, b[r], k, n);
    }
}

/* R dot products of a with b[0..R-1], each as dotSSE2 computes it: the
 * 16-value blocks run in two 8-lane sums per row whose halves are dotSSE2's
 * four partial sums, so the chains and the final order are the same. The
 * rows share the loads of a. Weights that stream from the last-level cache
 * or memory bound the layer: six rows per pass (twelve sums, the two
 * halves of a block of a and one product: 15 of the 16 registers, nothing
 * spilled) read their rows 5 to 7 % faster than four, as more sequential
 * streams are in flight and a is loaded once per six rows instead of four;
 * seven and eight rows (sums spilled to the stack) measured no faster than
 * six. No software prefetch: on a processor whose widest level is AVX2 a
 * prefetch 512 values ahead made a layer streaming its weights from memory
 * 20 % slower and one in the last-level cache 3 % slower (prefetch
 * distances of 256 to 8192 values, the other hints including the next
 * group's rows into the second-level cache, the first 16 lines of the next
 * pass's rows into the first-level cache during a pass's last 256 values,
 * a packed sequential copy of the weights and fused multiply-adds measured
 * no faster). */
template <int R>
JOVMIND_AVX2 void dotRowsAVX2(const float *a, const float *const b[R], int32_t n, float out[R])
{
    __m256 lo[R], hi[R];
    for (int r = 0; r < R; r++) {
        lo[r] = hi[r] = _mm256_setzero_ps();
    }
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 xa = _mm256_loadu_ps(a + i), xb = _mm256_loadu_ps(a + i + 8);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            lo[r] = _mm256_add_ps(lo[r], _mm256_mul_ps(xa, _mm256_loadu_ps(b[r] + i)));
            hi[r] = _mm256_add_ps(hi[r], _mm256_mul_ps(xb, _mm256_loadu_ps(b[r] + i + 8)));
        }
    }
    finishRowsAVX2<R>(lo, hi, a, b, i, n, out);
}

/* Rows start to end in passes of R rows with dotRowsAVX2 (up to the last
 * whole pass); returns the first row not computed. */
template <int R>
int32_t fullConnectRowsAVX2(const float *x, JovMatrix *weights, const float *bias, bool relu, int32_t n,
                            int32_t start, int32_t end, float *out)
{
    int32_t j = start;
    for (; j + R <= end; j += R) {
        const float *rows[R];
        for (int r = 0; r < R; r++) {
            rows[r] = jovmind_row(weights, j + r);
        }
        float dots[R];
        dotRowsAVX2<R>(x, rows, n, dots);
        for (int r = 0; r < R; r++) {
            float v = dots[r] + (bias != nullptr ? bias[j + r] : 0.0f);
            out[j - start + r] = (relu && !(v > 0.0f)) ? 0.0f : v;
        }
    }
    return j;
}
#endif

#if JOVMIND_HAVE_AVX512
/* How far ahead (values) dotEightAVX512 asks for each weights row: 16
 * lines. 128 to 512 values ahead measured alike, no prefetch 8 % slower,
 * prefetching into the second-level cache slower still; passes over four
 * or sixteen rows were slower than eight. */
constexpr int32_t kLinesAhead = 256;

/* Eight dot products of a with b[0..7], each as dotSSE2 computes it: one
 * 16-lane sum per row whose four 128-bit quarters are dotSSE2's four
 * partial sums, so the chains and the final order are the same. Every row
 * must start on a 64-byte line: a 16-value block is then exactly one line,
 * where an unaligned row would split every load across two. */
JOVMIND_AVX512 void dotEightAVX512(const float *a, const float *const b[8], int32_t n, float out[8])
{
    __m512 s[8];
    for (int r = 0; r < 8; r++) {
        s[r] = _mm512_setzero_ps();
    }
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512 x = _mm512_loadu_ps(a + i);
        /* Unrolled: the eight sums stay in registers. */
#pragma GCC unroll 8
        for (int r = 0; r < 8; r++) {
            /* A prefetch never faults, past the row's end neither. */
            _mm_prefetch(reinterpret_cast<const char *>(b[r] + i + kLinesAhead), _MM_HINT_T0);
            s[r] = _mm512_add_ps(s[r], _mm512_mul_ps(x, _mm512_load_ps(b[r] + i)));
        }
    }
    for (int r = 0; r < 8; r++) {
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, s[r]);
        out[r] = finishDotSSE2(_mm_load_ps(lanes), _mm_load_ps(lanes + 4), _mm_load_ps(lanes + 8),
                               _mm_load_ps(lanes + 12), a, b[r], i, n);
    }
}

/* How far ahead (values) dotEightPackedAVX512 asks for the packed
 * weights: 16 KB of the one stream they form. 2048 to 8192 values measured
 * alike on a layer whose weights stay in the last-level cache, 1024 and
 * less slower. */
constexpr int32_t kPackedAhead = 4096;

/* dotEightAVX512 over a packed group of eight rows (p: 16-value block k of
 * row r at 128 k + 16 r, see jovmind_packFullConnect): the same loads of
 * the same values in the same order of operations, from one sequential
 * stream instead of eight rows 16 KB and more apart, which the prefetch
 * keeps ahead of. The last n % 16 values of each row come from b[r]. */
JOVMIND_AVX512 void dotEightPackedAVX512(const float *a, const float *p, const float *const b[8], int32_t n,
                                         float out[8])
{
    __m512 s[8];
    for (int r = 0; r < 8; r++) {
        s[r] = _mm512_setzero_ps();
    }
    int32_t i = 0;
    for (; i + 16 <= n; i += 16, p += 128) {
        __m512 x = _mm512_loadu_ps(a + i);
        /* A prefetch never faults, past the block's end neither. Both
         * loops unrolled: the eight sums stay in registers. */
#pragma GCC unroll 8
        for (int r = 0; r < 8; r++) {
            _mm_prefetch(reinterpret_cast<const char *>(p + kPackedAhead + 16 * r), _MM_HINT_T0);
        }
#pragma GCC unroll 8
        for (int r = 0; r < 8; r++) {
            s[r] = _mm512_add_ps(s[r], _mm512_mul_ps(x, _mm512_loadu_ps(p + 16 * r)));
        }
    }
    for (int r = 0; r < 8; r++) {
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, s[r]);
        out[r] = finishDotSSE2(_mm_load_ps(lanes), _mm_load_ps(lanes + 4), _mm_load_ps(lanes + 8),
                               _mm_load_ps(lanes + 12), a, b[r], i, n);
    }
}

/* The rows of the packed groups in [start, end) (from the first multiple
 * of 8 at or after start) with dotEightPackedAVX512; returns the first row
 * not computed, start when none was. */
int32_t fullConnectPackedAVX512(const float *x, JovMatrix *weights, JovMatrix *packed, const float *bias,
                                bool relu, int32_t n, int32_t start, int32_t end, float *out)
{
    if (start % 8 != 0) {
        return start;
    }
    int32_t j = start;
    for (; j + 8 <= end && j / 8 < JovMatrix_getHeight(packed); j += 8) {
        const float *rows[8];
        for (int r = 0; r < 8; r++) {
            rows[r] = jovmind_row(weights, j + r);
        }
        float dots[8];
        dotEightPackedAVX512(x, jovmind_row(packed, j / 8), rows, n, dots);
        for (int r = 0; r < 8; r++) {
            float v = dots[r] + (bias != nullptr ? bias[j + r] : 0.0f);
            out[j - start + r] = (relu && !(v > 0.0f)) ? 0.0f : v;
        }
    }
    return j;
}

/* Whether every weights row starts on a 64-byte line. */
bool rowsOnLines(JovMatrix *weights)
{
    return Jov_isaligned(JovMatrix_getData(weights), 64) && JovMatrix_getStep(weights) % 64 == 0;
}

/* Rows start to end (or up to the last whole group of eight) with
 * dotEightAVX512; returns the first row not computed. */
int32_t fullConnectAVX512(const float *x, JovMatrix *weights, const float *bias, bool relu, int32_t n,
                          int32_t start, int32_t end, float *out)
{
    int32_t j = start;
    for (; j + 8 <= end; j += 8) {
        const float *rows[8];
        for (int r = 0; r < 8; r++) {
            rows[r] = jovmind_row(weights, j + r);
        }
        float dots[8];
        dotEightAVX512(x, rows, n, dots);
        for (int r = 0; r < 8; r++) {
            float v = dots[r] + (bias != nullptr ? bias[j + r] : 0.0f);
            out[j - start + r] = (relu && !(v > 0.0f)) ? 0.0f : v;
        }
    }
    return j;
}
#endif

} // namespace

float jovmind_dot(const float *a, const float *b, int32_t n, int level)
{
#if JOVMIND_HAVE_SSE2
    if (level >= JOVMIND_KERNEL_SSE2) {
        return dotSSE2(a, b, n);
    }
#else
    (void)level;
#endif
    return dotPortable(a, b, n);
}

bool jovmind_packsFullConnect(int level, int32_t inputs, int32_t outputs)
{
#if JOVMIND_HAVE_AVX512
    return level >= JOVMIND_KERNEL_AVX512 && inputs >= 16 && outputs >= 8;
#else
    (void)level;
    (void)inputs;
    (void)outputs;
    return false;
#endif
}

JovMatrix *jovmind_packFullConnect(JovMatrix *weights, int32_t inputs, int32_t outputs)
{
    int32_t groups = outputs / 8, blocks = inputs / 16;
    if (weights == nullptr || groups < 1 || blocks < 1 || JovMatrix_getHeight(weights) < outputs ||
        static_cast<int64_t>(JovMatrix_getWidth(weights)) * JovMatrix_getChannels(weights) < inputs) {
        return nullptr;
    }
    JovMatrix *packed = JovMatrix_create_align(groups, blocks * 128, 1, 64);
    if (packed == nullptr) {
        return nullptr;
    }
    for (int32_t g = 0; g < groups; g++) {
        float *dst = jovmind_row(packed, g);
        for (int32_t r = 0; r < 8; r++) {
            const float *src = jovmind_row(weights, 8 * g + r);
            for (int32_t k = 0; k < blocks; k++) {
                std::memcpy(dst + 128 * k + 16 * r, src + 16 * k, 16 * sizeof(float));
            }
        }
    }
    return packed;
}

void jovmind_fullConnectRange(const float *x, JovMatrix *weights, const float *bias, bool relu, int32_t n,
                              int32_t start, int32_t end, float *out, int level)
{
    jovmind_fullConnectPacked(x, weights, nullptr, bias, relu, n, start, end, out, level);
}

void jovmind_fullConnectPacked(const float *x, JovMatrix *weights, JovMatrix *packed, const float *bias,
                               bool relu, int32_t n, int32_t start, int32_t end, float *out, int level)
{
    int32_t j = start;
#if JOVMIND_HAVE_AVX512
    /* The packed groups hold whole 16-value blocks of n values. */
    if (level >= JOVMIND_KERNEL_AVX512 && packed != nullptr && JovMatrix_getWidth(packed) == n / 16 * 128) {
        j = fullConnectPackedAVX512(x, weights, packed, bias, relu, n, start, end, out);
    }
    if (level >= JOVMIND_KERNEL_AVX512 && rowsOnLines(weights)) {
        j = fullConnectAVX512(x, weights, bias, relu, n, j, end, out + (j - start));
    }
#endif
#if JOVMIND_HAVE_AVX2
    if (level >= JOVMIND_KERNEL_AVX2) {
        j = fullConnectRowsAVX2<6>(x, weights, bias, relu, n, j, end, out + (j - start));
        j = fullConnectRowsAVX2<4>(x, weights, bias, relu, n, j, end, out + (j - start));
    }
#endif
    for (; j < end; j++) {
        float v = jovmind_dot(x, jovmind_row(weights, j), n, level) + (bias != nullptr ? bias[j] : 0.0f);
        out[j - start] = (relu && !(v > 0.0f)) ? 0.0f : v;
    }
}

bool jovmind_haveSSE2Kernels(void)
{
    return JOVMIND_HAVE_SSE2 != 0;
}
