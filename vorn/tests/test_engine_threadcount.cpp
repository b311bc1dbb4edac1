/*
 * test_engine_threadcount.cpp -- VornP_threadCount, which the exit path asks
 * before finalising Tcl: it counts the threads running, also when the
 * process name holds ")" and spaces (the stat line's name field).
 */
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_platform.h"

namespace {

/* Runs count threads that wait until the body returns, then joins them. */
template <typename Body> void withThreads(int count, Body body)
{
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) {
        threads.emplace_back([&] {
            std::unique_lock lock(mutex);
            started++;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started == count; });
    }
    body();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (auto &thread : threads) {
        thread.join();
    }
}

/* The threads of the process besides the test's own once one thread was
 * started: ThreadSanitizer's runtime starts a background thread of its own
 * with the program's first thread. */
int baseCount()
{
    const char *sanitizer = getenv("VORN_SANITIZER");
    return sanitizer != nullptr && strcmp(sanitizer, "tsan") == 0 ? 2 : 1;
}

/* The count once joined threads are gone: a joined thread may still be
 * counted for a moment, until the kernel has released it. */
int settledCount(int expected)
{
    int count = VornP_threadCount();
    for (int i = 0; i < 2000 && count != expected; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = VornP_threadCount();
    }
    return count;
}

TEST(EngineThreadCount, CountsTheRunningThreads)
{
    ASSERT_EQ(VornP_threadCount(), 1);
    const int base = baseCount();
    for (int count : {1, 3, 17}) {
        withThreads(count, [&] { EXPECT_EQ(VornP_threadCount(), count + base) << count; });
        ASSERT_EQ(settledCount(base), base);
    }
}

TEST(EngineThreadCount, ANameWithParenthesesAndSpaces)
{
    char saved[17] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, saved), 0);
    for (const char *name : {") 9 9 9 9", "a) (b c)", "))))))))))))))))", " "}) {
        ASSERT_EQ(prctl(PR_SET_NAME, name), 0);
        withThreads(2, [&] { EXPECT_EQ(VornP_threadCount(), baseCount() + 2) << name; });
        EXPECT_EQ(settledCount(baseCount()), baseCount()) << name;
    }
    prctl(PR_SET_NAME, saved);
}

} // namespace
