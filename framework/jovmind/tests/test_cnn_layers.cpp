/*
 * test_cnn_layers.cpp -- the layers without weights against numpy: the
 * expected values come from tools/gen_cnn_tables.py (numpy in float32, the
 * layer's own order of operations), whose input formulas are repeated here.
 * Shapes, sharing and refusals are checked beside the arithmetic.
 */
#include "cnn_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Serves the tests that match messages of flatten, pooling and response normalisation; they limit
// the match to text logged after their own cnnLogMark().
CnnLogCapture g_log;

// An absolute tolerance for comparisons with rounded reference values. Where the arithmetic is
// exact or the order of operations is fixed, the tests compare for equality or by bits instead.
constexpr float kTolerance = 1e-6f;

/* The input formulas of the generator. */
float dataInput(int y, int x, int c)
{
    // Gives 0 to 1 in steps of 1/16, which float holds exactly, and multiplying by 255 stays exact
    // too.
    return static_cast<float>((y * 7 + x * 3 + c) % 17) / 16.0f;
}
float dataMean(int y, int x, int c)
{
    // Quarters from 0 to 3, also exact in float.
    return static_cast<float>((y * 5 + x * 11 + c) % 13) * 0.25f;
}
float poolInput(int y, int x, int c)
{
    // The remainder 0 to 22 is shifted to -11 to 11, so values run from -1.375 to 1.375 and both
    // signs occur.
    return static_cast<float>((y * 31 + x * 17 + c * 7) % 23 - 11) * 0.125f;
}
float lrnInput(int i)
{
    // Takes one running index instead of coordinates, so tests can lay the same sequence out in
    // different shapes. The values run from -3.5 to 3.5 in quarters.
    return static_cast<float>((i * 13) % 29 - 14) * 0.25f;
}

/* One layer held by a network of its own, run through its class's hooks. */
struct OneLayer {
    JovCNN *net = JovCNN_create();
    // Null until the test has added its layer to net; layer() and run() must not be called before
    // that.
    JovCNNNode *node = nullptr;

    // The instance owns its network, so layer() must not be used after the instance is gone. A
    // copy would release the same network a second time.
    ~OneLayer() { JovCNN_release(net); }
    JovCNNLayer *layer() { return JovCNN_getLayer(net, node); }
    /* forward (or forwardEach over the set) of the layer; a new set or null. */
    JovMatrixSet *run(std::initializer_list<JovMatrix *> inputs, JovCNNRuntime *rt = nullptr)
    {
        // Appending leaves the caller's own reference in place: the tests still release their
        // inputs after the run, and this set is released before returning. The set that comes back
        // belongs to the caller.
        JovMatrixSet *set = JovMatrixSet_create();
        for (JovMatrix *m : inputs) {
            JovMatrixSet_append(set, m);
        }
        JovCNNLayerClass *cls = JovCNNLayer_classOf(layer());
        JovMatrixSet *out = nullptr;
        // The hook for the whole set goes first, and forwardEach is the fallback. A refusal looks
        // different in the two: forward hands its null straight back, while a null from
        // forwardEach is left out and the set comes back shorter. A class with neither hook gives
        // null.
        if (JovCNNLayerForwardFunc forward = JovCNNLayerClass_getForward(cls)) {
            out = forward(rt, layer(), set);
        } else if (JovCNNLayerForwardEachFunc each = JovCNNLayerClass_getForwardEach(cls)) {
            out = JovMatrixSet_create();
            for (JovMatrix *m : inputs) {
                JovMatrix *r = each(rt, layer(), m);
                if (r != nullptr) {
                    JovMatrixSet_append(out, r);
                    // The output set holds its own reference after the append, so the one returned
                    // by the hook is given up here.
                    JovMatrix_release(r);
                }
            }
        }
        JovMatrixSet_release(set);
        return out;
    }
};

void expectShape(JovMatrix *m, int rows, int width, int channels)
{
    // A failed assertion leaves only this helper, not the test that called it. Tests that loop
    // over the matrix afterwards therefore check m != nullptr themselves.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(JovMatrix_getHeight(m), rows);
    EXPECT_EQ(JovMatrix_getWidth(m), width);
    EXPECT_EQ(JovMatrix_getChannels(m), channels);
}

/* ---- data ---- */

