/*
 * palette.cpp -- indexed-bitmap palettes: entries, transparent index, exact
 * nearest-colour search and a tree of splitting planes for the fast search.
 * The tree is dropped whenever entries, the count or the transparent index
 * change, so a fast look-up always sees the current entries.
 */
#include "imvara_internal.h"

#include <jovsal/assert.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace {

// Stores up to 256 colours and finds the entry that matches a given colour, either by comparing
// every entry or by walking a binary tree. The tree is built by Builder on the first fast look-up,
// cached in the palette and reused until a change calls dropTree. Any new code that alters
// entries, count or the transparent index must call dropTree too, or look-ups will follow stale
// planes. Failures are reported as -1 or null.
constexpr int kCapacity = 256;

// A node is a leaf exactly when index is 0 or more; otherwise the sign of plane picks the child.
// Each node owns its children, so deleting the root frees the whole tree, including a partly built
// one with null children.
struct Node {
    int32_t wr = 0, wg = 0, wb = 0, c = 0;
    int32_t index = -1; /* entry of a leaf, -1 for an inner node */
    Node *left = nullptr;
    Node *right = nullptr;

    ~Node()
    {
        delete left;
        delete right;
    }
    int32_t plane(int r, int g, int b) const { return wr * r + wg * g + wb * b - c; }
};

} // namespace

// Entries take four bytes: red, green, blue, then 255. Slots at or beyond count are kept opaque
// black. The struct has no destructor, so the tree must be dropped before the palette is deleted.
struct ImvaraPalette {
    int32_t count = 0;
    int32_t capacity = kCapacity;
    int32_t transparent = -1;
    uint8_t entries[kCapacity * 4];
    Node *tree = nullptr;

    void dropTree()
    {
        delete tree;
        tree = nullptr;
    }
};

namespace {

void setOpaqueBlack(uint8_t *e)
{
    e[0] = e[1] = e[2] = 0;
    e[3] = 255;
}

// Turns a list of entry indices into a tree. After a failed allocation the flag stays set and
// further build calls return null; the caller must then delete the partial root.
struct Builder {
    const uint8_t *entries;
    bool failed = false;

    Node *leaf(int index)
    {
        Node *n = new (std::nothrow) Node;
        if (!n) {
            failed = true;
            return nullptr;
        }
        n->index = index;
        return n;
    }

    int channel(int index, int ch) const
    {
        JOV_ASSERT(index >= 0 && index < kCapacity && ch >= 0 && ch < 4);
        return entries[index * 4 + ch];
    }

