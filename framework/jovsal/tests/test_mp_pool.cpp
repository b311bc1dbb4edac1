// The worker pool: sizing from the hardware thread count, inline work without
// workers, queue order with one worker, extra workers, termination, and the
// threads ending when the pool ends.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The process's thread count as the kernel keeps it (the "Threads:" line of
// /proc/self/status): one number read at once. Listing /proc/self/task
// instead walks the thread list across calls and may skip a live thread
// when another one ends during the walk, which the leaving workers of a
// pool do.
int threadCount()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    int count = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "Threads:", 8) == 0) {
            count = std::atoi(line + 8);
            break;
        }
    }
    std::fclose(status);
    return count;
}

// Waits for the thread count to reach the expected value, since leaving
// threads take a moment to end; returns the last count seen. It gives up
// once the count has not moved for 5 s, not after 5 s in all: a starved
// process may need longer than that to end a few hundred threads, while
// threads that never end leave the count still.
int settleThreadCount(int expected)
{
    auto lastChange = Clock::now();
    int count = threadCount();
    while (count != expected && Clock::now() - lastChange < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int now = threadCount();
        if (now != count) {
            count = now;
            lastChange = Clock::now();
        }
    }
    return count;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Every test ends with the thread count back where it began, so that the next
// one starts from a settled baseline.
class MPPool : public testing::Test {
protected:
    void SetUp() override
    {
        // Some runtimes (ThreadSanitizer) add a helper thread of their own
        // when the first thread starts: let that happen before counting.
        static const bool warmedUp = [] {
            std::thread([] {}).join();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return true;
        }();
        (void)warmedUp;
        baseline = threadCount();
    }
    void TearDown() override { EXPECT_EQ(settleThreadCount(baseline), baseline); }
    int baseline = 0;
};

} // namespace

TEST_F(MPPool, AutomaticSizeFromInjectedThreadCount)
{
    struct Case {
        int32_t hardware;
        int32_t workers;
    };
    const Case cases[] = {
        {1, 1}, {3, 3},     // small machines: one worker per thread
        {4, 4}, {8, 9},     // 12/10 from 4 threads on, rounded down
        {300, 307},         // the probe is capped at 256
        {0, 0}, {-5, 0},    // nothing known: no workers, work runs inline
    };
    for (const Case &c : cases) {
        JovMP *pool = JovMP_create();
        ASSERT_NE(pool, nullptr);
        ASSERT_EQ(JovMP_setHardwareThreads(pool, c.hardware), 0);
        EXPECT_EQ(JovMP_getConcurrency(pool), c.workers) << c.hardware;
        EXPECT_EQ(threadCount(), baseline + c.workers) << c.hardware;
        EXPECT_EQ(JovMP_setHardwareThreads(pool, 2), -1); // started: too late
        EXPECT_EQ(JovMP_getConcurrency(pool), c.workers);
        EXPECT_EQ(JovMP_waitEnd(pool), 0);
        JovMP_release(pool);
        ASSERT_EQ(settleThreadCount(baseline), baseline);
    }
    // Without an injected count the processors the process may run on are
    // used (its CPU affinity, not the machine's count).
    JovMP *pool = JovMP_create();
    int32_t hardware = JovSys_getUsableThreads();
    int32_t expected = hardware <= 3 ? hardware : (hardware > 256 ? 307 : hardware * 12 / 10);
    EXPECT_EQ(JovMP_getConcurrency(pool), expected);
    JovMP_release(pool);
    EXPECT_EQ(settleThreadCount(baseline), baseline);
}

TEST_F(MPPool, NoWorkersRunsInline)
{
    for (int variant = 0; variant < 3; variant++) {
        JovMP *pool = variant == 2 ? nullptr : JovMP_create();
        if (variant == 0) {
            EXPECT_EQ(JovMP_setConcurrency(pool, 0), 0);
        } else if (variant == 1) {
            JovMP_setHardwareThreads(pool, 0);
        }
        std::thread::id ranOn;
        EXPECT_EQ(JovMP_add(pool, [](void *data) { *static_cast<std::thread::id *>(data) = std::this_thread::get_id(); },
                            &ranOn),
                  0);
        EXPECT_EQ(ranOn, std::this_thread::get_id()) << variant;
        int runs = 0;
        JovTask *task = JovTask_create();
        JovTask_setCallback(task, [](void *data) { ++*static_cast<int *>(data); }, &runs);
        EXPECT_EQ(JovMP_addTask(pool, task), 0);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(JovMP_addTask(pool, nullptr), 0);
        JovTask_release(task);
        EXPECT_EQ(JovMP_wait(pool), 0);
        EXPECT_EQ(JovMP_getConcurrency(pool), 0);
        JovMP_release(pool);
    }
}