TEST(CnnLayers, DataScalesAndSubtractsTheCentredMean)
{
    OneLayer data;
    data.node = JovCNN_addDataLayer(data.net, "data", 224, 224, 3);
    // The mean is larger than the input and is used from its centre: (256 - 224) / 2 = 16, so
    // input pixel (0, 0) meets mean pixel (16, 16).
    JovMatrix *mean = cnnMatrix(256, 256, 3, dataMean);
    // The scale is applied before the mean is subtracted. At (0, 0, 2) the input 2/16 becomes
    // 31.875, the mean is (16 x 5 + 16 x 11 + 2) % 13 = 11 quarters, or 2.75, and the result is
    // 29.125.
    JovCNNLayer_setFloat(data.layer(), "scale", 255.0f);
    JovCNNLayer_setMatrix(data.layer(), "mean", mean);
    // The test gives up its reference before the run, so the layer must keep the mean alive by
    // itself.
    JovMatrix_release(mean);
    JovMatrix *in = cnnMatrix(224, 224, 3, dataInput);
    JovMatrixSet *out = data.run({in});
    ASSERT_EQ(JovMatrixSet_getSize(out), 1u);
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 224, 224, 3);
    struct {
        int y, x, c;
        float want;
    } const table[] = {
        {0, 0, 0, -2.25f},       {0, 0, 2, 29.125f},     {5, 9, 1, 190.25f},   {100, 17, 2, 77.4375f},
        {223, 223, 0, 47.3125f}, {223, 0, 1, 237.3125f}, {0, 223, 2, 125.75f},
    };
    for (const auto &row : table) {
        // Equality is fair here: scaled inputs are multiples of 1/16 and means multiples of 1/4,
        // so no step rounds.
        EXPECT_EQ(cnnAt(m, row.y, row.x, row.c), row.want) << row.y << "," << row.x << "," << row.c;
    }
    // Every value against the same formula in float32.
    float worst = 0.0f;
    for (int y = 0; y < 224; y++) {
        for (int x = 0; x < 224; x++) {
            for (int c = 0; c < 3; c++) {
                float want = dataInput(y, x, c) * 255.0f - dataMean(y + 16, x + 16, c);
                // Keeps the largest error of the 150528 values, so a broken formula is reported
                // once and not per value.
                worst = std::max(worst, std::fabs(cnnAt(m, y, x, c) - want));
            }
        }
    }
    EXPECT_LE(worst, kTolerance);
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

