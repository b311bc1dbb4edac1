/*
 * kernels_quant.cpp -- the uint8 (asymmetric, per-tensor) operator kernels.
 * Convolutions and fully connected layers accumulate in int32 and
 * requantise with the format's fixed-point multiplier (a Q31 value and a
 * power-of-two shift, rounding half away from zero); the other operators
 * work on the real values of their inputs and round once into the output's
 * scale. The float32 kernels are in kernels_float.cpp, the SSD
 * post-processing in kernels_detection.cpp.
 */
#include "kernel_util.h"

#include <jovsal/assert.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <immintrin.h>

namespace jovtflite {
namespace {

// ---- fixed-point requantisation ----

// Splits a positive real multiplier into a Q31 fraction and a shift.
void quantizeMultiplier(double m, int32_t &q, int32_t &shift)
{
    // Both callers pass input scale x filter scale / output scale. requireQuant has checked the
    // three as finite and positive, so m arrives positive and finite.
    if (m <= 0.0) {
        q = 0;
        shift = 0;
        return;
    }
    int exp = 0;
    // frexp returns a fraction in [0.5, 1), so the Q31 value uses the full 31 bits. For m = 0.375
    // the fraction is 0.75 and exp is -1, which gives q = 1610612736 and shift = -1.
    const double frac = std::frexp(m, &exp);
    int64_t fixed = static_cast<int64_t>(std::llround(frac * double(1ll << 31)));
    // A fraction just below 1 can round up to 2^31, which does not fit in int32. Halving it and
    // raising the exponent keeps the same product.
    if (fixed == (1ll << 31)) {
        fixed /= 2;
        exp++;
    }
    // Here m is below 2^-32, so even a sum of 2^31 would scale to less than one half and round to
    // 0. A zero multiplier gives that result without a very long right shift.
    if (exp < -31) {
        fixed = 0;
        exp = 0;
    }
    // From 2^31 on, every sum but 0 saturates the output, as it does with
    // the shift held at 31 (whose left shift of an int32 sum stays within
    // 64 bits); hostile scales can ask for shifts of hundreds.
    if (exp > 31) {
        exp = 31;
    }
    q = static_cast<int32_t>(fixed);
    shift = exp;
}

// Whether every int32 sum of the n output channels stays within int32 for
// any input: an input minus its zero point lies within +-255, so channel
// j's sums lie within |bias[j]| + 255 x (sum of |w| over its taps). Tap t
// of channel j is w[j * channelStride + t * tapStride]. Real models stay
// far below the limit; a hostile bias (INT32_MIN) or weights could make
// the sums overflow, so such a model is refused here.
std::string checkSumRange(const int32_t *bias, const int32_t *w, int32_t n, int64_t taps,
                          int64_t channelStride, int64_t tapStride)
{
    for (int32_t j = 0; j < n; j++) {
        // The bias is widened before std::abs because the magnitude of INT32_MIN does not fit in
        // int32.
        int64_t bound = bias ? std::abs(int64_t(bias[j])) : 0;
        // The loop stops once the bound passes INT32_MAX, which saves work and keeps the 64-bit
        // bound itself from growing without limit. With a bias of 1000 and nine weights of 100 the
        // bound is 1000 + 9 x 255 x 100 = 230500, which passes.
        for (int64_t t = 0; t < taps && bound <= INT32_MAX; t++) {
            bound += 255 * std::abs(int64_t(w[j * channelStride + t * tapStride]));
        }
        if (bound > INT32_MAX) {
            return "the 32-bit sums of output channel " + std::to_string(j) +
                   " can overflow (bias or weights too large)";
        }
    }
    // An empty string means success, as in the prepare and eval functions here; any other text is
    // the reason for refusal.
    return {};
}

// The quantized range of a fused activation in the output's scale.
bool quantActivationRange(Activation a, const TensorDesc &out, int32_t &qmin, int32_t &qmax)
{
    float lo, hi;
    // An activation that has no range makes the function return false, and qmin and qmax keep
    // whatever the caller had in them.
    if (!activationRange(a, lo, hi)) {
        return false;
    }
    // Clamped in float first: a tiny scale puts the bound far outside int32.
    auto q = [&](float v) {
        // The limits -1 and 256 lie just outside the byte range, so the cast to int32 is defined
        // and the max and min below still cut the result to 0..255.
        return static_cast<int32_t>(
            std::clamp(std::round(v / out.scale) + float(out.zeroPoint), -1.0f, 256.0f));
    };
    // An infinite bound means no limit on that side, so the end of the byte range stands in. For
    // real bounds 0 and 6 with scale 0.1 and zero point 10, the range becomes 10..70.
    qmin = std::isinf(lo) ? 0 : std::max(0, q(lo));
    qmax = std::isinf(hi) ? 255 : std::min(255, q(hi));
    return true;
}

// Real value of a byte, and a real value rounded into a tensor's scale.
inline float realOf(uint8_t v, const TensorDesc &d)
{
    // Byte 138 with zero point 128 and scale 0.5 stands for 5.0. The subtraction is done in
    // integers, so the zero point itself maps to exactly 0.
    return float(int32_t(v) - d.zeroPoint) * d.scale;
}
// The inverse of realOf, with saturation: 1.26 at scale 0.5 and zero point 128 gives round(2.52) +
// 128 = 131, and values beyond the limits end at qmin or qmax. The limits are applied in float
// before the cast, since casting a float outside the byte range is undefined.
inline uint8_t quantizeTo(float v, const TensorDesc &d, int32_t qmin = 0, int32_t qmax = 255)
{
    const float q = std::round(v / d.scale) + float(d.zeroPoint);
    // NaN (inf - inf from huge scales) goes to qmin: its cast is undefined.
    return static_cast<uint8_t>(q > float(qmin) ? std::min(q, float(qmax)) : float(qmin));
}

// Checks what the arithmetic in this namespace relies on and returns the reason for refusal, or an
// empty string. The prepare functions run it so that the eval functions can divide by a scale and
// subtract a zero point without testing them again.
std::string requireQuant(const TfLiteTensor &t, const char *what)
{
    // Writing the test as !(scale > 0) also refuses a NaN scale, which a plain scale <= 0 would
    // let through.
    if (t.type != kTfLiteUInt8 || t.desc->quantCount != 1 || !(t.desc->scale > 0.0f) ||
        !std::isfinite(t.desc->scale)) {
        return std::string(what) + " must be uint8 with one positive per-tensor scale";
    }
    // The kernels hold values minus zero points in 16 bits.
    if (t.desc->zeroPoint < 0 || t.desc->zeroPoint > 255) {
        return std::string(what) + " has a zero point outside 0..255";
    }
    return {};
}

// ---- convolution, depthwise convolution ----

std::string prepareConvQuantCommon(Context &ctx, PreparedNode &node, bool depthwise)
{
    // Shared preparation of both convolution kinds. It turns the constant filter and bias into the
    // integer form the eval functions read, so those do no work on the model's own tensors except
    // the input and output.
    auto d = std::make_shared<ConvData>();
    // The geometry comes first because the sizes it puts in d (oc, ic, kh, kw) shape the buffers
    // and the overflow check below.
    std::string why = prepareConvGeometry(ctx, node, *d, depthwise);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &f = input(ctx, node, 1), &out = output(ctx, node, 0);
    if (!(why = requireQuant(in, "input")).empty() || !(why = requireQuant(f, "filter")).empty() ||
        !(why = requireQuant(out, "output")).empty()) {
        return why;
    }
    // The weights are converted once, here. A filter that changed between runs would leave this
    // copy stale.
    if (!f.constant) {
        return "the filter must be constant";
    }
    const size_t count = f.bytes;
    const uint8_t *w = f.data;
    d->qweights.resize(count);
    for (size_t i = 0; i < count; i++) {
        // With the zero point taken off in advance, the inner loops subtract only the input's zero
        // point. A weight ends up within -255..255, since both operands lie in 0..255.
        d->qweights[i] = int32_t(w[i]) - f.desc->zeroPoint;
    }
    // The panel form needs oc rounded up to whole panels, with zeros in the padding: with a kPanel
    // of 8, 20 channels would get 24 entries. The depthwise form must have exactly oc entries,
    // because its row loop copies the whole vector into a scratch buffer that is only guaranteed
    // to hold oc values.
    d->qbias.assign(depthwise ? size_t(d->oc) : size_t((d->oc + kPanel - 1) / kPanel) * kPanel, 0);
    // Without a bias input the zeros assigned above remain and the sums start from 0.
    if (hasInput(node, 2)) {
        TfLiteTensor &b = input(ctx, node, 2);
        if (b.type != kTfLiteInt32 || !b.constant) {
            return "the bias must be an int32 constant";
        }
        std::memcpy(d->qbias.data(), b.data, sizeof(int32_t) * d->oc);
    }
    // The filter is [oc][kh][kw][ic] (the taps of a channel together), the
    // depthwise one [1][kh][kw][oc].
    const int64_t taps = int64_t(d->kh) * d->kw * (depthwise ? 1 : d->ic);
    // The two calls differ only in how a channel's taps are laid out. For a 3x3 filter with 16
    // input channels, channel 2 owns the 144 values from index 288. For a depthwise filter with 32
    // outputs, it owns the 9 values at 2, 34, 66 and so on. The check has to run here, after the
    // bias is copied and before the plain weights are dropped below.
    why = depthwise ? checkSumRange(d->qbias.data(), d->qweights.data(), d->oc, taps, 1, d->oc)
                    : checkSumRange(d->qbias.data(), d->qweights.data(), d->oc, taps, taps, 1);
    if (!why.empty()) {
        return why;
    }
    // The depthwise loops index qweights directly and keep the plain layout; only the full
    // convolution is packed.
    if (!depthwise) {
        // The filter [oc][kh][kw][ic] is one row of taps per channel; the
        // panels replace the plain copy.
        packQuantPanels(d->qweights.data(), d->oc, convTaps(*d), d->qpanels);
        // clear() alone keeps the allocation, so shrink_to_fit() follows to ask for the memory
        // back; the weights would otherwise be held twice.
        d->qweights.clear();
        d->qweights.shrink_to_fit();
    }
    // A sum of input x weight products has the scale input scale x filter scale, and dividing by
    // the output scale gives the factor to output steps. Scales 0.5, 0.25 and 1.0 give 0.125,
    // stored as q = 2^30 with shift -2. The bias is added to the sums as it is, so it counts in
    // the same product scale.
    quantizeMultiplier(double(in.desc->scale) * double(f.desc->scale) / double(out.desc->scale),
                       d->multiplier, d->shift);
    d->inZero = in.desc->zeroPoint;
    d->outZero = out.desc->zeroPoint;
    // The fused activation becomes a byte range, so evaluation applies it as part of the final
    // clamp and needs no separate pass.
    if (!quantActivationRange(node.desc->options.activation, *out.desc, d->qmin, d->qmax)) {
        return "unsupported fused activation";
    }
    // The data is attached only after the last check, so a refused node does not get a half-built
    // ConvData from here.
    node.data = d;
    return {};
}

std::string prepareConvQuant(Context &ctx, PreparedNode &node)
{
    return prepareConvQuantCommon(ctx, node, false);
}

std::string prepareDepthwiseQuant(Context &ctx, PreparedNode &node)
{
    return prepareConvQuantCommon(ctx, node, true);
}

// Output rows begin..end of a uint8 depthwise convolution: int32 sums of
// (input - zero point) x (weight - zero point) over the taps, the bias
// first, then the requantisation and the activation's clamp.
#define JOVTFLITE_QDEPTHWISE_ROWS_BODY                                                                       \
    const OpOptions &o = node.desc->options;                                                                 \
    const int32_t mult = d.oc / d.ic;                                                                        \
    int32_t *__restrict acc = scratch;                                                                       \
    for (int64_t row = begin; row < end; row++) {                                                            \
        const int32_t b = int32_t(row / d.oh), oy = int32_t(row % d.oh);                                     \
        for (int32_t ox = 0; ox < d.ow; ox++) {                                                              \
            std::copy(d.qbias.begin(), d.qbias.end(), acc);                                                  \
            for (int32_t ky = 0; ky < d.kh; ky++) {                                                          \
                const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;                             \
                if (iy < 0 || iy >= d.ih)                                                                    \
                    continue;                                                                                \
                for (int32_t kx = 0; kx < d.kw; kx++) {                                                      \
                    const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;                         \
                    if (ix < 0 || ix >= d.iw)                                                                \
                        continue;                                                                            \
                    const uint8_t *px = in + ((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic;                   \
                    const int32_t *__restrict w = d.qweights.data() + size_t(ky * d.kw + kx) * d.oc;         \
                    if (mult == 1) {                                                                         \
                        for (int32_t k = 0; k < d.oc; k++)                                                   \
                            acc[k] += (int32_t(px[k]) - d.inZero) * w[k];                                    \
                    } else {                                                                                 \
                        for (int32_t k = 0; k < d.oc; k++)                                                   \
                            acc[k] += (int32_t(px[k / mult]) - d.inZero) * w[k];                             \
                    }                                                                                        \
                }                                                                                            \
            }                                                                                                \
            requantizeRow(acc, d.oc, rq, out + ((size_t(b) * d.oh + oy) * d.ow + ox) * d.oc);                \
        }                                                                                                    \
    }

using QDepthwiseRowsFn = void (*)(const ConvData &, const PreparedNode &, const Requant &, const uint8_t *,
                                  uint8_t *, int32_t *, int64_t, int64_t);

// The macro body uses these parameters by name, so renaming one here breaks it. A row index counts
// through the batch: with oh = 10, row 13 is row 3 of image 1. scratch must hold oc sums. With ic
// = 2 and a depth multiplier of 3, outputs 0..2 read input channel 0 and outputs 3..5 read channel
// 1.
void qdepthwiseRowsPlain(const ConvData &d, const PreparedNode &node, const Requant &rq, const uint8_t *in,
                         uint8_t *out, int32_t *scratch, int64_t begin, int64_t end)
{
    JOVTFLITE_QDEPTHWISE_ROWS_BODY
}

// Sixteen channels of one output pixel with a depth multiplier of 1: the
// taps' (input - zero point) x weight products summed in int32 lanes.
__attribute__((target("avx2"))) inline void qdepthwise16(const ConvData &d, const OpOptions &o,
                                                         const Requant &rq, const uint8_t *in, int32_t b,
                                                         int32_t oy, int32_t ox, int32_t c, uint8_t *po)
{
    // The caller must keep c + 16 within oc, since sixteen biases, weights and input bytes are
    // read from channel c on and sixteen bytes are written.
    __m256i acc0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d.qbias.data() + c));
    __m256i acc1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d.qbias.data() + c + 8));
    const __m256i zero = _mm256_set1_epi32(d.inZero);
    for (int32_t ky = 0; ky < d.kh; ky++) {
        const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;
        // A tap outside the image is skipped, which equals an input at the zero point: its product
        // would be 0.
        if (iy < 0 || iy >= d.ih) {
            continue;
        }
        for (int32_t kx = 0; kx < d.kw; kx++) {
            const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;
            if (ix < 0 || ix >= d.iw) {
                continue;
            }
            const uint8_t *px = in + ((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic + c;
            const int32_t *w = d.qweights.data() + size_t(ky * d.kw + kx) * d.oc + c;
            // This load stays inside the pixel because the vector path runs only when ic equals
            // oc, so c + 16 fits the input channels too.
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
            const __m256i x0 = _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), zero);
            // The widening instruction takes only the low eight bytes, so the upper eight are
            // shifted down first.
            const __m256i x1 = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), zero);
            // The multiplication keeps the low 32 bits of a product, which loses nothing: both
            // factors are within 255 in size, so a product is at most 65025. checkSumRange has
            // bounded the running sums.
            acc0 = _mm256_add_epi32(
                acc0, _mm256_mullo_epi32(x0, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w))));
            acc1 = _mm256_add_epi32(
                acc1, _mm256_mullo_epi32(x1, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + 8))));
        }
    }
    // The vector requantisation is used only for shifts of 0 or below, which is the case for
    // multipliers under 1. A positive shift, from a multiplier of 1 or more, goes through the
    // scalar requantize one lane at a time.
    if (rq.shift <= 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(po + c), requant16(acc0, acc1, rq));
    } else {
        // The aligned stores below need this 32-byte alignment and would fault without it.
        alignas(32) int32_t tmp[16];
        _mm256_store_si256(reinterpret_cast<__m256i *>(tmp), acc0);
        _mm256_store_si256(reinterpret_cast<__m256i *>(tmp + 8), acc1);
        for (int j = 0; j < 16; j++) {
            po[c + j] = requantize(tmp[j], rq);
        }
    }
}

