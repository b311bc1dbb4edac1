// test_html_style.cpp -- shared computed records (interning), the idle list
// of fonts, and the paint order of stacking records. No Tk font or colour is
// made: the records here carry none.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "htmlcomputed.h"
#include "htmlstacking.h"

namespace {

HtmlComputed *record(int width, const char *colour = "black")
{
    auto *c = new HtmlComputed;
    c->value[CSS_PROPERTY_WIDTH] = width;
    c->color = colour;
    return c;
}

TEST(HtmlComputedIntern, EqualRecordsAreShared)
{
    HtmlWidget w;
    w.computed = new HtmlComputedState;
    HtmlComputedState *s = w.computed;
    HtmlComputed *a = HtmlComputed_intern(s, record(10));
    HtmlComputed *b = HtmlComputed_intern(s, record(10));
    HtmlComputed *c = HtmlComputed_intern(s, record(11));
    HtmlComputed *d = HtmlComputed_intern(s, record(10, "red"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_EQ(HtmlComputed_internedCount(s), 3u);

    // Percent bits are values too.
    HtmlComputed *p = record(10);
    p->percent = 1;
    p = HtmlComputed_intern(s, p);
    EXPECT_NE(p, a);

    // Records with counters are compared by identity: never shared.
    HtmlComputed *k1 = record(10);
    k1->counters[CSS_PROPERTY_COUNTER_RESET] = {{"item", 0}};
    HtmlComputed *k2 = record(10);
    k2->counters[CSS_PROPERTY_COUNTER_RESET] = {{"item", 0}};
    k1 = HtmlComputed_intern(s, k1);
    k2 = HtmlComputed_intern(s, k2);
    EXPECT_NE(k1, k2);
    EXPECT_EQ(HtmlComputed_internedCount(s), 4u);

    // The last reference takes a record out of the table.
    HtmlComputed_release(b);
    EXPECT_EQ(HtmlComputed_internedCount(s), 4u);
    HtmlComputed_release(a);
    EXPECT_EQ(HtmlComputed_internedCount(s), 3u);
    HtmlComputed *again = HtmlComputed_intern(s, record(10));
    EXPECT_EQ(again->refCount, 1);
    for (HtmlComputed *r : {again, c, d, p, k1, k2}) HtmlComputed_release(r);
    EXPECT_EQ(HtmlComputed_internedCount(s), 0u);
    HtmlComputed_freeState(&w);
}

TEST(HtmlFontCache, IdleListKeepsTheLastFifty)
{
    HtmlWidget w;
    w.computed = new HtmlComputedState;
    HtmlComputedState *s = w.computed;
    std::vector<HtmlFont *> fonts;
    for (int i = 0; i < 60; i++) {
        auto *f = new HtmlFont;
        f->key = "font" + std::to_string(i);
        f->owner = s;
        f->refCount = 1;
        s->fonts[f->key] = f;
        fonts.push_back(f);
    }
    for (HtmlFont *f : fonts) HtmlFont_release(f);
    EXPECT_EQ(s->idleCount, HTML_IDLE_FONTS);
    EXPECT_EQ(s->fonts.size(), 50u);
    EXPECT_EQ(s->fonts.count("font9"), 0u);
    EXPECT_EQ(s->fonts.count("font10"), 1u);

    // Looked up again while idle: taken back from the list.
    HtmlFont *f = HtmlComputed_lookupFont(s, "font30");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->refCount, 1);
    EXPECT_EQ(s->idleCount, 49);
    EXPECT_EQ(HtmlComputed_lookupFont(s, "font3"), nullptr);
    // Released again it goes to the tail: the oldest (font10) goes first.
    HtmlFont_release(f);
    auto *extra = new HtmlFont;
    extra->key = "extra";
    extra->owner = s;
    extra->refCount = 1;
    s->fonts[extra->key] = extra;
    HtmlFont_release(extra);
    EXPECT_EQ(s->fonts.count("font10"), 0u);
    EXPECT_EQ(s->fonts.count("font30"), 1u);
    EXPECT_EQ(s->idleCount, 50);
    HtmlComputed_freeState(&w);
}

/* A small document tree with stacking records. */
struct Tree {
    HtmlStackingList list;
    std::vector<std::unique_ptr<HtmlNode>> nodes;
    HtmlNode *add(HtmlNode *parent, int kind = 0, int z = 0)
    {
        nodes.push_back(std::make_unique<HtmlNode>());
        HtmlNode *n = nodes.back().get();
        n->parent = parent;
        if (parent != nullptr) parent->children.push_back(n);
        HtmlStackingContext *r =
            kind != 0 ? HtmlStacking_new(&list, n, kind, z) : parent != nullptr ? parent->stacking : nullptr;
        HtmlStacking_set(n, r);
        return n;
    }
    ~Tree()
    {
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) HtmlStacking_set(it->get(), nullptr);
    }
};

TEST(HtmlStacking, PaintOrderInsideAGroup)
{
    Tree t;
    HtmlNode *root = t.add(nullptr, HTML_STACKING_Z, 0);
    HtmlNode *body = t.add(root);
    HtmlNode *posAuto = t.add(body, HTML_STACKING_AUTO);
    HtmlNode *z2 = t.add(body, HTML_STACKING_Z, 2);
    HtmlNode *z1a = t.add(body, HTML_STACKING_Z, 1);
    HtmlNode *fl = t.add(body, HTML_STACKING_FLOAT);
    HtmlNode *inFloat = t.add(fl, HTML_STACKING_Z, 1); /* escapes the float */
    HtmlNode *neg = t.add(body, HTML_STACKING_Z, -1);
    HtmlNode *plain = t.add(body);
    HtmlStacking_sort(&t.list);
    EXPECT_FALSE(t.list.needSort);
    auto *R = root->stacking;
    EXPECT_EQ(body->stacking, R);
    EXPECT_EQ(plain->stacking, R);
    EXPECT_EQ(R->iOwn, 0);
    // negative z-index: after the root's own box, before its blocks
    EXPECT_LT(R->iOwn, neg->stacking->iOwn);
    EXPECT_LT(neg->stacking->iInline, R->iBlock);
    // float after the blocks, before inline content
    EXPECT_LT(R->iBlock, fl->stacking->iOwn);
    EXPECT_LT(fl->stacking->iInline, R->iInline);
    // positioned auto after inline content
    EXPECT_LT(R->iInline, posAuto->stacking->iOwn);
    // z-index 1 (document order among equals) then 2
    EXPECT_LT(posAuto->stacking->iInline, z1a->stacking->iOwn);
    EXPECT_LT(z1a->stacking->iInline, inFloat->stacking->iOwn);
    EXPECT_LT(inFloat->stacking->iInline, z2->stacking->iOwn);
    // the z-index 1 inside the float is ordered among the root group, after
    // the float's own layers
    EXPECT_GT(inFloat->stacking->iOwn, fl->stacking->iInline);
    EXPECT_EQ(t.list.count, 7);
}

TEST(HtmlStacking, RecordsLeaveWithTheirLastNode)
{
    Tree t;
    HtmlNode *root = t.add(nullptr, HTML_STACKING_Z, 0);
    HtmlNode *f = t.add(root, HTML_STACKING_FLOAT);
    HtmlNode *child = t.add(f);
    EXPECT_EQ(child->stacking, f->stacking);
    EXPECT_EQ(t.list.count, 2);
    t.list.needSort = false;
    HtmlStacking_set(f, nullptr);
    EXPECT_EQ(t.list.count, 2); // the child still points at it
    HtmlStacking_set(child, nullptr);
    EXPECT_EQ(t.list.count, 1);
    EXPECT_TRUE(t.list.needSort);
}

} // namespace
