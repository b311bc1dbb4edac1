/*
 * test_concurrency_detector.cpp -- two threads share one Detector through
 * its C entry points: one loads networks (and now and then drops the
 * network or replaces the frame) in a loop while the other classifies.
 * Every classification gives nothing or valid classes, and the
 * ThreadSanitizer build (make tsan) must report nothing.
 */
#include "cnn_netfile_fixtures.h"
#include "cnn_test_util.h"

#include <imvara.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

CnnLogCapture g_log;

ImvaraBitmap *frame(uint32_t seed)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, 8, 8);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            ImvaraBitmap_drawRect(b, x, y, 1, 1, (seed * 97u + uint32_t(x * 31 + y * 7)) | 0xFF000000u, 1);
        }
    }
    return b;
}

TEST(DetectorConcurrency, LoadingWhileClassifying)
{
    Detector *d = Detector_allocate();
    ASSERT_NE(d, nullptr);
    ImvaraBitmap *first = frame(1);
    ASSERT_EQ(DetectorFrame(d, first), 0);
    JovLog_setPriority(JOVLOG_WARNING); // the per-call debug lines are not the point here
    const int rounds = 150;
    std::atomic<bool> loading{true};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        for (int i = 0; i < rounds; i++) {
            if (i % 10 == 9) {
                classify_load_model(d, nullptr); // no network for a moment
                continue;
            }
            Jstream *stream = Jstream_createMemory(kNetV2, sizeof kNetV2);
            if (classify_load_model(d, stream) == 0) {
                loads++;
            }
            Jstream_release(stream);
            if (i % 7 == 0) {
                ImvaraBitmap *next = frame(uint32_t(i));
                DetectorFrame(d, next);
                ImvaraBitmap_release(next);
            }
        }
        Jstream *stream = Jstream_createMemory(kNetV2, sizeof kNetV2);
        classify_load_model(d, stream);
        Jstream_release(stream);
        loading = false;
    });
    int classified = 0, empty = 0, invalid = 0;
    while (loading || classified == 0) {
        int32_t labels[5];
        float scores[5];
        int32_t n = classify_run(d, 5, labels, scores);
        if (n == 0) {
            empty++;
            continue;
        }
        classified++;
        for (int32_t i = 0; i < n; i++) {
            bool valid = (labels[i] >= 0 && labels[i] < 10 && scores[i] >= 0.0f && scores[i] <= 1.0f) ||
                         (labels[i] == -1 && scores[i] == 0.0f);
            invalid += valid ? 0 : 1;
            const char *label = classify_label(d, labels[i]);
            (void)label;
        }
        EXPECT_EQ(n, 5);
    }
    loader.join();
    EXPECT_EQ(invalid, 0);
    EXPECT_GT(classified, 0);
    EXPECT_EQ(loads.load(), rounds - rounds / 10);
    ImvaraBitmap_release(first);
    Detector_release(d);
}

} // namespace
