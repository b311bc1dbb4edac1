/*
 * test_cnn_conv.cpp -- the convolution, fully connected and
 * network-in-network layers: a table of convolutions (groups, padding,
 * strides, non-square kernels, 1 to 16 input channels per group) against
 * numpy (tools/gen_cnn_tables.py; its inputs are multiples of 2^-9 whose
 * sums are exact, so any correct order of additions matches), the AVX2,
 * SSE2 and portable kernels against each other bit for bit on values with
 * rounding (CTest runs this program again with AVX2 hidden), refused
 * parameters and short weights, the channel-major fully connected input,
 * payload round trips and the inner runtime of a network in a network.
 */
#include "cnn_test_util.h"
#include "kernels_internal.h"
#include "runtime_internal.h"

#include <jovsal/buffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

CnnLogCapture g_log;

/* The generator's formulas. */
float convInput(int y, int x, int c)
{
    return static_cast<float>((y * 13 + x * 7 + c * 5) % 19 - 9) * 0.0625f;
}
float convFilter(int o, int k)
{
    return static_cast<float>((o * 11 + k * 3) % 17 - 8) * 0.03125f;
}
float convBias(int o)
{
    return static_cast<float>(o % 5 - 2) * 0.25f;
}

/* Values with rounding in every product, for the kernels' agreement. */
float rough(int i)
{
    return std::sin(static_cast<float>(i) * 0.7071f + 0.3f) * 1.37f;
}

bool near(double got, double want, double relative)
{
    return std::fabs(got - want) <= relative * std::fmax(1.0, std::fabs(want));
}

/* A network root -> one layer, a runtime on it, and the layer's forward. */
struct Net {
    JovCNN *net = JovCNN_create();
    JovCNNNode *node = nullptr;
    JovCNNRuntime *rt = nullptr;

    ~Net()
    {
        JovCNNRuntime_release(rt);
        JovCNN_release(net);
    }
    JovCNNLayer *layer() { return JovCNN_getLayer(net, node); }
    void fill(const char *attr, const std::function<float(int, int)> &f)
    {
        JovMatrix *m = JovCNNLayer_getMatrix(layer(), attr);
        for (int r = 0; r < JovMatrix_getHeight(m); r++) {
            auto *row = static_cast<float *>(JovMatrix_getRow(m, r));
            for (int k = 0; k < JovMatrix_getWidth(m) * JovMatrix_getChannels(m); k++) {
                row[k] = f(r, k);
            }
        }
    }
    /* Prepares a runtime (once) and runs the forward hook on one input;
     * sse chooses the kernel variant. */
    JovMatrix *run(JovMatrix *input, bool sse = true)
    {
        if (rt == nullptr) {
            JovCNN_connect(net, JovCNN_getRoot(net), node);
            rt = JovCNNRuntime_create(net);
            JovCNNRuntime_prepare(rt);
        }
        rt->sse2 = sse ? 1 : 0;
        JovMatrixSet *in = cnnSetOf(input);
        JovMatrixSet *out = JovCNNLayerClass_getForward(JovCNNLayer_classOf(layer()))(rt, layer(), in);
        JovMatrixSet_release(in);
        if (out == nullptr) {
            return nullptr;
        }
        JovMatrix *m = JovMatrix_retain(JovMatrixSet_get(out, 0));
        JovMatrixSet_release(out);
        return m;
    }
};

struct ConvCase {
    const char *name;
    int h, w, c, outputs, groups, kh, kw, sh, sw, ph, pw, relu;
    int outH, outW;
    double sum, weighted, first, last;
};

// convolution: name, H, W, C, outputs, groups, kh, kw, sh, sw, ph, pw, relu, out_h, out_w,
// sum, weighted sum (flat index i weighs (i % 11) - 5), first and last value
const ConvCase kConvCases[] = {
    {"cpg1_depthwise", 6, 5, 4, 16, 4, 3, 3, 1, 1, 1, 1, 0, 6, 5, -14.638671875, -28.76171875, -0.61328125,
     -0.583984375},
    {"cpg2_groups2", 7, 7, 4, 8, 2, 3, 3, 2, 2, 0, 0, 1, 3, 3, 8.466796875, -2.982421875, 0.0, 0.0},
    {"cpg3_pad1_relu", 8, 8, 3, 8, 1, 3, 3, 1, 1, 1, 1, 1, 8, 8, 77.431640625, -7.40234375, 0.0, 0.017578125},
    {"cpg4_nonsquare", 6, 9, 8, 8, 2, 2, 3, 2, 1, 1, 2, 0, 4, 11, -32.517578125, 8.5234375, -0.6171875,
     0.220703125},
    {"cpg8_pointwise", 4, 5, 8, 4, 1, 1, 1, 1, 1, 0, 0, 0, 4, 5, -9.82421875, -4.919921875, -0.498046875,
     0.46484375},
    {"cpg16_tall", 9, 6, 16, 8, 1, 3, 2, 2, 1, 2, 0, 1, 6, 5, 28.376953125, 4.76171875, 0.0, 0.0},
    {"five_s1", 5, 5, 3, 4, 1, 3, 3, 1, 1, 0, 0, 0, 3, 3, -3.8359375, 0.513671875, -0.083984375, -0.015625},
    {"five_s2", 5, 5, 3, 4, 1, 3, 3, 2, 2, 0, 0, 0, 2, 2, -1.708984375, 7.408203125, -0.083984375, -0.015625},
    {"six_s2_roundup", 6, 6, 3, 4, 1, 3, 3, 2, 2, 0, 0, 0, 3, 3, -3.310546875, 2.91015625, -0.083984375,
     0.091796875},
    {"tall_kernel_one_row", 3, 4, 1, 4, 1, 5, 1, 2, 1, 0, 0, 0, 1, 4, -1.931640625, 1.533203125, -0.390625,
     0.0703125},
    {"pad2_wide", 4, 4, 2, 8, 1, 1, 5, 1, 2, 2, 2, 1, 8, 3, 19.537109375, -5.166015625, 0.0, 0.0},
};

