// Bitmaps over renderers: nested locking with a counting renderer, resizing,
// the clip-region stack, memory bitmaps (owned and caller buffers), the
// empty renderer, size limits, and the log lines of refusals.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Shared by the tests here. A test calls newLog() once to drop what earlier steps logged and again
// after the step under test, so the text it searches comes from that step alone.
LogCapture logCapture("/tmp/imvara-bitmap-log-XXXXXX");

/* A renderer that counts its callbacks and can be told to fail. */
struct Counting {
    // Each counter goes up on entry to its callback, before the failure flag is looked at, so
    // failed attempts are counted too.
    int locks = 0, unlocks = 0, destroys = 0, resizes = 0;
    bool failLock = false, failUnlock = false, failResize = false;
    // Room for 8 rows of 32 bytes. This matches the 8 x 8 size set in countingSetup and the pitch
    // set in countingLock, so the three have to change together.
    uint8_t pixels[64 * 4] = {};
};

// Gets back the pointer that was the second argument of ImvaraBitmap_createRenderer. The cast
// holds only for bitmaps created with a Counting there, so these callbacks must not be installed
// on others.
Counting *countingOf(ImvaraBitmap *b)
{
    return (Counting *)ImvaraBitmap_getRendererData(b);
}

// Supplies buffer and pitch at lock time, since countingSetup gives only the size. A failure
// returns before the geometry is touched.
int countingLock(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    Counting *c = countingOf(b);
    c->locks++;
    if (c->failLock) {
        return -1;
    }
    g->buffer = c->pixels;
    g->pitch = 32;
    return 0;
}

int countingUnlock(ImvaraBitmap *b)
{
    Counting *c = countingOf(b);
    c->unlocks++;
    return c->failUnlock ? -1 : 0;
}

int countingDestroy(ImvaraBitmap *b)
{
    countingOf(b)->destroys++;
    return 0;
}

// Leaves the proposed geometry alone and only accepts or refuses it through the result.
int countingResize(ImvaraBitmap *b, ImvaraRendererGeometry *)
{
    Counting *c = countingOf(b);
    c->resizes++;
    return c->failResize ? -1 : 0;
}

// Installs no resize callback on purpose: ResizeAndDefaults needs this renderer to see what a
// resize does without one.
int countingSetup(ImvaraBitmap *, ImvaraRendererOps *ops, ImvaraRendererGeometry *g)
{
    ImvaraRendererOps_setLock(ops, countingLock);
    ImvaraRendererOps_setUnlock(ops, countingUnlock);
    ImvaraRendererOps_setDestroy(ops, countingDestroy);
    g->width = 8;
    g->height = 8;
    return 0;
}

// Makes creation itself fail, for which ImvaraBitmap_createRenderer has to return null.
int failingSetup(ImvaraBitmap *, ImvaraRendererOps *, ImvaraRendererGeometry *)
{
    return -1;
}

// Owns one reference and gives it back at the end of the scope, also when an ASSERT leaves the
// test early.
struct BitmapRef {
    ImvaraBitmap *b;
    explicit BitmapRef(ImvaraBitmap *bitmap) : b(bitmap) {}
    ~BitmapRef()
    {
        // b is null when creation failed, or when a test has released the bitmap itself and
        // cleared the field.
        if (b) {
            ImvaraBitmap_release(b);
        }
    }
    // Lets a BitmapRef be passed straight to the C functions. The reference stays with this
    // object.
    operator ImvaraBitmap *() const { return b; }
};

} // namespace

