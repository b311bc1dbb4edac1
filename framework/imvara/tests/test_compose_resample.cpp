// Row resampling and merging: shrinking against Pillow's reduce, the weight
// examples, alpha-weighted colours, enlarging, and the row merger.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

// Each factor divides 240 evenly (120, 80 and 60 pixels out), so every output pixel covers a whole
// number of source pixels. The reference shrinks by (factor, 1), which leaves the 4 rows separate,
// so each can be compared with one Imvara_resampleRow call. A difference of 1 is allowed for
// rounding.
TEST(Resample, ShrinkAgainstPillowReduce)
{
    const int w = 240, h = 4;
    std::vector<uint8_t> src = randomBytes(w * h * 3, 31);
    TempDir dir;
    writeFile(dir.file("s.raw"), src.data(), src.size());
    for (int factor : {2, 3, 4}) {
        SCOPED_TRACE(factor);
        std::string out = dir.file("r" + std::to_string(factor) + ".raw");
        std::string script = "from PIL import Image\n"
                             "s=Image.frombytes('RGB',(240,4),open('" +
                             dir.file("s.raw") +
                             "','rb').read())\n"
                             "open('" +
                             out + "','wb').write(s.reduce((" + std::to_string(factor) + ",1)).tobytes())\n";
        writeFile(dir.file("r.py"), script.data(), script.size());
        // A failed script must stop the test here, since readFile below depends on the file that
        // the script writes.
        ASSERT_EQ(run(std::string(python()) + " " + dir.file("r.py")), 0);
        std::vector<uint8_t> want = readFile(out);
        int n = w / factor;
        ASSERT_EQ(want.size(), (size_t)n * h * 3);
        std::vector<uint8_t> got(n * 3);
        for (int y = 0; y < h; y++) {
            ASSERT_EQ(Imvara_resampleRow(got.data(), n, 11, &src[y * w * 3], w, 11, nullptr, 0), 0);
            for (int i = 0; i < n * 3; i++) {
                ASSERT_NEAR(got[i], want[y * n * 3 + i], 1) << y << "," << i;
            }
        }
    }
}

TEST(Resample, WeightsAndAlpha)
{
    // Each output pixel averages one black and one white pixel: (0 + 255) / 2 = 127.5, stored as
    // 127, so the result is truncated. The source has no alpha bytes and the output alpha becomes
    // 255.
    const uint8_t bw[12] = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255};
    uint8_t out[16];
    ASSERT_EQ(Imvara_resampleRow(out, 2, 1, bw, 4, 11, nullptr, 0), 0);
    const uint8_t grey[8] = {127, 127, 127, 255, 127, 127, 127, 255};
    EXPECT_EQ(memcmp(out, grey, 8), 0);

    const uint8_t three[9] = {30, 60, 90, 120, 150, 180, 210, 240, 255};
    ASSERT_EQ(Imvara_resampleRow(out, 2, 11, three, 3, 11, nullptr, 0), 0);
    for (int c = 0; c < 3; c++) {
        // Three pixels into two means 1.5 source pixels per output, hence weights 1024 and 512 out
        // of 1536. For the first channel that is (1024 * 30 + 512 * 120) / 1536 = 60 on the left
        // and (512 * 120 + 1024 * 210) / 1536 = 180 on the right.
        EXPECT_EQ(out[c], (1024 * three[c] + 512 * three[3 + c]) / 1536);
        EXPECT_EQ(out[3 + c], (512 * three[3 + c] + 1024 * three[6 + c]) / 1536);
    }
    const uint8_t one[3] = {7, 8, 9};
    // With a single source pixel there is no neighbour to blend with, so enlarging has to repeat
    // it exactly.
    ASSERT_EQ(Imvara_resampleRow(out, 3, 11, one, 1, 11, nullptr, 0), 0);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(out[i], one[i % 3]);
    }

    // Transparent pixels add no colour: only alpha halves.
    const uint8_t twBlack[8] = {255, 255, 255, 0, 0, 0, 0, 255};
    ASSERT_EQ(Imvara_resampleRow(out, 1, 1, twBlack, 2, 1, nullptr, 0), 0);
    // A plain average would give colour 127 here. Weighting by alpha leaves only the opaque black,
    // and alpha becomes (0 + 255) / 2 = 127.
    const uint8_t w1[4] = {0, 0, 0, 127};
    EXPECT_EQ(memcmp(out, w1, 4), 0);
    const uint8_t whites[8] = {255, 255, 255, 255, 255, 255, 255, 0};
    ASSERT_EQ(Imvara_resampleRow(out, 1, 1, whites, 2, 1, nullptr, 1), 0);
    const uint8_t w2[4] = {255, 255, 255, 127};
    EXPECT_EQ(memcmp(out, w2, 4), 0);
    // A premultiplied destination gets premultiplied values.
    ASSERT_EQ(Imvara_resampleRow(out, 1, 9, whites, 2, 1, nullptr, 0), 0);
    const uint8_t w3[4] = {127, 127, 127, 127};
    EXPECT_EQ(memcmp(out, w3, 4), 0);

    // Equal widths are a pure conversion.
    std::vector<uint8_t> bgra = randomBytes(40 * 4, 8), a(40 * 3), b(40 * 3);
    ASSERT_EQ(Imvara_resampleRow(a.data(), 40, 11, bgra.data(), 40, 2, nullptr, 1), 0);
    // The direct conversion serves as the reference, so the bytes must match exactly, with no
    // tolerance.
    ASSERT_EQ(Imvara_convertColor(b.data(), 11, bgra.data(), 2, 40, nullptr), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Imvara_resampleRow(out, 2, 2, bgra.data(), 4, 12, nullptr, 0), -1); // outside the sets
    // An output width of 0 succeeds with nothing to write, while a source width of 0 is an error
    // because there is nothing to read.
    EXPECT_EQ(Imvara_resampleRow(out, 0, 1, bgra.data(), 4, 1, nullptr, 0), 0);
    EXPECT_EQ(Imvara_resampleRow(out, 2, 1, bgra.data(), 0, 1, nullptr, 0), -1);

    // A table gives the same answer as computing the positions.
    ImvaraResampler *r = ImvaraResampler_create(7, 19);
    ASSERT_TRUE(r && r->table);
    std::vector<uint8_t> row = randomBytes(19 * 4, 9), t1(7 * 4), t2(7 * 4);
    // Both calls shrink the same 19 pixels to 7 with the same modes and final flag, so a
    // difference can only come from the use of the table.
    ASSERT_EQ(ImvaraResampler_convertRow(r, t1.data(), 7, 1, row.data(), 19, 1, 1), 0);
    ASSERT_EQ(Imvara_resampleRow(t2.data(), 7, 1, row.data(), 19, 1, nullptr, 1), 0);
    EXPECT_EQ(t1, t2);
    EXPECT_EQ(ImvaraResampler_destroy(r), 0);
}

