/*
 * rbtree.cpp -- JovRBTree: a red-black tree of JovValue or 64-bit keys with
 * nearest-key and prefix look-ups. Each tree has its own black sentinel
 * (so trees in different threads never share a written node) and one probe
 * value for look-ups, so that only insertions allocate.
 */
#include "rbtree_internal.h"

#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/value.h"

#include <stdio.h>
#include <string.h>

namespace {
enum : uint8_t { Black = 0, Red = 1 };
}

// One entry, and the handle that callers hold. A missing child points to the tree's sentinel, not
// to null, so colours can be read without null checks. A numeric tree orders by number and leaves
// key null; a value tree orders by key. The node owns key and value, and value stays null until
// JovRBTree_setValue fills it.
struct JovRBTreeNode {
    uint8_t colour;
    JovRBTreeNode *left;
    JovRBTreeNode *right;
    JovRBTreeNode *parent; /* the sentinel at the root */
    uint64_t number;
    JovValue *key;
    JovValue *value;
};

// The sentinel lives inside this struct and the nodes point to it, so a tree that has nodes must
// not be moved or copied. In an empty tree root is the address of nil.
struct JovRBTree {
    JovRBTreeNode nil;
    JovRBTreeNode *root;
    uint64_t count;
    // Set right after creation. The value functions refuse a numeric tree and the number functions
    // a value tree, so one tree never mixes both kinds of key.
    int numeric;
    const JovCasePolicy *policy; /* null: exact order */
    JovValue *probe;             /* borrows the key of the current look-up */
};

