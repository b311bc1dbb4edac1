// The worker pool under contention: JovMP_wait never returns before every
// task has run, wakes every waiter, and pools end cleanly while racing.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
    std::atomic<int> *cell;
    int value;
};

void writeSlot(void *data)
{
    auto *slot = static_cast<Slot *>(data);
    slot->cell->store(slot->value, std::memory_order_relaxed);
}

int roundCount()
{
    // Ten thousand rounds per pool; fewer under ThreadSanitizer, which slows
    // every hand-over tenfold. POOL_STRESS_ROUNDS overrides the count.
    const char *env = std::getenv("POOL_STRESS_ROUNDS");
    if (env != nullptr) {
        return std::atoi(env);
    }
#if defined(__SANITIZE_THREAD__)
    return 3000;
#else
    return 10000;
#endif
}

} // namespace

TEST(MPPoolConcurrency, WaitSeesEveryTaskOfTheRound)
{
    const int rounds = roundCount();
    for (int32_t workers : {2, 8}) {
        JovMP *pool = JovMP_create();
        ASSERT_EQ(JovMP_setConcurrency(pool, workers), workers);
        std::atomic<int> cells[16];
        Slot slots[16];
        for (int i = 0; i < 16; i++) {
            cells[i].store(0);
        }
        int failures = 0;
        uint32_t random = 12345;
        for (int round = 1; round <= rounds; round++) {
            random = random * 1103515245u + 12345u;
            int count = 1 + static_cast<int>((random >> 16) % 16);
            for (int i = 0; i < count; i++) {
                slots[i] = {&cells[i], round};
                ASSERT_EQ(JovMP_add(pool, writeSlot, &slots[i]), 0);
            }
            JovMP_wait(pool);
            for (int i = 0; i < count; i++) {
                failures += cells[i].load(std::memory_order_relaxed) != round;
            }
        }
        EXPECT_EQ(failures, 0) << workers << " workers";
        EXPECT_EQ(JovMP_getActive(pool), 0);
        JovMP_release(pool);
    }
}

TEST(MPPoolConcurrency, EveryWaiterReturnsWhenThePoolFallsIdle)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 2);
    std::atomic<int64_t> finishedAt{0};
    auto sinceEpoch = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    };
    struct Work {
        std::atomic<int64_t> *finishedAt;
        int64_t (*now)();
    } work{&finishedAt, +sinceEpoch};
    ASSERT_EQ(JovMP_add(pool,
                        [](void *data) {
                            auto *work = static_cast<Work *>(data);
                            std::this_thread::sleep_for(std::chrono::milliseconds(150));
                            work->finishedAt->store(work->now());
                        },
                        &work),
              0);
    const int waiters = 3;
    std::atomic<int64_t> returnedAt[waiters];
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; i++) {
        returnedAt[i].store(0);
        threads.emplace_back([&, i] {
            JovMP_wait(pool);
            returnedAt[i].store(sinceEpoch());
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    ASSERT_NE(finishedAt.load(), 0);
    for (int i = 0; i < waiters; i++) {
        EXPECT_GE(returnedAt[i].load(), finishedAt.load()) << i;
        EXPECT_LT(returnedAt[i].load() - finishedAt.load(), 100000) << i;
    }
    JovMP_release(pool);
}

TEST(MPPoolConcurrency, ManyProducersAndWaiters)
{
    // Four threads add tasks and wait at random points; after the last wait
    // every task has run exactly once.
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 4);
    const int perThread = 5000;
    std::vector<std::atomic<int>> runs(4 * perThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; i++) {
                JovMP_add(pool, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); },
                          &runs[t * perThread + i]);
                if (i % 97 == t) {
                    JovMP_wait(pool);
                }
            }
            JovMP_wait(pool);
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    int wrong = 0;
    for (auto &count : runs) {
        wrong += count.load() != 1;
    }
    EXPECT_EQ(wrong, 0);
    JovMP_release(pool);
}

TEST(MPPoolConcurrency, PoolsEndWhileBusy)
{
    // Pools released or terminated while tasks are queued and running, by
    // the creating thread or from a task: no crash, no leak, no task run
    // twice, and JovMP_wait never hangs.
    // Static: tasks of a pool released from inside a task may still run
    // after their round has ended.
    static std::atomic<int> counters[30];
    for (int round = 0; round < 30; round++) {
        JovMP *pool = JovMP_create();
        JovMP_setConcurrency(pool, 1 + round % 4);
        std::atomic<int> &runs = counters[round];
        for (int i = 0; i < 64; i++) {
            JovMP_add(pool, [](void *data) { static_cast<std::atomic<int> *>(data)->fetch_add(1); }, &runs);
        }
        switch (round % 3) {
        case 0:
            JovMP_terminate(pool);
            JovMP_wait(pool);
            break;
        case 1: {
            // The last reference goes from inside a task.
            JovMP_add(pool, [](void *data) { JovMP_release(static_cast<JovMP *>(data)); }, pool);
            pool = nullptr;
            break;
        }
        default: {
            std::thread waiter([pool] { JovMP_wait(pool); });
            JovMP_terminate(pool);
            waiter.join();
            break;
        }
        }
        JovMP_waitEnd(pool);
        JovMP_release(pool);
        EXPECT_LE(runs.load(), 64);
    }
}
