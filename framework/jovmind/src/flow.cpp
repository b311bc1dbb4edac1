/*
 * flow.cpp -- JovCNNFlow, the topological walk over a network's graph that
 * the runtime follows (and that refuses a graph with several roots), and
 * JovCNNClassify, a ranked classification result.
 */
#include "mind_internal.h"

#include <jovsal/log.h>
#include <jovsal/mem.h>

// Steps through a network's graph one node at a time and holds classification results as a
// fixed-length array of index and score pairs. A caller creates a flow, passes null to get the
// first node, then passes each returned node back to get the next; restarting rewinds the same
// iterator. The position lives in the flow's iterator, so two walks at once need two flows. A
// result is created at its full length, filled slot by slot and read back by index.
struct JovCNNFlow {
    JovCNN *network; /* one reference */
    JovGraphIterator *iterator;
};

// length is the bound that the setter and both getters check, and it is set only once entries has
// been allocated.
struct JovCNNClassify {
    int32_t length;
    struct Entry {
        int32_t classIndex;
        float score;
    } * entries; /* owned, length entries */
};

namespace {

void *flowInit(void *object)
{
    return object;
}

void flowDestroy(void *object)
{
    auto *flow = static_cast<JovCNNFlow *>(object);
    // The iterator goes first because it was made over the graph of the network released next.
    JovGraphIterator_release(flow->iterator);
    JovCNN_release(flow->network);
    flow->iterator = nullptr;
    flow->network = nullptr;
}

void *classifyInit(void *object)
{
    return object;
}

void classifyDestroy(void *object)
{
    auto *result = static_cast<JovCNNClassify *>(object);
    JovMem_free(result->entries);
    result->entries = nullptr;
    result->length = 0;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovCNNFlow, "JovCNNFlow", sizeof(JovCNNFlow), flowInit, flowDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovCNNClassify, "JovCNNClassify", sizeof(JovCNNClassify), classifyInit, classifyDestroy,
                    nullptr)

/* ---- flow ---- */

JovCNNFlow *JovCNNFlow_create(JovCNN *network)
{
    JovGraph *graph = jovmind_networkGraph(network);
    if (graph == nullptr) {
        return nullptr;
    }
    JovCNNFlow *flow = JovCNNFlow_allocate();
    if (flow == nullptr) {
        return nullptr;
    }
    // The flow takes its own reference, which flowDestroy gives back, also when making the
    // iterator fails below.
    flow->network = JovCNN_retain(network);
    flow->iterator = JovGraphIterator_create(graph);
    if (flow->iterator == nullptr) {
        JovCNNFlow_release(flow);
        return nullptr;
    }
    return flow;
}

JovCNNFlow *JovCNNFlow_restart(JovCNNFlow *flow)
{
    if (flow == nullptr || JovGraphIterator_restart(flow->iterator) == nullptr) {
        return nullptr;
    }
    return flow;
}

JovCNNNode *JovCNNFlow_getNext(JovCNNFlow *flow, JovCNNNode *previous)
{
    if (flow == nullptr) {
        return nullptr;
    }
    JovGraphNode *next = JovGraphIterator_getNext(flow->iterator, jovmind_graphNode(previous));
    // Roots are counted only on the first step, since later on several ready nodes are normal
    // where a graph branches. With three parentless nodes, one is taken, two remain available, and
    // the log reports 3 roots.
    if (previous == nullptr && next != nullptr) {
        /* Every other parentless node is ready at once beside the first. */
        uint32_t others = JovGraphIterator_available(flow->iterator);
        if (others > 0) {
            JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONVNET, "graph has %lu roots, expected 1",
                         static_cast<unsigned long>(others) + 1);
            // The caller gets the same null as for a null flow; only the log tells them apart.
            return nullptr;
        }
    }
    return jovmind_cnnNode(next);
}

/* ---- classification results ---- */

JovCNNClassify *JovCNNClassify_create(int32_t count)
{
    if (count <= 0) {
        return nullptr;
    }
    JovCNNClassify *result = JovCNNClassify_allocate();
    if (result == nullptr) {
        return nullptr;
    }
    result->entries = static_cast<JovCNNClassify::Entry *>(
        JovMem_malloc(static_cast<size_t>(count) * sizeof(JovCNNClassify::Entry)));
    if (result->entries == nullptr) {
        JovCNNClassify_release(result);
        return nullptr;
    }
    result->length = count;
    for (int32_t i = 0; i < count; i++) {
        // An unset slot reads as label -1 and score 0, just like an index out of range.
        result->entries[i] = {-1, 0.0f};
    }
    return result;
}

int32_t JovCNNClassify_getLength(JovCNNClassify *result)
{
    return result != nullptr ? result->length : 0;
}

// Stores at exactly the given slot and sorts nothing, so any ranking comes from the order in which
// the caller fills the slots.
int JovCNNClassify_set(JovCNNClassify *result, int32_t i, int32_t classIndex, float score)
{
    if (result == nullptr || i < 0 || i >= result->length) {
        return -1;
    }
    result->entries[i] = {classIndex, score};
    return 0;
}

int32_t JovCNNClassify_getLabel(JovCNNClassify *result, int32_t i)
{
    return result != nullptr && i >= 0 && i < result->length ? result->entries[i].classIndex : -1;
}

float JovCNNClassify_getScore(JovCNNClassify *result, int32_t i)
{
    return result != nullptr && i >= 0 && i < result->length ? result->entries[i].score : 0.0f;
}
