/*
 * test_imvaratcl_encode.cpp -- the package's shared C routines: the three
 * encode helpers (a refusing stream, an unknown format, an empty image), the
 * colour and pixel-format parsers, and indexed images, which take rows of
 * other modes through their palette and encode with the palette's colours.
 */
#include <gtest/gtest.h>

#include "imvaratcl_int.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

struct Interp {
    Tcl_Interp *interp;
    Interp() : interp(Tcl_CreateInterp()) {}
    ~Interp() { Tcl_DeleteInterp(interp); }
};

ImvaraBitmap *rgbaImage(int32_t w, int32_t h, const uint8_t rgba[4])
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
    EXPECT_EQ(ImvaraBitmap_resize(b, w, h), 0);
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        memcpy(&px[i], rgba, 4);
    }
    EXPECT_EQ(ImvaraBitmap_write(b, px.data(), w, h, w * 4, 1), 0);
    return b;
}

TEST(ImvaraTclEncode, RefusingStreamsFormatsAndEmptyImages)
{
    Tcl_FindExecutable(nullptr);
    const uint8_t grey[4] = {100, 100, 100, 255};
    ImvaraBitmap *b = rgbaImage(8, 8, grey);
    /* A read-only stream refuses every write. */
    uint8_t bytes[4] = {0};
    Jstream *readOnly = Jstream_createMemory(bytes, sizeof bytes);
    EXPECT_EQ(ImvaraTcl_encode(b, readOnly, nullptr), -1);
    Jstream_release(readOnly);
    /* A name that is no format fails before anything is written. */
    Jbuffer *buffer = Jbuffer_create();
    Jstream *out = Jstream_createBuffer(buffer);
    EXPECT_EQ(ImvaraTcl_encode(b, out, "nosuch"), -1);
    EXPECT_EQ(Jbuffer_length(buffer), 0u);
    EXPECT_EQ(ImvaraTcl_encode(b, out, "jpg"), 0);
    Jstream_release(out);
    Jbuffer_release(buffer);

    Tcl_Obj *jpeg = ImvaraTcl_encodeToBytes(b, "");
    ASSERT_NE(jpeg, nullptr);
    Tcl_IncrRefCount(jpeg);
    Tcl_Size length = 0;
    const unsigned char *data = Tcl_GetByteArrayFromObj(jpeg, &length);
    ASSERT_GT(length, 3);
    EXPECT_EQ(memcmp(data, "\xff\xd8\xff", 3), 0);
    Tcl_DecrRefCount(jpeg);
    EXPECT_EQ(ImvaraTcl_encodeToBytes(b, "nosuch"), nullptr);

    ImvaraBitmap *empty = ImvaraBitmap_createMemory(1);
    EXPECT_EQ(ImvaraTcl_encodeToBytes(empty, ""), nullptr);
    ImvaraBitmap_release(empty);
    ImvaraBitmap_release(b);
}