// Depthwise rows for AVX2: sixteen channels at a time in registers when
// the depth multiplier is 1, the plain loops otherwise and for the last
// channels (integer sums: the same values either way).
__attribute__((target("avx2"))) void qdepthwiseRowsAvx2(const ConvData &d, const PreparedNode &node,
                                                        const Requant &rq, const uint8_t *in, uint8_t *out,
                                                        int32_t *scratch, int64_t begin, int64_t end)
{
    // The channel count rounded down to a multiple of 16: 40 channels give 32 in vectors and 8 in
    // the scalar loop. It is 0 when the depth multiplier is not 1, because output channel c then
    // no longer reads input channel c.
    const int32_t vec = d.oc == d.ic ? d.oc / 16 * 16 : 0;
    // Also taken with fewer than sixteen channels, where no full vector exists.
    if (vec == 0) {
        qdepthwiseRowsPlain(d, node, rq, in, out, scratch, begin, end);
        return;
    }
    const OpOptions &o = node.desc->options;
    for (int64_t row = begin; row < end; row++) {
        const int32_t b = int32_t(row / d.oh), oy = int32_t(row % d.oh);
        for (int32_t ox = 0; ox < d.ow; ox++) {
            uint8_t *po = out + ((size_t(b) * d.oh + oy) * d.ow + ox) * d.oc;
            for (int32_t c = 0; c < vec; c += 16) {
                qdepthwise16(d, o, rq, in, b, oy, ox, c, po);
            }
            // The remaining channels are summed one at a time. Loading a full vector here would
            // read and write past the last channel, into the next pixel or beyond the buffer.
            for (int32_t c = vec; c < d.oc; c++) {
                int32_t acc = d.qbias[c];
                for (int32_t ky = 0; ky < d.kh; ky++) {
                    const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;
                    if (iy < 0 || iy >= d.ih) {
                        continue;
                    }
                    for (int32_t kx = 0; kx < d.kw; kx++) {
                        const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;
                        if (ix >= 0 && ix < d.iw) {
                            acc +=
                                (int32_t(in[((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic + c]) - d.inZero) *
                                d.qweights[size_t(ky * d.kw + kx) * d.oc + c];
                        }
                    }
                }
                po[c] = requantize(acc, rq);
            }
        }
    }
}

// Gathers the per-node constants that the requantisation needs, for both convolution evaluators,
// so the row functions get them as one small value.
Requant requantOf(const ConvData &d)
{
    Requant r;
    r.multiplier = d.multiplier;
    r.shift = d.shift;
    r.outZero = d.outZero;
    r.qmin = d.qmin;
    r.qmax = d.qmax;
    return r;
}

std::string evalDepthwiseQuant(Context &ctx, const PreparedNode &node)
{
    // The CPU test runs once, on the first call, and the choice then holds for the life of the
    // process. Initialisation of a function-local static is thread-safe in C++.
    static const QDepthwiseRowsFn rows = useAvx2() ? qdepthwiseRowsAvx2 : qdepthwiseRowsPlain;
    const ConvData &d = *static_cast<const ConvData *>(node.data.get());
    const uint8_t *in = input(ctx, node, 0).data;
    uint8_t *out = output(ctx, node, 0).data;
    const Requant rq = requantOf(d);
    // One unit of work is one output row of one image, so workers write to separate parts of the
    // output and need no locking. The last argument is the number of multiply-adds in one such
    // row.
    ctx.parallel(
        int64_t(d.n) * d.oh,
        [&](int64_t begin, int64_t end) {
            // Each thread keeps its own sums, since two rows may be computed at the same time. The
            // buffer is reused across calls and nodes and only grows, so it may be longer than oc.
            thread_local std::vector<int32_t> scratch;
            if (scratch.size() < size_t(d.oc)) {
                scratch.resize(d.oc);
            }
            rows(d, node, rq, in, out, scratch.data(), begin, end);
        },
        int64_t(d.ow) * d.oc * d.kh * d.kw);
    return {};
}

// A uint8 convolution as an integer matrix product: the pixels' patches
// minus the input zero point (0 outside the image) as int16 rows, times
// the weight panels, each sum exact in int32, then requantised.
std::string evalConvQuant(Context &ctx, const PreparedNode &node)
{
    const ConvData &d = *static_cast<const ConvData *>(node.data.get());
    const uint8_t *in = input(ctx, node, 0).data;
    uint8_t *out = output(ctx, node, 0).data;
    const OpOptions &o = node.desc->options;
    // lda is the tap count rounded up to an even number: 27 taps give rows of 28. The extra column
    // is cleared below so that it cannot change a sum.
    const int32_t k = convTaps(d), lda = (k + 1) & ~1;
    const ConvUnits u = convUnits(d);
    const Requant rq = requantOf(d);
    // The work is a grid of pixel blocks by channel groups, with the group running fastest. A unit
    // writes only its own pixels and its own channels j0..j1, so units can run in parallel on one
    // output buffer.
    ctx.parallel(
        u.rowBlocks * u.groups,
        [&](int64_t begin, int64_t end) {
            thread_local std::vector<int16_t> patches;
            if (patches.size() < size_t(kConvRows) * lda) {
                patches.resize(size_t(kConvRows) * lda);
            }
            // Remembers which pixel block is in patches. Neighbouring units often share a block
            // and differ only in channels, so the gathering is done once for them. The start value
            // -1 matches no block.
            int64_t gathered = -1;
            for (int64_t unit = begin; unit < end; unit++) {
                // With 3 groups, unit 7 is block 2 and group 1: its pixels start at 2 x kConvRows
                // and its channels at perGroup x kPanel. The last block and the last group are cut
                // to the real pixel and channel counts.
                const int64_t p0 = unit / u.groups * kConvRows, p1 = std::min(u.pixels, p0 + kConvRows);
                const int32_t j0 = int32_t(unit % u.groups) * u.perGroup * kPanel;
                const int32_t j1 = std::min(d.oc, j0 + u.perGroup * kPanel);
                // Without input channels there are no taps (the bias is the
                // sum), and gathering would only walk the filter's window.
                if (gathered != p0 && k > 0) {
                    gatherPatches(d, o, in, p0, p1, int16_t(d.inZero), int16_t(0), patches.data(), lda);
                    // The padding column has to be written for each gathered block, because the
                    // thread's buffer may still hold values from a convolution with another row
                    // length.
                    if (lda != k) {
                        for (int64_t p = 0; p < p1 - p0; p++) {
                            patches[size_t(p) * lda + k] = 0;
                        }
                    }
                    gathered = p0;
                }
                // This also runs when k is 0, where the sums are just the biases and still have to
                // be requantised into the output.
                gemmQuant(patches.data(), lda, p1 - p0, d.qpanels.data(), k, j0, j1, d.qbias.data(), rq,
                          out + p0 * d.oc, d.oc);
            }
        },
        kConvRows * k * u.perGroup * kPanel);
    return {};
}

// ---- fully connected ----

struct FcQuant {
    // Number of input vectors: the input's element count divided by k, whatever its shape.
    int64_t batch = 0;
    // k is the length of an input vector and n the number of outputs per vector.
    int32_t k = 0, n = 0;
    std::vector<int32_t> weights; // [n][k], zero point removed
    std::vector<int32_t> bias;
    // The same requantisation values that ConvData carries for convolutions, filled in the same
    // way by prepareFcQuant.
    int32_t multiplier = 0, shift = 0, inZero = 0, outZero = 0, qmin = 0, qmax = 255;
};

std::string prepareFcQuant(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 2, 3, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &f = input(ctx, node, 1), &out = output(ctx, node, 0);
    if (!(why = requireQuant(in, "input")).empty() || !(why = requireQuant(f, "weights")).empty() ||
        !(why = requireQuant(out, "output")).empty()) {
        return why;
    }
    // The weights are copied with their zero point removed at preparation, so they must not change
    // later.
    if (f.dims.size() != 2 || !f.constant) {
        return "the weights must be a constant matrix";
    }
    auto d = std::make_shared<FcQuant>();
    d->n = f.dims[0];
    d->k = f.dims[1];
    // The input is treated as flat, so its shape matters only through its element count. A [2, 4,
    // 8] input fits k = 32 as two vectors and k = 64 as one.
    const int64_t count = elementCount(in.dims);
    // The test for k <= 0 must stand first, since it keeps the remainder from dividing by zero.
    if (d->k <= 0 || count % d->k != 0) {
        return "input " + dimsText(in.dims) + " does not fit weights " + dimsText(f.dims);
    }
    d->batch = count / d->k;
    if (elementCount(out.dims) != d->batch * d->n) {
        return "output " + dimsText(out.dims) + " does not fit";
    }
    // A uint8 weight takes one byte, so the byte size is also the element count n x k.
    d->weights.resize(f.bytes);
    for (size_t i = 0; i < f.bytes; i++) {
        d->weights[i] = int32_t(f.data[i]) - f.desc->zeroPoint;
    }
    d->bias.assign(d->n, 0);
    if (hasInput(node, 2)) {
        TfLiteTensor &b = input(ctx, node, 2);
        // The element count is compared before the copy below, which reads n values from the bias
        // tensor.
        if (b.type != kTfLiteInt32 || !b.constant || elementCount(b.dims) != d->n) {
            return "the bias must be an int32 constant of the output size";
        }
        std::memcpy(d->bias.data(), b.data, sizeof(int32_t) * d->n);
    }
    // Row j of the matrix holds the k weights of output j, hence a channel stride of k and a tap
    // stride of 1.
    if (!(why = checkSumRange(d->bias.data(), d->weights.data(), d->n, d->k, d->k, 1)).empty()) {
        return why;
    }
    // The same factor as for convolutions: from the scale of the products to steps of the output.
    quantizeMultiplier(double(in.desc->scale) * double(f.desc->scale) / double(out.desc->scale),
                       d->multiplier, d->shift);
    d->inZero = in.desc->zeroPoint;
    d->outZero = out.desc->zeroPoint;
    if (!quantActivationRange(node.desc->options.activation, *out.desc, d->qmin, d->qmax)) {
        return "unsupported fused activation";
    }
    node.data = d;
    return {};
}

std::string evalFcQuant(Context &ctx, const PreparedNode &node)
{
    const FcQuant &d = *static_cast<const FcQuant *>(node.data.get());
    const uint8_t *in = input(ctx, node, 0).data;
    uint8_t *out = output(ctx, node, 0).data;
    Requant rq;
    rq.multiplier = d.multiplier;
    rq.shift = d.shift;
    rq.outZero = d.outZero;
    rq.qmin = d.qmin;
    rq.qmax = d.qmax;
    // One unit is a single output value. With n = 10, unit 13 is output 3 of input vector 1. Its
    // cost is the k multiply-adds of one dot product.
    ctx.parallel(
        d.batch * d.n,
        [&](int64_t begin, int64_t end) {
            for (int64_t e = begin; e < end; e++) {
                const int64_t b = e / d.n;
                const int32_t j = int32_t(e % d.n);
                const uint8_t *x = in + b * d.k;
                const int32_t *w = d.weights.data() + size_t(j) * d.k;
                int32_t acc = d.bias[j];
                for (int32_t i = 0; i < d.k; i++) {
                    // This int32 sum cannot overflow, because prepareFcQuant refused weights and
                    // biases whose worst case passes INT32_MAX.
                    acc += (int32_t(x[i]) - d.inZero) * w[i];
                }
                out[e] = requantize(acc, rq);
            }
        },
        d.k);
    return {};
}

// ---- pooling ----

// The float preparation of an operator whose uint8 form keeps its input's
// quantization: both tensors quantized, with one scale and zero point.
static std::string prepareKeepingQuantization(Context &ctx, PreparedNode &node,
                                              std::string (*prepare)(Context &, PreparedNode &))
{
    // The float preparation checks the shapes and builds the node's data, and the quantized eval
    // function reuses that data unchanged.
    std::string why = prepare(ctx, node);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    if (!(why = requireQuant(in, "input")).empty() || !(why = requireQuant(out, "output")).empty()) {
        return why;
    }
    // Pooling and resizing work on the raw bytes without converting to real values. That is right
    // only if a byte means the same on both sides, so even a small difference in scale is refused.
    if (in.desc->scale != out.desc->scale || in.desc->zeroPoint != out.desc->zeroPoint) {
        return "input and output quantization differ";
    }
    return {};
}

std::string preparePoolQuant(Context &ctx, PreparedNode &node)
{
    return prepareKeepingQuantization(ctx, node, preparePool);
}

template <bool Max>
std::string evalPoolQuant(Context &ctx, const PreparedNode &node)
{
    const PoolData &d = *static_cast<const PoolData *>(node.data.get());
    const OpOptions &o = node.desc->options;
    const TensorDesc &od = *output(ctx, node, 0).desc;
    int32_t qmin = 0, qmax = 255;
    quantActivationRange(o.activation, od, qmin, qmax);
    const uint8_t *in = input(ctx, node, 0).data;
    uint8_t *out = output(ctx, node, 0).data;
    // One running maximum or sum per channel, reused for each output pixel.
    std::vector<int32_t> acc(d.c);
    for (int32_t b = 0; b < d.n; b++) {
        for (int32_t oy = 0; oy < d.oh; oy++) {
            // The window is clipped to the image. With stride 2, padding 1 and a filter height of
            // 3, output row 0 covers input rows -1..1 and is cut to 0..1.
            const int32_t y0 = std::max(0, oy * o.strideH - d.wy.pad);
            const int32_t y1 = std::min(d.ih, oy * o.strideH - d.wy.pad + o.filterH);
            for (int32_t ox = 0; ox < d.ow; ox++) {
                const int32_t x0 = std::max(0, ox * o.strideW - d.wx.pad);
                const int32_t x1 = std::min(d.iw, ox * o.strideW - d.wx.pad + o.filterW);
                // Zero suits both modes: it is the empty sum, and no byte is smaller, so it cannot
                // win over a real maximum.
                std::fill(acc.begin(), acc.end(), 0);
                for (int32_t y = y0; y < y1; y++) {
                    for (int32_t x = x0; x < x1; x++) {
                        const uint8_t *px = in + ((size_t(b) * d.ih + y) * d.iw + x) * d.c;
                        for (int32_t k = 0; k < d.c; k++) {
                            acc[k] = Max ? std::max(acc[k], int32_t(px[k])) : acc[k] + px[k];
                        }
                    }
                }
                // Only the pixels inside the image are counted, so padding does not pull an
                // average down. The minimum of 1 avoids a division by zero for an empty window.
                const int32_t count = std::max(1, (y1 - y0) * (x1 - x0));
                uint8_t *po = out + ((size_t(b) * d.oh + oy) * d.ow + ox) * d.c;
                for (int32_t k = 0; k < d.c; k++) {
                    // Adding half the count makes the integer division round to nearest, with
                    // halves going up: a sum of 7 over 2 pixels gives (7 + 1) / 2 = 4.
                    const int32_t v = Max ? acc[k] : (acc[k] + count / 2) / count;
                    po[k] = static_cast<uint8_t>(std::clamp(v, qmin, qmax));
                }
            }
        }
    }
    return {};
}

// ---- elementwise on real values ----

std::string prepareBinaryQuant(Context &ctx, PreparedNode &node)
{
    std::string why = prepareBinary(ctx, node);
    if (!why.empty()) {
        return why;
    }
    // The three scales may differ, unlike for pooling, since the evaluation goes through real
    // values.
    if (!(why = requireQuant(input(ctx, node, 0), "input")).empty() ||
        !(why = requireQuant(input(ctx, node, 1), "input")).empty() ||
        !(why = requireQuant(output(ctx, node, 0), "output")).empty()) {
        return why;
    }
    return {};
}

// The operator is a template argument, so the choice between the formulas is settled at compile
// time. Anything other than kOpAdd and kOpSub multiplies.
template <int Op>
std::string evalBinaryQuant(Context &ctx, const PreparedNode &node)
{
    const BinaryData &d = *static_cast<const BinaryData *>(node.data.get());
    TfLiteTensor &a = input(ctx, node, 0), &b = input(ctx, node, 1), &out = output(ctx, node, 0);
    int32_t qmin = 0, qmax = 255;
    quantActivationRange(node.desc->options.activation, *out.desc, qmin, qmax);
    forEachBroadcast(d.bc, [&](int64_t o, int64_t ia, int64_t ib) {
        // Both inputs are brought to real values with their own scale and zero point, in double,
        // so rounding to a byte happens only once at the end.
        const double x = double(int32_t(a.data[ia]) - a.desc->zeroPoint) * a.desc->scale;
        const double y = double(int32_t(b.data[ib]) - b.desc->zeroPoint) * b.desc->scale;
        const double r = Op == kOpAdd ? x + y : Op == kOpSub ? x - y : x * y;
        // A result of 1.5 with output scale 0.25 and zero point 10 becomes 6 + 10 = 16. The clamp
        // comes before the cast, because a double outside the byte range has no defined
        // conversion.
        const double q = std::round(r / out.desc->scale) + out.desc->zeroPoint;
        out.data[o] = static_cast<uint8_t>(std::clamp(q, double(qmin), double(qmax)));
    });
    return {};
}

std::string prepareUnaryQuant(Context &ctx, PreparedNode &node)
{
    // Softmax uses this preparation as well as the table-driven activations.
    std::string why = prepareUnary(ctx, node);
    if (!why.empty()) {
        return why;
    }
    if (!(why = requireQuant(input(ctx, node, 0), "input")).empty() ||
        !(why = requireQuant(output(ctx, node, 0), "output")).empty()) {
        return why;
    }
    return {};
}

template <int Op>
std::string evalUnaryQuant(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const int64_t n = elementCount(in.dims);
    // A table of the 256 possible outputs.
    uint8_t table[256];
    // An output byte depends only on its input byte, so the function is computed 256 times however
    // large the tensor is, and the elements then need just a lookup. The table is rebuilt on each
    // call.
    for (int v = 0; v < 256; v++) {
        const float x = realOf(uint8_t(v), *in.desc);
        float y = x;
        switch (Op) {
        case kOpRelu:
            y = std::max(x, 0.0f);
            break;
        case kOpRelu6:
            y = clampf(x, 0.0f, 6.0f);
            break;
        case kOpReluN1To1:
            y = clampf(x, -1.0f, 1.0f);
            break;
        case kOpLogistic:
            // With an output scale of 1/256 and zero point 0, an input of 0 gives 0.5 and is
            // stored as 128.
            y = 1.0f / (1.0f + std::exp(-x));
            break;
        case kOpHardSwish:
            // For x = 1 this is 1 x 4 / 6, about 0.667. Below -3 the clamp makes it 0, and above 3
            // it returns x.
            y = x * clampf(x + 3.0f, 0.0f, 6.0f) / 6.0f;
            break;
        }
        // quantizeTo saturates, so a real result outside the output's range takes the nearest end
        // byte.
        table[v] = quantizeTo(y, *out.desc);
    }
    for (int64_t i = 0; i < n; i++) {
        out.data[i] = table[in.data[i]];
    }
    return {};
}

std::string evalSoftmaxQuant(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const int32_t depth = in.dims.back();
    // A last dimension of 0 gives no rows, which also avoids dividing by zero.
    const int64_t rows = depth > 0 ? elementCount(in.dims) / depth : 0;
    const float beta = node.desc->options.beta;
    std::vector<double> e(depth);
    for (int64_t r = 0; r < rows; r++) {
        const uint8_t *x = in.data + r * depth;
        uint8_t *y = out.data + r * depth;
        // Exponents are taken relative to the row's largest byte. With a positive beta they are
        // then at most 0, so exp cannot overflow, and the largest term is 1, so the sum cannot be
        // 0. The ratios do not change, and the zero point cancels in the difference.
        const uint8_t m = *std::max_element(x, x + depth);
        double sum = 0.0;
        for (int32_t i = 0; i < depth; i++) {
            // For bytes 10 and 12 with scale 0.5 and beta 1 the terms are exp(-1) = 0.368 and 1,
            // which normalise to 0.269 and 0.731. An output scale of 1/256 with zero point 0
            // stores them as 69 and 187.
            e[i] = std::exp(double(beta) * in.desc->scale * (int32_t(x[i]) - int32_t(m)));
            sum += e[i];
        }
        for (int32_t i = 0; i < depth; i++) {
            y[i] = quantizeTo(float(e[i] / sum), *out.desc);
        }
    }
    return {};
}

// ---- shapes on real values ----

std::string prepareConcatQuant(Context &ctx, PreparedNode &node)
{
    std::string why = prepareConcat(ctx, node);
    if (!why.empty()) {
        return why;
    }
    // Each input is checked on its own, because inputs may have different scales and the
    // evaluation converts them one by one.
    for (size_t i = 0; i < node.desc->inputs.size(); i++) {
        if (!(why = requireQuant(input(ctx, node, i), "input")).empty()) {
            return why;
        }
    }
    return requireQuant(output(ctx, node, 0), "output");
}

// Concatenation requantising every input whose scale or zero point is not
// the output's (the fused activation is ignored, as for float32).
std::string evalConcatQuant(Context &ctx, const PreparedNode &node)
{
    const NodeDesc &n = *node.desc;
    TfLiteTensor &out = output(ctx, node, 0);
    const int32_t rank = int32_t(out.dims.size());
    // A negative axis counts from the end: -1 with rank 4 is axis 3.
    const int32_t axis = n.options.axis < 0 ? n.options.axis + rank : n.options.axis;
    // outer is the product of the dimensions before the axis and inner of those after it. Joining
    // [1, 4, 4, 3] and [1, 4, 4, 5] on axis 3 gives outer = 16 and inner = 1, so 3 and then 5
    // bytes are written, sixteen times.
    int64_t outer = 1, inner = 1;
    for (int32_t k = 0; k < axis; k++) {
        outer *= out.dims[k];
    }
    for (int32_t k = axis + 1; k < rank; k++) {
        inner *= out.dims[k];
    }
    // dst moves through the output once from start to end. The loop order, outer position first
    // and then the inputs in order, is what puts each chunk in its place.
    uint8_t *dst = out.data;
    for (int64_t o = 0; o < outer; o++) {
        for (size_t i = 0; i < n.inputs.size(); i++) {
            TfLiteTensor &t = input(ctx, node, i);
            const int64_t chunk = int64_t(t.dims[axis]) * inner;
            const uint8_t *src = t.data + o * chunk;
            // With equal quantization the bytes are copied as they are; the others go through the
            // real value and are rounded once.
            const bool same = t.desc->scale == out.desc->scale && t.desc->zeroPoint == out.desc->zeroPoint;
            for (int64_t k = 0; k < chunk; k++) {
                dst[k] = same ? src[k] : quantizeTo(realOf(src[k], *t.desc), *out.desc);
            }
            dst += chunk;
        }
    }
    return {};
}

std::string prepareMeanQuant(Context &ctx, PreparedNode &node)
{
    std::string why = prepareMean(ctx, node);
    if (!why.empty()) {
        return why;
    }
    if (!(why = requireQuant(input(ctx, node, 0), "input")).empty()) {
        return why;
    }
    return requireQuant(output(ctx, node, 0), "output");
}

std::string evalMeanQuant(Context &ctx, const PreparedNode &node)
{
    const MeanData &d = *static_cast<const MeanData *>(node.data.get());
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    // The sums are of raw bytes in double, which holds integers exactly up to 2^53.
    std::vector<double> sums(elementCount(out.dims), 0.0);
    int64_t per = 1;
    meanAccumulate(d, in.data, sums, per);
    for (size_t i = 0; i < sums.size(); i++) {
        // The zero point is taken off the average once, which gives the same as removing it from
        // each byte. Bytes 10 and 13 average 11.5, and zero point 10 with scale 2 makes that 3.0.
        // The result is then rounded into the output's own scale, which may differ from the
        // input's.
        const double real = (sums[i] / double(per) - in.desc->zeroPoint) * in.desc->scale;
        out.data[i] = quantizeTo(float(real), *out.desc);
    }
    return {};
}

std::string prepareResizeQuant(Context &ctx, PreparedNode &node)
{
    // Equal quantization on both sides lets evalResizeQuant interpolate the bytes directly.
    return prepareKeepingQuantization(ctx, node, prepareResize);
}

std::string evalResizeQuant(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const OpOptions &opt = node.desc->options;
    const int32_t n = in.dims[0], ih = in.dims[1], iw = in.dims[2], c = in.dims[3];
    const int32_t oh = out.dims[1], ow = out.dims[2];
    for (int32_t b = 0; b < n; b++) {
        for (int32_t oy = 0; oy < oh; oy++) {
            float fy;
            int32_t y0, y1;
            // Gives the source position fy of an output row and the two source rows y0 and y1 to
            // blend; the same is done for columns below.
            resizeCoord(oy, ih, oh, opt, fy, y0, y1);
            const float dy = fy - float(y0);
            for (int32_t ox = 0; ox < ow; ox++) {
                float fx;
                int32_t x0, x1;
                resizeCoord(ox, iw, ow, opt, fx, x0, x1);
                const float dx = fx - float(x0);
                // Reads a raw byte as float, with the zero point still in it. The four weights
                // below add up to 1, so the zero point passes through the interpolation unchanged.
                auto at = [&](int32_t y, int32_t x, int32_t k) {
                    return float(in.data[((size_t(b) * ih + y) * iw + x) * c + k]);
                };
                uint8_t *po = out.data + ((size_t(b) * oh + oy) * ow + ox) * c;
                for (int32_t k = 0; k < c; k++) {
                    // dy and dx are the shares of the second row and column. With dy = 0, dx =
                    // 0.25 and neighbours 100 and 200, the result is 100 x 0.75 + 200 x 0.25 =
                    // 125.
                    const float v = at(y0, x0, k) * (1.0f - dy) * (1.0f - dx) +
                                    at(y1, x0, k) * dy * (1.0f - dx) + at(y0, x1, k) * (1.0f - dy) * dx +
                                    at(y1, x1, k) * dy * dx;
                    po[k] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
                }
            }
        }
    }
    return {};
}

// ---- quantize ----

std::string prepareQuantize(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 1, 1, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    // Only the element counts have to agree, since the values are converted in flat order.
    if (elementCount(in.dims) != elementCount(out.dims)) {
        return "output must match the input";
    }
    // The input holds plain float values, so only the output has a scale to check.
    return requireQuant(out, "output");
}

std::string evalQuantize(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const float *x = dataOf<float>(in);
    for (int64_t i = 0, n = elementCount(in.dims); i < n; i++) {
        // Values beyond the output's range saturate: plus infinity becomes 255, while minus
        // infinity and NaN become 0.
        out.data[i] = quantizeTo(x[i], *out.desc);
    }
    return {};
}

} // namespace

// Declared outside the unnamed namespace on purpose of linkage: inside it, these names would refer
// to separate functions local to this source file.
extern std::string prepareDetection(Context &ctx, PreparedNode &node);
extern std::string evalDetection(Context &ctx, const PreparedNode &node);

// Fills the caller's table, which must have room for kQuantKernelCount rows, and returns the
// number written. A row ties an operator and a tensor type to its prepare and eval functions, and
// the two must match, because eval casts node.data to the type that its prepare stored.
size_t writeQuantKernels(Kernel *rows)
{
    size_t n = 0;
    rows[n++] = {kOpConv2D, kTfLiteUInt8, prepareConvQuant, evalConvQuant};
    rows[n++] = {kOpDepthwiseConv2D, kTfLiteUInt8, prepareDepthwiseQuant, evalDepthwiseQuant};
    rows[n++] = {kOpFullyConnected, kTfLiteUInt8, prepareFcQuant, evalFcQuant};
    // Both pooling rows share one preparation; the template argument alone selects maximum or
    // average.
    rows[n++] = {kOpMaxPool2D, kTfLiteUInt8, preparePoolQuant, evalPoolQuant<true>};
    rows[n++] = {kOpAveragePool2D, kTfLiteUInt8, preparePoolQuant, evalPoolQuant<false>};
    rows[n++] = {kOpAdd, kTfLiteUInt8, prepareBinaryQuant, evalBinaryQuant<kOpAdd>};
    rows[n++] = {kOpSub, kTfLiteUInt8, prepareBinaryQuant, evalBinaryQuant<kOpSub>};
    rows[n++] = {kOpMul, kTfLiteUInt8, prepareBinaryQuant, evalBinaryQuant<kOpMul>};
    rows[n++] = {kOpRelu, kTfLiteUInt8, prepareUnaryQuant, evalUnaryQuant<kOpRelu>};
    rows[n++] = {kOpRelu6, kTfLiteUInt8, prepareUnaryQuant, evalUnaryQuant<kOpRelu6>};
    rows[n++] = {kOpReluN1To1, kTfLiteUInt8, prepareUnaryQuant, evalUnaryQuant<kOpReluN1To1>};
    rows[n++] = {kOpLogistic, kTfLiteUInt8, prepareUnaryQuant, evalUnaryQuant<kOpLogistic>};
    rows[n++] = {kOpHardSwish, kTfLiteUInt8, prepareUnaryQuant, evalUnaryQuant<kOpHardSwish>};
    // Softmax takes the unary preparation but has its own evaluation, since an output depends on
    // the whole row and not on a single byte.
    rows[n++] = {kOpSoftmax, kTfLiteUInt8, prepareUnaryQuant, evalSoftmaxQuant};
    rows[n++] = {kOpConcatenation, kTfLiteUInt8, prepareConcatQuant, evalConcatQuant};
    rows[n++] = {kOpMean, kTfLiteUInt8, prepareMeanQuant, evalMeanQuant};
    rows[n++] = {kOpResizeBilinear, kTfLiteUInt8, prepareResizeQuant, evalResizeQuant};
    // This row and the next are registered for float32 although they belong to the quantized set:
    // quantize reads float values and writes uint8.
    rows[n++] = {kOpQuantize, kTfLiteFloat32, prepareQuantize, evalQuantize};
    rows[n++] = {kOpDetectionPostProcess, kTfLiteFloat32, prepareDetection, evalDetection};
    // Adding or removing a row above means changing kQuantKernelCount to match.
    JOV_ASSERT(n == kQuantKernelCount);
    return n;
}

} // namespace jovtflite
