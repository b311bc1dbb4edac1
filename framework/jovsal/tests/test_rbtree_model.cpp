/*
 * test_rbtree_model.cpp -- JovRBTree against std::map: random put, find,
 * findnext, findprevious and remove with the red-black invariants checked
 * after the steps; then the nearest-key, prefix and walk rules as tables.
 */
#include "jovsal.h"
#include "rbtree_internal.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs JovRBTree and a std::map through the same random operations and compares them after each
// step, once with byte keys and once with 64-bit numbers. The internal validator checks the tree's
// structure along the way, since a badly balanced tree could still answer correctly. Smaller tests
// with fixed keys then pin down nearest keys, longest prefixes, value storage, removal and walk
// order. This helper and valueOf copy a node's key and value out, so that they can be compared
// with the model.
std::string keyOf(JovRBTreeNode *node)
{
    int32_t length = 0;
    const char *bytes = static_cast<const char *>(JovRBTree_key(node, &length));
    return bytes != nullptr ? std::string(bytes, static_cast<size_t>(length)) : std::string("<null>");
}

// Gives -1 when there is no value or its size is not that of an int. The model stores step numbers
// from 0 up, so -1 never equals a stored one.
int valueOf(JovRBTreeNode *node)
{
    int32_t length = 0;
    const void *bytes = JovRBTree_value(node, &length);
    int v = -1;
    if (bytes != nullptr && length == sizeof v) {
        memcpy(&v, bytes, sizeof v);
    }
    return v;
}

// A negative result means a broken invariant, described in the buffer. ASSERT leaves only this
// helper, so a caller that wants to stop has to check HasFatalFailure itself.
void expectValid(JovRBTree *tree, int step)
{
    char why[128] = "";
    ASSERT_GE(jovrbtree_validate(tree, why, sizeof why), 0) << "after step " << step << ": " << why;
}

