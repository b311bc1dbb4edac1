/*
 * taskqueue.cpp -- the scheduled task queue. Due entries wait in a FIFO list;
 * scheduled entries wait in a set ordered by due time and push order, and
 * move to the end of the FIFO once their time has come. Entries live in a
 * slot table whose slots carry generation numbers, so a stale handle is
 * recognised without touching freed memory. One mutex guards everything
 * except the callback ring of a counting queue (below); consumers and
 * emptiness watchers wait on two separate conditions. Every
 * allocation is checked, so running out of memory fails a push, an empty or
 * a termination with its status instead of ending the process.
 */
#include "array_internal.h"
#include "guard_internal.h"
#include "jovsal/jtime.h"
#include "jovsal/mem.h"
#include "jovsal/log.h"
#include "jovsal/task.h"
#include "thread_platform.h"
#include "taskqueue_internal.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <set>
#include <thread>

namespace {

const char *const QueueTag = "jovsal::taskqueue";

/* The longest wait of a consumer before it looks at the queue again. */
const int64_t ConsumerSliceMs = 500;
/* How many times a consumer that finds nothing due looks again, without
 * the lock and without sleeping, before it waits on the condition: a
 * producer adding tasks one after another then needs no wake-up call per
 * task. Some tens of microseconds. Every ConsumerYieldSpins looks it yields
 * the processor: on a machine with more runnable threads than processors
 * the spinner would otherwise keep a processor from the workers still
 * running the tasks it waits to follow (a fork-join round of eight 50 us
 * tasks took 1.2-1.3x a pool that never spins, under load, and 0.8-1.0x
 * with the yield); with nothing else to run the yield returns at once. */
const int ConsumerSpins = 2000;
const int ConsumerYieldSpins = 256;
/* The same for emptiness watchers; every change wakes them anyway. */
const int64_t WatcherSliceMs = 500000;

enum class EntryState : uint8_t { Free, Due, Scheduled };

struct Entry {
    Entry *prev; /* the due list, while due (not kept for the head) */
    Entry *next;
    void *payload; /* null for a callback entry */
    JovTaskCallback callback; /* a callback entry's function and data */
    void *callbackData;
    int64_t due;   /* microseconds since the queue's base time; 0 once due */
    int64_t delay; /* microseconds */
    uint64_t order; /* push order, to keep equal due times first in, first out */
    int32_t repeat; /* 0 once, -1 interval */
    uint32_t index;
    uint32_t generation; /* raised each time the slot is freed */
    EntryState state;
};

struct ScheduleOrder {
    bool operator()(const Entry *a, const Entry *b) const
    {
        return a->due != b->due ? a->due < b->due : a->order < b->order;
    }
};

/* The schedule's tree nodes come from one block reserved beforehand with a
 * checked allocation (reserveNode), so inserting into the std::set never
 * needs memory it cannot get. A freed node becomes the next reserve. */
constexpr size_t NodeBlockSize = 64;

struct NodeReserve {
    void *spare = nullptr;
    ~NodeReserve() { JovMem_free(spare); }
};

template <class T>
struct ReservedNodes {
    using value_type = T;
    NodeReserve *reserve;

    explicit ReservedNodes(NodeReserve *from) : reserve(from) {}
    template <class U>
    ReservedNodes(const ReservedNodes<U> &other) : reserve(other.reserve)
    {
    }
    T *allocate(size_t count)
    {
        static_assert(sizeof(T) <= NodeBlockSize, "schedule node larger than its block");
        JOV_ASSERT(count == 1 && reserve->spare != nullptr);
        void *block = reserve->spare;
        reserve->spare = nullptr;
        return static_cast<T *>(block);
    }
    void deallocate(T *node, size_t)
    {
        if (reserve->spare == nullptr) {
            reserve->spare = node;
        } else {
            JovMem_free(node);
        }
    }
    template <class U>
    bool operator==(const ReservedNodes<U> &other) const
    {
        return reserve == other.reserve;
    }
};

/* True when the next schedule insert has its node. */
bool reserveNode(NodeReserve &nodes)
{
    if (nodes.spare == nullptr) {
        nodes.spare = JovMem_malloc(NodeBlockSize);
    }
    return nodes.spare != nullptr;
}

/* Payloads taken out under the lock, released after it (a payload's release
 * may run user code that uses the queue). */
using Discarded = CheckedArray<void *>;

/* The bare callbacks of a counting queue (the pool's JovMP_add) pass through
 * a ring of cells that producers fill and consumers empty without the mutex,
 * each side with one compare-and-swap on its own position, so a producer of
 * tiny tasks and the consumers taking them do not queue up on one lock. A
 * cell's turn says whose it is: equal to a position, the producer of that
 * position may fill it; one more, it holds that position's callback. While
 * the due list holds entries, or the ring is full, callbacks go to the due
 * list under the mutex, and a consumer that takes an entry from the list
 * moves the callbacks queued behind it into the ring, for the other
 * consumers to take without the lock. The ring so only ever holds entries
 * older than the due list's, and consumers take from it first: first in,
 * first out stays. */
constexpr uint64_t RingCells = 4096;
/* The most callbacks one consumer moves from the due list to the ring at a
 * time, under the lock the producers wait for. */
constexpr int RingMoveBatch = 256;

struct RingCell {
    std::atomic<uint64_t> turn;
    JovTaskCallback callback;
    void *data;
};

struct CallbackRing {
    alignas(64) std::atomic<uint64_t> tail{0}; /* the next position to fill */
    alignas(64) std::atomic<uint64_t> head{0}; /* the next position to take */
    alignas(64) RingCell cells[RingCells];

