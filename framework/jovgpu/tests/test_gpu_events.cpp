/*
 * test_gpu_events.cpp -- the event record, event queue, handler collections
 * and command buffer: serials, code points, dispatch order, consumption,
 * self-removal, command ordering and reference balance on every path.
 */
#include <gtest/gtest.h>

#include <jovgpu.h>
#include <jovsal/mpthread.h>

#include "gpu_counting.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(GpuEvent, SerialsCountPerQueue)
{
    JovGPUEventQueue *a = JovGPUEventQueue_create();
    JovGPUEventQueue *b = JovGPUEventQueue_create();
    for (uint32_t expected = 1; expected <= 3; ++expected) {
        JovGPUEvent *e = JovGPUEventQueue_newEvent(a);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->serial, expected);
        JovGPUEventQueue_disposeEvent(a, e);
    }
    JovGPUEvent *first = JovGPUEventQueue_newEvent(b);
    EXPECT_EQ(first->serial, 1u);
    JovGPUEventQueue_disposeEvent(b, first);
    EXPECT_EQ(JovGPUEventQueue_newEvent(nullptr), nullptr);
    JovGPUEventQueue_release(a);
    JovGPUEventQueue_release(b);
}

/* The queue hands events back in push order through growth of its ring,
 * wrap-around (pops between pushes), a drain that lets a large ring go, and
 * producers on several threads; events still queued at release go with it
 * (the leak check of the sanitizer build sees any that stay). */
TEST(GpuEvent, QueueKeepsOrderThroughGrowthAndWrap)
{
    JovGPUEventQueue *queue = JovGPUEventQueue_create();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(JovGPUEventQueue_pop(queue), nullptr);
    int32_t next = 0, expected = 0;
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            JovGPUEvent *e = JovGPUEventQueue_newEvent(queue);
            ASSERT_NE(e, nullptr);
            e->x = next++;
            ASSERT_EQ(JovGPUEventQueue_push(queue, e), 0);
            JovGPUEventQueue_disposeEvent(queue, e);
        }
    };
    auto pop = [&](int n) {
        for (int i = 0; i < n; ++i) {
            JovGPUEvent *e = JovGPUEventQueue_pop(queue);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->x, expected++);
            JovGPUEventQueue_disposeEvent(queue, e);
        }
    };
    /* Rows: pushes, then pops; the queue's size after each row. */
    struct Row {
        int push, pop;
    };
    const Row rows[] = {{1, 1}, {40, 30}, {40, 30}, {100, 50}, {10000, 10000}, {200, 270}, {5000, 4000}};
    uint64_t size = 0;
    for (const Row &row : rows) {
        push(row.push);
        pop(row.pop);
        size += static_cast<uint64_t>(row.push - row.pop);
        ASSERT_EQ(JovGPUEventQueue_getSize(queue), size);
    }
    pop(static_cast<int>(size));
    EXPECT_EQ(JovGPUEventQueue_pop(queue), nullptr);
    EXPECT_EQ(JovGPUEventQueue_getSize(queue), 0u);

    /* Four producers, each in its own order: every event arrives once and
     * each producer's events keep their order. */
    const int kThreads = 4, kEach = 5000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([queue, t] {
            for (int i = 0; i < kEach; ++i) {
                JovGPUEvent *e = JovGPUEventQueue_newEvent(queue);
                e->y = t;
                e->x = i;
                JovGPUEventQueue_push(queue, e);
                JovGPUEventQueue_disposeEvent(queue, e);
            }
        });
    }
    std::vector<int> seen(kThreads, 0);
    int received = 0;
    while (received < kThreads * kEach) {
        JovGPUEvent *e = JovGPUEventQueue_pop(queue);
        if (e == nullptr) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_GE(e->y, 0);
        ASSERT_LT(e->y, kThreads);
        EXPECT_EQ(e->x, seen[static_cast<size_t>(e->y)]++);
        JovGPUEventQueue_disposeEvent(queue, e);
        ++received;
    }
    for (std::thread &producer : producers) {
        producer.join();
    }
    EXPECT_EQ(JovGPUEventQueue_pop(queue), nullptr);
    push(300); /* released with the queue */
    JovGPUEventQueue_release(queue);
}

