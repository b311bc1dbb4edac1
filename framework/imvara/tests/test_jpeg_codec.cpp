/*
 * test_jpeg_codec.cpp -- the JPEG codec against libjpeg-turbo's own tools:
 * decodes bit-exact with djpeg (fast DCT, no smoothing) at full size and at
 * scales chosen inside the decoder, failures of broken input, encoding
 * checked by djpeg and ImageMagick's identify, the Exif orientation table
 * and transcoding.
 */
#include <gtest/gtest.h>

#include "imvara.h"
#include "imvara_test_util.h"
#include "codec_test_util.h"
#include "pixelpath.h"

#include <math.h>
#include <string.h>

#include <jovsal/buffer.h>

namespace {

/* The pixels of a binary PPM/PGM (P6 or P5) as RGB triples. */
bool readPnm(const std::string &path, int &w, int &h, std::vector<uint8_t> &rgb)
{
    std::vector<uint8_t> f = readFile(path);
    if (f.size() < 2 || f[0] != 'P') {
        return false;
    }
    int kind = f[1] - '0';
    size_t pos = 2;
    // Width, height and the maximum value. The third number is read only to get past it, and
    // samples are taken as one byte each.
    int vals[3];
    for (int i = 0; i < 3; i++) {
        while (pos < f.size() && isspace(f[pos])) {
            pos++;
        }
        int v = 0;
        while (pos < f.size() && isdigit(f[pos])) {
            v = v * 10 + (f[pos++] - '0');
        }
        vals[i] = v;
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would lose
    // pixel bytes that happen to look like whitespace.
    pos++;
    w = vals[0];
    h = vals[1];
    size_t n = (size_t)w * h;
    rgb.resize(n * 3);
    // The length is checked before copying, so a file cut short is reported as unreadable and
    // never read past its end.
    if (kind == 6 && f.size() >= pos + n * 3) {
        memcpy(rgb.data(), f.data() + pos, n * 3);
        return true;
    }
    if (kind == 5 && f.size() >= pos + n) {
        for (size_t i = 0; i < n; i++) {
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = f[pos + i];
        }
        return true;
    }
    return false;
}

/* Decodes bytes with the options into a fresh RGB bitmap; the result of
 * Imvara_decode. */
int decodeBytes(const std::vector<uint8_t> &bytes, ImvaraFormatOptions *o, int &w, int &h,
                std::vector<uint8_t> &rgb)
{
    // Mode 11 holds three bytes a pixel in the order R, G, B, the layout that readPnm also
    // delivers.
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    int r = Imvara_decode(b, s, o);
    Jstream_release(s);
    w = ImvaraBitmap_getWidth(b);
    h = ImvaraBitmap_getHeight(b);
    rgb.clear();
    // After a failed decode rgb stays empty, while w and h still tell the size the bitmap has.
    if (r >= 0 && w > 0 && h > 0 && ImvaraBitmap_lock(b) == 0) {
        const uint8_t *p = (const uint8_t *)ImvaraBitmap_getBuffer(b);
        int32_t pitch = ImvaraBitmap_getPitch(b);
        for (int y = 0; y < h; y++) {
            // Rows are copied one at a time because the pitch may be larger than the w * 3 bytes
            // of pixels.
            rgb.insert(rgb.end(), p + (size_t)y * pitch, p + (size_t)y * pitch + (size_t)w * 3);
        }
        ImvaraBitmap_unlock(b);
    }
    ImvaraBitmap_release(b);
    return r;
}

/* Encodes through Imvara_encode (the format the options name) into memory. */
std::vector<uint8_t> encodeBitmap(ImvaraBitmap *b, ImvaraFormatOptions *o, int &status)
{
    return encodeWith(Imvara_encode, b, o, status);
}

class JpegCodec : public ::testing::Test {
protected:
    static TempDir *dir;
    static std::string photo; /* 800 x 600, quality 90 */

    static void SetUpTestSuite()
    {
        // The pictures are made once for the suite. photo.ppm and smooth.ppm are used again by
        // later tests, as encoder input and as references, so no test may overwrite them.
        dir = new TempDir();
        photo = dir->file("photo.jpg");
        std::string ppm = dir->file("photo.ppm");
        ASSERT_EQ(run("convert -size 800x600 plasma:fractal -seed 7 +noise Gaussian -depth 8 '" + ppm +
                      "' 2>/dev/null"),
                  0);
        ASSERT_EQ(run("cjpeg -quality 90 '" + ppm + "' > '" + photo + "'"), 0);
        ASSERT_EQ(run("convert -size 400x300 plasma:fractal -seed 5 -blur 0x3 -depth 8 '" +
                      dir->file("smooth.ppm") + "' 2>/dev/null && cjpeg -quality 95 '" +
                      dir->file("smooth.ppm") + "' > '" + dir->file("smooth.jpg") + "'"),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }
};
TempDir *JpegCodec::dir;
std::string JpegCodec::photo;

TEST(JpegRegistry, OrderOfBuiltinNames)
{
    std::string names;
    ImvaraFormatRegistry *r = ImvaraFormatRegistry_get();
    for (ImvaraFormat *f = ImvaraFormatRegistry_first(r); f; f = ImvaraFormatRegistry_next(r, f)) {
        names += std::string(names.empty() ? "" : " ") + ImvaraFormat_getName(f);
    }
    // Only the first 40 characters, the length of the nine built-in names with their spaces, are
    // compared. Formats registered later in the same process may follow them.
    EXPECT_EQ(names.substr(0, 40), "jpeg sjpeg webp png spng bmp svg gif bpg");
    ImvaraFormat *j = ImvaraFormatRegistry_findByName("jpg");
    ASSERT_NE(j, nullptr);
    EXPECT_NE(ImvaraFormat_getDecode(j), nullptr);
    EXPECT_NE(ImvaraFormat_getEncode(j), nullptr);
    EXPECT_NE(ImvaraFormat_getTranscode(j), nullptr);
}

TEST(JpegProbe, ClaimsOnlyFFD8FF)
{
    struct {
        std::vector<uint8_t> bytes;
        int claimed;
    } cases[] = {{{0xFF, 0xD8, 0xFF}, 1}, {{0xFF, 0xD8, 0xFE}, 0}, {{0xFF, 0xD8}, 0}, {{}, 0}};
    for (auto &c : cases) {
        Jstream *s = Jstream_createMemory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ImvaraJpeg_probe(s), c.claimed);
        uint8_t again[3] = {0, 0, 0};
        // Only the claimed case has three bytes to read back; the two shorter inputs could not
        // fill the buffer.
        if (c.claimed) {
            EXPECT_EQ(Jstream_read(s, again, 3), 3); /* the bytes were put back */
        }
        Jstream_release(s);
    }
}

TEST_F(JpegCodec, DecodesLikeDjpegAtEveryChosenScale)
{
    std::vector<uint8_t> bytes = readFile(photo);
    // Each target is exactly what its scale makes of 800 x 600, for example 5/8 gives 500 x 375.
    // No resampling is needed after the decoder, so the pixels can be compared byte by byte.
    struct {
        int32_t w, h;
        int mode;
        const char *scale;
    } cases[] = {
        {0, 0, IMVARA_SCALE_NONE, "8/8"}, /* full size */
        {100, 75, IMVARA_SCALE_STRETCH, "1/8"}, /* k = 1 */
        {200, 150, IMVARA_SCALE_STRETCH, "2/8"}, /* k = 2 */
        {500, 375, IMVARA_SCALE_LETTERBOX, "5/8"}, /* k = 5 */
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.scale);
        ImvaraFormatOptions *o = sizedOptions(c.w, c.h, c.mode);
        int w, h;
        std::vector<uint8_t> got;
        ASSERT_GE(decodeBytes(bytes, o, w, h, got), 0);
        ImvaraFormatOptions_release(o);
        std::string ref = dir->file("ref.ppm");
        // The switches select the same fast DCT and plain upsampling that the codec uses when no
        // quality is set; with other choices the bytes would differ.
        ASSERT_EQ(run(std::string("djpeg -dct fast -nosmooth -scale ") + c.scale + " -ppm '" + photo +
                      "' > '" + ref + "'"),
                  0);
        int rw, rh;
        std::vector<uint8_t> want;
        ASSERT_TRUE(readPnm(ref, rw, rh, want));
        ASSERT_EQ(w, rw);
        ASSERT_EQ(h, rh);
        EXPECT_TRUE(got == want);
    }
}

TEST_F(JpegCodec, CropRowsMatchDjpeg)
{
    /* 800 x 600 into 250 x 100 in crop mode keeps the middle 240 rows;
     * k = 3 is the first with 250 <= 300 and 100 <= 90 false ... so k = 4:
     * 250 <= 400 and 100 <= 120; djpeg -scale 4/8 gives 400 x 300. */
    std::vector<uint8_t> bytes = readFile(photo);
    // The target is as wide as the picture at 4/8, so cropping removes rows only and whole rows
    // can be compared.
    ImvaraFormatOptions *o = sizedOptions(400, 120, IMVARA_SCALE_CROP);
    int w, h;
    std::vector<uint8_t> got;
    ASSERT_GE(decodeBytes(bytes, o, w, h, got), 0);
    ImvaraFormatOptions_release(o);
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 120);
    std::string ref = dir->file("crop.ppm");
    ASSERT_EQ(run("djpeg -dct fast -nosmooth -scale 4/8 -ppm '" + photo + "' > '" + ref + "'"), 0);
    int rw, rh;
    std::vector<uint8_t> want;
    ASSERT_TRUE(readPnm(ref, rw, rh, want));
    ASSERT_EQ(rw, 400);
    // (300 - 120) / 2 = 90, so rows 90 to 209 of the reference are the expected result.
    int top = (rh - 120) / 2;
    std::vector<uint8_t> rows(want.begin() + (size_t)top * rw * 3,
                              want.begin() + (size_t)(top + 120) * rw * 3);
    EXPECT_TRUE(got == rows);
}