JovCNNNode *addConv(Net &n, const ConvCase &k)
{
    return JovCNN_addConvolution(n.net, "conv", k.outputs, k.c, k.groups, k.kh, k.kw, k.sh, k.sw, k.ph, k.pw,
                                 k.relu);
}

/* Every value of the output, row by row (no padding). */
std::vector<float> valuesOf(JovMatrix *m)
{
    std::vector<float> v;
    for (int y = 0; y < JovMatrix_getHeight(m); y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(m, y));
        v.insert(v.end(), row, row + JovMatrix_getWidth(m) * JovMatrix_getChannels(m));
    }
    return v;
}

TEST(CnnConvolution, TableAgainstNumpy)
{
    for (const ConvCase &k : kConvCases) {
        SCOPED_TRACE(k.name);
        Net n;
        n.node = addConv(n, k);
        ASSERT_NE(n.node, nullptr);
        n.fill("filter", convFilter);
        n.fill("bias", [](int, int o) { return convBias(o); });
        JovMatrix *in = cnnMatrix(k.h, k.w, k.c, convInput);
        for (bool sse : {true, false}) {
            JovMatrix *out = n.run(in, sse);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(JovMatrix_getHeight(out), k.outH);
            EXPECT_EQ(JovMatrix_getWidth(out), k.outW);
            EXPECT_EQ(JovMatrix_getChannels(out), k.outputs);
            EXPECT_EQ(JovMatrix_getPitch(out) * 4 % 16, 0);
            std::vector<float> v = valuesOf(out);
            double sum = 0, weighted = 0;
            for (size_t i = 0; i < v.size(); i++) {
                sum += v[i];
                weighted += v[i] * static_cast<double>(static_cast<int>(i % 11) - 5);
            }
            EXPECT_TRUE(near(sum, k.sum, 1e-4)) << sum << " vs " << k.sum;
            EXPECT_TRUE(near(weighted, k.weighted, 1e-4)) << weighted << " vs " << k.weighted;
            EXPECT_TRUE(near(v.front(), k.first, 1e-4));
            EXPECT_TRUE(near(v.back(), k.last, 1e-4));
            JovMatrix_release(out);
        }
        JovMatrix_release(in);
    }
}

TEST(CnnConvolution, VectorAndPortableKernelsAgree)
{
    if (!jovmind_haveSSE2Kernels()) {
        GTEST_SKIP() << "no SSE2 kernels in this build";
    }
    for (const ConvCase &k : kConvCases) {
        SCOPED_TRACE(k.name);
        Net n;
        n.node = addConv(n, k);
        n.fill("filter", [](int o, int i) { return rough(o * 977 + i); });
        n.fill("bias", [](int, int o) { return rough(o + 5000); });
        JovMatrix *in =
            cnnMatrix(k.h, k.w, k.c, [](int y, int x, int c) { return rough(y * 131 + x * 17 + c); });
        JovMatrix *a = n.run(in, true);
        JovMatrix *b = n.run(in, false);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        std::vector<float> va = valuesOf(a), vb = valuesOf(b);
        ASSERT_EQ(va.size(), vb.size());
        EXPECT_EQ(std::memcmp(va.data(), vb.data(), va.size() * sizeof(float)), 0);
        JovMatrix_release(a);
        JovMatrix_release(b);
        JovMatrix_release(in);
    }
}

