/*
 * test_nms_anchors.cpp -- the SSD anchor grid of the "ssdanchors" layer:
 * the defaults' example, the 1917-anchor SSD configuration and a shared
 * stride against the Python model of the generation
 * (tests/tools/ssd_anchors_ref.py), feature-map shapes, the configurations
 * that are refused (each with its message, none hanging), and the layer's
 * forward with and without anchors.
 */
#include "cnn_test_util.h"
#include "nms_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace {

// Needed because a refused configuration is told apart from the others only by its logged message.
CnnLogCapture g_log;

/* A network of one "ssdanchors" layer under a 1 x 4 x 1 data layer. */
struct AnchorNet {
    JovCNN *net = JovCNN_create();
    JovCNNNode *node = nullptr;
    JovCNNRuntime *rt = nullptr;

    // Builds root -> data -> anchors and runs the prepare step at once. Its result is not checked
    // here, so a refused configuration still yields a usable object; tests notice the refusal
    // through anchors() returning null and through the log.
    explicit AnchorNet(const JovMindSSDConfig *config)
    {
        JovCNNNode *data = JovCNN_addDataLayer(net, "data", 1, 4, 1);
        node = JovCNN_addSSDAnchors(net, "anchors", config);
        JovCNN_connect(net, JovCNN_getRoot(net), data);
        JovCNN_connect(net, data, node);
        rt = JovCNNRuntime_create(net);
        JovCNNRuntime_prepare(rt);
    }
    ~AnchorNet()
    {
        // The runtime was created over the network, so it is released first.
        JovCNNRuntime_release(rt);
        JovCNN_release(net);
    }
    // Reads the matrix that the prepare step left in the runtime's slot for this layer, or null if
    // the configuration was refused. The pointer is borrowed: tests do not release it, and it must
    // not be used after the AnchorNet is gone.
    JovMatrix *anchors() const
    {
        return static_cast<JovMatrix *>(
            JovCNNRuntime_getLayerData(rt, JovCNN_getLayer(net, node), JOVCNN_SLOT_SSD_ANCHORS));
    }
};

// Reads value k (0 to 3) of anchor i. All anchors lie in row 0 as consecutive groups of four
// floats, so anchor 18, value 0 is float 72 of the row. This relies on the single unpadded row
// that expectModel() checks.
float anchorValue(JovMatrix *m, int32_t i, int32_t k)
{
    return static_cast<float *>(JovMatrix_getRow(m, 0))[i * 4 + k];
}

// Six layers on a 300 x 300 input. The strides give grids of 19, 10, 5, 3, 2 and 1 cells a side,
// rounded up. Layer 0 has 3 shapes and the others 6 (five ratios plus the interpolated one): 361 *
// 3 + (100 + 25 + 9 + 4 + 1) * 6 = 1083 + 834 = 1917 anchors.
JovMindSSDConfig ssdConfig()
{
    JovMindSSDConfig c;
    JovMindSSDConfig_init(&c);
    c.num_layers = 6;
    c.min_scale = 0.2f;
    c.max_scale = 0.95f;
    c.input_height = c.input_width = 300;
    c.strides_count = 6;
    const int32_t strides[6] = {16, 32, 64, 128, 256, 512};
    std::copy(strides, strides + 6, c.strides);
    c.aspect_ratios_count = 5;
    const float ratios[5] = {1.0f, 2.0f, 0.5f, 3.0f, 0.3333f};
    std::copy(ratios, ratios + 5, c.aspect_ratios);
    // Cuts layer 0 to three shapes; with six it would contribute 2166 anchors instead of 1083.
    c.reduce_boxes_in_lowest_layer = 1;
    c.interpolated_scale_aspect_ratio = 1.0f;
    return c;
}