TEST(Resample, MergeRows)
{
    uint8_t d[1] = {100};
    const uint8_t s[1] = {200};
    // The weights add up to 1024: (100 * 682 + 200 * 342) / 1024 = 133.4, stored as 133.
    ASSERT_EQ(Imvara_mergeRow(d, 13, 682, s, 13, 342, 1, 0), 0);
    EXPECT_EQ(d[0], 133);
    uint8_t e[4] = {1, 2, 3, 4};
    const uint8_t f[4] = {5, 6, 7, 8};
    // A running weight of 0 means the destination holds nothing yet, so its old bytes must not
    // leak into the result.
    ASSERT_EQ(Imvara_mergeRow(e, 1, 0, f, 1, 5, 1, 0), 0);
    EXPECT_EQ(memcmp(e, f, 4), 0);
    // Rows of different colour modes cannot be merged, and below a negative weight is refused as
    // well.
    EXPECT_EQ(Imvara_mergeRow(e, 1, 3, f, 11, 5, 1, 0), -1);
    EXPECT_EQ(Imvara_mergeRow(e, 1, -1, f, 1, 5, 1, 0), -1);
    // Straight alpha: a transparent running result takes the new pixel.
    uint8_t g[4] = {9, 9, 9, 0};
    // The weights are equal, yet alpha must come out as 8 and not as the average 4: the whole
    // pixel is replaced.
    ASSERT_EQ(Imvara_mergeRow(g, 1, 5, f, 1, 5, 1, 0), 0);
    EXPECT_EQ(memcmp(g, f, 4), 0);

    EXPECT_EQ(Imvara_isPackedRGBMode(12), 1);
    EXPECT_EQ(Imvara_isPackedRGBMode(13), 0);
    EXPECT_EQ(Imvara_isYUVMode(24), 1);
    int16_t *t = Imvara_createYCbCrTable();
    ASSERT_TRUE(t);
    // The index within each block of 256 is the sample byte, and 128 is subtracted before scaling.
    // Truncation goes towards zero: -226.8 below becomes -226, where rounding down would give
    // -227.
    EXPECT_EQ(t[255], 178); // trunc(127 x 1.402)
    EXPECT_EQ(t[3 * 256 + 0], -226); // trunc(-128 x 1.772)
    Imvara_freeTable(t);
}
