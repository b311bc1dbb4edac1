// Thread primitives: recursive mutexes, once-flags, slots, timed waits, the
// per-thread error value and thread names as /proc shows them; the library's
// lock guards, "held by this thread" queries and debug assertion.
#include "guard_internal.h"
#include "jovsal.h"
#include "thread_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Checks the locks, once-flags, slots, condition waits, error values and thread names both from
// the thread that uses them and from a second one. Ownership and per-thread state look different
// from outside, so most checks start a short-lived thread and join it before reading its answer.
// The small helpers wrap this for mutexes: one tries to take the lock, the other asks whether the
// lock is held by the asking thread. The once test keeps its counters at file level, since its
// callback takes no arguments. The guard tests rely on scopes, with the query after a closing
// brace showing what the destructor released.
bool lockedElsewhere(JovsalMutex *mutex)
{
    // A plain int is enough: join makes the other thread's write visible before it is read.
    int result = 0;
    std::thread other([&] {
        result = Jovsal_mutexTryLock(mutex);
        // A lock the probe did get is given back, by the thread that took it, so the mutex is left
        // as it was found.
        if (result == 0) {
            Jovsal_mutexUnlock(mutex);
        }
    });
    other.join();
    return result == -1;
}

} // namespace

TEST(Thread, MutexIsRecursiveAndExcludesOthers)
{
    JovsalMutex inPlace;
    // Ready without a setup call, and used in the same loop as the mutexes that had one.
    static JovsalMutex fromInitializer = JOVSAL_MUTEX_INITIALIZER;
    JovsalMutex *heap = Jovsal_mutexCreate();
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(Jovsal_mutexSetup(&inPlace), 0);
    for (JovsalMutex *mutex : {&inPlace, &fromInitializer, heap}) {
        ASSERT_EQ(Jovsal_mutexLock(mutex), 0);
        // The lock is now held twice, so the first unlock below leaves it held and the second
        // frees it.
        EXPECT_EQ(Jovsal_mutexTryLock(mutex), 0); // the holder may lock again
        EXPECT_TRUE(lockedElsewhere(mutex));
        EXPECT_EQ(Jovsal_mutexUnlock(mutex), 0);
        EXPECT_TRUE(lockedElsewhere(mutex)); // still held once
        EXPECT_EQ(Jovsal_mutexUnlock(mutex), 0);
        EXPECT_FALSE(lockedElsewhere(mutex));
    }
    EXPECT_EQ(Jovsal_mutexCleanup(&inPlace), 0);
    EXPECT_EQ(Jovsal_mutexRelease(heap), 0);
    // Releasing null succeeds, while locking or unlocking null is an error.
    EXPECT_EQ(Jovsal_mutexRelease(nullptr), 0);
    EXPECT_EQ(Jovsal_mutexLock(nullptr), -1);
    EXPECT_EQ(Jovsal_mutexTryLock(nullptr), -1);
    EXPECT_EQ(Jovsal_mutexUnlock(nullptr), -1);
}

namespace {
// Counted when the callback starts; onceFinished is set when it ends, so a caller that returns in
// between can be told apart.
std::atomic<int> onceRuns{0};
std::atomic<bool> onceFinished{false};
int slowOnce(void)
{
    onceRuns++;
    // Keeps the callback running long enough for the other callers to arrive while it is
    // unfinished. A version that didn't wait would return here with onceFinished still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    onceFinished = true;
    return -1; // a failing callback still counts as run
}
} // namespace