TEST_F(JpegCodec, GreyscaleExpandsToEqualChannels)
{
    std::string grey = dir->file("grey.jpg");
    ASSERT_EQ(run("cjpeg -grayscale -quality 80 '" + dir->file("photo.ppm") + "' > '" + grey + "'"), 0);
    ImvaraFormatOptions *o = sizedOptions(0, 0, IMVARA_SCALE_NONE);
    int w, h;
    std::vector<uint8_t> got;
    ASSERT_GE(decodeBytes(readFile(grey), o, w, h, got), 0);
    ImvaraFormatOptions_release(o);
    std::string ref = dir->file("grey.pgm");
    // For a grey file djpeg writes a P5 picture, which readPnm expands to three equal channels,
    // the form expected of the decoder.
    ASSERT_EQ(run("djpeg -dct fast -nosmooth -pnm '" + grey + "' > '" + ref + "'"), 0);
    int rw, rh;
    std::vector<uint8_t> want;
    ASSERT_TRUE(readPnm(ref, rw, rh, want));
    ASSERT_EQ(w * h, rw * rh);
    EXPECT_TRUE(got == want);
}

TEST_F(JpegCodec, CmykMatchesImageMagickColours)
{
    std::string cmyk = dir->file("cmyk.jpg");
    std::string ref = dir->file("cmyk_ref.ppm");
    // The reference is read back from the CMYK file itself, so both sides start from the same
    // lossy data and only the colour conversion is compared.
    ASSERT_EQ(run("convert -size 160x120 gradient:red-blue -colorspace CMYK -quality 95 '" + cmyk +
                  "' && convert '" + cmyk + "' -colorspace sRGB -depth 8 '" + ref + "'"),
              0);
    ImvaraFormatOptions *o = sizedOptions(0, 0, IMVARA_SCALE_NONE);
    int w, h;
    std::vector<uint8_t> got;
    ASSERT_GE(decodeBytes(readFile(cmyk), o, w, h, got), 0);
    ImvaraFormatOptions_release(o);
    int rw, rh;
    std::vector<uint8_t> want;
    ASSERT_TRUE(readPnm(ref, rw, rh, want));
    ASSERT_EQ(w, rw);
    ASSERT_EQ(h, rh);
    double err = 0;
    for (size_t i = 0; i < got.size(); i++) {
        err += fabs((double)got[i] - want[i]);
    }
    // Two conversions from CMYK need not round alike, so the mean difference per channel may reach
    // 4 levels instead of having to be zero.
    EXPECT_LE(err / (double)got.size(), 4.0);
}

