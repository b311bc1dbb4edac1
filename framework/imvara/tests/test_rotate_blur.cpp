// Rotation against numpy's rot90 at right angles, the identity rotation, a
// constant image at 30 degrees; the box blur's flat, opaque, alpha and
// one-column cases.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Builds bitmaps from raw bytes, rotates or blurs them, and reads the bytes back to compare them
// with numpy's result, a known constant or a second bitmap that must come out alike. fromBytes
// takes tightly packed rows in the given colour mode and returns a bitmap the caller must release;
// bytesOf is its inverse and reads in the bitmap's own mode, so no conversion blurs the
// comparison. Mode 1 has four bytes per pixel with alpha last, 11 has three and 13 has one. Blurs
// work in place, while rotations fill a destination that was sized beforehand.
ImvaraBitmap *fromBytes(int mode, int w, int h, const std::vector<uint8_t> &px)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(mode);
    ImvaraBitmap_resize(b, w, h);
    int bpp = ImvaraColormode_getBytesPerPixel(mode);
    ImvaraBitmap_writeTo(b, px.data(), 0, 0, w, h, w * bpp, mode, 1);
    return b;
}

std::vector<uint8_t> bytesOf(ImvaraBitmap *b)
{
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    int mode = ImvaraBitmap_getColormode(b), bpp = ImvaraBitmap_getBytesPerPixel(b);
    // Casting the width first makes the whole product size_t, so it isn't computed in int.
    std::vector<uint8_t> out((size_t)w * h * bpp);
    ImvaraBitmap_readRows(b, out.data(), mode, 0, 0, w, h);
    return out;
}

} // namespace

TEST(Rotate, RightAnglesAgainstNumpy)
{
    const int W = 100, H = 50;
    std::vector<uint8_t> px = randomBytes(W * H * 4, 81);
    for (int i = 0; i < W * H; i++) {
        px[i * 4 + 3] = 255; // opaque, so the RGBA round trip is exact
    }
    TempDir dir;
    writeFile(dir.file("a.raw"), px.data(), px.size());
    ImvaraBitmap *src = fromBytes(1, W, H, px);
    // k counts numpy's quarter turns, which run counterclockwise, so 90 degrees clockwise is -1.
    // The centres fit a mapping where destination (dw / 2, dh / 2) reads source (cx, cy). At 180
    // degrees destination (0, 0) lies 50 left of and 25 above its centre, and so reads (49 + 50,
    // 24 + 25) = (99, 49), the opposite corner.
    struct Row {
        int angle, k, dw, dh, cx, cy;
    } rows[] = {{90, -1, 50, 100, 50, 24}, {180, 2, 100, 50, 49, 24}, {270, 1, 50, 100, 49, 25}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.angle);
        std::string out = dir.file("r" + std::to_string(r.angle) + ".raw");
        // numpy's shape is rows first, so 50,100,4 is H, W and bytes per pixel. The numbers are
        // literals inside the script and must change together with W and H.
        std::string cmd = std::string(python()) + " -c \"import numpy as n;a=n.fromfile('" +
                          dir.file("a.raw") + "',n.uint8).reshape(50,100,4);n.ascontiguousarray(n.rot90(a," +
                          std::to_string(r.k) + ")).tofile('" + out + "')\"";
        ASSERT_EQ(run(cmd), 0);
        ImvaraBitmap *dst = ImvaraBitmap_createRGBA();
        // The destination's size is the caller's choice: the quarter turns need width and height
        // swapped to hold the whole picture.
        ImvaraBitmap_resize(dst, r.dw, r.dh);
        ASSERT_EQ(ImvaraBitmap_rotateInto(dst, src, r.cx, r.cy, (float)r.angle), 0);
        EXPECT_EQ(bytesOf(dst), readFile(out));
        ImvaraBitmap_release(dst);
    }
    // Angle 0 with the centre (W / 2, floor(H / 2)) reproduces the source.
    ImvaraBitmap *same = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(same, W, H);
    ASSERT_EQ(ImvaraBitmap_rotateInto(same, src, W / 2, H / 2, 0), 0);
    EXPECT_EQ(bytesOf(same), px);
    // Different bytes per pixel and a missing source are refused.
    ImvaraBitmap *rgb = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(rgb, 2, 2);
    EXPECT_EQ(ImvaraBitmap_rotateInto(rgb, src, 0, 0, 10), -1);
    EXPECT_EQ(ImvaraBitmap_rotateInto(rgb, nullptr, 0, 0, 10), -1);
    ImvaraBitmap *empty = ImvaraBitmap_createRGBA();
    // A destination that was never given a size has nothing to fill, which counts as success and
    // not as a refusal.
    EXPECT_EQ(ImvaraBitmap_rotateInto(empty, src, 0, 0, 10), 0);
    for (ImvaraBitmap *b : {same, rgb, empty, src}) {
        ImvaraBitmap_release(b);
    }
}

