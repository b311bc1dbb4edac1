// Running out of memory in the task queue and the worker pool: each
// allocating call, with the next allocations failing through the JovMem
// hook, returns its documented failure, leaves the state as it was (payloads
// not retained, nothing queued or leaked) and works again afterwards.
#include "jovsal.h"
#include "mem_internal.h"
#include "taskqueue_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Makes the next count allocations fail for one scope.
class FailNext {
public:
    explicit FailNext(int count) { jovmem_failAllocations(count); }
    ~FailNext() { jovmem_failAllocations(0); }
    FailNext(const FailNext &) = delete;
    FailNext &operator=(const FailNext &) = delete;
};

// Registers every class these tests use before any allocation fails: a
// class whose registration failed stays unusable for the process.
void warmUp()
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, 1);
    JovMPWorker *worker = JovMP_run(pool, [](JovMPWorker *, void *) { return 0; }, nullptr);
    JovMPWorker_release(worker);
    JovMP_add(pool, [](void *) {}, nullptr);
    JovMP_wait(pool);
    JovMP_waitEnd(pool);
    JovMP_release(pool);
}

void countCall(void *data)
{
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
}

class MPMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite() { warmUp(); }
};

TEST_F(MPMemory, QueueCreateGivesNull)
{
    for (int count : {1, 2, 4}) {
        FailNext fail(count);
        EXPECT_EQ(JovMPTaskQueue_create(), nullptr) << count;
    }
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    EXPECT_NE(queue, nullptr);
    JovMPTaskQueue_release(queue);
}

// Each push kind fails on its first allocation; the rows cover a fresh slot
// table (the table grows) and a free slot with a scheduled push (only the
// schedule's node is needed).
TEST_F(MPMemory, PushesGiveNullAndKeepThePayload)
{
    struct Case {
        const char *why;
        bool freeSlotFirst;
        int32_t delayMs; // -1: JovMPTaskQueue_push
        bool interval;
    } cases[] = {
        {"push, slot table grows", false, -1, false},
        {"pushTimeout, slot table grows", false, 50, false},
        {"pushTimeout, free slot, schedule node fails", true, 50, false},
        {"pushInterval, free slot, schedule node fails", true, 50, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.why);
        JovMPTaskQueue *queue = JovMPTaskQueue_create();
        ASSERT_NE(queue, nullptr);
        JovTask *task = JovTask_create();
        ASSERT_NE(task, nullptr);
        if (row.freeSlotFirst) {
            ASSERT_NE(JovMPTaskQueue_push(queue, task), nullptr);
            JovTask_release(static_cast<JovTask *>(JovMPTaskQueue_fetch(queue, 0)));
        }
        int32_t before = JovClassObject_refcount(task);
        JovTaskQueueEntry *entry;
        {
            FailNext fail(1);
            entry = row.delayMs < 0  ? JovMPTaskQueue_push(queue, task)
                    : row.interval   ? JovMPTaskQueue_pushInterval(queue, task, row.delayMs)
                                     : JovMPTaskQueue_pushTimeout(queue, task, row.delayMs);
        }
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(JovClassObject_refcount(task), before); // not retained
        EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 1);
        EXPECT_NE(JovMPTaskQueue_pushTimeout(queue, task, row.delayMs < 0 ? 0 : row.delayMs), nullptr);
        EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 0);
        JovTask_release(task);
        JovMPTaskQueue_release(queue); // releases the queued payload
    }
}

TEST_F(MPMemory, EmptyAndTerminateGiveMinusOneAndKeepTheEntries)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_create();
    ASSERT_NE(queue, nullptr);
    JovTask *due = JovTask_create();
    JovTask *scheduled = JovTask_create();
    ASSERT_NE(JovMPTaskQueue_push(queue, due), nullptr);
    ASSERT_NE(JovMPTaskQueue_pushTimeout(queue, scheduled, 60000), nullptr);
    {
        FailNext fail(1);
        EXPECT_EQ(JovMPTaskQueue_empty(queue), -1);
    }
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 0);
    {
        FailNext fail(1);
        EXPECT_EQ(JovMPTaskQueue_terminate(queue), -1);
    }
    EXPECT_EQ(JovMPTaskQueue_isTerminated(queue), 0); // not terminated after all
    EXPECT_EQ(JovMPTaskQueue_isEmpty(queue), 0);
    EXPECT_EQ(JovClassObject_refcount(due), 2);
    EXPECT_EQ(JovMPTaskQueue_terminate(queue), 0);
    EXPECT_EQ(JovMPTaskQueue_isTerminated(queue), 1);
    EXPECT_EQ(JovClassObject_refcount(due), 1); // released by the termination
    EXPECT_EQ(JovClassObject_refcount(scheduled), 1);
    JovTask_release(due);
    JovTask_release(scheduled);
    JovMPTaskQueue_release(queue);
}