TEST_F(JpegCodec, BrokenInputFailsAndTruncatedLoads)
{
    std::vector<uint8_t> bytes = readFile(photo);
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)(bytes.size() * 6 / 10));
    std::vector<uint8_t> huge = bytes;
    /* The SOF marker's height and width become 60000. */
    for (size_t i = 0; i + 9 < huge.size(); i++) {
        // C0 and C2 mark the baseline and the progressive frame header. After the marker come two
        // length bytes and one precision byte, then the height at i + 5 and the width at i + 7,
        // high byte first; 0xEA60 is 60000.
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = huge[i + 7] = 0xEA;
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    }
    struct {
        const char *name;
        std::vector<uint8_t> data;
        bool ok;
    } cases[] = {
        {"cut at 60%", cut, true},    {"FF D8 FF", {0xFF, 0xD8, 0xFF}, false},
        {"empty", {}, false},         {"random", randomBytes(4096, 3), false},
        {"60000x60000", huge, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImvaraFormatOptions *o = sizedOptions(0, 0, IMVARA_SCALE_NONE);
        int w, h;
        std::vector<uint8_t> got;
        int r = decodeBytes(c.data, o, w, h, got);
        ImvaraFormatOptions_release(o);
        EXPECT_EQ(r >= 0, c.ok);
        if (c.ok) {
            // The truncated file keeps its full size, as its frame header is intact and only
            // picture data is lost.
            EXPECT_EQ(w, 800);
            EXPECT_EQ(h, 600);
        }
    }
}