TEST(GpuEvent, CodepointTable)
{
    struct Row {
        int line;
        uint16_t type;
        uint32_t code;
        uint32_t expected;
    } rows[] = {
        {__LINE__, JOVGPU_EVENT_KEY_PRESS, 'a', 0x61},
        {__LINE__, JOVGPU_EVENT_KEY_RELEASE, 0x1F600, 0x1F600},
        {__LINE__, JOVGPU_EVENT_KEY_PRESS, 0xE000, 0},    // private use (BMP)
        {__LINE__, JOVGPU_EVENT_KEY_PRESS, 0xF003E, 0},   // F5: plane 15 private use
        {__LINE__, JOVGPU_EVENT_KEY_PRESS, 0xD800, 0},    // surrogate
        {__LINE__, JOVGPU_EVENT_KEY_PRESS, 0, 0},
        {__LINE__, JOVGPU_EVENT_BUTTON_PRESS, 'a', 0},    // not a key event
        {__LINE__, JOVGPU_EVENT_RESIZE, 0x61, 0},
    };
    for (const Row &row : rows) {
        JovGPUEvent *e = JovGPUEvent_create();
        e->type = row.type;
        e->code = row.code;
        e->scancode = 30;
        EXPECT_EQ(JovGPUEvent_getCodepoint(e), row.expected) << "line " << row.line;
        bool key = row.type >= 16 && row.type <= 18;
        EXPECT_EQ(JovGPUEvent_isKey(e), key ? 1 : 0) << "line " << row.line;
        EXPECT_EQ(JovGPUEvent_getKeycode(e), key ? row.code : 0u) << "line " << row.line;
        EXPECT_EQ(JovGPUEvent_getScancode(e), key ? 30u : 0u) << "line " << row.line;
        JovGPUEvent_release(e);
    }
    EXPECT_EQ(JovGPUEvent_getCodepoint(nullptr), 0u);
    JovGPUEvent g{};
    for (uint16_t t : {23, 24, 25}) {
        g.type = t;
        EXPECT_EQ(JovGPUEvent_isGamepad(&g), 1);
    }
    g.type = 22;
    EXPECT_EQ(JovGPUEvent_isGamepad(&g), 0);
}

std::vector<std::string> trace;

int recordA(void *, JovGPUEvent *, void *) { trace.push_back("A"); return 0; }
int recordB(void *, JovGPUEvent *, void *data) { trace.push_back(static_cast<const char *>(data)); return 0; }
int consume(void *, JovGPUEvent *, void *) { trace.push_back("C"); return 1; }

JovGPUEventHandlerCollection *selfCollection;
int selfRemoving(void *, JovGPUEvent *, void *data)
{
    trace.push_back("S");
    JovGPUEventHandlerCollection_unregister(selfCollection, selfRemoving, data);
    return 0;
}
/* Unregisters the recordB handler registered with the same data. */
int laterRemoving(void *, JovGPUEvent *, void *data)
{
    trace.push_back("L");
    JovGPUEventHandlerCollection_unregister(selfCollection, recordB, data);
    return 0;
}

