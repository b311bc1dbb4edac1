// Lists and queues on one thread: insertion places, indexing from either
// end, node moves, removal with the release callback and the value class,
// filterOut, forEach removing the current node, toArray sorting a copy, the
// plain-mode waits and the queue facade.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs a small integer straight into the pointer-sized value slot, so the tests can store letters
// and numbers without allocating. These pointers are only compared or cast back, never
// dereferenced here.
void *V(intptr_t i)
{
    return reinterpret_cast<void *>(i);
}

// Spells the list as a string, one character per value, and checks the links on the way: the
// forward walk appends, the backward walk inserts at the front, so both give the same text only if
// next and previous links agree. The stored size must match as well. Use it only on lists whose
// values are characters.
std::string contents(JovList *list)
{
    std::string s;
    for (JovListNode *n = JovList_getFirst(list); n != nullptr; n = JovList_getNext(list, n)) {
        s += static_cast<char>(reinterpret_cast<intptr_t>(JovList_getValue(n)));
    }
    // The backward walk must agree.
    std::string back;
    for (JovListNode *n = JovList_getLast(list); n != nullptr; n = JovList_getPrevious(list, n)) {
        back.insert(back.begin(), static_cast<char>(reinterpret_cast<intptr_t>(JovList_getValue(n))));
    }
    EXPECT_EQ(s, back);
    EXPECT_EQ(JovList_getSize(list), s.size());
    return s;
}

// The caller owns the list and must release it. An empty string gives an empty list.
JovList *make(const char *letters)
{
    JovList *list = JovList_create();
    for (const char *p = letters; *p; p++) {
        JovList_append(list, V(*p));
    }
    return list;
}

// Shared by the release callbacks of one test and kept between calls, so a test has to clear it
// before it starts counting.
std::vector<intptr_t> releasedValues;

void recordRelease(JovList *, void *value, void *)
{
    releasedValues.push_back(reinterpret_cast<intptr_t>(value));
}

} // namespace

