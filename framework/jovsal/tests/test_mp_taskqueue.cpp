// Tasks and the scheduled task queue: order of due and scheduled entries,
// timed fetch, peek and waitEmpty, cancel with stale handles, termination,
// payload references, and a repeating timer built on fetch and re-push.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Upper bounds of timed waits allow for loaded machines and sanitizers; the
// lower bounds are exact.
const double Slack = 250.0;

JovTask *taggedTask(int32_t tag)
{
    JovTask *task = JovTask_create();
    JovTask_setInt(task, tag);
    return task;
}

// Fetches a task and gives back its tag (-1 for none), releasing it.
int32_t fetchTag(JovMPTaskQueue *queue, int32_t timeoutMs)
{
    auto *task = static_cast<JovTask *>(JovMPTaskQueue_fetch(queue, timeoutMs));
    if (task == nullptr) {
        return -1;
    }
    int32_t tag = JovTask_getInt(task);
    JovTask_release(task);
    return tag;
}

} // namespace

TEST(Task, RunCallsRunFunctionThenCallback)
{
    std::string trace;
    JovTask *task = JovTask_create();
    ASSERT_NE(task, nullptr);
    JovTask_setCallback(task, [](void *data) { *static_cast<std::string *>(data) += "callback;"; }, &trace);
    JovTask_setRun(task, [](JovTask *, void *data) { *static_cast<std::string *>(data) += "run;"; }, &trace);
    JovTask_setRelease(task, [](JovTask *, void *data) { *static_cast<std::string *>(data) += "release;"; },
                       &trace);
    EXPECT_EQ(JovTask_run(task), 0);
    EXPECT_EQ(trace, "run;callback;");

    EXPECT_EQ(JovTask_setInt(task, 42), 0);
    EXPECT_EQ(JovTask_getInt(task), 42);
    EXPECT_EQ(JovTask_setData(task, &trace), 0);
    EXPECT_EQ(JovTask_getData(task), &trace);
    JovTask *inner = JovTask_create();
    EXPECT_EQ(JovTask_setObject(task, inner), 0);
    EXPECT_EQ(JovClassObject_refcount(inner), 2);
    void *got = JovTask_getObject(task);
    EXPECT_EQ(got, inner);
    EXPECT_EQ(JovClassObject_refcount(inner), 3);
    JovClassObject_release(got);
    JovTask_release(task); // runs the release function, drops the object
    EXPECT_EQ(trace, "run;callback;release;");
    EXPECT_EQ(JovClassObject_refcount(inner), 1);
    JovTask_release(inner);

    EXPECT_EQ(JovTask_run(nullptr), -1);
    EXPECT_EQ(JovTask_setInt(nullptr, 1), -1);
    EXPECT_EQ(JovTask_getInt(nullptr), 0);
    EXPECT_EQ(JovTask_getObject(nullptr), nullptr);
}

TEST(TaskQueue, DueBeforeScheduledAndScheduledOnTime)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    ASSERT_NE(queue, nullptr);
    JovTask *a = taggedTask(1), *b = taggedTask(2), *c = taggedTask(3);
    Clock::time_point pushed = Clock::now();
    ASSERT_NE(JovMPTaskQueue_push(queue, a), nullptr);
    ASSERT_NE(JovMPTaskQueue_pushTimeout(queue, b, 50), nullptr);
    ASSERT_NE(JovMPTaskQueue_push(queue, c), nullptr);
    JovTask_release(a);
    JovTask_release(b);
    JovTask_release(c);
    EXPECT_EQ(fetchTag(queue, -1), 1);
    EXPECT_EQ(fetchTag(queue, -1), 3);
    EXPECT_EQ(fetchTag(queue, -1), 2);
    double at = msSince(pushed);
    EXPECT_GE(at, 50.0);
    EXPECT_LT(at, 90.0 + Slack);
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 1);
    JovMPTaskQueue_release(queue);
}

TEST(TaskQueue, EqualDelaysKeepPushOrderAndEarlierDelaysGoFirst)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    // Tags 0-9 with the same delay, then tag 100 with a shorter one: 100
    // first, then 0-9 in push order.
    for (int32_t i = 0; i < 10; i++) {
        JovTask *task = taggedTask(i);
        ASSERT_NE(JovMPTaskQueue_pushTimeout(queue, task, 30), nullptr);
        JovTask_release(task);
    }
    JovTask *early = taggedTask(100);
    ASSERT_NE(JovMPTaskQueue_pushInterval(queue, early, 10), nullptr);
    JovTask_release(early);
    EXPECT_EQ(fetchTag(queue, -1), 100);
    for (int32_t i = 0; i < 10; i++) {
        EXPECT_EQ(fetchTag(queue, -1), i);
    }
    // A negative delay counts as 0: due at once, behind earlier due entries.
    JovTask *x = taggedTask(7), *y = taggedTask(8);
    JovMPTaskQueue_push(queue, x);
    JovMPTaskQueue_pushTimeout(queue, y, -5);
    EXPECT_EQ(fetchTag(queue, 0), 7);
    EXPECT_EQ(fetchTag(queue, 0), 8);
    JovTask_release(x);
    JovTask_release(y);
    JovMPTaskQueue_release(queue);
}

