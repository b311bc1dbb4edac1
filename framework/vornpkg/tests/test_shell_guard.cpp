/*
 * test_shell_guard.cpp -- the engine's guard header: a scoped lock gives its
 * mutex back at the end of the scope or at unlock(), and not at all after
 * handOver(); vorn::Mutex knows which thread holds it; ObjRef holds one
 * reference to a Tcl value; VORN_ASSERT ends the process in the builds
 * that enable it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "vornpkg/guard.h"

namespace {

/* Whether another thread finds the mutex free (held by nobody there). */
bool heldElsewhere(const vorn::Mutex &mutex)
{
    bool held = false;
    std::thread([&] { held = mutex.heldByThisThread(); }).join();
    return held;
}

TEST(ShellGuard, MutexKnowsItsHolder)
{
    vorn::Mutex mutex;
    EXPECT_FALSE(mutex.heldByThisThread());
    {
        vorn::Lock lock(mutex);
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(mutex.heldByThisThread());
        EXPECT_FALSE(heldElsewhere(mutex));
        lock.unlock();
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(mutex.heldByThisThread());
        lock.unlock(); /* a second unlock gives nothing back */
    }
    /* Free again: another thread can take it. */
    std::thread([&] {
        vorn::Lock lock(mutex);
        EXPECT_TRUE(mutex.heldByThisThread());
    }).join();
    EXPECT_FALSE(mutex.heldByThisThread());
}

TEST(ShellGuard, FrameworkMutexScopesAndHandOver)
{
    JovsalMutex mutex = JOVSAL_MUTEX_INITIALIZER;
    {
        vorn::Lock lock(mutex);
        ASSERT_TRUE(lock.held());
        /* Recursive: the holder may take it again in an inner scope. */
        vorn::Lock inner(mutex);
        EXPECT_TRUE(inner.held());
    }
    /* Given back twice: another thread takes it at once. */
    int tried = -1;
    std::thread([&] {
        tried = Jovsal_mutexTryLock(&mutex);
        if (tried == 0) {
            Jovsal_mutexUnlock(&mutex);
        }
    }).join();
    EXPECT_EQ(tried, 0);

    {
        vorn::Lock lock(mutex);
        lock.handOver(); /* the hold outlives the scope */
    }
    std::thread([&] { tried = Jovsal_mutexTryLock(&mutex); }).join();
    EXPECT_EQ(tried, -1);
    Jovsal_mutexUnlock(&mutex);
}

TEST(ShellGuard, ObjRefHoldsOneReference)
{
    Tcl_FindExecutable(nullptr);
    Tcl_Obj *value = Tcl_NewStringObj("held", -1);
    Tcl_IncrRefCount(value); /* the test's own */
    {
        vorn::ObjRef ref(value);
        EXPECT_EQ(ref.get(), value);
        EXPECT_EQ(value->refCount, 2);
        ref.reset(value); /* the same value again: still one reference */
        EXPECT_EQ(value->refCount, 2);
        vorn::ObjRef none;
        EXPECT_FALSE(none);
        none.reset(value);
        EXPECT_EQ(value->refCount, 3);
        none.reset();
        EXPECT_EQ(value->refCount, 2);
    }
    EXPECT_EQ(value->refCount, 1);
    Tcl_DecrRefCount(value);
}

#if defined(VORN_DEBUG_ASSERTS)
TEST(ShellGuardDeathTest, AssertEndsTheProcess)
{
    vorn::Mutex mutex;
    EXPECT_DEATH(VORN_ASSERT(mutex.heldByThisThread()), "assertion failed: mutex.heldByThisThread\\(\\)");
}
#else
TEST(ShellGuard, AssertIsNotEvaluatedWithoutDebugAsserts)
{
    int evaluated = 0;
    VORN_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 0);
}
#endif

} // namespace