TEST_F(MPMemory, PoolCreateGivesNull)
{
    for (int count : {1, 2, 4}) {
        FailNext fail(count);
        EXPECT_EQ(JovMP_create(), nullptr) << count;
    }
}

// A started pool whose queue cannot take the work: add and addTask give -1,
// nothing of theirs runs, the task is not kept, and wait does not hang on
// the count. A bare callback needs no memory while the queue's ring has
// room: with the one worker held, a ring's worth of them is accepted while
// every allocation fails, and then those for which the due list has a free
// entry, until one needs a new entry.
TEST_F(MPMemory, PoolAddGivesMinusOneAndWaitDoesNotHang)
{
    JovMP *pool = JovMP_create();
    ASSERT_NE(pool, nullptr);
    JovMP_setConcurrency(pool, 1);
    ASSERT_EQ(JovMP_getConcurrency(pool), 1);
    std::atomic<int> runs{0};
    JovTask *task = JovTask_create();
    JovTask_setCallback(task, countCall, &runs);
    std::atomic<bool> release{false};
    ASSERT_EQ(JovMP_add(pool,
                        [](void *data) {
                            auto *flag = static_cast<std::atomic<bool> *>(data);
                            while (!flag->load()) {
                                std::this_thread::yield();
                            }
                        },
                        &release),
              0);
    while (JovMP_getActive(pool) != 1) {
        std::this_thread::yield();
    }
    const int32_t cells = JovMPTaskQueue_ringCells();
    int32_t accepted = 0;
    {
        FailNext fail(1);
        for (int32_t i = 0; i < cells; i++) {
            ASSERT_EQ(JovMP_add(pool, countCall, &runs), 0) << i;
        }
        // The first task left its due-list entry free: it takes one more.
        accepted = cells;
        while (JovMP_add(pool, countCall, &runs) == 0) {
            accepted++;
            ASSERT_LE(accepted, cells + 1);
        }
    }
    {
        FailNext fail(1);
        EXPECT_EQ(JovMP_addTask(pool, task), -1);
    }
    EXPECT_EQ(JovClassObject_refcount(task), 1);
    release.store(true);
    EXPECT_EQ(JovMP_wait(pool), 0);
    EXPECT_EQ(runs.load(), accepted);

    EXPECT_EQ(JovMP_add(pool, countCall, &runs), 0);
    EXPECT_EQ(JovMP_wait(pool), 0);
    EXPECT_EQ(runs.load(), accepted + 1);
    JovTask_release(task);
    EXPECT_EQ(JovMP_waitEnd(pool), 0);
    JovMP_release(pool);
}

TEST_F(MPMemory, PoolRunAndAttachFail)
{
    JovMP *pool = JovMP_create();
    ASSERT_NE(pool, nullptr);
    JovMP_setConcurrency(pool, 0);
    {
        FailNext fail(1);
        EXPECT_EQ(JovMP_run(pool, [](JovMPWorker *, void *) { return 0; }, nullptr), nullptr);
    }
    // A worker made by hand. Attaching first needs the pool's weak reference
    // (made on first use), then room in the pool's worker list (empty so far).
    JovMPWorker *worker = JovMPWorker_allocate();
    ASSERT_NE(worker, nullptr);
    {
        FailNext fail(1);
        EXPECT_EQ(JovMPWorker_attach(worker, pool), -1); // the weak reference
    }
    JovClassWeakReference *weak = JovClassWeakReference_create(pool);
    ASSERT_NE(weak, nullptr);
    {
        FailNext fail(1);
        EXPECT_EQ(JovMPWorker_attach(worker, pool), -1); // the worker list
    }
    EXPECT_EQ(JovMPWorker_getParent(worker), nullptr);
    EXPECT_EQ(JovMPWorker_getId(worker), 0);
    EXPECT_EQ(JovMPWorker_attach(worker, pool), 0);
    EXPECT_EQ(JovMPWorker_getId(worker), 1);
    EXPECT_EQ(JovMPWorker_detach(worker), 0);
    JovMPWorker_release(worker);
    JovClassWeakReference_release(weak);
    EXPECT_EQ(JovMP_waitEnd(pool), 0);
    JovMP_release(pool);
}

} // namespace
