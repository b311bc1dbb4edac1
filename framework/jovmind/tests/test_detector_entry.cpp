/*
 * test_detector_entry.cpp -- the Detector's C entry points on the test
 * network of the network-file tests (8 x 8 x 3 -> 10 classes): frames,
 * loading (a failed load keeps the network, a null stream drops it),
 * classification against the runtime's own ranking, labels, and the
 * object, face and shape entry points that have no model.
 */
#include "cnn_netfile_fixtures.h"
#include "cnn_test_util.h"

#include <imvara.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Tests take a mark before acting and search only the text logged since that mark, so a message
// left by an earlier test cannot satisfy a later check.
CnnLogCapture g_log;

/* An 8 x 8 RGBA frame of a fixed pattern. */
ImvaraBitmap *frame(uint32_t seed)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, 8, 8);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // The unsigned arithmetic wraps modulo 2^32, so the pattern is the same on every run;
            // the OR forces full alpha. Seed 7 at (0, 0) gives 7 * 2654435761 mod 2^32 =
            // 0x538453D7, drawn as 0xFF8453D7.
            uint32_t c = (seed * 2654435761u + uint32_t(y * 8 + x) * 40503u) | 0xFF000000u;
            ImvaraBitmap_drawRect(b, x, y, 1, 1, c, 1);
        }
    }
    return b;
}

// Loads a network from bytes in memory and hands back the loader's result: 0 when it is accepted,
// -1 when it is refused. The stream is released on both paths, so callers have nothing to clean
// up.
int loadFixture(Detector *d, const unsigned char *bytes, size_t size)
{
    Jstream *stream = Jstream_createMemory(bytes, size);
    int rc = classify_load_model(d, stream);
    Jstream_release(stream);
    return rc;
}

TEST(Detector, FramesAndTheirSize)
{
    Detector *d = Detector_allocate();
    ASSERT_NE(d, nullptr);
    // Without a frame the size reads as 0; the null frame further down brings the detector back to
    // this state.
    EXPECT_EQ(Detector_getWidth(d), 0);
    ImvaraBitmap *first = frame(1);
    ImvaraBitmap *second = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(second, 5, 3);
    ASSERT_EQ(DetectorFrame(d, first), 0);
    // The detector shares the bitmap by holding a reference instead of copying it, so the caller
    // still has to release its own.
    EXPECT_EQ(ImvaraBitmap_isshared(first), 1);
    EXPECT_EQ(Detector_getWidth(d), 8);
    ASSERT_EQ(DetectorFrame(d, second), 0); // replaces the frame, releasing the first bitmap
    EXPECT_EQ(ImvaraBitmap_isshared(first), 0);
    EXPECT_EQ(Detector_getWidth(d), 5);
    EXPECT_EQ(Detector_getHeight(d), 3);
    ASSERT_EQ(DetectorFrame(d, nullptr), 0);
    EXPECT_EQ(Detector_getHeight(d), 0);
    // Only the missing detector is an error here; a null frame on a real detector succeeded above.
    EXPECT_EQ(DetectorFrame(nullptr, first), -1);
    ImvaraBitmap_release(first);
    ImvaraBitmap_release(second);
    Detector_release(d);
}

TEST(Detector, ClassifiesTheFrameLikeTheRuntime)
{
    Detector *d = Detector_allocate();
    ImvaraBitmap *bitmap = frame(7);
    int32_t labels[10];
    float scores[10];
    size_t mark = cnnLogMark();
    // Neither network nor frame is set yet, and the message names the network, so that is checked
    // first. Both gaps give 0 results rather than an error code.
    EXPECT_EQ(classify_run(d, 3, labels, scores), 0);
    EXPECT_NE(cnnLogSince(mark).find("no active network for classifier"), std::string::npos);
    ASSERT_EQ(loadFixture(d, kNetV2, sizeof kNetV2), 0);
    EXPECT_NE(cnnLogSince(mark).find("loaded network in "), std::string::npos);
    EXPECT_EQ(classify_run(d, 3, labels, scores), 0);
    EXPECT_NE(cnnLogSince(mark).find("no active frame for classifier"), std::string::npos);
    ASSERT_EQ(DetectorFrame(d, bitmap), 0);
    // The sentinel shows how far the call writes: with 3 results asked, labels[3] must still be -9
    // afterwards.
    std::fill(labels, labels + 10, -9);
    ASSERT_EQ(classify_run(d, 3, labels, scores), 3); // 10 classes, 3 asked
    EXPECT_EQ(labels[3], -9);
    EXPECT_NE(cnnLogSince(mark).find("classify completed in "), std::string::npos);

    // the runtime's own ranking of the same tensor
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(kNetV2, sizeof kNetV2);
    // The same bytes go straight into a separate network, so the expected ranking does not pass
    // through the detector.
    ASSERT_EQ(JovCNN_read(net, stream, nullptr), 0);
    Jstream_release(stream);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovTensor *t = ImvaraBitmap_toTensor(bitmap, 8, 8);
    JovCNNClassify *want = JovCNNRuntime_classify(rt, t, 0, 3);
    ASSERT_NE(want, nullptr);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(labels[i], JovCNNClassify_getLabel(want, i));
        // Exact float equality is intended, since both sides run the same network on the same 8 x
        // 8 pixels.
        EXPECT_EQ(scores[i], JovCNNClassify_getScore(want, i));
    }
    EXPECT_EQ(classify_run(d, 3, nullptr, nullptr), 3); // both arrays may be null
    EXPECT_EQ(classify_run(d, 0, labels, scores), 0);

    // a failed load keeps the network; a null stream drops it
    EXPECT_EQ(loadFixture(d, kNetVersion3, sizeof kNetVersion3), -1);
    // Three results again prove that the refused file did not disturb the network loaded before
    // it.
    EXPECT_EQ(classify_run(d, 3, labels, scores), 3);
    EXPECT_EQ(classify_load_model(d, nullptr), 0);
    EXPECT_EQ(classify_run(d, 3, labels, scores), 0);

    JovCNNClassify_release(want);
    JovTensor_release(t);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
    ImvaraBitmap_release(bitmap);
    Detector_release(d);
}