TEST(GpuEvent, HandlersRunInOrderAndConsume)
{
    void *owner = newCounted();
    JovGPUEventHandlerCollection *c = JovGPUEventHandlerCollection_new(owner);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(JovClassObject_refcount(owner), 2);
    EXPECT_EQ(JovGPUEventHandlerCollection_isEmpty(c), 1);
    JovGPUEvent *e = JovGPUEvent_create();
    EXPECT_EQ(JovGPUEventHandlerCollection_process(c, e), 0);

    JovGPUEventHandlerCollection_register(c, recordA, nullptr);
    JovGPUEventHandlerCollection_register(c, recordB, (void *)"B");
    JovGPUEventHandlerCollection_register(c, consume, nullptr);
    JovGPUEventHandlerCollection_register(c, recordB, (void *)"never");
    trace.clear();
    EXPECT_EQ(JovGPUEventHandlerCollection_process(c, e), 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"A", "B", "C"}));

    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, consume, nullptr), 0);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, consume, nullptr), -1);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(nullptr, consume, nullptr), -1);
    trace.clear();
    EXPECT_EQ(JovGPUEventHandlerCollection_process(c, e), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"A", "B", "never"}));

    JovGPUEvent_release(e);
    JovGPUEventHandlerCollection_release(c);
    EXPECT_EQ(JovClassObject_refcount(owner), 1);
    JovClassObject_release(owner);
}

TEST(GpuEvent, SamePairTwiceAndSelfRemoval)
{
    JovGPUEventHandlerCollection *c = JovGPUEventHandlerCollection_new(nullptr);
    JovGPUEvent *e = JovGPUEvent_create();
    JovGPUEventHandlerCollection_register(c, recordA, nullptr);
    JovGPUEventHandlerCollection_register(c, recordA, nullptr);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, recordA, nullptr), 0);
    EXPECT_NE(JovGPUEventHandlerCollection_find(c, recordA, nullptr), nullptr);
    trace.clear();
    JovGPUEventHandlerCollection_process(c, e);
    EXPECT_EQ(trace, (std::vector<std::string>{"A"}));

    selfCollection = c;
    JovGPUEventHandlerCollection_register(c, selfRemoving, nullptr);
    JovGPUEventHandlerCollection_register(c, recordB, (void *)"after");
    trace.clear();
    JovGPUEventHandlerCollection_process(c, e);
    EXPECT_EQ(trace, (std::vector<std::string>{"A", "S", "after"}));
    EXPECT_EQ(JovGPUEventHandlerCollection_find(c, selfRemoving, nullptr), nullptr);
    trace.clear();
    JovGPUEventHandlerCollection_process(c, e);
    EXPECT_EQ(trace, (std::vector<std::string>{"A", "after"}));

    // A handler unregistering the one after it: that one runs no more, and
    // its node goes when the processing ends.
    static const char later[] = "later";
    JovGPUEventHandlerCollection *d = JovGPUEventHandlerCollection_new(nullptr);
    selfCollection = d;
    JovGPUEventHandlerCollection_register(d, laterRemoving, (void *)later);
    JovGPUEventHandlerCollection_register(d, recordB, (void *)later);
    trace.clear();
    JovGPUEventHandlerCollection_process(d, e);
    EXPECT_EQ(trace, (std::vector<std::string>{"L"}));
    EXPECT_EQ(JovGPUEventHandlerCollection_find(d, recordB, (void *)later), nullptr);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(d, recordB, (void *)later), -1);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(d, laterRemoving, (void *)later), 0);
    EXPECT_EQ(JovGPUEventHandlerCollection_isEmpty(d), 1);
    JovGPUEventHandlerCollection_release(d);
    JovGPUEvent_release(e);
    JovGPUEventHandlerCollection_release(c);
}

/* Registers recordB with "added" on its first run; its data counts runs. */
int registering(void *, JovGPUEvent *, void *data)
{
    trace.push_back("R");
    if ((*static_cast<int *>(data))++ == 0) {
        JovGPUEventHandlerCollection_register(selfCollection, recordB, (void *)"added");
    }
    return 0;
}
/* Lets its collection go mid-walk: the walk still ends normally. */
int releasing(void *, JovGPUEvent *, void *)
{
    trace.push_back("X");
    JovGPUEventHandlerCollection_release(selfCollection);
    return 0;
}

/* A handler registered during a processing runs in that same walk, after
 * the ones before it; one that lets the collection go mid-walk leaves the
 * rest of the walk running, and the collection goes at its end. */