namespace {

inline JovRBTreeNode *nil(JovRBTree *tree)
{
    return &tree->nil;
}

void releasePayload(JovRBTree *tree, JovRBTreeNode *node)
{
    JovValue_release(node->value);
    node->value = nullptr;
    if (!tree->numeric) {
        JovValue_release(node->key);
        node->key = nullptr;
    }
}

/* Frees every node in post-order. */
void clearNodes(JovRBTree *tree)
{
    JovRBTreeNode *node = JovRBTree_getFirstLRN(tree);
    while (node != nullptr) {
        // The next node has to be found before this one is freed, since the step reads its parent
        // link. Post-order frees both children ahead of their parent, so the parent reached here
        // is still allocated.
        JovRBTreeNode *next = JovRBTree_getNextLRN(tree, node);
        releasePayload(tree, node);
        JovMem_free(node);
        node = next;
    }
    tree->root = nil(tree);
    tree->count = 0;
}

// The sentinel is black and points to itself, which gives an empty tree a root that can be read
// like a node. Without a probe no value look-up could work, so a failure to create it fails the
// whole initialisation.
void *treeInit(void *object)
{
    auto *tree = static_cast<JovRBTree *>(object);
    tree->nil.colour = Black;
    tree->nil.left = tree->nil.right = tree->nil.parent = &tree->nil;
    tree->root = &tree->nil;
    tree->probe = JovValue_create();
    return tree->probe != nullptr ? object : nullptr;
}

void treeDestroy(void *object)
{
    auto *tree = static_cast<JovRBTree *>(object);
    clearNodes(tree);
    JovValue_release(tree->probe);
    tree->probe = nullptr;
}

/* Descends from the root as the comparison says and stops on equality or
 * at the last real node; *last gets the last comparison (probe against
 * node). Null for an empty tree. */
template <typename Compare>
JovRBTreeNode *search(JovRBTree *tree, Compare compare, int *last)
{
    JovRBTreeNode *node = tree->root, *found = nullptr;
    *last = 0;
    while (node != nil(tree)) {
        // found trails node by one step, so at the end it is the real node under which a missing
        // key would hang. With keys 10, 20 and 30 and 20 at the root, a search for 25 goes right
        // to 30, then left into the sentinel: found is 30 and *last is -1.
        found = node;
        *last = compare(node);
        if (*last == 0) {
            break;
        }
        node = *last < 0 ? node->left : node->right;
    }
    return found;
}

/* The probe comparison of a value tree. */
struct ValueCompare {
    JovRBTree *tree;
    int operator()(JovRBTreeNode *node) const
    {
        return JovValue_compareUni(tree->probe, node->key, tree->policy);
    }
};

// The order of a numeric tree. It compares instead of subtracting, because an unsigned difference
// has no sign: 1 - 2 would wrap to a huge positive number.
struct NumberCompare {
    uint64_t number;
    int operator()(JovRBTreeNode *node) const
    {
        return number < node->number ? -1 : number > node->number ? 1 : 0;
    }
};

/* Points the probe at the key (borrowed); false when it cannot. */
bool prepareProbe(JovRBTree *tree, const void *key, int32_t length)
{
    if (tree == nullptr || tree->numeric || key == nullptr) {
        return false;
    }
    // The key's bytes must stay valid until releaseProbe. An insertion therefore needs a copy of
    // its own, which JovRBTree_put makes with JovValue_dup.
    return JovValue_setVolatile(tree->probe, key, length) == 0;
}

// Ends the loan: the probe lives as long as the tree, while the key belongs to a caller who may
// free it after the call.
void releaseProbe(JovRBTree *tree)
{
    JovValue_setNil(tree->probe);
}

/* A child link by side. The walking and balancing steps come in mirror
 * pairs; each is written once for a side and its opposite. */
using Side = JovRBTreeNode *JovRBTreeNode::*;
constexpr Side kLeft = &JovRBTreeNode::left;
constexpr Side kRight = &JovRBTreeNode::right;

inline Side opposite(Side side)
{
    return side == kLeft ? kRight : kLeft;
}

/* The last node down the side's links from node: the minimum for the left. */
JovRBTreeNode *extreme(JovRBTree *tree, JovRBTreeNode *node, Side side)
{
    while (node->*side != nil(tree)) {
        node = node->*side;
    }
    return node;
}

inline JovRBTreeNode *minimum(JovRBTree *tree, JovRBTreeNode *node)
{
    return extreme(tree, node, kLeft);
}

/* The next node in order towards the side (the right: the successor); null
 * past the end. */
JovRBTreeNode *neighbour(JovRBTree *tree, JovRBTreeNode *node, Side side)
{
    if (node->*side != nil(tree)) {
        return extreme(tree, node->*side, opposite(side));
    }
    // Without a subtree on that side, climb while node is its parent's child on that side; the
    // first parent reached from the other side is the neighbour. With 20 at the root, 10 on its
    // left and 15 right of 10, the successor of 15 passes 10 and stops at 20.
    JovRBTreeNode *parent = node->parent;
    while (parent != nil(tree) && node == parent->*side) {
        node = parent;
        parent = parent->parent;
    }
    return parent != nil(tree) ? parent : nullptr;
}

inline JovRBTreeNode *successor(JovRBTree *tree, JovRBTreeNode *node)
{
    return neighbour(tree, node, kRight);
}

inline JovRBTreeNode *predecessor(JovRBTree *tree, JovRBTreeNode *node)
{
    return neighbour(tree, node, kLeft);
}

/* Rotates x down towards the side: its child on the other side takes its
 * place (the left: a left rotation). */
void rotate(JovRBTree *tree, JovRBTreeNode *x, Side down)
{
    const Side up = opposite(down);
    JovRBTreeNode *y = x->*up;
    // The keys of this subtree lie between x and y, so it fits on the side of x that y leaves free
    // and the key order is unchanged.
    x->*up = y->*down;
    // The sentinel's parent is left alone, because JovRBTree_remove may have stored the starting
    // point of deleteFixup in it.
    if (y->*down != nil(tree)) {
        (y->*down)->parent = x;
    }
    y->parent = x->parent;
    if (x->parent == nil(tree)) {
        tree->root = y;
    } else if (x == x->parent->*down) {
        x->parent->*down = y;
    } else {
        x->parent->*up = y;
    }
    y->*down = x;
    x->parent = y;
}

// Repairs a red z below a red parent. Each pass either settles the pair with one or two rotations
// or moves the trouble two levels up. The loop cannot climb past the root, whose parent is the
// black sentinel.
void insertFixup(JovRBTree *tree, JovRBTreeNode *z)
{
    while (z->parent->colour == Red) {
        JovRBTreeNode *grand = z->parent->parent;
        /* near: the side of grand that z's parent hangs on. */
        const Side near = z->parent == grand->left ? kLeft : kRight;
        const Side far = opposite(near);
        JovRBTreeNode *uncle = grand->*far;
        // With a red uncle recolouring is enough: grand hands its black to both children, so the
        // black counts stay equal. Grand is now red and may clash with its own parent, so the loop
        // goes on from there.
        if (uncle->colour == Red) {
            z->parent->colour = Black;
            uncle->colour = Black;
            grand->colour = Red;
            z = grand;
        } else {
            // An inner grandchild is first turned into an outer one. Inserting 1, 3, 2 gives z = 2
            // left of 3, which is right of 1. Rotating 3 right puts 2 between them; then 2 turns
            // black, 1 turns red, and rotating 1 left leaves 2 above 1 and 3.
            if (z == z->parent->*far) {
                z = z->parent;
                rotate(tree, z, near);
            }
            z->parent->colour = Black;
            z->parent->parent->colour = Red;
            rotate(tree, z->parent->parent, far);
        }
    }
    // The first node arrives red, and recolouring may redden the root. Blackening it adds one
    // black node to all paths alike.
    tree->root->colour = Black;
}

// Runs after a black node was unlinked, which left the paths through x one black node short. Each
// pass turns the case into a simpler one, moves the shortage up, or ends it. x may be the
// sentinel, so the caller must have set its parent link.
void deleteFixup(JovRBTree *tree, JovRBTreeNode *x)
{
    while (x != tree->root && x->colour == Black) {
        /* near: the side of its parent that x hangs on; w is x's sibling. */
        const Side near = x == x->parent->left ? kLeft : kRight;
        const Side far = opposite(near);
        JovRBTreeNode *w = x->parent->*far;
        // A red sibling is rotated above the parent. That does not end the shortage, but it gives
        // x a black sibling, which the cases below need.
        if (w->colour == Red) {
            w->colour = Black;
            x->parent->colour = Red;
            rotate(tree, x->parent, near);
            w = x->parent->*far;
        }
        // With no red child, w can give up its black. Both sides are then short by one, and the
        // shortage passes to the parent. If the parent is red the loop stops, and the last line of
        // the function settles it by painting it black.
        if ((w->*near)->colour == Black && (w->*far)->colour == Black) {
            w->colour = Red;
            x = x->parent;
        } else {
            // The closing rotation needs a red child on the far side of w. If only the near one is
            // red, rotating w lifts that child into its place, with the old w, now red, on the far
            // side.
            if ((w->*far)->colour == Black) {
                (w->*near)->colour = Black;
                w->colour = Red;
                rotate(tree, w, far);
                w = x->parent->*far;
            }
            w->colour = x->parent->colour;
            x->parent->colour = Black;
            (w->*far)->colour = Black;
            rotate(tree, x->parent, near);
            x = tree->root;
        }
    }
    x->colour = Black;
}

/* Inserts a new node below the last node of a search (null: empty tree);
 * makeKey fills the node's key and says whether it could. */
template <typename MakeKey>
JovRBTreeNode *insertBelow(JovRBTree *tree, JovRBTreeNode *parent, int last, MakeKey makeKey)
{
    auto *node = static_cast<JovRBTreeNode *>(JovMem_calloc(1, sizeof(JovRBTreeNode)));
    if (node == nullptr) {
        return nullptr;
    }
    // The key is made before anything is linked, so a failure costs only the new node and the tree
    // stays as it was.
    if (!makeKey(node)) {
        JovMem_free(node);
        return nullptr;
    }
    // A red node leaves the black counts of the paths equal, so insertFixup has only the colours
    // of the parent or the root to repair.
    node->colour = Red;
    node->left = node->right = nil(tree);
    if (parent == nullptr) {
        node->parent = nil(tree);
        tree->root = node;
    } else {
        node->parent = parent;
        (last < 0 ? parent->left : parent->right) = node;
    }
    tree->count++;
    insertFixup(tree, node);
    return node;
}

/* The nearest-key answers from the end of a search. */
JovRBTreeNode *nextFrom(JovRBTree *tree, JovRBTreeNode *node, int last, int *exact)
{
    if (exact != nullptr) {
        *exact = node != nullptr && last == 0;
    }
    // If the key is at or below the node, the node itself is the nearest key upwards; otherwise
    // its successor is. With keys 10, 20 and 30 and 20 at the root, 15 ends at 10 with last = 1,
    // and the answer is 20.
    if (node == nullptr || last <= 0) {
        return node;
    }
    return successor(tree, node);
}

JovRBTreeNode *previousFrom(JovRBTree *tree, JovRBTreeNode *node, int last, int *exact)
{
    if (exact != nullptr) {
        *exact = node != nullptr && last == 0;
    }
    // The mirror of nextFrom: in the same tree 15 gives the node 10 itself, while 5 ends at 10
    // with last = -1, finds no predecessor and gives null.
    if (node == nullptr || last >= 0) {
        return node;
    }
    return predecessor(tree, node);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovRBTree, "JovRBTree", sizeof(JovRBTree), treeInit, treeDestroy, nullptr)

JovRBTree *JovRBTree_create(void)
{
    return JovRBTree_allocate();
}

JovRBTree *JovRBTree_createNum(void)
{
    JovRBTree *tree = JovRBTree_allocate();
    if (tree != nullptr) {
        tree->numeric = 1;
    }
    return tree;
}

// Finds or adds. An existing key gives its node back unchanged with *inserted 0; a new key gets a
// node without a value, to be set by JovRBTree_setValue. Null means a refused key or a failed
// allocation.
JovRBTreeNode *JovRBTree_put(JovRBTree *tree, const void *key, int32_t length, int *inserted)
{
    if (inserted != nullptr) {
        *inserted = 0;
    }
    if (!prepareProbe(tree, key, length)) {
        return nullptr;
    }
    int last;
    JovRBTreeNode *node = search(tree, ValueCompare{tree}, &last);
    if (node == nullptr || last != 0) {
        node = insertBelow(tree, node, last, [tree](JovRBTreeNode *fresh) {
            fresh->key = JovValue_create();
            if (fresh->key != nullptr && JovValue_dup(fresh->key, tree->probe) == 0) {
                return true;
            }
            JovValue_release(fresh->key);
            return false;
        });
        if (node != nullptr && inserted != nullptr) {
            *inserted = 1;
        }
    }
    // Not earlier, because the new node's key is copied from the probe.
    releaseProbe(tree);
    return node;
}

JovRBTreeNode *JovRBTree_find(JovRBTree *tree, const void *key, int32_t length)
{
    if (!prepareProbe(tree, key, length)) {
        return nullptr;
    }
    int last;
    JovRBTreeNode *node = search(tree, ValueCompare{tree}, &last);
    releaseProbe(tree);
    // An empty tree also leaves last at 0, but node is null then, so the answer is still null.
    return last == 0 ? node : nullptr;
}

JovRBTreeNode *JovRBTree_findnext(JovRBTree *tree, const void *key, int32_t length, int *exact)
{
    if (!prepareProbe(tree, key, length)) {
        return nextFrom(tree, nullptr, 0, exact);
    }
    int last;
    JovRBTreeNode *node = search(tree, ValueCompare{tree}, &last);
    releaseProbe(tree);
    return nextFrom(tree, node, last, exact);
}

JovRBTreeNode *JovRBTree_findprevious(JovRBTree *tree, const void *key, int32_t length, int *exact)
{
    if (!prepareProbe(tree, key, length)) {
        return previousFrom(tree, nullptr, 0, exact);
    }
    int last;
    JovRBTreeNode *node = search(tree, ValueCompare{tree}, &last);
    releaseProbe(tree);
    return previousFrom(tree, node, last, exact);
}

JovRBTreeNode *JovRBTree_findmatch(JovRBTree *tree, const char *text, int32_t length, const char **stop)
{
    if (stop != nullptr) {
        *stop = nullptr;
    }
    if (tree == nullptr || tree->numeric || text == nullptr || length == 0) {
        return nullptr;
    }
    size_t size = length < 0 ? strlen(text) : static_cast<size_t>(length);
    /* The greatest key not above the text is the longest key that is a
     * prefix of it, when it is a prefix at all. When it differs from the
     * text at some point, every key that is a prefix of the text ends
     * before that point: look again below it. */
    while (size > 0 && size <= INT32_MAX) {
        // With the keys "a" and "abc" in exact order and the text "abd", the first round finds
        // "abc", which differs at offset 2. The second looks up "ab" and finds "a", which is a
        // prefix and is returned.
        JovRBTreeNode *node = JovRBTree_findprevious(tree, text, static_cast<int32_t>(size), nullptr);
        if (node == nullptr || !JovValue_isBuffer(node->key)) {
            return nullptr;
        }
        int32_t keyLength = 0;
        const char *key = static_cast<const char *>(JovValue_getValue(node->key, &keyLength));
        const char *where = text;
        int order = JovString_comparePrefix(text, static_cast<int32_t>(size), key, keyLength, &where, nullptr);
        if (order == 0 || order == 1) {
            if (stop != nullptr) {
                *stop = where;
            }
            return node;
        }
        if (order < 0) {
            JovLog_print(JOVLOG_ERROR, "jovsal::rbtree", "invalid ordering in tree");
            return nullptr;
        }
        if (where <= text) {
            return nullptr;
        }
        size = static_cast<size_t>(where - text);
    }
    return nullptr;
}

JovRBTreeNode *JovRBTree_putNum(JovRBTree *tree, uint64_t key, int *inserted)
{
    if (inserted != nullptr) {
        *inserted = 0;
    }
    if (tree == nullptr || !tree->numeric) {
        return nullptr;
    }
    int last;
    JovRBTreeNode *node = search(tree, NumberCompare{key}, &last);
    if (node != nullptr && last == 0) {
        return node;
    }
    node = insertBelow(tree, node, last, [key](JovRBTreeNode *fresh) {
        fresh->number = key;
        return true;
    });
    if (node != nullptr && inserted != nullptr) {
        *inserted = 1;
    }
    return node;
}

JovRBTreeNode *JovRBTree_findNum(JovRBTree *tree, uint64_t key)
{
    if (tree == nullptr || !tree->numeric) {
        return nullptr;
    }
    int last;
    JovRBTreeNode *node = search(tree, NumberCompare{key}, &last);
    return last == 0 ? node : nullptr;
}

JovRBTreeNode *JovRBTree_findnextNum(JovRBTree *tree, uint64_t key, int *exact)
{
    if (tree == nullptr || !tree->numeric) {
        return nextFrom(tree, nullptr, 0, exact);
    }
    int last;
    JovRBTreeNode *node = search(tree, NumberCompare{key}, &last);
    return nextFrom(tree, node, last, exact);
}

JovRBTreeNode *JovRBTree_findpreviousNum(JovRBTree *tree, uint64_t key, int *exact)
{
    if (tree == nullptr || !tree->numeric) {
        return previousFrom(tree, nullptr, 0, exact);
    }
    int last;
    JovRBTreeNode *node = search(tree, NumberCompare{key}, &last);
    return previousFrom(tree, node, last, exact);
}

const void *JovRBTree_key(JovRBTreeNode *node, int32_t *length)
{
    if (node == nullptr || node->key == nullptr) {
        if (length != nullptr) {
            *length = 0;
        }
        return nullptr;
    }
    return JovValue_getValue(node->key, length);
}

uint64_t JovRBTree_keyNum(JovRBTreeNode *node)
{
    return node != nullptr ? node->number : 0;
}

const void *JovRBTree_value(JovRBTreeNode *node, int32_t *length)
{
    if (node == nullptr || node->value == nullptr) {
        if (length != nullptr) {
            *length = 0;
        }
        return nullptr;
    }
    return JovValue_getValue(node->value, length);
}

int JovRBTree_setValue(JovRBTree *, JovRBTreeNode *node, const void *data, int32_t length)
{
    if (node == nullptr) {
        return -1;
    }
    /* Build the new value apart, so that a failed copy keeps the old one. */
    JovValue *value = JovValue_create();
    if (value == nullptr || JovValue_set(value, data, length, JOVVALUE_OWNED) != 0) {
        JovValue_release(value);
        return -1;
    }
    JovValue *old = node->value;
    node->value = value;
    JovValue_release(old);
    return 0;
}

// Returns 1 when an entry was removed, else 0. If the node has two children, its memory stays in
// use and now holds the next entry, while the node that held that entry is freed. Handles to
// either must be looked up again after the call.
int JovRBTree_remove(JovRBTree *tree, JovRBTreeNode *node)
{
    if (tree == nullptr || node == nullptr || node == nil(tree)) {
        return 0;
    }
    JovRBTreeNode *z = node;
    if (z->left != nil(tree) && z->right != nil(tree)) {
        /* Take over the successor's entry; its node is the one unlinked. */
        JovRBTreeNode *y = minimum(tree, z->right);
        JovValue *key = z->key;
        JovValue *value = z->value;
        uint64_t number = z->number;
        z->key = y->key;
        z->value = y->value;
        z->number = y->number;
        y->key = key;
        y->value = value;
        y->number = number;
        z = y;
    }
    JovRBTreeNode *x = z->left != nil(tree) ? z->left : z->right;
    x->parent = z->parent; /* also on the sentinel: the fix-up climbs from it */
    if (z->parent == nil(tree)) {
        tree->root = x;
    } else if (z == z->parent->left) {
        z->parent->left = x;
    } else {
        z->parent->right = x;
    }
    // A red node with at most one child has no real child at all, so unlinking it changes no black
    // count; only the loss of a black node needs repair.
    if (z->colour == Black) {
        deleteFixup(tree, x);
    }
    // The sentinel points to itself again, as treeInit left it, and keeps no link to a node that
    // may be freed later.
    nil(tree)->parent = nil(tree);
    releasePayload(tree, z);
    JovMem_free(z);
    tree->count--;
    return 1;
}

int JovRBTree_reset(JovRBTree *tree)
{
    if (tree != nullptr) {
        clearNodes(tree);
    }
    return 0;
}

uint64_t JovRBTree_getSize(JovRBTree *tree)
{
    return tree != nullptr ? tree->count : 0;
}

int JovRBTree_isEmpty(JovRBTree *tree)
{
    return tree == nullptr || tree->root == nil(tree) ? 1 : 0;
}

JovRBTreeNode *JovRBTree_getFirst(JovRBTree *tree)
{
    if (tree == nullptr || tree->root == nil(tree)) {
        return nullptr;
    }
    return minimum(tree, tree->root);
}

JovRBTreeNode *JovRBTree_getNext(JovRBTree *tree, JovRBTreeNode *node)
{
    return tree != nullptr && node != nullptr ? successor(tree, node) : nullptr;
}

JovRBTreeNode *JovRBTree_getPrevious(JovRBTree *tree, JovRBTreeNode *node)
{
    return tree != nullptr && node != nullptr ? predecessor(tree, node) : nullptr;
}

namespace {

/* The first node of a subtree in post-order: its deepest leftmost leaf. */
JovRBTreeNode *deepestFirst(JovRBTree *tree, JovRBTreeNode *node)
{
    for (;;) {
        if (node->left != nil(tree)) {
            node = node->left;
        } else if (node->right != nil(tree)) {
            node = node->right;
        } else {
            return node;
        }
    }
}

} // namespace

JovRBTreeNode *JovRBTree_getFirstLRN(JovRBTree *tree)
{
    if (tree == nullptr || tree->root == nil(tree)) {
        return nullptr;
    }
    return deepestFirst(tree, tree->root);
}

JovRBTreeNode *JovRBTree_getNextLRN(JovRBTree *tree, JovRBTreeNode *node)
{
    if (tree == nullptr || node == nullptr) {
        return nullptr;
    }
    JovRBTreeNode *parent = node->parent;
    if (parent == nil(tree)) {
        return nullptr;
    }
    // Coming from the left, the right subtree is still to be visited, from its deepest first node.
    // Otherwise both children are done and the parent is next: 2 above 1 and 3 gives the order 1,
    // 3, 2.
    if (node == parent->left && parent->right != nil(tree)) {
        return deepestFirst(tree, parent->right);
    }
    return parent;
}

/* ---- self-check ---- */

namespace {

// Checks the tree in one in-order pass. previous and seen carry over between the recursive calls
// of walk, so each key is compared with the one just before it, even across subtrees.
struct Checker {
    JovRBTree *tree;
    char *why;
    size_t size;
    uint64_t seen = 0;
    JovRBTreeNode *previous = nullptr;