TEST(Bitmap, NestedLocking)
{
    Counting c;
    BitmapRef b(ImvaraBitmap_createRenderer(countingSetup, &c));
    ASSERT_TRUE(b.b);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 8);
    EXPECT_EQ(ImvaraBitmap_lock(b), 0);
    EXPECT_EQ(ImvaraBitmap_lock(b), 0);
    // The second lock only deepens the nesting; the renderer's callback ran for the first one
    // alone.
    EXPECT_EQ(c.locks, 1);
    EXPECT_EQ(ImvaraBitmap_getPitch(b), 32);
    EXPECT_EQ(ImvaraBitmap_getBuffer(b), (void *)c.pixels);
    EXPECT_EQ(ImvaraBitmap_unlock(b), 0);
    EXPECT_EQ(ImvaraBitmap_isLocked(b), 1);
    EXPECT_EQ(ImvaraBitmap_unlock(b), 0);
    EXPECT_EQ(ImvaraBitmap_isLocked(b), 0);
    // Unlike locking, unlocking calls the renderer at each level: one lock callback is matched by
    // two unlock callbacks here.
    EXPECT_EQ(c.unlocks, 2);

    logCapture.newLog();
    EXPECT_EQ(ImvaraBitmap_unlock(b), -1);
    // The framework prints %p as 16 upper-case hex digits.
    char text[128];
    snprintf(text, sizeof text, "trying to unlock bitmap %016llX which is not locked",
             (unsigned long long)(uintptr_t)b.b);
    std::string log = logCapture.newLog();
    EXPECT_NE(log.find(text), std::string::npos) << log;
    // The letter before the tag is the level. An unlock too many is a warning (W), while asking an
    // unlocked bitmap for its pitch, further down, is an error (E).
    EXPECT_NE(log.find(" W imvara::bitmap"), std::string::npos) << log;

    // A failing unlock callback leaves the bitmap locked.
    ASSERT_EQ(ImvaraBitmap_lock(b), 0);
    c.failUnlock = true;
    EXPECT_EQ(ImvaraBitmap_unlock(b), -1);
    EXPECT_EQ(ImvaraBitmap_isLocked(b), 1);
    snprintf(text, sizeof text, "unlockfn(%016llX) failed", (unsigned long long)(uintptr_t)b.b);
    EXPECT_NE(logCapture.newLog().find(text), std::string::npos);
    // The bitmap is still locked after the refused unlock, so the callback has to succeed once
    // before the lock tests can start from an unlocked state.
    c.failUnlock = false;
    EXPECT_EQ(ImvaraBitmap_unlock(b), 0);
    EXPECT_EQ(ImvaraBitmap_isLocked(b), 0);

    // A failing lock callback leaves it unlocked.
    c.failLock = true;
    EXPECT_EQ(ImvaraBitmap_lock(b), -1);
    EXPECT_EQ(ImvaraBitmap_isLocked(b), 0);
    snprintf(text, sizeof text, "lockfn(%016llX) failed", (unsigned long long)(uintptr_t)b.b);
    EXPECT_NE(logCapture.newLog().find(text), std::string::npos);

    // Pitch and buffer need a lock.
    EXPECT_EQ(ImvaraBitmap_getPitch(b), 0);
    EXPECT_EQ(ImvaraBitmap_getBuffer(b), nullptr);
    // Both refusals above are read in one go, because newLog() would not return them a second
    // time.
    log = logCapture.newLog();
    EXPECT_NE(log.find(" E imvara::bitmap"), std::string::npos);
    EXPECT_NE(log.find("can't get pitch on unlocked bitmap"), std::string::npos);
    EXPECT_NE(log.find("can't get buffer on unlocked bitmap"), std::string::npos);
    // A null bitmap gives the same 0 as an unlocked one, but without a log line.
    EXPECT_EQ(ImvaraBitmap_getPitch(nullptr), 0);
    EXPECT_EQ(logCapture.newLog(), "");

    ImvaraBitmap_retain(b);
    // The result is the number of references left: 2 after the retain, 1 now, so the destroy
    // callback must not have run yet.
    EXPECT_EQ(ImvaraBitmap_release(b), 1);
    EXPECT_EQ(c.destroys, 0);
    ImvaraBitmap_release(b.b);
    // The last reference is gone. Without clearing the field, the destructor of BitmapRef would
    // release the bitmap again.
    b.b = nullptr;
    EXPECT_EQ(c.destroys, 1);

    EXPECT_EQ(ImvaraBitmap_createRenderer(failingSetup, nullptr), nullptr);
}