// The first task holds the worker until every task is queued, so the larger
// count passes the queue's callback ring: the later tasks wait in the due
// list and move back into the ring as the worker goes on, in their order.
TEST_F(MPPool, ConcurrencyOneRunsInQueueOrderOnOneThread)
{
    for (const int count : {200, 20000}) {
        SCOPED_TRACE(count);
        JovMP *pool = JovMP_create();
        EXPECT_EQ(JovMP_setConcurrency(pool, 1), 1);
        EXPECT_EQ(JovMP_setConcurrency(pool, 4), 1); // the first setting stays
        struct Log {
            std::mutex mutex;
            std::vector<int> order;
            std::vector<std::thread::id> threads;
            std::atomic<int> inside{0};
            std::atomic<int> overlaps{0};
            std::atomic<bool> queued{false};
        } log;
        struct Item {
            Log *log;
            int index;
        };
        std::vector<Item> items(count);
        for (int i = 0; i < count; i++) {
            items[i] = {&log, i};
            ASSERT_EQ(JovMP_add(pool,
                                [](void *data) {
                                    auto *item = static_cast<Item *>(data);
                                    if (item->log->inside.fetch_add(1) != 0) {
                                        item->log->overlaps.fetch_add(1);
                                    }
                                    while (item->index == 0 && !item->log->queued.load()) {
                                        std::this_thread::yield();
                                    }
                                    {
                                        std::lock_guard<std::mutex> guard(item->log->mutex);
                                        item->log->order.push_back(item->index);
                                        item->log->threads.push_back(std::this_thread::get_id());
                                    }
                                    item->log->inside.fetch_sub(1);
                                },
                                &items[i]),
                      0);
        }
        log.queued.store(true);
        EXPECT_EQ(JovMP_wait(pool), 0);
        ASSERT_EQ(log.order.size(), size_t(count));
        int misplaced = 0;
        int foreign = 0;
        for (int i = 0; i < count; i++) {
            misplaced += log.order[i] != i;
            foreign += log.threads[i] != log.threads[0];
        }
        EXPECT_EQ(misplaced, 0);
        EXPECT_EQ(foreign, 0);
        EXPECT_NE(log.threads[0], std::this_thread::get_id());
        EXPECT_EQ(log.overlaps.load(), 0);
        JovMP_release(pool);
    }
}

TEST_F(MPPool, WaitCoversTheRunningTask)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 2);
    // The task runs until it is released, not for a fixed time: a loaded
    // machine may stall this thread for longer than any fixed time, and the
    // task must still be running when its activity is read and the wait
    // starts.
    struct Gate {
        std::atomic<int> release{0};
        std::atomic<int> finished{0};
    } gate;
    ASSERT_EQ(JovMP_add(pool,
                        [](void *data) {
                            auto *g = static_cast<Gate *>(data);
                            while (g->release.load() == 0) {
                                sleepMs(1);
                            }
                            g->finished.store(1);
                        },
                        &gate),
              0);
    // Wait until it runs, so the queue is empty and only the running task
    // holds the wait back.
    auto start = Clock::now();
    while (JovMP_getActive(pool) == 0 && Clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::yield();
    }
    EXPECT_EQ(JovMP_getActive(pool), 1);
    std::thread releaser([&gate] {
        sleepMs(100);
        gate.release.store(1);
    });
    EXPECT_EQ(JovMP_wait(pool), 0);
    EXPECT_EQ(gate.finished.load(), 1);
    EXPECT_EQ(JovMP_getActive(pool), 0);
    releaser.join();
    JovMP_release(pool);
}

