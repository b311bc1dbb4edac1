// Thread objects: one start only, configuration frozen by the start, stack
// sizes as the running thread sees them, and the object reachable from its
// own thread.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

namespace {

struct Probe {
    std::atomic<int> done{0};
    std::atomic<JovMPThread *> self{nullptr};
    std::atomic<JovMPThread *> selfAfterDetach{reinterpret_cast<JovMPThread *>(1)};
    std::atomic<size_t> stack{0};
    std::atomic<int> nameResult{-2};
    std::atomic<int> calls{0};
};

void probeEntry(JovMPThread *thread, void *data)
{
    auto *probe = static_cast<Probe *>(data);
    (void)thread;
    probe->calls.fetch_add(1);
    probe->self.store(JovMPThread_self());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        probe->stack.store(size);
        pthread_attr_destroy(&attr);
    }
    probe->nameResult.store(JovMPThread_setName("jovtest"));
    JovMPThread_detach();
    probe->selfAfterDetach.store(JovMPThread_self());
    probe->done.store(1);
}

void waitDone(Probe &probe)
{
    auto start = std::chrono::steady_clock::now();
    while (probe.done.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(probe.done.load(), 1);
}

void noEntry(JovMPThread *, void *) {}

} // namespace

TEST(MPThread, StartsOnceAndFreezesConfiguration)
{
    Probe probe;
    JovMPThread *thread = JovMPThread_create();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(JovMPThread_setData(thread, &probe), 0);
    EXPECT_EQ(JovMPThread_getData(thread), &probe);
    ASSERT_EQ(JovMPThread_setEntry(thread, probeEntry, &probe), 0);
    ASSERT_EQ(JovMPThread_start(thread), 0);
    EXPECT_EQ(JovMPThread_start(thread), -1);
    EXPECT_EQ(JovMPThread_setEntry(thread, noEntry, nullptr), -1);
    EXPECT_EQ(JovMPThread_setData(thread, nullptr), -1);
    EXPECT_EQ(JovMPThread_setStackSize(thread, 1 << 20), -1);
    EXPECT_EQ(JovMPThread_getData(thread), &probe);
    waitDone(probe);
    EXPECT_EQ(probe.calls.load(), 1);
    // Inside the entry the thread found its own object; after detaching, none.
    EXPECT_EQ(probe.self.load(), thread);
    EXPECT_EQ(probe.selfAfterDetach.load(), nullptr);
    EXPECT_EQ(probe.nameResult.load(), 0);
    JovMPThread_release(thread);
}

TEST(MPThread, StackSizes)
{
    // Only lower bounds: the system may hand out a larger cached stack.
    struct Case {
        uint64_t request;
        size_t atLeast;
    };
    const Case cases[] = {
        {4096, JOVMPTHREAD_MIN_STACK}, // raised to the minimum
        {1 << 20, 1 << 20},            // taken as given
        {24 << 20, 24 << 20},          // above the usual default of 8 MiB
    };
    for (const Case &c : cases) {
        Probe probe;
        JovMPThread *thread = JovMPThread_create();
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(JovMPThread_setStackSize(thread, c.request), 0);
        ASSERT_EQ(JovMPThread_setEntry(thread, probeEntry, &probe), 0);
        ASSERT_EQ(JovMPThread_start(thread), 0);
        waitDone(probe);
        EXPECT_GE(probe.stack.load(), c.atLeast) << c.request;
        JovMPThread_release(thread);
    }
    // A size the system would have to cut is refused, not truncated.
    JovMPThread *thread = JovMPThread_create();
    EXPECT_EQ(JovMPThread_setStackSize(thread, (1ull << 32) + 4096), -1);
    EXPECT_EQ(JovMPThread_setStackSize(thread, 0), 0);
    JovMPThread_release(thread);
}

TEST(MPThread, RunAndNullsAndMainThread)
{
    Probe probe;
    JovMPThread *thread = JovMPThread_run(probeEntry, &probe);
    ASSERT_NE(thread, nullptr);
    waitDone(probe);
    EXPECT_EQ(probe.self.load(), thread);
    JovMPThread_release(thread);

    // The main thread was not started by a thread object.
    EXPECT_EQ(JovMPThread_self(), nullptr);
    EXPECT_EQ(JovMPThread_setName("main"), -1);
    EXPECT_EQ(JovMPThread_detach(), -1);

    EXPECT_EQ(JovMPThread_start(nullptr), -1);
    EXPECT_EQ(JovMPThread_setEntry(nullptr, noEntry, nullptr), -1);
    EXPECT_EQ(JovMPThread_setData(nullptr, nullptr), -1);
    EXPECT_EQ(JovMPThread_setStackSize(nullptr, 0), -1);
    EXPECT_EQ(JovMPThread_getData(nullptr), nullptr);
}

TEST(MPThread, ThreadKeepsItsObjectAlive)
{
    // The creator lets go at once; the thread's own reference keeps the
    // object valid until the entry has returned.
    Probe probe;
    JovMPThread *thread = JovMPThread_create();
    ASSERT_EQ(JovMPThread_setEntry(thread, probeEntry, &probe), 0);
    ASSERT_EQ(JovMPThread_start(thread), 0);
    JovMPThread_release(thread);
    waitDone(probe);
    EXPECT_NE(probe.self.load(), nullptr);
}