    CallbackRing()
    {
        for (uint64_t i = 0; i < RingCells; i++) {
            cells[i].turn.store(i, std::memory_order_relaxed);
            cells[i].callback = nullptr;
            cells[i].data = nullptr;
        }
    }
};

/* Queues a callback; false when the ring is full. */
bool ringPush(CallbackRing *ring, JovTaskCallback callback, void *data)
{
    uint64_t position = ring->tail.load(std::memory_order_relaxed);
    for (;;) {
        RingCell &cell = ring->cells[position & (RingCells - 1)];
        uint64_t turn = cell.turn.load(std::memory_order_acquire);
        auto ahead = static_cast<int64_t>(turn - position);
        if (ahead == 0) {
            if (ring->tail.compare_exchange_weak(position, position + 1,
                                                 std::memory_order_relaxed)) {
                cell.callback = callback;
                cell.data = data;
                /* Sequentially consistent: what the producer reads next
                 * (sleepers, termination) is ordered after it. */
                cell.turn.store(position + 1, std::memory_order_seq_cst);
                return true;
            }
        } else if (ahead < 0) {
            return false; /* the cell still holds the callback of a lap ago */
        } else {
            position = ring->tail.load(std::memory_order_relaxed);
        }
    }
}

/* Takes the oldest callback; false when none is there (or the producer of
 * the oldest position has not filled its cell yet). */
bool ringPop(CallbackRing *ring, JovTaskCallback *callback, void **data)
{
    uint64_t position = ring->head.load(std::memory_order_seq_cst);
    for (;;) {
        RingCell &cell = ring->cells[position & (RingCells - 1)];
        uint64_t turn = cell.turn.load(std::memory_order_seq_cst);
        auto ahead = static_cast<int64_t>(turn - (position + 1));
        if (ahead == 0) {
            if (ring->head.compare_exchange_weak(position, position + 1,
                                                 std::memory_order_seq_cst)) {
                *callback = cell.callback;
                *data = cell.data;
                cell.turn.store(position + RingCells, std::memory_order_release);
                return true;
            }
        } else if (ahead < 0) {
            return false;
        } else {
            position = ring->head.load(std::memory_order_relaxed);
        }
    }
}

/* Whether the oldest position holds its callback. */
bool ringReady(CallbackRing *ring)
{
    for (;;) {
        uint64_t position = ring->head.load(std::memory_order_seq_cst);
        uint64_t turn = ring->cells[position & (RingCells - 1)].turn.load(std::memory_order_seq_cst);
        auto ahead = static_cast<int64_t>(turn - (position + 1));
        if (ahead == 0) {
            return true;
        }
        if (ahead < 0) {
            return false;
        }
        /* Taken since head was read: look at the new head. */
    }
}

/* The callbacks in the ring, those being filled included. */
int64_t ringSize(CallbackRing *ring)
{
    uint64_t head = ring->head.load(std::memory_order_seq_cst);
    uint64_t tail = ring->tail.load(std::memory_order_seq_cst);
    auto size = static_cast<int64_t>(tail - head);
    return size > 0 ? size : 0;
}

} // namespace

/* The fields every push and fetch changes under the mutex come first,
 * packed beside it, so a task moves as few cache lines between the producer
 * and the consumers as it can; the conditions, the settings read by every
 * call and the two flags a spinning consumer watches without the lock
 * follow, away from them. */
struct JovMPTaskQueue {
    JovsalMutex mutex;
    Entry *dueHead;
    Entry *dueTail;
    /* The entries in the due list: a new one wakes a consumer only when
     * there are more than consumers already awake to take them. */
    int64_t dueCount;
    /* The free entries, linked through next, last freed first: taking one
     * and giving one back touch only the entry and this field. */
    Entry *freeHead;
    /* A consumer wake decided under the lock and sent once it is released,
     * so the woken consumer does not block on the mutex at once: 0 none,
     * 1 one consumer, 2 every consumer. */
    int32_t pendingWake;
    bool counting;
    uint64_t nextOrder;
    /* The waiters and wakes, changed under the mutex and read without it by
     * the ring's producers and consumers (whether a wake is wanted), on a
     * line of their own that changes only when a thread sleeps or wakes
     * (the object is not allocated on a line boundary: padding keeps the
     * groups apart). */
    char waitersApart[64];
    std::atomic<int32_t> fetchWaiters;
    std::atomic<int32_t> peekWaiters;
    /* Consumers signalled and not yet back from their wait: a new entry
     * wakes a consumer only while more of them sleep than were signalled,
     * and while the due entries outnumber the consumers signalled and the
     * one spinning (each of those takes an entry before it can sleep). */
    std::atomic<int32_t> wakesSent;
    /* Consumers looking again without sleeping (at most one: more would
     * take processor time from the producers). */
    std::atomic<int32_t> spinners;
    std::atomic<int32_t> emptyWaiters;
    std::atomic<int32_t> idleWaiters; /* JovMPTaskQueue_waitDone waits on watchers */
    /* The pool's bookkeeping (counting queues only): entries accepted, and
     * entries reported done or discarded (outstanding is the difference),
     * and entries handed out and not yet reported done. The producers' count
     * and the consumers' sit on lines of their own. */
    char acceptedApart[64];
    std::atomic<int64_t> accepted;
    char finishedApart[64];
    std::atomic<int64_t> finished;
    std::atomic<int32_t> running;
    char ringApart[64];
    /* Counting queues: bare callbacks, made by the first one pushed (under
     * the mutex, so a queue that never takes one costs no ring); null until
     * then and when it could not be made: the due list takes them then. */
    std::atomic<CallbackRing *> ring;
    bool ringTried; /* under the mutex */
    NodeReserve nodeReserve; /* before scheduled: outlives it */
    std::set<Entry *, ScheduleOrder, ReservedNodes<Entry *>> scheduled{
        ScheduleOrder{}, ReservedNodes<Entry *>(&nodeReserve)};
    CheckedArray<Entry *> slots; /* every entry, by index */
    JovsalCond consumers; /* fetch and peek wait here */
    JovsalCond watchers;  /* waitEmpty waits here */
    JovClassPrototype *payloadClass;
    JovMPTaskQueueReleaseFunc releaseFunc;
    void *releaseData;
    int64_t baseTime;
    int64_t consumerSliceMs; /* ConsumerSliceMs, or 0 for no slice */
    std::atomic<int32_t> terminated;
    /* Whether dueHead is set, for consumers looking without the lock. */
    std::atomic<bool> dueHint;
};