TEST_F(JpegCodec, ProgressiveClaimOverTheByteLimitFailsSmall)
{
    /* A progressive file of a few KB whose frame header claims 8000 x
     * 8000: its coefficient buffers (about 190 MB) are over a 64 MB byte
     * limit, so the decode fails instead of allocating and zero-filling
     * them, even for a 16 x 16 result. */
    ASSERT_EQ(run("cjpeg -progressive -quality 80 '" + dir->file("smooth.ppm") + "' > '" +
                  dir->file("progressive.jpg") + "'"),
              0);
    std::vector<uint8_t> bytes = readFile(dir->file("progressive.jpg"));
    bool patched = false;
    for (size_t i = 0; i + 9 < bytes.size() && !patched; i++) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            // 0x1F40 is 8000, written high byte first into height and width.
            bytes[i + 5] = bytes[i + 7] = 0x1F;
            bytes[i + 6] = bytes[i + 8] = 0x40;
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    // The limit holds for the whole process, so it is saved and put back straight after the
    // decode. No ASSERT may be placed in between, since leaving early would keep the small limit
    // for later tests.
    const uint64_t limit = Imvara_getBitmapByteLimit();
    // 8000 x 8000 luma coefficients and two chroma planes of a quarter each are 96 million values
    // of two bytes, about 192 MB against this limit.
    Imvara_setBitmapByteLimit((uint64_t)64 << 20);
    ImvaraFormatOptions *o = sizedOptions(16, 16, IMVARA_SCALE_LETTERBOX);
    int w, h;
    std::vector<uint8_t> got;
    // The peak is reset before the current size is read, so the later peak belongs to the decode
    // and not to an earlier test.
    const bool measured = resetPeakResident();
    const int64_t before = statusKb("VmRSS:");
    const int r = decodeBytes(bytes, o, w, h, got);
    const int64_t peak = statusKb("VmHWM:");
    ImvaraFormatOptions_release(o);
    Imvara_setBitmapByteLimit(limit);
    EXPECT_EQ(r, -1);
    // The memory check needs both readings and means little under a sanitizer, which uses memory
    // of its own. The result was already checked above, so returning here loses only the
    // measurement.
    if (getenv("VORN_SANITIZER") || !measured || before < 0 || peak < 0) {
        return;
    }
    EXPECT_LT(peak - before, 64 * 1024) << "kB above the resident size before the decode";
}

TEST_F(JpegCodec, EncodeIsReadByDjpegAndIdentify)
{
    std::vector<uint8_t> bytes = readFile(dir->file("smooth.jpg"));
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ImvaraFormatOptions *o = sizedOptions(0, 0, IMVARA_SCALE_NONE);
    ASSERT_GE(Imvara_decode(b, s, o), 0);
    Jstream_release(s);
    int st;
    // With no options the encoder chooses for itself; the identify line below pins this to quality
    // 85, halved chroma and no progressive scans.
    std::vector<uint8_t> out = encodeBitmap(b, nullptr, st);
    ASSERT_EQ(st, 0);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_EQ(out[2], 0xFF);
    std::string saved = dir->file("saved.jpg");
    ASSERT_TRUE(writeFile(saved, out.data(), out.size()));
    EXPECT_EQ(capture("identify -format '%Q %[jpeg:sampling-factor] %[interlace]' '" + saved + "'"),
              "85 2x2,1x1,1x1 None");
    // compare prints its figure on the error stream, hence 2>&1, and null: throws away the
    // difference image.
    std::string psnr =
        capture("djpeg -ppm '" + saved + "' > '" + dir->file("back.ppm") + "' && compare -metric PSNR '" +
                dir->file("smooth.ppm") + "' '" + dir->file("back.ppm") + "' null: 2>&1");
    // Text that is not a number turns into 0 and so fails the bound; the message then shows what
    // the tools printed.
    EXPECT_GE(atof(psnr.c_str()), 30.0) << psnr;

    /* Quality 90 switches on optimised Huffman tables (a smaller file than
     * the same quantisation with the standard tables would give), 4:4:4
     * and progressive on request. */
    struct {
        // -1 leaves a setting at its default: the first row still gets 2x2 sampling and is not
        // progressive. identify names a progressive file JPEG in its interlace field.
        int quality, subsampling, progressive;
        const char *want;
    } cases[] = {{89, -1, -1, "89 2x2,1x1,1x1 None"},
                 {90, 0, -1, "90 1x1,1x1,1x1 None"},
                 {85, -1, 1, "85 2x2,1x1,1x1 JPEG"}};
    size_t size89 = 0, size90 = 0;
    for (auto &c : cases) {
        ImvaraFormatOptions *e = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setQuality(e, c.quality);
        ImvaraFormatOptions_setSubsampling(e, c.subsampling);
        ImvaraFormatOptions_setProgressive(e, c.progressive);
        std::vector<uint8_t> enc = encodeBitmap(b, e, st);
        ImvaraFormatOptions_release(e);
        ASSERT_EQ(st, 0);
        ASSERT_TRUE(writeFile(saved, enc.data(), enc.size()));
        EXPECT_EQ(capture("identify -format '%Q %[jpeg:sampling-factor] %[interlace]' '" + saved + "'"),
                  c.want);
        if (c.quality == 89) {
            size89 = enc.size();
        }
        if (c.quality == 90) {
            size90 = enc.size();
        }
    }
    EXPECT_GT(size89, 0u);
    EXPECT_GT(size90, 0u);
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(b);
}

