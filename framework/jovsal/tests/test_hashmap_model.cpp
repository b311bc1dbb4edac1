// Model-based random test of the hash map: 10^5 operations (put, insert,
// find, remove, removekey, detach, link, rlink, forEach-remove) on maps with
// text, byte, integer and pointer keys, checked against a model made of a
// std::unordered_multimap (entries and their peer chains) and a std::list
// (the insertion order once linked). Also counts the release callback: once
// per removed entry, never for a detach.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

/* A key of the model: 'B' + bytes for byte keys, 'P' + index for pointers. */
struct KeyPool {
    std::vector<std::string> keys;
    // Only the addresses of these bytes are used as keys; their contents are never set or read.
    // The pool must therefore outlive each map and stay where it is, which is why MapModel holds
    // it by reference.
    char anchors[512];

    KeyPool()
    {
        // Texts run from k0 to k73963 with no repeats. Those with three digits, such as k111 for i
        // = 3, are four bytes long, as long as the integer keys below, and call() passes them only
        // as counted bytes.
        for (int i = 0; i < 2000; i++) {
            keys.push_back(std::string("Bk").append(std::to_string(i * 37)));
        }
        for (int i = 0; i < 30; i++) {
            // The largest value, 29 * 1000003 = 29000087, fits an int32_t. Appending with an
            // explicit count keeps zero bytes, so i = 0 gives the tag and four zeros.
            int32_t v = i * 1000003;
            keys.push_back(std::string("B").append(reinterpret_cast<const char *>(&v), 4)); // integer keys
        }
        keys.push_back("B"); // the empty text
        // These must stay the last keys pushed, and exactly 512 of them: step() takes the tail of
        // the vector when only pointer keys are wanted.
        for (int i = 0; i < 512; i++) {
            keys.push_back(std::string("P").append(std::to_string(i)));
        }
    }
};

struct Model {
    std::unordered_multimap<std::string, int> entries; // key -> id; newer ids are newer entries
    std::unordered_map<int, std::string> keyOf;
    std::unordered_map<int, JovHashmapEntry *> entryOf;
    // A vector, so that step() can pick a random live id by position; forget() pays for that with
    // a linear search.
    std::vector<int> live;
    std::list<int> order;
    // List iterators stay valid while other elements come and go, so forget() can unlink an id
    // without searching the order.
    std::unordered_map<int, std::list<int>::iterator> orderAt;
    int linked = 0; // 0 none, 1 link, 2 rlink
    // Ids start at 1 because newest() returns 0 for a key without entries.
    int nextId = 1;
    int releasesExpected = 0;
};

int releaseCount = 0;

void onRelease(JovHashmapEntry *, void *)
{
    releaseCount++;
}

class MapModel {
public:
    MapModel(const KeyPool &pool, uint32_t seed) : pool_(pool), rng_(seed)
    {
        map_ = JovHashmap_create();
        // Registered before the first entry exists, so that no removal can go uncounted.
        JovHashmap_setElementReleaseFunc(map_, onRelease, nullptr);
    }
    ~MapModel() { JovHashmap_release(map_); }
    void setPointersOnly() { pointersOnly_ = true; }

    // Runs one operation on the map without touching the model: op 0 is put, 1 is insert and
    // anything else is find, which ignores inserted. The length argument tells the kinds of key
    // apart: 0 for a pointer, -1 for text, a positive count for bytes.
    JovHashmapEntry *call(const std::string &key, int op, int *inserted)
    {
        if (key[0] == 'P') {
            const void *p = &pool_.anchors[std::stoi(key.substr(1))];
            return op == 0 ? JovHashmap_put(map_, p, 0, inserted)
                           : op == 1 ? JovHashmap_insert(map_, p, 0, inserted) : JovHashmap_find(map_, p, 0);
        }
        const char *bytes = key.data() + 1;
        int32_t n = static_cast<int32_t>(key.size() - 1);
        // Byte keys go in as text or as counted bytes at random: one key.
        bool asText = n != 4 && (rng_() & 1) && memchr(bytes, 0, static_cast<size_t>(n)) == nullptr;
        // Text is chosen only if the bytes hold no zero, which would end the key early. Four-byte
        // keys never go in as text, so they keep one form throughout.
        int32_t length = asText ? -1 : n;
        // A length of 0 would make the address itself the key, so the empty text has to go in as
        // -1.
        if (n == 0) {
            length = -1;
        }
        return op == 0 ? JovHashmap_put(map_, bytes, length, inserted)
                       : op == 1 ? JovHashmap_insert(map_, bytes, length, inserted) : JovHashmap_find(map_, bytes, length);
    }