namespace {

/* The queue mutex for one call; held() is false when locking failed. A
 * consumer wake decided under the mutex is sent once the guard has let it
 * go, so the woken consumer does not block on the mutex at once. */
class QueueLock {
public:
    explicit QueueLock(JovMPTaskQueue *queue) : queue_(queue), guard_(&queue->mutex) {}
    ~QueueLock() { unlock(); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

    bool held() const { return guard_.held(); }
    void unlock()
    {
        if (!guard_.held()) {
            return;
        }
        int32_t wake = queue_->pendingWake;
        queue_->pendingWake = 0;
        guard_.unlock();
        if (wake == 2) {
            Jovsal_condNotifyAll(&queue_->consumers);
        } else if (wake == 1) {
            Jovsal_condNotify(&queue_->consumers);
        }
    }

private:
    JovMPTaskQueue *queue_;
    MutexGuard guard_;
};

/* For the assertions: the calling thread holds the queue mutex. */
[[maybe_unused]] bool lockedByCaller(JovMPTaskQueue *queue)
{
    return jovsal_mutexHeld(&queue->mutex);
}

int64_t queueNow(JovMPTaskQueue *queue)
{
    int64_t now = Jtime_ticksus() - queue->baseTime;
    if (now < 0) {
        JovLog_print(JOVLOG_WARNING, QueueTag, "clock for task queue is not monotonic");
        now = 0;
    }
    return now;
}

/* Microseconds to whole milliseconds, rounded up: a wait that ends then is
 * never early and at most a millisecond late. */
int64_t ceilMilliseconds(int64_t microseconds)
{
    return microseconds > 0 ? (microseconds + 999) / 1000 : 0;
}

CallbackRing *ringOf(JovMPTaskQueue *queue)
{
    return queue->ring.load(std::memory_order_acquire);
}

bool queueEmpty(JovMPTaskQueue *queue)
{
    return queue->dueHead == nullptr && queue->scheduled.empty() &&
           (ringOf(queue) == nullptr || ringSize(ringOf(queue)) == 0);
}

/* The entries a consumer could take now: due ones and the ring's. */
int64_t pendingWork(JovMPTaskQueue *queue)
{
    return queue->dueCount + (ringOf(queue) != nullptr ? ringSize(ringOf(queue)) : 0);
}

/* A counting queue's entries accepted and not yet done. The consumers'
 * count is read first: a later reading of the producers' can only be
 * larger, so 0 means that nothing was outstanding at some moment. */
int64_t countOutstanding(JovMPTaskQueue *queue)
{
    int64_t finished = queue->finished.load(std::memory_order_seq_cst);
    return queue->accepted.load(std::memory_order_seq_cst) - finished;
}

JovTaskQueueEntry *handleOf(Entry *entry)
{
    uint64_t value = (static_cast<uint64_t>(entry->generation) << 32) | (entry->index + 1u);
    return reinterpret_cast<JovTaskQueueEntry *>(static_cast<uintptr_t>(value));
}

/* The queued entry a handle names, or null when it is stale or foreign. */
Entry *entryOf(JovMPTaskQueue *queue, JovTaskQueueEntry *handle)
{
    uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    uint32_t slot = static_cast<uint32_t>(value & 0xFFFFFFFFu);
    uint32_t generation = static_cast<uint32_t>(value >> 32);
    if (slot == 0 || slot > queue->slots.size()) {
        return nullptr;
    }
    Entry *entry = queue->slots[slot - 1];
    if (entry->state == EntryState::Free || entry->generation != generation) {
        return nullptr;
    }
    return entry;
}

/* A free entry, or null when the table is full or memory ran out. */
Entry *allocateEntry(JovMPTaskQueue *queue)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (queue->freeHead != nullptr) {
        Entry *entry = queue->freeHead;
        queue->freeHead = entry->next;
        entry->next = nullptr;
        return entry;
    }
    if (queue->slots.size() >= 0xFFFFFFFEu) {
        return nullptr;
    }
    size_t count = queue->slots.size() + 1;
    if (!queue->slots.reserve(count)) {
        return nullptr;
    }
    auto *entry = static_cast<Entry *>(JovMem_calloc(1, sizeof(Entry))); /* state Free */
    if (entry == nullptr) {
        return nullptr;
    }
    entry->index = static_cast<uint32_t>(queue->slots.size());
    entry->generation = 1;
    queue->slots.pushReserved(entry);
    return entry;
}

void freeEntry(JovMPTaskQueue *queue, Entry *entry)
{
    entry->state = EntryState::Free;
    entry->payload = nullptr;
    entry->callback = nullptr;
    entry->callbackData = nullptr;
    entry->prev = nullptr;
    entry->generation++;
    entry->next = queue->freeHead;
    queue->freeHead = entry;
}

void appendDue(JovMPTaskQueue *queue, Entry *entry)
{
    entry->state = EntryState::Due;
    entry->due = 0;
    entry->next = nullptr;
    entry->prev = queue->dueTail;
    if (queue->dueTail != nullptr) {
        queue->dueTail->next = entry;
    } else {
        queue->dueHead = entry;
        queue->dueHint.store(true, std::memory_order_relaxed);
    }
    queue->dueTail = entry;
    queue->dueCount++;
}

/* Takes an entry out of the due list or the schedule (not freed). */
void unlinkEntry(JovMPTaskQueue *queue, Entry *entry)
{
    if (entry->state == EntryState::Scheduled) {
        queue->scheduled.erase(entry);
        return;
    }
    queue->dueCount--;
    if (entry == queue->dueHead) {
        /* The head's prev is never read, so the next entry (which the
         * producer may be linking to) is left untouched. */
        queue->dueHead = entry->next;
        if (queue->dueHead == nullptr) {
            queue->dueTail = nullptr;
            queue->dueHint.store(false, std::memory_order_relaxed);
        }
        return;
    }
    entry->prev->next = entry->next;
    if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
    } else {
        queue->dueTail = entry->prev;
    }
}

/* Wakes one consumer for a new due entry, or all of them while someone
 * peeks (a peeker does not take the entry, so it cannot pass the turn on).
 * No consumer is woken for an entry that one already awake will take: the
 * spinning consumer and every signalled one look at the due list under the
 * lock before they can sleep, and a consumer that takes an entry and
 * leaves others behind wakes the next one. Waking only as many consumers
 * as there are entries keeps a producer of tiny tasks from paying a wake-up
 * call per task and leaves the processors to the threads with work when
 * the machine is busy. With the lock held: the wake goes out when the lock
 * is released. */