TEST_F(JpegCodec, EncodeMatchesCjpegByteForByte)
{
    /* The same RGB pixels through cjpeg: quality 89 uses the standard
     * Huffman tables, quality 90 the optimised ones (cjpeg -optimize). */
    int w, h;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(readPnm(dir->file("smooth.ppm"), w, h, rgb));
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    ASSERT_EQ(ImvaraBitmap_resize(b, w, h), 0);
    ASSERT_EQ(ImvaraBitmap_lock(b), 0);
    uint8_t *p = (uint8_t *)ImvaraBitmap_getBuffer(b);
    for (int y = 0; y < h; y++) {
        // The source rows are packed at w * 3 bytes while the bitmap has its own pitch, so one
        // copy of the whole picture would only be right if the two agreed.
        memcpy(p + (size_t)y * ImvaraBitmap_getPitch(b), rgb.data() + (size_t)y * w * 3, (size_t)w * 3);
    }
    ImvaraBitmap_unlock(b);
    struct {
        int quality;
        const char *cjpeg;
    } cases[] = {{89, "-quality 89"}, {90, "-quality 90 -optimize"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.quality);
        ImvaraFormatOptions *e = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setQuality(e, c.quality);
        int st;
        std::vector<uint8_t> ours = encodeBitmap(b, e, st);
        ImvaraFormatOptions_release(e);
        ASSERT_EQ(st, 0);
        std::string ref = dir->file("cjpeg.jpg");
        ASSERT_EQ(run(std::string("cjpeg ") + c.cjpeg + " '" + dir->file("smooth.ppm") + "' > '" + ref + "'"),
                  0);
        // Whole files are compared, so headers, quantisation and Huffman tables must agree as well
        // as the picture data.
        EXPECT_TRUE(ours == readFile(ref));
    }
    ImvaraBitmap_release(b);
}

TEST_F(JpegCodec, FourBytePixelsEncodeAsTheirFlattenedColours)
{
    /* RGBA pixels (what every script image holds) give the bytes of the
     * three-byte image of their flattened colours, which match cjpeg above:
     * opaque rows go to the library as they are, rows with transparency are
     * flattened first. RGBX pixels (an opaque Tk photo) give the bytes of
     * their colours whatever their padding byte holds. (The other four-byte
     * modes come only from renderers the tests here cannot make.) */
    int w, h;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(readPnm(dir->file("smooth.ppm"), w, h, rgb));
    // Three different values, so a background applied with its channels swapped would show.
    const uint32_t bg[3] = {10, 200, 60};
    struct {
        int mode;
        bool alphaFirst, premul;
    } modes[] = {{1, false, false}, {5, false, false}};
    // Each round fills two bitmaps side by side: one with four-byte pixels, the other with the
    // colours that flattening them should give.
    for (auto &m : modes) {
        SCOPED_TRACE(m.mode);
        ImvaraBitmap *four = ImvaraBitmap_createMemory(m.mode);
        ImvaraBitmap *three = ImvaraBitmap_createMemory(11);
        ASSERT_EQ(ImvaraBitmap_resize(four, w, h), 0);
        ASSERT_EQ(ImvaraBitmap_resize(three, w, h), 0);
        ASSERT_EQ(ImvaraBitmap_lock(four), 0);
        ASSERT_EQ(ImvaraBitmap_lock(three), 0);
        for (int y = 0; y < h; y++) {
            uint8_t *q4 = (uint8_t *)ImvaraBitmap_getBuffer(four) + (size_t)y * ImvaraBitmap_getPitch(four);
            uint8_t *q3 = (uint8_t *)ImvaraBitmap_getBuffer(three) + (size_t)y * ImvaraBitmap_getPitch(three);
            for (int x = 0; x < w; x++) {
                /* Every third row is partly transparent (alpha 0 included). */
                uint32_t a = y % 3 == 1 ? (uint32_t)((x * 37 + y) % 256) : 255;
                const uint8_t *c = rgb.data() + ((size_t)y * w + x) * 3;
                uint8_t *p = q4 + 4 * x;
                p[m.alphaFirst ? 0 : 3] = (uint8_t)a;
                for (int i = 0; i < 3; i++) {
                    uint32_t col = m.premul ? c[i] * a / 255 : c[i];
                    p[(m.alphaFirst ? 1 : 0) + i] = (uint8_t)col;
                    // An opaque pixel, and any pixel of mode 5, keeps its colour, while alpha 0
                    // gives the background. In between the division truncates: colour 100 with
                    // alpha 51 over 10 is (100 * 51 + 10 * 204) / 255 = 28.
                    uint32_t v = a == 255 || m.mode == 5 ? col
                                 : a == 0                ? bg[i]
                                 : m.premul ? std::min<uint32_t>(255, (col * 255 + bg[i] * (255 - a)) / 255)
                                            : (col * a + bg[i] * (255 - a)) / 255;
                    q3[3 * x + i] = (uint8_t)v;
                }
            }
        }
        ImvaraBitmap_unlock(four);
        ImvaraBitmap_unlock(three);
        ImvaraFormatOptions *e = ImvaraFormatOptions_create();
        // Red goes into the low byte: 10, 200, 60 become 0x3CC80A.
        ImvaraFormatOptions_setBackground(e, bg[0] | bg[1] << 8 | bg[2] << 16);
        int st4, st3;
        // Both bitmaps are encoded with the same options, so a difference in the bytes can only
        // come from the pixels handed to the library.
        std::vector<uint8_t> ours = encodeBitmap(four, e, st4);
        std::vector<uint8_t> want = encodeBitmap(three, e, st3);
        ImvaraFormatOptions_release(e);
        ASSERT_EQ(st4, 0);
        ASSERT_EQ(st3, 0);
        EXPECT_TRUE(ours == want);
        ImvaraBitmap_release(four);
        ImvaraBitmap_release(three);
    }
}

