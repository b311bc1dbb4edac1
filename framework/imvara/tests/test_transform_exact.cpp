// Whole-bitmap scaling in row bands with the vector resampler and merger
// against the one-thread row-by-row transformer: the same bytes for every
// scale mode, up and down in each direction, sizes from 1 x 1 to odd ones
// that split into ragged bands, padded rows, each colour mode of a memory
// bitmap, plain and linear light. The ctest variants rerun it with AVX2
// (and SSE2) hidden.
#include "bitmap_internal.h"
#include "imvara.h"
#include "imvara_test_util.h"
#include "pixelpath.h"
#include "scalekernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Size {
    int w, h;
};

struct Mode {
    int mode, bpp;
};
// The colour modes of memory bitmaps (28: palette indices, averaged as bytes).
const Mode kModes[] = {{1, 4}, {5, 4}, {11, 3}, {13, 1}, {28, 1}};

// The bytes of a bitmap's rows (pitch padding left out).
std::vector<uint8_t> rowsOf(ImvaraBitmap *b)
{
    std::vector<uint8_t> out;
    if (ImvaraBitmap_lock(b) != 0) {
        return out;
    }
    const uint8_t *p = (const uint8_t *)ImvaraBitmap_getBuffer(b);
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    int pitch = ImvaraBitmap_getPitch(b), bpp = ImvaraBitmap_getBytesPerPixel(b);
    for (int y = 0; p && y < h; y++) {
        out.insert(out.end(), p + (size_t)y * pitch, p + (size_t)y * pitch + (size_t)w * bpp);
    }
    ImvaraBitmap_unlock(b);
    return out;
}

// A transform of a padded random source: into a new bitmap of the target
// size (resize) or into a padded target bitmap of random bytes (letterbox
// margins and offsets).
struct Transform {
    Mode mode;
    Size from, to;
    int scaleMode, smoothing;
    bool resize;
};

std::vector<uint8_t> run(const Transform &c, int level, bool fast, int threads)
{
    int pitch = c.from.w * c.mode.bpp + 5;
    std::vector<uint8_t> src = randomBytes((size_t)pitch * c.from.h, (uint32_t)(c.from.w * 7 + c.to.w));
    // Opaque lower half, so both alpha rules of the merger occur.
    if (c.mode.mode == 1) {
        for (int y = c.from.h / 2; y < c.from.h; y++) {
            for (int x = 0; x < c.from.w; x++) {
                src[(size_t)y * pitch + (size_t)x * 4 + 3] = 255;
            }
        }
    }
    int dpitch = c.to.w * c.mode.bpp + 3;
    std::vector<uint8_t> dst = randomBytes((size_t)dpitch * c.to.h, 99);
    ImvaraBitmap *s = ImvaraBitmap_createConstStatic(c.mode.mode, c.from.w, c.from.h, pitch, src.data());
    ImvaraBitmap *d = c.resize ? ImvaraBitmap_createMemory(c.mode.mode)
                               : ImvaraBitmap_createStatic(c.mode.mode, c.to.w, c.to.h, dpitch, dst.data());
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    EXPECT_TRUE(s && d && o);
    ImvaraFormatOptions_setScaleMode(o, c.scaleMode);
    ImvaraFormatOptions_setSize(o, c.to.w, c.to.h);
    ImvaraFormatOptions_setResizeTarget(o, c.resize ? 1 : 0);
    ImvaraFormatOptions_setSmoothing(o, c.smoothing);
    imvara::setPixelPathLimits(level, fast, threads);
    int rows = ImvaraBitmap_transform(d, s, o);
    imvara::setPixelPathLimits(-1, true, 0);
    std::vector<uint8_t> out = rowsOf(d);
    out.push_back((uint8_t)rows);
    out.push_back((uint8_t)ImvaraBitmap_getWidth(d));
    out.push_back((uint8_t)ImvaraBitmap_getHeight(d));
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(s);
    ImvaraBitmap_release(d);
    return out;
}