TEST(List, InsertionPlaces)
{
    struct Row {
        const char *start;
        int op; // 0 insertAfter(null), 1 insertBefore(null), 2 prepend, 3 append, 4 insertAfter(first), 5 insertBefore(last)
        const char *expected;
    } rows[] = {
        {"ab", 0, "vab"}, {"ab", 1, "abv"}, {"ab", 2, "vab"}, {"ab", 3, "abv"},
        {"ab", 4, "avb"}, {"ab", 5, "avb"}, {"", 0, "v"},     {"", 1, "v"},
    };
    // Each row works on a fresh list. A null reference node selects an end: insertAfter puts the
    // value at the head (ab becomes vab), insertBefore at the tail (abv). On an empty list both
    // give v.
    for (const Row &r : rows) {
        JovList *list = make(r.start);
        JovListNode *node = nullptr;
        switch (r.op) {
        case 0: node = JovList_insertAfter(list, V('v'), nullptr); break;
        case 1: node = JovList_insertBefore(list, V('v'), nullptr); break;
        case 2: node = JovList_prepend(list, V('v')); break;
        case 3: node = JovList_append(list, V('v')); break;
        case 4: node = JovList_insertAfter(list, V('v'), JovList_getFirst(list)); break;
        case 5: node = JovList_insertBefore(list, V('v'), JovList_getLast(list)); break;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(contents(list), r.expected) << r.start << " op " << r.op;
        JovList_release(list);
    }
    // A null list is answered with null, not with a node.
    EXPECT_EQ(JovList_append(nullptr, V(1)), nullptr);
}

TEST(List, GetFromEitherEnd)
{
    JovList *list = make("abcde");
    for (uint64_t i = 0; i < 5; i++) {
        EXPECT_EQ(JovList_getValue(JovList_get(list, i)), V('a' + static_cast<intptr_t>(i)));
    }
    // The index equals the size here, the first one out of range.
    EXPECT_EQ(JovList_get(list, 5), nullptr);
    EXPECT_EQ(JovList_peekFirst(list), V('a'));
    EXPECT_EQ(JovList_peekLast(list), V('e'));
    EXPECT_EQ(JovList_peek(list, JovList_get(list, 3)), V('d'));
    JovList_release(list);
    JovList *one = make("x");
    EXPECT_EQ(JovList_getValue(JovList_get(one, 0)), V('x'));
    JovList_release(one);
}

TEST(List, NodeMoves)
{
    JovList *list = make("abcd");
    // These two node pointers are used through all the moves below, which must relink the same
    // node rather than allocate a new one.
    JovListNode *a = JovList_getFirst(list);
    JovListNode *d = JovList_getLast(list);
    EXPECT_EQ(JovList_moveLast(list, a), a);
    EXPECT_EQ(contents(list), "bcda");
    EXPECT_EQ(JovList_moveFirst(list, d), d);
    EXPECT_EQ(contents(list), "dbca");
    EXPECT_EQ(JovList_moveAfter(list, d, a), d);
    EXPECT_EQ(contents(list), "bcad");
    EXPECT_EQ(JovList_moveBefore(list, a, JovList_getFirst(list)), a);
    EXPECT_EQ(contents(list), "abcd");
    // A node cannot be placed relative to itself. The order must survive the refusal, which the
    // contents check after the next detach confirms.
    EXPECT_EQ(JovList_moveAfter(list, a, a), nullptr);

    JovListNode *detached = JovList_detach(list, JovList_get(list, 1));
    EXPECT_EQ(contents(list), "acd");
    EXPECT_EQ(JovList_getValue(detached), V('b'));
    EXPECT_EQ(JovList_attachBefore(list, detached, nullptr), detached);
    EXPECT_EQ(contents(list), "acdb");
    // Detaches a and b from acdb, then attaches them at swapped ends, so cd becomes bcda.
    JovListNode *first = JovList_detachFirst(list);
    JovListNode *last = JovList_detachLast(list);
    EXPECT_EQ(contents(list), "cd");
    EXPECT_EQ(JovList_attachFirst(list, last), last);
    EXPECT_EQ(JovList_attachLast(list, first), first);
    EXPECT_EQ(contents(list), "bcda");
    JovListNode *c = JovList_get(list, 1);
    JovList_detach(list, c);
    EXPECT_EQ(JovList_attachAfter(list, c, nullptr), c); // null other: the head
    EXPECT_EQ(contents(list), "cbda");
    EXPECT_EQ(JovList_detach(list, nullptr), nullptr);
    JovList_release(list);
}

TEST(List, RemovalAndCallbacks)
{
    JovList *list = make("abacad");
    releasedValues.clear();
    JovList_setElementReleaseFunc(list, recordRelease, nullptr);
    // The callback runs once per removed value, so three entries are recorded here. The two
    // removals below add b and d, making the five that are checked after the fetch.
    EXPECT_EQ(JovList_filterOut(list, V('a')), 3u);
    EXPECT_EQ(contents(list), "bcd");
    EXPECT_EQ(releasedValues, (std::vector<intptr_t>{'a', 'a', 'a'}));
    EXPECT_EQ(JovList_removeFirst(list), 0);
    EXPECT_EQ(JovList_removeLast(list), 0);
    EXPECT_EQ(contents(list), "c");
    EXPECT_EQ(JovList_fetchFirst(list), V('c')); // no callback
    EXPECT_EQ(releasedValues.size(), 5u);
    EXPECT_EQ(JovList_fetchFirst(list), nullptr);
    EXPECT_EQ(JovList_removeFirst(list), -1);
    EXPECT_EQ(JovList_remove(list, nullptr), -1);

    JovList_append(list, V('x'));
    JovList_append(list, V('y'));
    // Replacing a value releases the old one, x, through the callback while the list keeps its
    // length.
    JovListNode *node = JovList_setValue(list, JovList_getFirst(list), V('z'));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(releasedValues.back(), 'x');
    EXPECT_EQ(contents(list), "zy");
    EXPECT_EQ(JovList_empty(list), 0);
    EXPECT_EQ(releasedValues.back(), 'y');
    EXPECT_EQ(contents(list), "");
    JovList_release(list);
}

TEST(List, ValueClassOwnsObjects)
{
    JovList *list = JovList_create();
    JovClassPrototype *valueClass = JovValue_prototype();
    // The class can be set only while the list has no nodes. Setting the same class again
    // succeeds; a different class or null is refused.
    EXPECT_EQ(JovList_setType(list, valueClass), 0);
    EXPECT_EQ(JovList_setType(list, valueClass), 0); // the same again
    EXPECT_EQ(JovList_setType(list, JovArray_prototype()), -1);
    EXPECT_EQ(JovList_setType(list, nullptr), -1);

    JovValue *object = JovValue_create();
    JovList_append(list, object);
    // One reference belongs to the test and one to the list, which took its own on append.
    EXPECT_EQ(JovClassObject_refcount(object), 2);
    JovList_removeFirst(list);
    EXPECT_EQ(JovClassObject_refcount(object), 1);
    JovList_append(list, object);
    EXPECT_EQ(JovList_fetchFirst(list), object); // the reference passes to us
    EXPECT_EQ(JovClassObject_refcount(object), 2);
    // Gives back the reference handed over by the fetch, leaving the count at 1 for the next part.
    JovValue_release(object);

    JovList *other = make("a");
    EXPECT_EQ(JovList_setType(other, valueClass), -1); // has a node already
    JovList_release(other);

    JovList_append(list, object);
    JovList_release(list); // destroy releases the value
    EXPECT_EQ(JovClassObject_refcount(object), 1);
    JovValue_release(object);
}

namespace {

// Removes the very node being visited, so the walk must not depend on that node afterwards. The
// value is read first, since the node must not be used once it is removed.
int removeCurrent(JovList *list, JovListNode *node, void *data)
{
    static_cast<std::string *>(data)->push_back(static_cast<char>(reinterpret_cast<intptr_t>(JovList_getValue(node))));
    JovList_remove(list, node);
    return 0;
}

// Shows the three kinds of answer a walk callback can give: 0 counts the node and goes on, 1 stops
// the walk, and another value such as 5 goes on without counting.
int stopAtC(JovList *, JovListNode *node, void *)
{
    return JovList_getValue(node) == V('c') ? 1 : (JovList_getValue(node) == V('a') ? 5 : 0);
}

std::string applied;

// This callback receives the value alone, with no user data, so the result has to go through a
// global string.
void applyRecord(void *value)
{
    applied.push_back(static_cast<char>(reinterpret_cast<intptr_t>(value)));
}

// The arguments point to array slots, as with qsort, hence the one dereference before the cast.
// Comparing instead of subtracting avoids squeezing a pointer-sized difference into an int.
int byValue(const void *a, const void *b, void *)
{
    intptr_t x = reinterpret_cast<intptr_t>(*static_cast<void *const *>(a));
    intptr_t y = reinterpret_cast<intptr_t>(*static_cast<void *const *>(b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

TEST(List, WalksAndArrays)
{
    JovList *list = make("abcde");
    // Without a callback every node is counted.
    EXPECT_EQ(JovList_forEach(list, nullptr, nullptr), 5u);
    EXPECT_EQ(JovList_forEach(list, stopAtC, nullptr), 1u); // a not counted, b counted, c stops
    applied.clear();
    EXPECT_EQ(JovList_apply(list, applyRecord), 0);
    EXPECT_EQ(applied, "abcde");
    std::string visited;
    EXPECT_EQ(JovList_forEach(list, removeCurrent, &visited), 5u);
    EXPECT_EQ(visited, "abcde");
    EXPECT_EQ(JovList_getSize(list), 0u);
    JovList_release(list);

    list = make("dbeac");
    // The array belongs to the caller and is freed separately from the list.
    void **sorted = JovList_toArray(list, byValue);
    ASSERT_NE(sorted, nullptr);
    std::string s;
    for (int i = 0; i < 5; i++) {
        s.push_back(static_cast<char>(reinterpret_cast<intptr_t>(sorted[i])));
    }
    EXPECT_EQ(s, "abcde");
    EXPECT_EQ(contents(list), "dbeac"); // the list keeps its order
    JovMem_free(sorted);
    void **copy = JovList_toArray(list, nullptr);
    EXPECT_EQ(copy[0], V('d'));
    JovMem_free(copy);
    JovList_empty(list);
    // An empty list yields null, so there is nothing to free.
    EXPECT_EQ(JovList_toArray(list, byValue), nullptr);
    JovList_release(list);
}

TEST(List, PlainModeWaitsAnswerAtOnce)
{
    JovList *list = JovList_create();
    // In plain mode a wait reports whether its condition holds now: 0 if it does, -1 if not. The
    // list is empty, so waiting for empty succeeds and waiting for a value fails.
    EXPECT_EQ(JovList_waitEmpty(list), 0);
    EXPECT_EQ(JovList_waitAvailableFor(list, 1000), -1);
    EXPECT_EQ(JovList_notifyAll(list), -1);
    JovList_append(list, V(1));
    EXPECT_EQ(JovList_waitAvailable(list), 0);
    EXPECT_EQ(JovList_waitEmptyFor(list, 1000), -1);
    // Switching to concurrent mode twice is harmless, and notifyAll now answers 0 instead of -1.
    EXPECT_EQ(JovList_setConcurrent(list), 0);
    EXPECT_EQ(JovList_setConcurrent(list), 0);
    EXPECT_EQ(JovList_notifyAll(list), 0);
    // The value appended above is still present, so this returns without another thread having to
    // add one.
    EXPECT_EQ(JovList_waitAvailable(list), 0);
    // Recycling gives a fresh plain list.
    JovList_removeFirst(list);
    EXPECT_EQ(JovList_recycle(list), list);
    // The -1 shows that recycling dropped the concurrent mode although the pointer stayed the
    // same.
    EXPECT_EQ(JovList_notifyAll(list), -1);
    JovList_release(list);
}

namespace {

std::vector<intptr_t> queueReleased;

// Also checks that the user data given at registration reaches each call.
void queueRecord(JovQueue *, void *value, void *data)
{
    queueReleased.push_back(reinterpret_cast<intptr_t>(value));
    EXPECT_EQ(data, V(77));
}

// Answers 2 for even values, which leaves them uncounted without ending the walk.
int countOdd(JovQueue *, JovListNode *node, void *)
{
    return reinterpret_cast<intptr_t>(JovQueue_getValue(node)) % 2 == 1 ? 0 : 2;
}

} // namespace

TEST(Queue, FirstInFirstOut)
{
    JovQueue *queue = JovQueue_create();
    EXPECT_EQ(JovQueue_pop(queue), nullptr);
    EXPECT_EQ(JovQueue_peek(queue), nullptr);
    EXPECT_TRUE(JovQueue_isEmpty(queue));
    // Counting starts at 1 because V(0) would be a null pointer, the same answer pop gives for an
    // empty queue.
    for (intptr_t i = 1; i <= 5; i++) {
        ASSERT_NE(JovQueue_push(queue, V(i)), nullptr);
    }
    EXPECT_EQ(JovQueue_getSize(queue), 5u);
    EXPECT_EQ(JovQueue_peek(queue), V(1));
    EXPECT_EQ(JovQueue_pop(queue), V(1));
    EXPECT_EQ(JovQueue_forEach(queue, countOdd, nullptr), 2u); // 3 and 5
    EXPECT_EQ(JovQueue_getValue(JovQueue_getNext(queue, JovQueue_getFirst(queue))), V(3));
    EXPECT_EQ(JovQueue_getValue(JovQueue_getLast(queue)), V(5));

    queueReleased.clear();
    JovQueue_setElementReleaseFunc(queue, queueRecord, V(77));
    // Removes 2, the head since 1 was popped; emptying then releases 3, 4 and 5 in queue order.
    JovQueue_remove(queue, JovQueue_getFirst(queue));
    JovQueue_empty(queue);
    EXPECT_EQ(queueReleased, (std::vector<intptr_t>{2, 3, 4, 5}));
    JovQueue_push(queue, V(9));
    // A null function unregisters the callback, so 9 is dropped unrecorded and the count stays at
    // 4.
    JovQueue_setElementReleaseFunc(queue, nullptr, nullptr);
    JovQueue_empty(queue);
    EXPECT_EQ(queueReleased.size(), 4u);

    JovQueue_push(queue, V(1));
    EXPECT_EQ(JovQueue_recycle(queue), queue);
    EXPECT_EQ(JovQueue_getSize(queue), 0u);
    JovQueue_release(queue);
}
