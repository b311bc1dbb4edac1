// The colour shader: neutral effects, saturation, brightness, contrast,
// temperatures, refused modes, overlays and tone curves.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <jovsal/stream.h>

#include <string.h>

namespace {

// Runs small pixel rows through a shader and compares the bytes with values worked out by hand.
// The usual path is to create a shader, add effects, overlays or curves, apply it to a row in
// place and release it; shade wraps that path for single effects. The log capture is shared at
// file scope, so a test calls newLog once to drop earlier text and again to read what its own call
// logged.
LogCapture logCapture("/tmp/imvara-shader-log-XXXXXX");

// Takes the pixels by value, so the caller's row stays unchanged and the shaded copy is returned.
// The pixel count is derived from the byte count: 300 bytes in mode 11 are 100 pixels, passed both
// as the run length and as the full width of a one-row image.
std::vector<uint8_t> shade(void (*setup)(ImvaraShader *), std::vector<uint8_t> px, int mode = 11)
{
    ImvaraShader *s = ImvaraShader_create();
    setup(s);
    int bpp = ImvaraColormode_getBytesPerPixel(mode);
    EXPECT_EQ(ImvaraShader_applyRow(s, px.data(), (int32_t)px.size() / bpp, mode, (int32_t)px.size() / bpp, 1,
                                    0, 0),
              0);
    ImvaraShader_release(s);
    return px;
}

} // namespace

TEST(Shader, ColourEffects)
{
    std::vector<uint8_t> px = randomBytes(300, 3);
    EXPECT_EQ(shade([](ImvaraShader *s) { ImvaraShader_colorEffect(s); }, px), px);
    // Zero saturation leaves the brightness alone: red weighs about 0.299, and 255 * 0.299 is 76.
    EXPECT_EQ(shade([](ImvaraShader *s) { ImvaraShader_saturation(s, 0); }, {255, 0, 0}),
              (std::vector<uint8_t>{76, 76, 76}));
    // Half brightness adds 127 to each channel, and 200 + 127 is held at 255 instead of wrapping
    // round.
    EXPECT_EQ(shade([](ImvaraShader *s) { ImvaraShader_brightness(s, 0.5f); }, {0, 100, 200}),
              (std::vector<uint8_t>{127, 227, 255}));
    // Contrast 0.5 halves the distance to the middle: 0 moves up to 64, 255 down to 191, and 128
    // stays.
    EXPECT_EQ(shade([](ImvaraShader *s) { ImvaraShader_contrast(s, 0.5f); }, {0, 255, 128}),
              (std::vector<uint8_t>{64, 191, 128}));
    // Colour effects leave alpha alone and follow the mode's channel order.
    EXPECT_EQ(shade([](ImvaraShader *s) { ImvaraShader_saturation(s, 0); }, {0, 0, 255, 9}, 2),
              (std::vector<uint8_t>{76, 76, 76, 9}));
    // Mode 3 keeps alpha in the first byte, so the 7 stays while the three colours after it rise.
    EXPECT_EQ(shade([](ImvaraShader *s) { ImvaraShader_brightness(s, 0.5f); }, {7, 0, 0, 0}, 3),
              (std::vector<uint8_t>{7, 127, 127, 127}));

    // Temperatures, with nothing on standard output.
    ImvaraShader *s = ImvaraShader_create();
    ImvaraShader_warmth(s, 0);
    ImvaraShaderEffect *e = ImvaraShader_colorEffect(s);
    ASSERT_TRUE(e);
    // Setting the warmth and then asking for the colour effect leaves one entry: both work on the
    // same effect.
    EXPECT_EQ(ImvaraShader_getEffectCount(s), 1);
    ImvaraShader_release(s);

    // One byte per pixel is refused with the logged message.
    logCapture.newLog();
    ImvaraShader *g = ImvaraShader_create();
    ImvaraShader_saturation(g, 0.5f);
    uint8_t grey[4] = {1, 2, 3, 4};
    EXPECT_EQ(ImvaraShader_applyRow(g, grey, 4, 13, 4, 1, 0, 0), -1);
    EXPECT_NE(logCapture.newLog().find("color pixel shader failed, bpp out of range: 1"), std::string::npos);
    ImvaraShader_release(g);
}