// Shapes for the wide kernels: runs of 6 and 12 elements with short tails,
// clipped edges, 16- and 8-channel blocks, groups of 8, 12 (no wide filter)
// and 24 outputs, strides 2, 1 x 1 over 64 channels, 1 x 1 runs across
// rows.
const ConvCase kWideCases[] = {
    {"wide3x3_pad1_relu", 7, 30, 16, 32, 1, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
    {"wide1x1_c64", 5, 29, 64, 48, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"wide_groups2_pg24_s2", 6, 20, 8, 48, 2, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"wide_pg8_groups4", 9, 17, 12, 32, 4, 2, 3, 1, 2, 0, 1, 1, 0, 0, 0, 0, 0, 0},
    {"wide_40_outputs", 4, 27, 5, 40, 1, 3, 3, 1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0},
    {"pg12_no_wide", 4, 13, 6, 24, 2, 3, 3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {"wide_kernel_7", 3, 40, 4, 16, 1, 1, 7, 1, 1, 0, 3, 1, 0, 0, 0, 0, 0, 0},
    // Padded columns run down the output: runs of 6 and 12 rows with
    // tails, clipped top and bottom rows, vertical stride 2, groups.
    {"tall_5x5_pad2", 31, 9, 8, 24, 1, 5, 5, 1, 1, 2, 2, 1, 0, 0, 0, 0, 0, 0},
    {"tall_s2_groups2", 40, 6, 6, 32, 2, 3, 3, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    // 32- and 16-channel blocks in runs of up to 12 and 24, padded columns
    // in runs down the output.
    {"wide1x1_96_outputs", 3, 61, 20, 96, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    {"tall_3x3_pad1_80", 30, 5, 7, 80, 1, 3, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
    // 1 x 1 over rows without gaps: runs across the ends of rows (35 and 63
    // elements, groups of 32); rows with gaps (35 values in 36): runs by row.
    {"flat1x1_across_rows", 7, 5, 8, 32, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    {"flat1x1_groups2", 9, 7, 16, 64, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"gapped1x1_rows", 6, 5, 7, 16, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

/* Runs the kernel of one level over [0, split) and [split, total), in three
 * bands of output rows, into a new output shaped as ref. */
JovMatrix *runLevel(Net &n, JovMatrix *in, JovMatrix *ref, int level, int32_t split)
{
    auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(n.layer()));
    JovConvShape shape{
        p,
        static_cast<JovCNNPackedFilter *>(
            JovCNNRuntime_getLayerData(n.rt, n.layer(), JOVCNN_SLOT_PACKED_FILTER)),
        static_cast<const float *>(JovMatrix_getRow(JovCNNLayer_getMatrix(n.layer(), "bias"), 0)), in,
        JovMatrix_create_align(JovMatrix_getHeight(ref), JovMatrix_getWidth(ref), JovMatrix_getChannels(ref),
                               16)};
    /* Output rows in bands: [0, 1), [1, h / 2 + 1), the rest; each band
     * alone for both channel ranges. */
    int32_t h = JovMatrix_getHeight(ref);
    int32_t cuts[4] = {0, h > 1 ? 1 : h, h / 2 + 1 < h ? h / 2 + 1 : h, h};
    for (int b = 0; b < 3; b++) {
        shape.rowBegin = cuts[b];
        shape.rowEnd = b == 2 ? -1 : cuts[b + 1];
        EXPECT_EQ(jovmind_convolutionKernel(shape, 0, split, level), split);
        EXPECT_EQ(jovmind_convolutionKernel(shape, split, p->num_output, level), p->num_output);
    }
    return shape.output;
}

/* Inputs larger than a core's cache run in row bands of the output (on one
 * thread as on four): the layer gives the bits of the portable kernel run
 * over the whole output, with the vector kernels and with the portable one,
 * for a 1 x 1 convolution and a strided, padded 3 x 3 one whose bands read
 * overlapping input rows. */
TEST(CnnConvolution, LargeInputsInRowBandsGiveThePortableBits)
{
    if (!jovmind_haveSSE2Kernels()) {
        GTEST_SKIP() << "no SSE2 kernels in this build";
    }
    const ConvCase cases[] = {
        {"pointwise_400KB", 26, 30, 128, 32, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {"3x3_s2_pad1_368KB", 40, 36, 64, 48, 1, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const ConvCase &k : cases) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(k.name) + " threads " + std::to_string(threads));
            Net n;
            n.node = addConv(n, k);
            ASSERT_NE(n.node, nullptr);
            n.fill("filter", [](int o, int i) { return rough(o * 613 + i); });
            n.fill("bias", [](int, int o) { return rough(o + 5300); });
            JovCNN_connect(n.net, JovCNN_getRoot(n.net), n.node);
            n.rt = JovCNNRuntime_create(n.net);
            if (threads > 1) {
                JovCNNRuntime_setConcurrency(n.rt, threads);
            }
            JovCNNRuntime_prepare(n.rt);
            JovMatrix *in =
                cnnMatrix(k.h, k.w, k.c, [](int y, int x, int c) { return rough(y * 151 + x * 19 + c); });
            for (bool sse : {true, false}) {
                JovMatrix *got = n.run(in, sse);
                ASSERT_NE(got, nullptr);
                JovMatrix *ref = runLevel(n, in, got, JOVMIND_KERNEL_PORTABLE, k.outputs);
                std::vector<float> v = valuesOf(got), want = valuesOf(ref);
                ASSERT_EQ(v.size(), want.size());
                EXPECT_EQ(std::memcmp(v.data(), want.data(), v.size() * sizeof(float)), 0) << "vector " << sse;
                JovMatrix_release(ref);
                JovMatrix_release(got);
            }
            JovMatrix_release(in);
        }
    }
}

TEST(CnnConvolution, EveryKernelLevelGivesTheSameBits)
{
    int best = jovmind_kernelLevel(true);
    std::vector<ConvCase> cases(std::begin(kConvCases), std::end(kConvCases));
    cases.insert(cases.end(), std::begin(kWideCases), std::end(kWideCases));
    for (const ConvCase &k : cases) {
        SCOPED_TRACE(k.name);
        Net n;
        n.node = addConv(n, k);
        ASSERT_NE(n.node, nullptr);
        n.fill("filter", [](int o, int i) { return rough(o * 977 + i); });
        n.fill("bias", [](int, int o) { return rough(o + 5000); });
        JovMatrix *in =
            cnnMatrix(k.h, k.w, k.c, [](int y, int x, int c) { return rough(y * 131 + x * 17 + c); });
        JovMatrix *ref = n.run(in, false);
        ASSERT_NE(ref, nullptr);
        std::vector<float> want = valuesOf(ref);
        for (int level = JOVMIND_KERNEL_SSE2; level <= best; level++) {
            /* Whole range, and ranges split where a wide block would not
             * start at a multiple of 8. */
            for (int32_t split : {k.outputs, 4, 12}) {
                if (split > k.outputs) {
                    continue;
                }
                JovMatrix *got = runLevel(n, in, ref, level, split);
                std::vector<float> v = valuesOf(got);
                ASSERT_EQ(v.size(), want.size());
                EXPECT_EQ(std::memcmp(v.data(), want.data(), v.size() * sizeof(float)), 0)
                    << "level " << level << " split " << split;
                JovMatrix_release(got);
            }
        }
        JovMatrix_release(ref);
        JovMatrix_release(in);
    }
}

TEST(CnnFullConnect, EveryKernelLevelGivesTheSameBits)
{
    int best = jovmind_kernelLevel(true);
    std::vector<float> x(67), y(67);
    for (int i = 0; i < 67; i++) {
        x[i] = rough(i);
        y[i] = rough(i + 300);
    }
    for (int len = 0; len <= 67; len++) {
        float want = jovmind_dot(x.data(), y.data(), len, JOVMIND_KERNEL_PORTABLE);
        for (int level = JOVMIND_KERNEL_SSE2; level <= best; level++) {
            EXPECT_EQ(jovmind_dot(x.data(), y.data(), len, level), want) << len << " level " << level;
        }
    }
    /* Row ranges of every count from 0 to 21 rows at several starts (every
     * mix of six-row passes, four-row passes and single rows), every length
     * from 0 to 70, with and without bias and rectifier, against the
     * portable dot, on weights whose rows start on 64-byte lines (the
     * AVX-512 variant's) and on weights whose rows do not (16-byte steps,
     * and 64-byte steps from a base one value past a line), where that
     * level runs AVX2. */
    constexpr int kRows = 21;
    auto weightValue = [](int r, int i, int) { return rough(r * 71 + i + 900); };
    /* Rows of 96 values (384-byte steps) from which 70-value views start on
     * a line, and one value past it. */
    JovMatrix *wide = JovMatrix_create_align(kRows, 96, 1, 64);
    ASSERT_NE(wide, nullptr);
    uintptr_t base = reinterpret_cast<uintptr_t>(JovMatrix_getData(wide));
    int32_t lineStart = static_cast<int32_t>((64 - base % 64) % 64 / 4);
    for (int r = 0; r < kRows; r++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(wide, r));
        for (int i = 0; i < 96; i++) {
            row[i] = weightValue(r, i - lineStart, 0);
        }
    }
    JovMatrix *onLines = JovMatrix_slice(wide, 0, lineStart, kRows, 70);
    ASSERT_TRUE(cnnRowsOnLines(onLines));
    struct {
        const char *name;
        JovMatrix *w;
    } weights[] = {
        {"on lines", onLines},
        {"16-byte step", cnnMatrix(kRows, 70, 1, weightValue)},
        {"one value past a line", JovMatrix_slice(wide, 0, lineStart + 1, kRows, 70)},
    };
    std::vector<float> bias(kRows), in(70), out(kRows);
    for (int i = 0; i < kRows; i++) {
        bias[static_cast<size_t>(i)] = rough(i + 4000);
    }
    for (int i = 0; i < 70; i++) {
        in[static_cast<size_t>(i)] = rough(i + 7000);
    }
    for (const auto &m : weights) {
        ASSERT_NE(m.w, nullptr) << m.name;
        for (int n = 0; n <= 70; n++) {
            for (int start : {0, 1, 2, 5}) {
                for (int end = start; end <= kRows; end++) {
                    for (int level = JOVMIND_KERNEL_PORTABLE; level <= best; level++) {
                        bool relu = (n + end) % 2 == 0;
                        const float *b = n % 3 == 0 ? nullptr : bias.data();
                        jovmind_fullConnectRange(in.data(), m.w, b, relu, n, start, end, out.data(), level);
                        for (int j = start; j < end; j++) {
                            auto *row = static_cast<const float *>(JovMatrix_getRow(m.w, j));
                            float v = jovmind_dot(in.data(), row, n, JOVMIND_KERNEL_PORTABLE) +
                                      (b != nullptr ? b[j] : 0.0f);
                            v = (relu && !(v > 0.0f)) ? 0.0f : v;
                            EXPECT_EQ(std::memcmp(&out[static_cast<size_t>(j - start)], &v, sizeof v), 0)
                                << m.name << ": " << n << " " << start << " " << end << " " << level;
                        }
                    }
                }
            }
        }
    }
    for (const auto &m : weights) {
        JovMatrix_release(m.w);
    }
    JovMatrix_release(wide);

    /* A large layer made through the API (4096 -> 1000, 16 MB) holds weights
     * on lines, and so does a copy of them. */
    JovCNN *net = JovCNN_create();
    JovCNNNode *fc = JovCNN_addFullConnect(net, "fc", 4096, 1000, 0);
    ASSERT_NE(fc, nullptr);
    JovMatrix *made = JovCNNLayer_getMatrix(JovCNN_getLayer(net, fc), "weights");
    EXPECT_TRUE(cnnRowsOnLines(made));
    JovMatrix *copy = JovMatrix_dup(made);
    EXPECT_TRUE(cnnRowsOnLines(copy));
    JovMatrix_release(copy);
    JovCNN_release(net);
}

/* The packed copy of the weights (groups of eight rows, whole 16-value
 * blocks) gives the bits of the plain rows at every level: 27 rows (three
 * groups and three rows more) of every length from 0 to 70, ranges that
 * start inside and on a group, weights on lines and off them; a copy made
 * for another length is not used. Through a layer: the runtime's copy gives
 * the portable kernel's bits on 1 and on 4 threads, and weights set after
 * the copy was made are the ones used. */
TEST(CnnFullConnect, PackedWeightsGiveTheSameBits)
{
    int best = jovmind_kernelLevel(true);
    constexpr int kRows = 27;
    auto weightValue = [](int r, int i, int) { return rough(r * 73 + i + 1900); };
    JovMatrix *onLines = JovMatrix_create_align(kRows, 80, 1, 64);
    ASSERT_NE(onLines, nullptr);
    for (int r = 0; r < kRows; r++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(onLines, r));
        for (int i = 0; i < 80; i++) {
            row[i] = weightValue(r, i, 0);
        }
    }
    JovMatrix *offLines = cnnMatrix(kRows, 70, 1, weightValue);
    std::vector<float> bias(kRows), in(70), out(kRows);
    for (int i = 0; i < kRows; i++) {
        bias[static_cast<size_t>(i)] = rough(i + 4100);
    }
    for (int i = 0; i < 70; i++) {
        in[static_cast<size_t>(i)] = rough(i + 7100);
    }
    EXPECT_EQ(jovmind_packFullConnect(onLines, 15, kRows), nullptr);
    EXPECT_EQ(jovmind_packFullConnect(onLines, 70, 7), nullptr);
    JovMatrix *other = jovmind_packFullConnect(onLines, 70, kRows);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(JovMatrix_getHeight(other), kRows / 8);
    for (JovMatrix *w : {onLines, offLines}) {
        for (int n = 0; n <= 70; n++) {
            JovMatrix *own = jovmind_packFullConnect(w, n, kRows);
            EXPECT_EQ(own != nullptr, n >= 16) << n;
            for (JovMatrix *packed : {own, other}) {
                for (int start : {0, 1, 5, 8, 16}) {
                    for (int end = start; end <= kRows; end += 2) {
                        for (int level = JOVMIND_KERNEL_PORTABLE; level <= best; level++) {
                            bool relu = (n + end) % 2 == 0;
                            const float *b = n % 3 == 0 ? nullptr : bias.data();
                            std::fill(out.begin(), out.end(), -99.0f);
                            jovmind_fullConnectPacked(in.data(), w, packed, b, relu, n, start, end,
                                                      out.data(), level);
                            for (int j = start; j < end; j++) {
                                auto *row = static_cast<const float *>(JovMatrix_getRow(w, j));
                                float v = jovmind_dot(in.data(), row, n, JOVMIND_KERNEL_PORTABLE) +
                                          (b != nullptr ? b[j] : 0.0f);
                                v = (relu && !(v > 0.0f)) ? 0.0f : v;
                                ASSERT_EQ(std::memcmp(&out[static_cast<size_t>(j - start)], &v, sizeof v), 0)
                                    << n << " " << start << " " << end << " level " << level
                                    << (packed == own ? " own copy" : " other copy");
                            }
                        }
                    }
                }
            }
            JovMatrix_release(own);
        }
    }
    JovMatrix_release(other);
    JovMatrix_release(offLines);
    JovMatrix_release(onLines);

    /* 100 inputs to 37 outputs through the layer. */
    JovMatrix *input = cnnMatrix(1, 100, 1, [](int, int x, int) { return rough(x + 300); });
    auto portable = [&](JovMatrix *weights, const float *b, int j) {
        float v = jovmind_dot(static_cast<const float *>(JovMatrix_getRow(input, 0)),
                              static_cast<const float *>(JovMatrix_getRow(weights, j)), 100,
                              JOVMIND_KERNEL_PORTABLE) +
                  b[j];
        return v > 0.0f ? v : 0.0f;
    };
    for (int threads : {1, 4}) {
        Net n;
        n.node = JovCNN_addFullConnect(n.net, "fc", 100, 37, 1);
        ASSERT_NE(n.node, nullptr);
        n.fill("weights", [](int r, int i) { return rough(r * 101 + i + 11); });
        n.fill("bias", [](int, int j) { return rough(j + 6100) * 0.1f; });
        JovCNN_connect(n.net, JovCNN_getRoot(n.net), n.node);
        n.rt = JovCNNRuntime_create(n.net);
        if (threads > 1) {
            JovCNNRuntime_setConcurrency(n.rt, threads);
        }
        JovCNNRuntime_prepare(n.rt);
        for (int round = 0; round < 2; round++) {
            JovMatrix *out = n.run(input);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(JovCNNRuntime_getLayerData(n.rt, n.layer(), JOVCNN_SLOT_PACKED_FILTER) != nullptr,
                      jovmind_packsFullConnect(best, 100, 37));
            JovMatrix *weights = JovCNNLayer_getMatrix(n.layer(), "weights");
            const auto *b =
                static_cast<const float *>(JovMatrix_getRow(JovCNNLayer_getMatrix(n.layer(), "bias"), 0));
            for (int j = 0; j < 37; j++) {
                float v = portable(weights, b, j);
                EXPECT_EQ(std::memcmp(&static_cast<const float *>(JovMatrix_getRow(out, 0))[j], &v, sizeof v),
                          0)
                    << "threads " << threads << " round " << round << " output " << j;
            }
            JovMatrix_release(out);
            /* Other weights: the runtime's copy of the first ones is left. */
            JovMatrix *fresh =
                cnnMatrix(37, 100, 1, [](int r, int i, int) { return rough(r * 7 + i * 3 + 50); });
            JovCNNLayer_setMatrix(n.layer(), "weights", fresh);
            JovMatrix_release(fresh);
        }
    }
    JovMatrix_release(input);
}

TEST(CnnConvolution, InvalidParametersAreRefusedWithoutALeftoverNode)
{
    struct Bad {
        int outputs, c, groups, kh, kw, sh, sw, ph, pw;
    } cases[] = {
        {4, 3, 1, 3, 3, 0, 1, 0, 0},  {4, 3, 1, 3, 3, 1, 0, 0, 0}, {4, 4, 0, 3, 3, 1, 1, 0, 0},
        {4, 8, 8, 3, 3, 1, 1, 0, 0},  {8, 3, 2, 3, 3, 1, 1, 0, 0}, {4, 3, 1, 0, 3, 1, 1, 0, 0},
        {4, 3, 1, 3, 3, 1, 1, -1, 0}, {0, 3, 1, 3, 3, 1, 1, 0, 0}, {65535, 4095, 1, 65535, 4095, 1, 1, 0, 0},
    };
    for (const Bad &b : cases) {
        Net n;
        size_t mark = cnnLogMark();
        EXPECT_EQ(JovCNN_addConvolution(n.net, "bad", b.outputs, b.c, b.groups, b.kh, b.kw, b.sh, b.sw, b.ph,
                                        b.pw, 0),
                  nullptr);
        EXPECT_NE(cnnLogSince(mark).find("invalid convolution parameters"), std::string::npos);
        EXPECT_EQ(JovCNN_getNode(n.net, "bad"), nullptr);
    }
}

TEST(CnnConvolution, RefusalsAtRunTime)
{
    JovMatrix *in = cnnMatrix(3, 4, 2, convInput);
    {
        Net n; /* 3 outputs per group */
        n.node = JovCNN_addConvolution(n.net, "c", 6, 2, 2, 1, 1, 1, 1, 0, 0, 0);
        size_t mark = cnnLogMark();
        EXPECT_EQ(n.run(in), nullptr);
        EXPECT_NE(cnnLogSince(mark).find("count per group is 3, should be multiple of 4"), std::string::npos);
    }
    {
        Net n; /* kernel taller than the input by 2 x stride - 1 rows */
        n.node = JovCNN_addConvolution(n.net, "c", 4, 2, 1, 6, 1, 2, 1, 0, 0, 0);
        EXPECT_EQ(n.run(in), nullptr);
    }
    {
        Net n; /* padding beyond the input: refused before the output is made */
        n.node = JovCNN_addConvolution(n.net, "c", 4, 2, 1, 1, 1, 1, 1, 4, 0, 0);
        size_t mark = cnnLogMark();
        EXPECT_EQ(n.run(in), nullptr);
        EXPECT_NE(cnnLogSince(mark).find("convolution: padding 4 is more than the input's 3 rows"),
                  std::string::npos);
    }
    {
        Net n; /* wrong channels */
        n.node = JovCNN_addConvolution(n.net, "c", 4, 3, 1, 1, 1, 1, 1, 0, 0, 0);
        size_t mark = cnnLogMark();
        EXPECT_EQ(n.run(in), nullptr);
        EXPECT_NE(cnnLogSince(mark).find("input has invalid number of channels, expected 3 but got 2"),
                  std::string::npos);
    }
    {
        Net n; /* a filter smaller than the parameters need, and a short bias */
        n.node = JovCNN_addConvolution(n.net, "c", 8, 2, 1, 3, 3, 1, 1, 1, 1, 0);
        JovMatrix *small = JovMatrix_create(4, 9, 2);
        JovCNNLayer_setMatrix(n.layer(), "filter", small);
        JovMatrix_release(small);
        size_t mark = cnnLogMark();
        EXPECT_EQ(n.run(in), nullptr);
        std::string log = cnnLogSince(mark);
        EXPECT_NE(log.find("filter is 4x9 2, the layer needs 8 rows of 18 values"), std::string::npos);
        EXPECT_NE(log.find("convolution has no packed filter"), std::string::npos);
    }
    {
        Net n;
        n.node = JovCNN_addConvolution(n.net, "c", 4, 2, 1, 1, 1, 1, 1, 0, 0, 1);
        JovMatrix *shortBias = JovMatrix_create(1, 3, 1);
        JovCNNLayer_setMatrix(n.layer(), "bias", shortBias);
        JovMatrix_release(shortBias);
        EXPECT_EQ(n.run(in), nullptr);
    }
    JovMatrix_release(in);
}

TEST(CnnConvolution, ReluTurnsNegativeIntoZeroAndTwoRuntimesPackTheirOwn)
{
    Net n;
    n.node = JovCNN_addConvolution(n.net, "c", 4, 1, 1, 1, 1, 1, 1, 0, 0, 1);
    n.fill("filter", [](int o, int) { return o % 2 == 0 ? 1.0f : -1.0f; });
    JovMatrix *in = cnnMatrix(1, 1, 1, [](int, int, int) { return 0.5f; });
    JovMatrix *out = n.run(in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cnnAt(out, 0, 0, 0), 0.5f);
    EXPECT_EQ(cnnAt(out, 0, 0, 1), 0.0f);
    EXPECT_FALSE(std::signbit(cnnAt(out, 0, 0, 1)));
    JovCNNRuntime *second = JovCNNRuntime_create(n.net);
    JovCNNRuntime_prepare(second);
    void *a = JovCNNRuntime_getLayerData(n.rt, n.layer(), JOVCNN_SLOT_PACKED_FILTER);
    void *b = JovCNNRuntime_getLayerData(second, n.layer(), JOVCNN_SLOT_PACKED_FILTER);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    JovCNNRuntime_release(second);
    JovMatrix_release(out);
    JovMatrix_release(in);
}

TEST(CnnFullConnect, ChannelMajorInputAgainstNumpy)
{
    // full_connect 2x2x2 -> 3 (channel-major), without and with relu
    const float want[2][3] = {{0.2890625f, 0.490234375f, -0.525390625f}, {0.2890625f, 0.490234375f, 0.0f}};
    JovMatrix *in = cnnMatrix(2, 2, 2, convInput);
    for (int relu = 0; relu < 2; relu++) {
        for (bool sse : {true, false}) {
            Net n;
            n.node = JovCNN_addFullConnect(n.net, "fc", 8, 3, relu);
            ASSERT_NE(n.node, nullptr);
            n.fill("weights", convFilter);
            n.fill("bias", [](int, int j) { return convBias(j + 3); });
            JovMatrix *out = n.run(in, sse);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(JovMatrix_getHeight(out), 1);
            EXPECT_EQ(JovMatrix_getWidth(out), 3);
            for (int j = 0; j < 3; j++) {
                EXPECT_TRUE(near(cnnAt(out, 0, j, 0), want[relu][j], 1e-4)) << j;
            }
            JovMatrix_release(out);
        }
    }
    JovMatrix_release(in);
}

TEST(CnnFullConnect, WrongSizesAndShortWeightsFail)
{
    Net n;
    n.node = JovCNN_addFullConnect(n.net, "fc", 8, 5, 0);
    JovMatrix *in = cnnMatrix(1, 7, 1, convInput);
    size_t mark = cnnLogMark();
    EXPECT_EQ(n.run(in), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("input for fullconnect is 7 ( H:1 x W:7 x C:1 ), should be 8"),
              std::string::npos);
    JovMatrix_release(in);
    JovMatrix *small = JovMatrix_create(5, 4, 1);
    JovCNNLayer_setMatrix(n.layer(), "weights", small);
    JovMatrix_release(small);
    in = cnnMatrix(1, 8, 1, convInput);
    mark = cnnLogMark();
    EXPECT_EQ(n.run(in), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("weights are 5x4 1, the layer needs 5x8"), std::string::npos);
    JovMatrix_release(in);
    for (auto [inputs, outputs] : {std::pair{0, 4}, {4, 0}, {65536, 65536}}) {
        EXPECT_EQ(JovCNN_addFullConnect(n.net, "bad", inputs, outputs, 0), nullptr);
    }
}

/* Writes the layer's payload and reads it into a new layer of its class. */
JovCNNLayer *roundTrip(JovCNNLayer *layer, const std::string &tamper = std::string(), size_t at = 0)
{
    Jbuffer *buffer = Jbuffer_create();
    Jstream *out = Jstream_createBuffer(buffer);
    JovRiff *w = JovRiff_create(out);
    EXPECT_EQ(JovCNNLayer_write(w, layer), 0);
    JovRiff_release(w);
    Jstream_flush(out);
    size_t length = 0;
    const char *data = Jbuffer_get(buffer, &length);
    std::string bytes(data, length);
    bytes.replace(at, tamper.size(), tamper);
    Jstream_release(out);
    Jbuffer_release(buffer);
    Jstream *in = Jstream_createMemory(bytes.data(), bytes.size());
    JovRiff *r = JovRiff_create(in);
    JovCNNLayer *copy = JovCNNLayer_createByClass(JovCNNLayer_className(layer));
    JovCNNLayer *result = copy;
    /* The read hook itself: JovCNNLayer_read does not pass its result on. */
    if (JovCNNLayerClass_getRead(JovCNNLayer_classOf(copy))(r, copy) != 0) {
        JovCNNLayer_release(copy);
        result = nullptr;
    }
    JovRiff_release(r);
    Jstream_release(in);
    return result;
}

TEST(CnnPayloadWeights, RoundTripAndHostileParameters)
{
    Net n;
    n.node = JovCNN_addConvolution(n.net, "c", 8, 4, 2, 3, 5, 2, 1, 1, 2, 7);
    JovCNNLayer *copy = roundTrip(n.layer());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(JovCNNLayer_getParams(copy), JovCNNLayer_getParams(n.layer()),
                          sizeof(JovCNNConvolutionParams)),
              0);
    EXPECT_EQ(static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(copy))->relu, 1);
    JovMatrix *filter = JovCNNLayer_getMatrix(copy, "filter");
    EXPECT_EQ(JovMatrix_getHeight(filter), 8);
    EXPECT_EQ(JovMatrix_getWidth(filter), 15);
    EXPECT_EQ(JovMatrix_getChannels(filter), 2);
    JovCNNLayer_release(copy);
    /* Field order: kernel_h, kernel_w, num_output, input_channels, groups,
     * stride_w, stride_h, pad_w, pad_h, relu; each a little-endian int32. */
    const std::string zero("\0\0\0\0", 4), minus("\xff\xff\xff\xff", 4), big("\xff\xff\0\0", 4),
        huge("\xff\xff\xff\x7f", 4);
    for (auto [bytes, at] :
         {std::pair{zero, 20}, {zero, 16}, {big, 16}, {minus, 28}, {huge, 0}, {zero, 24}}) {
        EXPECT_EQ(roundTrip(n.layer(), bytes, static_cast<size_t>(at)), nullptr) << at;
    }
    Net f;
    f.node = JovCNN_addFullConnect(f.net, "fc", 6, 4, 1);
    copy = roundTrip(f.layer());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(JovCNNLayer_getParams(copy), JovCNNLayer_getParams(f.layer()),
                          sizeof(JovCNNFullConnectParams)),
              0);
    JovCNNLayer_release(copy);
    EXPECT_EQ(roundTrip(f.layer(), minus, 0), nullptr);
}

TEST(CnnNetworkInNetwork, RunsTheInnerNetworkOnARuntimeOfItsOwn)
{
    JovCNN *inner = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(inner, "d", 1, 4, 1);
    JovCNNNode *relu = JovCNN_addRelu(inner, "r");
    JovCNN_connect(inner, JovCNN_getRoot(inner), data);
    JovCNN_connect(inner, data, relu);
    Net n;
    n.node = JovCNN_addNetworkInNetwork(n.net, "nin", inner);
    ASSERT_NE(n.node, nullptr);
    EXPECT_EQ(JovCNN_addNetworkInNetwork(n.net, "self", n.net), nullptr);
    EXPECT_EQ(JovCNNLayer_getInnerNetwork(n.layer()), inner);
    JovCNN_release(inner); /* the layer keeps its own reference */
    /* Without a prepared outer runtime there is no inner runtime: no output. */
    JovMatrixSet *none =
        JovCNNLayerClass_getForward(JovCNNLayer_classOf(n.layer()))(nullptr, n.layer(), nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(JovMatrixSet_getSize(none), 0u);
    JovMatrixSet_release(none);
    JovMatrix *in = cnnMatrix(1, 4, 1, [](int, int x, int) { return static_cast<float>(x) - 1.5f; });
    JovMatrix *out = n.run(in);
    ASSERT_NE(out, nullptr);
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(cnnAt(out, 0, x, 0), x < 2 ? 0.0f : static_cast<float>(x) - 1.5f);
    }
    EXPECT_NE(JovCNNRuntime_getLayerData(n.rt, n.layer(), JOVCNN_SLOT_INNER_RUNTIME), nullptr);
    Jbuffer *buffer = Jbuffer_create();
    Jstream *stream = Jstream_createBuffer(buffer);
    JovRiff *w = JovRiff_create(stream);
    EXPECT_EQ(JovCNNLayer_write(w, n.layer()), -1);
    JovRiff_release(w);
    Jstream_release(stream);
    Jbuffer_release(buffer);
    JovMatrix_release(out);
    JovMatrix_release(in);
}

} // namespace
