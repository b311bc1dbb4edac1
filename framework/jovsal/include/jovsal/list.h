/*
 * list.h -- JovList, the framework's doubly linked list of pointer-sized
 * values (optionally owning object values of a declared class), with an
 * optional concurrent mode in which every operation runs under a monitor and
 * threads can wait for the list to have a node or to have none; and JovQueue,
 * a first-in first-out facade over one list.
 *
 * Callers hold node pointers to walk, move and remove nodes; the operations
 * do not check that a node belongs to the list given. In concurrent mode a
 * node pointer stays valid only while no other thread removes that node.
 */
#ifndef JOVSAL_LIST_H
#define JOVSAL_LIST_H

#include "base.h"
#include "object.h"
#include "sort.h"

JOVSAL_BEGIN_DECLS

typedef struct JovList JovList;
typedef struct JovListNode JovListNode;
typedef struct JovQueue JovQueue;

/* Called for each value leaving the list by remove, empty, filter or
 * replacement. */
typedef void (*JovListElementReleaseFunc)(JovList *list, void *value, void *data);
/* JovList_forEach: 0 counts the node, 1 stops the walk, anything else goes
 * on without counting. The function may remove the node it is given. */
typedef int (*JovListForEachFunc)(JovList *list, JovListNode *node, void *data);
typedef void (*JovListApplyFunc)(void *value);
typedef void (*JovQueueElementReleaseFunc)(JovQueue *queue, void *value, void *data);
typedef int (*JovQueueForEachFunc)(JovQueue *queue, JovListNode *node, void *data);

/* Wait without limit. */
#define JOVLIST_INFINITE 0xFFFFFFFFu

/* ---- JovList ---- */

JOVSAL_CLASS_DECLARE(JovList);

/* An empty, non-concurrent list. */
JOVSAL_API JovList *JovList_create(void);
/* Stores the callback and its data (no lock). 0, or -1 for null. */
JOVSAL_API int JovList_setElementReleaseFunc(JovList *list, JovListElementReleaseFunc callback, void *data);
/* Declares the class of the values, which the list then retains on insertion
 * and releases on removal. Only while the list has no class and no node; the
 * same class again gives 0, any other change -1. */
JOVSAL_API int JovList_setType(JovList *list, JovClassPrototype *prototype);
/* Makes the list concurrent, once and for good. 0, or -1 when the monitor
 * cannot be made. */
JOVSAL_API int JovList_setConcurrent(JovList *list);

/* Insertion: the new node, or null (the list unchanged). insertAfter with a
 * null node inserts at the head, insertBefore with a null node at the tail. */
JOVSAL_API JovListNode *JovList_insertAfter(JovList *list, void *value, JovListNode *node);
JOVSAL_API JovListNode *JovList_insertBefore(JovList *list, void *value, JovListNode *node);
JOVSAL_API JovListNode *JovList_append(JovList *list, void *value);
JOVSAL_API JovListNode *JovList_prepend(JovList *list, void *value);

/* Access. get walks from the nearer end; null when index >= count. */
JOVSAL_API JovListNode *JovList_get(JovList *list, uint64_t index);
/* The count, read without the monitor. */
JOVSAL_API uint64_t JovList_getSize(JovList *list);
JOVSAL_API JovListNode *JovList_getFirst(JovList *list);
JOVSAL_API JovListNode *JovList_getLast(JovList *list);
/* 1 when empty, for null, and when the monitor cannot be locked. */
JOVSAL_API int JovList_isEmpty(JovList *list);
JOVSAL_API JovListNode *JovList_getPrevious(JovList *list, JovListNode *node);
JOVSAL_API JovListNode *JovList_getNext(JovList *list, JovListNode *node);
/* The node's value, without locking. */
JOVSAL_API void *JovList_getValue(JovListNode *node);
JOVSAL_API void *JovList_peek(JovList *list, JovListNode *node);
JOVSAL_API void *JovList_peekFirst(JovList *list);
JOVSAL_API void *JovList_peekLast(JovList *list);

/* Node moves: the node, or null. A detached node keeps its value and belongs
 * to the caller until attached again or freed with JovMem_free. */
JOVSAL_API JovListNode *JovList_detach(JovList *list, JovListNode *node);
JOVSAL_API JovListNode *JovList_detachFirst(JovList *list);
JOVSAL_API JovListNode *JovList_detachLast(JovList *list);
/* A null other links at the head (after) or the tail (before); a node equal
 * to the other gives null. */
JOVSAL_API JovListNode *JovList_attachAfter(JovList *list, JovListNode *node, JovListNode *other);
JOVSAL_API JovListNode *JovList_attachBefore(JovList *list, JovListNode *node, JovListNode *other);
JOVSAL_API JovListNode *JovList_attachFirst(JovList *list, JovListNode *node);
JOVSAL_API JovListNode *JovList_attachLast(JovList *list, JovListNode *node);
JOVSAL_API JovListNode *JovList_moveAfter(JovList *list, JovListNode *node, JovListNode *other);
JOVSAL_API JovListNode *JovList_moveBefore(JovList *list, JovListNode *node, JovListNode *other);
JOVSAL_API JovListNode *JovList_moveFirst(JovList *list, JovListNode *node);
JOVSAL_API JovListNode *JovList_moveLast(JovList *list, JovListNode *node);

