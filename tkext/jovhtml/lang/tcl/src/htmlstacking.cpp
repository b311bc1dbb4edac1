/*
 * htmlstacking.cpp -- stacking records and their paint order. Each record
 * contributes three entries (own box, blocks, inline content); the entries
 * are sorted by comparing both sides at the level of their lowest common
 * ancestor's group, which gives inside every group: own background and
 * borders, negative z-index contexts, blocks, floats, inline content,
 * positioned elements with z-index auto or 0, positive z-index contexts.
 */
#include "htmlstacking.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

bool owns(HtmlNode *n)
{
    return n != nullptr && n->stacking != nullptr && n->stacking->node == n;
}

/* Positions of children in their parents, filled a parent at a time while
 * one sort runs (the tree does not change meanwhile): a search through a
 * parent of thousands of floated children for every comparison would make
 * the sort quadratic. */
struct ChildOrders {
    std::unordered_map<const HtmlNode *, long> position;
    std::unordered_map<const HtmlNode *, bool> indexed; /* parents done */
};

/* Position of a child in its parent's order (:before first, :after last). */
long childOrder(ChildOrders &orders, HtmlNode *child)
{
    HtmlNode *p = child->parent;
    if (p == nullptr) return 0;
    if (child == p->before) return -1;
    if (child == p->after) return (long)p->children.size();
    auto found = orders.position.find(child);
    if (found != orders.position.end()) return found->second;
    if (!orders.indexed[p]) {
        orders.indexed[p] = true;
        /* Only children that name p as parent; the first of duplicates
         * wins, as a search from the front finds. */
        for (size_t i = 0; i < p->children.size(); i++) {
            if (p->children[i]->parent == p) orders.position.emplace(p->children[i], (long)i);
        }
        found = orders.position.find(child);
        if (found != orders.position.end()) return found->second;
    }
    return (long)p->children.size();
}

struct Entry {
    HtmlStackingContext *record;
    int layer; /* 1 own, 3 block, 5 inline */
};

struct Side {
    bool own;                 /* the side is the group's own layer */
    int layer;                /* own layer (1, 3, 5) */
    HtmlStackingContext *rep; /* representative record below the ancestor */
    HtmlNode *child;          /* the ancestor's child the path leaves through */
    int level;
};

int levelOf(const HtmlStackingContext *r)
{
    if (r->kind == HTML_STACKING_FLOAT) return 4;
    if (r->kind == HTML_STACKING_AUTO || r->zIndex == 0) return 6;
    return r->zIndex < 0 ? 2 : 7;
}

Side sideOf(const Entry &e, HtmlNode *ancestor)
{
    Side s{false, e.layer, nullptr, nullptr, 0};
    HtmlNode *node = e.record->node;
    if (node == ancestor) {
        s.own = true;
        s.level = e.layer;
        return s;
    }
    bool seenZ = false;
    for (HtmlNode *n = node; n != nullptr && n != ancestor; n = n->parent) {
        if (owns(n)) {
            HtmlStackingContext *r = n->stacking;
            if (!(seenZ && r->kind != HTML_STACKING_Z)) s.rep = r;
            if (r->kind == HTML_STACKING_Z) seenZ = true;
        }
        s.child = n;
    }
    if (s.rep == nullptr) s.rep = e.record;
    s.level = levelOf(s.rep);
    return s;
}

HtmlNode *commonAncestor(HtmlNode *a, HtmlNode *b)
{
    std::vector<HtmlNode *> pa, pb;
    for (HtmlNode *n = a; n != nullptr; n = n->parent) pa.push_back(n);
    for (HtmlNode *n = b; n != nullptr; n = n->parent) pb.push_back(n);
    HtmlNode *common = nullptr;
    while (!pa.empty() && !pb.empty() && pa.back() == pb.back()) {
        common = pa.back();
        pa.pop_back();
        pb.pop_back();
    }
    return common;
}

/* <0 when a paints before b. */
int compare(ChildOrders &orders, const Entry &a, const Entry &b)
{
    if (a.record == b.record) return a.layer - b.layer;
    HtmlNode *ancestor = commonAncestor(a.record->node, b.record->node);
    Side sa = sideOf(a, ancestor), sb = sideOf(b, ancestor);
    if (sa.level != sb.level) return sa.level - sb.level;
    if (!sa.own && !sb.own && sa.rep != sb.rep && sa.rep->zIndex != sb.rep->zIndex)
        return sa.rep->zIndex < sb.rep->zIndex ? -1 : 1;
    if (sa.own && sb.own) return sa.layer - sb.layer;
    /* Document order: an ancestor first, else by the child the paths leave
     * the common ancestor through. */
    if (sa.own) return -1;
    if (sb.own) return 1;
    long oa = childOrder(orders, sa.child), ob = childOrder(orders, sb.child);
    return oa < ob ? -1 : oa > ob ? 1 : 0;
}

} // namespace

HtmlStackingContext *HtmlStacking_new(HtmlStackingList *list, HtmlNode *node, int kind, int zIndex)
{
    auto *r = new HtmlStackingContext;
    r->node = node;
    r->kind = kind;
    r->zIndex = zIndex;
    r->list = list;
    r->next = list->head;
    if (list->head != nullptr) list->head->prev = r;
    list->head = r;
    list->count++;
    list->needSort = true;
    return r;
}

HtmlStackingContext *HtmlStacking_of(HtmlNode *node) { return node != nullptr ? node->stacking : nullptr; }

void HtmlStacking_set(HtmlNode *node, HtmlStackingContext *record)
{
    HtmlStackingContext *old = node->stacking;
    if (old == record) return;
    if (record != nullptr) record->refCount++;
    node->stacking = record;
    if (old != nullptr && --old->refCount <= 0) {
        HtmlStackingList *list = old->list;
        if (list != nullptr) {
            if (old->prev != nullptr) old->prev->next = old->next;
            else list->head = old->next;
            if (old->next != nullptr) old->next->prev = old->prev;
            list->count--;
            list->needSort = true;
        }
        delete old;
    }
}

void HtmlStacking_sort(HtmlStackingList *list)
{
    if (!list->needSort) return;
    list->needSort = false;
    std::vector<Entry> entries;
    entries.reserve((size_t)list->count * 3);
    for (HtmlStackingContext *r = list->head; r != nullptr; r = r->next) {
        for (int layer : {1, 3, 5}) entries.push_back({r, layer});
    }
    ChildOrders orders;
    std::stable_sort(entries.begin(), entries.end(),
                     [&orders](const Entry &a, const Entry &b) { return compare(orders, a, b) < 0; });
    for (size_t i = 0; i < entries.size(); i++) {
        HtmlStackingContext *r = entries[i].record;
        int n = (int)i;
        if (entries[i].layer == 1) r->iOwn = n;
        else if (entries[i].layer == 3) r->iBlock = n;
        else r->iInline = n;
    }
}

void HtmlStacking_clear(HtmlStackingList *list)
{
    while (list->head != nullptr) {
        HtmlStackingContext *r = list->head;
        list->head = r->next;
        delete r;
    }
    list->count = 0;
    list->needSort = false;
}
