/*
 * list.cpp -- JovList and JovQueue. A plain list has no synchronisation; a
 * concurrent one runs every operation (except the count, getValue and
 * setValue) under its monitor and broadcasts after every change, so that
 * each waiter re-checks its own condition and none is left asleep.
 */
#include "guard_internal.h"
#include "jovsal/list.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"

#include <atomic>
#include <chrono>
#include <new>

// Keeps a doubly linked list of untyped pointers and a first-in, first-out queue built on top of
// it. Calls that alter the chain open a ListOperation, directly or through change, and then relink
// nodes with linkAfter, linkBefore and unlink, which also keep the count. With a value class set,
// inserting a value takes a reference; removing gives it up through releaseValue, while fetching
// passes it on to the caller. Threads blocked in waitFor test the head again after each broadcast.
// Queue calls turn the queue into its list with listOf and reuse the list functions.
struct JovListNode {
    void *value;
    JovListNode *previous;
    JovListNode *next;
};

// Head and tail are null together, and count equals the number of linked nodes. A null monitor
// marks a plain list; once setConcurrent has installed one it stays until the list is destroyed or
// recycled. The class can be set only while the list is empty, so every value inserted later is
// retained and released with the same class.
struct JovList {
    std::atomic<uint64_t> count;
    JovListNode *head;
    JovListNode *tail;
    JovListElementReleaseFunc release;
    void *releaseData;
    JovClassPrototype *valueClass;
    std::atomic<JovMPMonitor *> monitor;
};

// The queue keeps its own callback and data because its callback expects a queue as first
// argument, not a list. The inner list gets queueRelease instead, which translates the call.
struct JovQueue {
    JovList *list;
    JovQueueElementReleaseFunc release;
    void *releaseData;
};

namespace {

constexpr const char *LogTag = "jovsal::list";

/* One operation on a list: holds the monitor of a concurrent list (nothing
 * for a plain list) and, after a change, wakes every waiter before the guard
 * lets the monitor go. */
class ListOperation {
public:
    ListOperation(JovList *list, bool change)
        : monitor_(list->monitor.load(std::memory_order_acquire)), guard_(monitor_), change_(change)
    {
    }
    ~ListOperation()
    {
        // A destructor body runs before the members are destroyed, so guard_ still holds the
        // monitor during this broadcast. Results of read and change are computed before this point
        // too, so waiters wake to a finished change.
        if (change_ && guard_.held()) {
            JovMPMonitor_notifyAll(monitor_);
        }
    }
    ListOperation(const ListOperation &) = delete;
    ListOperation &operator=(const ListOperation &) = delete;

