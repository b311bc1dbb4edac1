// The Transformer: vertical weights on one-pixel-wide grey images, bottom-up
// output, setters after the first row, crop normalisation, mirror, the
// sharpen kernel and a one-row destination with sharpening; which
// transformers let a decoder write its rows straight into the bitmap.
#include "bitmap_internal.h"
#include "imvara.h"
#include "imvara_test_util.h"
#include "pixelpath.h"

#include <jovsal/log.h>

#include <gtest/gtest.h>

#include <string.h>

#include <functional>

namespace {

LogCapture logCapture("/tmp/imvara-transformer-log-XXXXXX");

/* Pushes n grey rows of one pixel and returns the m output rows. */
std::vector<int> runColumn(const std::vector<int> &in, int m, bool sharpen = false)
{
    ImvaraBitmap *out = ImvaraBitmap_createGrayscale();
    // At one pixel wide there is nothing to average horizontally, so the results show the vertical
    // weights alone.
    ImvaraBitmap_resize(out, 1, m);
    Transformer *t = Transformer_create();
    Transformer_setSizes(t, 1, (int)in.size(), 1, m);
    Transformer_setColormodes(t, 13, 13);
    Transformer_setOutput(t, out, 0, 0);
    if (sharpen) {
        // Has to come before the first pushed row, as setters are refused after it.
        Transformer_setSharpen(t, 1);
    }
    for (int v : in) {
        uint8_t b = (uint8_t)v;
        EXPECT_EQ(Transformer_pushRow(t, &b), 0);
    }
    // Releasing the transformer drops its lock on the bitmap before the rows are read back.
    Transformer_release(t);
    std::vector<uint8_t> px(m);
    ImvaraBitmap_readRows(out, px.data(), 13, 0, 0, 1, m);
    ImvaraBitmap_release(out);
    return std::vector<int>(px.begin(), px.end());
}

} // namespace

TEST(Transformer, VerticalWeights)
{
    // The second pair averages to 35.5 and comes out as 35: the merge truncates.
    EXPECT_EQ(runColumn({10, 20, 30, 41}, 2), (std::vector<int>{15, 35}));
    std::vector<int> r = {100, 200, 50};
    // Each output row spans 1.5 source rows, so a whole row weighs about 2/3 and a half row 1/3 of
    // 1024. The rounded weights still add up to 1024 per output row. The results are 133 and 99;
    // the second is 99.95 before truncation.
    EXPECT_EQ(runColumn(r, 2),
              (std::vector<int>{(682 * 100 + 342 * 200) / 1024, (341 * 200 + 683 * 50) / 1024}));
    EXPECT_EQ(runColumn({7, 9}, 4), (std::vector<int>{7, 7, 9, 9}));
    // This gives 160, with weights of 1/4 and 3/4. The last row repeats the blend and doesn't
    // reach the pure 200.
    int mid = (512 * 40 + 1536 * 200) / 2048;
    EXPECT_EQ(runColumn({40, 200}, 3), (std::vector<int>{40, mid, mid}));
}