TEST(Detector, LoadsFilesWithLabels)
{
    // The process id in the path keeps test runs going on at the same time out of each other's
    // files.
    std::string dir = "/tmp/jovmind-detector-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    {
        // The enclosing block matters: both streams are closed, and so flushed, at its end, before
        // the detector opens the files.
        std::ofstream net(dir + "/net.cnwb", std::ios::binary);
        net.write(reinterpret_cast<const char *>(kNetV2), sizeof kNetV2);
        std::ofstream labels(dir + "/labels.txt", std::ios::binary);
        labels << "zero\none\ntwo\n";
    }
    Detector *d = Detector_allocate();
    EXPECT_EQ(classify_load_model_file(d, (dir + "/nosuch").c_str(), nullptr), -1);
    ASSERT_EQ(classify_load_model_file(d, (dir + "/net.cnwb").c_str(), (dir + "/labels.txt").c_str()), 0);
    EXPECT_STREQ(classify_label(d, 1), "one"); // the label file's, over the network file's own
    EXPECT_STREQ(classify_label(d, 5), "class5"); // the network file's
    EXPECT_EQ(classify_label(d, 5000), nullptr);
    EXPECT_EQ(classify_prepare(d), 0);
    // a missing label file only leaves its labels out
    ASSERT_EQ(classify_load_model_file(d, (dir + "/net.cnwb").c_str(), (dir + "/none.txt").c_str()), 0);
    // Label 1 is back to the network file's name, so a reload does not carry over "one" from the
    // earlier label file.
    EXPECT_STREQ(classify_label(d, 1), "class1");
    EXPECT_EQ(classify_label(nullptr, 1), nullptr);
    Detector_release(d);
    (void)!system(("rm -rf " + dir).c_str());
}

TEST(Detector, EntryPointsWithoutModels)
{
    Detector *d = Detector_allocate();
    EXPECT_EQ(detect_load_model(d, nullptr), 0);
    int model = 0;
    // The int only supplies a non-null address. Null means no model and succeeds, while a model
    // that is given is refused.
    EXPECT_EQ(detect_load_model(d, &model), -1);
    EXPECT_EQ(detect_run(d), 0);
    EXPECT_EQ(shape_load_model(d, nullptr), 0);
    EXPECT_EQ(shape_load_model(d, "shape.dat"), -1);
    // The detector is checked before the model: the same null model returned 0 on a real detector.
    EXPECT_EQ(shape_load_model(nullptr, nullptr), -1);
    DetectorRect faces[4];
    int32_t confidences[4];
    EXPECT_EQ(DetectorFace(d, 10, 4, faces, confidences), 0);
    DetectorPoint points[DETECTOR_SHAPE_POINTS];
    size_t mark = cnnLogMark();
    // No points are found, yet the call runs to its end and logs its completion message.
    EXPECT_EQ(DetectorShape(d, 0, 0, 10, points), 0);
    EXPECT_NE(cnnLogSince(mark).find("shape predictor completed in "), std::string::npos);
    // Calls that return a result count answer 0 for a null detector, whereas the load call below
    // answers -1.
    EXPECT_EQ(classify_run(nullptr, 3, nullptr, nullptr), 0);
    EXPECT_NE(cnnLogSince(mark).find("reference to detector not available"), std::string::npos);
    EXPECT_EQ(classify_prepare(nullptr), 0);
    EXPECT_EQ(classify_load_model(nullptr, nullptr), -1);
    Detector_release(d);
}

} // namespace