void wakeConsumer(JovMPTaskQueue *queue)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (queue->peekWaiters > 0) {
        queue->pendingWake = 2;
    } else if (queue->fetchWaiters.load(std::memory_order_relaxed) >
                   queue->wakesSent.load(std::memory_order_relaxed) &&
               queue->pendingWake == 0 &&
               pendingWork(queue) > static_cast<int64_t>(queue->spinners.load(std::memory_order_relaxed)) +
                                        queue->wakesSent.load(std::memory_order_relaxed)) {
        queue->pendingWake = 1;
        queue->wakesSent.fetch_add(1, std::memory_order_relaxed);
    }
}

/* Without the lock, right after the ring changed (by a sequentially
 * consistent step): whether wakeConsumer might wake somebody, so the lock
 * is taken only then. A consumer counts itself a sleeper (also a sequentially
 * consistent step) before it looks at the ring a last time, so either it
 * sees the change or the reading here sees the sleeper. */
bool wakeWanted(JovMPTaskQueue *queue)
{
    int32_t sent = queue->wakesSent.load(std::memory_order_seq_cst);
    if (queue->peekWaiters.load(std::memory_order_seq_cst) > 0) {
        return true;
    }
    /* The ring alone: the due list's count is the mutex's, and its entries
     * had their wakes when they were queued. */
    CallbackRing *ring = ringOf(queue);
    return queue->fetchWaiters.load(std::memory_order_seq_cst) > sent && ring != nullptr &&
           ringSize(ring) > static_cast<int64_t>(queue->spinners.load(std::memory_order_seq_cst)) + sent;
}

void addOutstanding(JovMPTaskQueue *queue, int64_t count)
{
    queue->accepted.fetch_add(count, std::memory_order_relaxed);
}

void addRunning(JovMPTaskQueue *queue, int32_t count)
{
    queue->running.fetch_add(count, std::memory_order_relaxed);
}

/* Counting queues: count entries done (run or discarded); reaching none
 * outstanding wakes JovMPTaskQueue_waitDone. With the lock held. */
void finishCounted(JovMPTaskQueue *queue, int64_t count)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (!queue->counting || count <= 0) {
        return;
    }
    queue->finished.fetch_add(count, std::memory_order_seq_cst);
    if (queue->idleWaiters.load(std::memory_order_seq_cst) > 0 && countOutstanding(queue) == 0) {
        Jovsal_condNotifyAll(&queue->watchers);
    }
}

/* Sends a pending wake while still holding the lock (before waiting). */
void sendPendingWake(JovMPTaskQueue *queue)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (queue->pendingWake == 2) {
        Jovsal_condNotifyAll(&queue->consumers);
    } else if (queue->pendingWake == 1) {
        Jovsal_condNotify(&queue->consumers);
    }
    queue->pendingWake = 0;
}

void wakeEverybody(JovMPTaskQueue *queue)
{
    Jovsal_condNotifyAll(&queue->consumers);
    Jovsal_condNotifyAll(&queue->watchers);
}

void noteRemoval(JovMPTaskQueue *queue)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (queue->emptyWaiters.load(std::memory_order_relaxed) > 0 && queueEmpty(queue)) {
        Jovsal_condNotifyAll(&queue->watchers);
    }
}

/* Counting queues: takes the callbacks out of the ring, counted done, with
 * the lock held (termination and emptying); how many. */
int64_t discardRing(JovMPTaskQueue *queue)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (ringOf(queue) == nullptr) {
        return 0;
    }
    int64_t count = 0;
    JovTaskCallback callback;
    void *data;
    while (ringPop(ringOf(queue), &callback, &data)) {
        count++;
    }
    finishCounted(queue, count);
    return count;
}

/* A consumer's report of entries it ran, without the lock: reaching none
 * outstanding wakes JovMPTaskQueue_waitDone (which counts itself a waiter
 * before it looks at the counts, under the lock taken here for the wake). */
void reportDone(JovMPTaskQueue *queue, int32_t count)
{
    queue->finished.fetch_add(count, std::memory_order_seq_cst);
    if (queue->idleWaiters.load(std::memory_order_seq_cst) > 0 && countOutstanding(queue) == 0) {
        MutexGuard lock(&queue->mutex);
        Jovsal_condNotifyAll(&queue->watchers);
    }
}

/* Takes the oldest callback of the ring for a consumer, without the lock
 * (the caller counts it running); false when there is none or the queue is
 * terminated. A consumer that leaves callbacks behind wakes the next
 * consumer, as one taking from the due list does. */
bool takeFromRing(JovMPTaskQueue *queue, JovMPWork *work)
{
    if (queue->terminated.load(std::memory_order_acquire) > 0) {
        return false;
    }
    JovTaskCallback callback;
    void *data;
    if (!ringPop(ringOf(queue), &callback, &data)) {
        return false;
    }
    work->callback = callback;
    work->callbackData = data;
    bool watched = queue->emptyWaiters.load(std::memory_order_seq_cst) > 0;
    if (watched || wakeWanted(queue)) {
        QueueLock lock(queue);
        if (lock.held()) {
            if (pendingWork(queue) > 0) {
                wakeConsumer(queue);
            } else {
                noteRemoval(queue);
            }
        }
    }
    return true;
}

/* After a consumer took the head of the due list, with the lock held:
 * moves the bare callbacks right behind it into the ring, up to the first
 * payload, the ring's room or a batch, so the other consumers take them
 * without the lock. The ring holds nothing newer than them (see
 * CallbackRing), so the order stays. They stay outstanding. */
void moveToRing(JovMPTaskQueue *queue)
{
    JOV_ASSERT(lockedByCaller(queue));
    for (int moved = 0; moved < RingMoveBatch; moved++) {
        Entry *entry = queue->dueHead;
        if (entry == nullptr || entry->payload != nullptr ||
            !ringPush(ringOf(queue), entry->callback, entry->callbackData)) {
            return;
        }
        unlinkEntry(queue, entry);
        freeEntry(queue, entry);
    }
}