    /* Builds the subtree of the n entries at set (reordered in place). */
    Node *build(int *set, int n)
    {
        if (failed || n == 0) {
            return nullptr;
        }
        if (n == 1) {
            return leaf(set[0]);
        }
        Node *node = new (std::nothrow) Node;
        if (!node) {
            failed = true;
            return nullptr;
        }
        if (n == 2) {
            int p = set[0], q = set[1];
            int pp = 0, qq = 0;
            for (int ch = 0; ch < 3; ch++) {
                pp += channel(p, ch) * channel(p, ch);
                qq += channel(q, ch) * channel(q, ch);
            }
            // The plane value equals the squared distance to p minus that to q, so negative means
            // p is nearer. With p (0,0,0) and q (100,0,0), wr is 200 and c is 10000; red 40 gives
            // 8000 - 10000 = -2000, which is 40² - 60², and goes left to p. A tie goes right.
            node->wr = 2 * (channel(q, 0) - channel(p, 0));
            node->wg = 2 * (channel(q, 1) - channel(p, 1));
            node->wb = 2 * (channel(q, 2) - channel(p, 2));
            node->c = qq - pp;
            node->left = leaf(p);
            node->right = leaf(q);
            return node;
        }
        /* The channel with the widest gap between neighbouring values. */
        int gap[3], around[3];
        for (int ch = 0; ch < 3; ch++) {
            int values[kCapacity];
            for (int i = 0; i < n; i++) {
                values[i] = channel(set[i], ch);
            }
            qsort(values, (size_t)n, sizeof(int),
                  [](const void *a, const void *b) { return *(const int *)a - *(const int *)b; });
            gap[ch] = -1;
            around[ch] = 0;
            for (int i = 1; i < n; i++) {
                int d = values[i] - values[i - 1];
                if (d >= gap[ch]) {
                    gap[ch] = d;
                    // The sum of the two neighbours is twice their midpoint, matching the weight
                    // of 2 below and avoiding a fraction. Values 10, 20, 200 give a widest gap of
                    // 180 and a sum of 220: 20 yields -180 and goes left, 200 yields 180 and goes
                    // right.
                    around[ch] = values[i] + values[i - 1];
                }
            }
        }
        int split = (gap[0] > gap[1] && gap[0] > gap[2]) ? 0 : (gap[1] > gap[2] ? 1 : 2);
        node->wr = split == 0 ? 2 : 0;
        node->wg = split == 1 ? 2 : 0;
        node->wb = split == 2 ? 2 : 0;
        node->c = around[split];
        /* Negative plane values go left, the rest right. */
        int left[kCapacity], right[kCapacity], nl = 0, nr = 0;
        for (int i = 0; i < n; i++) {
            int e = set[i];
            if (node->plane(channel(e, 0), channel(e, 1), channel(e, 2)) < 0) {
                left[nl++] = e;
            } else {
                right[nr++] = e;
            }
        }
        // Any gap above zero puts at least one entry on each side, so the recursion always shrinks
        // its set. One side is empty only when every gap is 0.
        if (nl == 0 || nr == 0) {
            /* All entries identical: one leaf stands for them. */
            node->index = set[0];
            return node;
        }
        // Regroups the set so that each child works on its own slice. The order within a side is
        // kept, so identical colours resolve to their lowest index in the leaf above.
        memcpy(set, left, sizeof(int) * (size_t)nl);
        memcpy(set + nl, right, sizeof(int) * (size_t)nr);
        node->left = build(set, nl);
        node->right = build(set + nl, nr);
        return node;
    }
};

bool validIndex(const ImvaraPalette *p, int index)
{
    return p && index >= 0 && index < p->count;
}

} // namespace

