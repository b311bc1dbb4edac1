/*
 * test_bmp_codec.cpp -- the BMP reader and writer against PIL and
 * ImageMagick: every depth, RLE8, 5-6-5 bit fields, alpha and top-down files
 * decode to PIL's RGBA; RLE goes through the same scaling as other files;
 * hand-made headers cover the refusals, the core form and bad indices; the
 * writer's layout is checked byte by byte and read back by PIL and identify.
 * Saving into /dev/full fails for every encoder and leaves the bitmap alone.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"

#include <jovsal/log.h>

namespace {

LogCapture logCapture("/tmp/imvara-bmp-log-XXXXXX");

// The 45-pixel width makes row padding matter: a 24-bit row has 135 bytes and is stored in 136.
// rle8_twin.bmp is made from rle8.bmp itself, so the two hold the same colours and differ only in
// how they are stored.
const char *kMakeFixtures = R"PY(
from PIL import Image
import numpy as np, subprocess, struct
w, h = 45, 21
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([x * 5, y * 12, (x * y) % 256], -1).astype('uint8')
a = ((x * 7 + y * 3) % 256).astype('uint8')
Image.fromarray(rgb).save('rgb.png')
Image.fromarray(np.dstack([rgb, a])).save('rgba.png')
Image.fromarray(rgb[:, :, 0] > 100).save('bits1.bmp')
Image.fromarray(rgb).quantize(200).save('bits8.bmp')
Image.fromarray(rgb).save('bits24.bmp')
def magick(*args):
    subprocess.check_call(['convert'] + list(args))
magick('rgb.png', '-colors', '16', '-type', 'Palette', 'BMP3:bits4.bmp')
magick('rgb.png', '-colors', '64', '-type', 'Palette', '-compress', 'RLE', 'BMP3:rle8.bmp')
magick('rle8.bmp', '-type', 'TrueColor', 'BMP3:rle8_twin.bmp')
magick('rgb.png', '-define', 'bmp:subtype=RGB565', 'rgb565.bmp')
magick('rgba.png', 'BMP:bits32.bmp')
# top-down: the 24-bit file with its rows reversed and the height negated
b = bytearray(open('bits24.bmp', 'rb').read())
off = struct.unpack_from('<I', b, 10)[0]
row = (w * 3 + 3) // 4 * 4
rows = [b[off + i * row: off + (i + 1) * row] for i in range(h)]
b[off:] = b''.join(reversed(rows))
struct.pack_into('<i', b, 22, -h)
open('topdown.bmp', 'wb').write(b)
)PY";

/* A hand-made BMP: header size 12, 40 or larger, masks when given. */
struct BmpSpec {
    // The defaults describe an uncompressed 8-bit picture of 4 x 2 pixels, and each test case
    // changes only the fields it is about.
    uint32_t headerSize = 40;
    int32_t width = 4, height = 2;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    // Written only for headers of 52 bytes or more; smaller ones have no room for them.
    uint32_t masks[3] = {0, 0, 0};
    std::vector<uint8_t> palette; /* B, G, R, 0 quads (B, G, R for size 12) */
    std::vector<uint8_t> pixels;
    int64_t dataOffset = -1; /* -1: right after the palette */
    uint32_t reserved = 0;
};

// Lays out the file header, info header, palette, filler up to the data offset, and pixels.
// Nothing is checked, because several cases need a header that contradicts its contents.
std::vector<uint8_t> makeBmp(const BmpSpec &s)
{
    std::vector<uint8_t> f(14 + s.headerSize, 0);
    // BMP numbers are stored low byte first, whatever the byte order of the machine running the
    // test.
    auto p32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            f[at + i] = (uint8_t)(v >> (8 * i));
        }
    };
    auto p16 = [&](size_t at, uint32_t v) {
        f[at] = (uint8_t)v;
        f[at + 1] = (uint8_t)(v >> 8);
    };
    f[0] = 'B';
    f[1] = 'M';
    p32(6, s.reserved);
    uint32_t offset =
        s.dataOffset >= 0 ? (uint32_t)s.dataOffset : (uint32_t)(14 + s.headerSize + s.palette.size());
    p32(10, offset);
    p32(14, s.headerSize);
    // The 12-byte form has 16-bit sizes and no fields for compression or colour count, so those
    // members of the spec have no effect.
    if (s.headerSize == 12) {
        p16(18, (uint32_t)s.width);
        p16(20, (uint32_t)s.height);
        p16(22, 1);
        p16(24, s.bits);
    } else {
        p32(18, (uint32_t)s.width);
        p32(22, (uint32_t)s.height);
        p16(26, 1);
        p16(28, s.bits);
        p32(30, s.compression);
        p32(46, s.colorsUsed);
        // The masks take bytes 54 to 65, and 14 + 52 = 66 is the first size that holds them.
        if (s.headerSize >= 52) {
            for (int i = 0; i < 3; i++) {
                p32(54 + 4 * i, s.masks[i]);
            }
        }
    }
    f.insert(f.end(), s.palette.begin(), s.palette.end());
    // Pads up to the data offset but never shortens: an offset that points into the palette leaves
    // the palette whole, with the pixels after it.
    f.resize(std::max<size_t>(f.size(), offset), 0);
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    // Comes last because the file size is known only now.
    p32(2, (uint32_t)f.size());
    return f;
}

