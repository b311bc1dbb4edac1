/*
 * test_graph_walk.cpp -- graph edges and removal, and the topological walk:
 * nodes become ready only after all their parents were handed back, nodes
 * on a cycle never do.
 */
#include "jovsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds the string from the reported length instead of looking for a NUL. A node without a key
// reads as "<null>".
std::string nameOf(JovGraphNode *node)
{
    int32_t length = 0;
    const char *key = static_cast<const char *>(JovGraph_key(node, &length));
    return key != nullptr ? std::string(key, static_cast<size_t>(length)) : "<null>";
}

// Adds a node with no value. The -1 stands in for a key length, and nameOf reads the whole name
// back.
JovGraphNode *node(JovGraph *graph, const char *name)
{
    return JovGraph_put(graph, name, -1, nullptr);
}

// Keeps the list's order and its repeats, so the tests can compare edge order and double edges
// directly.
std::vector<std::string> names(JovList *list)
{
    std::vector<std::string> out;
    for (JovListNode *n = JovList_getFirst(list); n != nullptr; n = JovList_getNext(list, n)) {
        out.push_back(nameOf(static_cast<JovGraphNode *>(JovList_getValue(n))));
    }
    return out;
}

// The second argument of getNext hands a finished node back before the next ready one is taken.
// Passing null only takes, so a node's children stay blocked until the node itself is returned.
TEST(Graph, DiamondWalk)
{
    JovGraph *graph = JovGraph_create();
    JovGraphNode *a = node(graph, "a"), *b = node(graph, "b"), *c = node(graph, "c"), *d = node(graph, "d");
    ASSERT_EQ(JovGraph_connect(graph, a, b), 0);
    ASSERT_EQ(JovGraph_connect(graph, a, c), 0);
    ASSERT_EQ(JovGraph_connect(graph, b, d), 0);
    ASSERT_EQ(JovGraph_connect(graph, c, d), 0);

    JovGraphIterator *it = JovGraphIterator_create(graph);
    ASSERT_NE(it, nullptr);
    // Only a has no parents, so it alone is ready at the start.
    EXPECT_EQ(JovGraphIterator_available(it), 1u);
    EXPECT_EQ(JovGraphIterator_getNext(it, nullptr), a);
    EXPECT_EQ(JovGraphIterator_getNext(it, nullptr), nullptr); /* a not handed back yet */
    EXPECT_EQ(JovGraphIterator_getNext(it, a), b);             /* in the order of a's edges */
    // Handing a back made b and c ready together; b was given out by the same call, which leaves
    // c.
    EXPECT_EQ(JovGraphIterator_available(it), 1u);
    EXPECT_EQ(JovGraphIterator_getNext(it, nullptr), c);
    EXPECT_EQ(JovGraphIterator_getNext(it, b), nullptr);       /* d still waits for c */
    EXPECT_EQ(JovGraphIterator_getNext(it, c), d);
    EXPECT_EQ(JovGraphIterator_getNext(it, d), nullptr);

    /* A restart walks the same way again. */
    EXPECT_EQ(JovGraphIterator_restart(it), it);
    std::vector<std::string> order;
    // Each step hands back the node just received. Handing back b frees nothing, but c is still
    // waiting; handing back c then frees d.
    for (JovGraphNode *n = JovGraphIterator_getNext(it, nullptr); n != nullptr; n = JovGraphIterator_getNext(it, n)) {
        order.push_back(nameOf(n));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    JovGraphIterator_release(it);
    JovGraph_release(graph);
}

// Each node has the other as its parent, so the walk has no place to start and ends at once.
TEST(Graph, CycleNeverBecomesReady)
{
    JovGraph *graph = JovGraph_create();
    JovGraphNode *a = node(graph, "a"), *b = node(graph, "b");
    JovGraph_connect(graph, a, b);
    JovGraph_connect(graph, b, a);
    JovGraphIterator *it = JovGraphIterator_create(graph);
    EXPECT_EQ(JovGraphIterator_available(it), 0u);
    EXPECT_EQ(JovGraphIterator_getNext(it, nullptr), nullptr);
    JovGraphIterator_release(it);

    /* A lone node is a root even beside a cycle. */
    JovGraphNode *lone = node(graph, "lone");
    // A new iterator is made after the node is added, so that its starting set is worked out with
    // lone in the graph.
    it = JovGraphIterator_create(graph);
    EXPECT_EQ(JovGraphIterator_getNext(it, nullptr), lone);
    EXPECT_EQ(JovGraphIterator_getNext(it, lone), nullptr);
    JovGraphIterator_release(it);
    JovGraph_release(graph);
}

TEST(Graph, DoubleEdgesCountTwice)
{
    JovGraph *graph = JovGraph_create();
    JovGraphNode *a = node(graph, "a"), *b = node(graph, "b");
    JovGraph_connect(graph, a, b);
    JovGraph_connect(graph, a, b);
    // Each connect adds its own entry on both sides, so a repeated edge is listed twice and not
    // merged.
    EXPECT_EQ(names(JovGraph_getChildren(graph, a)), (std::vector<std::string>{"b", "b"}));
    EXPECT_EQ(names(JovGraph_getParents(graph, b)), (std::vector<std::string>{"a", "a"}));
    JovGraphIterator *it = JovGraphIterator_create(graph);
    EXPECT_EQ(JovGraphIterator_getNext(it, nullptr), a);
    EXPECT_EQ(JovGraphIterator_getNext(it, a), b); /* both edges counted when a came back */
    EXPECT_EQ(JovGraphIterator_getNext(it, b), nullptr);
    JovGraphIterator_release(it);
    // One call removes both parallel edges, from the child list and the parent list alike.
    // Repeating it with no edge left still returns 0; only the null graph gives -1.
    EXPECT_EQ(JovGraph_disconnect(graph, a, b), 0);
    EXPECT_EQ(JovList_getSize(JovGraph_getChildren(graph, a)), 0u);
    EXPECT_EQ(JovList_getSize(JovGraph_getParents(graph, b)), 0u);
    EXPECT_EQ(JovGraph_disconnect(graph, a, b), 0);
    EXPECT_EQ(JovGraph_disconnect(nullptr, a, b), -1);
    JovGraph_release(graph);
}

// Shared with the callback below, which ignores its data pointer, so a test must clear it before
// use.
std::vector<std::string> releasedNodes;
// Reads the key during the release call, so the graph must keep a node's key valid until its
// callback returns.
void recordNode(JovGraphNode *node, void *)
{
    releasedNodes.push_back(nameOf(node));
}

TEST(Graph, RemovingANodeDropsItsEdgesBothWays)
{
    releasedNodes.clear();
    JovGraph *graph = JovGraph_create();
    ASSERT_EQ(JovGraph_setElementReleaseFunc(graph, recordNode, nullptr), 0);
    JovGraphNode *a = node(graph, "a"), *b = node(graph, "b"), *c = node(graph, "c");
    JovGraph_connect(graph, a, b);
    JovGraph_connect(graph, b, c);
    JovGraph_connect(graph, b, b); /* a self-loop goes with the node */
    JovGraph_connect(graph, a, c);
    EXPECT_EQ(JovGraph_getSize(graph), 3u);
    // Removing b takes a->b, b->c and the self-loop with it and leaves a->c. The callback must run
    // once for b, although the loop lists it as its own parent and child.
    EXPECT_EQ(JovGraph_remove(graph, b), 0);
    EXPECT_EQ(releasedNodes, (std::vector<std::string>{"b"}));
    EXPECT_EQ(JovGraph_getSize(graph), 2u);
    EXPECT_EQ(names(JovGraph_getChildren(graph, a)), (std::vector<std::string>{"c"}));
    EXPECT_EQ(names(JovGraph_getParents(graph, c)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(JovGraph_find(graph, "b", -1), nullptr);
    EXPECT_EQ(JovGraph_contain(graph, "a", -1), 1);

    // Only the address is compared; the variable is never read.
    int payload;
    JovGraphNode *d = node(graph, "d");
    JovGraph_setValue(graph, d, &payload, 0);
    // Removal by key returns the stored value, so the second call, which finds no node, returns
    // null.
    EXPECT_EQ(JovGraph_removekey(graph, "d", -1), &payload);
    EXPECT_EQ(JovGraph_removekey(graph, "d", -1), nullptr);

    /* Connecting null nodes does nothing; a null graph fails. */
    EXPECT_EQ(JovGraph_connect(graph, a, nullptr), 0);
    EXPECT_EQ(JovGraph_connect(nullptr, a, c), -1);
    EXPECT_EQ(JovGraph_getChildren(graph, c), nullptr); /* c has no outgoing edge yet */
    JovGraph_release(graph);
    ASSERT_EQ(releasedNodes.size(), 4u); /* the rest go with the graph, in bucket order */
    // The first two entries are fixed by the explicit removals of b and d. Only the last two are
    // sorted, since the order in which the graph drops them is not part of the test.
    std::sort(releasedNodes.begin() + 2, releasedNodes.end());
    EXPECT_EQ(releasedNodes, (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST(Graph, ShortcutsAndEmptyGraphs)
{
    JovGraph *graph = JovGraph_create();
    // An empty graph yields no iterator at all, just like a null graph.
    EXPECT_EQ(JovGraphIterator_create(graph), nullptr);
    EXPECT_EQ(JovGraphIterator_create(nullptr), nullptr);
    EXPECT_EQ(JovGraph_getFirst(graph), nullptr);
    int x, y;
    // The integer key and the string key below live in the same graph, which is why the loop
    // further down counts 2.
    EXPECT_NE(JovGraph_putIV(graph, 7, &x), nullptr);
    EXPECT_EQ(JovGraph_getIV(graph, 7), &x);
    EXPECT_NE(JovGraph_putstr(graph, "layer", &y), nullptr);
    EXPECT_EQ(JovGraph_getstr(graph, "layer"), &y);
    EXPECT_EQ(JovGraph_lock(graph), 0);
    EXPECT_EQ(JovGraph_unlock(graph), 0);
    int count = 0;
    for (JovGraphNode *n = JovGraph_getFirst(graph); n != nullptr; n = JovGraph_getNext(graph, n)) {
        count++;
    }
    EXPECT_EQ(count, 2);
    /* The iterator keeps the graph alive. */
    JovGraphIterator *it = JovGraphIterator_create(graph);
    // The graph is released before its iterator on purpose: the next call must still reach its
    // nodes.
    JovGraph_release(graph);
    // Neither node has edges, so either may come first and the check only asks for a node.
    EXPECT_NE(JovGraphIterator_getNext(it, nullptr), nullptr);
    JovGraphIterator_release(it);
}

} // namespace
