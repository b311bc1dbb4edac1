// The library's scope guards (imvara/guard.hpp): an owner drops its
// reference at scope end unless taken, the bitmap lock guard lets go of one
// level, and a pushed clip region is popped again.
#include "imvara.h"

#include <imvara/guard.hpp>
#include <jovsal/object.h>

#include <gtest/gtest.h>

namespace {

TEST(BitmapGuards, OwnerReleasesUnlessTaken)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ASSERT_NE(b, nullptr);
    {
        imvara::BitmapRef ref(ImvaraBitmap_retain(b));
        EXPECT_EQ(JovClassObject_refcount(b), 2);
    }
    EXPECT_EQ(JovClassObject_refcount(b), 1);
    {
        imvara::BitmapRef ref(ImvaraBitmap_retain(b));
        EXPECT_EQ(ref.take(), b);
        EXPECT_FALSE(ref);
    }
    EXPECT_EQ(JovClassObject_refcount(b), 2);
    {
        // reset drops the old reference and holds the new one.
        imvara::BitmapRef ref(b);
        ref.reset(ImvaraBitmap_retain(b));
        EXPECT_EQ(JovClassObject_refcount(b), 2);
    }
    EXPECT_EQ(JovClassObject_refcount(b), 1);
    ImvaraBitmap_release(b);
}

TEST(BitmapGuards, LockGuardTakesOneLevel)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ASSERT_NE(b, nullptr);
    {
        imvara::BitmapLockGuard outer(b);
        ASSERT_TRUE(outer.held());
        {
            imvara::BitmapLockGuard inner(b);
            EXPECT_TRUE(inner.held());
        }
        EXPECT_TRUE(ImvaraBitmap_isLocked(b));
    }
    EXPECT_FALSE(ImvaraBitmap_isLocked(b));
    imvara::BitmapLockGuard none(nullptr);
    EXPECT_FALSE(none.held());
    ImvaraBitmap_release(b);
}

TEST(BitmapGuards, RegionGuardPopsItsRegion)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ImvaraBitmap_resize(b, 8, 8), 0);
    {
        imvara::RegionGuard region(b, 2, 2, 3, 3);
        ASSERT_TRUE(region.held());
        // Drawing is clipped to the pushed region while it stands.
        EXPECT_EQ(ImvaraBitmap_drawRect(b, 0, 0, 8, 8, 0xFFFFFFFFu, 1), 0);
    }
    EXPECT_EQ(ImvaraBitmap_drawRect(b, 0, 0, 1, 1, 0xFF0000FFu, 1), 0);
    uint8_t corner[4], inside[4];
    ASSERT_EQ(ImvaraBitmap_readRGBA(b, corner, 0, 0, 1, 1), 0);
    ASSERT_EQ(ImvaraBitmap_readRGBA(b, inside, 3, 3, 1, 1), 0);
    EXPECT_EQ(corner[3], 0xFF); // drawn after the pop: the region was gone
    EXPECT_EQ(inside[0], 0xFF);
    ImvaraBitmap_release(b);
}

} // namespace