TEST_F(JpegCodec, AlphaIsFlattenedOntoTheBackground)
{
    // White over the default background, which these values show to be black: alpha 128 gives 255
    // * 128 / 255 = 128.
    struct {
        uint8_t alpha;
        int grey;
    } cases[] = {{128, 128}, {0, 0}, {255, 255}};
    for (auto &c : cases) {
        ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
        // Every pixel is the same, so compression has no detail to lose and a tolerance of 4
        // levels is enough.
        ASSERT_EQ(ImvaraBitmap_resize(b, 16, 16), 0);
        ASSERT_EQ(ImvaraBitmap_lock(b), 0);
        uint8_t *p = (uint8_t *)ImvaraBitmap_getBuffer(b);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
                uint8_t *q = p + (size_t)y * ImvaraBitmap_getPitch(b) + 4 * x;
                q[0] = q[1] = q[2] = 255;
                q[3] = c.alpha;
            }
        }
        ImvaraBitmap_unlock(b);
        int st;
        std::vector<uint8_t> enc = encodeBitmap(b, nullptr, st);
        ImvaraBitmap_release(b);
        ASSERT_EQ(st, 0);
        std::string f = dir->file("alpha.jpg");
        ASSERT_TRUE(writeFile(f, enc.data(), enc.size()));
        ASSERT_EQ(run("djpeg -ppm '" + f + "' > '" + dir->file("alpha.ppm") + "'"), 0);
        int w, h;
        std::vector<uint8_t> px;
        ASSERT_TRUE(readPnm(dir->file("alpha.ppm"), w, h, px));
        for (uint8_t v : px) {
            ASSERT_NEAR(v, c.grey, 4);
        }
    }
}

TEST_F(JpegCodec, DecodeWithoutBitmapAnswersTheHeight)
{
    std::vector<uint8_t> bytes = readFile(photo);
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ImvaraDecoderState *state = ImvaraDecoderState_createDefault();
    // With a null bitmap the decoder only reports: the return value is the source height, and the
    // width is left in the decoder state.
    EXPECT_EQ(ImvaraJpeg_decode(s, nullptr, state), 600);
    EXPECT_EQ(ImvaraDecoderState_getSourceWidth(state), 800.0f);
    ImvaraDecoderState_release(state);
    Jstream_release(s);
}

TEST(JpegEncode, RefusingStreamFails)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    ASSERT_EQ(ImvaraBitmap_resize(b, 512, 512), 0);
    FILE *full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    Jstream *s = Jstream_createFile(full, 1);
    // Calls the codec directly, so the failure has to be noticed by the encoder itself and not by
    // the flush in Imvara_encode.
    EXPECT_EQ(ImvaraJpeg_encode(b, s, nullptr), -1);
    // The stream is released before the FILE it writes to is closed.
    Jstream_release(s);
    fclose(full);
    ImvaraBitmap_release(b);
}

std::vector<uint8_t> tiff(bool little, uint32_t ifd, uint16_t tag, uint16_t type, uint32_t count,
                          uint16_t value)
{
    // 8 bytes of header, 2 for the entry count, 12 for one entry and 4 for a zero link to the next
    // directory. The entry always sits at offset 8, so another value of ifd makes the header point
    // away from it.
    std::vector<uint8_t> t(26, 0);
    auto p16 = [&](size_t at, uint32_t v) {
        t[at] = little ? v & 0xFF : (v >> 8) & 0xFF;
        t[at + 1] = little ? (v >> 8) & 0xFF : v & 0xFF;
    };
    auto p32 = [&](size_t at, uint32_t v) {
        // Splits the value into halves and places the low one first for little-endian and last for
        // big-endian; 8 becomes 08 00 00 00 or 00 00 00 08.
        p16(at + (little ? 0 : 2), v & 0xFFFF);
        p16(at + (little ? 2 : 0), v >> 16);
    };
    t[0] = t[1] = little ? 'I' : 'M';
    p16(2, 42);
    p32(4, ifd);
    p16(8, 1);
    p16(10, tag);
    p16(12, type);
    p32(14, count);
    // A two-byte value sits at the start of the entry's four-byte value field in either byte
    // order.
    p16(18, value);
    return t;
}