std::vector<Transform> transforms()
{
    std::vector<Transform> all;
    // Small sources against every target shape, every mode and option.
    const Size small[] = {{1, 1}, {7, 3}, {64, 5}};
    const Size targets[] = {{1, 1}, {3, 7}, {2, 2}, {29, 3}, {5, 17}, {130, 9}};
    for (const Mode &m : kModes) {
        for (Size from : small) {
            for (Size to : targets) {
                for (int scaleMode : {0, 1, 2, 3}) {
                    for (int smoothing : {0, 1}) {
                        all.push_back({m, from, to, scaleMode, smoothing, scaleMode != 1});
                    }
                }
            }
        }
    }
    // A large odd source: down by about 2, 3.1 and 10, up by about 1.5,
    // one direction only, each with row padding and ragged bands.
    // (The band split does not depend on the mode: the byte-wise modes 5
    // and 28 are left to the small cases.)
    const Size large[] = {{513, 385}, {327, 246}, {101, 77}, {1500, 1100}, {100, 769}, {1023, 300}};
    for (const Mode &m : {kModes[0], kModes[2], kModes[3]}) {
        for (Size to : large) {
            for (int smoothing : {0, 1}) {
                all.push_back({m, {1023, 769}, to, smoothing ? 3 : 1, smoothing, smoothing != 0});
            }
        }
    }
    return all;
}

} // namespace

TEST(TransformExact, BandsAndVectorsEqualTheRowLoop)
{
    for (const Transform &c : transforms()) {
        SCOPED_TRACE("mode " + std::to_string(c.mode.mode) + " " + std::to_string(c.from.w) + "x" +
                     std::to_string(c.from.h) + " -> " + std::to_string(c.to.w) + "x" +
                     std::to_string(c.to.h) + " scale mode " + std::to_string(c.scaleMode) + " smoothing " +
                     std::to_string(c.smoothing));
        std::vector<uint8_t> want = run(c, -1, false, 1);
        // All threads at the best level; one thread; each lower level.
        EXPECT_TRUE(run(c, -1, true, 0) == want);
        EXPECT_TRUE(run(c, -1, true, 1) == want);
        for (int level = 0; level < (int)imvara::vectorLevel(); level++) {
            EXPECT_TRUE(run(c, level, true, 0) == want) << level;
        }
    }
}

// The transformer's own options that the bitmap transform leaves alone:
// crop, mirror, bottom-up and output offsets that cut rows on both sides.
TEST(TransformExact, CropMirrorOffsetsEqualTheRowLoop)
{
    const Size from{211, 157};
    std::vector<uint8_t> src = randomBytes((size_t)(from.w * 3 + 1) * from.h, 5);
    struct Setup {
        int cx, cy, cw, ch, dw, dh, ox, oy, mirror, bottomUp, smoothing;
    } setups[] = {
        {10, 7, 150, 120, 47, 31, -5, 3, 1, 0, 0},
        {0, 0, 0, 0, 300, 200, 20, -9, 0, 1, 1},
        {-4, -4, 100, 50, 33, 101, 90, 0, 1, 1, 0},
        {3, 150, 50, 7, 211, 2, 0, 40, 0, 0, 1},
    };
    for (const Setup &u : setups) {
        for (int mode : {11, 1}) {
            int bpp = mode == 11 ? 3 : 4, pitch = from.w * bpp + 1;
            std::vector<uint8_t> pixels = randomBytes((size_t)pitch * from.h, 6);
            std::vector<uint8_t> want;
            for (int variant = 0; variant < 4; variant++) {
                SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(u.dw) + " " +
                             std::to_string(variant));
                ImvaraBitmap *out = ImvaraBitmap_createMemory(mode);
                ASSERT_EQ(ImvaraBitmap_resize(out, 120, 90), 0);
                ImvaraBitmap *s = ImvaraBitmap_createConstStatic(mode, from.w, from.h, pitch, pixels.data());
                Transformer *t = Transformer_create();
                Transformer_setSizes(t, from.w, from.h, u.dw, u.dh);
                Transformer_setCrop(t, u.cx, u.cy, u.cw, u.ch);
                Transformer_setColormodes(t, mode, mode);
                Transformer_setOutput(t, out, u.ox, u.oy);
                Transformer_setMirror(t, u.mirror);
                Transformer_setBottomUp(t, u.bottomUp);
                Transformer_setSmoothing(t, u.smoothing);
                int rc;
                if (variant == 0) {
                    imvara::setPixelPathLimits(-1, false, 1);
                    rc = 0;
                    for (int y = 0; y < from.h && rc == 0; y++) {
                        rc = Transformer_pushRow(t, pixels.data() + (size_t)y * pitch);
                    }
                } else {
                    imvara::setPixelPathLimits(variant == 3 ? 1 : -1, true, variant == 2 ? 1 : 0);
                    rc = imvara::transformerPushImage(t, pixels.data(), pitch, from.h);
                }
                imvara::setPixelPathLimits(-1, true, 0);
                EXPECT_EQ(rc, 0);
                // Rows pushed after the image are ignored, as after the last row.
                EXPECT_EQ(Transformer_pushRow(t, pixels.data()), 0);
                Transformer_release(t);
                ImvaraBitmap_release(s);
                std::vector<uint8_t> got = rowsOf(out);
                ImvaraBitmap_release(out);
                if (variant == 0) {
                    want = got;
                } else {
                    EXPECT_TRUE(got == want);
                }
            }
        }
    }
}