// Takes colours as 0xRRGGBB and stores the low byte first: 0x0000FF becomes FF 00 00 00, which is
// blue in the file's B, G, R order.
std::vector<uint8_t> quads(std::initializer_list<uint32_t> rgbs)
{
    std::vector<uint8_t> q;
    for (uint32_t c : rgbs) {
        q.insert(q.end(), {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), 0});
    }
    return q;
}

// Passes itself as the template argument, so the base can reach the static fixtureScript() without
// a virtual call.
class BmpCodec : public PythonFixtureSuite<BmpCodec> {
public:
    static const char *fixtureScript() { return kMakeFixtures; }
};

TEST_F(BmpCodec, FilesDecodeLikePil)
{
    struct {
        const char *file;
        int bits, compression;
    } cases[] = {
        {"bits1.bmp", 1, 0}, {"bits4.bmp", 4, 0},   {"bits8.bmp", 8, 0},   {"bits24.bmp", 24, 0},
        {"rle8.bmp", 8, 1},  {"rgb565.bmp", 16, 3}, {"bits32.bmp", 32, 3}, {"topdown.bmp", 24, 0},
    };
    std::vector<std::string> paths;
    for (auto &c : cases) {
        paths.push_back(dir->file(c.file));
    }
    ASSERT_TRUE(pilRGBAMany(paths));
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> b = readFile(dir->file(c.file));
        // Makes sure that both headers are there before bytes 28 and 30 are read.
        ASSERT_GT(b.size(), 54u);
        // Byte 28 is the depth and byte 30 the compression: 0 for none, 1 for RLE8, 3 for bit
        // fields. This proves that the tools wrote the kind of file the case is meant to cover.
        EXPECT_EQ(b[28], c.bits);
        EXPECT_EQ(b[30], c.compression);
        Picture got = decodeWith(b, nullptr);
        ASSERT_EQ(got.result, 0);
        int w, h;
        std::vector<uint8_t> want = pilRGBAOf(dir->file(c.file), w, h);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        /* 5-6-5 channels are shifted up; PIL repeats their top bits below. */
        if (c.bits == 16) {
            for (size_t i = 0; i < want.size(); i++) {
                // i & 3 picks the channel: red and blue keep their top 5 bits, green its top 6,
                // and alpha stays whole. A full red of 255 from PIL becomes 248.
                want[i] &= (i & 3) == 1 ? 0xFC : (i & 3) == 3 ? 0xFF : 0xF8;
            }
        }
        EXPECT_EQ(maxDiff(got.rgba, want), 0);
    }
}

TEST_F(BmpCodec, RleScalesLikeItsTwin)
{
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    // Narrower than the 45-pixel source, so both decodes have to scale down.
    ImvaraFormatOptions_setMaxWidth(o, 32);
    ImvaraFormatOptions_setScaleMode(o, IMVARA_SCALE_LETTERBOX);
    Picture rle = decodeWith(readFile(dir->file("rle8.bmp")), o);
    Picture twin = decodeWith(readFile(dir->file("rle8_twin.bmp")), o);
    // Released only here because both decodes use the same options.
    ImvaraFormatOptions_release(o);
    ASSERT_EQ(rle.result, 0);
    ASSERT_EQ(rle.width, 32);
    EXPECT_EQ(rle.height, twin.height);
    // The sources hold the same pixels, so a larger difference would mean that run-length files
    // take another way through the scaler.
    EXPECT_LE(maxDiff(rle.rgba, twin.rgba), 2);
}