TEST(CnnLayers, DataWithoutWorkSharesItsInput)
{
    OneLayer data;
    data.node = JovCNN_addDataLayer(data.net, "data", 4, 4, 1);
    JovMatrix *in = cnnMatrix(4, 4, 1, dataInput);
    JovMatrixSet *out = data.run({in});
    // Compares pointers, not contents: with no mean and the scale left as created there is nothing
    // to compute, and the layer must hand on the input matrix itself.
    EXPECT_EQ(JovMatrixSet_get(out, 0), in);
    JovMatrixSet_release(out);
    // A mean smaller than the input is ignored.
    JovMatrix *small = cnnMatrix(2, 8, 1, dataMean);
    // This mean is wide enough with 8 columns but has 2 rows for an input of 4, so one side too
    // small is enough for it to be ignored.
    JovCNNLayer_setMatrix(data.layer(), "mean", small);
    JovMatrix_release(small);
    out = data.run({in});
    EXPECT_EQ(JovMatrixSet_get(out, 0), in);
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

/* ---- relu, scale ---- */

TEST(CnnLayers, ReluKeepsNegativeZeroAndNaN)
{
    OneLayer relu;
    relu.node = JovCNN_addRelu(relu.net, nullptr);
    const float values[] = {-1.0f, 0.0f, 2.0f, -0.0f, NAN};
    JovMatrix *in = cnnMatrix(1, 5, 1, [&](int, int x, int) { return values[x]; });
    JovMatrixSet *out = relu.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 1, 5, 1);
    EXPECT_EQ(cnnAt(m, 0, 0, 0), 0.0f);
    EXPECT_EQ(cnnAt(m, 0, 1, 0), 0.0f);
    EXPECT_EQ(cnnAt(m, 0, 2, 0), 2.0f);
    // The sign bit is read because -0 and +0 compare equal, so EXPECT_EQ could not tell them
    // apart. Neither -0 nor NaN is below zero, so a rule that replaces just the values below zero
    // lets both through.
    EXPECT_TRUE(std::signbit(cnnAt(m, 0, 3, 0))); // -0 passes unchanged
    EXPECT_TRUE(std::isnan(cnnAt(m, 0, 4, 0)));
    // This layer does change values, so it must write to a new matrix and leave the input to its
    // other users.
    EXPECT_NE(m, in);
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

TEST(CnnLayers, ScaleMultiplies)
{
    OneLayer scale;
    scale.node = JovCNN_addScale(scale.net, nullptr, 0.5f);
    JovMatrix *in = cnnMatrix(2, 3, 2, poolInput);
    JovMatrixSet *out = scale.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 2, 3, 2);
    // The input here is (31 + 34 + 7) % 23 - 11 = -8 eighths, or -1, and halving is exact, so -0.5
    // can be compared for equality.
    EXPECT_EQ(cnnAt(m, 1, 2, 1), poolInput(1, 2, 1) * 0.5f);
    JovMatrixSet_release(out);
    // A parameter changed after creation must count at the next run, and 0 is a real scale here,
    // not a sign for "not set". The product is -0, which compares equal to 0.
    JovCNNLayer_setFloat(scale.layer(), "scale", 0.0f);
    out = scale.run({in});
    EXPECT_EQ(cnnAt(JovMatrixSet_get(out, 0), 1, 2, 1), 0.0f);
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

/* ---- softmax ---- */

TEST(CnnLayers, SoftmaxOfEveryRow)
{
    OneLayer softmax;
    softmax.node = JovCNN_addSoftmax(softmax.net, nullptr);
    // Equal inputs must share the total evenly whatever their value, which gives 1/3 per column.
    JovMatrix *zeros = cnnMatrix(1, 3, 1, [](int, int, int) { return 0.0f; });
    JovMatrixSet *out = softmax.run({zeros});
    for (int x = 0; x < 3; x++) {
        EXPECT_NEAR(cnnAt(JovMatrixSet_get(out, 0), 0, x, 0), 1.0f / 3.0f, kTolerance);
    }
    JovMatrixSet_release(out);
    JovMatrix_release(zeros);

    // In the first row e^4 is 54.598 of a total of 84.791, which gives 0.6439. In the last row the
    // share of -100 beside 3.5 is far below the tolerance, so 0 is expected, and the two equal
    // values must get equal shares.
    const float rows[3][4] = {
        {1.0f, 2.0f, 3.0f, 4.0f}, {-1.5f, 0.25f, 0.25f, 8.0f}, {0.0f, -100.0f, 3.5f, 3.5f}};
    const float want[3][4] = {
        {0.032058604061603546f, 0.08714431524276733f, 0.23688280582427979f, 0.6439142823219299f},
        {7.47818048694171e-05f, 0.00043033959809690714f, 0.00043033959809690714f, 0.999064564704895f},
        {0.014874111860990524f, 0.0f, 0.4925629496574402f, 0.4925629496574402f},
    };
    JovMatrix *in = cnnMatrix(3, 4, 1, [&](int y, int x, int) { return rows[y][x]; });
    out = softmax.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 3, 4, 1);
    for (int y = 0; y < 3; y++) {
        // Summed in double, so that adding up the row brings in almost no rounding of its own.
        double sum = 0.0;
        for (int x = 0; x < 4; x++) {
            EXPECT_NEAR(cnnAt(m, y, x, 0), want[y][x], kTolerance) << y << "," << x;
            sum += cnnAt(m, y, x, 0);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << y; // each row is a distribution of its own
    }
    JovMatrixSet_release(out);
    JovMatrix_release(in);

    JovMatrix *three = cnnMatrix(1, 3, 3, poolInput);
    EXPECT_EQ(softmax.run({three}), nullptr); // one channel only
    JovMatrix_release(three);
}

/* ---- flatten, concat, slide, split, dropout ---- */

TEST(CnnLayers, FlattenKeepsStoredOrder)
{
    OneLayer flatten;
    flatten.node = JovCNN_addFlatten(flatten.net, nullptr);
    JovMatrix *in = cnnMatrix(2, 3, 2, poolInput);
    JovMatrix *row = cnnMatrix(1, 6, 1, poolInput);
    size_t mark = cnnLogMark();
    // Both inputs go through in one run, one that needs flattening and one that is a single row
    // already; the output keeps their order.
    JovMatrixSet *out = flatten.run({in, row});
    EXPECT_NE(cnnLogSince(mark).find("flatten: 12 ( H:2 x W:3 x C:2 ) -> 12 ( H:1 x W:12 x C:1 )"),
              std::string::npos);
    JovMatrix *flat = JovMatrixSet_get(out, 0);
    expectShape(flat, 1, 12, 1);
    // Stored order runs through channels first, then columns, then rows: i = (y x 3 + x) x 2 + c.
    // Index 7, for example, is row 1, column 0, channel 1.
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(cnnAt(flat, 0, i, 0), poolInput(i / 6, (i / 2) % 3, i % 2)) << i;
    }
    EXPECT_EQ(JovMatrixSet_get(out, 1), row); // a one-row input is shared
    JovMatrixSet_release(out);
    JovMatrix_release(in);
    JovMatrix_release(row);
}

TEST(CnnLayers, ConcatStacksChannels)
{
    OneLayer concat;
    concat.node = JovCNN_addConcat(concat.net, nullptr);
    // Values of a are never negative and those of b are -1000 or below, and position and channel
    // show in the digits. A swapped input, row or channel therefore cannot match by accident.
    JovMatrix *a = cnnMatrix(4, 4, 2, [](int y, int x, int c) { return float(100 * c + 10 * y + x); });
    JovMatrix *b =
        cnnMatrix(4, 4, 3, [](int y, int x, int c) { return float(-1000 * (c + 1) - 10 * y - x); });
    JovMatrixSet *out = concat.run({a, b});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 4, 4, 5);
    // The output's channels follow the order of the set: 0 and 1 come from a, 2 to 4 from b.
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            for (int c = 0; c < 2; c++) {
                EXPECT_EQ(cnnAt(m, y, x, c), cnnAt(a, y, x, c));
            }
            for (int c = 0; c < 3; c++) {
                EXPECT_EQ(cnnAt(m, y, x, 2 + c), cnnAt(b, y, x, c));
            }
        }
    }
    JovMatrixSet_release(out);
    // Five columns against four: inputs of different size cannot be stacked, and the whole run
    // gives null instead of a partial result.
    JovMatrix *wide = cnnMatrix(4, 5, 3, poolInput);
    EXPECT_EQ(concat.run({a, wide}), nullptr);
    JovMatrix_release(wide);
    JovMatrix_release(a);
    JovMatrix_release(b);
}

