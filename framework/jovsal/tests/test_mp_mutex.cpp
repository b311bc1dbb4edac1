// Mutex objects: the plain wrapper, and the recursive mutex with its owner,
// count, unlock-all and logged misuse.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Runs f on a fresh thread and hands back its result. The join comes before the read, which makes
// the write visible and keeps the captured references alive. The result type must be default
// constructible, so f cannot return void.
template <typename F> auto onOtherThread(F f)
{
    decltype(f()) result{};
    std::thread other([&] { result = f(); });
    other.join();
    return result;
}

} // namespace

TEST(MPMutex, PlainMutex)
{
    JovMPMutex *mutex = JovMPMutex_create();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(JovMPMutex_lock(mutex), 0);
    EXPECT_EQ(JovMPMutex_trylock(mutex), 0); // recursive for its holder
    // The attempt has to come from another thread, because the holder itself would simply nest one
    // level deeper.
    EXPECT_EQ(onOtherThread([&] { return JovMPMutex_trylock(mutex); }), -1);
    // Two successful locks need two unlocks; only after the second can the other thread below get
    // the mutex.
    EXPECT_EQ(JovMPMutex_unlock(mutex), 0);
    EXPECT_EQ(JovMPMutex_unlock(mutex), 0);
    EXPECT_EQ(onOtherThread([&] {
                  int rc = JovMPMutex_trylock(mutex);
                  if (rc == 0) {
                      // The thread that took the mutex must give it back before it ends, since
                      // nobody else may unlock it.
                      JovMPMutex_unlock(mutex);
                  }
                  return rc;
              }),
              0);
    EXPECT_EQ(JovMPMutex_lock(nullptr), -1);
    EXPECT_EQ(JovMPMutex_trylock(nullptr), -1);
    EXPECT_EQ(JovMPMutex_unlock(nullptr), -1);
    JovMPMutex_release(mutex);
}

TEST(MPRMutex, NestingCountsAndOwner)
{
    JovMPRMutex *mutex = JovMPRMutex_create();
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(JovMPRMutex_lockn(mutex), 1);
    EXPECT_EQ(JovMPRMutex_lockn(mutex), 2);
    EXPECT_EQ(JovMPRMutex_lockn(mutex), 3);
    EXPECT_EQ(JovMPRMutex_getCount(mutex), 3);
    EXPECT_EQ(JovMPRMutex_getLocalCount(mutex), 3);
    EXPECT_EQ(JovMPRMutex_isLocalLocked(mutex), 1);

    // Another thread: try fails at once, and it sees no local ownership.
    auto start = std::chrono::steady_clock::now();
    // The n variants report a count, so failure is 0 here, while plain trylock reports it as -1.
    EXPECT_EQ(onOtherThread([&] { return JovMPRMutex_trylockn(mutex); }), 0);
    // This thread keeps the mutex throughout, so the bound catches a try that waits for a while
    // before it gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(onOtherThread([&] { return JovMPRMutex_trylock(mutex); }), -1);
    EXPECT_EQ(onOtherThread([&] { return JovMPRMutex_getLocalCount(mutex); }), 0);
    EXPECT_EQ(onOtherThread([&] { return JovMPRMutex_isLocalLocked(mutex); }), 0);
    // isLocked answers for any owner, unlike the two local queries above, which answer for the
    // calling thread.
    EXPECT_EQ(onOtherThread([&] { return JovMPRMutex_isLocked(mutex); }), 1);

    // Unlock does not return the depth: it gives 2 while the caller still holds the mutex, at
    // depth 2 as well as 1, and 0 once it is free.
    EXPECT_EQ(JovMPRMutex_unlock(mutex), 2);
    EXPECT_EQ(JovMPRMutex_unlock(mutex), 2);
    EXPECT_EQ(JovMPRMutex_unlock(mutex), 0);
    EXPECT_EQ(JovMPRMutex_isLocked(mutex), 0);

    EXPECT_EQ(JovMPRMutex_lock(mutex), 0);
    EXPECT_EQ(JovMPRMutex_trylock(mutex), 0);
    // Unlockn returns the count held before the call: two levels give 2, then 1. This leaves 0 to
    // mean that nothing was unlocked.
    EXPECT_EQ(JovMPRMutex_unlockn(mutex), 2);
    EXPECT_EQ(JovMPRMutex_unlockn(mutex), 1);
    JovMPRMutex_release(mutex);
}

