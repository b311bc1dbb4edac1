/*
 * network.cpp -- JovCNN: the graph of named nodes under "[root]", each node
 * owning one layer reference, automatic node names, rewiring, leaves, the
 * data entry and the network's input size. Labels are in labels.cpp, the
 * flow and classification results in flow.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/format.h>
#include <jovsal/hashmap.h>
#include <jovsal/sys.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <vector>

// Keeps a neural network as a graph of nodes and gives callers node and edge operations that check
// for null, convert the handle and pass the call to JovGraph. Graph and root are made together in
// networkInit and live until networkDestroy, which also frees the label map and the stored read
// error. Rewiring, leaf search and the data-entry lookup are built on the small accessors, so they
// see the graph through the same parent and child lists. Labels sit apart from the graph in a map
// keyed by index, and both label readers accept that the map may not exist yet.
struct JovCNN {
    JovGraph *graph;
    // Borrowed pointer to an entry of graph, so it is not released on its own and is good just as
    // long as the graph is.
    JovGraphNode *root;
    JovHashmap *labels; /* int32 index -> owned text, made on first label */
    char *readError; /* why the last read failed (owned), or null */
};

namespace {

/* The graph's node release: a node owns its layer reference. */
void releaseNodeLayer(JovGraphNode *node, void *)
{
    // The value can be null here, for the root or for a node that was added without a layer.
    JovCNNLayer_release(static_cast<JovCNNLayer *>(JovHashmap_valueV(node)));
}

// Sets graph and root and nothing else. The other functions test labels and readError against null
// before using them, so the object's memory has to arrive zeroed.
void *networkInit(void *object)
{
    auto *network = static_cast<JovCNN *>(object);
    Jovsal_init();
    network->graph = JovGraph_create();
    if (network->graph == nullptr) {
        return nullptr;
    }
    JovGraph_setElementReleaseFunc(network->graph, releaseNodeLayer, network);
    network->root = JovGraph_put(network->graph, JOVCNN_ROOT_NAME, -1, nullptr);
    if (network->root == nullptr) {
        JovGraph_release(network->graph);
        // Cleared so that the object does not keep a pointer to the graph just released.
        network->graph = nullptr;
        return nullptr;
    }
    return object;
}

void networkDestroy(void *object)
{
    auto *network = static_cast<JovCNN *>(object);
    // Layers are not walked here; dropping their references is left to the release function that
    // networkInit registered with the graph.
    JovGraph_release(network->graph);
    JovHashmap_release(network->labels);
    JovMem_free(network->readError);
    network->readError = nullptr;
    network->graph = nullptr;
    network->root = nullptr;
    network->labels = nullptr;
}

// A size that does not fit gives -1 rather than a wrapped number. The callers below test for > 0,
// == 0 and != 1, so such a node counts neither as a leaf nor as a root with one child.
int32_t countOf(JovList *list)
{
    uint64_t size = JovList_getSize(list);
    return size > static_cast<uint64_t>(INT32_MAX) ? -1 : static_cast<int32_t>(size);
}

// The list values are node pointers, cast straight to JovCNNNode here and to JovGraphNode in
// jovmind_nodeOnCycle. Both casts hold only while the two types name the same address.
JovCNNNode *nodeAt(JovList *list, int32_t index)
{
    // Must come before the cast below, which would turn -1 into 18446744073709551615.
    if (index < 0) {
        return nullptr;
    }
    JovListNode *n = JovList_get(list, static_cast<uint64_t>(index));
    return n != nullptr ? static_cast<JovCNNNode *>(JovList_getValue(n)) : nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovCNN, "JovCNN", sizeof(JovCNN), networkInit, networkDestroy, nullptr)

JovGraph *jovmind_networkGraph(JovCNN *network)
{
    return network != nullptr ? network->graph : nullptr;
}

JovCNN *JovCNN_create(void)
{
    return JovCNN_allocate();
}

// Replaces the stored reason with a copy; null just clears it. The old text is freed before the
// copy is made, so reason must not point into it. If the allocation fails, the stored reason stays
// null.
void jovmind_setReadError(JovCNN *network, const char *reason)
{
    if (network == nullptr) {
        return;
    }
    JovMem_free(network->readError);
    network->readError = nullptr;
    if (reason != nullptr) {
        size_t n = std::strlen(reason);
        network->readError = static_cast<char *>(JovMem_malloc(n + 1));
        if (network->readError != nullptr) {
            std::memcpy(network->readError, reason, n + 1);
        }
    }
}

// The text stays the network's own: the next jovmind_setReadError or the network's destruction
// frees it.
const char *JovCNN_getReadError(JovCNN *network)
{
    return network != nullptr ? network->readError : nullptr;
}

// Returns one node that lies on a cycle, or null if there is none. Take A->B, B->C, C->B and C->D.
// A has no parents and is reached, which lowers B from 2 to 1, and the walk stops there. Starting
// from D, the second part goes to C, then to B (whose parent A is skipped as reached), then back
// to C, which is returned. D itself is never the answer, since it merely follows the cycle.
JovCNNNode *jovmind_nodeOnCycle(JovCNN *network)
{
    if (network == nullptr) {
        return nullptr;
    }
    /* Kahn's walk: the nodes it never reaches lie on a cycle or after one.
     * From any of them, following parents that were not reached either
     * must come back to a node already seen: that node is on a cycle. */
    std::vector<JovGraphNode *> nodes;
    for (JovGraphNode *n = JovGraph_getFirst(network->graph); n != nullptr;
         n = JovGraph_getNext(network->graph, n)) {
        nodes.push_back(n);
    }
    // Ordered by address for the binary search in indexOf. A node's position here is also its
    // index in pending, reached and seen, so the vector must not change from now on.
    std::sort(nodes.begin(), nodes.end());
    // Gives nodes.size() for a pointer that is not in the vector; both users test for that before
    // indexing.
    auto indexOf = [&](JovGraphNode *n) {
        auto it = std::lower_bound(nodes.begin(), nodes.end(), n);
        return it != nodes.end() && *it == n ? static_cast<size_t>(it - nodes.begin()) : nodes.size();
    };
    // Parents of each node that the walk has not handled yet; a node becomes ready when its count
    // drops to 0.
    std::vector<int64_t> pending(nodes.size(), 0);
    std::vector<size_t> ready;
    for (size_t i = 0; i < nodes.size(); i++) {
        pending[i] = static_cast<int64_t>(JovList_getSize(JovGraph_getParents(network->graph, nodes[i])));
        if (pending[i] == 0) {
            ready.push_back(i);
        }
    }
    std::vector<bool> reached(nodes.size(), false);
    while (!ready.empty()) {
        size_t i = ready.back();
        ready.pop_back();
        reached[i] = true;
        JovList *children = JovGraph_getChildren(network->graph, nodes[i]);
        for (JovListNode *c = JovList_getFirst(children); c != nullptr; c = JovList_getNext(children, c)) {
            size_t k = indexOf(static_cast<JovGraphNode *>(JovList_getValue(c)));
            if (k < nodes.size() && --pending[k] == 0) {
                ready.push_back(k);
            }
        }
    }
    // The body returns at the first unreached node, because a walk from any one of them ends on a
    // cycle.
    for (size_t i = 0; i < nodes.size(); i++) {
        if (reached[i]) {
            continue;
        }
        std::vector<bool> seen(nodes.size(), false);
        size_t at = i;
        while (!seen[at]) {
            seen[at] = true;
            // nodes.size() stands for "no parent found", as it does in indexOf.
            size_t next = nodes.size();
            JovList *parents = JovGraph_getParents(network->graph, nodes[at]);
            for (JovListNode *p = JovList_getFirst(parents); p != nullptr; p = JovList_getNext(parents, p)) {
                size_t k = indexOf(static_cast<JovGraphNode *>(JovList_getValue(p)));
                if (k < nodes.size() && !reached[k]) {
                    next = k;
                    break;
                }
            }
            if (next == nodes.size()) {
                break; /* cannot happen: an unreached node has an unreached parent */
            }
            at = next;
        }
        return jovmind_cnnNode(nodes[at]);
    }
    return nullptr;
}

/* ---- nodes ---- */

JovCNNNode *JovCNN_addNode(JovCNN *network, const char *prefix)
{
    if (network == nullptr) {
        return nullptr;
    }
    // With no prefix the names run "#L1", "#L2" and so on.
    if (prefix == nullptr || prefix[0] == '\0') {
        prefix = "#L";
    }
    char stackName[64];
    // The number has at most ten digits (2147483647), so with the terminator 11 bytes would do and
    // one is spare. A prefix of 52 characters needs 64 bytes and still fits stackName; one of 53
    // goes to the heap.
    size_t need = std::strlen(prefix) + 12;
    jovmind::MemBlock<char> heapName;
    char *name = stackName;
    if (need > sizeof(stackName)) {
        heapName.reset(static_cast<char *>(JovMem_malloc(need)));
        if (!heapName) {
            return nullptr;
        }
        name = heapName.get();
    }
    // Counting restarts at 1 on each call, so the lowest free number wins: with "#L1" and "#L3"
    // present the new node is "#L2". The search gets longer as more nodes share a prefix.
    for (uint32_t n = 1; n <= static_cast<uint32_t>(INT32_MAX); n++) {
        std::snprintf(name, need, "%s%u", prefix, n);
        if (JovGraph_find(network->graph, name, -1) == nullptr) {
            // The node starts without a layer; JovCNN_setLayer supplies it later.
            return jovmind_cnnNode(JovGraph_put(network->graph, name, -1, nullptr));
        }
    }
    return nullptr;
}

// An empty name is treated like a null one and gets an automatic name. On success the node takes
// over the caller's layer reference, as no further one is added here or in JovCNN_setLayer.
JovCNNNode *JovCNN_addLayer(JovCNN *network, const char *name, JovCNNLayer *layer)
{
    if (network == nullptr) {
        return nullptr;
    }
    JovCNNNode *node = nullptr;
    if (name != nullptr && name[0] != '\0') {
        node = jovmind_cnnNode(JovGraph_put(network->graph, name, -1, nullptr));
    } else {
        node = JovCNN_addNode(network, nullptr);
    }
    if (node == nullptr || JovCNN_setLayer(network, node, layer) != 0) {
        return nullptr;
    }
    return node;
}

// The root is refused because network->root would be left pointing at a removed node. Nothing here
// joins the removed node's parents to its children; a caller that wants the path kept must connect
// them.
int JovCNN_removeLayer(JovCNN *network, JovCNNNode *node)
{
    if (network == nullptr || node == nullptr || jovmind_graphNode(node) == network->root) {
        return -1;
    }
    return JovGraph_remove(network->graph, jovmind_graphNode(node));
}

int JovCNN_setLayer(JovCNN *network, JovCNNNode *node, JovCNNLayer *layer)
{
    if (network == nullptr || node == nullptr) {
        return -1;
    }
    JovGraphNode *graphNode = jovmind_graphNode(node);
    auto *old = static_cast<JovCNNLayer *>(JovHashmap_valueV(graphNode));
    // Setting the same layer again must stop here: going on would release the reference that the
    // node still holds.
    if (old == layer) {
        return 0;
    }
    if (JovGraph_setValue(network->graph, graphNode, layer, 0) != 0) {
        return -1;
    }
    // Released only after the new layer is stored, so a failed store leaves the node with its old
    // layer intact.
    JovCNNLayer_release(old);
    return 0;
}

// Adds no reference, so the layer is the caller's just as long as the node keeps it. Null can also
// mean that the node has no layer.
JovCNNLayer *JovCNN_getLayer(JovCNN *network, JovCNNNode *node)
{
    if (network == nullptr || node == nullptr) {
        return nullptr;
    }
    return static_cast<JovCNNLayer *>(JovHashmap_valueV(jovmind_graphNode(node)));
}

const char *JovCNN_getName(JovCNN *network, JovCNNNode *node)
{
    if (network == nullptr || node == nullptr) {
        return nullptr;
    }
    return static_cast<const char *>(JovGraph_key(jovmind_graphNode(node), nullptr));
}

JovCNNNode *JovCNN_getNode(JovCNN *network, const char *name)
{
    if (network == nullptr || name == nullptr) {
        return nullptr;
    }
    return jovmind_cnnNode(JovGraph_find(network->graph, name, -1));
}

JovCNNNode *JovCNN_getRoot(JovCNN *network)
{
    return network != nullptr ? jovmind_cnnNode(network->root) : nullptr;
}

// The walk covers the root too, as it is an entry of the same graph.
JovCNNNode *JovCNN_getFirst(JovCNN *network)
{
    return network != nullptr ? jovmind_cnnNode(JovGraph_getFirst(network->graph)) : nullptr;
}

JovCNNNode *JovCNN_getNext(JovCNN *network, JovCNNNode *node)
{
    if (network == nullptr || node == nullptr) {
        return nullptr;
    }
    return jovmind_cnnNode(JovGraph_getNext(network->graph, jovmind_graphNode(node)));
}

// The 1 taken off is the root. Nodes still without a layer are counted, so this is the number of
// nodes below the root entry rather than of layers set.
int32_t JovCNN_getNumberOfLayers(JovCNN *network)
{
    return network != nullptr ? static_cast<int32_t>(JovGraph_getSize(network->graph)) - 1 : 0;
}

/* ---- edges ---- */

int JovCNN_connect(JovCNN *network, JovCNNNode *parent, JovCNNNode *child)
{
    if (network == nullptr || parent == nullptr || child == nullptr) {
        return -1;
    }
    return JovGraph_connect(network->graph, jovmind_graphNode(parent), jovmind_graphNode(child));
}

int JovCNN_disconnect(JovCNN *network, JovCNNNode *parent, JovCNNNode *child)
{
    if (network == nullptr || parent == nullptr || child == nullptr) {
        return -1;
    }
    return JovGraph_disconnect(network->graph, jovmind_graphNode(parent), jovmind_graphNode(child));
}

// Puts newNode between node and its parents: A->N and B->N become A->X, B->X and X->N. If a
// connect fails midway, the parents already handled stay moved to newNode.
int JovCNN_connectPre(JovCNN *network, JovCNNNode *node, JovCNNNode *newNode)
{
    if (network == nullptr || node == nullptr || newNode == nullptr || node == newNode) {
        return -1;
    }
    /* Each step moves every edge of one parent, so the list shrinks. */
    JovCNNNode *parent;
    while ((parent = JovCNN_getParent(network, node, 0)) != nullptr) {
        // A parent that is newNode itself gets no edge to itself; its edge to node is dropped
        // below and made again by the last connect. Connecting before disconnecting keeps the
        // parent attached to node if the connect fails.
        if (parent != newNode && JovCNN_connect(network, parent, newNode) != 0) {
            return -1;
        }
        JovCNN_disconnect(network, parent, node);
    }
    return JovCNN_connect(network, newNode, node);
}

// The mirror image of JovCNN_connectPre: N->A and N->B become X->A, X->B and N->X.
int JovCNN_connectPost(JovCNN *network, JovCNNNode *node, JovCNNNode *newNode)
{
    if (network == nullptr || node == nullptr || newNode == nullptr || node == newNode) {
        return -1;
    }
    JovCNNNode *child;
    while ((child = JovCNN_getChild(network, node, 0)) != nullptr) {
        if (child != newNode && JovCNN_connect(network, newNode, child) != 0) {
            return -1;
        }
        JovCNN_disconnect(network, node, child);
    }
    // Has to follow the loop, which would otherwise meet newNode as a child of node and cut the
    // new edge again.
    return JovCNN_connect(network, node, newNode);
}

JovList *JovCNN_getChildren(JovCNN *network, JovCNNNode *node)
{
    return network != nullptr ? JovGraph_getChildren(network->graph, jovmind_graphNode(node)) : nullptr;
}

JovList *JovCNN_getParents(JovCNN *network, JovCNNNode *node)
{
    return network != nullptr ? JovGraph_getParents(network->graph, jovmind_graphNode(node)) : nullptr;
}

JovCNNNode *JovCNN_getChild(JovCNN *network, JovCNNNode *node, int32_t index)
{
    return nodeAt(JovCNN_getChildren(network, node), index);
}

JovCNNNode *JovCNN_getParent(JovCNN *network, JovCNNNode *node, int32_t index)
{
    return nodeAt(JovCNN_getParents(network, node), index);
}

int32_t JovCNN_getNumberOfChildren(JovCNN *network, JovCNNNode *node)
{
    return countOf(JovCNN_getChildren(network, node));
}

int32_t JovCNN_getNumberOfParents(JovCNN *network, JovCNNNode *node)
{
    return countOf(JovCNN_getParents(network, node));
}

/* ---- leaves and the data entry ---- */

JovCNNNode *JovCNN_getNextLeaf(JovCNN *network, JovCNNNode *node)
{
    // A null node means start at the beginning; otherwise the search resumes after node, so
    // passing each result back in visits the leaves in graph order.
    JovCNNNode *n = node != nullptr ? JovCNN_getNext(network, node) : JovCNN_getFirst(network);
    for (; n != nullptr; n = JovCNN_getNext(network, n)) {
        // Requiring a parent keeps out nodes that were added but not connected, and a root that
        // has no children yet.
        if (JovCNN_getNumberOfParents(network, n) > 0 && JovCNN_getNumberOfChildren(network, n) == 0) {
            return n;
        }
    }
    return nullptr;
}

JovCNNNode *JovCNN_getFirstLeaf(JovCNN *network)
{
    return JovCNN_getNextLeaf(network, nullptr);
}

// Gives a node only when the leaf is unique; with none or with two or more the answer is null.
JovCNNNode *JovCNN_getLeaf(JovCNN *network)
{
    JovCNNNode *first = JovCNN_getFirstLeaf(network);
    return first != nullptr && JovCNN_getNextLeaf(network, first) == nullptr ? first : nullptr;
}

// Needs the root to have exactly one child and that child's layer to be of class "data". With two
// children the result is null even if one of them is a data layer.
JovCNNNode *JovCNN_getDataEntry(JovCNN *network)
{
    JovCNNNode *root = JovCNN_getRoot(network);
    if (JovCNN_getNumberOfChildren(network, root) != 1) {
        return nullptr;
    }
    JovCNNNode *child = JovCNN_getChild(network, root, 0);
    return JovCNNLayer_isClass(JovCNN_getLayer(network, child), "data") ? child : nullptr;
}

int32_t JovCNN_getWidth(JovCNN *network)
{
    // Without a data entry the node is null, JovCNN_getLayer then gives null, and
    // JovCNNLayer_getInt is asked about a null layer. Height and channels take the same path.
    return JovCNNLayer_getInt(JovCNN_getLayer(network, JovCNN_getDataEntry(network)), "width");
}

int32_t JovCNN_getHeight(JovCNN *network)
{
    return JovCNNLayer_getInt(JovCNN_getLayer(network, JovCNN_getDataEntry(network)), "height");
}

int32_t JovCNN_getChannels(JovCNN *network)
{
    return JovCNNLayer_getInt(JovCNN_getLayer(network, JovCNN_getDataEntry(network)), "channels");
}

// Unlike JovCNN_getDataEntry this accepts any number of root children and sets the scale on each
// data layer among them. It returns 0 even when there is none.
int JovCNN_setDataScale(JovCNN *network, float scale)
{
    if (network == nullptr) {
        return -1;
    }
    JovCNNNode *root = JovCNN_getRoot(network);
    JovList *children = JovCNN_getChildren(network, root);
    for (JovListNode *n = JovList_getFirst(children); n != nullptr; n = JovList_getNext(children, n)) {
        JovCNNLayer *layer = JovCNN_getLayer(network, static_cast<JovCNNNode *>(JovList_getValue(n)));
        if (JovCNNLayer_isClass(layer, "data")) {
            JovCNNLayer_setFloat(layer, "scale", scale);
        }
    }
    return 0;
}

/* ---- labels ---- */

int JovCNN_setCategory(JovCNN *network, int32_t index, const char *text)
{
    if (network == nullptr) {
        return -1;
    }
    // Null text removes the label, and removing one that was never set also succeeds.
    if (text == nullptr) {
        if (network->labels != nullptr) {
            JovHashmap_removeI(network->labels, index);
        }
        return 0;
    }
    if (network->labels == nullptr) {
        network->labels = JovHashmap_create();
        if (network->labels == nullptr) {
            return -1;
        }
    }
    JovHashmapEntry *entry = JovHashmap_putI(network->labels, index, nullptr);
    if (entry == nullptr) {
        return -1;
    }
    return JovHashmap_setValue(network->labels, entry, text, -1) == 0 ? 0 : -1;
}

// Can be called twice: with null indices it returns how many labels there are, then with a buffer
// it returns how many it wrote. For labels 7, 2 and 5 the first call gives 3, and a buffer of
// capacity 2 receives 2 and 5.
int32_t jovmind_labelIndices(JovCNN *network, int32_t *indices, int32_t capacity)
{
    if (network == nullptr || network->labels == nullptr) {
        return 0;
    }
    std::vector<int32_t> found;
    for (JovHashmapEntry *e = JovHashmap_getFirst(network->labels); e != nullptr;
         e = JovHashmap_getNext(network->labels, e)) {
        // JovCNN_setCategory accepts negative indices; JovCNN_getCategory still finds them, but
        // they are left out of this list and its count.
        if (JovHashmap_keyI(e) >= 0) {
            found.push_back(JovHashmap_keyI(e));
        }
    }
    // Sorting before the cut at capacity means that a short buffer gets the smallest indices,
    // whatever order the map is walked in.
    std::sort(found.begin(), found.end());
    int32_t n = 0;
    for (int32_t index : found) {
        if (n < capacity && indices != nullptr) {
            indices[n++] = index;
        }
    }
    return indices != nullptr ? n : static_cast<int32_t>(found.size());
}

// The text belongs to the label map, so callers must not free it or keep it past a change to that
// label.
const char *JovCNN_getCategory(JovCNN *network, int32_t index)
{
    if (network == nullptr || network->labels == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_findI(network->labels, index);
    return entry != nullptr ? static_cast<const char *>(JovHashmap_value(entry, nullptr)) : nullptr;
}