TEST(RBTree, ModelAgainstStdMap)
{
    JovRBTree *tree = JovRBTree_create();
    // The fixed seed repeats the same sequence on each run, so a step number in a failure message
    // can be reached again.
    ASSERT_NE(tree, nullptr);
    std::map<std::string, int> model;
    std::mt19937 random(4242);
    /* Keys of 1 to 3 letters from a small alphabet, so that hits, misses,
     * prefixes and neighbours all happen often. */
    auto randomKey = [&random]() {
        std::string key;
        // With 12 letters there are 12 + 144 + 1728 = 1884 possible keys, so 100,000 steps return
        // to each of them many times.
        int n = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < n; ++i) {
            key += static_cast<char>('a' + random() % 12);
        }
        return key;
    };
    const int steps = 100000;
    for (int step = 0; step < steps; ++step) {
        std::string key = randomKey();
        // Out of ten values, 0 to 3 put, 4 and 5 find, 6 looks for the next key, 7 for the
        // previous one, 8 and 9 remove.
        int op = static_cast<int>(random() % 10);
        if (op < 4) {
            int inserted = -1;
            // Put passes the length while the find below passes -1 and a terminated text; both
            // have to lead to the same key.
            JovRBTreeNode *node = JovRBTree_put(tree, key.data(), static_cast<int32_t>(key.size()), &inserted);
            ASSERT_NE(node, nullptr);
            // Has to be compared before the model is updated below, or the key would already be
            // present in it.
            EXPECT_EQ(inserted, model.count(key) == 0 ? 1 : 0) << key;
            ASSERT_EQ(keyOf(node), key);
            ASSERT_EQ(JovRBTree_setValue(tree, node, &step, sizeof step), 0);
            model[key] = step;
        } else if (op < 6) {
            JovRBTreeNode *node = JovRBTree_find(tree, key.c_str(), -1);
            auto it = model.find(key);
            ASSERT_EQ(node != nullptr, it != model.end()) << key;
            if (node != nullptr) {
                ASSERT_EQ(valueOf(node), it->second);
            }
        } else if (op < 7) {
            int exact = -1;
            JovRBTreeNode *node = JovRBTree_findnext(tree, key.c_str(), -1, &exact);
            // The next key is the smallest one not below the text, which is what lower_bound
            // gives; exact tells whether it is the text itself.
            auto it = model.lower_bound(key);
            ASSERT_EQ(node != nullptr, it != model.end()) << key;
            if (node != nullptr) {
                ASSERT_EQ(keyOf(node), it->first);
                ASSERT_EQ(exact, it->first == key ? 1 : 0);
            }
        } else if (op < 8) {
            int exact = -1;
            JovRBTreeNode *node = JovRBTree_findprevious(tree, key.c_str(), -1, &exact);
            // The previous key is the largest one not above the text. upper_bound lands one past
            // it, so the iterator steps back, unless it is at the beginning and no such key
            // exists.
            auto it = model.upper_bound(key);
            bool any = it != model.begin();
            ASSERT_EQ(node != nullptr, any) << key;
            if (any) {
                --it;
                ASSERT_EQ(keyOf(node), it->first);
                ASSERT_EQ(exact, it->first == key ? 1 : 0);
            }
        } else {
            // Looked up afresh each time: a removal can move another entry into a node, so node
            // pointers are not kept from step to step.
            JovRBTreeNode *node = JovRBTree_find(tree, key.data(), static_cast<int32_t>(key.size()));
            ASSERT_EQ(node != nullptr, model.count(key) == 1);
            if (node != nullptr) {
                ASSERT_EQ(JovRBTree_remove(tree, node), 1);
                model.erase(key);
            }
        }
        ASSERT_EQ(JovRBTree_getSize(tree), model.size());
        expectValid(tree, step);
        // Without this the loop would go on after a failed validation, working on a broken tree.
        if (HasFatalFailure()) {
            return;
        }
    }
    /* Both walks see every key once, in order. */
    std::vector<std::string> forward, backward;
    for (JovRBTreeNode *n = JovRBTree_getFirst(tree); n != nullptr; n = JovRBTree_getNext(tree, n)) {
        forward.push_back(keyOf(n));
    }
    std::vector<std::string> want;
    for (auto &entry : model) {
        want.push_back(entry.first);
    }
    EXPECT_EQ(forward, want);
    // The last node is found by walking forward to the end; from there getPrevious leads back.
    JovRBTreeNode *last = JovRBTree_getFirst(tree);
    while (JovRBTree_getNext(tree, last) != nullptr) {
        last = JovRBTree_getNext(tree, last);
    }
    for (JovRBTreeNode *n = last; n != nullptr; n = JovRBTree_getPrevious(tree, n)) {
        // Inserting at the front turns the descending walk into ascending order, so it can be
        // compared with the same list.
        backward.insert(backward.begin(), keyOf(n));
    }
    EXPECT_EQ(backward, want);
    // Only the number of nodes is checked here; NumericOrderAndPostOrder checks the order.
    size_t postCount = 0;
    for (JovRBTreeNode *n = JovRBTree_getFirstLRN(tree); n != nullptr; n = JovRBTree_getNextLRN(tree, n)) {
        postCount++;
    }
    EXPECT_EQ(postCount, model.size());
    EXPECT_EQ(JovRBTree_reset(tree), 0);
    EXPECT_EQ(JovRBTree_isEmpty(tree), 1);
    expectValid(tree, steps);
    JovRBTree_release(tree);
}

TEST(RBTree, NumericModel)
{
    JovRBTree *tree = JovRBTree_createNum();
    std::map<uint64_t, bool> model;
    std::mt19937_64 random(99);
    for (int step = 0; step < 20000; ++step) {
        /* Small numbers collide; the top ones test unsigned order. */
        uint64_t key = random() % 2 ? random() % 500 : UINT64_MAX - random() % 500;
        // Half of the steps put, a quarter look for neighbours and a quarter remove.
        switch (random() % 4) {
        case 0:
        case 1: {
            int inserted;
            ASSERT_NE(JovRBTree_putNum(tree, key, &inserted), nullptr);
            EXPECT_EQ(inserted, model.count(key) ? 0 : 1);
            model[key] = true;
            break;
        }
        case 2: {
            int exact;
            JovRBTreeNode *node = JovRBTree_findnextNum(tree, key, &exact);
            auto it = model.lower_bound(key);
            ASSERT_EQ(node != nullptr, it != model.end());
            if (node) {
                ASSERT_EQ(JovRBTree_keyNum(node), it->first);
            }
            node = JovRBTree_findpreviousNum(tree, key, &exact);
            auto up = model.upper_bound(key);
            ASSERT_EQ(node != nullptr, up != model.begin());
            if (node) {
                ASSERT_EQ(JovRBTree_keyNum(node), std::prev(up)->first);
            }
            break;
        }
        default: {
            JovRBTreeNode *node = JovRBTree_findNum(tree, key);
            ASSERT_EQ(node != nullptr, model.count(key) == 1);
            if (node) {
                JovRBTree_remove(tree, node);
                model.erase(key);
            }
        }
        }
        // Validates 1000 times instead of 20,000, so a reported step may be up to 19 steps after
        // the one that did the damage.
        if (step % 20 == 0) {
            expectValid(tree, step);
        }
    }
    JovRBTree_release(tree);
}

