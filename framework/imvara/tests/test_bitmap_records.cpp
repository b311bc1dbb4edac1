// What travels with bitmaps: metadata lifetimes, media callbacks, the XMP
// record, the tensor export, and the tensor services it rests on.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

namespace {

// Checks the objects that go with bitmaps: float tensors made from pixels, shared metadata, the
// XMP record and media objects with callbacks. Several cases turn on who holds a reference, so
// they release one holder and then look at the object through another. The tensor and media tests
// start from bitmaps filled with a single pixel value, which lets the expected numbers be worked
// out by hand. That fill steps rows by the bitmap's pitch and reads one whole pixel, so the
// caller's array must hold as many bytes as the format uses per pixel.
ImvaraBitmap *filled(int mode, int w, int h, const uint8_t *pixel)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(mode);
    ImvaraBitmap_resize(b, w, h);
    ImvaraBitmap_lock(b);
    uint8_t *p = (uint8_t *)ImvaraBitmap_getBuffer(b);
    int bpp = ImvaraBitmap_getBytesPerPixel(b), pitch = ImvaraBitmap_getPitch(b);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            memcpy(p + y * pitch + x * bpp, pixel, bpp);
        }
    }
    ImvaraBitmap_unlock(b);
    return b;
}

// The media callbacks are lambdas without captures, so they count here. The Media test expects
// exact totals, and another test that added to these would upset it.
int released = 0;
int renders = 0;

} // namespace

TEST(Records, TensorServices)
{
    // The 3 is the rank, and the three sizes after it must match it in number.
    JovTensor *t = JovTensor_xcreate(-1, 0, 3, 2, 3, 4);
    ASSERT_TRUE(t);
    EXPECT_EQ(JovTensor_rank(t), 3u);
    EXPECT_EQ(JovTensor_dimension(t, 0), 2u);
    EXPECT_EQ(JovTensor_dimension(t, 1), 3u);
    EXPECT_EQ(JovTensor_dimension(t, 2), 4u);
    const float *base = (const float *)JovTensor_xdata(t, 0);
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(base[i], 0.0f);
    }
    // One step along the first axis passes 3 x 4 floats of 4 bytes, 48 bytes, so the data is
    // contiguous with the last axis varying fastest.
    EXPECT_EQ((const char *)JovTensor_xdata(t, 1, 1) - (const char *)base, 48);
    JovTensor_release(t);
    JovTensorSet *set = JovTensorSet_create();
    ASSERT_TRUE(set);
    // Retain hands back the same pointer, and the two releases below balance the create and this
    // retain.
    EXPECT_EQ(JovTensorSet_retain(set), set);
    JovTensorSet_release(set);
    JovTensorSet_release(set);
}

TEST(Records, TensorExport)
{
    const uint8_t px[4] = {255, 0, 128, 255};
    ImvaraBitmap *rgba = filled(1, 5, 3, px);
    JovTensor *t = ImvaraBitmap_convertToTensor(rgba, 3, 0.0f, 1.0f);
    ASSERT_TRUE(t);
    EXPECT_EQ(JovTensor_dimension(t, 0), 3u);
    EXPECT_EQ(JovTensor_dimension(t, 1), 5u);
    EXPECT_EQ(JovTensor_dimension(t, 2), 3u);
    // The axes are row, column, channel, so this is the last pixel of the 5 x 3 bitmap.
    const float *v = (const float *)JovTensor_xdata(t, 2, 2, 4);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    // Bytes are scaled by 1/255 into the given range: 128 / 255 = 0.50196.
    EXPECT_NEAR(v[2], 0.50196f, 1e-5);
    JovTensor_release(t);
    EXPECT_EQ(ImvaraBitmap_convertToTensor(rgba, 5, 0.0f, 1.0f), nullptr);
    t = ImvaraBitmap_convertToTensor(rgba, 2, -1.0f, 1.0f);
    ASSERT_TRUE(t);
    v = (const float *)JovTensor_xdata(t, 2, 0, 0);
    // With the range -1 to 1, 255 lands on the upper end and 0 on the lower; two channels keep
    // just the first two colours.
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], -1.0f);
    JovTensor_release(t);
    // Covers the refused export as well as the two that succeeded.
    EXPECT_EQ(ImvaraBitmap_isLocked(rgba), 0);
    ImvaraBitmap_release(rgba);

    const uint8_t g[1] = {51};
    ImvaraBitmap *grey = filled(13, 2, 2, g);
    t = ImvaraBitmap_convertToTensor(grey, 4, 0.0f, 10.0f);
    ASSERT_TRUE(t);
    v = (const float *)JovTensor_xdata(t, 2, 1, 1);
    // 51 / 255 x 10 = 2, repeated in the colour channels; the grey format has no alpha, so the
    // fourth channel reads as fully opaque, 10.
    EXPECT_FLOAT_EQ(v[0], 2.0f);
    EXPECT_FLOAT_EQ(v[2], 2.0f);
    EXPECT_FLOAT_EQ(v[3], 10.0f);
    JovTensor_release(t);
    ImvaraBitmap_release(grey);

    const uint8_t white[3] = {255, 255, 255};
    ImvaraBitmap *rgb = filled(11, 1, 1, white);
    t = ImvaraBitmap_convertToTensor(rgb, 1, 0.0f, 2.0f);
    ASSERT_TRUE(t);
    // White gives the top of the range however the three colours are weighted, as long as the
    // weights add up to 1.
    EXPECT_FLOAT_EQ(*(const float *)JovTensor_xdata(t, 0), 2.0f);
    JovTensor_release(t);
    ImvaraBitmap_release(rgb);

    ImvaraBitmap *empty = ImvaraBitmap_createRGBA();
    EXPECT_EQ(ImvaraBitmap_convertToTensor(empty, 3, 0, 1), nullptr);
    ImvaraBitmap_release(empty);
    EXPECT_EQ(ImvaraBitmap_convertToTensor(nullptr, 3, 0, 1), nullptr);
}