    // Ids only grow, so the largest id under a key belongs to its newest entry; 0 means the key
    // has none.
    int newest(const std::string &key) const
    {
        int best = 0;
        auto range = m_.entries.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            best = std::max(best, it->second);
        }
        return best;
    }

    // Records an entry the map has just created; calling it for an entry that put merely found
    // would give one entry two ids.
    void add(const std::string &key, JovHashmapEntry *entry)
    {
        int id = m_.nextId++;
        m_.entries.emplace(key, id);
        m_.keyOf[id] = key;
        m_.entryOf[id] = entry;
        m_.live.push_back(id);
        // The id travels in the entry itself, so idOf() can name whatever entry the map hands
        // back. The value holds the same id, which lets check() verify both.
        JovHashmap_setClientdata(entry, reinterpret_cast<void *>(static_cast<intptr_t>(id)));
        JovHashmap_setValueI(map_, entry, id);
        if (m_.linked == 1) {
            m_.orderAt[id] = m_.order.insert(m_.order.end(), id);
        } else if (m_.linked == 2) {
            // In a reverse linked map the walk starts at the newest entry, so a new id goes to the
            // front.
            m_.orderAt[id] = m_.order.insert(m_.order.begin(), id);
        }
    }

    // Takes a live id out of every container of the model. The key is looked up through keyOf
    // first, so that erase has to come after the loop. Pass released as false for a detach, which
    // must not run the callback.
    void forget(int id, bool released)
    {
        auto range = m_.entries.equal_range(m_.keyOf[id]);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == id) {
                m_.entries.erase(it);
                // The erase invalidated the iterator, and an id occurs once, so the loop has to
                // stop here.
                break;
            }
        }
        m_.keyOf.erase(id);
        m_.entryOf.erase(id);
        m_.live.erase(std::find(m_.live.begin(), m_.live.end(), id));
        if (m_.linked != 0) {
            m_.order.erase(m_.orderAt[id]);
            m_.orderAt.erase(id);
        }
        if (released) {
            m_.releasesExpected++;
        }
    }

    static int idOf(JovHashmapEntry *entry)
    {
        return static_cast<int>(reinterpret_cast<intptr_t>(JovHashmap_getClientdata(entry)));
    }

    // Performs one random operation on map and model. A draw whose condition fails falls to a
    // later branch: with no live entries 720 to 799 acts as removekey, and with linkKind_ 0 the
    // draws 930 to 934 run the forEach. Draws from 937 up do nothing. A failed ASSERT only leaves
    // this method, so the caller must test for it.
    void step()
    {
        /* Pointer keys alone: the last 512 keys of the pool. */
        size_t first = pointersOnly_ ? pool_.keys.size() - 512 : 0;
        const std::string &key = pool_.keys[first + rng_() % (pool_.keys.size() - first)];
        int op = static_cast<int>(rng_() % 1000);
        int inserted = -1;
        if (op < 300) { // put
            int had = newest(key);
            JovHashmapEntry *e = call(key, 0, &inserted);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(inserted, had == 0 ? 1 : 0);
            if (had != 0) {
                // put on a present key must return its newest entry and add nothing.
                ASSERT_EQ(idOf(e), had);
            } else {
                add(key, e);
            }
        } else if (op < 520) { // insert
            int had = newest(key);
            JovHashmapEntry *e = call(key, 1, &inserted);
            ASSERT_NE(e, nullptr);
            // insert always creates an entry, yet inserted is 1 only if the key was absent before.
            ASSERT_EQ(inserted, had == 0 ? 1 : 0);
            add(key, e);
        } else if (op < 720) { // find
            int had = newest(key);
            JovHashmapEntry *e = call(key, 2, nullptr);
            ASSERT_EQ(e == nullptr ? 0 : idOf(e), had);
        } else if (op < 800 && !m_.live.empty()) { // remove an arbitrary entry
            // The entry may sit anywhere in its peer chain, whereas removekey only ever takes the
            // newest.
            int id = m_.live[rng_() % m_.live.size()];
            ASSERT_EQ(JovHashmap_remove(map_, m_.entryOf[id]), 0);
            forget(id, true);
        } else if (op < 870) { // removekey: the newest of the key
            int had = newest(key);
            void *result;
            if (key[0] == 'P') {
                result = JovHashmap_removekey(map_, &pool_.anchors[std::stoi(key.substr(1))], 0);
            } else {
                result = JovHashmap_removekey(map_, key.data() + 1, static_cast<int32_t>(key.size() - 1) == 0 ? -1 : static_cast<int32_t>(key.size() - 1));
            }
            ASSERT_EQ(result, nullptr); // integer values are never handed out
            // A null result does not tell a hit from a miss, so the model decides whether an entry
            // went away.
            if (had != 0) {
                forget(had, true);
            }
        } else if (op < 930 && !m_.live.empty()) { // detach
            int id = m_.live[rng_() % m_.live.size()];
            ASSERT_EQ(JovHashmap_detach(map_, m_.entryOf[id]), 0);
            forget(id, false);
        } else if (op < 935 && linkKind_ != 0) { // link or rlink, taking the present order as it is
            // The first linking follows linkKind_ (1 gives link, 2 gives rlink); later calls
            // choose either at random.
            int reverse = m_.linked == 0 ? linkKind_ - 1 : static_cast<int>(rng_() & 1);
            if (m_.linked == 0) {
                std::vector<int> present;
                // The model does not predict the order of an unlinked map, so it is read from the
                // map before linking.
                for (JovHashmapEntry *e = JovHashmap_getFirst(map_); e != nullptr; e = JovHashmap_getNext(map_, e)) {
                    present.push_back(idOf(e));
                }
                ASSERT_EQ(reverse ? JovHashmap_rlink(map_) : JovHashmap_link(map_), 0);
                // A walk of 1, 2, 3 must read 3, 2, 1 after rlink.
                if (reverse) {
                    std::reverse(present.begin(), present.end());
                }
                m_.linked = reverse ? 2 : 1;
                for (int id : present) {
                    m_.orderAt[id] = m_.order.insert(m_.order.end(), id);
                }
            } else {
                // Linking again must succeed and change nothing: the model keeps its order and
                // kind, and check() compares them later.
                ASSERT_EQ(reverse ? JovHashmap_rlink(map_) : JovHashmap_link(map_), 0);
            }
        } else if (op < 937) { // forEach removing every entry whose id has a given remainder
            int remainder = static_cast<int>(rng_() % 17);
            struct Walk {
                int remainder;
                std::vector<int> removed;
                size_t visited = 0;
            } walk{remainder, {}};
            uint32_t counted = JovHashmap_forEach(
                map_,
                [](JovHashmap *m, JovHashmapEntry *e, void *data) {
                    auto *w = static_cast<Walk *>(data);
                    w->visited++;
                    // The id has to be read before the entry is removed.
                    int id = idOf(e);
                    if (id % 17 == w->remainder) {
                        w->removed.push_back(id);
                        JovHashmap_remove(m, e);
                        return 0;
                    }
                    return 2;
                },
                &walk);
            // Entries removed during the walk must not make it skip or repeat others. The model
            // still holds them here, so its size is the number of visits due.
            ASSERT_EQ(walk.visited, m_.live.size());
            ASSERT_EQ(counted, walk.removed.size());
            for (int id : walk.removed) {
                forget(id, true);
            }
        }
    }

    void check()
    {
        ASSERT_EQ(JovHashmap_getSize(map_), m_.live.size());
        // Iteration reaches every entry once.
        std::vector<int> seen;
        for (JovHashmapEntry *e = JovHashmap_getFirst(map_); e != nullptr; e = JovHashmap_getNext(map_, e)) {
            seen.push_back(idOf(e));
            ASSERT_EQ(JovHashmap_valueI(e, -1), idOf(e));
        }
        // Without a list only the set of ids is compared, not their order.
        if (m_.linked != 0) {
            ASSERT_EQ(seen, std::vector<int>(m_.order.begin(), m_.order.end()));
        }
        std::sort(seen.begin(), seen.end());
        std::vector<int> live = m_.live;
        std::sort(live.begin(), live.end());
        ASSERT_EQ(seen, live);
        // Peer chains: newest first, down to the oldest, then null.
        std::unordered_map<std::string, std::vector<int>> chains;
        for (const auto &kv : m_.entries) {
            chains[kv.first].push_back(kv.second);
        }
        for (auto &kv : chains) {
            // Ids 4, 9 and 12 under one key must come back as 12, 9, 4.
            std::sort(kv.second.begin(), kv.second.end(), std::greater<int>());
            JovHashmapEntry *e = m_.entryOf[kv.second.front()];
            // For byte keys call() may draw from rng_, so adding or moving a check changes the
            // operations that follow, though a given seed still repeats exactly.
            ASSERT_EQ(call(kv.first, 2, nullptr), e);
            for (size_t i = 1; i < kv.second.size(); i++) {
                e = JovHashmap_getPeer(map_, e);
                ASSERT_NE(e, nullptr);
                ASSERT_EQ(idOf(e), kv.second[i]);
            }
            ASSERT_EQ(JovHashmap_getPeer(map_, e), nullptr);
        }
        ASSERT_EQ(releaseCount, m_.releasesExpected);
    }

    void setLinkKind(int kind) { linkKind_ = kind; }
    Model &model() { return m_; }