// A thread already waiting for the pool returns once termination has
// dropped the queued tasks and the running one has finished; tasks that
// never ran do not count as active.
TEST_F(MPPool, WaiterReturnsWhenTerminationDropsTheQueue)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 1);
    std::atomic<int> release{0};
    std::atomic<int> runs{0};
    ASSERT_EQ(JovMP_add(pool,
                        [](void *data) {
                            auto *flag = static_cast<std::atomic<int> *>(data);
                            while (flag->load() == 0) {
                                sleepMs(1);
                            }
                        },
                        &release),
              0);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(JovMP_add(pool, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); }, &runs),
                  0);
    }
    auto began = Clock::now();
    while (JovMP_getActive(pool) < 1 && Clock::now() - began < std::chrono::seconds(5)) {
        sleepMs(1);
    }
    std::atomic<int> waited{0};
    std::thread waiter([&] {
        JovMP_wait(pool);
        waited.store(1);
    });
    sleepMs(20);
    EXPECT_EQ(waited.load(), 0); // the running and the queued tasks hold it
    EXPECT_EQ(JovMP_terminate(pool), 0);
    release.store(1);
    waiter.join();
    EXPECT_EQ(waited.load(), 1);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(JovMP_getActive(pool), 0);
    EXPECT_EQ(JovMP_waitEnd(pool), 0);
    JovMP_release(pool);
}

TEST_F(MPPool, TerminationAndWaitEnd)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 2);
    std::atomic<int> release{0};
    std::atomic<int> runs{0};
    auto blocker = [](void *data) {
        auto *flag = static_cast<std::atomic<int> *>(data);
        while (flag->load() == 0) {
            sleepMs(1);
        }
    };
    ASSERT_EQ(JovMP_add(pool, blocker, &release), 0);
    ASSERT_EQ(JovMP_add(pool, blocker, &release), 0);
    auto began = Clock::now();
    while (JovMP_getActive(pool) < 2 && Clock::now() - began < std::chrono::seconds(5)) {
        sleepMs(1);
    }
    // Both workers are busy; these stay queued and are dropped by terminate.
    for (int i = 0; i < 5; i++) {
        JovMP_add(pool, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); }, &runs);
    }
    // Workers still attached: 1 at once, and the pool is terminated anyway.
    auto start = Clock::now();
    EXPECT_EQ(JovMP_waitEndFor(pool, 0), 1);
    EXPECT_EQ(JovMP_waitEndFor(pool, 50), 1);
    double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_GE(waited, 50.0);
    EXPECT_EQ(JovMP_add(pool, [](void *) {}, nullptr), -1);
    JovTask *task = JovTask_create();
    EXPECT_EQ(JovMP_addTask(pool, task), -1);
    JovTask_release(task);
    release.store(1);
    EXPECT_EQ(JovMP_wait(pool), 0); // the dropped tasks do not hold it back
    EXPECT_EQ(JovMP_waitEnd(pool), 0);
    EXPECT_EQ(runs.load(), 0);
    JovMP_release(pool);
    EXPECT_EQ(settleThreadCount(baseline), baseline);
    EXPECT_EQ(JovMP_terminate(nullptr), -1);
    EXPECT_EQ(JovMP_waitEndFor(nullptr, 0), -1);
}

