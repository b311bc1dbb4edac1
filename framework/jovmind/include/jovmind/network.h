/*
 * network.h -- JovCNN, a network as a directed graph of named nodes under
 * one node "[root]", each other node holding one layer; its labels by class
 * index and the label-file reader; JovCNNFlow, the topological walk the
 * runtime follows; and JovCNNClassify, a ranked classification result.
 *
 * Every function accepts a null network, node or flow and then returns
 * null, 0 or -1 without a message. Nothing here locks: a network is built
 * before runtimes use it and is not changed while they run.
 */
#ifndef JOVMIND_NETWORK_H
#define JOVMIND_NETWORK_H

#include "jovmind/base.h"

#include <jovsal/list.h>
#include <jovsal/stream.h>

JOVMIND_BEGIN_DECLS

typedef struct JovCNNFlow JovCNNFlow;
typedef struct JovCNNClassify JovCNNClassify;

/* The name of the root node of every network. */
#define JOVCNN_ROOT_NAME "[root]"

/* ---- networks ---- */

/* Class "JovCNN": releasing the last reference releases every layer and
 * the labels. */
JOVMIND_CLASS_DECLARE(JovCNN);

/* A new network holding only its root, or null. */
JOVMIND_API JovCNN *JovCNN_create(void);
/* Adds a layer: with a non-empty name the node of that name (found or
 * inserted), with a null or empty name a new node named "#L<n>". The node
 * takes over the caller's reference of the layer (a layer it held before
 * is released). The node, or null (the layer then stays the caller's). */
JOVMIND_API JovCNNNode *JovCNN_addLayer(JovCNN *network, const char *name, JovCNNLayer *layer);
/* A new node without layer named prefix (or "#L" for null or empty)
 * followed by the first number from 1 up that names no node yet; null when
 * none up to 2147483647 is free or on no memory. */
JOVMIND_API JovCNNNode *JovCNN_addNode(JovCNN *network, const char *prefix);
/* Removes the node with its edges (its layer is released); 0, or -1. */
JOVMIND_API int JovCNN_removeLayer(JovCNN *network, JovCNNNode *node);
/* Adds or removes the edge parent -> child; 0, or -1. */
JOVMIND_API int JovCNN_connect(JovCNN *network, JovCNNNode *parent, JovCNNNode *child);
JOVMIND_API int JovCNN_disconnect(JovCNN *network, JovCNNNode *parent, JovCNNNode *child);
/* Inserts newNode before node: node's parents become newNode's parents,
 * then newNode becomes node's only parent. 0, or -1. */
JOVMIND_API int JovCNN_connectPre(JovCNN *network, JovCNNNode *node, JovCNNNode *newNode);
/* Inserts newNode after node: node's children become newNode's children,
 * then newNode becomes node's only child. 0, or -1. */
JOVMIND_API int JovCNN_connectPost(JovCNN *network, JovCNNNode *node, JovCNNNode *newNode);

/* The node's layer (borrowed), or null. */
JOVMIND_API JovCNNLayer *JovCNN_getLayer(JovCNN *network, JovCNNNode *node);
/* Gives the node the caller's reference of the layer (null clears); the
 * previous layer is released. 0, or -1. */
JOVMIND_API int JovCNN_setLayer(JovCNN *network, JovCNNNode *node, JovCNNLayer *layer);
/* The node's name (borrowed), the node of a name, the root. */
JOVMIND_API const char *JovCNN_getName(JovCNN *network, JovCNNNode *node);
JOVMIND_API JovCNNNode *JovCNN_getNode(JovCNN *network, const char *name);
JOVMIND_API JovCNNNode *JovCNN_getRoot(JovCNN *network);
/* Nodes in graph order (the root included); null at the end. */
JOVMIND_API JovCNNNode *JovCNN_getFirst(JovCNN *network);
JOVMIND_API JovCNNNode *JovCNN_getNext(JovCNN *network, JovCNNNode *node);
/* Lists of nodes in edge order (borrowed; values are JovCNNNode pointers),
 * null before the node's first such edge. */