TEST(CnnLayers, SlideCropsTheCentreOnFourColumns)
{
    OneLayer slide;
    slide.node = JovCNN_addSlide(slide.net, nullptr, 224, 224);
    // x * 3 + c reaches at most 899, so it does not run into the thousands of the row number and
    // each element has a value of its own. The values stay exact in float.
    JovMatrix *in = cnnMatrix(256, 300, 3, [](int y, int x, int c) { return float(y * 1000 + x * 3 + c); });
    JovMatrixSet *out = slide.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 224, 224, 3);
    // top (256 - 224) / 2 = 16, left ((300 - 224) / 8) x 4 = 36; a view of the input.
    EXPECT_EQ(cnnAt(m, 0, 0, 0), cnnAt(in, 16, 36, 0));
    // The opposite corner fixes the crop's extent: row 16 + 223 = 239, column 36 + 223 = 259. The
    // division by 8 drops its remainder, 76 / 8 = 9, which is why the left edge is 36 and not the
    // plain centre 38.
    EXPECT_EQ(cnnAt(m, 223, 223, 2), cnnAt(in, 239, 259, 2));
    // The first output row must point into the input's own storage, 36 columns of 3 floats into
    // row 16. Equal values alone would not show that no copy was made.
    EXPECT_EQ(JovMatrix_getRow(m, 0),
              static_cast<void *>(static_cast<float *>(JovMatrix_getRow(in, 16)) + 36 * 3));
    JovMatrixSet_release(out);
    // A crop at least the input's size is the input itself.
    JovMatrix *small = cnnMatrix(100, 100, 1, dataInput);
    // Both sides are below 224, so there is nothing to crop, and the pointer comparison shows that
    // the input is handed on.
    out = slide.run({small});
    EXPECT_EQ(JovMatrixSet_get(out, 0), small);
    JovMatrixSet_release(out);
    JovMatrix_release(small);
    JovMatrix_release(in);
}

TEST(CnnLayers, SplitRepeatsItsInputPerChild)
{
    // A whole network instead of OneLayer, since the number of outputs depends on the children of
    // the split node in the graph.
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 2, 2, 1);
    JovCNNNode *split = JovCNN_addSplit(net, "split");
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_connect(net, data, split);
    for (const char *name : {"a", "b", "c"}) {
        JovCNN_connect(net, split, JovCNN_addRelu(net, name));
    }
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    // The runtime is prepared after the children are connected and before the hook is called
    // directly, so that the layer can be run outside a full execution.
    JovCNNRuntime_prepare(rt);
    JovCNNLayer *layer = JovCNN_getLayer(net, split);
    JovMatrix *in = cnnMatrix(2, 2, 1, dataInput);
    JovMatrixSet *set = cnnSetOf(in);
    JovMatrixSet *out = JovCNNLayerClass_getForward(JovCNNLayer_classOf(layer))(rt, layer, set);
    // One input gives three outputs, one per child a, b and c. They must be the same matrix
    // repeated, not copies.
    ASSERT_EQ(JovMatrixSet_getSize(out), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(JovMatrixSet_get(out, i), in);
    }
    JovMatrixSet_release(out);
    JovMatrixSet_release(set);
    JovMatrix_release(in);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnLayers, DropoutSharesEveryInput)
{
    OneLayer dropout;
    dropout.node = JovCNN_addDropout(dropout.net, nullptr, 0.5f);
    // The ratio is stored and can be read back but does not act on the data: both inputs, of
    // different shapes, come out as the same matrices in the same order.
    EXPECT_EQ(JovCNNLayer_getFloat(dropout.layer(), "ratio"), 0.5f);
    JovMatrix *a = cnnMatrix(2, 2, 1, dataInput), *b = cnnMatrix(1, 3, 2, dataInput);
    JovMatrixSet *out = dropout.run({a, b});
    ASSERT_EQ(JovMatrixSet_getSize(out), 2u);
    EXPECT_EQ(JovMatrixSet_get(out, 0), a);
    EXPECT_EQ(JovMatrixSet_get(out, 1), b);
    JovMatrixSet_release(out);
    JovMatrix_release(a);
    JovMatrix_release(b);
}

/* ---- pooling ---- */

struct PoolCase {
    int line;
    bool max;
    // Input, kernel, stride and padding are the same in both directions. outSize must equal (size
    // + 2 x pad - kernel) / stride + 1, which is (7 - 3) / 2 + 1 = 3 and (4 + 2 - 2) / 2 + 1 = 3.
    int size, kernel, stride, pad, outSize;
    std::vector<float> want; // out rows x out columns x 2 channels
};

