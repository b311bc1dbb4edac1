// The hash map while every key is a pointer key, and its change to chained
// buckets when another kind of key arrives: removals from a full table keep
// every other key reachable, shadowed entries and their peers survive growth
// and the change, iteration order and sizes stay as they were, and the
// collision count keeps its meaning.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

struct MapPtr {
    JovHashmap *m = JovHashmap_create();
    ~MapPtr() { JovHashmap_release(m); }
    operator JovHashmap *() const { return m; }
};

/* Distinct, 16-byte aligned addresses that are never dereferenced. */
std::vector<const void *> randomAddresses(size_t n, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::set<uintptr_t> seen;
    std::vector<const void *> out;
    while (out.size() < n) {
        uintptr_t a = (random() & ((uintptr_t(1) << 47) - 1)) & ~uintptr_t(15);
        if (a != 0 && seen.insert(a).second) {
            out.push_back(reinterpret_cast<const void *>(a));
        }
    }
    return out;
}

/* The map's entries per key, newest first, kept beside the map. */
class Shadow {
public:
    explicit Shadow(JovHashmap *map) : map_(map) {}

    void insert(const void *key, bool shadow)
    {
        int inserted = -1;
        JovHashmapEntry *e = shadow ? JovHashmap_insert(map_, key, 0, &inserted) : JovHashmap_put(map_, key, 0, &inserted);
        ASSERT_NE(e, nullptr);
        auto &peers = entries_[key];
        ASSERT_EQ(inserted, peers.empty() ? 1 : 0);
        if (shadow || peers.empty()) {
            peers.insert(peers.begin(), e);
            created_.push_back(e);
        }
    }

    void remove(JovHashmapEntry *e)
    {
        const void *key = JovHashmap_keyV(e);
        ASSERT_EQ(JovHashmap_remove(map_, e), 0);
        auto &peers = entries_[key];
        peers.erase(std::find(peers.begin(), peers.end(), e));
        if (peers.empty()) {
            entries_.erase(key);
        }
        created_.erase(std::find(created_.begin(), created_.end(), e));
    }

    /* Every key finds its newest entry, whose peers follow oldest last;
     * removed keys are not found; the walk gives the creation order. */
    void check(const std::vector<const void *> &allKeys) const
    {
        size_t count = 0;
        for (const void *key : allKeys) {
            auto it = entries_.find(key);
            JovHashmapEntry *e = JovHashmap_findV(map_, key);
            if (it == entries_.end()) {
                ASSERT_EQ(e, nullptr) << key;
                continue;
            }
            for (JovHashmapEntry *expected : it->second) {
                ASSERT_EQ(e, expected) << key;
                e = JovHashmap_getPeer(map_, e);
                count++;
            }
            ASSERT_EQ(e, nullptr) << key;
        }
        ASSERT_EQ(JovHashmap_getSize(map_), count);
        std::vector<JovHashmapEntry *> walk;
        for (JovHashmapEntry *e = JovHashmap_getFirst(map_); e != nullptr; e = JovHashmap_getNext(map_, e)) {
            walk.push_back(e);
        }
        ASSERT_EQ(walk, created_);
    }

    const std::vector<JovHashmapEntry *> &created() const { return created_; }

private:
    JovHashmap *map_;
    std::map<const void *, std::vector<JovHashmapEntry *>> entries_;
    std::vector<JovHashmapEntry *> created_;
};

} // namespace

TEST(HashmapIndex, RemovalsFromAFullTableKeepEveryOtherKeyReachable)
{
    // 3072 entries fill 4096 slots to three quarters, the most the table
    // holds before it grows: long runs of occupied slots, where a removal
    // must move later slots of the run back. In the last row every fifth key
    // also has a newer entry, so some removals only drop a peer.
    struct Row {
        uint64_t seed;
        size_t keys;
        size_t shadowEvery;
    };
    for (Row row : {Row{1, 3072, 0}, Row{2, 3072, 0}, Row{3, 2560, 5}}) {
        uint64_t seed = row.seed;
        MapPtr map;
        Shadow shadow(map);
        std::vector<const void *> keys = randomAddresses(row.keys, seed);
        for (size_t i = 0; i < keys.size(); i++) {
            shadow.insert(keys[i], false);
            if (row.shadowEvery != 0 && i % row.shadowEvery == 0) {
                shadow.insert(keys[i], true);
            }
        }
        ASSERT_EQ(JovHashmap_getSize(map), 3072u);
        ASSERT_EQ(JovHashmap_bucketCount(map), 4096u);
        shadow.check(keys);
        std::vector<JovHashmapEntry *> order = shadow.created();
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<uint32_t>(seed)));
        for (size_t i = 0; i < order.size(); i++) {
            shadow.remove(order[i]);
            if (i % 64 == 0 || i + 1 == order.size()) {
                shadow.check(keys);
                if (testing::Test::HasFatalFailure()) {
                    FAIL() << "seed " << seed << " removal " << i;
                }
            }
        }
        EXPECT_TRUE(JovHashmap_isEmpty(map));
    }
}

