// Concurrent lists and queues: producers and consumers moving 10^6 items
// through one queue (each delivered exactly once), waits that time out,
// waits woken by another thread, and several waiters for "empty" that must
// all return once the last node goes.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

} // namespace

TEST(ConcurrentQueue, ProducersAndConsumersDeliverEachItemOnce)
{
    constexpr int Producers = 4;
    constexpr int Consumers = 4;
    constexpr intptr_t Items = 1000000;
    JovQueue *queue = JovQueue_create();
    ASSERT_EQ(JovQueue_setConcurrent(queue), 0);

    std::unique_ptr<std::atomic<uint8_t>[]> seen(new std::atomic<uint8_t>[Items + 1]);
    for (intptr_t i = 0; i <= Items; i++) {
        seen[i].store(0, std::memory_order_relaxed);
    }
    std::atomic<intptr_t> delivered{0};
    std::atomic<bool> failed{false};

    std::vector<std::thread> threads;
    for (int p = 0; p < Producers; p++) {
        threads.emplace_back([&, p] {
            // Values 1..Items, interleaved between producers; null never.
            for (intptr_t v = 1 + p; v <= Items; v += Producers) {
                if (JovQueue_push(queue, reinterpret_cast<void *>(v)) == nullptr) {
                    failed = true;
                }
            }
        });
    }
    for (int c = 0; c < Consumers; c++) {
        threads.emplace_back([&] {
            while (delivered.load() < Items) {
                if (JovQueue_waitAvailableFor(queue, 20) != 0) {
                    continue;
                }
                void *value = JovQueue_pop(queue);
                if (value == nullptr) {
                    continue; // another consumer was faster
                }
                intptr_t v = reinterpret_cast<intptr_t>(value);
                if (v < 1 || v > Items || seen[v].fetch_add(1) != 0) {
                    failed = true;
                }
                delivered++;
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(delivered.load(), Items);
    for (intptr_t i = 1; i <= Items; i++) {
        ASSERT_EQ(seen[i].load(), 1) << i;
    }
    EXPECT_TRUE(JovQueue_isEmpty(queue));
    JovQueue_release(queue);
}

TEST(ConcurrentList, WaitAvailableTimesOutAndWakes)
{
    JovList *list = JovList_create();
    ASSERT_EQ(JovList_setConcurrent(list), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JovList_waitAvailableFor(list, 10), -1);
    double waited = msSince(start);
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 1000.0);

    // An append on another thread makes a waiting call return 0.
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        JovList_append(list, list);
    });
    EXPECT_EQ(JovList_waitAvailableFor(list, 5000), 0);
    producer.join();
    EXPECT_EQ(JovList_waitEmptyFor(list, 1), -1);
    JovList_release(list);
}

TEST(ConcurrentList, EveryEmptyWaiterReturnsAfterTheLastRemoval)
{
    constexpr int Waiters = 3;
    constexpr int Rounds = 5;
    int promptRounds = 0;
    for (int round = 0; round < Rounds; round++) {
        JovList *list = JovList_create();
        ASSERT_EQ(JovList_setConcurrent(list), 0);
        for (intptr_t i = 1; i <= 4; i++) {
            JovList_append(list, reinterpret_cast<void *>(i));
        }
        std::atomic<int64_t> lastRemoval{0};
        std::atomic<int> ready{0};
        std::vector<int64_t> returned(Waiters, 0);
        std::vector<int> results(Waiters, 99);
        std::vector<std::thread> waiters;
        for (int w = 0; w < Waiters; w++) {
            waiters.emplace_back([&, w] {
                ready++;
                results[w] = JovList_waitEmpty(list);
                returned[w] = Clock::now().time_since_epoch().count();
            });
        }
        while (ready.load() < Waiters) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Removals one by one, with reads in between (which wake no one).
        while (!JovList_isEmpty(list)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            JovList_peekFirst(list);
            lastRemoval = Clock::now().time_since_epoch().count();
            JovList_removeFirst(list);
        }
        for (auto &t : waiters) {
            t.join();
        }
        double latest = 0;
        for (int w = 0; w < Waiters; w++) {
            EXPECT_EQ(results[w], 0);
            double late = std::chrono::duration<double, std::milli>(Clock::duration(returned[w] - lastRemoval.load()))
                              .count();
            EXPECT_GE(late, 0.0) << "returned before the list was empty";
            latest = std::max(latest, late);
        }
        promptRounds += latest < 50.0 ? 1 : 0;
        JovList_release(list);
    }
    // A lost wake-up would hang a join above. The 50 ms bound is checked on
    // most rounds only: a loaded machine may not schedule a woken thread in
    // time once in a while.
    EXPECT_GE(promptRounds, Rounds - 2);
}

TEST(ConcurrentList, ForEachRunsUnlockedWhileOthersAppend)
{
    JovList *list = JovList_create();
    ASSERT_EQ(JovList_setConcurrent(list), 0);
    for (intptr_t i = 1; i <= 1000; i++) {
        JovList_append(list, reinterpret_cast<void *>(i));
    }
    // Only appends: a walk may hold any node, so none is removed under it.
    std::thread appender([&] {
        for (int i = 0; i < 1000; i++) {
            JovList_append(list, reinterpret_cast<void *>(1));
        }
    });
    uint64_t counted = JovList_forEach(
        list,
        [](JovList *l, JovListNode *node, void *) {
            // Calling back into the list from the walk must not deadlock.
            return JovList_peek(l, node) != nullptr ? 0 : 2;
        },
        nullptr);
    appender.join();
    EXPECT_GE(counted, 1000u);
    EXPECT_EQ(JovList_getSize(list), 2000u);
    JovList_release(list);
}
