/*
 * rbtree.h -- JovRBTree, the framework's ordered map: a red-black tree keyed
 * by JovValues (bytes, text or pointers, in JovValue order) or by unsigned
 * 64-bit numbers, with exact, nearest-key and longest-prefix look-ups and
 * in-order and post-order walks. Each node carries one JovValue value.
 *
 * A tree has no lock: its holder serialises access. Keys of value trees are
 * given as (key, length): length > 0 bytes, length < 0 NUL-terminated text,
 * length 0 the pointer itself. Text and byte keys with the same bytes are
 * the same key.
 */
#ifndef JOVSAL_RBTREE_H
#define JOVSAL_RBTREE_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovRBTree JovRBTree;
/* A node of a tree; borrowed, valid until it is removed (see
 * JovRBTree_remove) or the tree is reset or destroyed. */
typedef struct JovRBTreeNode JovRBTreeNode;

JOVSAL_CLASS_DECLARE(JovRBTree);

/* An empty value tree, or null. */
JOVSAL_API JovRBTree *JovRBTree_create(void);
/* An empty numeric tree, or null. */
JOVSAL_API JovRBTree *JovRBTree_createNum(void);

/* The node of the key, inserting one (holding a copy of the key's bytes)
 * when absent; *inserted (when not null) 1 when inserted, 0 when found.
 * Null for a null tree or key, or when no memory is left (tree unchanged). */
JOVSAL_API JovRBTreeNode *JovRBTree_put(JovRBTree *tree, const void *key, int32_t length, int *inserted);
/* The node with an equal key, or null. */
JOVSAL_API JovRBTreeNode *JovRBTree_find(JovRBTree *tree, const void *key, int32_t length);
/* The node with the smallest key not below the key; *exact 1 when equal.
 * Null when there is none. */
JOVSAL_API JovRBTreeNode *JovRBTree_findnext(JovRBTree *tree, const void *key, int32_t length, int *exact);
/* The node with the greatest key not above the key; *exact 1 when equal. */
JOVSAL_API JovRBTreeNode *JovRBTree_findprevious(JovRBTree *tree, const void *key, int32_t length, int *exact);
/* The node whose key is the longest prefix of the text (whole code points);
 * *stop gets the position in the text after the matched key. Null (stop
 * null) when no key is a prefix of the text. */
JOVSAL_API JovRBTreeNode *JovRBTree_findmatch(JovRBTree *tree, const char *text, int32_t length, const char **stop);

/* The same for numeric trees. */
JOVSAL_API JovRBTreeNode *JovRBTree_putNum(JovRBTree *tree, uint64_t key, int *inserted);
JOVSAL_API JovRBTreeNode *JovRBTree_findNum(JovRBTree *tree, uint64_t key);
JOVSAL_API JovRBTreeNode *JovRBTree_findnextNum(JovRBTree *tree, uint64_t key, int *exact);
JOVSAL_API JovRBTreeNode *JovRBTree_findpreviousNum(JovRBTree *tree, uint64_t key, int *exact);

/* The key's bytes (borrowed) and length, as JovValue_getValue. */
JOVSAL_API const void *JovRBTree_key(JovRBTreeNode *node, int32_t *length);
JOVSAL_API uint64_t JovRBTree_keyNum(JovRBTreeNode *node);
/* The value's bytes (borrowed) and length; null and 0 before a value is set. */
JOVSAL_API const void *JovRBTree_value(JovRBTreeNode *node, int32_t *length);
/* Sets the node's value: length 0 the pointer, length < 0 an owned copy of
 * the text, length > 0 an owned copy of the bytes. 0, or -1 for a null node
 * or a failure (the former value stays). The tree is not used. */
JOVSAL_API int JovRBTree_setValue(JovRBTree *tree, JovRBTreeNode *node, const void *data, int32_t length);

/* Removes the node and releases its key and value; 1, or 0 for a null tree
 * or node. A node with two children takes over its in-order successor's
 * entry and stays in the tree; the successor's node is freed instead. */
JOVSAL_API int JovRBTree_remove(JovRBTree *tree, JovRBTreeNode *node);
/* Removes every node; 0. */
JOVSAL_API int JovRBTree_reset(JovRBTree *tree);
JOVSAL_API uint64_t JovRBTree_getSize(JovRBTree *tree);
/* 1 for a null or empty tree. */
JOVSAL_API int JovRBTree_isEmpty(JovRBTree *tree);

/* In-order walk, smallest key first; null at the ends. */
JOVSAL_API JovRBTreeNode *JovRBTree_getFirst(JovRBTree *tree);
JOVSAL_API JovRBTreeNode *JovRBTree_getNext(JovRBTree *tree, JovRBTreeNode *node);
JOVSAL_API JovRBTreeNode *JovRBTree_getPrevious(JovRBTree *tree, JovRBTreeNode *node);
/* Post-order walk: left subtree, right subtree, node. */
JOVSAL_API JovRBTreeNode *JovRBTree_getFirstLRN(JovRBTree *tree);
JOVSAL_API JovRBTreeNode *JovRBTree_getNextLRN(JovRBTree *tree, JovRBTreeNode *node);

JOVSAL_END_DECLS

#endif /* JOVSAL_RBTREE_H */
