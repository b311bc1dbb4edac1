/*
 * test_media_convert.cpp -- frames and pixel conversions: the BT.601 table
 * vectors, NV12/NV21/YUY2 layouts and refusals, frame resizing (with memory
 * running out), and Motion-JPEG without Huffman tables against djpeg.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "jovmedia.h"
#include "media_internal.h"

namespace {

// The line field holds the table row's own source line; SCOPED_TRACE prints it, so a failure
// points at the row and not at the shared loop.
struct YuvCase {
    int line;
    uint8_t y, u, v;
    uint8_t r, g, b;
    const char *why;
};

// Expected values follow truncation, not rounding: 1.164 x (235 - 16) = 254.9 gives 254. In the
// last row V is 127 above its middle, which lifts red to 202 and pushes green below zero.
const YuvCase kYuvCases[] = {
    {__LINE__, 16, 128, 128, 0, 0, 0, "black"},
    {__LINE__, 235, 128, 128, 254, 254, 254, "L[235] = 254"},
    {__LINE__, 255, 128, 128, 255, 255, 255, "L[255] = 278 clamps"},
    {__LINE__, 16, 128, 255, 202, 0, 0, "trunc(127 x 1.596) = 202; G clamps at 0"},
};

TEST(MediaConvert, YuvVectorsAllConverters)
{
    for (const YuvCase &c : kYuvCases) {
        SCOPED_TRACE(c.line);
        /* 2 x 2 pictures of one colour in each source layout. */
        const uint8_t nv12[6] = {c.y, c.y, c.y, c.y, c.u, c.v};
        // The same colour with the two chroma bytes swapped, so a converter that mixes up U and V
        // fails on the row where they differ.
        const uint8_t nv21[6] = {c.y, c.y, c.y, c.y, c.v, c.u};
        const uint8_t yuy2[8] = {c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v};
        uint8_t out[16];
        // Length 6 is four luma bytes plus one chroma pair. Output type 1 writes 3 bytes per pixel
        // and type 2 writes 4 with alpha 255, so 16 bytes hold either picture.
        ASSERT_EQ(0, JovMedia_convertNV12(2, 2, nv12, 6, out, 1, 0));
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(c.r, out[3 * p]);
            EXPECT_EQ(c.g, out[3 * p + 1]);
            EXPECT_EQ(c.b, out[3 * p + 2]);
        }
        ASSERT_EQ(0, JovMedia_convertNV21(2, 2, nv21, 6, out, 2, 0));
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(c.r, out[4 * p]);
            EXPECT_EQ(c.g, out[4 * p + 1]);
            EXPECT_EQ(c.b, out[4 * p + 2]);
            EXPECT_EQ(255, out[4 * p + 3]);
        }
        ASSERT_EQ(0, JovMedia_convertYUY2(2, 2, yuy2, 8, out, 1));
        for (int p = 0; p < 4; p++)
            EXPECT_EQ(c.r, out[3 * p]);
    }
}

// With an odd height the last row has no chroma row of its own, and the converter leaves it
// unwritten. The fill value 0x77 makes that visible: rows are 9 bytes, so row 2 is bytes 18 to 26.
TEST(MediaConvert, Nv12OddSizeLeavesLastRow)
{
    /* 3 x 3: luma 9 bytes, one chroma row of 3 bytes plus one for the odd
     * width; column 2 uses the pair at offset 2. */
    uint8_t src[13] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 128, 128, 128, 255};
    std::vector<uint8_t> out(27, 0x77);
    ASSERT_EQ(0, JovMedia_convertNV12(3, 3, src, sizeof src, out.data(), 1, 0));
    EXPECT_EQ(0, out[0]);               /* pair 0: U 128 V 128 */
    // Byte 6 is the red of column 2, whose V is the last source byte, 255. Columns 0 and 1 use the
    // neutral pair before it.
    EXPECT_EQ(202, out[6]);             /* column 2: U 128 V 255 */
    EXPECT_EQ(202, out[9 + 6]);         /* row 1 too */
    for (int i = 18; i < 27; i++)
        EXPECT_EQ(0x77, out[i]) << i;   /* row 2 untouched */
}

// One call that must answer -1. The length is only what the caller claims; the real source buffer
// is larger.
struct RefuseCase {
    int line;
    int kind; /* 0 NV12, 1 NV21, 2 YUY2 */
    int width, height;
    int64_t length;
    int type;
    const char *why;
};

// The short rows are one byte below the need: 4 x 4 NV12 takes 16 + 8 = 24, 3 x 2 NV21 takes 6 + 4
// = 10, and YUY2 of width 3 takes two pairs of 4 bytes per row, 16 in all. The type 3 rows have
// the full length, so only the type can refuse them.
const RefuseCase kRefuseCases[] = {
    {__LINE__, 0, 4, 4, 23, 1, "needs 16 + 8 bytes"},
    {__LINE__, 1, 3, 2, 9, 1, "odd width needs one byte more (10)"},
    {__LINE__, 2, 3, 2, 15, 1, "width 3 has row stride 8"},
    {__LINE__, 0, 4, 4, 24, 3, "output type 3 is unsupported"},
    {__LINE__, 2, 4, 4, 32, 3, "output type 3 is unsupported"},
    {__LINE__, 2, 2, 2, -1, 1, "a negative length is no length"},
    {__LINE__, 0, 2, 2, -1, 1, "a negative length is no length"},
};