extern "C" {

ImvaraPalette *ImvaraPalette_create(void)
{
    ImvaraPalette *p = new (std::nothrow) ImvaraPalette;
    if (!p) {
        return nullptr;
    }
    for (int i = 0; i < kCapacity; i++) {
        setOpaqueBlack(p->entries + i * 4);
    }
    return p;
}

// Copies the colours but leaves the tree null: sharing it would free the nodes twice. Slots past
// count are already opaque black from create.
ImvaraPalette *ImvaraPalette_duplicate(const ImvaraPalette *palette)
{
    if (!palette) {
        return nullptr;
    }
    ImvaraPalette *p = ImvaraPalette_create();
    if (!p) {
        return nullptr;
    }
    p->count = palette->count;
    p->capacity = palette->capacity;
    p->transparent = palette->transparent;
    memcpy(p->entries, palette->entries, (size_t)palette->count * 4);
    return p;
}

void ImvaraPalette_destroy(ImvaraPalette *palette)
{
    if (!palette) {
        return;
    }
    palette->dropTree();
    delete palette;
}

int ImvaraPalette_getCount(const ImvaraPalette *palette)
{
    return palette ? palette->count : 0;
}

int ImvaraPalette_setSize(ImvaraPalette *palette, int n)
{
    if (!palette || n < 1 || n > palette->capacity) {
        return -1;
    }
    // Blanks the slots given up when shrinking, so growing again later exposes opaque black
    // instead of old colours.
    for (int i = n; i < palette->count; i++) {
        setOpaqueBlack(palette->entries + i * 4);
    }
    palette->count = n;
    palette->dropTree();
    return 0;
}

// Only existing entries can be set; append is the way to add one. Channel values keep their low 8
// bits, so 256 is stored as 0.
int ImvaraPalette_setEntry(ImvaraPalette *palette, int index, int red, int green, int blue)
{
    if (!validIndex(palette, index)) {
        return -1;
    }
    uint8_t *e = palette->entries + index * 4;
    e[0] = (uint8_t)red;
    e[1] = (uint8_t)green;
    e[2] = (uint8_t)blue;
    e[3] = 255;
    palette->dropTree();
    return index;
}

int ImvaraPalette_getEntry(const ImvaraPalette *palette, int index, uint8_t *red, uint8_t *green,
                           uint8_t *blue)
{
    if (!validIndex(palette, index)) {
        return -1;
    }
    const uint8_t *e = palette->entries + index * 4;
    if (red) {
        *red = e[0];
    }
    if (green) {
        *green = e[1];
    }
    if (blue) {
        *blue = e[2];
    }
    return index;
}

int ImvaraPalette_append(ImvaraPalette *palette, int red, int green, int blue)
{
    if (!palette || palette->count >= palette->capacity) {
        return -1;
    }
    // The count grows first because setEntry rejects an index that is not below it. setEntry also
    // drops the tree and returns the new index.
    palette->count++;
    return ImvaraPalette_setEntry(palette, palette->count - 1, red, green, blue);
}

// Any negative index clears the setting. The tree has to go because it is built without the
// transparent entry.
int ImvaraPalette_setTransparent(ImvaraPalette *palette, int index)
{
    if (!palette || index >= palette->count) {
        return -1;
    }
    palette->transparent = index < 0 ? -1 : index;
    palette->dropTree();
    return 0;
}

int ImvaraPalette_getTransparent(const ImvaraPalette *palette)
{
    return palette ? palette->transparent : -1;
}

int ImvaraPalette_findNearest(const ImvaraPalette *palette, int red, int green, int blue)
{
    if (!palette || palette->count <= 0) {
        return -1;
    }
    int best = -1;
    int64_t bestDistance = INT64_MAX;
    for (int i = 0; i < palette->count; i++) {
        const uint8_t *e = palette->entries + i * 4;
        int64_t dr = red - e[0], dg = green - e[1], db = blue - e[2];
        int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the first of equally distant entries, so the lowest index
        // wins.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Trades exactness for speed, since a split looks at one channel only. With entries (0,0,0),
// (100,0,0) and (101,90,0), the colour (49,90,0) falls left of the red split at 50 and gets entry
// 0, while findNearest returns entry 2. The first call writes the cached tree without a lock, so
// callers sharing a palette must serialise.
int ImvaraPalette_findNearestFast(ImvaraPalette *palette, int red, int green, int blue)
{
    if (!palette || palette->count <= 0) {
        return -1;
    }
    if (!palette->tree) {
        int set[kCapacity], n = 0;
        for (int i = 0; i < palette->count; i++) {
            if (i != palette->transparent) {
                set[n++] = i;
            }
        }
        Builder builder{palette->entries};
        Node *root = builder.build(set, n);
        if (builder.failed) {
            /* Out of memory: answer exactly instead. */
            delete root;
            return ImvaraPalette_findNearest(palette, red, green, blue);
        }
        palette->tree = root;
        // A null root without a failure means the transparent entry was the only one, leaving
        // nothing to match.
        if (!root) {
            return -1;
        }
    }
    const Node *node = palette->tree;
    // Inner nodes have two children, because build never recurses into an empty side, so the walk
    // ends at a leaf without null checks.
    while (node->index < 0) {
        node = node->plane(red, green, blue) < 0 ? node->left : node->right;
    }
    return node->index;
}

// Exposes the palette's own storage, not a copy: later edits show through it and it is valid only
// until destroy.
const uint8_t *ImvaraPalette_getEntries(const ImvaraPalette *palette)
{
    return palette ? palette->entries : nullptr;
}

} // extern "C"