TEST(TaskQueue, TimedFetchAndPeek)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    JovTask *later = taggedTask(5);
    JovMPTaskQueue_pushTimeout(queue, later, 10000);

    // Only a scheduled entry: no wait, nothing.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JovMPTaskQueue_fetch(queue, 0), nullptr);
    EXPECT_EQ(JovMPTaskQueue_peek(queue, 0), nullptr);
    EXPECT_LT(msSince(start), 20.0 + Slack);
    JovMPTaskQueue_empty(queue);
    EXPECT_EQ(JovClassObject_refcount(later), 1);

    // Empty queue: the time-out runs out.
    start = Clock::now();
    EXPECT_EQ(JovMPTaskQueue_fetch(queue, 200), nullptr);
    double waited = msSince(start);
    EXPECT_GE(waited, 200.0);
    EXPECT_LT(waited, 260.0 + Slack);

    // A push from another thread ends the wait.
    Clock::time_point pushedAt;
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pushedAt = Clock::now();
        JovMPTaskQueue_push(queue, later);
    });
    start = Clock::now();
    void *got = JovMPTaskQueue_peek(queue, 1000);
    producer.join();
    EXPECT_EQ(got, later);
    EXPECT_EQ(fetchTag(queue, 200), 5);
    std::thread producer2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pushedAt = Clock::now();
        JovMPTaskQueue_push(queue, later);
    });
    start = Clock::now();
    got = JovMPTaskQueue_fetch(queue, 1000);
    Clock::time_point returned = Clock::now();
    producer2.join();
    EXPECT_EQ(got, later);
    double latency = std::chrono::duration<double, std::milli>(returned - pushedAt).count();
    EXPECT_LT(latency, 20.0 + Slack / 2);
    JovTask_release(static_cast<JovTask *>(got));
    JovTask_release(later);
    JovMPTaskQueue_release(queue);
}

TEST(TaskQueue, CancelValidatesHandles)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    JovTask *task = taggedTask(1);
    JovTaskQueueEntry *fetched = JovMPTaskQueue_push(queue, task);
    JovTaskQueueEntry *scheduled = JovMPTaskQueue_pushTimeout(queue, task, 5000);
    EXPECT_EQ(JovClassObject_refcount(task), 3);
    EXPECT_EQ(fetchTag(queue, 0), 1);
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, fetched), -1); // already fetched
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, scheduled), 0);
    EXPECT_EQ(JovClassObject_refcount(task), 1);
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, scheduled), -1); // cancelled twice
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 1);

    // A stale handle whose slot now holds a newer entry leaves it alone.
    JovTaskQueueEntry *newer = JovMPTaskQueue_push(queue, task);
    ASSERT_NE(newer, nullptr);
    EXPECT_NE(newer, scheduled);
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, scheduled), -1);
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, fetched), -1);
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 0);
    // Handles that never were.
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, nullptr), -1);
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, reinterpret_cast<JovTaskQueueEntry *>(uintptr_t(0x7777))), -1);
    EXPECT_EQ(JovMPTaskQueue_cancel(queue, newer), 0);
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 1);
    JovTask_release(task);
    JovMPTaskQueue_release(queue);
}

TEST(TaskQueue, Termination)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    JovTask *task = taggedTask(1);
    JovMPTaskQueue_push(queue, task);
    JovMPTaskQueue_pushTimeout(queue, task, 1000);
    // A waiter on another thread is released by terminate.
    std::atomic<int> waiterDone{0};
    std::thread waiter([&] {
        JovMPTaskQueue_waitEmpty(queue, -1); // ends: the queue empties on terminate
        waiterDone.store(1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(JovMPTaskQueue_isTerminated(queue), 0);
    EXPECT_EQ(JovMPTaskQueue_terminate(queue), 0);
    waiter.join();
    EXPECT_EQ(waiterDone.load(), 1);
    EXPECT_EQ(JovClassObject_refcount(task), 1); // both entries released
    EXPECT_EQ(JovMPTaskQueue_isTerminated(queue), 1);
    EXPECT_EQ(JovMPTaskQueue_push(queue, task), nullptr);
    EXPECT_EQ(JovMPTaskQueue_pushTimeout(queue, task, 10), nullptr);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JovMPTaskQueue_fetch(queue, -1), nullptr);
    EXPECT_EQ(JovMPTaskQueue_fetch(queue, 1000), nullptr);
    EXPECT_LT(msSince(start), 20.0 + Slack);
    EXPECT_EQ(JovMPTaskQueue_terminate(queue), 0);
    EXPECT_EQ(JovClassObject_refcount(task), 1);
    JovTask_release(task);
    JovMPTaskQueue_release(queue);

    EXPECT_EQ(JovMPTaskQueue_terminate(nullptr), -1);
    EXPECT_EQ(JovMPTaskQueue_isTerminated(nullptr), 1);
    EXPECT_EQ(JovMPTaskQueue_isEmpty(nullptr), 1);
    EXPECT_EQ(JovMPTaskQueue_fetch(nullptr, 0), nullptr);
    EXPECT_EQ(JovMPTaskQueue_push(nullptr, task), nullptr);
    EXPECT_EQ(JovMPTaskQueue_waitEmpty(nullptr, -1), 0);
}

TEST(TaskQueue, WaitEmpty)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    EXPECT_EQ(JovMPTaskQueue_waitEmpty(queue, 0), 0);
    JovTask *task = taggedTask(1);
    JovMPTaskQueue_push(queue, task);
    EXPECT_EQ(JovMPTaskQueue_waitEmpty(queue, 0), 1);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(JovMPTaskQueue_waitEmpty(queue, 100), 1);
    double waited = msSince(start);
    EXPECT_GE(waited, 100.0);
    EXPECT_LT(waited, 100.0 + Slack);
    // A consumer on another thread empties it.
    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        JovTask_release(static_cast<JovTask *>(JovMPTaskQueue_fetch(queue, 0)));
    });
    EXPECT_EQ(JovMPTaskQueue_waitEmpty(queue, 5000), 0);
    consumer.join();
    JovTask_release(task);
    JovMPTaskQueue_release(queue);
}