TEST(MediaConvert, RefusedCallsWriteNothing)
{
    std::vector<uint8_t> src(64, 128);
    for (const RefuseCase &c : kRefuseCases) {
        SCOPED_TRACE(c.line);
        // The whole buffer is filled and compared afterwards, so a converter that starts writing
        // before it has checked its arguments is caught.
        std::vector<uint8_t> out(256, 0x5A);
        int answer = c.kind == 0   ? JovMedia_convertNV12(c.width, c.height, src.data(), c.length, out.data(), c.type, 0)
                     : c.kind == 1 ? JovMedia_convertNV21(c.width, c.height, src.data(), c.length, out.data(), c.type, 0)
                                   : JovMedia_convertYUY2(c.width, c.height, src.data(), c.length, out.data(), c.type);
        EXPECT_EQ(-1, answer);
        for (uint8_t b : out)
            ASSERT_EQ(0x5A, b);
    }
    /* Exactly long enough is accepted. */
    std::vector<uint8_t> out(256);
    // The same sizes as the refused rows with one byte more, which fixes the limit from both
    // sides.
    EXPECT_EQ(0, JovMedia_convertYUY2(3, 2, src.data(), 16, out.data(), 1));
    EXPECT_EQ(0, JovMedia_convertNV21(3, 2, src.data(), 10, out.data(), 1, 0));
}

// Counts the calls that reached the failing allocator, so the test can tell a resize that ran out
// of memory from one refused for another reason.
int failingCalls = 0;
void *failMalloc(size_t) { failingCalls++; return nullptr; }
void *failRealloc(void *, size_t) { failingCalls++; return nullptr; }

// Takes one frame through a chain of resizes, each step relying on the state the one before left,
// so the order of the steps matters.
TEST(MediaFrame, ResizeTable)
{
    JovMediaFrame *frame = JovMediaFrame_create();
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(0u, JovMediaFrame_getId(frame));
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 640, 480, 1));
    EXPECT_EQ(1920, JovMediaFrame_getPitch(frame));
    uint8_t *data = JovMediaFrame_getData(frame);
    ASSERT_NE(nullptr, data);
    // Pitch 1920 times 480 rows is 921,600 bytes, so this index is the last valid one.
    data[921599] = 1; /* 921,600 bytes: ASan checks the end */
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 640, 480, 1));
    EXPECT_EQ(data, JovMediaFrame_getData(frame)) << "repeat changes nothing";
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 640, 480, 0));
    EXPECT_EQ(data, JovMediaFrame_getData(frame)) << "format 0 keeps the format";

    /* Memory runs out: the frame stays exactly as it was. */
    JovMediaAllocator saved = jovmediaAllocator;
    // The allocator is a global, so it is put back right after the one call, before the later
    // resizes that need real memory.
    jovmediaAllocator = {failMalloc, failRealloc};
    EXPECT_EQ(-1, JovMediaFrame_resize(frame, 320, 200, 2));
    jovmediaAllocator = saved;
    EXPECT_GT(failingCalls, 0);
    EXPECT_EQ(data, JovMediaFrame_getData(frame));
    EXPECT_EQ(640, JovMediaFrame_getWidth(frame));
    EXPECT_EQ(1, JovMediaFrame_getFormat(frame));

    // An odd width is rounded up to whole pairs: 5 pixels take 3 pairs, 12 bytes.
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 5, 2, 4));
    EXPECT_EQ(12, JovMediaFrame_getPitch(frame)) << "NV12 rows: 3 pairs x 4";
    // Format 7 is accepted with answer 0, yet leaves the frame without pixels and with pitch 0, so
    // callers must check the data pointer too.
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 640, 480, 7));
    EXPECT_EQ(nullptr, JovMediaFrame_getData(frame));
    EXPECT_EQ(0, JovMediaFrame_getPitch(frame));
    // Gives the frame a buffer again, so that the 0 x 0 resize has one to drop.
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 4, 4, 1));
    ASSERT_EQ(0, JovMediaFrame_resize(frame, 0, 0, 1));
    EXPECT_EQ(nullptr, JovMediaFrame_getData(frame));
    EXPECT_EQ(frame, JovMediaFrame_recycle(frame));
    // Recycle hands the frame back while there is a single reference and answers null once there
    // is a second. The two releases below pair with create and this retain.
    JovMediaFrame_retain(frame);
    EXPECT_EQ(nullptr, JovMediaFrame_recycle(frame));
    JovMediaFrame_release(frame);
    JovMediaFrame_release(frame);
    EXPECT_EQ(-1, JovMediaFrame_resize(nullptr, 1, 1, 1));
}

std::string tempPath(const char *name)
{
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/jovmedia_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened gives an empty vector, which the caller has to check for.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::vector<uint8_t> bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[8192];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
    }
    return bytes;
}