TEST(Bitmap, ResizeAndDefaults)
{
    // c must be declared before b. Locals are destroyed in reverse order, and releasing b runs
    // countingDestroy, which writes to c.
    Counting c;
    BitmapRef b(ImvaraBitmap_createRenderer(countingSetup, &c));
    // Without a resize callback the requested size is taken, clamped at 0.
    EXPECT_EQ(ImvaraBitmap_resize(b, -5, 10), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 0);
    EXPECT_EQ(ImvaraBitmap_getHeight(b), 10);
    ASSERT_EQ(ImvaraBitmap_lock(b), 0);
    logCapture.newLog();
    // The lock is checked before the size changes, so the height stays at 10 below.
    EXPECT_EQ(ImvaraBitmap_resize(b, 3, 3), -1);
    EXPECT_NE(logCapture.newLog().find("trying to resize locked bitmap"), std::string::npos);
    EXPECT_EQ(ImvaraBitmap_getHeight(b), 10);
    ImvaraBitmap_unlock(b);

    // A refusing resize callback changes nothing and logs nothing.
    ImvaraBitmap *r = ImvaraBitmap_createRenderer(
        [](ImvaraBitmap *, ImvaraRendererOps *ops, ImvaraRendererGeometry *g) {
            // This renderer shares c with b, but b has no resize callback, so c.resizes counts the
            // calls for r alone.
            ImvaraRendererOps_setResize(ops, countingResize);
            g->width = 4;
            g->height = 4;
            return 0;
        },
        &c);
    c.failResize = true;
    EXPECT_EQ(ImvaraBitmap_resize(r, 9, 9), -1);
    EXPECT_EQ(ImvaraBitmap_getWidth(r), 4);
    EXPECT_EQ(c.resizes, 1);
    EXPECT_EQ(logCapture.newLog(), "");
    ImvaraBitmap_release(r);

    EXPECT_EQ(ImvaraBitmap_getColormode(nullptr), 1);
    EXPECT_EQ(ImvaraBitmap_getComposeMode(nullptr), 1);
    // A new bitmap starts with mode 2, so the 1 given for null is an answer of its own and not the
    // default.
    EXPECT_EQ(ImvaraBitmap_getComposeMode(b), 2);
    // Mode 0 is taken without an error, yet the mode still reads 2 afterwards.
    EXPECT_EQ(ImvaraBitmap_setComposeMode(b, 0), 0);
    EXPECT_EQ(ImvaraBitmap_getComposeMode(b), 2);
    ImvaraBitmap_setComposeMode(b, 6);
    EXPECT_EQ(ImvaraBitmap_getComposeMode(b), 6);
    EXPECT_EQ(ImvaraBitmap_getForeground(b), 0xFFFFFFFFu);
    EXPECT_EQ(ImvaraBitmap_getBackground(b), 0u);
    EXPECT_EQ(ImvaraBitmap_isReadOnly(b), 0);
    EXPECT_EQ(ImvaraBitmap_isReadOnly(nullptr), 1);
    EXPECT_EQ(ImvaraBitmap_getBytesPerPixel(nullptr), 0);

    ImvaraRendererOps *ops = ImvaraRendererOps_create();
    EXPECT_EQ(ImvaraRendererOps_getFlags(ops), 6u);
    EXPECT_EQ(ImvaraRendererOps_isReadOnly(ops), 0);
    // The initial 6 (binary 110) counts as writable. Both 0 and 7 count as read-only, so a set
    // lowest bit is enough, and so is having no bit at all.
    ImvaraRendererOps_setFlags(ops, 0);
    EXPECT_EQ(ImvaraRendererOps_isReadOnly(ops), 1);
    ImvaraRendererOps_setFlags(ops, 7);
    EXPECT_EQ(ImvaraRendererOps_isReadOnly(ops), 1);
    ImvaraRendererOps_free(ops);
    EXPECT_EQ(ImvaraRendererOps_getFlags(nullptr), 1u);
    EXPECT_EQ(ImvaraRendererOps_setLock(nullptr, nullptr), -1);
}

TEST(Bitmap, Regions)
{
    BitmapRef b(ImvaraBitmap_createRGBA());
    ASSERT_EQ(ImvaraBitmap_resize(b, 50, 40), 0);
    // The region is cut to what lies inside the bitmap: 50 - 10 = 40 wide and 40 - 10 = 30 high,
    // not 100 x 100.
    ASSERT_EQ(ImvaraBitmap_pushRegion(b, 10, 10, 100, 100), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 40);
    EXPECT_EQ(ImvaraBitmap_getHeight(b), 30);
    // A nested region is placed relative to the current one, so its origin in the bitmap is 10 + 5
    // = 15 on both axes.
    ASSERT_EQ(ImvaraBitmap_pushRegion(b, 5, 5, 10, 10), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 10);
    EXPECT_EQ(ImvaraBitmap_getHeight(b), 10);
    ASSERT_EQ(ImvaraBitmap_lock(b), 0);
    uint8_t *raw = (uint8_t *)ImvaraBitmap_getRawBuffer(b);
    int32_t pitch = ImvaraBitmap_getPitch(b);
    // The pitch stays that of the whole bitmap, 50 * 4 bytes, although the region is only 10
    // pixels wide.
    EXPECT_EQ(pitch, 200);
    // The buffer starts at the region's first pixel, 15 * 200 + 15 * 4 = 3060 bytes into the raw
    // storage.
    EXPECT_EQ(ImvaraBitmap_getBuffer(b), raw + 15 * pitch + 15 * 4);
    ImvaraBitmap_unlock(b);
    EXPECT_EQ(ImvaraBitmap_popRegion(b), 0);
    EXPECT_EQ(ImvaraBitmap_popRegion(b), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 50);
    EXPECT_EQ(ImvaraBitmap_getHeight(b), 40);
    // Two pushes and two pops have emptied the stack, and one more pop is refused.
    EXPECT_EQ(ImvaraBitmap_popRegion(b), -1);

    // A region of width 0: nothing to draw on, buffer at the plain origin.
    ASSERT_EQ(ImvaraBitmap_pushRegion(b, 7, 7, 0, 5), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 0);
    ImvaraBitmap_lock(b);
    EXPECT_EQ(ImvaraBitmap_getBuffer(b), ImvaraBitmap_getRawBuffer(b));
    ImvaraBitmap_unlock(b);
    EXPECT_EQ(ImvaraBitmap_resetRegion(b), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 50);
    EXPECT_EQ(ImvaraBitmap_popRegion(nullptr), -1);
}

