/*
 * graph.h -- JovGraph, a directed graph of keyed nodes on the hash map:
 * each node is a map entry (key, value, client data) whose client data
 * holds its lists of children and parents; and JovGraphIterator, which
 * walks a graph in topological order (Kahn's algorithm), the caller handing
 * back each node it has finished so that its children can become ready.
 *
 * Keys are given as for the hash map: a positive length is a byte count, a
 * negative one NUL-terminated text, 0 the pointer itself. No operation
 * locks: callers that share a graph bracket their work with JovGraph_lock
 * and JovGraph_unlock.
 */
#ifndef JOVSAL_GRAPH_H
#define JOVSAL_GRAPH_H

#include "base.h"
#include "hashmap.h"
#include "list.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovGraph JovGraph;
typedef struct JovGraphIterator JovGraphIterator;
/* A node is its entry in the graph's map. */
typedef JovHashmapEntry JovGraphNode;

/* Called when a node leaves the graph (removed, or the graph destroyed). */
typedef void (*JovGraphReleaseFunc)(JovGraphNode *node, void *data);

JOVSAL_CLASS_DECLARE(JovGraph);
JOVSAL_CLASS_DECLARE(JovGraphIterator);

/* An empty graph, or null. */
JOVSAL_API JovGraph *JovGraph_create(void);

/* The node of the key, inserted when absent (*inserted 1) without edges. */
JOVSAL_API JovGraphNode *JovGraph_put(JovGraph *graph, const void *key, int32_t length, int *inserted);
JOVSAL_API JovGraphNode *JovGraph_find(JovGraph *graph, const void *key, int32_t length);
JOVSAL_API int JovGraph_contain(JovGraph *graph, const void *key, int32_t length);
JOVSAL_API const void *JovGraph_key(JovGraphNode *node, int32_t *length);
JOVSAL_API const void *JovGraph_value(JovGraphNode *node, int32_t *length);
JOVSAL_API int JovGraph_setValue(JovGraph *graph, JovGraphNode *node, const void *data, int32_t length);
JOVSAL_API JovGraphNode *JovGraph_putIV(JovGraph *graph, int32_t key, void *value);
JOVSAL_API void *JovGraph_getIV(JovGraph *graph, int32_t key);
JOVSAL_API JovGraphNode *JovGraph_putstr(JovGraph *graph, const char *key, void *value);
JOVSAL_API void *JovGraph_getstr(JovGraph *graph, const char *key);
JOVSAL_API uint32_t JovGraph_getSize(JovGraph *graph);
JOVSAL_API int JovGraph_lock(JovGraph *graph);
JOVSAL_API int JovGraph_unlock(JovGraph *graph);
/* The nodes in insertion order; null for an empty graph and at the end. */
JOVSAL_API JovGraphNode *JovGraph_getFirst(JovGraph *graph);
JOVSAL_API JovGraphNode *JovGraph_getNext(JovGraph *graph, JovGraphNode *node);
/* Stores the node release callback; 0, or -1 for a null graph. */
JOVSAL_API int JovGraph_setElementReleaseFunc(JovGraph *graph, JovGraphReleaseFunc callback, void *data);
/* Removes every edge of the node in both directions, then the node itself
 * (its lists go and the node release callback runs). 0, or -1. */
JOVSAL_API int JovGraph_remove(JovGraph *graph, JovGraphNode *node);
/* Removes the key's node; its value pointer, or null. */
JOVSAL_API void *JovGraph_removekey(JovGraph *graph, const void *key, int32_t length);

/* Adds the edge parent -> child (edges are not unique). 0, also without
 * effect when either node is null; -1 for a null graph or no memory (a half
 * made edge is undone). */
JOVSAL_API int JovGraph_connect(JovGraph *graph, JovGraphNode *parent, JovGraphNode *child);
/* Removes every parent -> child edge; 0 (also when there was none), -1 for
 * a null graph. */
JOVSAL_API int JovGraph_disconnect(JovGraph *graph, JovGraphNode *parent, JovGraphNode *child);
/* The node's list of children or parents (borrowed; values are nodes), or
 * null before its first such edge. */
JOVSAL_API JovList *JovGraph_getChildren(JovGraph *graph, JovGraphNode *node);
JOVSAL_API JovList *JovGraph_getParents(JovGraph *graph, JovGraphNode *node);

/* An iterator at the start of a walk; null for a null or empty graph. The
 * iterator holds a reference to the graph. */
JOVSAL_API JovGraphIterator *JovGraphIterator_create(JovGraph *graph);
/* Starts over: the roots (nodes without parents) queued in map order.
 * Returns the iterator, null when it has no graph. */
JOVSAL_API JovGraphIterator *JovGraphIterator_restart(JovGraphIterator *iterator);
/* Marks the finished node (null on the first call) and returns the next
 * ready node, or null when none is ready. Nodes on a cycle never become
 * ready. */
JOVSAL_API JovGraphNode *JovGraphIterator_getNext(JovGraphIterator *iterator, JovGraphNode *finished);
/* The number of ready nodes queued. */
JOVSAL_API uint32_t JovGraphIterator_available(JovGraphIterator *iterator);

JOVSAL_END_DECLS

#endif /* JOVSAL_GRAPH_H */