/* Removes every DHT segment (FF C4) before the scan, as camera pictures
 * come. */
std::vector<uint8_t> stripHuffman(const std::vector<uint8_t> &jpeg)
{
    // Copies the two-byte start marker, which has no length field; the input must hold at least
    // these two bytes. From here on, i stands on the FF of a segment's marker.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        uint8_t marker = jpeg[i + 1];
        // The length is big-endian and counts its own two bytes but not the marker, hence the step
        // of 2 + length. Bytes 01 A2 mean 418, so the next segment starts 420 bytes on.
        size_t length = (size_t)(jpeg[i + 2] << 8 | jpeg[i + 3]);
        // After the scan header comes coded data that has no segment lengths, so the rest is
        // copied whole and the walk ends.
        if (marker == 0xDA) {
            out.insert(out.end(), jpeg.begin() + (long)i, jpeg.end());
            break;
        }
        if (marker != 0xC4)
            out.insert(out.end(), jpeg.begin() + (long)i, jpeg.begin() + (long)(i + 2 + length));
        i += 2 + length;
    }
    return out;
}

// Needs cjpeg and djpeg on the path. The match with djpeg is byte for byte, so the decoder has to
// agree with it in every rounding.
TEST(MediaConvert, MjpegWithoutHuffmanTablesMatchesDjpeg)
{
    const int w = 48, h = 32;
    std::string ppm = tempPath("in.ppm"), jpg = tempPath("in.jpg"), ref = tempPath("ref.ppm");
    {
        FILE *f = fopen(ppm.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fprintf(f, "P6\n%d %d\n255\n", w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Each channel varies differently, so swapped channels or axes change the picture.
                // The casts wrap: x ^ y = 63 gives 567, stored as 55.
                uint8_t px[3] = {(uint8_t)(x * 5), (uint8_t)(y * 7), (uint8_t)((x ^ y) * 9)};
                fwrite(px, 1, 3, f);
            }
        fclose(f);
    }
    ASSERT_EQ(0, system(("cjpeg -quality 85 " + ppm + " > " + jpg).c_str()));
    ASSERT_EQ(0, system(("djpeg -ppm " + jpg + " > " + ref).c_str()));
    std::vector<uint8_t> jpeg = readFile(jpg), expected = readFile(ref);
    ASSERT_FALSE(jpeg.empty());
    std::vector<uint8_t> stripped = stripHuffman(jpeg);
    // Guards the test itself: had nothing been stripped, the second picture below would only
    // repeat the first.
    ASSERT_LT(stripped.size(), jpeg.size()) << "the picture had DHT segments";
    ASSERT_GE(expected.size(), (size_t)w * h * 3);
    // Counts back from the end of the file, 48 x 32 x 3 = 4608 bytes, so the PPM header need not
    // be parsed.
    const uint8_t *pixels = expected.data() + expected.size() - (size_t)w * h * 3;

    for (const std::vector<uint8_t> *picture : {&jpeg, &stripped}) {
        std::vector<uint8_t> out((size_t)w * h * 3, 0);
        ASSERT_EQ(0, JovMedia_decodeMJPEG(w, h, picture->data(), (int64_t)picture->size(), out.data()));
        EXPECT_EQ(0, memcmp(out.data(), pixels, out.size()));
    }
    /* A frame size other than the picture's: the rows and columns both
     * have, the rest of the caller's frame untouched. */
    for (auto [fw, fh] : {std::pair{w, h - 5}, std::pair{w, h + 3}, std::pair{w - 7, h}, std::pair{w + 4, h - 1}}) {
        std::vector<uint8_t> out((size_t)fw * fh * 3, 0xA5);
        ASSERT_EQ(0, JovMedia_decodeMJPEG(fw, fh, jpeg.data(), (int64_t)jpeg.size(), out.data()));
        for (int y = 0; y < fh; y++)
            for (int x = 0; x < fw; x++)
                for (int c = 0; c < 3; c++) {
                    // The fill value stands wherever picture and frame do not overlap. In a frame
                    // 52 wide, columns 48 to 51 must still be 0xA5, and the row offset uses fw,
                    // not w.
                    uint8_t want = x < w && y < h ? pixels[((size_t)y * w + x) * 3 + c] : 0xA5;
                    ASSERT_EQ(want, out[((size_t)y * fw + x) * 3 + c]) << fw << "x" << fh << " at " << x << "," << y;
                }
    }
    /* Not a JPEG image, and a picture cut short in its header. */
    std::vector<uint8_t> out((size_t)w * h * 3);
    const uint8_t junk[16] = {1, 2, 3};
    EXPECT_EQ(-1, JovMedia_decodeMJPEG(w, h, junk, sizeof junk, out.data()));
    EXPECT_EQ(-1, JovMedia_decodeMJPEG(w, h, stripped.data(), 40, out.data()));
    EXPECT_EQ(-1, JovMedia_decodeMJPEG(w, h, stripped.data(), (int64_t)stripped.size() / 2, out.data()))
        << "a picture cut in its scan ends early";
    remove(ppm.c_str());
    remove(jpg.c_str());
    remove(ref.c_str());
}

} // namespace