TEST(Bitmap, MemoryBitmaps)
{
    BitmapRef b(ImvaraBitmap_createRGBA());
    ASSERT_EQ(ImvaraBitmap_resize(b, 4, 3), 0);
    ImvaraBitmap_lock(b);
    EXPECT_EQ(ImvaraBitmap_getPitch(b), 16);
    uint8_t *p = (uint8_t *)ImvaraBitmap_getBuffer(b);
    for (int i = 0; i < 48; i++) {
        EXPECT_EQ(p[i], 0); // new storage is zero-filled
        // The values 1 to 48 are all non-zero and differ, so after the resize each byte shows
        // where it came from and a 0 can only be new storage.
        p[i] = (uint8_t)(i + 1);
    }
    ImvaraBitmap_unlock(b);
    // Narrower but taller: the common 2 x 3 pixels must be moved to the new pitch, not just kept
    // in place.
    ASSERT_EQ(ImvaraBitmap_resize(b, 2, 5), 0);
    ImvaraBitmap_lock(b);
    EXPECT_EQ(ImvaraBitmap_getPitch(b), 8);
    p = (uint8_t *)ImvaraBitmap_getBuffer(b);
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 8; x++) {
            // An old byte sat at y * 16 + x and held that offset plus 1. For y = 2, x = 3 that is
            // 36, now found at offset 19. Rows 3 and 4 are new.
            EXPECT_EQ(p[y * 8 + x], y < 3 ? y * 16 + x + 1 : 0) << y << "," << x;
        }
    }
    ImvaraBitmap_unlock(b);
    EXPECT_EQ(ImvaraBitmap_resize(b, 0, 5), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(b), 0);
    ImvaraBitmap_lock(b);
    // An empty size has no storage at all, so even a locked bitmap can give a null buffer.
    EXPECT_EQ(ImvaraBitmap_getRawBuffer(b), nullptr);
    ImvaraBitmap_unlock(b);

    // A caller's buffer: views up to its size, never beyond.
    uint8_t caller[10 * 10 * 4];
    BitmapRef s(ImvaraBitmap_createStatic(1, 10, 10, 40, caller));
    ASSERT_TRUE(s.b);
    EXPECT_EQ(ImvaraBitmap_resize(s, 5, 5), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(s), 5);
    // The bound is the size given at creation, not the current one, so a view that was shrunk to 5
    // x 5 can grow back.
    EXPECT_EQ(ImvaraBitmap_resize(s, 10, 10), 0);
    EXPECT_EQ(ImvaraBitmap_resize(s, 11, 10), -1);
    EXPECT_EQ(ImvaraBitmap_getWidth(s), 10);
    ImvaraBitmap_lock(s);
    EXPECT_EQ(ImvaraBitmap_getBuffer(s), (void *)caller);
    EXPECT_EQ(ImvaraBitmap_getPitch(s), 40);
    ImvaraBitmap_unlock(s);
    EXPECT_EQ(ImvaraBitmap_createStatic(1, 10, 10, 40, nullptr), nullptr);
    BitmapRef cs(ImvaraBitmap_createConstStatic(13, 10, 10, 10, caller));
    EXPECT_EQ(ImvaraBitmap_getColormode(cs), 13);
    // A bitmap over a const buffer still does not report itself as read-only.
    EXPECT_EQ(ImvaraBitmap_isReadOnly(cs), 0);

    // The empty renderer.
    BitmapRef none(ImvaraBitmap_createNone());
    ASSERT_TRUE(none.b);
    ImvaraBitmap_resize(none, 3, 4);
    // Width and height are treated separately: the width of 0 is passed over and stays 3, while
    // the height becomes 7.
    EXPECT_EQ(ImvaraBitmap_resize(none, 0, 7), 0);
    EXPECT_EQ(ImvaraBitmap_getWidth(none), 3);
    EXPECT_EQ(ImvaraBitmap_getHeight(none), 7);
    EXPECT_EQ(ImvaraBitmap_isReadOnly(none), 1);
    ImvaraBitmap_lock(none);
    EXPECT_EQ(ImvaraBitmap_getBuffer(none), nullptr);
    ImvaraBitmap_unlock(none);

    // Constructors and modes.
    EXPECT_EQ(ImvaraBitmap_createMemory(2), nullptr);
    BitmapRef x(ImvaraBitmap_createMemory(5));
    ASSERT_TRUE(x.b);
    EXPECT_EQ(ImvaraBitmap_getColormode(x), 5);
    EXPECT_EQ(ImvaraBitmap_getWidth(x), 0);
    BitmapRef rgb(ImvaraBitmap_createRGB());
    EXPECT_EQ(ImvaraBitmap_getBytesPerPixel(rgb), 3);
    BitmapRef grey(ImvaraBitmap_createGrayscale());
    EXPECT_EQ(ImvaraBitmap_getBytesPerPixel(grey), 1);
    BitmapRef indexed(ImvaraBitmap_createIndexed());
    ASSERT_TRUE(ImvaraBitmap_getPalette(indexed));
    // An indexed bitmap comes with a palette, but an empty one that the caller has to fill.
    EXPECT_EQ(ImvaraPalette_getCount(ImvaraBitmap_getPalette(indexed)), 0);
    EXPECT_EQ(ImvaraBitmap_getPalette(rgb), nullptr);
}