/* Removal with the release callback and the class release: 0, or -1. */
JOVSAL_API int JovList_remove(JovList *list, JovListNode *node);
JOVSAL_API int JovList_removeFirst(JovList *list);
JOVSAL_API int JovList_removeLast(JovList *list);
/* Removal that hands the value (and a class reference) to the caller. */
JOVSAL_API void *JovList_fetch(JovList *list, JovListNode *node);
JOVSAL_API void *JovList_fetchFirst(JovList *list);
JOVSAL_API void *JovList_fetchLast(JovList *list);
/* Removes every node, head to tail. 0, or -1. */
JOVSAL_API int JovList_empty(JovList *list);
/* Removes every node holding exactly this value; returns how many. */
JOVSAL_API uint64_t JovList_filterOut(JovList *list, void *value);
/* Replaces the node's value (no lock): the new value is retained with the
 * class first, then the callback and the class release run for the old one.
 * The node, or null. */
JOVSAL_API JovListNode *JovList_setValue(JovList *list, JovListNode *node, void *value);

/* Calls function (value) head to tail, under the monitor. 0, or -1. */
JOVSAL_API int JovList_apply(JovList *list, JovListApplyFunc function);
/* Without a function the node count; otherwise the number of calls that gave
 * 0. The function runs without the monitor held. */
JOVSAL_API uint64_t JovList_forEach(JovList *list, JovListForEachFunc function, void *data);
/* A new JovMem_malloc array of the values in list order, sorted with
 * Jov_qsort when compare is given (compare receives pointers to the array's
 * slots). The caller frees it with JovMem_free. Null for null or empty. */
JOVSAL_API void **JovList_toArray(JovList *list, JovSortCompare compare);

/* Waits for a node (available) or for none (empty): 0, or -1 on time-out or
 * failure. In plain mode a condition that does not hold fails at once. Every
 * waiter returns once its condition holds. */
JOVSAL_API int JovList_waitAvailableFor(JovList *list, uint32_t milliseconds);
JOVSAL_API int JovList_waitAvailable(JovList *list);
JOVSAL_API int JovList_waitEmptyFor(JovList *list, uint32_t milliseconds);
JOVSAL_API int JovList_waitEmpty(JovList *list);
/* Wakes every waiter; -1 when the list is not concurrent. */
JOVSAL_API int JovList_notifyAll(JovList *list);

/* ---- JovQueue ---- */

JOVSAL_CLASS_DECLARE(JovQueue);

JOVSAL_API JovQueue *JovQueue_create(void);
JOVSAL_API int JovQueue_setType(JovQueue *queue, JovClassPrototype *prototype);
JOVSAL_API int JovQueue_setConcurrent(JovQueue *queue);
JOVSAL_API int JovQueue_waitAvailableFor(JovQueue *queue, uint32_t milliseconds);
JOVSAL_API int JovQueue_waitAvailable(JovQueue *queue);
JOVSAL_API int JovQueue_waitEmptyFor(JovQueue *queue, uint32_t milliseconds);
JOVSAL_API int JovQueue_waitEmpty(JovQueue *queue);
JOVSAL_API int JovQueue_notifyAll(JovQueue *queue);
JOVSAL_API int JovQueue_isEmpty(JovQueue *queue);
JOVSAL_API uint64_t JovQueue_getSize(JovQueue *queue);
JOVSAL_API int JovQueue_empty(JovQueue *queue);
JOVSAL_API JovListNode *JovQueue_getFirst(JovQueue *queue);
JOVSAL_API JovListNode *JovQueue_getLast(JovQueue *queue);
JOVSAL_API JovListNode *JovQueue_getNext(JovQueue *queue, JovListNode *node);
JOVSAL_API void *JovQueue_getValue(JovListNode *node);
JOVSAL_API int JovQueue_apply(JovQueue *queue, JovListApplyFunc function);
JOVSAL_API int JovQueue_remove(JovQueue *queue, JovListNode *node);
/* Appends; the new node, or null. */
JOVSAL_API JovListNode *JovQueue_push(JovQueue *queue, void *value);
/* Fetches the first value; null when empty. */
JOVSAL_API void *JovQueue_pop(JovQueue *queue);
/* The first value, left in place; null when empty. */
JOVSAL_API void *JovQueue_peek(JovQueue *queue);
JOVSAL_API uint64_t JovQueue_forEach(JovQueue *queue, JovQueueForEachFunc function, void *data);
/* Calls callback (queue, value, data) for each value leaving the queue; a
 * null callback removes it. 0, or -1 for null. */
JOVSAL_API int JovQueue_setElementReleaseFunc(JovQueue *queue, JovQueueElementReleaseFunc callback, void *data);

JOVSAL_END_DECLS

#endif /* JOVSAL_LIST_H */