// A bitmap scaled into itself (the middle stretched over the whole) keeps
// the row loop's order of reads and writes.
TEST(TransformExact, InPlaceEqualsTheRowLoop)
{
    std::vector<uint8_t> want;
    for (bool fast : {false, true}) {
        // Large enough to split into bands.
        std::vector<uint8_t> px = randomBytes((size_t)(1500 * 3 + 2) * 1200, 8);
        ImvaraBitmap *b = ImvaraBitmap_createStatic(11, 1500, 1200, 1500 * 3 + 2, px.data());
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setRelativeAnchors(o, 0.25f, 0.25f, 0.5f, 0.5f);
        ImvaraFormatOptions_setScaleMode(o, 3);
        ImvaraFormatOptions_setResizeTarget(o, 0);
        imvara::setPixelPathLimits(-1, fast, fast ? 0 : 1);
        EXPECT_EQ(ImvaraBitmap_transform(b, b, o), 600);
        imvara::setPixelPathLimits(-1, true, 0);
        std::vector<uint8_t> got = rowsOf(b);
        ImvaraFormatOptions_release(o);
        ImvaraBitmap_release(b);
        if (!fast) {
            want = got;
        } else {
            EXPECT_TRUE(got == want);
        }
    }
}

// The merger's single-precision quotient equals the integer one over the
// whole range it accepts at its edges: every byte pair for the largest and
// smallest weight sums and a sweep of weights between.
TEST(TransformExact, MergeQuotientsAreExact)
{
    std::vector<uint8_t> D0(65536), S(65536);
    for (int i = 0; i < 65536; i++) {
        D0[i] = (uint8_t)(i & 255);
        S[i] = (uint8_t)(i >> 8);
    }
    std::vector<std::pair<uint64_t, uint64_t>> weights = {
        {1, 1}, {1, 65534}, {65534, 1}, {32767, 32768}, {1023, 1}};
    for (uint64_t a = 1; a < 65536; a = a * 3 + 1) {
        for (uint64_t b = 1; a + b < 65536; b = b * 5 + 2) {
            weights.push_back({a, b});
        }
    }
    for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
        for (auto [a, b] : weights) {
            ASSERT_TRUE(imvara::mergeBytesFits(a, b));
            std::vector<uint8_t> D = D0;
            imvara::mergeBytes(D.data(), a, S.data(), b, D.size(), (imvara::VectorLevel)level);
            for (int i = 0; i < 65536; i++) {
                ASSERT_EQ(D[i], (uint8_t)((b * S[i] + a * D0[i]) / (a + b))) << a << " " << b << " " << i;
            }
        }
    }
    // The linear-light merger against the rule with real divisions.
    for (auto [a, b] : weights) {
        std::vector<uint8_t> D = D0;
        imvara::mergeBytesLinear(D.data(), a, S.data(), b, D.size());
        for (int i = 0; i < 65536; i += 7) {
            uint64_t w =
                (b * Imvara_toLinearTable[S[i] * 16] + a * Imvara_toLinearTable[D0[i] * 16]) / (a + b);
            ASSERT_EQ(D[i], (uint8_t)(Imvara_fromLinearTable[w > 4095 ? 4095 : w] >> 4)) << a << " " << b;
        }
    }
    EXPECT_FALSE(imvara::mergeBytesFits(0, 5));
    EXPECT_FALSE(imvara::mergeBytesFits(65535, 1));
}