TEST(Bitmap, SizeLimits)
{
    BitmapRef b(ImvaraBitmap_createRGBA());
    ASSERT_EQ(ImvaraBitmap_resize(b, 3, 2), 0);
    ImvaraBitmap_lock(b);
    // 3 * 2 pixels of 4 bytes make 24 bytes, a mark that must survive each refusal below.
    memset(ImvaraBitmap_getBuffer(b), 0x5A, 24);
    ImvaraBitmap_unlock(b);
    EXPECT_EQ(Imvara_getBitmapByteLimit(), 1ull << 30);
    // 16384 x 16385 is just one row of 65536 bytes over the limit. 32768 x 32769 needs 2^32 +
    // 131072 bytes, which would pass as 131072 if the product were computed in 32 bits.
    struct Row {
        int32_t w, h;
    } refused[] = {{32768, 32769}, {70000, 70000}, {INT32_MAX, 1}, {INT32_MAX, INT32_MAX}, {16384, 16385}};
    for (const Row &r : refused) {
        SCOPED_TRACE(r.w);
        EXPECT_EQ(ImvaraBitmap_resize(b, r.w, r.h), -1);
        EXPECT_EQ(ImvaraBitmap_getWidth(b), 3);
        EXPECT_EQ(ImvaraBitmap_getHeight(b), 2);
        ImvaraBitmap_lock(b);
        const uint8_t *p = (const uint8_t *)ImvaraBitmap_getBuffer(b);
        for (int i = 0; i < 24; i++) {
            ASSERT_EQ(p[i], 0x5A);
        }
        ImvaraBitmap_unlock(b);
    }
    // The limit is a setting.
    Imvara_setBitmapByteLimit(100);
    // The limit itself is still allowed: 5 * 5 * 4 is exactly 100 bytes, while 6 * 5 * 4 = 120 is
    // refused.
    EXPECT_EQ(ImvaraBitmap_resize(b, 5, 5), 0);
    EXPECT_EQ(ImvaraBitmap_resize(b, 6, 5), -1);
    // 0 brings back the default. The setting is not tied to a bitmap, so leaving it at 100 would
    // make later tests fail.
    Imvara_setBitmapByteLimit(0);
    EXPECT_EQ(Imvara_getBitmapByteLimit(), 1ull << 30);
}

TEST(Bitmap, Forwarders)
{
    char *s = Imvara_strdup("abc");
    EXPECT_EQ(Imvara_strlen(s), 3u);
    // Both comparisons answer 1 for equal and 0 for different, the reverse of strcmp.
    EXPECT_EQ(Imvara_strcaseeq(s, "ABC"), 1);
    EXPECT_EQ(Imvara_streq(s, "abd"), 0);
    Imvara_free(s);
    void *p = Imvara_calloc(4, 4);
    ASSERT_TRUE(p);
    Imvara_free(p);
    EXPECT_EQ(Imvara_version(), 0);
}
