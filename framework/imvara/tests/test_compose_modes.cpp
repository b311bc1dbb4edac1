// Composition modes: the per-mode edge cases as one table, resampled index
// maps, "over" against Pillow's alpha_composite, linear-light "over" losing
// exactly the values the tables lose, premultiplied destinations, refusals.
#include "compose_internal.h"
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

LogCapture logCapture("/tmp/imvara-compose-log-XXXXXX");

// d is the backdrop, which also receives the result, s the overlay and out the expected bytes, all
// as R, G, B, A. line names the table row in a failure.
struct ModeCase {
    int line;
    int mode;
    uint8_t d[4], s[4], out[4];
};

// Mode 8 saturates colour, 100 + 200 giving 255, but lets alpha wrap to 300 - 256 = 44. Mode 13
// averages and truncates, (30 + 61) / 2 giving 45. Mode 15 keeps the destination under a black
// source and mode 16 under a white one; their other rows take the source colour and set alpha to
// 255.
const ModeCase kCases[] = {
    {__LINE__, 1, {1, 2, 3, 4}, {9, 8, 7, 6}, {9, 8, 7, 6}},
    {__LINE__, 2, {10, 20, 30, 40}, {200, 100, 50, 0}, {10, 20, 30, 40}}, // transparent source
    {__LINE__, 2, {10, 20, 30, 40}, {200, 100, 50, 255}, {200, 100, 50, 255}}, // opaque source
    {__LINE__, 2, {10, 20, 30, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}}, // onto transparent
    {__LINE__, 4, {10, 20, 30, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
    {__LINE__, 4, {10, 20, 30, 255}, {200, 100, 50, 128}, {10, 20, 30, 255}},
    {__LINE__, 6, {200, 10, 0, 200}, {100, 10, 0, 100}, {255, 20, 0, 255}}, // saturates
    {__LINE__, 7, {100, 10, 5, 50}, {200, 5, 5, 100}, {0, 5, 0, 0}},
    {__LINE__, 8, {100, 0, 0, 100}, {200, 0, 0, 200}, {255, 0, 0, 44}}, // alpha wraps
    {__LINE__, 9, {100, 50, 0, 50}, {50, 100, 0, 100}, {50, 0, 0, 206}}, // alpha wraps
    {__LINE__, 10, {10, 200, 0, 255}, {200, 10, 0, 0}, {190, 190, 0, 255}},
    {__LINE__, 11, {10, 20, 30, 77}, {200, 100, 50, 255}, {200, 100, 50, 77}}, // alpha kept
    {__LINE__, 12, {10, 20, 30, 255}, {1, 2, 3, 255}, {1, 2, 3, 254}},
    {__LINE__, 13, {10, 20, 30, 255}, {20, 40, 61, 254}, {15, 30, 45, 254}},
    {__LINE__, 14, {255, 128, 0, 255}, {255, 255, 255, 255}, {254, 128, 0, 254}},
    {__LINE__, 15, {10, 20, 30, 40}, {0, 0, 0, 255}, {10, 20, 30, 40}}, // black: no key
    {__LINE__, 15, {10, 20, 30, 40}, {255, 255, 255, 0}, {255, 255, 255, 255}},
    {__LINE__, 16, {10, 20, 30, 40}, {255, 255, 255, 255}, {10, 20, 30, 40}},
    {__LINE__, 16, {10, 20, 30, 40}, {0, 0, 0, 7}, {0, 0, 0, 255}},
    {__LINE__, 17, {255, 255, 255, 99}, {255, 255, 255, 255}, {63, 63, 63, 99}},
};

} // namespace

TEST(Compose, ModeTable)
{
    for (const ModeCase &c : kCases) {
        SCOPED_TRACE(c.line);
        uint8_t d[4];
        memcpy(d, c.d, 4);
        ASSERT_EQ(Imvara_composeRow(d, 1, 1, c.s, 1, 1, c.mode), 0);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(d[k], c.out[k]) << "byte " << k;
        }
    }
}

