/*
 * options.h -- JovOptions resolves possibly abbreviated option names against
 * a table of known names, the way command options are matched: an exact
 * name wins, otherwise every known name that begins with the given text is
 * a candidate, and the caller decides what zero, one or several mean.
 */
#ifndef JOVSAL_OPTIONS_H
#define JOVSAL_OPTIONS_H

#include "base.h"
#include "object.h"
#include "rbtree.h"

JOVSAL_BEGIN_DECLS

typedef struct JovOptions JovOptions;

JOVSAL_CLASS_DECLARE(JovOptions);

/* An empty table, or null. */
JOVSAL_API JovOptions *JovOptions_create(void);
/* The tree node of the name (length < 0: NUL-terminated), inserted when
 * new; the caller may keep a value on it with JovRBTree_setValue. Null for
 * a null table, a null or empty name, length 0 or no memory. */
JOVSAL_API JovRBTreeNode *JovOptions_add(JovOptions *options, const char *name, int32_t length);
/* The exact option (count 1) when the name is one; otherwise the first
 * option in name order that begins with the name, with *count the number
 * of options that do. Null and count 0 when none does, for a null table,
 * a null or empty name or length 0. */
JOVSAL_API JovRBTreeNode *JovOptions_match(JovOptions *options, const char *name, int32_t length, int *count);
/* The option's name (borrowed, NUL-terminated) and its length. */
JOVSAL_API const char *JovOptions_getOption(JovRBTreeNode *node, int32_t *length);
/* The next option in name order; null at the end or for null arguments. */
JOVSAL_API JovRBTreeNode *JovOptions_getNext(JovOptions *options, JovRBTreeNode *node);

JOVSAL_END_DECLS

#endif /* JOVSAL_OPTIONS_H */