TEST(CnnLayers, PoolingAgainstNumpy)
{
    const PoolCase cases[] = {
        {__LINE__,
         true,
         7,
         3,
         2,
         0,
         3,
         {1.0f, 0.875f, 1.375f, 1.375f, 1.375f, 1.375f, 1.125f, 1.0f, 1.25f, 1.375f, 1.0f, 1.375f, 1.125f,
          1.125f, 1.375f, 1.25f, 1.0f, 1.0f}},
        {__LINE__,
         false,
         7,
         3,
         2,
         0,
         3,
         {-0.1666666716337204f, -0.25f, 0.25f, 0.1666666716337204f, 0.02777777798473835f,
          -0.0555555559694767f, -0.0833333358168602f, -0.1666666716337204f, 0.013888888992369175f, 0.25f,
          -0.2083333283662796f, 0.02777777798473835f, 0.0f, -0.0833333358168602f, 0.0972222238779068f,
          0.013888888992369175f, -0.125f, -0.2083333283662796f}},
        // Padding is never counted: the corner averages its one value.
        {__LINE__,
         false,
         4,
         2,
         2,
         1,
         3,
         {-1.375f, -0.5f, 0.375f, -0.1875f, -0.75f, 0.125f, 0.125f, -0.4375f, -0.28125f, -0.125f, 0.75f,
          0.1875f, -1.25f, -0.375f, 0.5f, -0.0625f, -0.625f, 0.25f}},
        {__LINE__,
         true,
         4,
         2,
         2,
         1,
         3,
         {-1.375f, -0.5f, 0.75f, 0.875f, -0.75f, 0.125f, 0.625f, 0.5f, 1.0f, 0.75f, 1.25f, 1.125f, -1.25f,
          -0.375f, 0.875f, 1.0f, -0.625f, 0.25f}},
    };
    for (const PoolCase &c : cases) {
        SCOPED_TRACE(c.line);
        OneLayer pool;
        pool.node =
            c.max ? JovCNN_addMaxPool(pool.net, nullptr, c.kernel, c.kernel, c.stride, c.stride, c.pad, c.pad)
                  : JovCNN_addAveragePool(pool.net, nullptr, c.kernel, c.kernel, c.stride, c.stride, c.pad,
                                          c.pad);
        ASSERT_NE(pool.node, nullptr);
        JovMatrix *in = cnnMatrix(c.size, c.size, 2, poolInput);
        JovMatrixSet *out = pool.run({in});
        JovMatrix *m = JovMatrixSet_get(out, 0);
        expectShape(m, c.outSize, c.outSize, 2);
        // The null check is needed because expectShape cannot stop this test when the layer has
        // refused the input.
        for (int y = 0; m != nullptr && y < c.outSize; y++) {
            for (int x = 0; x < c.outSize; x++) {
                for (int ch = 0; ch < 2; ch++) {
                    // Expected values lie in stored order, two channels side by side. With size 4
                    // and pad 1, output (0, 1) covers just columns 1 and 2 of row 0, which hold
                    // 0.75 and 0 in channel 0. The maximum is 0.75 and the average 0.375; counting
                    // the two padded places would give 0.1875.
                    EXPECT_NEAR(cnnAt(m, y, x, ch), c.want[(y * c.outSize + x) * 2 + ch], kTolerance)
                        << y << "," << x << "," << ch;
                }
            }
        }
        JovMatrixSet_release(out);
        JovMatrix_release(in);
    }
}

/* Pooling to the bit against the plain loops over each channel's window in
 * its order (rows, then the elements of a row), padding not counted:
 * average pooling sums from +0 and multiplies by the reciprocal of the
 * count, max pooling starts from the first element and takes x > m ? x : m
 * (a NaN never replaces the maximum, a tie keeps it: -0 and +0, NaNs of
 * several payloads). The channel counts take every mix of the vector
 * blocks (16 and 4 channels) and single channels, the windows overlap, leave
 * the input or cover all of it, and the values span 40 binary orders of
 * magnitude, so a sum in any other order would change bits. */