TEST(Thread, RunOnceFromSixteenThreadsRunsOnceAndEveryCallerWaits)
{
    // Static like the counters, so if the test is repeated in one process the flag is already
    // spent and the count stays 1.
    static JovsalOnce flag = JOVSAL_ONCE_INIT;
    std::atomic<int> ready{0};
    std::atomic<int> returnedEarly{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; i++) {
        threads.emplace_back([&] {
            ready++;
            // Spins until all sixteen threads have started, so that their calls fall close
            // together.
            while (ready.load() < 16) {
            }
            // The result is 0 although the callback returned -1: it reports that the once-flag was
            // handled, not how the callback fared.
            EXPECT_EQ(Jovsal_runOnce(&flag, slowOnce), 0);
            if (!onceFinished.load()) {
                returnedEarly++;
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(onceRuns.load(), 1);
    EXPECT_EQ(returnedEarly.load(), 0);
    EXPECT_EQ(Jovsal_runOnce(&flag, slowOnce), 0);
    EXPECT_EQ(onceRuns.load(), 1);
    EXPECT_EQ(Jovsal_runOnce(nullptr, slowOnce), -1);
}

TEST(Thread, Identity)
{
    JovsalThreadId self = Jovsal_threadId();
    EXPECT_NE(self, 0u);
    // The id is the kernel's thread id, not a pthread handle.
    EXPECT_EQ(self, static_cast<JovsalThreadId>(gettid()));
    EXPECT_EQ(Jovsal_threadEqual(self, self), 1);
    EXPECT_EQ(Jovsal_threadMatch(self), 1);
    // Zero matches whichever thread asks, as the second thread below confirms.
    EXPECT_EQ(Jovsal_threadMatch(0), 1);
    std::thread([self] {
        EXPECT_NE(Jovsal_threadId(), self);
        EXPECT_EQ(Jovsal_threadEqual(Jovsal_threadId(), self), 0);
        EXPECT_EQ(Jovsal_threadMatch(self), 0);
        EXPECT_EQ(Jovsal_threadMatch(0), 1);
    }).join();
}

TEST(Thread, SlotsArePerThread)
{
    JovsalTls slot;
    ASSERT_EQ(Jovsal_tlsSetup(&slot), 0);
    int value = 0;
    EXPECT_EQ(Jovsal_tlsGet(&slot), nullptr);
    EXPECT_EQ(Jovsal_tlsSet(&slot, &value), 0);
    EXPECT_EQ(Jovsal_tlsGet(&slot), &value);
    // The slot is set on the outer thread at this point, so null here shows that the value did not
    // cross over.
    std::thread([&] { EXPECT_EQ(Jovsal_tlsGet(&slot), nullptr); }).join();
    EXPECT_EQ(Jovsal_tlsCleanup(&slot), 0);
    EXPECT_EQ(Jovsal_tlsSetup(nullptr), -1);
    EXPECT_EQ(Jovsal_tlsSet(nullptr, &value), -1);
    EXPECT_EQ(Jovsal_tlsGet(nullptr), nullptr);
    EXPECT_EQ(Jovsal_tlsCleanup(nullptr), -1);
}

TEST(Thread, ConditionWaits)
{
    JovsalMutex mutex;
    JovsalCond cond;
    ASSERT_EQ(Jovsal_mutexSetup(&mutex), 0);
    ASSERT_EQ(Jovsal_condCreate(&cond), 0);
    Jovsal_mutexLock(&mutex);
    // 0 ms: nobody notifies, so the wait times out at once.
    EXPECT_EQ(Jovsal_condWaitFor(&cond, &mutex, 0), -1);
    // A timed-out wait comes back with the mutex held again, which the next wait and the unlock
    // further down depend on.
    EXPECT_EQ(Jovsal_condWaitFor(&cond, &mutex, 20), -1);
    bool flag = false;
    // Started while this thread holds the mutex, so the notifier can't set the flag before the
    // wait below lets the mutex go. The notification therefore can't come too early and be lost.
    std::thread notifier([&] {
        Jovsal_mutexLock(&mutex);
        flag = true;
        Jovsal_condNotifyAll(&cond);
        Jovsal_mutexUnlock(&mutex);
    });
    // A wait may return without a notification, so the flag decides. It can be a plain bool
    // because both threads touch it under the mutex.
    while (!flag) {
        ASSERT_EQ(Jovsal_condWait(&cond, &mutex), 0);
    }
    Jovsal_mutexUnlock(&mutex);
    notifier.join();
    // Notifying with nobody waiting is not an error.
    EXPECT_EQ(Jovsal_condNotify(&cond), 0);
    EXPECT_EQ(Jovsal_condRelease(&cond), 0);
    EXPECT_EQ(Jovsal_mutexCleanup(&mutex), 0);
    EXPECT_EQ(Jovsal_condWait(nullptr, &mutex), -1);
}

TEST(Thread, ErrorValueIsPerThread)
{
    // Expects a thread that has not set an error yet, as does the first check in the new thread
    // below.
    EXPECT_EQ(Jovsal_getError(), 0);
    int32_t *cell = Jovsal_setError(7);
    // Setting returns the address of this thread's own cell, the same one the reference call
    // gives.
    EXPECT_EQ(cell, Jovsal_getErrorReference());
    EXPECT_EQ(Jovsal_getError(), 7);
    std::thread([] {
        EXPECT_EQ(Jovsal_getError(), 0);
        Jovsal_setError(9);
        EXPECT_EQ(Jovsal_getError(), 9);
    }).join();
    EXPECT_EQ(Jovsal_getError(), 7);
    Jovsal_releaseError();
    // Setting an error after the release must still work on the same thread.
    Jovsal_setLastError(42);
    EXPECT_EQ(Jovsal_getLastError(), 42u);
}

namespace {
// Reads the name the kernel holds for one thread of this process. getline drops the newline that
// ends the entry, and the result is empty if the entry can't be read.
std::string commOf(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string line;
    std::getline(in, line);
    return line;
}
} // namespace

TEST(Thread, NamesShowInProc)
{
    struct Case {
        const char *name;
        const char *shown;
    };
    // Linux keeps at most 15 bytes of a thread name plus a NUL. The last name has 14 ASCII bytes
    // and then a two-byte é at bytes 15 and 16, so only the 14 remain.
    const Case cases[] = {
        {"worker", "worker"},
        {"exactly15bytes!", "exactly15bytes!"},
        {"a-much-longer-thread-name", "a-much-longer-t"},
        // "é" would straddle byte 15: it is dropped rather than cut in half.
        {"fourteen-bytes\xC3\xA9xyz", "fourteen-bytes"},
    };
    // Runs on a thread of its own so that the test runner's thread keeps its name.
    std::thread([&] {
        pid_t tid = gettid();
        for (const Case &c : cases) {
            // A handle of 0 names the calling thread.
            EXPECT_EQ(Jovsal_setThreadName(0, c.name), 0);
            EXPECT_EQ(commOf(tid), c.shown);
        }
        EXPECT_EQ(Jovsal_setThreadName(Jovsal_threadHandle(), "by-handle"), 0);
        EXPECT_EQ(commOf(tid), "by-handle");
        // Null and empty names are refused.
        EXPECT_EQ(Jovsal_setThreadName(0, nullptr), -1);
        EXPECT_EQ(Jovsal_setThreadName(0, ""), -1);
    }).join();
}

TEST(ThreadObjects, SlotObjectIsPerThread)
{
    JovMPTls *tls = JovMPTls_create();
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(JovClassObject_isinstanceof(tls, JovMPTls_prototype()), 1);
    EXPECT_STREQ(JovClassPrototype_getName(JovMPTls_prototype()), "JovMPTls");
    int value = 0;
    EXPECT_EQ(JovMPTls_get(tls), nullptr);
    EXPECT_EQ(JovMPTls_set(tls, &value), 0);
    EXPECT_EQ(JovMPTls_get(tls), &value);
    std::thread([tls] { EXPECT_EQ(JovMPTls_get(tls), nullptr); }).join();
    EXPECT_EQ(JovMPTls_release(tls), 0);
    EXPECT_EQ(JovMPTls_set(nullptr, &value), -1);
    EXPECT_EQ(JovMPTls_get(nullptr), nullptr);
}

TEST(ThreadObjects, MonitorHandsOverAValue)
{
    JovMPMonitor *monitor = JovMPMonitor_create();
    ASSERT_NE(monitor, nullptr);
    EXPECT_STREQ(JovClassPrototype_getName(JovMPMonitor_prototype()), "JovMPMonitor");
    // A plain int, read and written under the monitor until the producer has been joined.
    int handed = 0;
    std::thread producer([&] {
        JovMPMonitor_lock(monitor);
        handed = 42;
        JovMPMonitor_notifyAll(monitor);
        JovMPMonitor_unlock(monitor);
    });
    ASSERT_EQ(JovMPMonitor_lock(monitor), 0);
    // Either thread may get the lock first. If the producer does, the value is already 42 and no
    // wait happens, so its notification isn't missed.
    while (handed == 0) {
        EXPECT_EQ(JovMPMonitor_wait(monitor), 0);
    }
    // The lock is still held after the timeout. The tryLock that follows adds a second level,
    // which is why two unlocks come after it.
    EXPECT_EQ(JovMPMonitor_waitFor(monitor, 0), -1);
    EXPECT_EQ(JovMPMonitor_tryLock(monitor), 0);
    EXPECT_EQ(JovMPMonitor_unlock(monitor), 0);
    EXPECT_EQ(JovMPMonitor_unlock(monitor), 0);
    producer.join();
    EXPECT_EQ(handed, 42);
    EXPECT_EQ(JovMPMonitor_notify(monitor), 0);
    EXPECT_EQ(JovMPMonitor_release(monitor), 0);
    // These six share one signature, so a single loop can call them; waitFor takes a timeout as
    // well and is checked separately.
    const auto nullOps = {JovMPMonitor_lock, JovMPMonitor_tryLock, JovMPMonitor_unlock, JovMPMonitor_wait,
                          JovMPMonitor_notify, JovMPMonitor_notifyAll};
    for (auto op : nullOps) {
        EXPECT_EQ(op(nullptr), -1);
    }
    EXPECT_EQ(JovMPMonitor_waitFor(nullptr, 5), -1);
}

namespace {

bool heldElsewhere(JovsalMutex *mutex)
{
    // Starts as true so that a false result can only come from the query on the other thread.
    bool held = true;
    std::thread other([&] { held = jovsal_mutexHeld(mutex); });
    other.join();
    return held;
}

} // namespace

// Each mutex kind the library sets up answers "held by this thread" through
// recursion and is never held as seen from another thread.
TEST(ThreadGuard, HeldQueryFollowsTheOwner)
{
    // Pairs a setup function with a label that SCOPED_TRACE adds to failures, since both kinds run
    // through the same checks.
    struct Kind {
        const char *why;
        int (*setup)(JovsalMutex *);
    } kinds[] = {
        {"recursive (Jovsal_mutexSetup)", Jovsal_mutexSetup},
        {"short adaptive (the task queue's)", JovsalP_mutexSetupShort},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.why);
        JovsalMutex mutex;
        ASSERT_EQ(kind.setup(&mutex), 0);
        EXPECT_FALSE(jovsal_mutexHeld(&mutex));
        {
            MutexGuard lock(&mutex);
            ASSERT_TRUE(lock.held());
            EXPECT_TRUE(jovsal_mutexHeld(&mutex));
            EXPECT_FALSE(heldElsewhere(&mutex));
            // Unlocks before the scope ends. The guard has to remember this, or its destructor
            // would unlock a mutex it no longer holds.
            lock.unlock();
            EXPECT_FALSE(jovsal_mutexHeld(&mutex));
            lock.unlock(); // a second early unlock does nothing
        }
        EXPECT_FALSE(jovsal_mutexHeld(&mutex));
        Jovsal_mutexCleanup(&mutex);
    }
    EXPECT_FALSE(jovsal_mutexHeld(nullptr));

    JovsalMutex recursive;
    ASSERT_EQ(Jovsal_mutexSetup(&recursive), 0);
    {
        MutexGuard outer(&recursive);
        {
            // Takes a second level of the same mutex; its destructor must give back that level and
            // no more.
            MutexGuard inner(&recursive);
        }
        EXPECT_TRUE(jovsal_mutexHeld(&recursive)); // the outer level remains
    }
    EXPECT_FALSE(jovsal_mutexHeld(&recursive));
    Jovsal_mutexCleanup(&recursive);
}

TEST(ThreadGuard, MonitorGuardAndNullResources)
{
    JovMPMonitor *monitor = JovMPMonitor_create();
    ASSERT_NE(monitor, nullptr);
    {
        MonitorGuard lock(monitor);
        EXPECT_TRUE(lock.held());
        EXPECT_TRUE(jovsal_monitorHeld(monitor));
    }
    EXPECT_FALSE(jovsal_monitorHeld(monitor));
    EXPECT_FALSE(jovsal_monitorHeld(nullptr));
    JovMPMonitor_release(monitor);

    // A guard on null can be built and destroyed, but reports that it holds nothing, so callers
    // can test held() to notice it.
    MutexGuard noMutex(nullptr);
    MonitorGuard noMonitor(nullptr);
    ClassLockGuard noObject(nullptr);
    EXPECT_FALSE(noMutex.held());
    EXPECT_FALSE(noMonitor.held());
    EXPECT_FALSE(noObject.held());
}

// JOV_ASSERT stops the process in the builds that check it and is compiled
// out (its condition not even evaluated) everywhere else.
TEST(ThreadGuard, AssertionIsCheckedOnlyWhereEnabled)
{
    // Never locked in this test, so the asserted condition in the first branch is false.
    JovsalMutex mutex;
    ASSERT_EQ(Jovsal_mutexSetup(&mutex), 0);
#ifdef JOV_DEBUG_ASSERTS
    // This style runs the test again in a fresh process instead of carrying on in a fork, which
    // matters when threads may have been started before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(JOV_ASSERT(jovsal_mutexHeld(&mutex)), "assertion failed: jovsal_mutexHeld");
#else
    // Counts evaluations through a side effect in the condition: had it run, the value would be 1
    // and the comparison with 100 false.
    int evaluated = 0;
    JOV_ASSERT(++evaluated == 100);
    EXPECT_EQ(evaluated, 0);
#endif
    Jovsal_mutexCleanup(&mutex);
}