/* Releases a payload the queue discards without handing it out. */
void dropPayload(JovMPTaskQueue *queue, JovClassPrototype *payloadClass, void *payload)
{
    if (payload == nullptr) {
        return; /* a callback entry holds nothing */
    }
    if (payloadClass != nullptr) {
        JovClassObject_releaseas(payload, payloadClass);
    } else if (queue->releaseFunc != nullptr) {
        queue->releaseFunc(payload, queue->releaseData);
    }
}

/* Removes every entry, with the lock held; their payloads go to out. False
 * (nothing removed) when out cannot get the room. */
bool removeAll(JovMPTaskQueue *queue, Discarded &out)
{
    JOV_ASSERT(lockedByCaller(queue));
    size_t count = queue->scheduled.size();
    for (Entry *entry = queue->dueHead; entry != nullptr; entry = entry->next) {
        count++;
    }
    if (!out.reserve(out.size() + count)) {
        return false;
    }
    while (queue->dueHead != nullptr) {
        Entry *entry = queue->dueHead;
        unlinkEntry(queue, entry);
        out.pushReserved(entry->payload);
        freeEntry(queue, entry);
    }
    for (Entry *entry : queue->scheduled) {
        out.pushReserved(entry->payload);
        freeEntry(queue, entry);
    }
    queue->scheduled.clear();
    finishCounted(queue, static_cast<int64_t>(count));
    discardRing(queue);
    return true;
}

void dropAll(JovMPTaskQueue *queue, JovClassPrototype *payloadClass, Discarded &payloads)
{
    for (void *payload : payloads) {
        dropPayload(queue, payloadClass, payload);
    }
}

/* Moves every scheduled entry whose time has come to the end of the due
 * list, in due order. */
void JovMPTaskQueue_promoteDue(JovMPTaskQueue *queue, int64_t now)
{
    JOV_ASSERT(lockedByCaller(queue));
    bool moved = false;
    while (!queue->scheduled.empty()) {
        Entry *entry = *queue->scheduled.begin();
        if (entry->due > now) {
            break;
        }
        queue->scheduled.erase(queue->scheduled.begin());
        appendDue(queue, entry);
        moved = true;
    }
    if (moved && queue->dueHead != nullptr && queue->dueHead->next != nullptr) {
        /* More than one is due: the caller takes one, another consumer may
         * take the rest. */
        wakeConsumer(queue);
    }
}

/* Queues a payload with the lock held; the entry, or null. */
Entry *JovMPTaskQueue_insert(JovMPTaskQueue *queue, void *payload, int64_t delay, int32_t repeat)
{
    JOV_ASSERT(lockedByCaller(queue));
    if (queue->terminated.load(std::memory_order_acquire) > 0 || payload == nullptr) {
        return nullptr;
    }
    Entry *entry = allocateEntry(queue);
    if (entry == nullptr) {
        return nullptr;
    }
    if (delay > 0 && !reserveNode(queue->nodeReserve)) {
        freeEntry(queue, entry);
        return nullptr;
    }
    if (queue->payloadClass != nullptr &&
        JovClassObject_retainas(payload, queue->payloadClass) == nullptr) {
        freeEntry(queue, entry);
        return nullptr;
    }
    entry->payload = payload;
    entry->delay = delay;
    entry->repeat = repeat;
    entry->order = queue->nextOrder++;
    if (queue->counting) {
        addOutstanding(queue, 1);
    }
    if (delay <= 0) {
        appendDue(queue, entry);
        wakeConsumer(queue);
        return entry;
    }
    entry->state = EntryState::Scheduled;
    /* The clock reading is cut to whole microseconds; one more keeps the due
     * time from falling before the push time plus the delay. */
    entry->due = queueNow(queue) + delay + 1;
    auto placed = queue->scheduled.insert(entry).first;
    if (placed == queue->scheduled.begin()) {
        /* The earliest scheduled entry changed: waiting consumers shorten
         * their waits. */
        Jovsal_condNotifyAll(&queue->consumers);
    }
    return entry;
}

/* Waits with the lock held for the first due entry; null on time-out,
 * termination or failure. A consumer that can take from the ring passes
 * ringWork: null then also when the ring holds a callback, with *ringWork
 * set (the ring's callbacks are older than the due list's entries, so it
 * is looked at first). */