TEST(CnnLayers, PoolingMatchesThePlainLoopsToTheBit)
{
    struct Shape {
        int size, kernel, stride, pad;
    };
    // The output sides are 3, 3, 5 and 1. The third shape keeps the input's size with stride 1,
    // and the last reduces the whole input to one value per channel.
    const Shape shapes[] = {{7, 3, 2, 0}, {4, 2, 2, 1}, {5, 3, 1, 1}, {14, 14, 14, 0}};
    // Float comparison would accept -0 for +0 and reject a NaN that equals the expected one, so
    // the raw bits are compared. memcpy reads them without breaking the aliasing rules.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    for (bool max : {false, true}) {
        // A pure function of the position, so the same lambda fills the input and feeds the
        // reference loops, and the two cannot drift apart.
        auto value = [max](int y, int x, int c) {
            int k = (y * 37 + x * 11 + c * 5) % 29;
            // NaNs go only into the max inputs. In an average a single NaN would swallow the rest
            // of its window and hide the order of summation that the test is after.
            if (max && k % 7 == 3) {
                // A quiet NaN whose low bits come from its position, so the bit comparison also
                // shows which of several NaNs came through.
                uint32_t nan = 0x7FC00000u | static_cast<uint32_t>(y * 64 + x * 8 + c % 8);
                float f;
                std::memcpy(&f, &nan, sizeof f);
                return f;
            }
            if (max && k % 5 == 1) {
                // Zeros of both signs meet in one window, and since they compare equal the earlier
                // one must stay.
                return (y + c) % 2 == 0 ? 0.0f : -0.0f;
            }
            // Dividing by 3 fills the low bits of the mantissa and the exponent shifts by -20 to
            // 19, so additions round and their order shows in the result.
            return k == 0 ? -0.0f : std::ldexp(static_cast<float>(k - 14), (y * 3 + x + c) % 40 - 20) / 3.0f;
        };
        for (const Shape &s : shapes) {
            // For example 21 = 16 + 4 + 1 passes through both block sizes and a single channel,
            // and 35 = 16 + 16 + 3 ends with three singles.
            for (int channels : {1, 3, 4, 5, 8, 16, 17, 20, 21, 35, 48}) {
                SCOPED_TRACE(testing::Message()
                             << (max ? "max " : "average ") << s.size << " kernel " << s.kernel << " stride "
                             << s.stride << " pad " << s.pad << ", " << channels << " channels");
                OneLayer pool;
                pool.node = max ? JovCNN_addMaxPool(pool.net, nullptr, s.kernel, s.kernel, s.stride, s.stride,
                                                    s.pad, s.pad)
                                : JovCNN_addAveragePool(pool.net, nullptr, s.kernel, s.kernel, s.stride,
                                                        s.stride, s.pad, s.pad);
                JovMatrix *in = cnnMatrix(s.size, s.size, channels, value);
                JovMatrixSet *out = pool.run({in});
                JovMatrix *m = JovMatrixSet_get(out, 0);
                // The four shapes divide without a remainder, so none of them is refused for
                // missing a whole stride.
                int outSize = (s.size + 2 * s.pad - s.kernel) / s.stride + 1;
                expectShape(m, outSize, outSize, channels);
                for (int oy = 0; m != nullptr && oy < outSize; oy++) {
                    for (int ox = 0; ox < outSize; ox++) {
                        // Cuts the window to the input. With size 4, kernel 2, stride 2 and pad 1,
                        // output row 0 would span -1 to 1 and becomes 0 to 1, one row; output row
                        // 2 would span 3 to 5 and becomes 3 to 4.
                        int y0 = std::max(oy * s.stride - s.pad, 0),
                            y1 = std::min(oy * s.stride - s.pad + s.kernel, s.size);
                        int x0 = std::max(ox * s.stride - s.pad, 0),
                            x1 = std::min(ox * s.stride - s.pad + s.kernel, s.size);
                        for (int c = 0; c < channels; c++) {
                            // The maximum starts from a real element, not from minus infinity. If
                            // that element is NaN, v > top is false for the rest of the window and
                            // the NaN stays.
                            float sum = 0.0f, top = value(y0, x0, c);
                            for (int y = y0; y < y1; y++) {
                                for (int x = x0; x < x1; x++) {
                                    float v = value(y, x, c);
                                    sum += v;
                                    top = v > top ? v : top;
                                }
                            }
                            // Multiplying by the rounded reciprocal can differ in the last bit
                            // from dividing by the count, so the reference must do it the same way
                            // as the layer.
                            float want = max ? top : sum * (1.0f / static_cast<float>((y1 - y0) * (x1 - x0)));
                            // Asserts, so the test ends at the first wrong bit pattern rather than
                            // reporting the same error for thousands of values.
                            ASSERT_EQ(bits(cnnAt(m, oy, ox, c)), bits(want)) << oy << "," << ox << "," << c;
                        }
                    }
                }
                JovMatrixSet_release(out);
                JovMatrix_release(in);
            }
        }
    }
}

TEST(CnnLayers, PoolingRefusesInputsThatMissWholeStrides)
{
    OneLayer pool;
    pool.node = JovCNN_addMaxPool(pool.net, nullptr, 3, 3, 2, 2, 0, 0);
    // With kernel 3 and stride 2, 8 - 3 = 5 is no multiple of 2. The layer must refuse such an
    // input, not quietly drop the last row. Rows and columns are both wrong here, and the message
    // names the rows.
    JovMatrix *in = cnnMatrix(8, 8, 2, poolInput);
    size_t mark = cnnLogMark();
    EXPECT_EQ(pool.run({in}), nullptr);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("invalid input rows for pooling"), std::string::npos) << log;
    EXPECT_NE(log.find("jovmind::pool"), std::string::npos) << log;
    JovMatrix_release(in);
    // 7 rows fit, as 7 - 3 = 4 is two whole strides, so this input gets past the row check and
    // fails on its 8 columns.
    JovMatrix *wide = cnnMatrix(7, 8, 2, poolInput);
    mark = cnnLogMark();
    EXPECT_EQ(pool.run({wide}), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("invalid input columns for pooling"), std::string::npos);
    JovMatrix_release(wide);
}