TEST(Transformer, SettersCropAndOrder)
{
    ImvaraBitmap *out = ImvaraBitmap_createGrayscale();
    ImvaraBitmap_resize(out, 1, 10);
    Transformer *t = Transformer_create();
    Transformer_setSizes(t, 1, 10, 1, 10);
    Transformer_setColormodes(t, 13, 13);
    Transformer_setOutput(t, out, 0, 0);
    Transformer_setBottomUp(t, 1);
    for (int i = 0; i < 10; i++) {
        uint8_t b = (uint8_t)(i + 1);
        ASSERT_EQ(Transformer_pushRow(t, &b), 0);
        // The first pushed row freezes the settings; a later setter returns -1 and the remaining
        // rows still go through.
        if (i == 0) {
            EXPECT_EQ(Transformer_setMirror(t, 1), -1);
        }
    }
    EXPECT_EQ(ImvaraBitmap_isLocked(out), 1); // held until release
    Transformer_release(t);
    EXPECT_EQ(ImvaraBitmap_isLocked(out), 0);
    uint8_t col[10];
    ImvaraBitmap_readRows(out, col, 13, 0, 0, 1, 10);
    EXPECT_EQ(col[9], 1);
    EXPECT_EQ(col[0], 10);

    // A crop reaching outside the source is cut to it.
    ImvaraBitmap *rgb = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(rgb, 10, 10);
    Transformer *c = Transformer_create();
    Transformer_setSizes(c, 10, 10, 10, 10);
    Transformer_setColormodes(c, 11, 11);
    // Columns -5 to 14 are cut to 0 to 9, which is again 10 wide, so the rows are copied without
    // scaling.
    Transformer_setCrop(c, -5, 0, 20, 10);
    Transformer_setOutput(c, rgb, 0, 0);
    std::vector<uint8_t> row(30);
    for (int i = 0; i < 10; i++) {
        for (int x = 0; x < 30; x++) {
            // The largest value is 9 * 10 + 29 = 119, so nothing wraps in a byte.
            row[x] = (uint8_t)(i * 10 + x);
        }
        ASSERT_EQ(Transformer_pushRow(c, row.data()), 0);
    }
    Transformer_release(c);
    std::vector<uint8_t> got(300);
    ImvaraBitmap_readRows(rgb, got.data(), 11, 0, 0, 10, 10);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[299], 9 * 10 + 29);

    // Mirror and an output x of -3 skipping pixels.
    Transformer *m = Transformer_create();
    Transformer_setSizes(m, 10, 1, 10, 1);
    Transformer_setColormodes(m, 11, 11);
    Transformer_setMirror(m, 1);
    Transformer_setOutput(m, rgb, -3, 0);
    for (int x = 0; x < 30; x++) {
        // All three channels of a pixel hold its column number, so one byte per pixel is enough to
        // see where it went.
        row[x] = (uint8_t)(x / 3);
    }
    ASSERT_EQ(Transformer_pushRow(m, row.data()), 0);
    Transformer_release(m);
    ImvaraBitmap_readRows(rgb, got.data(), 11, 0, 0, 10, 1);
    EXPECT_EQ(got[0], 6); // mirrored 9..0, first three skipped
    EXPECT_EQ(got[18], 0);
    EXPECT_EQ(got[21], 0 * 10 + 21); // untouched column 7 from before
    EXPECT_EQ(Transformer_pushRow(nullptr, row.data()), -1);
    ImvaraBitmap_release(rgb);
    ImvaraBitmap_release(out);
}

TEST(Transformer, Sharpen)
{
    JovLog_setPriority(JOVLOG_DEBUG);
    // Called for its side effect: it discards what was logged so far, so the next call returns
    // only the kernel's lines.
    logCapture.newLog();
    Transformer *t = Transformer_create();
    Transformer_setSharpen(t, 1);
    std::string log = logCapture.newLog();
    EXPECT_NE(log.find("calculated sharpen kernel:"), std::string::npos) << log;
    EXPECT_NE(log.find("0 -498 0"), std::string::npos) << log;
    // The centre and four neighbours add up to 3016 - 4 * 498 = 1024, the same unit as the row
    // weights, which is why flat areas keep their value.
    EXPECT_NE(log.find("-498 3016 -498"), std::string::npos) << log;
    JovLog_setPriority(JOVLOG_INFO);
    Transformer_release(t);
    // A flat one-row destination keeps its value under sharpening.
    EXPECT_EQ(runColumn({80, 80, 80}, 1, true), (std::vector<int>{80}));
    // A flat column stays flat; an edge is steepened.
    EXPECT_EQ(runColumn({50, 50, 50, 50}, 4, true), (std::vector<int>{50, 50, 50, 50}));
    // A neighbour that differs by 100 shifts a pixel by about 498 * 100 / 1024 = 48, away from
    // that neighbour's value.
    std::vector<int> edge = runColumn({50, 50, 150, 150}, 4, true);
    EXPECT_LT(edge[1], 50);
    EXPECT_GT(edge[2], 150);
}

