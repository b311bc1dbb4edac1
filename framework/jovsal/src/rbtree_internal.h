/*
 * rbtree_internal.h -- the red-black tree's self-check, for tests only:
 * walks the whole tree and verifies every property the balancing keeps.
 */
#ifndef JOVSAL_RBTREE_INTERNAL_H
#define JOVSAL_RBTREE_INTERNAL_H

#include "jovsal/rbtree.h"

#include <stddef.h>

/* The black height of the tree when it is a valid red-black tree (black
 * root, no red node with a red child, the same number of black nodes on
 * every path, consistent parent links, keys strictly in order, the count
 * right); -1 otherwise, with the first fault described in why. */
JOVSAL_API int jovrbtree_validate(JovRBTree *tree, char *why, size_t size);

#endif
