/*
 * graph.cpp -- JovGraph, directed edges kept as lists in the client data of
 * hash-map entries, and JovGraphIterator, a topological walk by Kahn's
 * algorithm with a ready queue and per-node visit counts.
 */
#include "jovsal/graph.h"

#include "jovsal/log.h"
#include "jovsal/mem.h"

// Every node is an entry of the nodes map, and an entry's client data slot holds its Adjacency.
// That slot belongs to the graph: code that stored something else there would cut the node off
// from its edges.
struct JovGraph {
    JovHashmap *nodes;
    // Read at the moment a node is released, so a callback set late also covers nodes that were
    // put in before it.
    JovGraphReleaseFunc release;
    void *releaseData;
};

struct JovGraphIterator {
    JovGraph *graph;
    uint32_t nodeCount;
    // Nodes given out by getNext and not yet reported back as finished.
    uint32_t handedOut;
    // Nodes whose parents are all finished, waiting to be handed out.
    JovQueue *ready;
    JovHashmap *visits; /* node pointer -> parents finished so far */
};

namespace {

/* A node's edges, made on its first edge. */
struct Adjacency {
    // Each edge is stored twice, once here in the parent and once in the child's parents list, so
    // connect, disconnect and remove have to change both sides together.
    JovList *children;
    // The size of this list is the number of finished parents the iterator waits for before the
    // node becomes ready.
    JovList *parents;
};

Adjacency *adjacencyOf(JovGraphNode *node)
{
    return static_cast<Adjacency *>(JovHashmap_getClientdata(node));
}

Adjacency *makeAdjacency(JovGraphNode *node)
{
    Adjacency *adjacency = adjacencyOf(node);
    if (adjacency == nullptr) {
        // Zeroed memory leaves both lists null; makeList fills in just the side an edge needs, so
        // a node that has only children keeps a null parents list.
        adjacency = static_cast<Adjacency *>(JovMem_calloc(1, sizeof(Adjacency)));
        if (adjacency != nullptr) {
            JovHashmap_setClientdata(node, adjacency);
        }
    }
    return adjacency;
}

/* The list in the slot, made when missing; null when it cannot be. */
JovList *makeList(JovList **slot)
{
    if (*slot == nullptr) {
        *slot = JovList_create();
    }
    return *slot;
}

/* The map's element release: the node's lists go, then the caller hears. */
void releaseNode(JovHashmapEntry *entry, void *data)
{
    auto *graph = static_cast<JovGraph *>(data);
    Adjacency *adjacency = adjacencyOf(entry);
    if (adjacency != nullptr) {
        JovList_release(adjacency->children);
        JovList_release(adjacency->parents);
        JovMem_free(adjacency);
        // With the slot cleared, a callback that asks for the node's children or parents gets null
        // instead of a freed list.
        JovHashmap_setClientdata(entry, nullptr);
    }
    if (graph->release != nullptr) {
        graph->release(entry, graph->releaseData);
    }
}

void *graphInit(void *object)
{
    auto *graph = static_cast<JovGraph *>(object);
    graph->nodes = JovHashmap_create();
    if (graph->nodes == nullptr) {
        return nullptr;
    }
    // The graph itself is the callback's data, because releaseNode has to look up the caller's
    // release function in it.
    JovHashmap_setElementReleaseFunc(graph->nodes, releaseNode, graph);
    /* Insertion order makes walks, and the order of the roots, repeatable. */
    if (JovHashmap_link(graph->nodes) != 0) {
        JovHashmap_release(graph->nodes);
        graph->nodes = nullptr;
        return nullptr;
    }
    return object;
}

void graphDestroy(void *object)
{
    auto *graph = static_cast<JovGraph *>(object);
    // Nodes released along with the map go through releaseNode, which still reads the graph's
    // release fields, so those must stay valid until this call returns.
    JovHashmap_release(graph->nodes);
    graph->nodes = nullptr;
}

void *iteratorInit(void *object)
{
    auto *iterator = static_cast<JovGraphIterator *>(object);
    iterator->ready = JovQueue_create();
    iterator->visits = JovHashmap_create();
    if (iterator->ready == nullptr || iterator->visits == nullptr) {
        JovQueue_release(iterator->ready);
        JovHashmap_release(iterator->visits);
        return nullptr;
    }
    return object;
}

void iteratorDestroy(void *object)
{
    auto *iterator = static_cast<JovGraphIterator *>(object);
    JovQueue_release(iterator->ready);
    JovHashmap_release(iterator->visits);
    // Gives back the reference taken in JovGraphIterator_create, which kept the graph alive for
    // the walk.
    JovGraph_release(iterator->graph);
    iterator->ready = nullptr;
    iterator->visits = nullptr;
    iterator->graph = nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGraph, "JovGraph", sizeof(JovGraph), graphInit, graphDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovGraphIterator, "JovGraphIterator", sizeof(JovGraphIterator), iteratorInit,
                    iteratorDestroy, nullptr)

JovGraph *JovGraph_create(void)
{
    return JovGraph_allocate();
}

/* ---- nodes ---- */

JovGraphNode *JovGraph_put(JovGraph *graph, const void *key, int32_t length, int *inserted)
{
    return graph != nullptr ? JovHashmap_put(graph->nodes, key, length, inserted) : nullptr;
}

JovGraphNode *JovGraph_find(JovGraph *graph, const void *key, int32_t length)
{
    return graph != nullptr ? JovHashmap_find(graph->nodes, key, length) : nullptr;
}

int JovGraph_contain(JovGraph *graph, const void *key, int32_t length)
{
    return graph != nullptr ? JovHashmap_contain(graph->nodes, key, length) : 0;
}

const void *JovGraph_key(JovGraphNode *node, int32_t *length)
{
    return JovHashmap_key(node, length);
}

const void *JovGraph_value(JovGraphNode *node, int32_t *length)
{
    return JovHashmap_value(node, length);
}

int JovGraph_setValue(JovGraph *graph, JovGraphNode *node, const void *data, int32_t length)
{
    return graph != nullptr ? JovHashmap_setValue(graph->nodes, node, data, length) : -1;
}

JovGraphNode *JovGraph_putIV(JovGraph *graph, int32_t key, void *value)
{
    return graph != nullptr ? JovHashmap_putIV(graph->nodes, key, value) : nullptr;
}

void *JovGraph_getIV(JovGraph *graph, int32_t key)
{
    return graph != nullptr ? JovHashmap_getIV(graph->nodes, key) : nullptr;
}

JovGraphNode *JovGraph_putstr(JovGraph *graph, const char *key, void *value)
{
    return graph != nullptr ? JovHashmap_putstr(graph->nodes, key, value) : nullptr;
}

void *JovGraph_getstr(JovGraph *graph, const char *key)
{
    return graph != nullptr ? JovHashmap_getstr(graph->nodes, key) : nullptr;
}

uint32_t JovGraph_getSize(JovGraph *graph)
{
    return graph != nullptr ? JovHashmap_getSize(graph->nodes) : 0;
}

// Passes on to the map's lock. Connect, remove and the iterator functions do not call it
// themselves, though they touch several nodes in a row, so threads sharing a graph hold it around
// such calls.
int JovGraph_lock(JovGraph *graph)
{
    return graph != nullptr ? JovHashmap_lock(graph->nodes) : -1;
}

int JovGraph_unlock(JovGraph *graph)
{
    return graph != nullptr ? JovHashmap_unlock(graph->nodes) : -1;
}

JovGraphNode *JovGraph_getFirst(JovGraph *graph)
{
    return graph != nullptr ? JovHashmap_getFirst(graph->nodes) : nullptr;
}

JovGraphNode *JovGraph_getNext(JovGraph *graph, JovGraphNode *node)
{
    return graph != nullptr && node != nullptr ? JovHashmap_getNext(graph->nodes, node) : nullptr;
}

int JovGraph_setElementReleaseFunc(JovGraph *graph, JovGraphReleaseFunc callback, void *data)
{
    if (graph == nullptr) {
        return -1;
    }
    graph->release = callback;
    graph->releaseData = data;
    return 0;
}

// Unlinks the node from its neighbours first and takes it out of the map last. The order matters:
// the walk needs the node's own lists, which releaseNode frees, and a neighbour still listing the
// node would be left with a stale pointer.
int JovGraph_remove(JovGraph *graph, JovGraphNode *node)
{
    if (graph == nullptr || node == nullptr) {
        return -1;
    }
    Adjacency *adjacency = adjacencyOf(node);
    if (adjacency != nullptr) {
        /* Drop the node from its neighbours' lists; its own lists go with
         * it. A self-loop leaves the node's own lists alone here. */
        for (JovListNode *n = JovList_getFirst(adjacency->children); n != nullptr;
             n = JovList_getNext(adjacency->children, n)) {
            auto *child = static_cast<JovGraphNode *>(JovList_getValue(n));
            // For a self-loop the other list would be the node's own, and filtering that could
            // change a list this function is walking.
            Adjacency *other = child != node ? adjacencyOf(child) : nullptr;
            if (other != nullptr && other->parents != nullptr) {
                JovList_filterOut(other->parents, node);
            }
        }
        for (JovListNode *n = JovList_getFirst(adjacency->parents); n != nullptr;
             n = JovList_getNext(adjacency->parents, n)) {
            auto *parent = static_cast<JovGraphNode *>(JovList_getValue(n));
            Adjacency *other = parent != node ? adjacencyOf(parent) : nullptr;
            if (other != nullptr && other->children != nullptr) {
                JovList_filterOut(other->children, node);
            }
        }
    }
    return JovHashmap_remove(graph->nodes, node);
}

void *JovGraph_removekey(JovGraph *graph, const void *key, int32_t length)
{
    JovGraphNode *node = JovGraph_find(graph, key, length);
    if (node == nullptr) {
        return nullptr;
    }
    // Read before the removal, since the entry must not be touched afterwards.
    void *value = JovHashmap_valueV(node);
    JovGraph_remove(graph, node);
    return value;
}

/* ---- edges ---- */

int JovGraph_connect(JovGraph *graph, JovGraphNode *parent, JovGraphNode *child)
{
    if (graph == nullptr) {
        return -1;
    }
    // A null node counts as success with nothing changed, so a return of 0 does not prove that an
    // edge was made.
    if (parent == nullptr || child == nullptr) {
        return 0;
    }
    // No check is made for an existing edge. Connecting the same pair twice puts two entries in
    // each list, and the iterator still balances: finishing the parent visits the child twice,
    // which meets its parent count of 2.
    Adjacency *from = makeAdjacency(parent);
    JovList *children = from != nullptr ? makeList(&from->children) : nullptr;
    JovListNode *down = children != nullptr ? JovList_append(children, child) : nullptr;
    if (down == nullptr) {
        return -1;
    }
    Adjacency *to = makeAdjacency(child);
    JovList *parents = to != nullptr ? makeList(&to->parents) : nullptr;
    if (parents == nullptr || JovList_append(parents, parent) == nullptr) {
        // Undoes the first half so that no one-sided edge remains. Removing by list node takes out
        // just the entry appended above and keeps an earlier edge between the same pair.
        JovList_remove(children, down);
        return -1;
    }
    return 0;
}

// Treats the two sides independently and also returns 0 when there was no such edge. The Adjacency
// and its lists stay in place, so a node without edges may have empty lists as well as null ones.
int JovGraph_disconnect(JovGraph *graph, JovGraphNode *parent, JovGraphNode *child)
{
    if (graph == nullptr) {
        return -1;
    }
    Adjacency *from = parent != nullptr ? adjacencyOf(parent) : nullptr;
    Adjacency *to = child != nullptr ? adjacencyOf(child) : nullptr;
    if (from != nullptr && from->children != nullptr) {
        JovList_filterOut(from->children, child);
    }
    if (to != nullptr && to->parents != nullptr) {
        JovList_filterOut(to->parents, parent);
    }
    return 0;
}

// Hands out the graph's own list, not a copy; it goes away with the node. The result is null when
// the node never had an edge on this side.
JovList *JovGraph_getChildren(JovGraph *graph, JovGraphNode *node)
{
    Adjacency *adjacency = graph != nullptr && node != nullptr ? adjacencyOf(node) : nullptr;
    return adjacency != nullptr ? adjacency->children : nullptr;
}

JovList *JovGraph_getParents(JovGraph *graph, JovGraphNode *node)
{
    Adjacency *adjacency = graph != nullptr && node != nullptr ? adjacencyOf(node) : nullptr;
    return adjacency != nullptr ? adjacency->parents : nullptr;
}

/* ---- iterator ---- */

JovGraphIterator *JovGraphIterator_create(JovGraph *graph)
{
    if (graph == nullptr || JovGraph_getSize(graph) == 0) {
        return nullptr;
    }
    JovGraphIterator *iterator = JovGraphIterator_allocate();
    if (iterator == nullptr) {
        return nullptr;
    }
    // Has to be set before the restart, which gives up on an iterator without a graph. If the
    // restart fails, releasing the iterator drops this reference too.
    iterator->graph = JovGraph_retain(graph);
    iterator->nodeCount = JovGraph_getSize(graph);
    if (JovGraphIterator_restart(iterator) == nullptr) {
        JovGraphIterator_release(iterator);
        return nullptr;
    }
    return iterator;
}

// Begins the walk anew: every node with an Adjacency gets a visit count of 0, and each node
// without parents goes straight into the ready queue. Nodes that never had an edge need no count,
// as no parent can ever report to them.
JovGraphIterator *JovGraphIterator_restart(JovGraphIterator *iterator)
{
    if (iterator == nullptr || iterator->graph == nullptr) {
        return nullptr;
    }
    iterator->handedOut = 0;
    JovQueue_empty(iterator->ready);
    JovHashmap_reset(iterator->visits);
    JovGraph *graph = iterator->graph;
    for (JovGraphNode *node = JovGraph_getFirst(graph); node != nullptr; node = JovGraph_getNext(graph, node)) {
        Adjacency *adjacency = adjacencyOf(node);
        if (adjacency != nullptr) {
            JovHashmapEntry *visit = JovHashmap_put(iterator->visits, node, 0, nullptr);
            if (visit == nullptr) {
                return nullptr;
            }
            // An explicit 0 is needed because getNext treats a negative count as a broken state.
            JovHashmap_setValueI(iterator->visits, visit, 0);
            if (JovList_getSize(adjacency->parents) > 0) {
                continue;
            }
        }
        if (JovQueue_push(iterator->ready, node) == nullptr) {
            return nullptr;
        }
    }
    return iterator;
}

// Pass the node just completed, or null to fetch another ready node without completing one. With
// edges A-B, A-C, B-D and C-D, finishing A readies B and C; finishing the first of them brings D
// to 1 of 2, finishing the second to 2 of 2, and D is queued. Null means nothing is ready now: the
// walk may be over, handed-out nodes may be unfinished, or the rest may lie on or behind a cycle,
// where counts never fill up.
JovGraphNode *JovGraphIterator_getNext(JovGraphIterator *iterator, JovGraphNode *finished)
{
    if (iterator == nullptr) {
        return nullptr;
    }
    if (finished != nullptr) {
        // Keeps the unsigned counter from wrapping when a node is reported that was not handed
        // out.
        if (iterator->handedOut > 0) {
            iterator->handedOut--;
        }
        Adjacency *adjacency = adjacencyOf(finished);
        JovList *children = adjacency != nullptr ? adjacency->children : nullptr;
        for (JovListNode *n = JovList_getFirst(children); n != nullptr; n = JovList_getNext(children, n)) {
            auto *child = static_cast<JovGraphNode *>(JovList_getValue(n));
            JovHashmapEntry *visit = JovHashmap_find(iterator->visits, child, 0);
            // The child had no Adjacency at the last restart, for example because it was connected
            // later, so this walk does not count it.
            if (visit == nullptr) {
                continue;
            }
            int32_t count = JovHashmap_valueI(visit, -1);
            Adjacency *childAdjacency = adjacencyOf(child);
            // Taken from the live list rather than saved at restart, so the edges should stay
            // unchanged during a walk for the counts to match.
            int32_t parents = childAdjacency != nullptr ? static_cast<int32_t>(JovList_getSize(childAdjacency->parents)) : 0;
            if (count < 0) {
                JovLog_print(JOVLOG_FATAL, "jovsal::graph", "inconsistent iterator state, missing visited node");
            } else if (count < parents) {
                JovHashmap_setValueI(iterator->visits, visit, ++count);
                // True just once per child, at the last missing parent, so a child is queued a
                // single time.
                if (count == parents) {
                    JovQueue_push(iterator->ready, child);
                }
            } else {
                // The child already had all its parents counted, as happens when the same node is
                // reported finished twice. It is not queued again.
                JovLog_print(JOVLOG_FATAL, "jovsal::graph", "invalid graph structure, too many visits");
            }
        }
    }
    // Popping after the children are counted lets a child that has just become ready be returned
    // by this same call.
    auto *next = static_cast<JovGraphNode *>(JovQueue_pop(iterator->ready));
    if (next != nullptr) {
        iterator->handedOut++;
    }
    return next;
}

// How many nodes getNext can hand out right now without another being finished. Zero does not mean
// the walk is over, since nodes still being worked on may ready more.
uint32_t JovGraphIterator_available(JovGraphIterator *iterator)
{
    return iterator != nullptr ? static_cast<uint32_t>(JovQueue_getSize(iterator->ready)) : 0;
}