TEST(JpegExif, OrientationTable)
{
    // Only tag 0x0112 with type 3 (SHORT), count 1 and a value from 1 to 8 is accepted; every
    // other row must answer 0. In the last two rows, adding 2 to the offset in 32 bits would wrap
    // to 1 and 0, which look like places inside the block.
    struct {
        const char *name;
        bool little;
        uint32_t ifd;
        uint16_t tag, type;
        uint32_t count;
        uint16_t value;
        int want;
    } cases[] = {
        {"LE 6", true, 8, 0x0112, 3, 1, 6, 6},
        {"BE 6", false, 8, 0x0112, 3, 1, 6, 6},
        {"LE 8", true, 8, 0x0112, 3, 1, 8, 8},
        {"value 9", true, 8, 0x0112, 3, 1, 9, 0},
        {"value 0xFFFF", false, 8, 0x0112, 3, 1, 0xFFFF, 0},
        {"type LONG", true, 8, 0x0112, 4, 1, 6, 0},
        {"count 2", true, 8, 0x0112, 3, 2, 6, 0},
        {"other tag", true, 8, 0x0100, 3, 1, 6, 0},
        {"offset past block", true, 30, 0x0112, 3, 1, 6, 0},
        {"offset 0xFFFFFFFF", true, 0xFFFFFFFFu, 0x0112, 3, 1, 6, 0},
        {"offset 0xFFFFFFFE", false, 0xFFFFFFFEu, 0x0112, 3, 1, 6, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> t = tiff(c.little, c.ifd, c.tag, c.type, c.count, c.value);
        EXPECT_EQ(ImvaraJpeg_readExifOrientation(t.data(), (int64_t)t.size()), c.want);
    }
    std::vector<uint8_t> t = tiff(true, 8, 0x0112, 3, 1, 6);
    // Seven bytes are less than the 8-byte TIFF header, so the answer must be 0 although the bytes
    // that are there are good.
    EXPECT_EQ(ImvaraJpeg_readExifOrientation(t.data(), 7), 0);
    t[0] = t[1] = 'X';
    EXPECT_EQ(ImvaraJpeg_readExifOrientation(t.data(), (int64_t)t.size()), 0);
}

TEST_F(JpegCodec, ExifOrientationReachesTheBitmap)
{
    std::string tagged = dir->file("tagged.jpg");
    // The -n switch makes exiftool take 6 as the raw tag value instead of a description in words.
    ASSERT_EQ(run("cp '" + photo + "' '" + tagged + "' && exiftool -q -overwrite_original -n " +
                  "-Orientation=6 '" + tagged + "'"),
              0);
    std::vector<uint8_t> bytes = readFile(tagged);
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ImvaraFormatOptions *o = sizedOptions(100, 75, IMVARA_SCALE_LETTERBOX);
    EXPECT_GE(Imvara_decode(b, s, o), 0);
    // The orientation is recorded on the bitmap even when the picture is scaled down while
    // decoding.
    EXPECT_EQ(ImvaraBitmap_getOrientation(b), 6);
    ImvaraFormatOptions_release(o);
    Jstream_release(s);
    ImvaraBitmap_release(b);
}

TEST_F(JpegCodec, TranscodeKeepsMarkersAndRotates)
{
    std::string marked = dir->file("marked.jpg");
    ASSERT_EQ(run("wrjpgcom -comment 'kept comment' '" + photo + "' > '" + marked + "'"), 0);
    std::vector<uint8_t> in = readFile(marked);
    // Modes -1 and 1 keep the comment marker and mode 0 drops it. The last row turns the picture
    // by 90, which swaps 800 x 600 to 600 x 800 and must still keep the comment.
    struct {
        int encoderMode;
        float angle;
        bool comment;
        const char *size;
    } cases[] = {{-1, 0, true, "800x600"},
                 {1, 0, true, "800x600"},
                 {0, 0, false, "800x600"},
                 {-1, 90, true, "600x800"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.encoderMode);
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setEncoderMode(o, c.encoderMode);
        ImvaraFormatOptions_setAngle(o, c.angle);
        ImvaraFormatOptions_setResizeTarget(o, 1);
        ImvaraFormatOptions_setAdjustMode(o, 2); /* the target turns with the picture */
        Jbuffer *buf = Jbuffer_create();
        Jstream *out = Jstream_createBuffer(buf);
        Jstream *src = Jstream_createMemory(in.data(), in.size());
        EXPECT_EQ(Imvara_transcode(src, out, o), 0);
        Jstream_release(src);
        // The output stream is released before its buffer is read, so that nothing it may still
        // hold back is missed.
        Jstream_release(out);
        size_t n = 0;
        // The bytes still belong to the buffer here, unlike after a detach, so they are written to
        // the file before the buffer is released.
        char *p = Jbuffer_get(buf, &n);
        std::string f = dir->file("trans.jpg");
        ASSERT_TRUE(writeFile(f, p, n));
        Jbuffer_release(buf);
        ImvaraFormatOptions_release(o);
        EXPECT_EQ(capture("rdjpgcom '" + f + "'").find("kept comment") != std::string::npos, c.comment);
        EXPECT_EQ(capture("identify -format '%wx%h' '" + f + "'"), c.size);
    }
}

/* The rows of a decode into a bitmap of the mode, with the accelerated
 * paths on or off; into a kept bitmap (decoded into once before) when
 * again is set. */
std::vector<uint8_t> decodeInto(const std::vector<uint8_t> &bytes, ImvaraFormatOptions *o, int mode,
                                bool fast, bool again)
{
    // This setting applies to the whole process. It is put back to the accelerated state after the
    // decodes, so other tests are not affected by a run with it off.
    imvara::setPixelPathLimits(-1, fast, fast ? 0 : 1);
    ImvaraBitmap *b = ImvaraBitmap_createMemory(mode);
    std::vector<uint8_t> rows;
    for (int k = 0; k < (again ? 2 : 1); k++) {
        Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
        int r = Imvara_decode(b, s, o);
        Jstream_release(s);
        if (r < 0) {
            // A failed decode leaves this one marker byte ahead of whatever rows the bitmap holds,
            // so a failure on one path cannot compare equal to a success on the other.
            rows.assign(1, 0xEE);
        }
    }
    imvara::setPixelPathLimits(-1, true, 0);
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    int bpp = ImvaraBitmap_getBytesPerPixel(b);
    if (w > 0 && h > 0 && ImvaraBitmap_lock(b) == 0) {
        const uint8_t *p = (const uint8_t *)ImvaraBitmap_getBuffer(b);
        int32_t pitch = ImvaraBitmap_getPitch(b);
        for (int y = 0; y < h; y++) {
            // Only the w * bpp pixel bytes of a row are kept; what lies between them and the pitch
            // is not part of the picture and could differ between the two paths.
            rows.insert(rows.end(), p + (size_t)y * pitch, p + (size_t)y * pitch + (size_t)w * bpp);
        }
        ImvaraBitmap_unlock(b);
    }
    ImvaraBitmap_release(b);
    return rows;
}

/* Whole-picture decodes that the library writes straight into the bitmap
 * (R G B A through its four-byte output, R G B rows as they come) give the
 * bytes of the row pipeline: every sampling, grey, progressive, odd sizes,
 * both DCT and upsampling choices, fresh and kept bitmaps, a truncated file,
 * and decodes that scale or crop (which keep the pipeline). */
TEST_F(JpegCodec, StraightDecodeEqualsThePipeline)
{
    // 333 and 217 are not multiples of 8, so the last blocks of each row and column are only
    // partly used, which the 800 x 600 photo shows far less.
    std::string odd = dir->file("odd.ppm");
    ASSERT_EQ(run("convert -size 333x217 plasma:fractal -seed 3 +noise Gaussian -depth 8 '" + odd +
                  "' 2>/dev/null"),
              0);
    const char *encodings[] = {"-sample 1x1",
                               "-sample 2x1",
                               "-sample 2x2",
                               "-sample 1x2",
                               "-grayscale",
                               "-progressive -sample 2x2",
                               "-quality 40 -sample 2x2 -optimize"};
    struct Decode {
        int quality; /* below 90: fast DCT, plain upsampling; 90: accurate, fancy */
        int32_t w, h;
        int scale;
    } decodes[] = {{-1, 0, 0, IMVARA_SCALE_NONE},
                   {90, 0, 0, IMVARA_SCALE_NONE},
                   {90, 200, 100, IMVARA_SCALE_LETTERBOX},
                   {-1, 150, 100, IMVARA_SCALE_CROP}};
    int n = 0;
    // Two sources, seven encodings, four decodes, two bitmap modes, fresh or kept, whole or
    // truncated: 448 comparisons in all.
    for (const char *source : {"photo.ppm", "odd.ppm"}) {
        for (const char *e : encodings) {
            std::string jpg = dir->file("straight" + std::to_string(n++) + ".jpg");
            ASSERT_EQ(run(std::string("cjpeg ") + e + " '" + dir->file(source) + "' > '" + jpg + "'"), 0);
            std::vector<uint8_t> bytes = readFile(jpg);
            // Two thirds of the file leaves the headers intact, so the decode starts normally and
            // runs out of data in the middle of the picture.
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)bytes.size() * 2 / 3);
            for (const Decode &d : decodes) {
                ImvaraFormatOptions *o = sizedOptions(d.w, d.h, d.scale);
                // A quality of -1 is not passed on, so the options keep their own default.
                if (d.quality > 0) {
                    ImvaraFormatOptions_setQuality(o, d.quality);
                }
                for (int mode : {1, 11}) {
                    for (bool again : {false, true}) {
                        for (const std::vector<uint8_t> *in : {&bytes, &cut}) {
                            SCOPED_TRACE(std::string(source) + " " + e + " quality " +
                                         std::to_string(d.quality) + " size " + std::to_string(d.w) +
                                         " mode " + std::to_string(mode) + (again ? " kept" : " fresh") +
                                         (in == &cut ? " truncated" : ""));
                            // The run with the accelerated paths off gives the reference, and the
                            // size check rules out a reference that is nothing but the failure
                            // marker.
                            std::vector<uint8_t> want = decodeInto(*in, o, mode, false, again);
                            ASSERT_GT(want.size(), 1u);
                            EXPECT_TRUE(decodeInto(*in, o, mode, true, again) == want);
                        }
                    }
                }
                ImvaraFormatOptions_release(o);
            }
        }
    }
}

} // namespace