private:
    bool pointersOnly_ = false;
    const KeyPool &pool_;
    std::mt19937 rng_;
    JovHashmap *map_;
    Model m_;
    int linkKind_ = 0; // 0 never, 1 link, 2 rlink
};

} // namespace

TEST(HashmapModel, RandomOperationsMatchTheModel)
{
    KeyPool pool;
    // Four maps of 25000 operations each: never linked, linked, reverse
    // linked (at a random moment), linked again; then two maps of pointer
    // keys alone (kept in the open-addressed pointer index all along).
    for (uint32_t round = 0; round < 6; round++) {
        releaseCount = 0;
        int expectedAtEnd;
        {
            MapModel model(pool, 1234 + round);
            // Rounds 0 and 3 never link, 1 and 4 use link, 2 and 5 use rlink; the last two use
            // pointer keys alone.
            model.setLinkKind(static_cast<int>(round % 3));
            if (round >= 4) {
                model.setPointersOnly();
            }
            for (int i = 0; i < 25000; i++) {
                model.step();
                if (testing::Test::HasFatalFailure()) {
                    FAIL() << "round " << round << " step " << i;
                }
                if (i % 1000 == 999) {
                    model.check();
                    if (testing::Test::HasFatalFailure()) {
                        FAIL() << "round " << round << " step " << i;
                    }
                }
            }
            model.check();
            // Taken while the model still exists: the live entries are released only when the
            // scope ends, so 5000 earlier releases and 300 live entries must give 5300.
            expectedAtEnd = model.model().releasesExpected + static_cast<int>(model.model().live.size());
        }
        // Destroying the map releases each remaining entry once.
        EXPECT_EQ(releaseCount, expectedAtEnd);
    }
}
