// Format options and decode geometry: defaults and clamps as one table, the
// shader reference a copy holds, and the fitting of every scale mode as one
// golden table.
#include "imvara.h"
#include "imvara_test_util.h"

#include <jovsal/log.h>

#include <gtest/gtest.h>

#include <math.h>

namespace {

// At namespace scope, so it is constructed with the other static objects and outlives every single
// test body. Only the adjust mode checks read from it.
LogCapture logCapture("/tmp/imvara-options-log-XXXXXX");

// Owns one options record for a scope. The destructor releases it even when a failed ASSERT
// returns from the test early. Don't copy it: both copies would hold the same pointer and release
// it twice.
struct OptionsRef {
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ~OptionsRef() { ImvaraFormatOptions_release(o); }
};

} // namespace

TEST(Options, DefaultsAndClamps)
{
    OptionsRef r;
    ImvaraFormatOptions *o = r.o;
    ASSERT_TRUE(o);
    EXPECT_EQ(ImvaraFormatOptions_getQuality(o), 85);
    EXPECT_EQ(ImvaraFormatOptions_getEffort(o), -1);
    EXPECT_EQ(ImvaraFormatOptions_getScaleMode(o), 2);
    EXPECT_EQ(ImvaraFormatOptions_getResizeTarget(o), 1);
    EXPECT_EQ(ImvaraFormatOptions_getScaleX(o), 1.0f);
    EXPECT_EQ(ImvaraFormatOptions_getScaleY(o), 1.0f);
    EXPECT_EQ(ImvaraFormatOptions_getAlpha(o), 1.0f);
    EXPECT_EQ(ImvaraFormatOptions_getAngle(o), 0.0f);
    EXPECT_EQ(ImvaraFormatOptions_getFormat(o), nullptr);
    EXPECT_EQ(ImvaraFormatOptions_getWidth(o), -1);
    EXPECT_EQ(ImvaraFormatOptions_getEncoderMode(o), -1);
    // Each setter is wrapped in a captureless lambda, which converts to a plain function pointer,
    // so setters share one signature and their own results are dropped. The lambda's 0 is never
    // checked; only the value read back counts.
    struct Row {
        int line;
        int32_t (*set)(ImvaraFormatOptions *, int32_t);
        int32_t (*get)(ImvaraFormatOptions *);
        // What is passed to the setter, and what the getter must return afterwards. Quality shows
        // both outcomes: 150 is cut to 100, while -5 falls back to the default 85 rather than to
        // 0.
        int32_t value, read;
    } rows[] = {
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setQuality(x, v);
             return 0;
         },
         ImvaraFormatOptions_getQuality, 150, 100},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setQuality(x, v);
             return 0;
         },
         ImvaraFormatOptions_getQuality, -5, 85},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setEffort(x, v);
             return 0;
         },
         ImvaraFormatOptions_getEffort, 250, 100},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setEffort(x, v);
             return 0;
         },
         ImvaraFormatOptions_getEffort, -3, -1},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setEncoderMode(x, v);
             return 0;
         },
         ImvaraFormatOptions_getEncoderMode, 5, -1},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setEncoderMode(x, v);
             return 0;
         },
         ImvaraFormatOptions_getEncoderMode, 2, 2},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setEncoderMode(x, v);
             return 0;
         },
         ImvaraFormatOptions_getEncoderMode, -2, -1},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setResizeTarget(x, v);
             return 0;
         },
         ImvaraFormatOptions_getResizeTarget, 7, 1},
        {__LINE__,
         [](ImvaraFormatOptions *x, int32_t v) {
             ImvaraFormatOptions_setReserved(x, v);
             return 0;
         },
         ImvaraFormatOptions_getReserved, -9, -1},
    };
    // All rows act on the same record, so order matters. Encoder mode is set to 2 before -2 is
    // tried, which proves that -2 resets the field to -1; starting from the default, an ignored
    // call would look the same.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        row.set(o, row.value);
        EXPECT_EQ(row.get(o), row.read);
    }
    // Lowered to debug before the rejected values are set, so that their messages are logged at
    // any level from debug up.
    JovLog_setPriority(JOVLOG_DEBUG);
    // The result is dropped on purpose; the text that gets checked comes from the second call,
    // after the setters have run.
    logCapture.newLog();
    ImvaraFormatOptions_setAdjustMode(o, 2);
    ImvaraFormatOptions_setAdjustMode(o, 3);
    ImvaraFormatOptions_setAdjustMode(o, -1);
    // Unlike the table's fields, a bad adjust mode neither clamps nor resets: 3 and -1 are logged
    // and the earlier 2 stays.
    EXPECT_EQ(ImvaraFormatOptions_getAdjustMode(o), 2);
    std::string log = logCapture.newLog();
    EXPECT_NE(log.find("invalid adjust mode 3"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid adjust mode -1"), std::string::npos);
    JovLog_setPriority(JOVLOG_INFO);
    // Null records read the defaults.
    EXPECT_EQ(ImvaraFormatOptions_getQuality(nullptr), 85);
    // A setter given a null record returns null and does not create one.
    EXPECT_EQ(ImvaraFormatOptions_setWidth(nullptr, 3), nullptr);
    // Non-finite scale factors read as unset.
    ImvaraFormatOptions_setScale(o, NAN);
    EXPECT_EQ(ImvaraFormatOptions_getScaleX(o), 1.0f);
}

TEST(Options, ShaderReferences)
{
    ImvaraShader *shader = ImvaraShader_create();
    ASSERT_TRUE(shader);
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setShader(o, shader);
    ImvaraFormatOptions *copy = ImvaraFormatOptions_copy(o);
    EXPECT_EQ(ImvaraFormatOptions_getShader(copy), shader);
    // One reference each for the creator, the original options and the copy, so both setting and
    // copying take their own reference.
    EXPECT_EQ(JovClassObject_refcount(shader), 3);
    ImvaraShader_release(shader); // the creator's reference
    ImvaraFormatOptions_release(o);
    // Three less the creator's and the original's leaves the copy's, so the copy must not depend
    // on the record it was made from.
    EXPECT_EQ(JovClassObject_refcount(shader), 1);
    ImvaraFormatOptions_release(copy); // frees the shader once
    ImvaraFormatOptions *plain = ImvaraFormatOptions_create();
    // Copying must also work with no shader set, and must leave the copy's shader null.
    ImvaraFormatOptions *plainCopy = ImvaraFormatOptions_copy(plain);
    EXPECT_EQ(ImvaraFormatOptions_getShader(plainCopy), nullptr);
    ImvaraFormatOptions_release(plainCopy);
    ImvaraFormatOptions_release(plain);
}

TEST(Geometry, GoldenTable)
{
    struct Row {
        int line;
        // With a 400 x 200 source and a 100 x 100 target, mode 2 crops the centre 200 x 200, mode
        // 1 keeps the whole source and centres a 100 x 50 result, and modes 3 and 130 stretch the
        // whole source. Mode 0 never scales: it crops or centres at 1:1.
        int mode;
        int32_t srcW, srcH, tw, th;
        // Here and in the target size, -1 means not set.
        int32_t maxW, minW;
        // A factor of 2 turns 100 x 100 into 200 x 100 from the whole source, so it stretches even
        // in the cropping mode.
        float scaleX;
        // Source rectangle as x, y, width, height. A 2000 x 1999 source for a square target keeps
        // its full width: the near match is not cropped to 1999.
        float S[4];
        int32_t D[4];
    } rows[] = {
        {__LINE__, 2, 400, 200, 100, 100, -1, -1, 1, {100, 0, 200, 200}, {0, 0, 100, 100}},
        {__LINE__, 1, 400, 200, 100, 100, -1, -1, 1, {0, 0, 400, 200}, {0, 25, 100, 50}},
        {__LINE__, 1, 200, 400, 100, 100, -1, -1, 1, {0, 0, 200, 400}, {25, 0, 50, 100}},
        {__LINE__, 0, 400, 400, 100, 100, -1, -1, 1, {150, 150, 100, 100}, {0, 0, 100, 100}},
        {__LINE__, 0, 50, 50, 100, 100, -1, -1, 1, {0, 0, 50, 50}, {25, 25, 50, 50}},
        {__LINE__, 2, 1000, 500, -1, -1, 100, -1, 1, {450, 0, 100, 500}, {0, 0, 100, 500}},
        // The minimum wins over the maximum: 300 x 100 cropped from the centre.
        {__LINE__, 2, 100, 100, -1, -1, 200, 300, 1, {0, 33.333332f, 100, 33.333336f}, {0, 0, 300, 100}},
        {__LINE__, 2, 0, 10, 100, 100, -1, -1, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {__LINE__, 2, 2000, 1999, 100, 100, -1, -1, 1, {0, 0, 2000, 1999}, {0, 0, 100, 100}},
        {__LINE__, 2, 100, 100, -1, -1, -1, -1, 2, {0, 0, 100, 100}, {0, 0, 200, 100}},
        {__LINE__, 3, 400, 200, 100, 100, -1, -1, 1, {0, 0, 400, 200}, {0, 0, 100, 100}},
        {__LINE__, 130, 400, 200, 100, 100, -1, -1, 1, {0, 0, 400, 200}, {0, 0, 100, 100}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        // A fresh record per row keeps limits and scale from leaking into the next one.
        OptionsRef ref;
        ImvaraFormatOptions *o = ref.o;
        ImvaraFormatOptions_setScaleMode(o, r.mode);
        ImvaraFormatOptions_setSize(o, r.tw, r.th);
        ImvaraFormatOptions_setMaxWidth(o, r.maxW);
        ImvaraFormatOptions_setMinWidth(o, r.minW);
        ImvaraFormatOptions_setScaleX(o, r.scaleX);
        ImvaraRect S;
        ImvaraRectI D;
        // An empty source also returns 0; it is reported through all-zero rectangles, not as an
        // error.
        ASSERT_EQ(ImvaraFormatOptions_fitGeometry(nullptr, o, (float)r.srcW, (float)r.srcH, &S, &D), 0);
        EXPECT_FLOAT_EQ(S.x, r.S[0]);
        EXPECT_FLOAT_EQ(S.y, r.S[1]);
        EXPECT_FLOAT_EQ(S.width, r.S[2]);
        EXPECT_FLOAT_EQ(S.height, r.S[3]);
        EXPECT_EQ(D.left, r.D[0]);
        EXPECT_EQ(D.top, r.D[1]);
        EXPECT_EQ(D.width, r.D[2]);
        EXPECT_EQ(D.height, r.D[3]);
    }
    // Anchors in pixels on a 40 x 40 source.
    OptionsRef ref;
    // The region reaches past the source, so it is cut at 40, leaving 40 - 10 = 30.
    ImvaraFormatOptions_setAnchors(ref.o, 10, 10, 50, 50);
    ImvaraRect region;
    ImvaraFormatOptions_computeRegion(ref.o, &region, 40, 40);
    EXPECT_EQ(region.x, 10.0f);
    EXPECT_EQ(region.width, 30.0f);
    ImvaraRectI src;
    ImvaraFormatOptions_computeSourceRect(ref.o, &src, 40, 40);
    EXPECT_EQ(src.left, 10);
    EXPECT_EQ(src.height, 30);
    ImvaraFormatOptions_clearAnchors(ref.o);
    ImvaraFormatOptions_computeRegion(ref.o, &region, 40, 40);
    EXPECT_EQ(region.width, 40.0f);
    // Fractions of the source size, the last two being extents, not edges: 0.25 * 40 = 10 for x
    // and 0.5 * 40 = 20 for the width.
    ImvaraFormatOptions_setRelativeAnchors(ref.o, 0.25f, 0.5f, 0.5f, 0.5f);
    ImvaraFormatOptions_computeRegion(ref.o, &region, 40, 40);
    EXPECT_EQ(region.x, 10.0f);
    EXPECT_EQ(region.y, 20.0f);
    EXPECT_EQ(region.width, 20.0f);
    // A non-finite x must read as 0 and not spread into the region.
    ImvaraFormatOptions_setRelativeAnchors(ref.o, NAN, 0, INFINITY, 1);
    ImvaraFormatOptions_computeRegion(ref.o, &region, 40, 40);
    EXPECT_EQ(region.x, 0.0f);

    // Rotated target sizes.
    ImvaraRectI t;
    OptionsRef rot;
    ImvaraFormatOptions_setAngle(rot.o, 90);
    // With mode 2 the target is the bounding box of the rotated image, so a quarter turn swaps 200
    // x 100 to 100 x 200.
    ImvaraFormatOptions_setAdjustMode(rot.o, 2);
    ImvaraFormatOptions_computeTargetSize(rot.o, &t, 200, 100);
    EXPECT_EQ(t.width, 100);
    EXPECT_EQ(t.height, 200);
    ImvaraFormatOptions_setAngle(rot.o, 135);
    ImvaraFormatOptions_computeTargetSize(rot.o, &t, 100, 100);
    // At 135 degrees each side is 100 * 0.7071 + 100 * 0.7071 = 141.42, stored as 141.
    EXPECT_EQ(t.width, 141);
    EXPECT_EQ(t.height, 141);
    // The angle is still 135, so the unchanged width of 200 comes from the mode alone.
    ImvaraFormatOptions_setAdjustMode(rot.o, 0);
    ImvaraFormatOptions_computeTargetSize(rot.o, &t, 200, 100);
    EXPECT_EQ(t.width, 200);
    EXPECT_STREQ(Imvara_scaleModeName(129), "halfquick");
    EXPECT_STREQ(Imvara_scaleModeName(7), "?");

    // The decoder state.
    ImvaraDecoderState *st = ImvaraDecoderState_createDefault();
    ASSERT_TRUE(st);
    // NaN as a width is stored as 0, so later size arithmetic does not start from NaN.
    ImvaraDecoderState_setSourceSize(st, NAN, -4);
    EXPECT_EQ(ImvaraDecoderState_getSourceWidth(st), 0.0f);
    ImvaraFormatOptions_setPrepareHook(ImvaraDecoderState_getOptions(st),
                                       [](ImvaraFormatOptions *, ImvaraDecoderState *) { return 7; });
    // The hook's return value comes back unchanged as the result of prepare.
    EXPECT_EQ(ImvaraDecoderState_prepare(st), 7);
    // Only the state is released here; the options reached through it are borrowed.
    ImvaraDecoderState_release(st);
}