TEST(RBTree, NearestKeys)
{
    JovRBTree *tree = JovRBTree_create();
    for (const char *k : {"b", "d", "f"}) {
        // The inserted flag may be null when the caller does not need it.
        JovRBTree_put(tree, k, -1, nullptr);
    }
    int exact = -1;
    // "c" lies between two keys, so next gives "d" and previous gives "b", both with exact 0.
    // Beyond either end, as with "g" and "a", the result is null.
    JovRBTreeNode *node = JovRBTree_findnext(tree, "c", -1, &exact);
    EXPECT_EQ(keyOf(node), "d");
    EXPECT_EQ(exact, 0);
    node = JovRBTree_findnext(tree, "d", -1, &exact);
    EXPECT_EQ(keyOf(node), "d");
    EXPECT_EQ(exact, 1);
    EXPECT_EQ(JovRBTree_findnext(tree, "g", -1, &exact), nullptr);
    node = JovRBTree_findprevious(tree, "c", -1, &exact);
    EXPECT_EQ(keyOf(node), "b");
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(JovRBTree_findprevious(tree, "a", -1, &exact), nullptr);
    JovRBTree_release(tree);
}

TEST(RBTree, FindMatchGivesTheLongestPrefix)
{
    JovRBTree *tree = JovRBTree_create();
    for (const char *k : {"a", "ab", "abd", "x"}) {
        JovRBTree_put(tree, k, -1, nullptr);
    }
    const struct {
        const char *text;
        const char *match; /* null: no key is a prefix */
    } rows[] = {
        {"abc", "ab"},
        {"ac", "a"},
        {"abz", "ab"},   /* abd is the nearest key below, but ab is the prefix */
        {"abdomen", "abd"},
        {"a", "a"},
        {"b", nullptr},  /* the nearest key below is abd, which differs at once */
        {"w", nullptr},
        {"xyz", "x"},
        {"", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // Starts as a non-null pointer, so the null check below shows that findmatch clears it
        // when no key matches.
        const char *stop = row.text;
        JovRBTreeNode *node = JovRBTree_findmatch(tree, row.text, -1, &stop);
        if (row.match == nullptr) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(stop, nullptr);
        } else {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(keyOf(node), row.match);
            // The pointer leads into the caller's own text, just past the matched part: for "abc"
            // and key "ab" it is text + 2, at the "c".
            EXPECT_EQ(stop, row.text + strlen(row.match));
        }
    }
    /* Keys a and ab only, as a reader of the two-key case expects. */
    JovRBTree *two = JovRBTree_create();
    JovRBTree_put(two, "a", -1, nullptr);
    JovRBTree_put(two, "ab", -1, nullptr);
    const char *stop;
    EXPECT_EQ(keyOf(JovRBTree_findmatch(two, "abc", -1, &stop)), "ab");
    EXPECT_EQ(keyOf(JovRBTree_findmatch(two, "ac", -1, &stop)), "a");
    EXPECT_EQ(JovRBTree_findmatch(two, "b", -1, &stop), nullptr);
    /* A bounded text: only its first two bytes count. */
    EXPECT_EQ(keyOf(JovRBTree_findmatch(two, "abc", 2, &stop)), "ab");
    JovRBTree_release(two);
    JovRBTree_release(tree);
}