    // A plain list has no monitor and always passes; a concurrent one passes only if the guard got
    // the monitor. Callers must test this before touching any link.
    explicit operator bool() const { return monitor_ == nullptr || guard_.held(); }

private:
    JovMPMonitor *monitor_;
    // Must stay declared after monitor_: members are initialised in declaration order, and the
    // guard is built from monitor_.
    MonitorGuard guard_;
    bool change_;
};

void addCount(JovList *list, int64_t delta)
{
    // A separate load and store is enough because writers of a concurrent list are serialised by
    // its monitor; the atomic only lets JovList_getSize read without it. A delta of -1 becomes the
    // largest uint64_t and the sum wraps: 5 plus that value gives 4.
    list->count.store(list->count.load(std::memory_order_relaxed) + static_cast<uint64_t>(delta),
                      std::memory_order_relaxed);
}

/* Links a free node after other (null: at the head). */
void linkAfter(JovList *list, JovListNode *node, JovListNode *other)
{
    // Both links of the node are overwritten in either branch, so its old links don't matter, but
    // it must not be linked anywhere. On an empty list the null case sets head and tail to the
    // same node.
    if (other == nullptr) {
        node->previous = nullptr;
        node->next = list->head;
        if (list->head != nullptr) {
            list->head->previous = node;
        } else {
            list->tail = node;
        }
        list->head = node;
    } else {
        node->previous = other;
        node->next = other->next;
        if (other->next != nullptr) {
            other->next->previous = node;
        } else {
            list->tail = node;
        }
        other->next = node;
    }
    addCount(list, 1);
}

/* Links a free node before other (null: at the tail). */
void linkBefore(JovList *list, JovListNode *node, JovListNode *other)
{
    if (other == nullptr) {
        node->next = nullptr;
        node->previous = list->tail;
        if (list->tail != nullptr) {
            list->tail->next = node;
        } else {
            list->head = node;
        }
        list->tail = node;
    } else {
        node->next = other;
        node->previous = other->previous;
        if (other->previous != nullptr) {
            other->previous->next = node;
        } else {
            list->head = node;
        }
        other->previous = node;
    }
    addCount(list, 1);
}

// The node must be linked in this very list. A null neighbour is taken to mean that the node is
// the head or the tail, so a node from elsewhere would overwrite this list's ends and lower its
// count. Clearing the links at the end leaves the node ready for attach.
void unlink(JovList *list, JovListNode *node)
{
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    } else {
        list->tail = node->previous;
    }
    node->previous = nullptr;
    node->next = nullptr;
    addCount(list, -1);
}

/* Hands a value that leaves the list to the callback and the class. */
void releaseValue(JovList *list, void *value)
{
    // The callback comes before the class release, so the list's reference still keeps the object
    // alive while the callback looks at it. The callback is also told about null values, whereas
    // the class step skips them, just as insert took no reference for them.
    if (list->release != nullptr) {
        list->release(list, value, list->releaseData);
    }
    if (list->valueClass != nullptr && value != nullptr) {
        JovClassObject_releaseas(value, list->valueClass);
    }
}

// The value is saved before its node is freed, and the callback runs last, when the chain is
// consistent again and no longer contains the node. In a concurrent list that callback runs with
// the monitor held.
void removeNode(JovList *list, JovListNode *node)
{
    unlink(list, node);
    void *value = node->value;
    JovMem_free(node);
    releaseValue(list, value);
}

enum class Place { After, Before };

JovListNode *insert(JovList *list, void *value, JovListNode *other, Place place)
{
    if (list == nullptr) {
        return nullptr;
    }
    // Allocating before the monitor is taken keeps the locked section short. Each later failure
    // frees the node again, and nothing has been linked by then, so the list is left as it was.
    auto *node = static_cast<JovListNode *>(JovMem_malloc(sizeof(JovListNode)));
    if (node == nullptr) {
        return nullptr;
    }
    node->value = value;
    ListOperation lock(list, true);
    if (!lock) {
        JovMem_free(node);
        return nullptr;
    }
    // The reference is taken under the monitor because JovList_setType sets the class under it. If
    // the value can't be retained as that class, the insertion is refused and the caller gets
    // null.
    if (list->valueClass != nullptr && value != nullptr &&
        JovClassObject_retainas(value, list->valueClass) == nullptr) {
        JovMem_free(node);
        return nullptr;
    }
    if (place == Place::After) {
        linkAfter(list, node, other);
    } else {
        linkBefore(list, node, other);
    }
    return node;
}

// Links an existing node without taking a reference; whatever was taken when its value was
// inserted travels with the node. Without move the node must be detached, with move it must be in
// this list. A node can't be placed next to itself, so node equal to other is refused.
JovListNode *attach(JovList *list, JovListNode *node, JovListNode *other, Place place, bool move)
{
    if (list == nullptr || node == nullptr || node == other) {
        return nullptr;
    }
    ListOperation lock(list, true);
    if (!lock) {
        return nullptr;
    }
    // Unlinking first lets the link step see the neighbours as they are without the node. Moving B
    // after A in A, B, C gives A, C and then A, B, C again; the count drops by one and comes back.
    if (move) {
        unlink(list, node);
    }
    if (place == Place::After) {
        linkAfter(list, node, other);
    } else {
        linkBefore(list, node, other);
    }
    return node;
}