// A constant image shows whether the interpolation weights add up to one: any shortfall would
// change the value even where every sample is equal.
TEST(Rotate, ConstantAtThirtyDegrees)
{
    const int W = 60, H = 40;
    std::vector<uint8_t> px(W * H * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = 10;
        px[i + 1] = 200;
        px[i + 2] = 77;
    }
    ImvaraBitmap *src = fromBytes(11, W, H, px);
    ImvaraBitmap *dst = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(dst, W, H);
    ASSERT_EQ(ImvaraBitmap_rotateInto(dst, src, W / 2, H / 2, 30), 0);
    std::vector<uint8_t> out = bytesOf(dst);
    // Near the centre every tap lies inside the source.
    for (int y = H / 2 - 8; y < H / 2 + 8; y++) {
        for (int x = W / 2 - 8; x < W / 2 + 8; x++) {
            ASSERT_EQ(out[(y * W + x) * 3], 10);
            ASSERT_EQ(out[(y * W + x) * 3 + 1], 200);
        }
    }
    // Pixel (0, 0) is 30 left of and 20 above the centre. Turned by 30 degrees, its source x is
    // about 30 - 26 - 10 = -6, left of the image.
    EXPECT_EQ(out[0], 0); // a corner maps outside: zero background
    ImvaraBitmap_release(src);
    ImvaraBitmap_release(dst);
}

TEST(Blur, Cases)
{
    const int W = 20, H = 12;
    std::vector<uint8_t> rgb = randomBytes(W * H * 3, 91);
    ImvaraBitmap *a = fromBytes(11, W, H, rgb);
    // Radius 0 is a valid request that leaves the bytes as they are.
    EXPECT_EQ(ImvaraBitmap_blur(a, 0), 0);
    EXPECT_EQ(bytesOf(a), rgb);

    // An opaque RGBA image blurs exactly like its RGB form.
    std::vector<uint8_t> rgba(W * H * 4);
    for (int i = 0; i < W * H; i++) {
        memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        rgba[i * 4 + 3] = 255;
    }
    ImvaraBitmap *b = fromBytes(1, W, H, rgba);
    // Radius 7 already spans more than the 12 rows, and 20 reaches past both sides from any pixel,
    // so the handling of borders is compared too.
    for (int radius : {1, 3, 7, 20}) {
        SCOPED_TRACE(radius);
        // Blurring overwrites its bitmap, so each radius starts from new ones instead of blurring
        // the last result again.
        ImvaraBitmap *x = fromBytes(11, W, H, rgb), *y = fromBytes(1, W, H, rgba);
        ASSERT_EQ(ImvaraBitmap_blur(x, radius), 0);
        ASSERT_EQ(ImvaraBitmap_blur(y, radius), 0);
        std::vector<uint8_t> bx = bytesOf(x), by = bytesOf(y);
        for (int i = 0; i < W * H; i++) {
            ASSERT_EQ(memcmp(&bx[i * 3], &by[i * 4], 3), 0) << i;
            ASSERT_EQ(by[i * 4 + 3], 255);
        }
        ImvaraBitmap_release(x);
        ImvaraBitmap_release(y);
    }
    // Flat images stay flat, half-transparent white included.
    std::vector<uint8_t> flat(W * H * 4);
    for (int i = 0; i < W * H; i++) {
        // White with alpha 128 has to return as exactly 255 and 128. A rounding loss when colour
        // is weighted by alpha would show as a darker white.
        flat[i * 4] = flat[i * 4 + 1] = flat[i * 4 + 2] = 255;
        flat[i * 4 + 3] = 128;
    }
    ImvaraBitmap *f = fromBytes(1, W, H, flat);
    ASSERT_EQ(ImvaraBitmap_blur(f, 6), 0);
    EXPECT_EQ(bytesOf(f), flat);
    std::vector<uint8_t> grey(W * H, 93);
    ImvaraBitmap *g = fromBytes(13, W, H, grey);
    ASSERT_EQ(ImvaraBitmap_blur(g, 17), 0);
    EXPECT_EQ(bytesOf(g), grey);
    // A one-pixel-wide image blurs vertically only: a column is a column.
    std::vector<uint8_t> col = randomBytes(H * 3, 5);
    ImvaraBitmap *c = fromBytes(11, 1, H, col);
    ImvaraBitmap *c3 = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(c3, 3, H);
    for (int x = 0; x < 3; x++) {
        // The same column is written at x = 0, 1 and 2. The source pitch is 3 because each of its
        // rows is a single three-byte pixel.
        ImvaraBitmap_writeTo(c3, col.data(), x, 0, 1, H, 3, 11, 1);
    }
    ASSERT_EQ(ImvaraBitmap_blur(c, 2), 0);
    ASSERT_EQ(ImvaraBitmap_blur(c3, 2), 0);
    std::vector<uint8_t> c1 = bytesOf(c), cw = bytesOf(c3);
    for (int y = 0; y < H; y++) {
        // Rows of c3 are 9 bytes and the middle pixel starts at byte 3, so row 2 is read from byte
        // 21. Averaging three equal neighbours sideways changes nothing, which leaves just the
        // vertical blur to compare.
        ASSERT_EQ(memcmp(&c1[y * 3], &cw[y * 9 + 3], 3), 0);
    }
    // Mode 2 is refused; huge radii stay bounded.
    uint8_t bgra[16] = {};
    ImvaraBitmap *bg = ImvaraBitmap_createRenderer(
        [](ImvaraBitmap *, ImvaraRendererOps *, ImvaraRendererGeometry *geo) {
            geo->width = geo->height = 2;
            geo->colormode = 2;
            return 0;
        },
        nullptr);
    EXPECT_EQ(Imvara_boxBlur(bgra, 2, 2, 8, 2, 1, 1), -1);
    // The radius is far beyond the 20 by 12 image, yet the call must succeed and the flat grey
    // must survive it.
    EXPECT_EQ(ImvaraBitmap_blur(g, 1000000), 0);
    EXPECT_EQ(bytesOf(g), grey);
    for (ImvaraBitmap *x : {a, b, f, g, c, c3, bg}) {
        ImvaraBitmap_release(x);
    }
}