TEST(BmpHeaders, ProbeAndLayouts)
{
    // Returns the raw probe result, 1 for a BMP and 0 otherwise. The stream is made over b's
    // bytes, so it is released while b is still alive.
    auto probe = [](const std::vector<uint8_t> &b) {
        Jstream *s = Jstream_createMemory(b.data(), b.size());
        int r = ImvaraBmp_probe(s);
        Jstream_release(s);
        return r;
    };
    BmpSpec plain;
    // At this depth two pixels take 6 bytes, and each stored row is padded to 8.
    plain.bits = 24;
    plain.width = 2;
    plain.height = 2;
    /* stored rows: first (bottom) red, green; second (top) blue, white */
    plain.pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    EXPECT_EQ(probe(makeBmp(plain)), 1);
    BmpSpec reserved = plain;
    reserved.reserved = 1;
    EXPECT_EQ(probe(makeBmp(reserved)), 0);
    BmpSpec farData = plain;
    // The probe also looks at how far away the pixel data claims to start, and this offset is too
    // large for it.
    farData.dataOffset = 65536;
    EXPECT_EQ(probe(makeBmp(farData)), 0);

    Picture up = decodeWith(makeBmp(plain), nullptr);
    ASSERT_EQ(up.result, 0);
    // The picture starts with the second stored row, blue and white, because a positive height
    // means that the bottom row is stored first.
    const uint8_t bottomUp[16] = {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(memcmp(up.rgba.data(), bottomUp, 16), 0);
    BmpSpec down = plain;
    // The same bytes with a negative height: now the first stored row, red and green, is the top
    // one.
    down.height = -2;
    Picture top = decodeWith(makeBmp(down), nullptr);
    ASSERT_EQ(top.result, 0);
    const uint8_t topDown[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(memcmp(top.rgba.data(), topDown, 16), 0);

    struct {
        const char *label;
        BmpSpec spec;
        std::vector<uint8_t> rgba; /* empty: the decode fails */
    } cases[] = {
        /* the 12-byte core form: 16-bit sizes, 3-byte palette entries */
        {"core header",
         [] {
             BmpSpec s;
             s.headerSize = 12;
             s.bits = 1;
             s.width = 2;
             s.height = 1;
             s.palette = {0, 0, 0, 255, 0, 0};
             // The highest bit is the leftmost pixel, so 0x80 gives index 1 (blue) and then index
             // 0 (black). The other three bytes pad the row.
             s.pixels = {0x80, 0, 0, 0};
             return s;
         }(),
         {0, 0, 255, 255, 0, 0, 0, 255}},
        /* 5-6-5 bit fields: green shifted by 2, red and blue by 3 */
        {"565",
         [] {
             BmpSpec s;
             s.headerSize = 56;
             s.bits = 16;
             s.compression = 3;
             s.width = 2;
             s.height = 1;
             s.masks[0] = 0xF800;
             s.masks[1] = 0x07E0;
             s.masks[2] = 0x001F;
             // Read low byte first, the pixels are 0xF81F, full red and blue, and 0x07E0, full
             // green. Full values become 248 and 252, because the freed low bits stay 0.
             s.pixels = {0x1F, 0xF8, 0xE0, 0x07};
             return s;
         }(),
         {255 - 7, 0, 248, 255, 0, 252, 0, 255}},
        /* a 16-bit mask is shifted down, a zero mask gives 0 */
        {"masks 0xFFFF/0",
         [] {
             BmpSpec s;
             s.headerSize = 56;
             s.bits = 16;
             s.compression = 3;
             s.width = 1;
             s.height = 1;
             s.masks[0] = 0xFFFF;
             // The pixel is 0xAB34. Red covers all 16 bits and keeps the upper 8, 0xAB; green and
             // blue have zero masks.
             s.pixels = {0x34, 0xAB, 0, 0};
             return s;
         }(),
         {0xAB, 0, 0, 255}},
        /* indices beyond a 2-entry palette are black */
        {"short palette",
         [] {
             BmpSpec s;
             s.colorsUsed = 2;
             s.width = 3;
             s.height = 1;
             s.palette = quads({0x0000FF, 0x00FF00});
             // Index 1 is green and index 0 is blue. Index 200 is past the two entries and decodes
             // as black instead of failing; the last byte is padding.
             s.pixels = {1, 200, 0, 0};
             return s;
         }(),
         {0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255}},
        /* 32 bits: the fourth byte is alpha, even when all 0 */
        {"32-bit alpha 0",
         [] {
             BmpSpec s;
             s.bits = 32;
             s.width = 1;
             s.height = 1;
             s.pixels = {10, 20, 30, 0};
             return s;
         }(),
         {30, 20, 10, 0}},
        /* RLE4 with a delta and an absolute run */
        {"rle4",
         [] {
             BmpSpec s;
             s.bits = 4;
             s.compression = 2;
             s.width = 6;
             s.height = 2;
             s.colorsUsed = 3;
             s.palette = quads({0x000000, 0xFF0000, 0x0000FF});
             // The run 3, 0x12 alternates indices 1, 2, 1 on the bottom row. The delta moves 1
             // right and 1 up, to x = 4. The absolute run holds 2, 1, 2, but the row ends after x
             // = 5, so its third pixel is dropped. Pixels never written stay fully transparent,
             // unlike index 0, which is opaque black.
             s.pixels = {3, 0x12, 0, 2, 1, 1, 0, 3, 0x21, 0x20, 0, 1};
             return s;
         }(),
         {0,   0, 0, 0,   0, 0, 0,   0,   0,   0, 0, 0,   0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255,
          255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0, 0, 0}},
        {"header size 39",
         [] {
             BmpSpec s;
             s.headerSize = 39;
             return s;
         }(),
         {}},
        {"bit fields in 40 bytes",
         [] {
             BmpSpec s;
             // Compression 3 needs channel masks, and a 40-byte header ends before the place where
             // makeBmp would write them.
             s.bits = 16;
             s.compression = 3;
             return s;
         }(),
         {}},
        {"zero width",
         [] {
             BmpSpec s;
             s.width = 0;
             return s;
         }(),
         {}},
        {"data inside the palette",
         [] {
             BmpSpec s;
             s.colorsUsed = 2;
             s.palette = quads({0, 0});
             // The two palette entries take bytes 54 to 61, so 60 points into the second one.
             s.dataOffset = 60;
             return s;
         }(),
         {}},
        {"short rows",
         [] {
             BmpSpec s;
             s.bits = 24;
             // A row of four 24-bit pixels needs 12 bytes, and only 3 are there.
             s.pixels = {1, 2, 3};
             return s;
         }(),
         {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        Picture p = decodeWith(makeBmp(c.spec), nullptr);
        // An empty expectation stands for a refused file; there are no pixels to compare.
        if (c.rgba.empty()) {
            EXPECT_EQ(p.result, -1);
            continue;
        }
        ASSERT_EQ(p.result, 0);
        EXPECT_TRUE(p.rgba == c.rgba) << maxDiff(p.rgba, c.rgba);
    }
}

TEST(BmpRle, LargePictureHoldsOneRowBesideItsBitmap)
{
    /* A 4000 x 4000 run-length file of a few hundred bytes: three striped
     * rows from the bottom (runs of 250, colours alternating), a delta 10
     * right and 100 rows up, 200 pixels of colour 1, end of bitmap. */
    const int32_t w = 4000, h = 4000;
    BmpSpec s;
    s.compression = 1;
    s.width = w;
    s.height = h;
    s.colorsUsed = 2;
    // Index 0 is red and index 1 is blue.
    s.palette = quads({0xFF0000, 0x0000FF});
    for (int row = 0; row < 3; row++) {
        // 16 runs of 250 fill the 4000 pixels exactly. Adding the row number makes the second row
        // start with blue, so a mix-up of rows shows.
        for (int run = 0; run < 16; run++) {
            s.pixels.insert(s.pixels.end(), {250, (uint8_t)((run + row) & 1)});
        }
        s.pixels.insert(s.pixels.end(), {0, 0});
    }
    // In order: delta (10, 100), a run of 200 pixels of index 1, end of bitmap.
    s.pixels.insert(s.pixels.end(), {0, 2, 10, 100, 200, 1, 0, 1});
    std::vector<uint8_t> file = makeBmp(s);

    ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
    Jstream *stream = Jstream_createMemory(file.data(), file.size());
    // The peak is reset after the bitmap object, file and stream exist, so they belong to the
    // starting level and the difference measures the decode alone.
    const bool measured = resetPeakResident();
    const int64_t before = statusKb("VmRSS:");
    const int r = Imvara_decode(b, stream, nullptr);
    const int64_t peak = statusKb("VmHWM:");
    Jstream_release(stream);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(ImvaraBitmap_getWidth(b), w);
    ASSERT_EQ(ImvaraBitmap_getHeight(b), h);
    const uint32_t red = 0xFF0000FF, blue = 0x0000FFFF, none = 0;
    // After three ends of line the position is at y = 3996, and 100 rows further up is 3896.
    const int32_t delta = h - 1 - 3 - 100; /* the row the delta lands on */
    struct {
        // Kept so that a failure names the table row it came from.
        int line;
        int32_t x, y;
        uint32_t rgba;
    } pixels[] = {
        {__LINE__, 0, h - 1, red},        {__LINE__, 250, h - 1, blue},
        {__LINE__, 3999, h - 1, blue},    {__LINE__, 0, h - 2, blue},
        {__LINE__, 0, h - 3, red},        {__LINE__, 0, h - 4, none}, /* after the last end of line */
        {__LINE__, 500, delta + 1, none}, /* skipped by the delta */
        {__LINE__, 9, delta, none},       {__LINE__, 10, delta, blue},
        {__LINE__, 209, delta, blue},     {__LINE__, 210, delta, none},
        {__LINE__, 0, 0, none}, /* above the end of bitmap */
    };
    for (const auto &p : pixels) {
        uint8_t px[4];
        ASSERT_GE(ImvaraBitmap_readRGBA(b, px, p.x, p.y, 1, 1), 0) << "line " << p.line;
        // Packs the four bytes as 0xRRGGBBAA, the form used by red and blue above.
        EXPECT_EQ((uint32_t)px[0] << 24 | px[1] << 16 | px[2] << 8 | px[3], p.rgba) << "line " << p.line;
    }
    ImvaraBitmap_release(b);
    /* The bitmap takes 62.5 MB; a full-size work area beside it would
     * double the peak. ASan's quarantine holds freed memory: no bound. */
    if (getenv("VORN_SANITIZER") || !measured || before < 0 || peak < 0) {
        // The pixel checks have already run; only the memory bound is skipped.
        return;
    }
    // The pixels take 62500 kB and the bound is 98304 kB. A second buffer of the same size would
    // bring the rise to 125000 kB, well over it.
    EXPECT_LT(peak - before, 96 * 1024) << "kB above the resident size before the decode";
}

TEST(BmpHeaders, LoggedFailures)
{
    // Lets the decoder's messages through to the log whatever their level. It is not set back
    // afterwards.
    JovLog_setPriority(JOVLOG_DEBUG);
    struct {
        BmpSpec spec;
        const char *line;
    } cases[] = {
        {[] {
             BmpSpec s;
             s.compression = 1;
             s.colorsUsed = 2;
             s.palette = quads({0, 0xFFFFFF});
             // A run of 2 pixels with index 5, while the palette has two entries. In run-length
             // data this stops the decode, whereas the uncompressed "short palette" case above
             // gives black.
             s.pixels = {2, 5, 0, 1};
             return s;
         }(),
         "Color index overflow (in 8bpp)"},
        {[] {
             BmpSpec s;
             s.bits = 24;
             s.compression = 1;
             s.pixels = {0, 1};
             return s;
         }(),
         "Unsupported depth 24 in RLE mode (should be 4 or 8)"},
        {[] {
             BmpSpec s;
             s.compression = 1;
             s.colorsUsed = 2;
             s.palette = quads({0, 0xFFFFFF});
             // One run and an end of line, then the data stops without an end of bitmap.
             s.pixels = {2, 1, 0, 0};
             return s;
         }(),
         "Unexpected EOF looking for RLE chunk"},
        {[] {
             BmpSpec s;
             s.colorsUsed = 2;
             s.palette = quads({0, 0xFFFFFF});
             // Enough for the first of two 4-pixel rows, so the message names y=1.
             s.pixels = {1, 1, 1, 1};
             return s;
         }(),
         "Unexpected EOF in 8bpp scanline (y=1)"},
        {[] {
             BmpSpec s;
             s.bits = 7;
             s.colorsUsed = 2;
             s.palette = quads({0, 0});
             return s;
         }(),
         "Unsupported depth 7"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Drops earlier lines, so that a match can only come from this case's decode.
        logCapture.newLog();
        EXPECT_EQ(decodeWith(makeBmp(c.spec), nullptr).result, -1);
        EXPECT_NE(logCapture.newLog().find(c.line), std::string::npos);
    }
}

TEST_F(BmpCodec, WriterLayoutAndReadBack)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(11);
    ImvaraBitmap_resize(b, 3, 1);
    const uint8_t rgb[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ImvaraBitmap_writeRGBBlock(b, rgb, 0, 0, 3, 1);
    int status;
    std::vector<uint8_t> f = encodeAs("bmp", b, nullptr, status);
    ASSERT_EQ(status, 0);
    // 54 bytes of headers plus one row: 3 pixels take 9 bytes, padded to 12.
    ASSERT_EQ(f.size(), 66u);
    auto u32 = [&](size_t at) {
        return (uint32_t)f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
    };
    EXPECT_EQ(u32(2), 66u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(34), 12u); /* one 12-byte row */
    EXPECT_EQ(u32(38), 2925u);
    EXPECT_EQ(u32(42), 2925u);
    // Each pixel is stored blue first, and the three padding bytes are 0.
    const uint8_t row[12] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
    EXPECT_EQ(memcmp(&f[54], row, 12), 0);
    ImvaraBitmap_release(b);

    for (int mode : {11, 1, 13}) {
        SCOPED_TRACE(mode);
        ImvaraBitmap *p = patternBitmap(mode, 23, 9);
        std::vector<uint8_t> out = encodeAs("bmp", p, nullptr, status);
        ASSERT_EQ(status, 0);
        // Mode 13 is written with 8 bits and a palette, the others with 24 bits. The alpha of mode
        // 1 is therefore lost, which is why the expected picture below is opaque.
        EXPECT_EQ(out[28], mode == 13 ? 8 : 24);
        std::string path = dir->file("out.bmp");
        ASSERT_TRUE(writeFile(path, out.data(), out.size()));
        int w, h;
        std::vector<uint8_t> pil = pilRGBA(path, w, h);
        // Sized for four bytes per pixel although RGB is read into it first, because it is widened
        // in place.
        std::vector<uint8_t> want((size_t)23 * 9 * 4);
        ImvaraBitmap_readRGB(p, want.data(), 0, 0, 23, 9);
        /* spread RGB into RGBA (opaque): what a 24-bit file can hold */
        for (int i = 23 * 9 - 1; i >= 0; i--) {
            // Going from the last pixel to the first, and from alpha down to red, reads each byte
            // before it is overwritten. Pixel 1 moves from bytes 3-5 to 4-7; copying red first
            // would destroy its green at byte 4.
            want[4 * i + 3] = 255;
            want[4 * i + 2] = want[3 * i + 2];
            want[4 * i + 1] = want[3 * i + 1];
            want[4 * i] = want[3 * i];
        }
        EXPECT_TRUE(pil == want);
        EXPECT_EQ(capture("identify -format '%w %h' '" + path + "'"), "23 9");
        Picture back = decodeWith(out, nullptr);
        EXPECT_TRUE(back.rgba == want);
        if (mode == 13) {
            // 54 header bytes and 256 palette entries of 4 bytes make 1078. Each row of 23
            // one-byte pixels is padded to 24.
            EXPECT_EQ(out.size(), 1078u + 24 * 9);
            EXPECT_EQ(out[54 + 4 * 200], 200); /* the grey ramp */
        }
        ImvaraBitmap_release(p);
    }
}

TEST(CodecEncode, DevFullFailsAndLeavesTheBitmap)
{
    for (const char *format : {"bmp", "png", "webp"}) {
        SCOPED_TRACE(format);
        ImvaraBitmap *b = patternBitmap(1, 64, 64);
        std::vector<uint8_t> before(64 * 64 * 4), after(64 * 64 * 4);
        ImvaraBitmap_readRGBA(b, before.data(), 0, 0, 64, 64);
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setFormat(o, ImvaraFormatRegistry_findByName(format));
        // On Linux, writes to this device fail as if the disk were full. Output held in a stdio
        // buffer may fail only at a flush, so an encoder has to notice late errors too.
        FILE *full = fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        Jstream *s = Jstream_createFile(full, 1);
        EXPECT_EQ(Imvara_encode(b, s, o), -1);
        // The stream goes before the FILE it was created on is closed.
        Jstream_release(s);
        fclose(full);
        ImvaraFormatOptions_release(o);
        ImvaraBitmap_readRGBA(b, after.data(), 0, 0, 64, 64);
        EXPECT_TRUE(before == after);
        // The failure path has to undo its own lock, or the caller could no longer resize the
        // bitmap.
        EXPECT_EQ(ImvaraBitmap_isLocked(b), 0);
        ImvaraBitmap_release(b);
    }
}

} // namespace
