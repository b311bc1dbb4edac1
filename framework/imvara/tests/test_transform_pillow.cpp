// Bitmap-to-bitmap transforms against Pillow: stretch reductions, a centre
// crop, a mirrored scaling, and the letterboxed tensor export.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

/* Runs a Pillow snippet on in.raw (RGB, w x h) and returns out.raw. */
std::vector<uint8_t> pillow(TempDir &dir, int w, int h, const std::string &expr)
{
    // The script joins fixed file names, so each call overwrites p.py and out.raw and reads
    // whatever in.raw holds at that moment. The caller has to write w * h * 3 packed bytes there
    // first. tobytes() also returns rows without padding, which matches rgbPixels.
    std::string script = "from PIL import Image, ImageOps\n"
                         "im=Image.frombytes('RGB',(" +
                         std::to_string(w) + "," + std::to_string(h) + "),open('" + dir.file("in.raw") +
                         "','rb').read())\n"
                         "out=" +
                         expr +
                         "\n"
                         "open('" +
                         dir.file("out.raw") + "','wb').write(out.tobytes())\n";
    writeFile(dir.file("p.py"), script.data(), script.size());
    // EXPECT and not ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value. After a failed run the code carries on, and out.raw may be left from an earlier call.
    EXPECT_EQ(run(std::string(python()) + " " + dir.file("p.py")), 0);
    return readFile(dir.file("out.raw"));
}

std::vector<uint8_t> rgbPixels(ImvaraBitmap *b)
{
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<uint8_t> out((size_t)w * h * 3);
    EXPECT_EQ(ImvaraBitmap_readRGB(b, out.data(), 0, 0, w, h), 0);
    return out;
}

int worst(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size()) {
        // A size mismatch counts as worse than the largest byte difference, 255, so it fails each
        // tolerance used below.
        return 1000;
    }
    int m = 0;
    for (size_t i = 0; i < a.size(); i++) {
        m = std::max(m, abs(a[i] - b[i]));
    }
    return m;
}

} // namespace

TEST(Transform, AgainstPillowReduce)
{
    const int w = 480, h = 360;
    std::vector<uint8_t> px = randomBytes(w * h * 3, 71);
    TempDir dir;
    writeFile(dir.file("in.raw"), px.data(), px.size());
    ImvaraBitmap *src = ImvaraBitmap_createStatic(11, w, h, w * 3, px.data());
    // 480 and 360 divide evenly by all three factors (240 x 180, 160 x 120, 120 x 90), so each
    // output pixel averages a whole f x f block, as Pillow's reduce does.
    for (int f : {2, 3, 4}) {
        SCOPED_TRACE(f);
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setScaleMode(o, 3);
        ImvaraFormatOptions_setSize(o, w / f, h / f);
        ImvaraBitmap *dst = ImvaraBitmap_createRGB();
        // The result is 360 for every factor, so it follows the source rows and not the height of
        // the output.
        ASSERT_EQ(ImvaraBitmap_transform(dst, src, o), h);
        EXPECT_EQ(ImvaraBitmap_getWidth(dst), w / f);
        // Pillow rounds once; the pipeline truncates the horizontal average
        // and each running vertical merge, so three or four rows can lose 2.
        EXPECT_LE(worst(rgbPixels(dst), pillow(dir, w, h, "im.reduce(" + std::to_string(f) + ")")),
                  f == 2 ? 1 : 2);
        ImvaraBitmap_release(dst);
        ImvaraFormatOptions_release(o);
    }
    ImvaraBitmap_release(src);

    // Crop mode: the centre 200 x 200 of a 400 x 200 source, halved.
    std::vector<uint8_t> wide = randomBytes(400 * 200 * 3, 72);
    // Replaces the first picture in in.raw; both the crop check and the mirror check below read
    // this one.
    writeFile(dir.file("in.raw"), wide.data(), wide.size());
    ImvaraBitmap *ws = ImvaraBitmap_createStatic(11, 400, 200, 1200, wide.data());
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    // No scale mode is set, so this exercises the default. Covering 100 x 100 takes the larger
    // ratio, 100 / 200 = 0.5, which uses 200 source columns; centred, they start at (400 - 200) /
    // 2 = 100, hence Pillow's box 100..300.
    ImvaraFormatOptions_setSize(o, 100, 100);
    ImvaraBitmap *dst = ImvaraBitmap_createRGB();
    ASSERT_GE(ImvaraBitmap_transform(dst, ws, o), 0);
    EXPECT_LE(worst(rgbPixels(dst), pillow(dir, 400, 200, "im.crop((100,0,300,200)).reduce(2)")), 1);
    ImvaraBitmap_release(dst);
    ImvaraFormatOptions_release(o);

    // Mirror after the same scaling (through the pipeline directly).
    ImvaraBitmap *m = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(m, 200, 100);
    Transformer *t = Transformer_create();
    Transformer_setSizes(t, 400, 200, 200, 100);
    Transformer_setColormodes(t, 11, 11);
    Transformer_setMirror(t, 1);
    Transformer_setOutput(t, m, 0, 0);
    // Rows are pushed at source resolution: 200 pushes of 1200 bytes fill 100 output rows.
    for (int y = 0; y < 200; y++) {
        ASSERT_EQ(Transformer_pushRow(t, &wide[y * 1200]), 0);
    }
    // The transformer keeps its output bitmap locked until it is released, so it goes before the
    // pixels are read.
    Transformer_release(t);
    EXPECT_LE(worst(rgbPixels(m), pillow(dir, 400, 200, "ImageOps.mirror(im.reduce(2))")), 1);
    ImvaraBitmap_release(m);
    ImvaraBitmap_release(ws);
}