/* The Python model's anchors of the configuration's stride-driven grid. */
std::vector<float> modelAnchors(const JovMindSSDConfig &c)
{
    // Both lists are passed as comma-separated text, for example strides=16,32,64. Feature-map
    // sizes are not passed on, so only configurations driven by strides can be compared.
    std::string strides, ratios;
    for (int32_t i = 0; i < c.strides_count; i++) {
        strides += (i ? "," : "") + std::to_string(c.strides[i]);
    }
    char buffer[64];
    for (int32_t i = 0; i < c.aspect_ratios_count; i++) {
        // Nine significant digits are enough to restore a float exactly, so the model computes
        // from the same values as the layer.
        std::snprintf(buffer, sizeof buffer, "%s%.9g", i ? "," : "", double(c.aspect_ratios[i]));
        ratios += buffer;
    }
    // Formats one " key=value" argument. The shared buffer is overwritten by each call, but the
    // text is returned as its own string, so several calls can stand in the one expression below.
    auto flt = [&buffer](const char *key, float v) {
        std::snprintf(buffer, sizeof buffer, " %s=%.9g", key, double(v));
        return std::string(buffer);
    };
    std::string path = "/tmp/jovmind-anchors-" + std::to_string(getpid()) + ".bin";
    std::string command =
        "/usr/bin/python3 " + nmsTool("ssd_anchors_ref.py") + " " + path +
        " num_layers=" + std::to_string(c.num_layers) + flt("min_scale", c.min_scale) +
        flt("max_scale", c.max_scale) + " input_height=" + std::to_string(c.input_height) +
        " input_width=" + std::to_string(c.input_width) + flt("anchor_offset_x", c.anchor_offset_x) +
        flt("anchor_offset_y", c.anchor_offset_y) + " strides=" + strides + " aspect_ratios=" + ratios +
        flt("interpolated_scale_aspect_ratio", c.interpolated_scale_aspect_ratio) +
        " fixed_anchor_size=" + std::to_string(c.fixed_anchor_size) +
        " reduce_boxes_in_lowest_layer=" + std::to_string(c.reduce_boxes_in_lowest_layer);
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value. If the script fails, the checks on the result below and in expectModel() report it
    // too.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    NmsReader in(nmsReadFile(path));
    std::remove(path.c_str());
    // The file starts with an int32 anchor count, followed by four floats per anchor. A negative
    // count is raised to 0 so that it cannot turn into a huge unsigned size.
    std::vector<float> values(size_t(std::max(in.i32(), 0)) * 4);
    for (float &v : values) {
        v = in.f32();
    }
    // The file must hold exactly the announced values, neither cut short nor with bytes left over.
    EXPECT_TRUE(in.ok() && in.atEnd());
    return values;
}

// Checks the layer's anchors against an expected count and against the Python model. The count is
// worked out by hand in each test, so an error shared by layer and model would still show. A fatal
// check leaves only this helper, not the calling test.
void expectModel(const JovMindSSDConfig &c, size_t count)
{
    AnchorNet n(&c);
    JovMatrix *m = n.anchors();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(JovMatrix_getRows(m), 1);
    EXPECT_EQ(JovMatrix_getChannels(m), 4);
    ASSERT_EQ(size_t(JovMatrix_getWidth(m)), count);
    // Each anchor takes 4 floats of 4 bytes, hence 16.
    EXPECT_EQ(JovMatrix_getBytesPerRow(m), int32_t(count * 16)); // no row padding
    std::vector<float> want = modelAnchors(c);
    ASSERT_EQ(want.size(), count * 4);
    for (size_t i = 0; i < want.size(); i++) {
        // Flat index i splits into anchor and value: i = 7 is anchor 1, value 3. The first
        // mismatch ends the loop, which avoids thousands of repeated failures.
        ASSERT_NEAR(anchorValue(m, int32_t(i / 4), int32_t(i % 4)), want[i], 1e-6) << "value " << i;
    }
}

TEST(SsdAnchors, DefaultsExample)
{
    JovMindSSDConfig c;
    JovMindSSDConfig_init(&c);
    EXPECT_EQ(JovMindSSDConfig_init(nullptr), nullptr);
    EXPECT_EQ(c.strides_count, 1);
    EXPECT_EQ(c.strides[0], 1);
    EXPECT_EQ(c.fixed_anchor_size, 1);
    EXPECT_FLOAT_EQ(c.anchor_offset_x, 0.5f);
    EXPECT_FLOAT_EQ(c.interpolated_scale_aspect_ratio, 1.0f);
    c.num_layers = 1;
    c.min_scale = 0.2f;
    c.max_scale = 0.9f;
    c.input_height = c.input_width = 300;
    // The default strides_count of 1 already covers the single layer, so only the value changes.
    c.strides[0] = 16;
    AnchorNet n(&c);
    JovMatrix *m = n.anchors();
    ASSERT_NE(m, nullptr);
    // 19 x 19 cells (300 / 16 rounded up), two shapes each, all 1 x 1
    ASSERT_EQ(JovMatrix_getWidth(m), 722);
    // Centre of the first cell: 0.5 / 19 is about 0.0263, so a 1 x 1 anchor runs from about
    // -0.4737 to 0.5263. Anchors reaching outside the 0 to 1 range are therefore not clipped.
    const float first = 0.5f / 19.0f;
    EXPECT_FLOAT_EQ(anchorValue(m, 0, 0), first - 0.5f);
    EXPECT_FLOAT_EQ(anchorValue(m, 0, 1), first - 0.5f);
    EXPECT_FLOAT_EQ(anchorValue(m, 0, 2), first + 0.5f);
    EXPECT_FLOAT_EQ(anchorValue(m, 0, 3), first + 0.5f);
    EXPECT_FLOAT_EQ(anchorValue(m, 1, 0), first - 0.5f); // second shape, same cell
    // Two shapes per cell make anchor 2 the first of the next cell, with its centre at 1.5 / 19.
    // Value 0 thus belongs to the axis along which the cells advance first.
    EXPECT_FLOAT_EQ(anchorValue(m, 2, 0), 1.5f / 19.0f - 0.5f);
    expectModel(c, 722);
}