TEST(GpuEvent, HandlersAddedOrReleasedDuringAWalk)
{
    JovGPUEventHandlerCollection *c = JovGPUEventHandlerCollection_new(nullptr);
    ASSERT_NE(c, nullptr);
    JovGPUEvent *e = JovGPUEvent_create();
    int runs = 0;
    selfCollection = c;
    JovGPUEventHandlerCollection_register(c, registering, &runs);
    JovGPUEventHandlerCollection_register(c, recordA, nullptr);
    trace.clear();
    EXPECT_EQ(JovGPUEventHandlerCollection_process(c, e), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"R", "A", "added"}));
    trace.clear();
    EXPECT_EQ(JovGPUEventHandlerCollection_process(c, e), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{"R", "A", "added"}));
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, recordB, (void *)"added"), 0);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, registering, &runs), 0);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, recordA, nullptr), 0);
    EXPECT_EQ(JovGPUEventHandlerCollection_isEmpty(c), 1);
    EXPECT_EQ(JovGPUEventHandlerCollection_unregister(c, recordA, nullptr), -1);

    /* Registered again after emptying: the list links up anew. */
    JovGPUEventHandlerCollection_register(c, releasing, nullptr);
    JovGPUEventHandlerCollection_register(c, recordA, nullptr);
    trace.clear();
    EXPECT_EQ(JovGPUEventHandlerCollection_process(c, e), 0); /* the last reference goes in the walk */
    EXPECT_EQ(trace, (std::vector<std::string>{"X", "A"}));
    JovGPUEvent_release(e);
}

/* Bursts larger than the ring a drained queue keeps, one after another,
 * plain pushes and handed-over ones mixed: the ring is kept for the next
 * burst or let go, and every burst comes out in push order with the size
 * right after each step. */
TEST(GpuEvent, RepeatedBurstsKeepOrder)
{
    JovGPUEventQueue *queue = JovGPUEventQueue_create();
    ASSERT_NE(queue, nullptr);
    int32_t next = 0, expected = 0;
    for (int burst : {20000, 20000, 3000, 100, 40000, 10, 20000}) {
        for (int i = 0; i < burst; ++i) {
            JovGPUEvent *e = JovGPUEventQueue_newEvent(queue);
            ASSERT_NE(e, nullptr);
            e->x = next++;
            if (i % 3 == 0) {
                ASSERT_EQ(JovGPUEventQueue_pushOwned(queue, e), 0);
            } else {
                ASSERT_EQ(JovGPUEventQueue_push(queue, e), 0);
                JovGPUEventQueue_disposeEvent(queue, e);
            }
        }
        ASSERT_EQ(JovGPUEventQueue_getSize(queue), static_cast<uint64_t>(burst));
        while (JovGPUEvent *e = JovGPUEventQueue_pop(queue)) {
            ASSERT_EQ(e->x, expected++);
            JovGPUEventQueue_disposeEvent(queue, e);
        }
        ASSERT_EQ(expected, next);
    }
    JovGPUEventQueue_release(queue);
}

/* Handlers for the reuse test: one keeps every third event, one removes
 * the counting handler after it while walking event 5, which then counts
 * no more. */
std::vector<JovGPUEvent *> keptEvents;
int countedRuns = 0;

int keeping(void *, JovGPUEvent *event, void *)
{
    if (event->x % 3 == 0) {
        keptEvents.push_back(JovGPUEvent_retain(event));
    }
    return 0;
}

int counting(void *, JovGPUEvent *, void *)
{
    ++countedRuns;
    return 0;
}

int removingCounter(void *, JovGPUEvent *event, void *)
{
    if (event->x == 5) {
        JovGPUEventHandlerCollection_unregister(selfCollection, counting, nullptr);
    }
    return 0;
}

/* Events disposed of through their queue come back as its new events,
 * cleared and renumbered, but only those nobody else can reach: an event a
 * handler kept, or one with a weak reference, is never handed out again.
 * Bursts of several sizes (through the ring's growth and the drop of a large
 * ring with its spares), a handler removed during the walk, the objects an
 * event names given back at its dispose. */