JOVMIND_API JovList *JovCNN_getChildren(JovCNN *network, JovCNNNode *node);
JOVMIND_API JovList *JovCNN_getParents(JovCNN *network, JovCNNNode *node);
/* The child or parent at an index; null outside the list. */
JOVMIND_API JovCNNNode *JovCNN_getChild(JovCNN *network, JovCNNNode *node, int32_t index);
JOVMIND_API JovCNNNode *JovCNN_getParent(JovCNN *network, JovCNNNode *node, int32_t index);
/* Edge counts; -1 when the count does not fit an int32. */
JOVMIND_API int32_t JovCNN_getNumberOfChildren(JovCNN *network, JovCNNNode *node);
JOVMIND_API int32_t JovCNN_getNumberOfParents(JovCNN *network, JovCNNNode *node);
/* The number of nodes without the root. */
JOVMIND_API int32_t JovCNN_getNumberOfLayers(JovCNN *network);

/* Leaves (nodes with a parent and no child) in graph order: the next one
 * after the node (from the first node for null), the first, and the only
 * one (null when there is none or more than one). */
JOVMIND_API JovCNNNode *JovCNN_getNextLeaf(JovCNN *network, JovCNNNode *node);
JOVMIND_API JovCNNNode *JovCNN_getFirstLeaf(JovCNN *network);
JOVMIND_API JovCNNNode *JovCNN_getLeaf(JovCNN *network);

/* The data node: the root's only child when its layer is of class "data";
 * else null. */
JOVMIND_API JovCNNNode *JovCNN_getDataEntry(JovCNN *network);
/* The "width", "height" and "channels" of the data node's layer; 0 without
 * a data node. */
JOVMIND_API int32_t JovCNN_getWidth(JovCNN *network);
JOVMIND_API int32_t JovCNN_getHeight(JovCNN *network);
JOVMIND_API int32_t JovCNN_getChannels(JovCNN *network);
/* Sets the float "scale" of every "data" child of the root; 0, or -1. */
JOVMIND_API int JovCNN_setDataScale(JovCNN *network, float scale);

/* ---- labels ---- */

/* Stores a copy of the text under the index (replacing one); a null text
 * removes the index. 0, or -1. */
JOVMIND_API int JovCNN_setCategory(JovCNN *network, int32_t index, const char *text);
/* The label of the index (borrowed), or null. */
JOVMIND_API const char *JovCNN_getCategory(JovCNN *network, int32_t index);
/* Reads a label file: line n (from 0; lines end in LF, CR, CR LF or LF CR)
 * becomes the label of index firstIndex + n, lines of negative index are
 * skipped, a last line without a line end counts too. The number of labels
 * stored; 0 for an unreadable stream. Without a network nothing is stored. */
JOVMIND_API int32_t JovCNN_readLabels(JovCNN *network, Jstream *stream, int32_t firstIndex);

/* ---- flow ---- */

/* Class "JovCNNFlow": holds a reference of its network. */
JOVMIND_CLASS_DECLARE(JovCNNFlow);

/* A topological walk over the network, or null. */
JOVMIND_API JovCNNFlow *JovCNNFlow_create(JovCNN *network);
/* Starts the walk over (nodes added since are seen); the flow, or null. */
JOVMIND_API JovCNNFlow *JovCNNFlow_restart(JovCNNFlow *flow);
/* The next node once all its parents were handed out: previous is the node
 * just finished (null on the first call). On the first call a graph with
 * more than one parentless node logs "graph has %lu roots, expected 1" and
 * gives null. Null at the end. */
JOVMIND_API JovCNNNode *JovCNNFlow_getNext(JovCNNFlow *flow, JovCNNNode *previous);

/* ---- classification results ---- */

/* Class "JovCNNClassify". */
JOVMIND_CLASS_DECLARE(JovCNNClassify);

/* A result of count entries {-1, 0.0}; null for count <= 0 or no memory. */
JOVMIND_API JovCNNClassify *JovCNNClassify_create(int32_t count);
JOVMIND_API int32_t JovCNNClassify_getLength(JovCNNClassify *result);
/* Sets entry i; 0, or -1 outside 0 .. length - 1. */
JOVMIND_API int JovCNNClassify_set(JovCNNClassify *result, int32_t i, int32_t classIndex, float score);
/* Entry i's class index (-1 outside the range) and score (0.0 outside). */
JOVMIND_API int32_t JovCNNClassify_getLabel(JovCNNClassify *result, int32_t i);
JOVMIND_API float JovCNNClassify_getScore(JovCNNClassify *result, int32_t i);

JOVMIND_END_DECLS

#endif /* JOVMIND_NETWORK_H */