// Mode 1 copies and each source pixel is filled with its own index, so the result bytes tell which
// source pixel was taken.
TEST(Compose, IndexMaps)
{
    uint8_t src[10 * 4], dst[10 * 4];
    for (int i = 0; i < 10; i++) {
        memset(src + i * 4, i, 4);
    }
    ASSERT_EQ(Imvara_composeRow(dst, 1, 4, src, 1, 10, 1), 0);
    // Matches i * (source - 1) / (destination - 1), cut to an integer, so that both ends meet: i *
    // 9 / 3 here, and i * 3 / 9 for the way up below.
    const int want4[4] = {0, 3, 6, 9};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(dst[i * 4], want4[i]);
    }
    ASSERT_EQ(Imvara_composeRow(dst, 1, 10, src, 1, 4, 1), 0);
    const int want10[10] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(dst[i * 4], want10[i]);
    }
    // A single destination pixel would make that divisor 0, so it needs its own rule. Starting at
    // src + 8, source pixel 0 is the one filled with 2.
    ASSERT_EQ(Imvara_composeRow(dst, 1, 1, src + 8, 1, 10, 1), 0);
    EXPECT_EQ(dst[0], 2); // a one-pixel destination meets source pixel 0
}

TEST(Compose, OverAgainstPillow)
{
    const int w = 128, h = 16, n = w * h;
    std::vector<uint8_t> dst = randomBytes(n * 4, 1), src = randomBytes(n * 4, 2);
    for (int i = 0; i < n; i++) {
        // With an opaque backdrop the result is opaque too, so the comparison is about colour; the
        // margin of 2 below leaves room for different rounding.
        dst[i * 4 + 3] = 255;
    }
    TempDir dir;
    writeFile(dir.file("d.raw"), dst.data(), dst.size());
    writeFile(dir.file("s.raw"), src.data(), src.size());
    std::string script = "from PIL import Image\n"
                         "d=Image.frombytes('RGBA',(128,16),open('" +
                         dir.file("d.raw") +
                         "','rb').read())\n"
                         "s=Image.frombytes('RGBA',(128,16),open('" +
                         dir.file("s.raw") +
                         "','rb').read())\n"
                         "open('" +
                         dir.file("o.raw") + "','wb').write(Image.alpha_composite(d,s).tobytes())\n";
    writeFile(dir.file("over.py"), script.data(), script.size());
    ASSERT_EQ(run(std::string(python()) + " " + dir.file("over.py")), 0);
    std::vector<uint8_t> want = readFile(dir.file("o.raw"));
    ASSERT_EQ(want.size(), dst.size());
    ASSERT_EQ(Imvara_composeRow(dst.data(), 1, n, src.data(), 1, n, 2), 0);
    int worst = 0;
    for (size_t i = 0; i < dst.size(); i++) {
        worst = std::max(worst, abs(dst[i] - want[i]));
    }
    EXPECT_LE(worst, 2);
}

TEST(Compose, OverQuotientIsTheDivision)
{
    // 16 bits are enough for x: s * sa + d * t is at most 255 * (sa + t), which is 255 * A and so
    // at most 65025. The plain if spares an assertion for each of the 16.7 million pairs, and
    // FAIL() leaves at the first mismatch.
    for (uint32_t A = 1; A < 256; A++) {
        for (uint32_t x = 0; x < 65536; x++) {
            if (imvara::overQuotient(x, A) != x / A) {
                FAIL() << x << " / " << A;
            }
        }
    }
}

/* "over" on every source alpha against every destination alpha, with the
 * rule written out with plain divisions. */
TEST(Compose, OverEveryAlphaPair)
{
    const uint8_t values[] = {0, 1, 2, 17, 127, 128, 200, 254, 255};
    std::vector<uint8_t> dst, src, want;
    for (int sa = 0; sa < 256; sa++) {
        for (int da = 0; da < 256; da++) {
            for (uint8_t v : values) {
                uint8_t d[4] = {v, (uint8_t)(255 - v), (uint8_t)(v ^ 0x5A), (uint8_t)da};
                uint8_t s[4] = {(uint8_t)(v ^ 0xA5), v, (uint8_t)(255 - v), (uint8_t)sa};
                uint8_t o[4] = {d[0], d[1], d[2], d[3]};
                if (sa == 255) {
                    o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
                } else if (sa > 0) {
                    // t is the share of the backdrop still seen through the source. For sa = da =
                    // 128, t = 127 * 128 / 255 = 63 and A = 191, so 200 over 100 gives (25600 +
                    // 6300) / 191 = 167.
                    uint32_t t = (255 - sa) * da / 255, A = sa + t;
                    for (int c = 0; c < 3; c++) {
                        o[c] = (uint8_t)std::min<uint32_t>((s[c] * sa + d[c] * t) / A, 255);
                    }
                    o[3] = (uint8_t)A;
                }
                dst.insert(dst.end(), d, d + 4);
                src.insert(src.end(), s, s + 4);
                want.insert(want.end(), o, o + 4);
            }
        }
    }
    int n = (int)(dst.size() / 4);
    ASSERT_EQ(Imvara_composeRow(dst.data(), 1, n, src.data(), 1, n, 2), 0);
    EXPECT_EQ(dst, want);
}