TEST(RBTree, KeysValuesAndRemoval)
{
    JovRBTree *tree = JovRBTree_create();
    int inserted = -1;
    JovRBTreeNode *a = JovRBTree_put(tree, "key", -1, &inserted);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(JovRBTree_put(tree, "key", -1, &inserted), a);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(JovRBTree_put(tree, "key", 3, &inserted), a); /* bytes and text are one key */
    EXPECT_EQ(JovRBTree_getSize(tree), 1u);

    int32_t length = -1;
    // A freshly inserted node has no value, and put alone does not give it one.
    EXPECT_EQ(JovRBTree_value(a, &length), nullptr);
    EXPECT_EQ(JovRBTree_setValue(tree, a, "text", -1), 0);
    EXPECT_STREQ(static_cast<const char *>(JovRBTree_value(a, &length)), "text");
    // The length leaves out the terminating NUL, though the value can be read as a C string.
    EXPECT_EQ(length, 4);
    int marker;
    // Length 0 stores the pointer itself and copies nothing, so what it points to must live as
    // long as it is used. The marker's content is never read.
    EXPECT_EQ(JovRBTree_setValue(nullptr, a, &marker, 0), 0);
    EXPECT_EQ(JovRBTree_value(a, &length), &marker);
    EXPECT_EQ(JovRBTree_setValue(tree, nullptr, "x", -1), -1);

    /* Removing the root of three: the node passed in now holds the
     * successor's entry. */
    JovRBTree *three = JovRBTree_create();
    JovRBTreeNode *one = JovRBTree_put(three, "1", -1, nullptr);
    JovRBTreeNode *two = JovRBTree_put(three, "2", -1, nullptr);
    JovRBTree_put(three, "3", -1, nullptr);
    JovRBTree_setValue(three, two, "two", -1);
    EXPECT_EQ(JovRBTree_getFirstLRN(three), one);
    // The node "2" has two children, so the entry of its successor "3" moves into it and the
    // pointer stays valid with another key. Code that keeps node pointers across a removal must
    // expect this.
    EXPECT_EQ(JovRBTree_remove(three, two), 1);
    EXPECT_EQ(keyOf(two), "3");
    // The value moves along with the key: "3" never had one, so "two" is gone as well.
    EXPECT_EQ(JovRBTree_value(two, nullptr), nullptr);
    EXPECT_EQ(keyOf(JovRBTree_getFirst(three)), "1");
    EXPECT_EQ(keyOf(JovRBTree_getNext(three, JovRBTree_getFirst(three))), "3");
    expectValid(three, 0);
    EXPECT_EQ(JovRBTree_remove(three, nullptr), 0);
    EXPECT_EQ(JovRBTree_remove(nullptr, two), 0);
    JovRBTree_release(three);
    JovRBTree_release(tree);

    EXPECT_EQ(JovRBTree_isEmpty(nullptr), 1);
    EXPECT_EQ(JovRBTree_getFirst(nullptr), nullptr);
    EXPECT_EQ(JovRBTree_find(nullptr, "x", -1), nullptr);
}

TEST(RBTree, NumericOrderAndPostOrder)
{
    JovRBTree *tree = JovRBTree_createNum();
    for (uint64_t k : {UINT64_MAX, uint64_t{2}, uint64_t{1}}) {
        JovRBTree_putNum(tree, k, nullptr);
    }
    std::vector<uint64_t> order;
    for (JovRBTreeNode *n = JovRBTree_getFirst(tree); n; n = JovRBTree_getNext(tree, n)) {
        order.push_back(JovRBTree_keyNum(n));
    }
    // Inserted from largest to smallest, the keys come out ascending, with UINT64_MAX last because
    // the order is unsigned.
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, UINT64_MAX}));
    JovRBTree_release(tree);

    tree = JovRBTree_createNum();
    for (uint64_t k : {1, 2, 3}) {
        JovRBTree_putNum(tree, k, nullptr);
    }
    order.clear();
    for (JovRBTreeNode *n = JovRBTree_getFirstLRN(tree); n; n = JovRBTree_getNextLRN(tree, n)) {
        order.push_back(JovRBTree_keyNum(n));
    }
    // The root is 2 with children 1 and 3; this walk visits both children before their parent,
    // hence 1, 3, 2.
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 3, 2}));
    /* A value tree ignores numbers and the other way round. */
    EXPECT_EQ(JovRBTree_put(tree, "x", -1, nullptr), nullptr);
    JovRBTree *values = JovRBTree_create();
    EXPECT_EQ(JovRBTree_putNum(values, 1, nullptr), nullptr);
    JovRBTree_release(values);

    /* Reset releases keys and values and leaves a usable tree. */
    JovRBTree_setValue(tree, JovRBTree_findNum(tree, 2), "payload", -1);
    EXPECT_EQ(JovRBTree_reset(tree), 0);
    EXPECT_EQ(JovRBTree_getSize(tree), 0u);
    // The tree is still a numeric one after the reset and takes number keys at once.
    EXPECT_NE(JovRBTree_putNum(tree, 5, nullptr), nullptr);
    EXPECT_EQ(JovRBTree_getSize(tree), 1u);
    JovRBTree_release(tree);
}

} // namespace