TEST(HashmapIndex, AnotherKindOfKeyTurnsTheIndexIntoChains)
{
    struct Case {
        const char *why;
        size_t keys;
        size_t shadowEvery; /* every n-th key gets a newer entry (0: none) */
        size_t removeEvery; /* every n-th entry is removed before the change */
        int link;           /* 0 no order list, 1 link, 2 rlink */
        bool integerKey;    /* the change comes with an integer key, else text */
    };
    const Case cases[] = {
        {"empty map", 0, 0, 0, 0, false},
        {"a few keys, no growth", 10, 0, 0, 0, false},
        {"grown map with peers", 5000, 3, 0, 0, false},
        {"peers and removals", 5000, 2, 7, 0, true},
        {"linked order survives", 2000, 4, 5, 1, false},
        {"reverse order survives", 2000, 4, 5, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        MapPtr map;
        if (c.link == 1) {
            ASSERT_EQ(JovHashmap_link(map), 0);
        } else if (c.link == 2) {
            ASSERT_EQ(JovHashmap_rlink(map), 0);
        }
        Shadow shadow(map);
        std::vector<const void *> keys = randomAddresses(c.keys, 42);
        for (size_t i = 0; i < keys.size(); i++) {
            shadow.insert(keys[i], false);
            if (c.shadowEvery != 0 && i % c.shadowEvery == 0) {
                shadow.insert(keys[i], true);
            }
        }
        if (c.removeEvery != 0) {
            std::vector<JovHashmapEntry *> all = shadow.created();
            for (size_t i = 0; i < all.size(); i += c.removeEvery) {
                shadow.remove(all[i]);
            }
        }
        std::vector<JovHashmapEntry *> before;
        for (JovHashmapEntry *e = JovHashmap_getFirst(map); e != nullptr; e = JovHashmap_getNext(map, e)) {
            before.push_back(e);
        }
        uint32_t buckets = JovHashmap_bucketCount(map);
        uint32_t size = JovHashmap_getSize(map);

        JovHashmapEntry *other = c.integerKey ? JovHashmap_putI(map, 77, nullptr) : JovHashmap_put(map, "text", -1, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(JovHashmap_getSize(map), size + 1);
        EXPECT_GE(JovHashmap_bucketCount(map), buckets);
        std::vector<JovHashmapEntry *> after;
        for (JovHashmapEntry *e = JovHashmap_getFirst(map); e != nullptr; e = JovHashmap_getNext(map, e)) {
            after.push_back(e);
        }
        // The new entry joins the walk where the order puts it; the others
        // keep their places.
        if (c.link == 2) {
            before.insert(before.begin(), other);
        } else {
            before.push_back(other);
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(c.integerKey ? JovHashmap_findI(map, 77) : JovHashmap_find(map, "text", -1), other);
        EXPECT_EQ(JovHashmap_find(map, "absent", -1), nullptr);
        ASSERT_EQ(JovHashmap_remove(map, other), 0);

        if (c.link != 2) {
            shadow.check(keys);
        }
        // Chains serve pointer keys as before: new keys, new peers, removals.
        std::vector<const void *> more = randomAddresses(500, 7);
        for (size_t i = 0; i < more.size(); i++) {
            shadow.insert(more[i], false);
            shadow.insert(keys.empty() ? more[i] : keys[i % keys.size()], true);
        }
        std::vector<JovHashmapEntry *> all = shadow.created();
        for (size_t i = 0; i < all.size(); i += 3) {
            shadow.remove(all[i]);
        }
        if (c.link != 2) {
            std::vector<const void *> everyKey = keys;
            everyKey.insert(everyKey.end(), more.begin(), more.end());
            shadow.check(everyKey);
        }
    }
}

TEST(HashmapIndex, CollisionsCountEntriesBeyondOnePerBucket)
{
    MapPtr map;
    int anchor;
    // Three entries of one pointer key: as for chains, two collisions.
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(JovHashmap_insert(map, &anchor, 0, nullptr), nullptr);
    }
    EXPECT_EQ(JovHashmap_collisions(map), 2u);
    // Random keys: about what the load gives chains (10^4 keys in 2^14
    // buckets: about 2500 more than one per bucket), never zero, which
    // counting distinct keys would give.
    MapPtr spread;
    for (const void *key : randomAddresses(10000, 5)) {
        ASSERT_NE(JovHashmap_putV(spread, key, nullptr), nullptr);
    }
    ASSERT_EQ(JovHashmap_bucketCount(spread), 16384u);
    EXPECT_GT(JovHashmap_collisions(spread), 2000u);
    EXPECT_LT(JovHashmap_collisions(spread), 3200u);
}

TEST(HashmapIndex, ResetEmptiesTheTableAndTheMapStaysUsable)
{
    // With and without an order list; without a release callback the map
    // drops all entries at once.
    for (int link : {0, 1}) {
        SCOPED_TRACE(link);
        MapPtr map;
        if (link != 0) {
            ASSERT_EQ(JovHashmap_link(map), 0);
        }
        std::vector<const void *> keys = randomAddresses(1000, 9);
        for (const void *key : keys) {
            ASSERT_NE(JovHashmap_putV(map, key, nullptr), nullptr);
            ASSERT_NE(JovHashmap_insert(map, key, 0, nullptr), nullptr);
        }
        ASSERT_EQ(JovHashmap_reset(map), 0);
        EXPECT_TRUE(JovHashmap_isEmpty(map));
        EXPECT_EQ(JovHashmap_getFirst(map), nullptr);
        for (const void *key : keys) {
            ASSERT_EQ(JovHashmap_findV(map, key), nullptr);
        }
        Shadow shadow(map);
        for (const void *key : keys) {
            shadow.insert(key, false);
        }
        shadow.check(keys);
    }
}
