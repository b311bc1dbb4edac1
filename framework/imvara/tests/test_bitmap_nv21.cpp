// NV21 camera frames: known colours, a random frame against an independent
// BT.601 limited-range conversion in Python (float maths), the two half
// modes, and the importer's size checks and pitch handling.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Checks the conversion of NV21 frames, a full-size luma plane followed by one V,U byte pair per 2
// x 2 block, into RGB and RGBA pixels. Fixed colours pin exact values, then a random frame is
// compared with a Python script that reads the same bytes from a temporary file. The importer test
// takes the plain converter as its reference and looks at refusals, pitch and clip regions. Seeds
// are fixed, so a failing frame comes back on the next run.
std::vector<uint8_t> frame(int w, int h, uint32_t seed)
{
    return randomBytes((size_t)w * h * 3 / 2, seed);
}

/* Python's answer for the frame: rgb bytes of the full and both half sizes. */
std::vector<uint8_t> pythonNV21(const std::string &path, int w, int h, const char *mode)
{
    // A chroma row is w bytes long and serves two luma rows, so the pixel x=5, y=3 finds its V at
    // w+4 and its U right after. In the half modes each output pixel has a pair of its own;
    // "quick" keeps the top left luma of the block, "average" takes the truncated mean of all
    // four.
    std::string script =
        std::string("import sys\n"
                    "w,h,mode=") +
        std::to_string(w) + "," + std::to_string(h) + ",'" + mode + "'\n" + "d=open('" + path +
        "','rb').read()\n"
        "Y=d[:w*h]; C=d[w*h:]\n"
        "def px(y,v,u):\n"
        "  c=lambda x: max(0,min(255,int(round(x))))\n"
        "  yy=1.164*(y-16)\n"
        "  return [c(yy+1.596*(v-128)), c(yy-0.391*(u-128)-0.813*(v-128)), c(yy+2.018*(u-128))]\n"
        "out=[]\n"
        "if mode=='full':\n"
        "  for y in range(h):\n"
        "    for x in range(w):\n"
        "      o=(y//2)*w+(x//2)*2\n"
        "      out+=px(Y[y*w+x],C[o],C[o+1])\n"
        "else:\n"
        "  for y in range(h//2):\n"
        "    for x in range(w//2):\n"
        "      o=y*w+x*2\n"
        "      a=Y[2*y*w+2*x]\n"
        "      if mode=='average': a=(a+Y[2*y*w+2*x+1]+Y[(2*y+1)*w+2*x]+Y[(2*y+1)*w+2*x+1])>>2\n"
        "      out+=px(a,C[o],C[o+1])\n"
        "sys.stdout.buffer.write(bytes(out))\n";
    TempDir dir;
    writeFile(dir.file("nv21.py"), script.data(), script.size());
    // The exit status is not seen here: a script that fails shows up as too few bytes, which the
    // caller's size assertion catches.
    std::string out = capture(std::string(python()) + " " + dir.file("nv21.py"));
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace

TEST(NV21, KnownColours)
{
    struct Row {
        uint8_t y, v, u;
        uint8_t rgb[3];
    } rows[] = {
        {16, 128, 128, {0, 0, 0}},
        {235, 128, 128, {254, 254, 254}}, // trunc(1.164 x 219) = 254
        {255, 128, 128, {255, 255, 255}}, // 278 clamps
    };
    for (const Row &r : rows) {
        // The smallest whole frame: four luma bytes and one shared V,U pair, 2 x 2 x 3/2 = 6
        // bytes.
        uint8_t f[6] = {r.y, r.y, r.y, r.y, r.v, r.u};
        uint8_t out[12], out4[16];
        ASSERT_EQ(Imvara_convertNV21(2, 2, f, out, 11, 0), 0);
        ASSERT_EQ(Imvara_convertNV21(2, 2, f, out4, 1, 0), 0);
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(memcmp(out + p * 3, r.rgb, 3), 0) << (int)r.y;
            EXPECT_EQ(memcmp(out4 + p * 4, r.rgb, 3), 0);
            EXPECT_EQ(out4[p * 4 + 3], 255);
        }
    }
    const int32_t *t = Imvara_yuvTables();
    ASSERT_TRUE(t);
    EXPECT_EQ(t[235], 254);
    // 1.164 x -16 is -18.6, so -18 shows that negative entries are cut towards zero, not rounded
    // down.
    EXPECT_EQ(t[0], -18);
    uint8_t f[6] = {}, out[16];
    EXPECT_EQ(Imvara_convertNV21(2, 2, f, out, 13, 0), -1); // unsupported pixel format
    EXPECT_EQ(Imvara_convertNV21(3, 2, f, out, 11, 0), -1); // odd width
}