TEST(SsdAnchors, TheSsdConfigurationMakes1917AnchorsAsTheModel)
{
    JovMindSSDConfig c = ssdConfig();
    expectModel(c, 1917);
    // This changes the extent of the anchors but not their number, so the count stays at 1917
    // while the compared values differ.
    c.fixed_anchor_size = 0; // the shapes themselves
    expectModel(c, 1917);
}

TEST(SsdAnchors, LayersSharingAStrideFormOneGroup)
{
    JovMindSSDConfig c;
    JovMindSSDConfig_init(&c);
    c.num_layers = 3;
    c.min_scale = 0.1f;
    c.max_scale = 0.8f;
    c.input_height = c.input_width = 300;
    c.strides_count = 3;
    c.strides[0] = 8;
    c.strides[1] = c.strides[2] = 16;
    // With fixed 1 x 1 anchors all shapes would have the same extent, and a mix-up between the
    // scales of layers 1 and 2 would not show.
    c.fixed_anchor_size = 0;
    // layer 0: 38 x 38 cells of 2 shapes; layers 1 and 2 together on the
    // 19 x 19 grid of the 16-pixel stride with 2 + 2 shapes
    expectModel(c, 38 * 38 * 2 + 19 * 19 * 4);
    c.reduce_boxes_in_lowest_layer = 1; // layer 0: exactly three shapes
    expectModel(c, 38 * 38 * 3 + 19 * 19 * 4);
}

TEST(SsdAnchors, FeatureMapShapesGiveEachLayerItsGrid)
{
    JovMindSSDConfig c;
    JovMindSSDConfig_init(&c);
    c.num_layers = 2;
    // With no strides the grids have to come from the feature-map sizes alone.
    c.strides_count = 0;
    c.min_scale = 0.2f;
    c.max_scale = 0.6f;
    c.feature_map_height_count = c.feature_map_width_count = 2;
    c.feature_map_heights[0] = 3.7f; // truncated to 3
    c.feature_map_widths[0] = 3.0f;
    c.feature_map_heights[1] = c.feature_map_widths[1] = 2.0f;
    AnchorNet n(&c);
    JovMatrix *m = n.anchors();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(JovMatrix_getWidth(m), 3 * 3 * 2 + 2 * 2 * 2);
    EXPECT_FLOAT_EQ(anchorValue(m, 0, 0), 0.5f / 3.0f - 0.5f);
    // The 3 x 3 grid takes anchors 0 to 17 (9 cells of 2 shapes), so anchor 18 opens the second
    // grid, with its centre at 0.5 / 2 = 0.25.
    EXPECT_FLOAT_EQ(anchorValue(m, 18, 0), 0.25f - 0.5f); // first cell of the 2 x 2 grid
}

/* Every refused configuration fails the prepare hook with its message; the
 * alarm ends the program should a configuration loop. */
