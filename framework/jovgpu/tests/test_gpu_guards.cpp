/*
 * test_gpu_guards.cpp -- the GPU layer's scope guards: an owned reference
 * is dropped once unless taken, a held set gives back every reference it
 * took (also past its sixteen places in line), a scope exit runs once unless
 * dismissed, and the view lock guard holds one level of the view's lock.
 */
#include <gtest/gtest.h>

#include "gpuguard.h"

#include <thread>
#include <vector>

namespace {

/* A counted stand-in: retain and release move its count; a retain of a
 * dying object fails, as the framework's does. */
struct Counted {
    int count = 1;
    bool dying = false;
};

Counted *retainCounted(Counted *c)
{
    if (c->dying) {
        return nullptr;
    }
    ++c->count;
    return c;
}

int32_t releaseCounted(Counted *c)
{
    return --c->count;
}

using CountedRef = jovgpu::Owned<Counted, releaseCounted>;
using CountedSet = jovgpu::HeldObjects<Counted, retainCounted, releaseCounted>;

} // namespace

TEST(GpuGuards, OwnedDropsOnceUnlessTaken)
{
    Counted a, b;
    {
        CountedRef ref(&a);
        EXPECT_EQ(&a, ref.get());
        ref.reset(&b); /* a dropped, b held */
        EXPECT_EQ(0, a.count);
        EXPECT_EQ(1, b.count);
    }
    EXPECT_EQ(0, b.count);

    Counted c;
    {
        CountedRef ref(&c);
        EXPECT_EQ(&c, ref.take());
        EXPECT_FALSE(ref);
    }
    EXPECT_EQ(1, c.count); /* handed on: nothing dropped */
}

TEST(GpuGuards, HeldSetGivesBackEveryReference)
{
    struct Case {
        int line;
        size_t objects; /* past 16 the set moves to a heap block */
    };
    const Case cases[] = {{__LINE__, 0}, {__LINE__, 1}, {__LINE__, 16}, {__LINE__, 17}, {__LINE__, 40}};
    for (const Case &test : cases) {
        SCOPED_TRACE(test.line);
        std::vector<Counted> objects(test.objects);
        {
            CountedSet set;
            for (Counted &c : objects) {
                ASSERT_TRUE(set.add(&c));
            }
            ASSERT_EQ(test.objects, set.size());
            for (size_t i = 0; i < set.size(); ++i) {
                EXPECT_EQ(&objects[i], set[i]);
                EXPECT_EQ(2, objects[i].count);
            }
        }
        for (const Counted &c : objects) {
            EXPECT_EQ(1, c.count);
        }
    }
    Counted dying;
    dying.dying = true;
    CountedSet set;
    EXPECT_FALSE(set.add(&dying));
    EXPECT_EQ(0u, set.size());
}

TEST(GpuGuards, ScopeExitRunsOnceUnlessDismissed)
{
    int runs = 0;
    {
        jovgpu::ScopeExit undo([&runs] { ++runs; });
        EXPECT_TRUE(undo.armed());
    }
    EXPECT_EQ(1, runs);
    {
        jovgpu::ScopeExit undo([&runs] { ++runs; });
        undo.dismiss();
        EXPECT_FALSE(undo.armed());
    }
    EXPECT_EQ(1, runs);
}

TEST(GpuGuards, ViewLockGuardHoldsOneLevel)
{
    JovGPUApplication *application = JovGPUApplication_create();
    ASSERT_NE(nullptr, application);
    JovGPUView *view = JovGPUView_create(application);
    ASSERT_NE(nullptr, view);
    {
        jovgpu::ViewLockGuard lock(view);
        EXPECT_TRUE(lock.held());
        lock.unlock();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(lock.relock());
    }
    {
        jovgpu::ViewLockGuard none(nullptr);
        EXPECT_FALSE(none.held());
    }
    /* Another thread takes the lock at once: no level was left held. */
    int answer = -1;
    std::thread other([view, &answer] {
        answer = JovGPUView_lock(view);
        JovGPUView_unlock(view);
    });
    other.join();
    EXPECT_EQ(0, answer);
    JovGPUView_release(view);
    JovGPUApplication_terminate(application);
    JovGPUApplication_release(application);
}

/* Locks taken again by the holding thread only count: the last unlock
 * frees the view for other threads, and a thread that holds no level
 * cannot unlock one the holder still has. */
TEST(GpuGuards, ViewLockNestsOnTheHoldingThread)
{
    JovGPUApplication *application = JovGPUApplication_create();
    ASSERT_NE(nullptr, application);
    JovGPUView *view = JovGPUView_create(application);
    ASSERT_NE(nullptr, view);
    auto fromOtherThread = [view](bool lock) {
        int answer = -2;
        std::thread other([view, lock, &answer] {
            answer = lock ? JovGPUView_lock(view) : JovGPUView_unlock(view);
            if (lock && answer == 0) {
                JovGPUView_unlock(view);
            }
        });
        other.join();
        return answer;
    };
    for (int depth = 1; depth <= 3; ++depth) {
        for (int i = 0; i < depth; ++i) {
            ASSERT_EQ(0, JovGPUView_lock(view));
        }
        EXPECT_EQ(-1, fromOtherThread(false)) << depth;
        for (int i = 0; i < depth; ++i) {
            EXPECT_EQ(0, JovGPUView_unlock(view)) << depth;
        }
        EXPECT_EQ(0, fromOtherThread(true)) << depth;
    }
    EXPECT_EQ(-1, JovGPUView_unlock(view)); /* nothing held */
    JovGPUView_release(view);
    JovGPUApplication_terminate(application);
    JovGPUApplication_release(application);
}