TEST(NV21, RandomFrameAgainstPython)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> f = frame(w, h, 77);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("f.nv21"), f.data(), f.size()));
    struct Row {
        int scalemode;
        const char *mode;
        int ow, oh;
    } rows[] = {{0, "full", 64, 48}, {129, "quick", 32, 24}, {130, "average", 32, 24}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        std::vector<uint8_t> want = pythonNV21(dir.file("f.nv21"), w, h, r.mode);
        // Must stay fatal: the loop below indexes both vectors by the same size.
        ASSERT_EQ(want.size(), (size_t)r.ow * r.oh * 3);
        std::vector<uint8_t> got(want.size());
        ASSERT_EQ(Imvara_convertNV21(w, h, f.data(), got.data(), 11, r.scalemode), 0);
        int worst = 0;
        for (size_t i = 0; i < got.size(); i++) {
            worst = std::max(worst, abs(got[i] - want[i]));
        }
        // Green is the worst case with three terms: each truncation loses less than 1 and the
        // script's rounding at most 0.5, so whole values differ by 3 at most.
        EXPECT_LE(worst, 3); // each table term is truncated
    }
}

TEST(NV21, ImporterChecksSizeAndPitch)
{
    const int w = 64, h = 48;
    std::vector<uint8_t> f = frame(w, h, 5);
    // A 32 x 32 view inside a larger caller buffer: refused, nothing written.
    std::vector<uint8_t> store(100 * 100 * 4, 0xEE);
    // The bitmap writes straight into store, so the bytes around the view can be inspected; store
    // has to outlive it.
    ImvaraBitmap *small = ImvaraBitmap_createStatic(1, 32, 32, 100 * 4, store.data());
    ASSERT_TRUE(small);
    EXPECT_EQ(ImvaraBitmap_writeNV21Buffer(small, f.data(), w, h, 0), -1);
    for (uint8_t b : store) {
        ASSERT_EQ(b, 0xEE);
    }
    // The half size fits.
    EXPECT_EQ(ImvaraBitmap_writeNV21Buffer(small, f.data(), w, h, 130), 0);
    // Byte 128 is the first one after 32 pixels of 4 bytes, still within the 400-byte pitch.
    EXPECT_EQ(store[32 * 4], 0xEE); // the row ends at the view's width
    ImvaraBitmap_release(small);

    // Into a clip region, at the bitmap's pitch.
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ASSERT_EQ(ImvaraBitmap_resize(b, 100, 80), 0);
    // The region is exactly the size of the frame, so the import is measured against the region,
    // not the 100 x 80 bitmap.
    ASSERT_EQ(ImvaraBitmap_pushRegion(b, 10, 20, 64, 48), 0);
    ASSERT_EQ(ImvaraBitmap_writeNV21Buffer(b, f.data(), w, h, 0), 0);
    ImvaraBitmap_popRegion(b);
    std::vector<uint8_t> packed(w * h * 4);
    ASSERT_EQ(Imvara_convertNV21(w, h, f.data(), packed.data(), 1, 0), 0);
    ImvaraBitmap_lock(b);
    const uint8_t *p = (const uint8_t *)ImvaraBitmap_getBuffer(b);
    int32_t pitch = ImvaraBitmap_getPitch(b);
    for (int y = 0; y < 80; y++) {
        for (int x = 0; x < 100; x++) {
            const uint8_t *px = p + y * pitch + x * 4;
            bool inside = x >= 10 && x < 74 && y >= 20 && y < 68;
            if (inside) {
                // Packed rows have no padding, so bitmap pixel (10, 20) pairs with byte 0 and (73,
                // 67) with the last pixel, at byte 12284.
                ASSERT_EQ(memcmp(px, &packed[((y - 20) * w + (x - 10)) * 4], 4), 0);
            } else {
                ASSERT_EQ(px[0] | px[1] | px[2] | px[3], 0) << x << "," << y;
            }
        }
    }
    ImvaraBitmap_unlock(b);
    EXPECT_EQ(ImvaraBitmap_writeNV21Buffer(b, f.data(), 63, 48, 0), -1); // odd width
    EXPECT_EQ(ImvaraBitmap_writeNV21Buffer(b, f.data(), 64, 47, 0), -1); // odd height
    // Neither the successful import nor the refused ones may leave a lock behind.
    EXPECT_EQ(ImvaraBitmap_isLocked(b), 0);
    ImvaraBitmap_release(b);
    EXPECT_EQ(ImvaraBitmap_writeNV21Buffer(nullptr, f.data(), w, h, 0), -1);
}