/* Runs f on the list under the monitor (a read: no wake-up); fallback when
 * the list is null or the lock fails. */
template <typename R, typename F>
R read(JovList *list, R fallback, F f)
{
    if (list == nullptr) {
        return fallback;
    }
    ListOperation lock(list, false);
    return lock ? f() : fallback;
}

template <typename R, typename F>
R change(JovList *list, R fallback, F f)
{
    if (list == nullptr) {
        return fallback;
    }
    ListOperation lock(list, true);
    return lock ? f() : fallback;
}

void emptyList(JovList *list)
{
    // Starts again from the head each time instead of keeping a successor, so a release callback
    // that alters the list can't leave the loop with a stale node.
    while (list->head != nullptr) {
        removeNode(list, list->head);
    }
}

void *listInit(void *object)
{
    new (object) JovList{};
    return object;
}

void listDestroy(void *object)
{
    auto *list = static_cast<JovList *>(object);
    // Values go first because releasing them needs both the callback and the class. The class
    // reference and the monitor are dropped only when no node is left.
    emptyList(list);
    if (list->valueClass != nullptr) {
        JovClassPrototype_release(list->valueClass);
        list->valueClass = nullptr;
    }
    JovMPMonitor *monitor = list->monitor.exchange(nullptr);
    if (monitor != nullptr) {
        JovMPMonitor_release(monitor);
    }
}

void *listRecycle(void *object)
{
    auto *list = static_cast<JovList *>(object);
    // The callback fields are reset only after this call, so the remaining values still reach the
    // old callback. The list comes out plain and untyped: a new user has to call setType and
    // setConcurrent again.
    listDestroy(list);
    list->count.store(0, std::memory_order_relaxed);
    list->head = nullptr;
    list->tail = nullptr;
    list->release = nullptr;
    list->releaseData = nullptr;
    return object;
}

using Clock = std::chrono::steady_clock;

/* Waits until the list has a node (wantNodes) or has none. The time-out
 * runs from the call, not from each wake-up. */
