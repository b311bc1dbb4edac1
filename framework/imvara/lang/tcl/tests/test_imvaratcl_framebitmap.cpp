/*
 * test_imvaratcl_framebitmap.cpp -- the bitmap over a camera frame that makes
 * a stream's current frame usable as an image: it holds its own frame
 * reference, locks onto the frame's pixels with the format's colour mode, and
 * keeps the frame's size.
 */
#include <gtest/gtest.h>

#include "imvaratcl_int.h"

#include <jovmedia.h>

namespace {

JovMediaFrame *frameOf(int width, int height, int format)
{
    JovMediaFrame *frame = JovMediaFrame_create();
    EXPECT_EQ(0, JovMediaFrame_resize(frame, width, height, format));
    return frame;
}

/* The media layer is named only through weak hooks; the build links it into
 * this program explicitly. */
TEST(ImvaraTclFrameBitmap, NullFrame)
{
    EXPECT_EQ(nullptr, ImvaraTcl_createFrameBitmap(nullptr));
}

struct ModeCase {
    int line;
    int format;
    int colormode;
};

const ModeCase kModes[] = {
    {__LINE__, JOVMEDIA_FORMAT_RGB24, 11},
    {__LINE__, JOVMEDIA_FORMAT_RGB32, 1},
    {__LINE__, JOVMEDIA_FORMAT_ARGB32, 2},
};

TEST(ImvaraTclFrameBitmap, LocksOntoTheFramePixels)
{
    for (const ModeCase &c : kModes) {
        SCOPED_TRACE(c.line);
        JovMediaFrame *frame = frameOf(6, 4, c.format);
        ImvaraBitmap *bitmap = ImvaraTcl_createFrameBitmap(frame);
        ASSERT_NE(nullptr, bitmap);
        EXPECT_EQ(6, ImvaraBitmap_getWidth(bitmap));
        EXPECT_EQ(4, ImvaraBitmap_getHeight(bitmap));
        EXPECT_EQ(c.colormode, ImvaraBitmap_getColormode(bitmap));
        EXPECT_FALSE(ImvaraBitmap_isReadOnly(bitmap));
        ASSERT_EQ(0, ImvaraBitmap_lock(bitmap));
        EXPECT_EQ(JovMediaFrame_getData(frame), ImvaraBitmap_getBuffer(bitmap));
        EXPECT_EQ(JovMediaFrame_getPitch(frame), ImvaraBitmap_getPitch(bitmap));
        EXPECT_EQ(0, ImvaraBitmap_unlock(bitmap));
        ImvaraBitmap_release(bitmap);
        JovMediaFrame_release(frame);
    }
}

TEST(ImvaraTclFrameBitmap, HoldsItsOwnFrameReference)
{
    JovMediaFrame *frame = frameOf(2, 2, JOVMEDIA_FORMAT_RGB24);
    ImvaraBitmap *bitmap = ImvaraTcl_createFrameBitmap(frame);
    ASSERT_NE(nullptr, bitmap);
    EXPECT_TRUE(JovMediaFrame_isshared(frame));
    /* Pixels written through the bitmap land in the frame. */
    const uint8_t red[3] = {255, 0, 0};
    EXPECT_EQ(0, ImvaraBitmap_writeTo(bitmap, red, 1, 1, 1, 1, 3, 11, 1));
    const uint8_t *px = JovMediaFrame_getData(frame) + JovMediaFrame_getPitch(frame) + 3;
    EXPECT_EQ(255, px[0]);
    EXPECT_EQ(0, px[1]);
    ImvaraBitmap_release(bitmap);
    EXPECT_FALSE(JovMediaFrame_isshared(frame)) << "the bitmap's reference is gone with it";
    JovMediaFrame_release(frame);
}

struct ResizeCase {
    int line;
    int width;
    int height;
    int answer;
    const char *why;
};

const ResizeCase kResizes[] = {
    {__LINE__, 8, 6, 0, "its own size"},
    {__LINE__, 0, 0, 0, "no size asked"},
    {__LINE__, -1, 6, 0, "a side of 0 or less matches any"},
    {__LINE__, 8, 0, 0, "a side of 0 or less matches any"},
    {__LINE__, 9, 6, -1, "another width"},
    {__LINE__, 8, 5, -1, "another height"},
    {__LINE__, 0, 7, -1, "another height beside an open width"},
};

TEST(ImvaraTclFrameBitmap, KeepsTheFrameSize)
{
    JovMediaFrame *frame = frameOf(8, 6, JOVMEDIA_FORMAT_RGB24);
    ImvaraBitmap *bitmap = ImvaraTcl_createFrameBitmap(frame);
    ASSERT_NE(nullptr, bitmap);
    for (const ResizeCase &c : kResizes) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.answer, ImvaraBitmap_resize(bitmap, c.width, c.height));
        EXPECT_EQ(8, ImvaraBitmap_getWidth(bitmap));
        EXPECT_EQ(6, ImvaraBitmap_getHeight(bitmap));
    }
    ImvaraBitmap_release(bitmap);
    JovMediaFrame_release(frame);
}

} // namespace
