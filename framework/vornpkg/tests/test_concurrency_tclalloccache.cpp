/*
 * test_concurrency_tclalloccache.cpp -- the thread-local copy of Tcl's
 * allocator cache always answers what Tcl's own key holds: in many threads
 * allocating and releasing values made by each other, across each thread's
 * finalisation, and after Tcl's finalisation for a thread that outlived it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <tcl.h>

#include "tclalloccache.h"

namespace {

/* The copy and Tcl's key agree; counts disagreements. */
std::atomic<int> disagreements{0};

void compare()
{
    if (TclpGetAllocCache() != __real_TclpGetAllocCache()) {
        disagreements++;
    }
}

TEST(TclAllocCache, EveryThreadSeesWhatTclsKeyHolds)
{
    Tcl_FindExecutable(nullptr);
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    /* Values handed from one thread to the next, released there. */
    std::mutex mutex;
    std::vector<Tcl_Obj *> handed;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; round++) {
                compare();
                std::vector<Tcl_Obj *> mine;
                for (int i = 0; i < 100; i++) {
                    Tcl_Obj *value = Tcl_NewStringObj("a value of some length", -1);
                    Tcl_IncrRefCount(value);
                    mine.push_back(value);
                    char *block = Tcl_Alloc(unsigned(16 + i * 40));
                    Tcl_Free(block);
                }
                compare();
                EXPECT_NE(TclpGetAllocCache(), nullptr);
                {
                    std::lock_guard lock(mutex);
                    handed.swap(mine);
                }
                for (Tcl_Obj *value : mine) {
                    Tcl_DecrRefCount(value);
                }
                compare();
                if (round % 10 == 9) {
                    Tcl_FinalizeThread();
                    EXPECT_EQ(TclpGetAllocCache(), nullptr);
                    compare();
                }
            }
            Tcl_FinalizeThread();
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    for (Tcl_Obj *value : handed) {
        Tcl_DecrRefCount(value);
    }
    compare();
    EXPECT_EQ(disagreements.load(), 0);
}

/* Tcl's finalisation deletes its key while another thread still holds a
 * cache: that thread's copy must not answer the old cache afterwards. In a
 * child process, as Tcl is finalised. */
TEST(TclAllocCache, ThreadThatOutlivesTclsFinalisationAsksAgain)
{
    Tcl_FindExecutable(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::mutex mutex;
        std::condition_variable changed;
        int step = 0;
        void *before = nullptr;
        void *afterCopy = nullptr;
        void *afterTcl = nullptr;
        std::thread other([&] {
            Tcl_Free(Tcl_Alloc(64));
            before = TclpGetAllocCache();
            std::unique_lock lock(mutex);
            step = 1;
            changed.notify_all();
            changed.wait(lock, [&] { return step == 2; });
            afterCopy = TclpGetAllocCache();
            afterTcl = __real_TclpGetAllocCache();
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return step == 1; });
        }
        Tcl_Finalize();
        {
            std::lock_guard lock(mutex);
            step = 2;
        }
        changed.notify_all();
        other.join();
        _exit(before != nullptr && afterCopy == afterTcl ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