TEST_F(MPPool, ExtraWorkers)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 1);
    EXPECT_EQ(JovMP_getConcurrency(pool), 1);
    struct Shared {
        std::atomic<int> stop{0};
        std::atomic<JovMP *> parent{nullptr};
        std::atomic<int32_t> id{0};
    } shared;
    JovMPWorker *worker = JovMP_run(
        pool,
        [](JovMPWorker *self, void *data) {
            auto *shared = static_cast<Shared *>(data);
            JovMP *parent = JovMPWorker_getParent(self);
            shared->parent.store(parent);
            JovMP_release(parent);
            shared->id.store(JovMPWorker_getId(self));
            while (shared->stop.load() == 0) {
                sleepMs(1);
            }
            return 7;
        },
        &shared);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(JovMPWorker_getId(worker), 2); // after the pool's one worker
    auto start = Clock::now();
    while (shared.id.load() == 0 && Clock::now() - start < std::chrono::seconds(5)) {
        sleepMs(1);
    }
    EXPECT_EQ(shared.parent.load(), pool);
    EXPECT_EQ(shared.id.load(), 2);
    // The pool workers leave at once; the extra worker holds waitEnd back.
    EXPECT_EQ(JovMP_waitEndFor(pool, 100), 1);
    shared.stop.store(1);
    EXPECT_EQ(JovMP_waitEndFor(pool, 5000), 0);
    EXPECT_EQ(JovMPWorker_getParent(worker), nullptr); // detached
    EXPECT_EQ(JovMPWorker_detach(worker), -1);
    JovMPWorker_release(worker);
    JovMP_release(pool);
    EXPECT_EQ(settleThreadCount(baseline), baseline);
    EXPECT_EQ(JovMP_run(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(JovMPWorker_getId(nullptr), 0);
    EXPECT_EQ(JovMPWorker_invoke(nullptr), 0);
}

TEST_F(MPPool, ReleasingTheLastReferenceEndsTheWorkers)
{
    struct Variant {
        const char *what;
        bool waitEnd;
        bool pending; // leave scheduled work behind
    };
    const Variant variants[] = {
        {"wait end, then release", true, false},
        {"release an idle pool", false, false},
        {"release with queued tasks", false, true},
    };
    for (const Variant &v : variants) {
        JovMP *pool = JovMP_create();
        JovMP_setConcurrency(pool, 4);
        std::atomic<int> runs{0};
        for (int i = 0; i < 100; i++) {
            ASSERT_EQ(JovMP_add(pool, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); },
                                &runs),
                      0);
        }
        JovMP_wait(pool);
        EXPECT_EQ(runs.load(), 100);
        EXPECT_EQ(threadCount(), baseline + 4) << v.what;
        if (v.pending) {
            JovTask *later = JovTask_create();
            JovTask_setCallback(later, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1000); },
                                &runs);
            JovMP_addTask(pool, later);
            JovTask_release(later);
            JovMP_wait(pool);
        }
        if (v.waitEnd) {
            EXPECT_EQ(JovMP_waitEnd(pool), 0);
        }
        JovMP_release(pool);
        EXPECT_EQ(settleThreadCount(baseline), baseline) << v.what;
    }
}

namespace {

// What a range batch records: how often each index ran, and on how many
// distinct threads.
struct RangeRecord {
    explicit RangeRecord(int64_t count) : runs(static_cast<size_t>(count)) {}
    std::vector<std::atomic<int>> runs;
    std::mutex lock;
    std::vector<std::thread::id> threads;
    int slowEvery = 0; // every n-th index sleeps a little (0: none)
};

void recordIndex(void *data, int64_t index)
{
    auto *record = static_cast<RangeRecord *>(data);
    record->runs[static_cast<size_t>(index)].fetch_add(1);
    if (record->slowEvery > 0 && index % record->slowEvery == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::lock_guard<std::mutex> guard(record->lock);
    if (std::find(record->threads.begin(), record->threads.end(), std::this_thread::get_id()) ==
        record->threads.end()) {
        record->threads.push_back(std::this_thread::get_id());
    }
}

} // namespace

// Every index of a batch runs exactly once, whatever the split: fewer
// indices than workers, uneven shares, a slow stretch at the front that
// the other workers must take over.
TEST_F(MPPool, RangeRunsEveryIndexOnce)
{
    struct Case {
        int line;
        int32_t workers;
        int64_t count;
        int slowEvery;
        const char *why;
    };
    const Case cases[] = {
        {__LINE__, 0, 1000, 0, "no workers: inline on the caller"},
        {__LINE__, 1, 1000, 0, "one share"},
        {__LINE__, 3, 1, 0, "one index: one task"},
        {__LINE__, 8, 5, 0, "fewer indices than workers"},
        {__LINE__, 3, 100003, 0, "shares of unequal size"},
        {__LINE__, 8, 1000000, 0, "many tiny tasks"},
        {__LINE__, 4, 400, 1, "every index slow: shares are stolen in halves"},
        {__LINE__, 4, 4000, 7, "slow indices spread out"},
    };
    for (const Case &c : cases) {
        JovMP *pool = JovMP_create();
        JovMP_setConcurrency(pool, c.workers);
        RangeRecord record(c.count);
        record.slowEvery = c.slowEvery;
        ASSERT_EQ(JovMP_addRange(pool, recordIndex, &record, c.count), 0) << c.line;
        EXPECT_EQ(JovMP_wait(pool), 0);
        int64_t wrong = 0;
        for (auto &runs : record.runs) {
            wrong += runs.load() != 1;
        }
        EXPECT_EQ(wrong, 0) << "line " << c.line << ": " << c.why;
        if (c.workers == 0) {
            ASSERT_EQ(record.threads.size(), 1u);
            EXPECT_EQ(record.threads[0], std::this_thread::get_id());
        }
        JovMP_release(pool);
    }
}

namespace {

// A batch whose first index to run holds its thread until the other
// threads have run `needed` indices (or a hang guard passes).
struct HeldRange {
    explicit HeldRange(int64_t count) : runs(static_cast<size_t>(count)) {}
    std::vector<std::atomic<int>> runs;
    std::atomic<int> taken{0};   // set by the first index to run
    std::atomic<int64_t> byOthers{0};
    int64_t needed = 0;
    std::atomic<int64_t> seenAtRelease{-1};
};

thread_local const HeldRange *holding = nullptr;

void holdFirstIndex(void *data, int64_t index)
{
    auto *held = static_cast<HeldRange *>(data);
    held->runs[static_cast<size_t>(index)].fetch_add(1);
    if (held->taken.exchange(1) == 0) {
        holding = held;
        auto start = Clock::now();
        while (held->byOthers.load() < held->needed && Clock::now() - start < std::chrono::seconds(60)) {
            sleepMs(1);
        }
        held->seenAtRelease.store(held->byOthers.load());
        return;
    }
    if (holding != held) {
        held->byOthers.fetch_add(1);
    }
}

} // namespace

// A share whose owner is held up by a slow index is taken over by the other
// workers. Nothing can be taken from another share before some index has
// run (a worker takes only once its own share is empty), so the first index
// to run belongs to its thread's own share, and that thread holds at most
// one chunk of it. It waits until the other threads have run more indices
// than the other shares hold: they get there only by taking the rest of
// its share, however the threads are scheduled.
TEST_F(MPPool, RangeShareHeldUpIsTakenOver)
{
    const int32_t workers = 4;
    const int64_t count = 400; // shares of 100
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, workers);
    HeldRange held(count);
    held.needed = count - count / workers + 1;
    ASSERT_EQ(JovMP_addRange(pool, holdFirstIndex, &held, count), 0);
    EXPECT_EQ(JovMP_wait(pool), 0);
    EXPECT_GE(held.seenAtRelease.load(), held.needed) << "the held-up share was not taken over";
    int64_t wrong = 0;
    for (auto &runs : held.runs) {
        wrong += runs.load() != 1;
    }
    EXPECT_EQ(wrong, 0);
    JovMP_release(pool);
}