    int fail(const char *message)
    {
        if (why != nullptr && size > 0) {
            snprintf(why, size, "%s", message);
        }
        return -1;
    }

    int order(JovRBTreeNode *a, JovRBTreeNode *b)
    {
        if (tree->numeric) {
            return a->number < b->number ? -1 : a->number > b->number ? 1 : 0;
        }
        return JovValue_compareUni(a->key, b->key, tree->policy);
    }

    /* The black height of the subtree, or -1. Recursion depth is the tree
     * height, at most 2 log2(n + 1). */
    int walk(JovRBTreeNode *node)
    {
        // The sentinel counts as one black node, so an empty tree has height 1 and a lone black
        // root height 2.
        if (node == nil(tree)) {
            return 1;
        }
        if (node->colour != Red && node->colour != Black) {
            return fail("a node has no colour");
        }
        if (node->colour == Red && (node->left->colour == Red || node->right->colour == Red)) {
            return fail("a red node has a red child");
        }
        if ((node->left != nil(tree) && node->left->parent != node) ||
            (node->right != nil(tree) && node->right->parent != node)) {
            return fail("a child's parent link is wrong");
        }
        if (!tree->numeric && node->key == nullptr) {
            return fail("a node has no key");
        }
        int left = walk(node->left);
        if (left < 0) {
            return -1;
        }
        if (previous != nullptr && order(previous, node) >= 0) {
            return fail("keys are out of order");
        }
        previous = node;
        seen++;
        int right = walk(node->right);
        if (right < 0) {
            return -1;
        }
        if (left != right) {
            return fail("black heights differ");
        }
        return left + (node->colour == Black ? 1 : 0);
    }
};

} // namespace

int jovrbtree_validate(JovRBTree *tree, char *why, size_t size)
{
    Checker checker{tree, why, size};
    if (tree == nullptr) {
        return checker.fail("no tree");
    }
    if (tree->nil.colour != Black) {
        return checker.fail("the sentinel is not black");
    }
    if (tree->root != nil(tree) && (tree->root->colour != Black || tree->root->parent != nil(tree))) {
        return checker.fail("the root is not black or has a parent");
    }
    int height = checker.walk(tree->root);
    if (height < 0) {
        return -1;
    }
    if (checker.seen != tree->count) {
        return checker.fail("the count does not match the nodes");
    }
    return height;
}