TEST(MPRMutex, MisuseIsLoggedAndRefused)
{
    struct Case {
        const char *what;
        bool lockedByOther;
        const char *message;
    };
    const Case cases[] = {
        {"free mutex", false, "requested to unlock non locked recursive mutex"},
        {"other thread's mutex", true, "trying to unlock recursive mutex from non owning thread"},
    };
    for (const Case &c : cases) {
        JovMPRMutex *mutex = JovMPRMutex_create();
        // Handshake with the holder: it sets 1 once it has the mutex, and this thread sets 2 when
        // the checks are done and it may unlock.
        std::atomic<int> phase{0};
        std::thread holder;
        if (c.lockedByOther) {
            // The lambda refers to locals of this loop pass, so the join must come before the pass
            // ends. Checks in between must not return early: destroying a joinable std::thread
            // ends the process.
            holder = std::thread([&] {
                JovMPRMutex_lockn(mutex);
                phase.store(1);
                while (phase.load() != 2) {
                    std::this_thread::yield();
                }
                JovMPRMutex_unlockAll(mutex);
            });
            while (phase.load() != 1) {
                std::this_thread::yield();
            }
        }
        for (int variant = 0; variant < 3; variant++) {
            // Each variant has its own capture, closed before the results are checked, so a
            // message logged by one call cannot satisfy the check for another.
            testing::internal::CaptureStderr();
            int result = variant == 0 ? JovMPRMutex_unlock(mutex)
                       : variant == 1 ? JovMPRMutex_unlockAll(mutex)
                                      : JovMPRMutex_unlockn(mutex);
            std::string log = testing::internal::GetCapturedStderr();
            // A refused unlockn gives 0, as its result is a count; the other two give -1.
            EXPECT_EQ(result, variant == 2 ? 0 : -1) << c.what << " variant " << variant;
            EXPECT_NE(log.find("jovsal::rmutex"), std::string::npos) << log;
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        // The mutex stayed as it was.
        EXPECT_EQ(JovMPRMutex_getCount(mutex), c.lockedByOther ? 1 : 0) << c.what;
        if (c.lockedByOther) {
            phase.store(2);
            holder.join();
        }
        // The holder has unlocked and been joined by now, so no thread still uses the mutex when
        // it is released.
        JovMPRMutex_release(mutex);
    }
    EXPECT_EQ(JovMPRMutex_lockn(nullptr), 0);
    EXPECT_EQ(JovMPRMutex_unlockn(nullptr), 0);
    EXPECT_EQ(JovMPRMutex_unlock(nullptr), -1);
    EXPECT_EQ(JovMPRMutex_unlockAll(nullptr), -1);
    EXPECT_EQ(JovMPRMutex_getCount(nullptr), 0);
}

TEST(MPRMutex, UnlockAllHandsTheMutexOn)
{
    JovMPRMutex *mutex = JovMPRMutex_create();
    for (int i = 1; i <= 4; i++) {
        ASSERT_EQ(JovMPRMutex_lockn(mutex), i);
    }
    // -1 is no possible lock count, so it marks that the other thread has not got the mutex yet.
    std::atomic<int32_t> otherCount{-1};
    std::atomic<int> otherStarted{0};
    std::thread other([&] {
        otherStarted.store(1);
        otherCount.store(JovMPRMutex_lockn(mutex)); // blocks until unlockAll
        JovMPRMutex_unlockn(mutex);
    });
    while (otherStarted.load() == 0) {
        std::this_thread::yield();
    }
    // The started flag is set before the lock call, so the pause gives the thread time to block in
    // it. A thread that is slower still leaves -1, so load cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(otherCount.load(), -1);
    // One call gives up all four levels; a single level left over would keep the other thread
    // blocked and the join would hang.
    EXPECT_EQ(JovMPRMutex_unlockAll(mutex), 0);
    other.join();
    // The new owner starts at 1, so nothing of the previous owner's count of 4 carries over.
    EXPECT_EQ(otherCount.load(), 1);
    EXPECT_EQ(JovMPRMutex_getCount(mutex), 0);
    JovMPRMutex_release(mutex);
}