TEST(GpuEvent, DisposedEventsComeBackOnlyWhenNobodyHoldsThem)
{
    void *window = newCounted();
    JovGPUEventQueue *queue = JovGPUEventQueue_create();
    JovGPUEventHandlerCollection *c = JovGPUEventHandlerCollection_new(nullptr);
    selfCollection = c;
    JovGPUEventHandlerCollection_register(c, keeping, nullptr);
    JovGPUEventHandlerCollection_register(c, removingCounter, nullptr);
    JovGPUEventHandlerCollection_register(c, counting, nullptr);
    keptEvents.clear();
    countedRuns = 0;
    int32_t next = 0;
    uint32_t serial = 0;
    std::set<JovGPUEvent *> held;
    for (int burst : {10, 100, 20000, 20000, 3, 64, 1}) {
        for (int i = 0; i < burst; ++i) {
            JovGPUEvent *e = JovGPUEventQueue_newEvent(queue);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(held.count(e), 0u) << "an event still held came back";
            ASSERT_EQ(e->serial, ++serial);
            ASSERT_EQ(e->type, 0);
            ASSERT_EQ(e->x, 0);
            ASSERT_EQ(e->window, nullptr);
            e->type = JOVGPU_EVENT_POINTER_MOTION;
            e->x = next++;
            ASSERT_EQ(JovGPUEvent_setWindow(e, (JovGPUWindow *)window), 0);
            ASSERT_EQ(JovGPUEventQueue_pushOwned(queue, e), 0);
        }
        while (JovGPUEvent *e = JovGPUEventQueue_pop(queue)) {
            JovGPUEventHandlerCollection_process(c, e);
            JovGPUEventQueue_disposeEvent(queue, e);
        }
        for (JovGPUEvent *e : keptEvents) {
            held.insert(e);
        }
        /* Every event gave its window back at its dispose but the kept. */
        ASSERT_EQ(JovClassObject_refcount(window), static_cast<int32_t>(1 + held.size()));
    }
    EXPECT_EQ(countedRuns, 5);
    ASSERT_EQ(held.size(), keptEvents.size());
    for (JovGPUEvent *e : keptEvents) {
        /* Untouched by the events that came after it. */
        EXPECT_EQ(e->x % 3, 0);
        EXPECT_EQ(e->type, JOVGPU_EVENT_POINTER_MOTION);
        EXPECT_EQ(e->window, (JovGPUWindow *)window);
        EXPECT_EQ(JovClassObject_refcount(e), 1);
    }

    /* The last event disposed of alone is the next new one. */
    JovGPUEvent *e = JovGPUEventQueue_newEvent(queue);
    e->x = 7;
    JovGPUEventQueue_disposeEvent(queue, e);
    EXPECT_EQ(JovGPUEventQueue_newEvent(queue), e);
    EXPECT_EQ(e->x, 0);
    /* One with a weak reference goes at its dispose. */
    JovClassWeakReference *weak = JovClassWeakReference_create(e);
    ASSERT_NE(weak, nullptr);
    JovGPUEventQueue_disposeEvent(queue, e);
    EXPECT_EQ(JovClassWeakReference_get(weak), nullptr);
    JovClassWeakReference_release(weak);
    /* One still queued as well is not a spare either. */
    e = JovGPUEventQueue_newEvent(queue);
    ASSERT_EQ(JovGPUEventQueue_push(queue, e), 0);
    JovGPUEventQueue_disposeEvent(queue, e);
    JovGPUEvent *other = JovGPUEventQueue_newEvent(queue);
    EXPECT_NE(other, e);
    EXPECT_EQ(JovGPUEventQueue_pop(queue), e);
    JovGPUEventQueue_disposeEvent(queue, e);
    JovGPUEventQueue_disposeEvent(queue, other);

    /* The queue and its spares go; the kept events outlive it. */
    JovGPUEventHandlerCollection_release(c);
    JovGPUEventQueue_release(queue);
    for (JovGPUEvent *kept : keptEvents) {
        JovGPUEvent_release(kept);
    }
    keptEvents.clear();
    EXPECT_EQ(JovClassObject_refcount(window), 1);
    JovClassObject_release(window);
}