TEST(Shader, WarmthAndStdout)
{
    // The temperature goes to the debug log, never to standard output: run
    // the effect with standard output redirected to a file and read it.
    fflush(stdout);
    // mkstemp replaces the X characters with the chosen name, so this has to be a writable array,
    // and path names the real file afterwards.
    char path[] = "/tmp/imvara-stdout-XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    ImvaraShader *s = ImvaraShader_create();
    ImvaraShader_warmth(s, -1);
    ImvaraShader_warmth(s, 1);
    ImvaraShader_temperature(s, 0);
    uint8_t px[3] = {200, 200, 200};
    ImvaraShader_applyRow(s, px, 1, 11, 1, 1, 0, 0);
    // Flushed while descriptor 1 is still the file, so that buffered output is caught there.
    // Standard output is restored before the check, which lets a failure message reach the
    // terminal.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    EXPECT_EQ(readFile(path).size(), 0u);
    unlink(path);
    ImvaraShader_release(s);
}

TEST(Shader, OverlaysAndCurves)
{
    // An overlay of height 5 on 9 rows uses rows 0,0,1,1,2,2,3,3,4.
    ImvaraBitmap *ov = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(ov, 1, 5);
    for (int y = 0; y < 5; y++) {
        const uint8_t p[4] = {(uint8_t)(y * 10), 0, 0, 255};
        ImvaraBitmap_writeRGBABlock(ov, p, 0, y, 1, 1, 1);
    }
    ImvaraShader *s = ImvaraShader_create();
    ASSERT_EQ(ImvaraShader_addOverlay(s, ov, 1), 0);
    EXPECT_EQ(ImvaraShader_getOverlayCount(s), 1);
    // Row i of 9 uses overlay row i * 5 / 9 in whole numbers: row 3 gives 15 / 9 = 1 and row 8
    // gives 40 / 9 = 4.
    const int want[9] = {0, 0, 1, 1, 2, 2, 3, 3, 4};
    for (int i = 0; i < 9; i++) {
        uint8_t row[4] = {99, 99, 99, 99};
        ASSERT_EQ(ImvaraShader_applyRow(s, row, 1, 1, 1, 9, 0, i), 0);
        EXPECT_EQ(row[0], want[i] * 10) << i;
    }
    ImvaraShader_release(s);
    ImvaraBitmap_release(ov);

    // Curves: 768 bytes apply, 700 bytes are refused.
    std::vector<uint8_t> curves(768);
    for (int i = 0; i < 256; i++) {
        // Three tables of 256 bytes, one per channel: the first inverts, the second changes
        // nothing, the third is constant. So 10, 20, 30 become 245, 20, 7.
        curves[i] = (uint8_t)(255 - i);
        curves[256 + i] = (uint8_t)i;
        curves[512 + i] = 7;
    }
    ImvaraShader *c = ImvaraShader_create();
    Jstream *full = Jstream_createMemory(curves.data(), 768);
    EXPECT_EQ(ImvaraShader_loadCurves(c, full), 0);
    Jstream_release(full);
    uint8_t px[3] = {10, 20, 30};
    ASSERT_EQ(ImvaraShader_applyRow(c, px, 1, 11, 1, 1, 0, 0), 0);
    EXPECT_EQ(px[0], 245);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 7);
    Jstream *shortStream = Jstream_createMemory(curves.data(), 700);
    EXPECT_EQ(ImvaraShader_loadCurves(c, shortStream), -1);
    Jstream_release(shortStream);
    // The count is still 1, so the refused stream added no effect beside the curves loaded before.
    EXPECT_EQ(ImvaraShader_getEffectCount(c), 1);

    // A whole bitmap.
    ImvaraBitmap *b = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(b, 2, 2);
    ASSERT_EQ(ImvaraShader_applyToBitmap(b, c), 0);
    uint8_t q[3];
    ImvaraBitmap_readRGB(b, q, 1, 1, 1, 1);
    // The last pixel is read, so the run has to reach the end of the last row. Its first channel
    // was 0 and the inverting curve makes it 255.
    EXPECT_EQ(q[0], 255);
    ImvaraBitmap_release(b);
    ImvaraShader_release(c);
}