int waitFor(JovList *list, bool wantNodes, uint32_t milliseconds)
{
    if (list == nullptr) {
        return -1;
    }
    JovMPMonitor *monitor = list->monitor.load(std::memory_order_acquire);
    if (monitor == nullptr) {
        // With no monitor there is nothing to sleep on, so a plain list answers at once: 0 if the
        // condition holds, -1 if not, whatever the time-out.
        return (list->head != nullptr) == wantNodes ? 0 : -1;
    }
    MonitorGuard guard(monitor);
    if (!guard.held()) {
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    int result = 0;
    // The condition is tested before the clock, so a list already in the wanted state gives 0 even
    // with a time-out of 0, and otherwise 0 milliseconds gives -1 without sleeping. Success
    // describes only the moment of the check: the guard is gone on return and another thread may
    // take the node first.
    while ((list->head != nullptr) != wantNodes) {
        if (milliseconds == JOVLIST_INFINITE) {
            if (JovMPMonitor_wait(monitor) != 0) {
                result = -1;
                break;
            }
            continue;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) {
            result = -1;
            break;
        }
        // Rounding up avoids a wait of 0 ms that would spin just before the deadline. With a
        // time-out of 100 ms and a wake-up after 30.4 ms, 69.6 ms are left and the next wait lasts
        // 70 ms.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // A time-out here is checked against the condition and the deadline.
        JovMPMonitor_waitFor(monitor, static_cast<uint32_t>(left));
    }
    return result;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovList, "JovList", sizeof(JovList), listInit, listDestroy, listRecycle)

JovList *JovList_create(void)
{
    return JovList_allocate();
}

int JovList_setElementReleaseFunc(JovList *list, JovListElementReleaseFunc callback, void *data)
{
    if (list == nullptr) {
        return -1;
    }
    list->release = callback;
    list->releaseData = data;
    return 0;
}

int JovList_setType(JovList *list, JovClassPrototype *prototype)
{
    // Uses read because no waiter's condition depends on the class. Setting the same class again
    // succeeds, but replacing or clearing one fails, and so does typing a list that has nodes:
    // their values were never retained, yet releaseValue would release them.
    return read(list, -1, [&] {
        if (list->valueClass == prototype) {
            return 0;
        }
        if (list->valueClass != nullptr || prototype == nullptr || list->head != nullptr) {
            return -1;
        }
        if (JovClassPrototype_retain(prototype) == nullptr) {
            return -1;
        }
        list->valueClass = prototype;
        return 0;
    });
}

int JovList_setConcurrent(JovList *list)
{
    if (list == nullptr) {
        return -1;
    }
    if (list->monitor.load(std::memory_order_acquire) != nullptr) {
        return 0;
    }
    JovMPMonitor *monitor = JovMPMonitor_create();
    if (monitor == nullptr) {
        return -1;
    }
    // Several threads may get here at once, each with a monitor of its own. Only one exchange
    // finds null; the others drop theirs and still report success, because the list is concurrent
    // either way.
    JovMPMonitor *expected = nullptr;
    if (!list->monitor.compare_exchange_strong(expected, monitor, std::memory_order_acq_rel)) {
        JovMPMonitor_release(monitor); // another thread was first
    }
    return 0;
}

// A null node means the head here and the tail in JovList_insertBefore. JovList_prepend and
// JovList_append are just these two calls with a null node.
JovListNode *JovList_insertAfter(JovList *list, void *value, JovListNode *node)
{
    return insert(list, value, node, Place::After);
}

JovListNode *JovList_insertBefore(JovList *list, void *value, JovListNode *node)
{
    return insert(list, value, node, Place::Before);
}

JovListNode *JovList_append(JovList *list, void *value)
{
    return insert(list, value, nullptr, Place::Before);
}

JovListNode *JovList_prepend(JovList *list, void *value)
{
    return insert(list, value, nullptr, Place::After);
}

JovListNode *JovList_get(JovList *list, uint64_t index)
{
    return read<JovListNode *>(list, nullptr, [&]() -> JovListNode * {
        uint64_t count = list->count.load(std::memory_order_relaxed);
        if (index >= count) {
            return nullptr;
        }
        JovListNode *node;
        // Walks from the nearer end. With 10 nodes, index 3 takes three steps from the head and
        // index 7 takes two from the tail. With one node, 0 < 0 is false, so the second test picks
        // the head. The range check above has ruled out an empty list, so count - 1 can't wrap.
        if (index < count / 2 || count == 1) {
            node = list->head;
            for (uint64_t i = 0; i < index && node != nullptr; i++) {
                node = node->next;
            }
        } else {
            node = list->tail;
            for (uint64_t i = count - 1; i > index && node != nullptr; i--) {
                node = node->previous;
            }
        }
        return node;
    });
}

// Reads the count without the monitor, so in a concurrent list the result may be outdated by the
// time it is used.
uint64_t JovList_getSize(JovList *list)
{
    return list != nullptr ? list->count.load(std::memory_order_relaxed) : 0;
}

JovListNode *JovList_getFirst(JovList *list)
{
    return read<JovListNode *>(list, nullptr, [&] { return list->head; });
}

JovListNode *JovList_getLast(JovList *list)
{
    return read<JovListNode *>(list, nullptr, [&] { return list->tail; });
}

int JovList_isEmpty(JovList *list)
{
    // A null list or a failed lock also reports 1, so callers see such a list as empty.
    return read(list, 1, [&] { return list->head == nullptr ? 1 : 0; });
}

JovListNode *JovList_getPrevious(JovList *list, JovListNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    return read<JovListNode *>(list, nullptr, [&] { return node->previous; });
}

JovListNode *JovList_getNext(JovList *list, JovListNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    return read<JovListNode *>(list, nullptr, [&] { return node->next; });
}

void *JovList_getValue(JovListNode *node)
{
    return node != nullptr ? node->value : nullptr;
}

// Unlike JovList_getValue, reads the value under the monitor. No reference is taken for the
// caller, so the value stays the list's.
void *JovList_peek(JovList *list, JovListNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    return read<void *>(list, nullptr, [&] { return node->value; });
}

void *JovList_peekFirst(JovList *list)
{
    // Null can mean an empty list, a failed lock or a stored null value; the three look the same
    // to the caller.
    return read<void *>(list, nullptr, [&] { return list->head != nullptr ? list->head->value : nullptr; });
}

void *JovList_peekLast(JovList *list)
{
    return read<void *>(list, nullptr, [&] { return list->tail != nullptr ? list->tail->value : nullptr; });
}

// Neither frees the node nor releases its value, so the caller takes over both. The attach
// functions can link the node again.
JovListNode *JovList_detach(JovList *list, JovListNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    return change<JovListNode *>(list, nullptr, [&] {
        unlink(list, node);
        return node;
    });
}

JovListNode *JovList_detachFirst(JovList *list)
{
    return change<JovListNode *>(list, nullptr, [&] {
        JovListNode *node = list->head;
        if (node != nullptr) {
            unlink(list, node);
        }
        return node;
    });
}

JovListNode *JovList_detachLast(JovList *list)
{
    return change<JovListNode *>(list, nullptr, [&] {
        JovListNode *node = list->tail;
        if (node != nullptr) {
            unlink(list, node);
        }
        return node;
    });
}

JovListNode *JovList_attachAfter(JovList *list, JovListNode *node, JovListNode *other)
{
    return attach(list, node, other, Place::After, false);
}

JovListNode *JovList_attachBefore(JovList *list, JovListNode *node, JovListNode *other)
{
    return attach(list, node, other, Place::Before, false);
}

JovListNode *JovList_attachFirst(JovList *list, JovListNode *node)
{
    return attach(list, node, nullptr, Place::After, false);
}

JovListNode *JovList_attachLast(JovList *list, JovListNode *node)
{
    return attach(list, node, nullptr, Place::Before, false);
}

JovListNode *JovList_moveAfter(JovList *list, JovListNode *node, JovListNode *other)
{
    return attach(list, node, other, Place::After, true);
}

JovListNode *JovList_moveBefore(JovList *list, JovListNode *node, JovListNode *other)
{
    return attach(list, node, other, Place::Before, true);
}

JovListNode *JovList_moveFirst(JovList *list, JovListNode *node)
{
    return attach(list, node, nullptr, Place::After, true);
}

JovListNode *JovList_moveLast(JovList *list, JovListNode *node)
{
    return attach(list, node, nullptr, Place::Before, true);
}

int JovList_remove(JovList *list, JovListNode *node)
{
    if (node == nullptr) {
        return -1;
    }
    return change(list, -1, [&] {
        removeNode(list, node);
        return 0;
    });
}

int JovList_removeFirst(JovList *list)
{
    return change(list, -1, [&] {
        if (list->head == nullptr) {
            return -1;
        }
        removeNode(list, list->head);
        return 0;
    });
}

int JovList_removeLast(JovList *list)
{
    return change(list, -1, [&] {
        if (list->tail == nullptr) {
            return -1;
        }
        removeNode(list, list->tail);
        return 0;
    });
}

namespace {

// Differs from removeNode in skipping releaseValue: the release callback isn't called, and any
// reference taken at insertion now belongs to the caller.
void *fetchNode(JovList *list, JovListNode *node)
{
    unlink(list, node);
    void *value = node->value;
    JovMem_free(node);
    return value;
}

} // namespace

void *JovList_fetch(JovList *list, JovListNode *node)
{
    if (node == nullptr) {
        return nullptr;
    }
    return change<void *>(list, nullptr, [&] { return fetchNode(list, node); });
}

void *JovList_fetchFirst(JovList *list)
{
    return change<void *>(list, nullptr,
                          [&] { return list->head != nullptr ? fetchNode(list, list->head) : nullptr; });
}

void *JovList_fetchLast(JovList *list)
{
    return change<void *>(list, nullptr,
                          [&] { return list->tail != nullptr ? fetchNode(list, list->tail) : nullptr; });
}

int JovList_empty(JovList *list)
{
    // The whole list is emptied under one guard, so waiters get a single broadcast at the end
    // instead of one per node.
    return change(list, -1, [&] {
        emptyList(list);
        return 0;
    });
}

uint64_t JovList_filterOut(JovList *list, void *value)
{
    return change<uint64_t>(list, 0, [&] {
        uint64_t removed = 0;
        JovListNode *node = list->head;
        while (node != nullptr) {
            // The successor is read first because removeNode frees the node. A release callback
            // must leave that successor in the list, since the loop goes on from it.
            JovListNode *next = node->next;
            // Compares pointers, not contents, and a null value matches nodes that store null.
            // Filtering a out of a, b, a returns 2 and leaves b.
            if (node->value == value) {
                removeNode(list, node);
                removed++;
            }
            node = next;
        }
        return removed;
    });
}

JovListNode *JovList_setValue(JovList *list, JovListNode *node, void *value)
{
    if (list == nullptr || node == nullptr) {
        return nullptr;
    }
    // The new value is retained before the old one is released, so storing the same object again
    // can't drop its last reference in between. If the retain fails, the node keeps its old value.
    if (list->valueClass != nullptr && value != nullptr &&
        JovClassObject_retainas(value, list->valueClass) == nullptr) {
        return nullptr;
    }
    void *old = node->value;
    releaseValue(list, old);
    node->value = value;
    return node;
}

int JovList_apply(JovList *list, JovListApplyFunc function)
{
    // Holds the monitor of a concurrent list for the whole walk, so other threads' operations wait
    // until the function has seen every value. JovList_forEach locks only for each step.
    return read(list, -1, [&] {
        JovListNode *node = list->head;
        while (node != nullptr) {
            JovListNode *next = node->next;
            if (function != nullptr) {
                function(node->value);
            }
            node = next;
        }
        return 0;
    });
}

uint64_t JovList_forEach(JovList *list, JovListForEachFunc function, void *data)
{
    if (list == nullptr) {
        return 0;
    }
    if (function == nullptr) {
        return JovList_getSize(list);
    }
    // The extra reference keeps the list alive even if the function gives up the caller's. The
    // monitor isn't held by this loop while the function runs, so other threads may change the
    // list between steps.
    JovList_retain(list);
    uint64_t counted = 0;
    JovListNode *node = JovList_getFirst(list);
    while (node != nullptr) {
        // Read the successor first: the function may remove its node.
        JovListNode *next = JovList_getNext(list, node);
        int r = function(list, node, data);
        // Returning 0 counts the node, 1 stops without counting it, and other results go on
        // without counting. Results 0, 2, 0, 1 give 2.
        if (r == 0) {
            counted++;
        } else if (r == 1) {
            break;
        }
        node = next;
    }
    JovList_release(list);
    return counted;
}

void **JovList_toArray(JovList *list, JovSortCompare compare)
{
    void **array = read<void **>(list, nullptr, [&]() -> void ** {
        uint64_t count = list->count.load(std::memory_order_relaxed);
        // An empty list gives null, so null doesn't always mean failure. The last test keeps the
        // byte size from overflowing: with 4-byte pointers and a 32-bit size_t, more than
        // 1073741823 values are refused.
        if (count == 0 || list->head == nullptr || count > SIZE_MAX / sizeof(void *)) {
            return nullptr;
        }
        auto **values = static_cast<void **>(JovMem_malloc(static_cast<size_t>(count) * sizeof(void *)));
        if (values == nullptr) {
            return nullptr;
        }
        uint64_t i = 0;
        for (JovListNode *node = list->head; node != nullptr; node = node->next) {
            // Stops before writing past the array if the chain turns out longer than the count.
            if (i >= count) {
                JovLog_print(JOVLOG_FATAL, LogTag, "iterator on list out of bound");
                JovMem_free(values);
                return nullptr;
            }
            // Only the pointers are copied and no references are taken, so the array doesn't keep
            // the values alive. The array itself comes from JovMem_malloc and passes to the
            // caller.
            values[i++] = node->value;
        }
        return values;
    });
    uint64_t count = JovList_getSize(list);
    if (array != nullptr && compare != nullptr && count >= 2) {
        Jov_qsort(array, static_cast<size_t>(count), sizeof(void *), compare, nullptr);
    }
    return array;
}

int JovList_waitAvailableFor(JovList *list, uint32_t milliseconds)
{
    return waitFor(list, true, milliseconds);
}

int JovList_waitAvailable(JovList *list)
{
    return waitFor(list, true, JOVLIST_INFINITE);
}

int JovList_waitEmptyFor(JovList *list, uint32_t milliseconds)
{
    return waitFor(list, false, milliseconds);
}

int JovList_waitEmpty(JovList *list)
{
    return waitFor(list, false, JOVLIST_INFINITE);
}

int JovList_notifyAll(JovList *list)
{
    JovMPMonitor *monitor = list != nullptr ? list->monitor.load(std::memory_order_acquire) : nullptr;
    return monitor != nullptr ? JovMPMonitor_notifyAll(monitor) : -1;
}

/* ---- JovQueue ---- */

namespace {

void *queueInit(void *object)
{
    auto *queue = static_cast<JovQueue *>(object);
    queue->list = JovList_create();
    return queue->list != nullptr ? object : nullptr;
}

void queueDestroy(void *object)
{
    auto *queue = static_cast<JovQueue *>(object);
    JovList_release(queue->list);
    queue->list = nullptr;
}

void *queueRecycle(void *object)
{
    auto *queue = static_cast<JovQueue *>(object);
    // The new list is created first, so a failure leaves the queue with its old one. The old list
    // is released while the callback fields are still set, because queueRelease reads them for
    // values still queued.
    JovList *fresh = JovList_create();
    if (fresh == nullptr) {
        return nullptr;
    }
    JovList_release(queue->list);
    queue->list = fresh;
    queue->release = nullptr;
    queue->releaseData = nullptr;
    return object;
}

// The data pointer is the queue itself, held without a reference. A counted one would form a
// cycle, as the queue already owns the list.
void queueRelease(JovList *, void *value, void *data)
{
    auto *queue = static_cast<JovQueue *>(data);
    if (queue->release != nullptr) {
        queue->release(queue, value, queue->releaseData);
    }
}

struct QueueWalk {
    JovQueue *queue;
    JovQueueForEachFunc function;
    void *data;
};

int queueStep(JovList *, JovListNode *node, void *data)
{
    auto *walk = static_cast<QueueWalk *>(data);
    // The result is handed back unchanged, so the rules of JovList_forEach for 0, 1 and other
    // values hold for queues too.
    return walk->function(walk->queue, node, walk->data);
}

// Passes a null queue on as a null list, which the list functions answer with their own failure
// value. That is why the thin wrappers below have no null check.
JovList *listOf(JovQueue *queue)
{
    return queue != nullptr ? queue->list : nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovQueue, "JovQueue", sizeof(JovQueue), queueInit, queueDestroy, queueRecycle)

JovQueue *JovQueue_create(void)
{
    return JovQueue_allocate();
}

int JovQueue_setType(JovQueue *queue, JovClassPrototype *prototype)
{
    return JovList_setType(listOf(queue), prototype);
}

int JovQueue_setConcurrent(JovQueue *queue)
{
    return JovList_setConcurrent(listOf(queue));
}

int JovQueue_waitAvailableFor(JovQueue *queue, uint32_t milliseconds)
{
    return JovList_waitAvailableFor(listOf(queue), milliseconds);
}

int JovQueue_waitAvailable(JovQueue *queue)
{
    return JovList_waitAvailable(listOf(queue));
}

int JovQueue_waitEmptyFor(JovQueue *queue, uint32_t milliseconds)
{
    return JovList_waitEmptyFor(listOf(queue), milliseconds);
}

int JovQueue_waitEmpty(JovQueue *queue)
{
    return JovList_waitEmpty(listOf(queue));
}

int JovQueue_notifyAll(JovQueue *queue)
{
    return JovList_notifyAll(listOf(queue));
}

int JovQueue_isEmpty(JovQueue *queue)
{
    return JovList_isEmpty(listOf(queue));
}

uint64_t JovQueue_getSize(JovQueue *queue)
{
    return JovList_getSize(listOf(queue));
}

int JovQueue_empty(JovQueue *queue)
{
    return JovList_empty(listOf(queue));
}

JovListNode *JovQueue_getFirst(JovQueue *queue)
{
    return JovList_getFirst(listOf(queue));
}

JovListNode *JovQueue_getLast(JovQueue *queue)
{
    return JovList_getLast(listOf(queue));
}

JovListNode *JovQueue_getNext(JovQueue *queue, JovListNode *node)
{
    return JovList_getNext(listOf(queue), node);
}

void *JovQueue_getValue(JovListNode *node)
{
    return JovList_getValue(node);
}

int JovQueue_apply(JovQueue *queue, JovListApplyFunc function)
{
    return JovList_apply(listOf(queue), function);
}

int JovQueue_remove(JovQueue *queue, JovListNode *node)
{
    return JovList_remove(listOf(queue), node);
}

JovListNode *JovQueue_push(JovQueue *queue, void *value)
{
    return JovList_append(listOf(queue), value);
}

// Doesn't wait: an empty queue gives null. With several consumers, null is possible even right
// after a successful JovQueue_waitAvailable, as another thread may have taken the value. A
// reference taken by push passes to the caller.
void *JovQueue_pop(JovQueue *queue)
{
    return JovList_fetchFirst(listOf(queue));
}

void *JovQueue_peek(JovQueue *queue)
{
    return JovList_peekFirst(listOf(queue));
}

uint64_t JovQueue_forEach(JovQueue *queue, JovQueueForEachFunc function, void *data)
{
    if (queue == nullptr) {
        return 0;
    }
    if (function == nullptr) {
        return JovList_forEach(queue->list, nullptr, nullptr);
    }
    // The walk can live on the stack because JovList_forEach finishes before this function
    // returns. It holds the queue without a reference, so the retain below covers the whole loop.
    QueueWalk walk{queue, function, data};
    JovQueue_retain(queue);
    uint64_t counted = JovList_forEach(queue->list, queueStep, &walk);
    JovQueue_release(queue);
    return counted;
}

int JovQueue_setElementReleaseFunc(JovQueue *queue, JovQueueElementReleaseFunc callback, void *data)
{
    if (queue == nullptr) {
        return -1;
    }
    queue->release = callback;
    queue->releaseData = data;
    // A null callback also removes queueRelease from the list. The list stores one callback, not
    // one per node, so values already queued go to the new one as well.
    return JovList_setElementReleaseFunc(queue->list, callback != nullptr ? queueRelease : nullptr,
                                         callback != nullptr ? queue : nullptr);
}