// Blends each grey with itself, so blending has nothing to change and what differs is the loss of
// going through the two tables.
TEST(Compose, LinearOverLosesTableValues)
{
    int changed = 0;
    for (int v = 0; v < 256; v++) {
        uint8_t d[4] = {(uint8_t)v, (uint8_t)v, (uint8_t)v, 255};
        const uint8_t s[4] = {(uint8_t)v, (uint8_t)v, (uint8_t)v, 128};
        ASSERT_EQ(Imvara_composeRow(d, 1, 1, s, 1, 1, 3), 0);
        int roundTrip = Imvara_fromLinearTable[Imvara_toLinearTable[v * 16]] >> 4;
        EXPECT_EQ(d[0], roundTrip) << v;
        changed += d[0] != v;
    }
    EXPECT_EQ(changed, 29);
}

TEST(Compose, PremultipliedDestinationAndRefusals)
{
    uint8_t d[8] = {50, 50, 50, 100, 0, 0, 0, 0};
    const uint8_t s[8] = {200, 100, 50, 255, 9, 8, 7, 255};
    // Opaque pixels are the same premultiplied or not, so the copy can be compared with s byte for
    // byte.
    ASSERT_EQ(Imvara_composeRow(d, 9, 2, s, 1, 2, 1), 0);
    EXPECT_EQ(memcmp(d, s, 8), 0);
    uint8_t p[4] = {64, 64, 64, 128};
    const uint8_t half[4] = {0, 0, 0, 0};
    // The row is divided by alpha and multiplied again even where the source adds nothing, which
    // costs 64 one step.
    ASSERT_EQ(Imvara_composeRow(p, 9, 1, half, 1, 1, 2), 0);
    EXPECT_EQ(p[3], 128); // transparent over: stored premultiplied again
    EXPECT_EQ(p[0], 63); // 64 * 255 / 128 = 127, back 127 * 128 / 255 = 63

    logCapture.newLog();
    uint8_t row[4] = {1, 2, 3, 4};
    // Refusals come in turn for the destination layout, the source layout and the mode; row[0] is
    // read after the last to show that none of them wrote.
    EXPECT_EQ(Imvara_composeRow(row, 2, 1, s, 1, 1, 2), -1);
    EXPECT_NE(logCapture.newLog().find("compositing supported in RGBA buffer only"), std::string::npos);
    EXPECT_EQ(Imvara_composeRow(row, 1, 1, s, 11, 1, 2), -1);
    EXPECT_NE(logCapture.newLog().find("compositing supported for RGBA overlay only"), std::string::npos);
    EXPECT_EQ(Imvara_composeRow(row, 1, 1, s, 1, 1, 18), -1);
    std::string log = logCapture.newLog();
    EXPECT_NE(log.find(" E imvara::compose"), std::string::npos);
    EXPECT_NE(log.find("unsupported composition mode 18"), std::string::npos);
    EXPECT_EQ(Imvara_composeRow(row, 1, 1, s, 1, 1, 0), -1);
    EXPECT_EQ(row[0], 1);
    // The empty cases differ: no source pixels is a success, no destination pixels a refusal.
    EXPECT_EQ(Imvara_composeRow(row, 1, 1, s, 1, 0, 2), 0);
    EXPECT_EQ(Imvara_composeRow(row, 1, 0, s, 1, 1, 2), -1);

    EXPECT_EQ(Imvara_getComposeModeByName("difference"), 10);
    // 0 stands for an unknown name, and Imvara_composeRow refuses it as a mode, as shown above.
    EXPECT_EQ(Imvara_getComposeModeByName("multiply"), 0);
    EXPECT_STREQ(Imvara_getComposeModeName(13), "mix");
    // Mode 3 composes, as LinearOverLosesTableValues shows, yet has no name to look up.
    EXPECT_EQ(Imvara_getComposeModeName(3), nullptr);
}