TEST(SsdAnchors, RefusedConfigurationsFailWithTheirMessage)
{
    // SIGALRM ends the process by default, so an endless loop becomes a visible failure after ten
    // seconds.
    alarm(10);
    struct Refused {
        // Source line of the table row, shown in the failure trace since the rows have no names.
        int line;
        void (*change)(JovMindSSDConfig &);
        const char *message;
    };
    const Refused refused[] = {
        {__LINE__, [](JovMindSSDConfig &c) { c.multiscale = 1; },
         "multiscale anchors generation not supported."},
        {__LINE__, [](JovMindSSDConfig &c) { c.strides_count = 2; },
         "layer 2 has no stride (2 strides for 6 layers)."},
        {__LINE__, [](JovMindSSDConfig &c) { c.strides[3] = 0; }, "invalid stride 0 for layer 3."},
        {__LINE__, [](JovMindSSDConfig &c) { c.strides[0] = -16; }, "invalid stride -16 for layer 0."},
        {__LINE__, [](JovMindSSDConfig &c) { c.strides_count = 0; },
         "Both feature map shape and strides are missing, must define one."},
        {__LINE__,
         [](JovMindSSDConfig &c) {
             // The strides are still set here, yet the complaint is about the feature map, so
             // feature-map counts take precedence over strides.
             c.feature_map_height_count = 6;
             c.feature_map_width_count = 5;
         },
         "feature map (6 x 5) should match number of layers (6)."},
        {__LINE__,
         [](JovMindSSDConfig &c) {
             c.feature_map_height_count = c.feature_map_width_count = 6;
             for (int i = 0; i < 6; i++) {
                 c.feature_map_heights[i] = c.feature_map_widths[i] = 2.0f;
             }
             // Truncated to a whole number of cells, 0.5 would leave layer 4 an empty grid. The
             // message shows the size as it was given.
             c.feature_map_widths[4] = 0.5f;
         },
         "invalid feature map size 2x0.5 for layer 4."},
        {__LINE__, [](JovMindSSDConfig &c) { c.aspect_ratios_count = 9; }, "too many entries"},
        {__LINE__, [](JovMindSSDConfig &c) { c.input_height = c.input_width = 0; }, "no anchors made (0)."},
        {__LINE__,
         [](JovMindSSDConfig &c) {
             // At stride 1, layer 0 alone would have 2000000000 * 2000000000 = 4e18 cells, far
             // more than a 32-bit count can hold. The expected text leaves out the number that
             // follows it.
             c.input_height = c.input_width = 2000000000;
             c.strides[0] = 1;
         },
         "no anchors made"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(testing::Message() << "line " << r.line);
        // Each row starts from a fresh valid configuration, so its one change is the sole reason
        // for the refusal.
        JovMindSSDConfig c = ssdConfig();
        r.change(c);
        // Taken before the AnchorNet is built, because its constructor already runs the prepare
        // step that logs the message.
        size_t mark = cnnLogMark();
        AnchorNet n(&c);
        EXPECT_EQ(n.anchors(), nullptr);
        EXPECT_NE(cnnLogSince(mark).find(r.message), std::string::npos) << cnnLogSince(mark);
        // The constructor drops the prepare result, so the hook is called once more directly to
        // see its -1.
        EXPECT_EQ(JovCNNLayerClass_getPrepare(JovCNNLayer_classOf(JovCNN_getLayer(n.net, n.node)))(
                      n.rt, n.node, JovCNN_getLayer(n.net, n.node)),
                  -1);
    }
    // Cancels the pending alarm; otherwise it could end the process during a later test.
    alarm(0);
}

TEST(SsdAnchors, ForwardPutsTheAnchorsFirstOrPassesTheInputsOn)
{
    JovMindSSDConfig good = ssdConfig();
    JovMindSSDConfig bad = ssdConfig();
    bad.multiscale = 1;
    JovMatrix *input = cnnMatrix(1, 4, 1, [](int, int x, int) { return float(x); });
    JovMatrixSet *in = cnnSetOf(input);
    {
        AnchorNet n(&good);
        JovMatrixSet *out = JovCNNRuntime_executeMatrix(n.rt, in);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(JovMatrixSet_getSize(out), 2u);
        // The same pointer is expected: the forward step hands out the runtime's own matrix, not a
        // copy of it.
        EXPECT_EQ(JovMatrixSet_get(out, 0), n.anchors());
        EXPECT_EQ(JovMatrix_getWidth(JovMatrixSet_get(out, 1)), 4);
        JovMatrixSet_release(out);
    }
    {
        AnchorNet n(&bad);
        size_t mark = cnnLogMark();
        // A failed prepare step does not stop the network: the input comes out alone, and the log
        // notes the missing anchors.
        JovMatrixSet *out = JovCNNRuntime_executeMatrix(n.rt, in);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(JovMatrixSet_getSize(out), 1u);
        EXPECT_EQ(JovMatrix_getWidth(JovMatrixSet_get(out, 0)), 4);
        EXPECT_NE(cnnLogSince(mark).find("SSD Anchors: 1 inputs NULL anchors"), std::string::npos);
        JovMatrixSet_release(out);
    }
    JovMatrixSet_release(in);
    JovMatrix_release(input);
}

TEST(SsdAnchors, HolderClass)
{
    JovMindSSD *ssd = JovMindSSD_allocate();
    ASSERT_NE(ssd, nullptr);
    EXPECT_EQ(JovMindSSD_retain(ssd), ssd);
    EXPECT_EQ(JovMindSSD_isshared(ssd), 1);
    // Two releases balance the allocation and the retain.
    JovMindSSD_release(ssd);
    JovMindSSD_release(ssd);
    EXPECT_EQ(JovCNN_addSSDAnchors(nullptr, "x", nullptr), nullptr);
    JovCNN *net = JovCNN_create();
    JovCNNNode *node = JovCNN_addSSDAnchors(net, nullptr, nullptr); // the defaults
    ASSERT_NE(node, nullptr);
    // The layer keeps these parameters itself, so the pointer is only looked at and not released.
    auto *copy = static_cast<JovMindSSDConfig *>(JovCNNLayer_getParams(JovCNN_getLayer(net, node)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->strides_count, 1);
    EXPECT_STREQ(JovCNNLayer_className(JovCNN_getLayer(net, node)), "ssdanchors");
    JovCNN_release(net);
}

} // namespace
