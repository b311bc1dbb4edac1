// The task queue under many producers and consumers: every task is fetched
// exactly once, and none before its due time.
#include "jovsal.h"
#include "taskqueue_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Record {
    Clock::time_point earliest; // taken before the push: the due time is later
    std::atomic<int> runs{0};
    std::atomic<int> early{0};
};

void runRecord(void *data)
{
    auto *record = static_cast<Record *>(data);
    if (Clock::now() < record->earliest) {
        record->early.fetch_add(1);
    }
    record->runs.fetch_add(1);
}

int taskCount()
{
    // Scaled down from a million so that the program stays within seconds
    // on two cores under ThreadSanitizer; TASKQUEUE_STRESS_TASKS overrides.
    const char *env = std::getenv("TASKQUEUE_STRESS_TASKS");
    return env != nullptr ? std::atoi(env) : 200000;
}

} // namespace

TEST(TaskQueueConcurrency, EightProducersEightConsumers)
{
    const int producers = 8, consumers = 8;
    const int total = taskCount() / producers * producers;
    std::unique_ptr<Record[]> records(new Record[total]);
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    ASSERT_NE(queue, nullptr);
    std::atomic<int> fetched{0};
    std::atomic<int> pushFailures{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([&, p] {
            std::mt19937 random(1234 + p);
            std::uniform_int_distribution<int> delay(0, 5);
            for (int i = p; i < total; i += producers) {
                JovTask *task = JovTask_create();
                JovTask_setCallback(task, runRecord, &records[i]);
                int ms = delay(random);
                records[i].earliest = Clock::now() + std::chrono::milliseconds(ms);
                if (JovMPTaskQueue_pushTimeout(queue, task, ms) == nullptr) {
                    pushFailures.fetch_add(1);
                }
                JovTask_release(task);
            }
        });
    }
    for (int c = 0; c < consumers; c++) {
        threads.emplace_back([&] {
            while (fetched.load() < total) {
                auto *task = static_cast<JovTask *>(JovMPTaskQueue_fetch(queue, 20));
                if (task != nullptr) {
                    JovTask_run(task);
                    JovTask_release(task);
                    fetched.fetch_add(1);
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(pushFailures.load(), 0);
    EXPECT_EQ(fetched.load(), total);
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 1);
    int wrongCount = 0, early = 0;
    for (int i = 0; i < total; i++) {
        wrongCount += records[i].runs.load() != 1;
        early += records[i].early.load();
    }
    EXPECT_EQ(wrongCount, 0);
    EXPECT_EQ(early, 0);
    JovMPTaskQueue_release(queue);
}

TEST(TaskQueueConcurrency, CancelRacesFetch)
{
    // Producers cancel their own entries while consumers fetch them: each
    // entry is either cancelled (0) or fetched, never both, never lost.
    const int rounds = 20000;
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    std::atomic<int> cancelled{0}, fetched{0}, producersDone{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; p++) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; i++) {
                JovTask *task = JovTask_create();
                JovTaskQueueEntry *handle = JovMPTaskQueue_pushTimeout(queue, task, i % 2);
                JovTask_release(task);
                if (JovMPTaskQueue_cancel(queue, handle) == 0) {
                    cancelled.fetch_add(1);
                }
                // A second cancel never succeeds.
                if (JovMPTaskQueue_cancel(queue, handle) == 0) {
                    cancelled.fetch_add(1000000);
                }
            }
            producersDone.fetch_add(1);
        });
    }
    for (int c = 0; c < 2; c++) {
        threads.emplace_back([&] {
            for (;;) {
                void *task = JovMPTaskQueue_fetch(queue, 5);
                if (task != nullptr) {
                    JovTask_release(static_cast<JovTask *>(task));
                    fetched.fetch_add(1);
                } else if (producersDone.load() == 2 && JovMPTaskQueue_isEmpty(queue)) {
                    break;
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(cancelled.load() + fetched.load(), 2 * rounds);
    JovMPTaskQueue_release(queue);
}

namespace {

void countRun(void *data)
{
    static_cast<std::atomic<int64_t> *>(data)->fetch_add(1, std::memory_order_relaxed);
}

// Consumers as the pool's workers are: fetch with no time-out, report the
// entry run with the next fetch, leave when the queue ends.
void consumeUntilTerminated(JovMPTaskQueue *queue)
{
    int32_t done = 0;
    for (;;) {
        JovMPWork work;
        if (!JovMPTaskQueue_fetchWork(queue, -1, &work, &done)) {
            if (JovMPTaskQueue_isTerminated(queue) && done == 0) {
                return;
            }
            continue;
        }
        work.callback(work.callbackData);
        done = 1;
    }
}

void waitUntilSleeping(JovMPTaskQueue *queue, int32_t consumers)
{
    while (JovMPTaskQueue_sleeping(queue) < consumers) {
        std::this_thread::yield();
    }
}

} // namespace

// Consumers here never look at the queue by themselves (no wait slice), so
// an entry whose wake-up went missing leaves its round hanging and the test
// fails by its time-out. Rounds start with every consumer asleep, or while
// the consumers are still spinning and coming back from the last round;
// the queue then ends while every consumer sleeps, and each one leaves.
// Rounds larger than the callback ring pass through the due list too.
TEST(TaskQueueConcurrency, EveryEntryReachesASleepingConsumer)
{
    struct Case {
        int consumers;
        int perRound;
        int rounds;
        bool asleepFirst; // every consumer waits on the condition first
    };
    const Case cases[] = {
        {1, 1, 300, true}, {2, 1, 300, true},   {2, 3, 300, true},   {4, 2, 300, true},
        {8, 8, 300, true}, {8, 20, 100, true},  {3, 1, 3000, false}, {8, 8, 2000, false},
        {8, 1, 3000, false}, {1, 9000, 3, true},   {4, 10000, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.consumers << " consumers, " << c.perRound << " a round"
                                        << (c.asleepFirst ? ", asleep first" : ""));
        JovMPTaskQueue *queue = JovMPTaskQueue_create();
        ASSERT_NE(queue, nullptr);
        ASSERT_EQ(JovMPTaskQueue_setCounting(queue), 0);
        ASSERT_EQ(JovMPTaskQueue_setConsumerSlice(queue, 0), 0);
        std::vector<std::thread> consumers;
        for (int i = 0; i < c.consumers; i++) {
            consumers.emplace_back(consumeUntilTerminated, queue);
        }
        std::atomic<int64_t> runs{0};
        for (int round = 0; round < c.rounds; round++) {
            if (c.asleepFirst) {
                waitUntilSleeping(queue, c.consumers);
            }
            for (int i = 0; i < c.perRound; i++) {
                ASSERT_EQ(JovMPTaskQueue_pushCallback(queue, countRun, &runs), 0);
            }
            ASSERT_EQ(JovMPTaskQueue_waitDone(queue), 0);
            ASSERT_EQ(runs.load(), int64_t(round + 1) * c.perRound);
        }
        // Termination wakes every sleeper, and each leaves its loop.
        waitUntilSleeping(queue, c.consumers);
        ASSERT_EQ(JovMPTaskQueue_terminate(queue), 0);
        for (std::thread &consumer : consumers) {
            consumer.join();
        }
        EXPECT_EQ(JovMPTaskQueue_sleeping(queue), 0);
        EXPECT_EQ(JovMPTaskQueue_outstanding(queue), 0);
        JovMPTaskQueue_release(queue);
    }
}