TEST(GpuEvent, ReferencesBalanceOnEveryPath)
{
    void *window = newCounted();
    void *view = newCounted();
    void *device = newCounted();
    auto counts = [&] {
        return std::vector<int>{JovClassObject_refcount(window), JovClassObject_refcount(view),
                                JovClassObject_refcount(device)};
    };
    const std::vector<int> start{1, 1, 1};
    JovGPUEventQueue *queue = JovGPUEventQueue_create();

    // push + dispatch + dispose
    JovGPUEvent *e = JovGPUEventQueue_newEvent(queue);
    JovGPUEvent_setWindow(e, (JovGPUWindow *)window);
    JovGPUEvent_setView(e, (JovGPUView *)view);
    JovGPUEvent_setDevice(e, (JovGPUInputDevice *)device);
    EXPECT_EQ(counts(), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(JovGPUEventQueue_push(queue, e), 0);
    JovGPUEventQueue_disposeEvent(queue, e);  // the producer's reference
    EXPECT_EQ(JovGPUEventQueue_getSize(queue), 1u);
    JovGPUEvent *popped = JovGPUEventQueue_pop(queue);
    EXPECT_EQ(popped, e);
    JovGPUEventQueue_disposeEvent(queue, popped);
    EXPECT_EQ(counts(), start);

    // a failed push (no queue) followed by an orphan dispose
    e = JovGPUEventQueue_newEvent(queue);
    JovGPUEvent_setView(e, (JovGPUView *)view);
    JovGPUEvent_setView(e, (JovGPUView *)view);  // replacing keeps one reference
    EXPECT_EQ(JovGPUEventQueue_push(nullptr, e), -1);
    EXPECT_EQ(JovGPUEventQueue_push(queue, nullptr), 0);
    EXPECT_EQ(JovGPUEventQueue_disposeEvent(nullptr, e), 0);
    EXPECT_EQ(JovGPUEventQueue_disposeEvent(nullptr, nullptr), -1);
    EXPECT_EQ(counts(), start);

    // a push that hands the producer's reference over: the queue's is the
    // only one, and a failed one leaves the producer's in place
    e = JovGPUEventQueue_newEvent(queue);
    JovGPUEvent_setWindow(e, (JovGPUWindow *)window);
    EXPECT_EQ(JovGPUEventQueue_pushOwned(queue, e), 0);
    EXPECT_EQ(JovClassObject_refcount(e), 1);
    EXPECT_EQ(JovGPUEventQueue_pushOwned(queue, nullptr), 0);
    JovGPUEvent *kept = JovGPUEventQueue_newEvent(queue);
    EXPECT_EQ(JovGPUEventQueue_pushOwned(nullptr, kept), -1);
    EXPECT_EQ(JovClassObject_refcount(kept), 1);
    EXPECT_EQ(JovGPUEventQueue_push(queue, kept), 0); /* after the handed-over one */
    JovGPUEventQueue_disposeEvent(queue, kept);
    EXPECT_EQ(JovGPUEventQueue_pop(queue), e);
    JovGPUEventQueue_disposeEvent(queue, e);
    EXPECT_EQ(JovGPUEventQueue_pop(queue), kept);
    JovGPUEventQueue_disposeEvent(queue, kept);
    EXPECT_EQ(JovGPUEventQueue_getSize(queue), 0u);
    EXPECT_EQ(counts(), start);

    // recycle clears and releases
    e = JovGPUEvent_create();
    JovGPUEvent_setWindow(e, (JovGPUWindow *)window);
    e->type = 4;
    EXPECT_EQ(JovGPUEvent_recycle(e), e);
    EXPECT_EQ(e->type, 0);
    EXPECT_EQ(e->window, nullptr);
    JovGPUEvent_release(e);
    EXPECT_EQ(counts(), start);

    // destroying a queue that still holds events
    for (int i = 0; i < 3; ++i) {
        e = JovGPUEventQueue_newEvent(queue);
        JovGPUEvent_setWindow(e, (JovGPUWindow *)window);
        JovGPUEvent_setDevice(e, (JovGPUInputDevice *)device);
        JovGPUEventQueue_push(queue, e);
        JovGPUEventQueue_disposeEvent(queue, e);
    }
    EXPECT_EQ(counts(), (std::vector<int>{4, 1, 4}));
    JovGPUEventQueue_release(queue);
    EXPECT_EQ(counts(), start);

    JovClassObject_release(window);
    JovClassObject_release(view);
    JovClassObject_release(device);
}

std::vector<int> ran;
JovGPUCommandBuffer *nested;

int note(JovGPUApplication *, void *data)
{
    ran.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    return 0;
}

int queueMore(JovGPUApplication *, void *)
{
    ran.push_back(99);
    JovGPUCommandBuffer_pushTask(nested, note, reinterpret_cast<void *>(7));
    return 0;
}

int mustNotRun(JovGPUApplication *, void *)
{
    ADD_FAILURE() << "released commands must not run";
    return 0;
}

TEST(GpuCommand, ExecuteRunsWhatWasQueuedAtEntry)
{
    JovGPUCommandBuffer *buffer = JovGPUCommandBuffer_create();
    nested = buffer;
    ran.clear();
    EXPECT_EQ(JovGPUCommandBuffer_execute(nullptr, buffer), 0);
    EXPECT_EQ(JovGPUCommandBuffer_execute(nullptr, nullptr), 0);
    for (intptr_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(JovGPUCommandBuffer_pushTask(buffer, note, reinterpret_cast<void *>(i)), 0);
    }
    EXPECT_EQ(JovGPUCommandBuffer_pushTask(buffer, queueMore, nullptr), 0);
    EXPECT_EQ(JovGPUCommandBuffer_pushTask(buffer, nullptr, nullptr), 0);
    EXPECT_EQ(JovGPUCommandBuffer_pushTask(nullptr, note, nullptr), -1);
    EXPECT_EQ(JovGPUCommandBuffer_getSize(buffer), 4u);
    EXPECT_EQ(JovGPUCommandBuffer_execute(nullptr, buffer), 4);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 99}));
    EXPECT_EQ(JovGPUCommandBuffer_getSize(buffer), 1u);
    EXPECT_EQ(JovGPUCommandBuffer_execute(nullptr, buffer), 1);
    EXPECT_EQ(ran.back(), 7);

    JovGPUCommand *command = JovGPUCommand_create(note, reinterpret_cast<void *>(5));
    EXPECT_EQ(JovGPUCommand_invoke(nullptr, command), 0);
    EXPECT_EQ(JovGPUCommand_invoke(nullptr, nullptr), -1);
    EXPECT_EQ(JovGPUCommandBuffer_push(buffer, command), 0);
    EXPECT_EQ(JovClassObject_refcount(command), 2);
    JovGPUCommand *back = JovGPUCommandBuffer_pop(buffer);
    EXPECT_EQ(back, command);
    JovGPUCommand_release(back);
    EXPECT_EQ(JovClassObject_refcount(command), 1);
    JovGPUCommand_release(command);
    EXPECT_EQ(JovGPUCommandBuffer_push(buffer, nullptr), -1);

    JovGPUCommandBuffer_pushTask(buffer, mustNotRun, nullptr);
    JovGPUCommandBuffer_release(buffer);
}

TEST(GpuCommand, PushesFromManyThreads)
{
    JovGPUCommandBuffer *buffer = JovGPUCommandBuffer_create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([buffer] {
            for (int i = 0; i < 250; ++i) {
                JovGPUCommandBuffer_pushTask(buffer, note, nullptr);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    ran.clear();
    EXPECT_EQ(JovGPUCommandBuffer_execute(nullptr, buffer), 1000);
    JovGPUCommandBuffer_release(buffer);
}

} // namespace