TEST(Records, MetadataAndXmp)
{
    ImvaraMetadata *m = ImvaraMetadata_create();
    ASSERT_TRUE(m);
    EXPECT_EQ(ImvaraMetadata_get(m, "GIF.comment"), nullptr);
    EXPECT_EQ(ImvaraMetadata_get(m, ""), nullptr);
    EXPECT_EQ(ImvaraMetadata_get(nullptr, "x"), nullptr);
    ImvaraBitmap *a = ImvaraBitmap_createRGBA(), *b = ImvaraBitmap_createRGBA();
    ASSERT_EQ(ImvaraBitmap_setMetadata(a, m), 0);
    ASSERT_EQ(ImvaraBitmap_setMetadata(b, m), 0);
    ASSERT_EQ(ImvaraBitmap_setMetadata(a, m), 0); // re-attaching keeps it
    // Three references exist by now, the test's own and one for each bitmap; the repeated attach
    // added none, so 2 remain.
    EXPECT_EQ(ImvaraMetadata_release(m), 2);
    ImvaraBitmap_release(a);
    EXPECT_EQ(ImvaraBitmap_getMetadata(b), m);
    // Releasing the first bitmap gave up its reference, and the second alone keeps the metadata
    // alive.
    EXPECT_EQ(JovClassObject_refcount(m), 1);
    ImvaraBitmap_release(b);

    ImvaraBitmapXmp *x = ImvaraBitmapXmp_create();
    ASSERT_TRUE(x);
    const int32_t want[8] = {1, 0, -1, -1, -1, -1, -1, -1};
    // Compares the raw start of the record, so the order and width of its first eight 32-bit
    // fields matter, not just their defaults.
    EXPECT_EQ(memcmp(x, want, sizeof want), 0);
    EXPECT_EQ(ImvaraBitmapXmp_isinstance(x), 1);
    ImvaraBitmap *c = ImvaraBitmap_createRGBA();
    ImvaraBitmap_setXMP(c, x);
    ImvaraBitmapXmp_release(x);
    // The test has already given up its own reference, so the record must still be readable
    // through the bitmap.
    EXPECT_EQ(ImvaraBitmap_getXMP(c)->fullWidth, -1);
    ImvaraBitmap_release(c);
}

TEST(Records, Media)
{
    ImvaraMedia *m = ImvaraMedia_create();
    ASSERT_TRUE(m);
    EXPECT_EQ(ImvaraMedia_getWidth(m), 0.0f);
    const uint8_t px[4] = {1, 2, 3, 4};
    ImvaraBitmap *b = filled(1, 2, 2, px);
    // Without a render callback the call succeeds and leaves the pixels as they were.
    EXPECT_EQ(ImvaraMedia_render(m, b, nullptr), 0);
    ImvaraBitmap_lock(b);
    EXPECT_EQ(memcmp(ImvaraBitmap_getBuffer(b), px, 4), 0);
    ImvaraBitmap_unlock(b);
    static int document = 7;
    ImvaraMedia_setDocument(m, &document);
    ImvaraMedia_setRender(m, [](ImvaraMedia *, ImvaraBitmap *, ImvaraDecoderState *) {
        renders++;
        return 5;
    });
    // The callback still uses the media object, so it has to run before the object is freed.
    ImvaraMedia_setRelease(m, [](ImvaraMedia *media) {
        released++;
        ImvaraMedia_setDocument(media, nullptr);
        return 0;
    });
    EXPECT_EQ(ImvaraMedia_render(m, b, nullptr), 5);
    EXPECT_EQ(ImvaraMedia_getDocument(m), &document);
    ImvaraMedia_release(m);
    EXPECT_EQ(released, 1);
    // The first render came before the callback was set, so just one was counted.
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(ImvaraMedia_render(nullptr, b, nullptr), -1);
    ImvaraMedia *plain = ImvaraMedia_create();
    ImvaraMedia_release(plain); // no release callback: only the object goes
    EXPECT_EQ(released, 1);
    ImvaraBitmap_release(b);
}