TEST(Transform, LetterboxedTensor)
{
    const int w = 600, h = 300;
    std::vector<uint8_t> px = randomBytes(w * h * 3, 73);
    TempDir dir;
    writeFile(dir.file("in.raw"), px.data(), px.size());
    ImvaraBitmap *src = ImvaraBitmap_createStatic(11, w, h, w * 3, px.data());
    // 600 x 300 fits into 300 x 300 at half size, giving a 300 x 150 picture with (300 - 150) / 2
    // = 75 rows of margin above and below.
    JovTensor *t = ImvaraBitmap_toTensor(src, 300, 300);
    ASSERT_TRUE(t);
    EXPECT_EQ(JovTensor_dimension(t, 0), 300u);
    EXPECT_EQ(JovTensor_dimension(t, 1), 300u);
    EXPECT_EQ(JovTensor_dimension(t, 2), 3u);
    std::vector<uint8_t> want = pillow(dir, w, h, "im.reduce(2)");
    // Stops here if Pillow failed, since the loop below indexes want without further checks.
    ASSERT_EQ(want.size(), 300u * 150 * 3);
    const float grey = 128.0f / 255.0f;
    for (int y = 0; y < 300; y++) {
        // The 1 is the number of indices that follow, so this is the start of row y; with 0
        // indices, as further down, it is the first element of the tensor.
        const float *row = (const float *)JovTensor_xdata(t, 1, y);
        for (int x = 0; x < 300; x++) {
            for (int c = 0; c < 3; c++) {
                float v = row[x * 3 + c];
                // Picture rows are 75 to 224: y = 75 compares with Pillow's row 0 and y = 224 with
                // its row 149.
                if (y < 75 || y >= 225) {
                    ASSERT_NEAR(v, grey, 1e-6) << y;
                } else {
                    // Allows one 8-bit step, the same tolerance as the other halvings, on the 0..1
                    // scale.
                    ASSERT_NEAR(v, want[((y - 75) * 300 + x) * 3 + c] / 255.0f, 1.0f / 255 + 1e-6);
                }
            }
        }
    }
    JovTensor_release(t);
    // With -1 for both sizes the tensor keeps the source size, and its first value is the first
    // source byte without any margin.
    JovTensor *direct = ImvaraBitmap_toTensor(src, -1, -1);
    ASSERT_TRUE(direct);
    EXPECT_EQ(JovTensor_dimension(direct, 1), 600u);
    EXPECT_FLOAT_EQ(*(const float *)JovTensor_xdata(direct, 0), px[0] / 255.0f);
    JovTensor_release(direct);
    EXPECT_EQ(ImvaraBitmap_toTensor(src, 0, 5), nullptr);
    ImvaraBitmap_release(src);
}

TEST(Transform, DecodeReportsGeometryAndMargins)
{
    ImvaraBitmap *src = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(src, 4, 2);
    ImvaraBitmap_fill(src, 0xFFFF0000u, 1);
    ImvaraBitmap *dst = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(dst, 4, 4);
    ImvaraBitmap_setBackground(dst, 0xFF00FF00u); // bytes 0, 255, 0, 255
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setScaleMode(o, 1);
    // With 0 the destination stays 4 x 4. The 4 x 2 picture already has the full width, so it
    // lands on rows 1 and 2 with one background row on each side.
    ImvaraFormatOptions_setResizeTarget(o, 0);
    ImvaraDecoderState *st = ImvaraDecoderState_create(o);
    ImvaraRectI D, S;
    ASSERT_EQ(ImvaraBitmap_decode(dst, src, st, &D, &S), 2);
    EXPECT_EQ(D.top, 1);
    EXPECT_EQ(D.height, 2);
    EXPECT_EQ(S.width, 4);
    uint8_t p[16 * 4];
    ImvaraBitmap_readRGBA(dst, p, 0, 0, 4, 4);
    // A row is 4 pixels of 4 bytes, so row 1 starts at byte 16 and row 3 at byte 48; the + 1 picks
    // green.
    EXPECT_EQ(p[1], 255); // margin above: background green
    EXPECT_EQ(p[4 * 4 + 0], 255); // picture: red
    EXPECT_EQ(p[3 * 16 + 1], 255); // margin below
    // A read-only destination learns the size only.
    ImvaraBitmap *none = ImvaraBitmap_createNone();
    ImvaraFormatOptions *r = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setSize(r, 8, 4);
    EXPECT_EQ(ImvaraBitmap_transform(none, src, r), 4);
    EXPECT_EQ(ImvaraBitmap_getWidth(none), 8);
    EXPECT_EQ(ImvaraBitmap_decode(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ImvaraBitmap_transform(nullptr, src, r), -1); // resize needs a destination
    for (ImvaraBitmap *b : {src, dst, none}) {
        ImvaraBitmap_release(b);
    }
    ImvaraDecoderState_release(st);
    ImvaraFormatOptions_release(o);
    ImvaraFormatOptions_release(r);
}