// A transformer offers the bitmap's rows only when it would copy every source
// row unchanged into them: the address of output row 0 and the pitch, and
// rows pushed afterwards change nothing. Anything else keeps the row path.
TEST(Transformer, DirectRowsOnlyForPlainCopies)
{
    struct {
        // Names the failing case in the trace and lets the check at the end recognise the case
        // with an offset.
        int line;
        // Runs after the plain 5 x 5 copy is set up, so each case changes just one thing.
        std::function<void(Transformer *, ImvaraBitmap *)> setup;
        bool direct;
    } cases[] = {
        {__LINE__, [](Transformer *, ImvaraBitmap *) {}, true},
        {__LINE__, [](Transformer *t, ImvaraBitmap *b) { Transformer_setOutput(t, b, 2, 3); }, true},
        {__LINE__, [](Transformer *t, ImvaraBitmap *b) { Transformer_setOutput(t, b, 3, 0); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *b) { Transformer_setOutput(t, b, 0, 4); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *b) { Transformer_setOutput(t, b, -1, 0); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setCrop(t, 1, 0, 4, 5); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setSizes(t, 5, 5, 4, 5); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setSizes(t, 5, 5, 5, 4); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setColormodes(t, 11, 1); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setMirror(t, 1); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setBottomUp(t, 1); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setSmoothing(t, 1); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setSharpen(t, 1); }, false},
        {__LINE__, [](Transformer *t, ImvaraBitmap *) { Transformer_setHistogram(t, 1); }, false},
        {__LINE__,
         [](Transformer *t, ImvaraBitmap *) {
             // Even a callback that does nothing rules out direct rows.
             Transformer_setRowCallback(t, [](Transformer *, void *, const void *) {}, nullptr);
         },
         false},
    };
    for (bool fast : {true, false}) {
        for (auto &c : cases) {
            SCOPED_TRACE(c.line);
            ImvaraBitmap *out = ImvaraBitmap_createRGBA();
            // At 7 x 8 a 5 x 5 picture placed at (2, 3) just fits, while x = 3 would need 8
            // columns and y = 4 would need 9 rows.
            ASSERT_EQ(ImvaraBitmap_resize(out, 7, 8), 0);
            Transformer *t = Transformer_create();
            Transformer_setSizes(t, 5, 5, 5, 5);
            Transformer_setColormodes(t, 1, 1);
            Transformer_setOutput(t, out, 0, 0);
            c.setup(t, out);
            imvara::setPixelPathLimits(-1, fast, 0);
            int64_t pitch = 0;
            uint8_t *rows = imvara::transformerDirectRows(t, &pitch);
            // The limits are shared by the whole process, so the fast path is switched back on
            // before a check can leave the test.
            imvara::setPixelPathLimits(-1, true, 0);
            EXPECT_EQ(rows != nullptr, c.direct && fast);
            const uint8_t px[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
            if (rows) {
                // The pitch is that of the 7 pixel wide bitmap, not of the 5 pixel picture.
                EXPECT_EQ(pitch, 7 * 4);
                memset(rows, 0x5a, 20);
                // The pushed bytes differ from 0x5a, so if this row were copied after all, the
                // comparison below would show it.
                EXPECT_EQ(Transformer_pushRow(t, px), 0);
            } else {
                for (int y = 0; y < 5; y++) {
                    EXPECT_EQ(Transformer_pushRow(t, px), 0);
                }
            }
            Transformer_finish(t);
            Transformer_release(t);
            if (rows) {
                // Reading at the offset shows that the returned address already includes the
                // output position.
                int32_t x = c.line == cases[1].line ? 2 : 0, y = c.line == cases[1].line ? 3 : 0;
                uint8_t got[20];
                ASSERT_EQ(ImvaraBitmap_readRGBA(out, got, x, y, 5, 1), 0);
                EXPECT_EQ(std::vector<uint8_t>(got, got + 20), std::vector<uint8_t>(20, 0x5a));
            }
            ImvaraBitmap_release(out);
        }
    }
}