TEST(TaskQueue, TypesAndRawPayloads)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    JovTask *task = taggedTask(1);
    JovMPTaskQueue_push(queue, task);
    // Not while it holds an entry; the old class stays.
    EXPECT_EQ(JovMPTaskQueue_setType(queue, nullptr), -1);
    EXPECT_EQ(JovMPTaskQueue_setType(queue, JovTask_prototype()), 0);
    EXPECT_EQ(fetchTag(queue, 0), 1);
    EXPECT_EQ(JovClassObject_refcount(task), 1);
    // Empty: raw pointers from now on, no references taken.
    EXPECT_EQ(JovMPTaskQueue_setType(queue, nullptr), 0);
    JovMPTaskQueue_push(queue, task);
    EXPECT_EQ(JovClassObject_refcount(task), 1);
    EXPECT_EQ(JovMPTaskQueue_fetch(queue, 0), task);
    EXPECT_EQ(JovClassObject_refcount(task), 1);
    JovTask_release(task);
    JovMPTaskQueue_release(queue);

    // An untyped queue hands the payloads it discards to its release function.
    JovMPTaskQueue *raw = JovMPTaskQueue_createTyped(nullptr);
    std::vector<int *> discarded;
    EXPECT_EQ(JovMPTaskQueue_setElementReleaseFunc(
                  raw, [](void *payload, void *data) {
                      static_cast<std::vector<int *> *>(data)->push_back(static_cast<int *>(payload));
                  },
                  &discarded),
              0);
    int values[4] = {0, 1, 2, 3};
    JovTaskQueueEntry *handle = JovMPTaskQueue_push(raw, &values[0]);
    JovMPTaskQueue_push(raw, &values[1]);
    JovMPTaskQueue_pushTimeout(raw, &values[2], 1000);
    JovMPTaskQueue_push(raw, &values[3]);
    EXPECT_EQ(JovMPTaskQueue_push(raw, nullptr), nullptr);
    EXPECT_EQ(JovMPTaskQueue_cancel(raw, handle), 0);
    EXPECT_EQ(JovMPTaskQueue_fetch(raw, 0), &values[1]);
    JovMPTaskQueue_release(raw);
    ASSERT_EQ(discarded.size(), 3u);
    EXPECT_EQ(discarded[0], &values[0]);
    EXPECT_EQ(discarded[1], &values[3]);
    EXPECT_EQ(discarded[2], &values[2]);
}

TEST(TaskQueue, RepeatingTimerKeepsItsPeriod)
{
    // A 10 ms timer as script timers run one: fetch, then push again with
    // the delay that remains to the next tick of the timer's own schedule,
    // so that one late wake-up does not shift every later tick.
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    JovTask *timer = taggedTask(1);
    const int periods = 100;
    Clock::time_point start = Clock::now();
    ASSERT_NE(JovMPTaskQueue_pushInterval(queue, timer, 10), nullptr);
    for (int i = 1; i <= periods; i++) {
        auto *task = static_cast<JovTask *>(JovMPTaskQueue_fetch(queue, -1));
        ASSERT_EQ(task, timer);
        ASSERT_GE(msSince(start), 10.0 * i); // never early
        double untilNext = 10.0 * (i + 1) - msSince(start);
        int32_t delay = untilNext > 0 ? static_cast<int32_t>(untilNext + 0.999) : 0;
        JovMPTaskQueue_pushInterval(queue, task, delay);
        JovTask_release(task);
    }
    double total = msSince(start);
    EXPECT_GE(total, periods * 10.0);
    EXPECT_LT(total, periods * 10.0 * 1.10);
    JovMPTaskQueue_release(queue);
    JovTask_release(timer);
}