Entry *JovMPTaskQueue_waitDue(JovMPTaskQueue *queue, int32_t timeoutMs, bool peeking,
                              bool *ringWork = nullptr)
{
    JOV_ASSERT(lockedByCaller(queue));
    /* Read at each look: the first callback pushed makes the ring. */
    auto fromRing = [&] {
        CallbackRing *ring = ringWork != nullptr ? ringOf(queue) : nullptr;
        if (ring != nullptr && ringReady(ring)) {
            *ringWork = true;
            return true;
        }
        return false;
    };
    if (queue->terminated.load(std::memory_order_acquire) > 0 || fromRing()) {
        return nullptr;
    }
    /* Without scheduled entries nothing can come due: no clock reading. */
    if (queue->dueHead != nullptr && queue->scheduled.empty()) {
        return queue->dueHead;
    }
    int64_t now = queueNow(queue);
    JovMPTaskQueue_promoteDue(queue, now);
    if (queue->dueHead != nullptr) {
        return queue->dueHead;
    }
    if (timeoutMs == 0) {
        return nullptr;
    }
    if (!peeking && queue->scheduled.empty() && queue->spinners.load(std::memory_order_relaxed) == 0) {
        /* Look again for a short while before sleeping (see
         * ConsumerSpins); the lock is let go meanwhile. */
        queue->spinners.fetch_add(1, std::memory_order_relaxed);
        sendPendingWake(queue);
        Jovsal_mutexUnlock(&queue->mutex);
        for (int i = 0; i < ConsumerSpins && !queue->dueHint.load(std::memory_order_relaxed) &&
                        queue->terminated.load(std::memory_order_relaxed) == 0 &&
                        !(ringWork != nullptr && ringOf(queue) != nullptr && ringReady(ringOf(queue)));
             i++) {
            __builtin_ia32_pause();
            if (i % ConsumerYieldSpins == ConsumerYieldSpins - 1) {
                std::this_thread::yield();
            }
        }
        Jovsal_mutexLock(&queue->mutex);
        queue->spinners.fetch_sub(1, std::memory_order_relaxed);
        if (queue->terminated.load(std::memory_order_acquire) > 0 || fromRing()) {
            return nullptr;
        }
        if (queue->dueHead != nullptr) {
            return queue->dueHead;
        }
        /* An entry scheduled meanwhile is waited for below. */
        now = queueNow(queue);
    }
    const bool limited = timeoutMs > 0;
    const int64_t deadline = limited ? now + static_cast<int64_t>(timeoutMs) * 1000 : 0;
    std::atomic<int32_t> &waiters = peeking ? queue->peekWaiters : queue->fetchWaiters;
    for (;;) {
        /* No slice at all (a queue set so for its tests): the consumer
         * wakes only when signalled or when its time-out ends. */
        int64_t slice = queue->consumerSliceMs > 0 ? queue->consumerSliceMs : INT64_MAX;
        if (!queue->scheduled.empty()) {
            int64_t untilDue = ceilMilliseconds((*queue->scheduled.begin())->due - now);
            if (untilDue < slice) {
                slice = untilDue;
            }
        }
        if (limited) {
            int64_t untilDeadline = ceilMilliseconds(deadline - now);
            if (untilDeadline < slice) {
                slice = untilDeadline;
            }
        }
        if (slice < 1) {
            slice = 1;
        }
        /* A ring producer fills its cell, then looks for sleepers: counted
         * a sleeper first, this consumer sees the callback, or the producer
         * sees the sleeper and wakes it through the lock held here. */
        waiters.fetch_add(1, std::memory_order_seq_cst);
        sendPendingWake(queue);
        if (fromRing()) {
            waiters.fetch_sub(1, std::memory_order_relaxed);
            return nullptr;
        }
        if (slice == INT64_MAX) {
            Jovsal_condWait(&queue->consumers, &queue->mutex);
        } else {
            Jovsal_condWaitFor(&queue->consumers, &queue->mutex, static_cast<uint32_t>(slice));
        }
        waiters.fetch_sub(1, std::memory_order_relaxed);
        if (!peeking && queue->wakesSent.load(std::memory_order_relaxed) > 0) {
            /* This may not be the consumer the wake was for (it may have
             * timed out instead): the count then runs low, and at worst a
             * later entry sends one wake too many. */
            queue->wakesSent.fetch_sub(1, std::memory_order_relaxed);
        }
        if (queue->terminated.load(std::memory_order_acquire) > 0 || fromRing()) {
            return nullptr;
        }
        now = queueNow(queue);
        JovMPTaskQueue_promoteDue(queue, now);
        if (queue->dueHead != nullptr) {
            return queue->dueHead;
        }
        if (limited && now >= deadline) {
            return nullptr;
        }
    }
}

JovTaskQueueEntry *pushWith(JovMPTaskQueue *queue, void *payload, int32_t delayMs, int32_t repeat)
{
    if (queue == nullptr) {
        return nullptr;
    }
    int64_t delay = delayMs > 0 ? static_cast<int64_t>(delayMs) * 1000 : 0;
    QueueLock lock(queue);
    if (!lock.held()) {
        return nullptr;
    }
    Entry *entry = JovMPTaskQueue_insert(queue, payload, delay, repeat);
    return entry != nullptr ? handleOf(entry) : nullptr;
}

void *queueInit(void *object)
{
    auto *queue = new (object) JovMPTaskQueue{};
    if (JovsalP_mutexSetupShort(&queue->mutex) != 0) {
        queue->~JovMPTaskQueue();
        return nullptr;
    }
    if (Jovsal_condCreate(&queue->consumers) != 0) {
        Jovsal_mutexCleanup(&queue->mutex);
        queue->~JovMPTaskQueue();
        return nullptr;
    }
    if (Jovsal_condCreate(&queue->watchers) != 0) {
        Jovsal_condRelease(&queue->consumers);
        Jovsal_mutexCleanup(&queue->mutex);
        queue->~JovMPTaskQueue();
        return nullptr;
    }
    queue->baseTime = Jtime_ticksus();
    queue->consumerSliceMs = ConsumerSliceMs;
    return object;
}

void queueDestroy(void *object)
{
    auto *queue = static_cast<JovMPTaskQueue *>(object);
    /* Nobody else can reach the queue now: each payload is dropped as its
     * entry comes out, with no list to allocate. */
    while (queue->dueHead != nullptr) {
        Entry *entry = queue->dueHead;
        void *payload = entry->payload;
        unlinkEntry(queue, entry);
        freeEntry(queue, entry);
        dropPayload(queue, queue->payloadClass, payload);
    }
    while (!queue->scheduled.empty()) {
        Entry *entry = *queue->scheduled.begin();
        void *payload = entry->payload;
        unlinkEntry(queue, entry);
        freeEntry(queue, entry);
        dropPayload(queue, queue->payloadClass, payload);
    }
    for (Entry *entry : queue->slots) {
        JovMem_free(entry);
    }
    delete queue->ring.load(std::memory_order_acquire); /* bare callbacks: nothing to release */
    JovClassPrototype_release(queue->payloadClass);
    Jovsal_condRelease(&queue->watchers);
    Jovsal_condRelease(&queue->consumers);
    Jovsal_mutexCleanup(&queue->mutex);
    queue->~JovMPTaskQueue();
}

} // namespace

JOVSAL_CLASS_DEFINE(JovMPTaskQueue, "JovMPTaskQueue", sizeof(JovMPTaskQueue), queueInit,
                    queueDestroy, nullptr)

JovMPTaskQueue *JovMPTaskQueue_create(void)
{
    JovClassPrototype *taskClass = JovTask_prototype();
    return taskClass != nullptr ? JovMPTaskQueue_createTyped(taskClass) : nullptr;
}

JovMPTaskQueue *JovMPTaskQueue_createTyped(JovClassPrototype *prototype)
{
    JovMPTaskQueue *queue = JovMPTaskQueue_allocate();
    if (queue != nullptr && prototype != nullptr) {
        queue->payloadClass = JovClassPrototype_retain(prototype);
        if (queue->payloadClass == nullptr) {
            JovMPTaskQueue_release(queue);
            return nullptr;
        }
    }
    return queue;
}