// Batches and single tasks mix in one pool and one wait; a null function
// and an empty range do nothing; a terminated pool refuses a batch and runs
// none of it.
TEST_F(MPPool, RangeBesideSingleTasks)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 4);
    RangeRecord first(5000), second(77);
    std::atomic<int> singles{0};
    ASSERT_EQ(JovMP_addRange(pool, recordIndex, &first, 5000), 0);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(JovMP_add(pool, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); }, &singles),
                  0);
    }
    ASSERT_EQ(JovMP_addRange(pool, recordIndex, &second, 77), 0);
    EXPECT_EQ(JovMP_addRange(pool, nullptr, nullptr, 10), 0);
    EXPECT_EQ(JovMP_addRange(pool, recordIndex, &first, 0), 0);
    EXPECT_EQ(JovMP_addRange(pool, recordIndex, &first, -5), 0);
    EXPECT_EQ(JovMP_wait(pool), 0);
    EXPECT_EQ(JovMP_getActive(pool), 0);
    EXPECT_EQ(singles.load(), 100);
    for (RangeRecord *record : {&first, &second}) {
        int64_t wrong = 0;
        for (auto &runs : record->runs) {
            wrong += runs.load() != 1;
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(JovMP_terminate(pool), 0);
    RangeRecord refused(10);
    EXPECT_EQ(JovMP_addRange(pool, recordIndex, &refused, 10), -1);
    EXPECT_EQ(JovMP_wait(pool), 0);
    for (auto &runs : refused.runs) {
        EXPECT_EQ(runs.load(), 0);
    }
    EXPECT_EQ(JovMP_waitEnd(pool), 0);
    JovMP_release(pool);
    // With no pool at all the batch runs on the caller's thread.
    RangeRecord inline_(3);
    EXPECT_EQ(JovMP_addRange(nullptr, recordIndex, &inline_, 3), 0);
    EXPECT_EQ(inline_.runs[0].load() + inline_.runs[1].load() + inline_.runs[2].load(), 3);
}