TEST(CnnLayers, MaxPoolWindowInThePaddingGivesZero)
{
    OneLayer pool;
    // Pad 2 with a 2 x 2 kernel, stride 2: the first window lies wholly in the padding.
    pool.node = JovCNN_addMaxPool(pool.net, nullptr, 2, 2, 2, 2, 2, 2);
    // A negative value tells the cases apart: 0 can only stand for an empty window, and padding
    // that took part as 0 would turn the centre's -5 into 0.
    JovMatrix *in = cnnMatrix(2, 2, 1, [](int, int, int) { return -5.0f; });
    JovMatrixSet *out = pool.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    // The side is (2 + 2 x 2 - 2) / 2 + 1 = 3. The first window spans -2 to 0 and touches no
    // element, while the middle one covers the whole 2 x 2 input.
    expectShape(m, 3, 3, 1);
    EXPECT_EQ(cnnAt(m, 0, 0, 0), 0.0f);
    EXPECT_EQ(cnnAt(m, 1, 1, 0), -5.0f);
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

TEST(CnnLayers, ParametersThatWouldDivideByZeroAreRefused)
{
    JovCNN *net = JovCNN_create();
    size_t mark = cnnLogMark();
    // One bad value is enough: here the stride is 0 in one direction only, and in the next call
    // the kernel.
    EXPECT_EQ(JovCNN_addMaxPool(net, "p", 3, 3, 0, 2, 0, 0), nullptr);
    EXPECT_EQ(JovCNN_addAveragePool(net, "q", 0, 3, 1, 1, 0, 0), nullptr);
    // The two calls set one number to 0 each, first the groups and then the window size, with the
    // other left valid.
    EXPECT_EQ(JovCNN_addResponseNorm(net, "r", 0, 5, 1.0f, 1e-4f, 0.75f), nullptr);
    EXPECT_EQ(JovCNN_addResponseNorm(net, "s", 1, 0, 1.0f, 1e-4f, 0.75f), nullptr);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("invalid pooling parameters"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid lrn parameters"), std::string::npos) << log;
    EXPECT_EQ(JovCNN_getNumberOfLayers(net), 0); // nothing left behind

    // groups above the channels fails the layer with a message.
    JovCNNNode *node = JovCNN_addResponseNorm(net, "lrn", 4, 3, 1.0f, 1e-4f, 0.75f);
    // Four groups are accepted when the layer is added, because the channels of the input are not
    // known yet. The refusal can come only from the forward hook, once it sees 3 channels.
    JovCNNLayer *layer = JovCNN_getLayer(net, node);
    JovMatrix *in = cnnMatrix(2, 2, 3, poolInput);
    JovMatrixSet *set = cnnSetOf(in);
    mark = cnnLogMark();
    EXPECT_EQ(JovCNNLayerClass_getForward(JovCNNLayer_classOf(layer))(nullptr, layer, set), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("lrn groups 4 above the input's 3 channels"), std::string::npos);
    JovMatrixSet_release(set);
    JovMatrix_release(in);
    JovCNN_release(net);
}

/* ---- response normalisation ---- */

TEST(CnnLayers, ResponseNormWithFastpowMatchesTheBits)
{
    const uint32_t want[] = {0xc05ff29eu, 0xbe7febcau, 0x403fde32u, 0xbf800004u, 0x400ff9fcu, 0xbfe00eaeu,
                             0x3fc00e6du, 0xc0200144u, 0x3f400185u, 0xc04fd923u, 0x00000000u, 0x404fd923u,
                             0xbf400185u, 0x40200144u, 0xbfc00e6du, 0x3fe00eaeu, 0xc00ff9fcu, 0x3f800004u,
                             0xc03fde32u, 0x3e7febcau, 0x405ff29eu, 0xbf000ad9u, 0x40300827u, 0xbfa00144u,
                             0x3ffffd9au, 0xbffffd9au, 0x3fa001a7u, 0xc0300894u, 0x3f0006eeu, 0xc05ff18au,
                             0xbe7fea90u, 0x403fde32u, 0xbf800004u, 0x4010001au, 0xbfe01385u, 0x3fc010d9u,
                             0xc01ffb9fu, 0x3f3ffabfu, 0xc04fd923u, 0x00000000u, 0x404ff212u, 0xbf400d0bu};
    OneLayer lrn;
    // The next test differs in its last argument, the exponent: 0.75 here against 2.0 there. This
    // one demands identical bits, the other allows a tolerance.
    lrn.node = JovCNN_addResponseNorm(lrn.net, nullptr, 1, 5, 1.0f, 0.0001f, 0.75f);
    // Numbers the elements in stored order, 2 x 3 x 7 = 42 of them, which matches the running
    // index of the expected table.
    JovMatrix *in = cnnMatrix(2, 3, 7, [](int y, int x, int c) { return lrnInput((y * 3 + x) * 7 + c); });
    JovMatrixSet *out = lrn.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 2, 3, 7);
    for (int i = 0; m != nullptr && i < 42; i++) {
        // Takes the running index apart again: 30 = 21 + 7 + 2 is row 1, column 1, channel 2.
        float got = cnnAt(m, i / 21, (i / 7) % 3, i % 7);
        uint32_t bits;
        std::memcpy(&bits, &got, sizeof(bits));
        EXPECT_EQ(bits, want[i]) << i;
    }
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

TEST(CnnLayers, ResponseNormWithPowfAboveOne)
{
    const float want[] = {-3.485128879547119f,
                          -0.24888810515403748f,
                          2.983642101287842f,
                          -0.9963723421096802f,
                          2.240859031677246f,
                          -1.746025562286377f,
                          1.4968924522399902f,
                          -2.491335153579712f,
                          0.7474005222320557f,
                          -3.2319161891937256f,
                          0.0f,
                          3.2319161891937256f,
                          -0.7474005222320557f,
                          2.491335153579712f,
                          -1.4968924522399902f,
                          1.746025562286377f,
                          -2.240859031677246f,
                          0.9963723421096802f,
                          -2.983642101287842f,
                          0.24888810515403748f,
                          3.485128879547119f,
                          -0.4990638494491577f,
                          2.7426583766937256f,
                          -1.245667576789856f,
                          1.9925459623336792f,
                          -1.9925459623336792f,
                          1.2457298040390015f,
                          -2.742795467376709f,
                          0.4987461268901825f,
                          -3.484954833984375f,
                          -0.2488756626844406f,
                          2.983642101287842f,
                          -0.9963723421096802f,
                          2.241866111755371f,
                          -1.7468104362487793f,
                          1.497285008430481f,
                          -2.490216016769409f,
                          0.7470648288726807f,
                          -3.2319161891937256f,
                          0.0f,
                          3.2359485626220703f,
                          -0.7483340501785278f};
    OneLayer lrn;
    lrn.node = JovCNN_addResponseNorm(lrn.net, nullptr, 1, 5, 1.0f, 0.0001f, 2.0f);
    // The first value can be followed by hand. Channel 0 holds -3.5, and its window of 5 reaches
    // channels 0 to 2, whose squares add up to 21.3125. The base is 1 + 0.0001 x 21.3125 =
    // 1.00213, with no division by the window size. Squared it is 1.00427, and -3.5 / 1.00427
    // gives -3.4851.
    JovMatrix *in = cnnMatrix(2, 3, 7, [](int y, int x, int c) { return lrnInput((y * 3 + x) * 7 + c); });
    JovMatrixSet *out = lrn.run({in});
    JovMatrix *m = JovMatrixSet_get(out, 0);
    expectShape(m, 2, 3, 7);
    for (int i = 0; m != nullptr && i < 42; i++) {
        // Near and not equal, since powf may round its last bit differently from one maths library
        // to another.
        EXPECT_NEAR(cnnAt(m, i / 21, (i / 7) % 3, i % 7), want[i], kTolerance) << i;
    }
    JovMatrixSet_release(out);
    JovMatrix_release(in);
}

TEST(CnnLayers, ResponseNormOfTwoGroupsNormalisesEachGroupAlone)
{
    // 6 channels in 2 groups equal two 3-channel inputs of one group each.
    OneLayer both, one;
    // The large factor 0.5 gives neighbours a clear effect. With a window of 3, channel 2 would
    // take in channel 3 if the groups were not kept apart, and the results would differ visibly.
    both.node = JovCNN_addResponseNorm(both.net, nullptr, 2, 3, 2.0f, 0.5f, 0.75f);
    one.node = JovCNN_addResponseNorm(one.net, nullptr, 1, 3, 2.0f, 0.5f, 0.75f);
    JovMatrix *in = cnnMatrix(1, 2, 6, [](int, int x, int c) { return lrnInput(x * 6 + c); });
    // The same twelve values in the same stored order as in, cut into pixels of 3 channels: pixel
    // x of in becomes pixels 2x and 2x + 1 here.
    JovMatrix *halves = cnnMatrix(1, 4, 3, [](int, int x, int c) { return lrnInput(x * 3 + c); });
    JovMatrixSet *a = both.run({in});
    JovMatrixSet *b = one.run({halves});
    for (int i = 0; i < 12; i++) {
        // Index 8 is pixel 1, channel 2 on the left and pixel 2, channel 2 on the right. Equality
        // is exact because both sides go through the same arithmetic on the same numbers.
        EXPECT_EQ(cnnAt(JovMatrixSet_get(a, 0), 0, i / 6, i % 6),
                  cnnAt(JovMatrixSet_get(b, 0), 0, i / 3, i % 3))
            << i;
    }
    JovMatrixSet_release(a);
    JovMatrixSet_release(b);
    JovMatrix_release(in);
    JovMatrix_release(halves);
}

} // namespace