int JovMPTaskQueue_setType(JovMPTaskQueue *queue, JovClassPrototype *prototype)
{
    if (queue == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    if (prototype == queue->payloadClass) {
        return 0;
    }
    if (!queueEmpty(queue)) {
        return -1;
    }
    JovClassPrototype *retained = nullptr;
    if (prototype != nullptr && (retained = JovClassPrototype_retain(prototype)) == nullptr) {
        return -1;
    }
    JovClassPrototype *old = queue->payloadClass;
    queue->payloadClass = retained;
    JovClassPrototype_release(old);
    return 0;
}

int JovMPTaskQueue_setElementReleaseFunc(JovMPTaskQueue *queue, JovMPTaskQueueReleaseFunc function,
                                         void *data)
{
    if (queue == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    queue->releaseFunc = function;
    queue->releaseData = data;
    return 0;
}

JovTaskQueueEntry *JovMPTaskQueue_push(JovMPTaskQueue *queue, void *payload)
{
    return pushWith(queue, payload, 0, 0);
}

JovTaskQueueEntry *JovMPTaskQueue_pushTimeout(JovMPTaskQueue *queue, void *payload, int32_t delayMs)
{
    return pushWith(queue, payload, delayMs, 0);
}

JovTaskQueueEntry *JovMPTaskQueue_pushInterval(JovMPTaskQueue *queue, void *payload, int32_t delayMs)
{
    return pushWith(queue, payload, delayMs, -1);
}

int JovMPTaskQueue_cancel(JovMPTaskQueue *queue, JovTaskQueueEntry *handle)
{
    if (queue == nullptr || handle == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    Entry *entry = entryOf(queue, handle);
    if (entry == nullptr) {
        return -1;
    }
    void *payload = entry->payload;
    JovClassPrototype *payloadClass = JovClassPrototype_retain(queue->payloadClass);
    unlinkEntry(queue, entry);
    freeEntry(queue, entry);
    finishCounted(queue, 1);
    noteRemoval(queue);
    lock.unlock();
    dropPayload(queue, payloadClass, payload);
    JovClassPrototype_release(payloadClass);
    return 0;
}

void *JovMPTaskQueue_fetch(JovMPTaskQueue *queue, int32_t timeoutMs)
{
    if (queue == nullptr) {
        return nullptr;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return nullptr;
    }
    Entry *entry = JovMPTaskQueue_waitDue(queue, timeoutMs, false);
    if (entry == nullptr) {
        return nullptr;
    }
    /* The queue's reference passes to the caller. */
    void *payload = entry->payload;
    unlinkEntry(queue, entry);
    freeEntry(queue, entry);
    if (queue->dueHead != nullptr) {
        wakeConsumer(queue);
    } else {
        noteRemoval(queue);
    }
    return payload;
}

void *JovMPTaskQueue_peek(JovMPTaskQueue *queue, int32_t timeoutMs)
{
    if (queue == nullptr) {
        return nullptr;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return nullptr;
    }
    Entry *entry = JovMPTaskQueue_waitDue(queue, timeoutMs, true);
    return entry != nullptr ? entry->payload : nullptr;
}

int JovMPTaskQueue_waitEmpty(JovMPTaskQueue *queue, int32_t timeoutMs)
{
    if (queue == nullptr) {
        return 0;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    int64_t now = queueNow(queue);
    JovMPTaskQueue_promoteDue(queue, now);
    const int64_t deadline = now + static_cast<int64_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000;
    while (queue->terminated.load(std::memory_order_acquire) == 0 && !queueEmpty(queue)) {
        if (timeoutMs == 0 || (timeoutMs > 0 && now >= deadline)) {
            return 1;
        }
        int64_t slice = timeoutMs > 0 ? ceilMilliseconds(deadline - now) : WatcherSliceMs;
        queue->emptyWaiters.fetch_add(1, std::memory_order_seq_cst);
        /* A consumer emptying the ring without the lock sees the watcher,
         * or the watcher sees the ring empty. */
        if (queueEmpty(queue)) {
            queue->emptyWaiters.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
        sendPendingWake(queue);
        Jovsal_condWaitFor(&queue->watchers, &queue->mutex, static_cast<uint32_t>(slice));
        queue->emptyWaiters.fetch_sub(1, std::memory_order_relaxed);
        now = queueNow(queue);
    }
    return 0;
}

int JovMPTaskQueue_isEmpty(JovMPTaskQueue *queue)
{
    if (queue == nullptr) {
        return 1;
    }
    QueueLock lock(queue);
    return queueEmpty(queue) ? 1 : 0;
}

int JovMPTaskQueue_isTerminated(JovMPTaskQueue *queue)
{
    return (queue == nullptr || queue->terminated.load(std::memory_order_acquire) > 0) ? 1 : 0;
}

int JovMPTaskQueue_empty(JovMPTaskQueue *queue)
{
    if (queue == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    Discarded payloads;
    if (!removeAll(queue, payloads)) {
        return -1;
    }
    JovClassPrototype *payloadClass = JovClassPrototype_retain(queue->payloadClass);
    wakeEverybody(queue);
    lock.unlock();
    dropAll(queue, payloadClass, payloads);
    JovClassPrototype_release(payloadClass);
    return 0;
}

int JovMPTaskQueue_pushCallback(JovMPTaskQueue *queue, JovTaskCallback callback, void *data)
{
    if (queue == nullptr || callback == nullptr) {
        return -1;
    }
    /* Counted already (the ring was full): the due list takes it. */
    bool counted = false;
    if (ringOf(queue) != nullptr && !queue->dueHint.load(std::memory_order_acquire)) {
        if (queue->terminated.load(std::memory_order_acquire) > 0) {
            return -1;
        }
        /* Counted before a consumer can take it. */
        addOutstanding(queue, 1);
        if (ringPush(ringOf(queue), callback, data)) {
            if (queue->terminated.load(std::memory_order_seq_cst) > 0) {
                /* Terminated meanwhile: accepted, then dropped with the
                 * rest (whichever of the two empties the ring). */
                QueueLock lock(queue);
                if (lock.held()) {
                    discardRing(queue);
                }
                return 0;
            }
            if (wakeWanted(queue)) {
                QueueLock lock(queue);
                if (lock.held()) {
                    wakeConsumer(queue);
                }
            }
            return 0;
        }
        counted = true;
    }
    QueueLock lock(queue);
    Entry *entry = nullptr;
    if (lock.held() && queue->terminated.load(std::memory_order_acquire) == 0) {
        entry = allocateEntry(queue);
        if (queue->counting && !queue->ringTried) {
            /* This callback takes the due list; those behind it then move
             * to the ring in their order. */
            queue->ringTried = true;
            queue->ring.store(new (std::nothrow) CallbackRing, std::memory_order_release);
        }
    }
    if (entry == nullptr) {
        if (counted && lock.held()) {
            finishCounted(queue, 1);
        }
        return -1;
    }
    entry->callback = callback;
    entry->callbackData = data;
    entry->delay = 0;
    entry->repeat = 0;
    entry->order = queue->nextOrder++;
    if (queue->counting && !counted) {
        addOutstanding(queue, 1);
    }
    appendDue(queue, entry);
    wakeConsumer(queue);
    return 0;
}

int JovMPTaskQueue_fetchWork(JovMPTaskQueue *queue, int32_t timeoutMs, JovMPWork *work, int32_t *done)
{
    work->payload = nullptr;
    work->callback = nullptr;
    work->callbackData = nullptr;
    if (queue == nullptr) {
        return 0;
    }
    /* What the caller ran is reported after the next entry is taken from
     * the ring, in one change of the running count (none for one run and
     * one taken): the entry taken keeps the outstanding count above 0
     * meanwhile, so JovMP_wait sees nothing early. */
    int32_t reported = *done > 0 && queue->counting ? *done : 0;
    *done = 0;
    if (ringOf(queue) != nullptr && takeFromRing(queue, work)) {
        if (reported != 1) {
            addRunning(queue, 1 - reported);
        }
        if (reported > 0) {
            reportDone(queue, reported);
        }
        return 1;
    }
    if (reported > 0) {
        addRunning(queue, -reported);
        reportDone(queue, reported);
    }
    for (;;) {
        QueueLock lock(queue);
        if (!lock.held()) {
            return 0;
        }
        bool ringWork = false;
        Entry *entry = JovMPTaskQueue_waitDue(queue, timeoutMs, false, &ringWork);
        if (entry == nullptr) {
            if (!ringWork) {
                return 0;
            }
            lock.unlock();
            if (takeFromRing(queue, work)) {
                addRunning(queue, 1);
                return 1;
            }
            continue; /* another consumer took it first */
        }
        /* The queue's reference to a payload passes to the caller. */
        work->payload = entry->payload;
        work->callback = entry->callback;
        work->callbackData = entry->callbackData;
        if (queue->counting) {
            addRunning(queue, 1);
        }
        unlinkEntry(queue, entry);
        freeEntry(queue, entry);
        if (ringOf(queue) != nullptr) {
            moveToRing(queue);
        }
        if (pendingWork(queue) > 0) {
            wakeConsumer(queue);
        } else {
            noteRemoval(queue);
        }
        return 1;
    }
}

int JovMPTaskQueue_terminateCount(JovMPTaskQueue *queue, int32_t *removed)
{
    if (removed != nullptr) {
        *removed = 0;
    }
    if (queue == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    int32_t expected = 0;
    if (!queue->terminated.compare_exchange_strong(expected, 1, std::memory_order_seq_cst)) {
        return 0;
    }
    Discarded payloads;
    if (!removeAll(queue, payloads)) {
        queue->terminated.store(0, std::memory_order_release); /* not terminated after all */
        return -1;
    }
    JovClassPrototype *payloadClass = JovClassPrototype_retain(queue->payloadClass);
    wakeEverybody(queue);
    lock.unlock();
    if (removed != nullptr) {
        *removed = static_cast<int32_t>(payloads.size());
    }
    dropAll(queue, payloadClass, payloads);
    JovClassPrototype_release(payloadClass);
    return 0;
}

int JovMPTaskQueue_terminate(JovMPTaskQueue *queue)
{
    return JovMPTaskQueue_terminateCount(queue, nullptr);
}

int JovMPTaskQueue_notifyAll(JovMPTaskQueue *queue)
{
    if (queue == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    wakeEverybody(queue);
    return 0;
}

int JovMPTaskQueue_setCounting(JovMPTaskQueue *queue)
{
    if (queue == nullptr) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held() || !queueEmpty(queue)) {
        return -1;
    }
    queue->counting = true;
    return 0;
}

int JovMPTaskQueue_waitDone(JovMPTaskQueue *queue)
{
    if (queue == nullptr || countOutstanding(queue) == 0) {
        return 0;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    for (;;) {
        /* Counted a waiter before looking: a consumer finishing the last
         * entry without the lock then sees the waiter (reportDone). */
        queue->idleWaiters.fetch_add(1, std::memory_order_seq_cst);
        if (countOutstanding(queue) <= 0) {
            queue->idleWaiters.fetch_sub(1, std::memory_order_relaxed);
            return 0;
        }
        sendPendingWake(queue);
        Jovsal_condWaitFor(&queue->watchers, &queue->mutex, static_cast<uint32_t>(WatcherSliceMs));
        queue->idleWaiters.fetch_sub(1, std::memory_order_relaxed);
    }
}

int32_t JovMPTaskQueue_ringCells(void)
{
    return static_cast<int32_t>(RingCells);
}

int64_t JovMPTaskQueue_outstanding(JovMPTaskQueue *queue)
{
    return queue != nullptr ? countOutstanding(queue) : 0;
}

int32_t JovMPTaskQueue_running(JovMPTaskQueue *queue)
{
    return queue != nullptr ? queue->running.load(std::memory_order_relaxed) : 0;
}

int JovMPTaskQueue_setConsumerSlice(JovMPTaskQueue *queue, int32_t milliseconds)
{
    if (queue == nullptr || milliseconds < 0) {
        return -1;
    }
    QueueLock lock(queue);
    if (!lock.held()) {
        return -1;
    }
    queue->consumerSliceMs = milliseconds;
    return 0;
}

int32_t JovMPTaskQueue_sleeping(JovMPTaskQueue *queue)
{
    if (queue == nullptr) {
        return 0;
    }
    QueueLock lock(queue);
    return lock.held() ? queue->fetchWaiters.load() : 0;
}