TEST(ImvaraTclEncode, ColourValues)
{
    Interp i;
    const struct {
        int line;
        const char *text;
        int status;
        uint8_t rgba[4];
    } cases[] = {
        {__LINE__, "10 20 30", 0, {10, 20, 30, 255}},
        {__LINE__, "300 -5 0 128", 0, {255, 0, 0, 128}}, /* clamped */
        {__LINE__, "7", 0, {7, 7, 7, 255}}, /* grey */
        {__LINE__, "7 1000", 0, {7, 7, 7, 255}}, /* grey, alpha clamped */
        {__LINE__, "1 2 3 4 5", 1, {0, 0, 0, 0}}, /* five numbers: no colour */
        {__LINE__, "rgb(1, 2, 3)", 0, {1, 2, 3, 255}}, /* a list of words: the parser */
        {__LINE__, "#0a0b0c80", 0, {10, 11, 12, 128}},
        {__LINE__, "darkorange", 0, {255, 140, 0, 255}}, /* a web name */
        {__LINE__, "{1 2", 1, {0, 0, 0, 0}}, /* no list */
        {__LINE__, "", 1, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Tcl_Obj *v = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(v);
        uint8_t got[4] = {0, 0, 0, 0};
        ASSERT_EQ(ImvaraTcl_getColor(i.interp, v, got), c.status);
        if (c.status == 0) {
            EXPECT_EQ(memcmp(got, c.rgba, 4), 0);
        } else {
            EXPECT_EQ(std::string(Tcl_GetStringResult(i.interp)),
                      std::string("invalid color \"") + c.text + "\"");
        }
        Tcl_DecrRefCount(v);
    }
}

TEST(ImvaraTclEncode, PixelFormatsAreExactNames)
{
    Interp i;
    const struct {
        const char *name;
        int mode;
    } cases[] = {{"rgba", 1},  {"xbgr", 8}, {"rgb", 11},   {"bgr444", 20}, {"yuv12", 25},
                 {"RGBA", -1}, {"rg", -1},  {"rgba ", -1}, {"gray", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tcl_Obj *v = Tcl_NewStringObj(c.name, -1);
        Tcl_IncrRefCount(v);
        int mode = -1;
        Tcl_ResetResult(i.interp);
        EXPECT_EQ(ImvaraTcl_getPixelFormat(nullptr, v, &mode), c.mode < 0 ? 1 : 0);
        EXPECT_STREQ(Tcl_GetStringResult(i.interp), ""); /* no interpreter: no message */
        if (c.mode > 0) {
            EXPECT_EQ(mode, c.mode);
        } else {
            EXPECT_EQ(ImvaraTcl_getPixelFormat(i.interp, v, &mode), 1);
        }
        Tcl_DecrRefCount(v);
    }
    EXPECT_STREQ(Tcl_GetStringResult(i.interp), "invalid pixel format");
}

TEST(ImvaraTclEncode, IndexedImagesWriteAndEncodeThroughThePalette)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(28);
    ImvaraPalette *p = ImvaraBitmap_getPalette(b);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ImvaraPalette_setSize(p, 3), 0);
    ImvaraPalette_setEntry(p, 0, 0, 0, 0);
    ImvaraPalette_setEntry(p, 1, 255, 255, 255);
    ImvaraPalette_setEntry(p, 2, 200, 0, 0);
    ASSERT_EQ(ImvaraBitmap_resize(b, 16, 16), 0);
    /* Rows of RGB become the nearest entries (lowest index on ties). */
    const uint8_t rgb[4 * 3] = {250, 250, 250, 190, 10, 10, 20, 20, 20, 150, 150, 150};
    ASSERT_EQ(ImvaraBitmap_writeTo(b, rgb, 0, 0, 4, 1, 12, 11, 1), 0);
    ASSERT_EQ(ImvaraBitmap_lock(b), 0);
    const uint8_t *row = (const uint8_t *)ImvaraBitmap_getBuffer(b);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 2);
    EXPECT_EQ(row[2], 0);
    EXPECT_EQ(row[3], 1); /* 150 grey: nearer white than red or black */
    ASSERT_EQ(ImvaraBitmap_unlock(b), 0);
    /* Reading converts through the palette. */
    uint8_t back[4 * 3];
    ASSERT_EQ(ImvaraBitmap_readRows(b, back, 11, 0, 0, 4, 1), 0);
    const uint8_t want[4 * 3] = {255, 255, 255, 200, 0, 0, 0, 0, 0, 255, 255, 255};
    EXPECT_EQ(memcmp(back, want, sizeof want), 0);
    /* Composing into indexed rows is still refused. */
    EXPECT_EQ(ImvaraBitmap_writeTo(b, rgb, 0, 0, 4, 1, 12, 11, 2), -1);

    /* The JPEG shows the palette's colours: the red entry's pixel decodes red. */
    const uint8_t red[3] = {200, 0, 0};
    for (int y = 4; y < 12; y++) {
        for (int x = 4; x < 12; x++) {
            ASSERT_EQ(ImvaraBitmap_writeTo(b, red, x, y, 1, 1, 3, 11, 1), 0);
        }
    }
    Tcl_Obj *jpeg = ImvaraTcl_encodeToBytes(b, "jpeg");
    ASSERT_NE(jpeg, nullptr);
    Tcl_IncrRefCount(jpeg);
    Tcl_Size length = 0;
    const unsigned char *data = Tcl_GetByteArrayFromObj(jpeg, &length);
    ImvaraBitmap *d = ImvaraBitmap_createMemory(1);
    Jstream *in = Jstream_createMemory(data, (size_t)length);
    ASSERT_EQ(Imvara_decode(d, in, nullptr), 0);
    Jstream_release(in);
    uint8_t centre[4];
    ASSERT_EQ(ImvaraBitmap_readRows(d, centre, 1, 8, 8, 1, 1), 0);
    EXPECT_NEAR(centre[0], 200, 12);
    EXPECT_LE(centre[1], 20);
    EXPECT_LE(centre[2], 20);
    Tcl_DecrRefCount(jpeg);
    ImvaraBitmap_release(d);
    ImvaraBitmap_release(b);
}

} // namespace

namespace {

TEST(ImvaraTclEncode, FontSizesInSixtyFourthsOfAPoint)
{
    Interp i;
    const struct {
        int line;
        const char *word;
        int status;
        int32_t size;
    } cases[] = {
        {__LINE__, "12", 0, 768},     {__LINE__, "12.5", 0, 800},
        {__LINE__, "0.01", 0, 0}, /* the integer part of 0.64 */
        {__LINE__, "-2", 0, -128},    {__LINE__, "big", 1, 0},
        {__LINE__, "1e12", 1, 0}, /* beyond 32 bits once scaled */
        {__LINE__, "99999999", 1, 0}, /* an integer that overflows when scaled */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Tcl_Obj *v = Tcl_NewStringObj(c.word, -1);
        Tcl_IncrRefCount(v);
        int32_t size = -1;
        ASSERT_EQ(ImvaraTcl_getFontSize(i.interp, v, &size), c.status);
        if (c.status == 0) {
            EXPECT_EQ(size, c.size);
        } else {
            EXPECT_STREQ(Tcl_GetStringResult(i.interp), "invalid font size");
        }
        Tcl_DecrRefCount(v);
    }
}

} // namespace
