// Hash map behaviours one by one: put and insert flags, shadowing and peers,
// one key for text and bytes, integer keys by their raw bytes, values of
// every kind and what removekey/detachkey hand back, callbacks, classes,
// order links, forEach, and growth with 10^5 text and pointer keys.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct MapPtr {
    JovHashmap *m = JovHashmap_create();
    ~MapPtr() { JovHashmap_release(m); }
    operator JovHashmap *() const { return m; }
};

int releases = 0;
int updates = 0;

void countRelease(JovHashmapEntry *, void *data)
{
    releases++;
    EXPECT_EQ(data, &releases);
}

void countUpdate(JovHashmapEntry *, void *)
{
    updates++;
}

} // namespace

TEST(Hashmap, PutTwiceGivesOneEntry)
{
    MapPtr map;
    int inserted = -1;
    JovHashmapEntry *a = JovHashmap_put(map, "key", -1, &inserted);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(inserted, 1);
    JovHashmapEntry *b = JovHashmap_put(map, "key", -1, &inserted);
    EXPECT_EQ(b, a);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(JovHashmap_getSize(map), 1u);
    EXPECT_EQ(JovHashmap_put(nullptr, "key", -1, &inserted), nullptr);
    EXPECT_EQ(inserted, 0);
}

TEST(Hashmap, InsertShadowsAndPeerReachesTheOlder)
{
    // Once as the chain head, once with an unrelated key inserted after the
    // first entry so that the older entry is not the head of its chain.
    for (int variant = 0; variant < 2; variant++) {
        MapPtr map;
        int inserted = -1;
        JovHashmapEntry *older = JovHashmap_insert(map, "dup", -1, &inserted);
        EXPECT_EQ(inserted, 1);
        if (variant == 1) {
            // Fill enough keys that some land in front of "dup" in its chain.
            for (int i = 0; i < 11; i++) {
                std::string k = "other" + std::to_string(i);
                JovHashmap_put(map, k.c_str(), -1, nullptr);
            }
        }
        JovHashmapEntry *newer = JovHashmap_insert(map, "dup", -1, &inserted);
        EXPECT_EQ(inserted, 0);
        ASSERT_NE(newer, older);
        EXPECT_EQ(JovHashmap_find(map, "dup", -1), newer);
        EXPECT_EQ(JovHashmap_getPeer(map, newer), older);
        EXPECT_EQ(JovHashmap_getPeer(map, older), nullptr);
        EXPECT_EQ(JovHashmap_remove(map, newer), 0);
        EXPECT_EQ(JovHashmap_find(map, "dup", -1), older);
    }
}

TEST(Hashmap, OneKeyForTextAndBytesAndIntegers)
{
    MapPtr map;
    int inserted;
    JovHashmapEntry *text = JovHashmap_put(map, "abc", -1, &inserted);
    JovHashmapEntry *blob = JovHashmap_put(map, "abcdef", 3, &inserted);
    EXPECT_EQ(text, blob);
    EXPECT_EQ(inserted, 0);
    int32_t length;
    EXPECT_EQ(memcmp(JovHashmap_key(text, &length), "abc", 3), 0);
    EXPECT_EQ(length, 3);

    JovHashmapEntry *five = JovHashmap_putI(map, 5, &inserted);
    int32_t raw = 5;
    unsigned char bytes[4];
    memcpy(bytes, &raw, 4);
    EXPECT_EQ(JovHashmap_find(map, bytes, 4), five);
    EXPECT_EQ(JovHashmap_findI(map, 5), five);
    EXPECT_EQ(JovHashmap_keyI(five), 5);
    EXPECT_EQ(JovHashmap_keyI(text), 0); // not 4 bytes long
    EXPECT_EQ(JovHashmap_removeI(map, 5), 0);
    EXPECT_EQ(JovHashmap_removeI(map, 5), -1);

    int anchor;
    JovHashmapEntry *pointer = JovHashmap_putV(map, &anchor, &inserted);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(JovHashmap_keyV(pointer), &anchor);
    EXPECT_EQ(JovHashmap_findV(map, &anchor), pointer);
    EXPECT_EQ(JovHashmap_find(map, "", -1), nullptr);
    EXPECT_EQ(JovHashmap_contain(map, &anchor, 0), 1);
    EXPECT_EQ(JovHashmap_removeV(map, &anchor), 0);
    EXPECT_EQ(JovHashmap_removeV(map, &anchor), -1);
}

TEST(Hashmap, ValuesAndWhatRemovalHandsBack)
{
    MapPtr map;
    JovHashmapEntry *e = JovHashmap_put(map, "k", -1, nullptr);
    EXPECT_EQ(JovHashmap_value(e, nullptr), nullptr); // no value yet
    int32_t length = -1;
    ASSERT_EQ(JovHashmap_setValue(map, e, "text", -1), 0);
    EXPECT_STREQ(static_cast<const char *>(JovHashmap_value(e, &length)), "text");
    EXPECT_EQ(length, 4);
    // Owned bytes die with the entry: removekey must not hand them out.
    EXPECT_EQ(JovHashmap_removekey(map, "k", -1), nullptr);

    e = JovHashmap_put(map, "k", -1, nullptr);
    ASSERT_EQ(JovHashmap_setvalue(e, "\1\2\3", 3), 0);
    void *bytes = Jovhashmap_detachkey(map, "k", -1); // ownership passes
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(memcmp(bytes, "\1\2\3", 3), 0);
    JovMem_free(bytes);

    int target;
    JovHashmap_putstr(map, "p", &target);
    EXPECT_EQ(JovHashmap_getstr(map, "p"), &target);
    EXPECT_EQ(JovHashmap_removestr(map, "p"), &target);
    EXPECT_EQ(JovHashmap_getstr(map, "p"), nullptr);

    e = JovHashmap_putIV(map, 7, &target);
    EXPECT_EQ(JovHashmap_getIV(map, 7), &target);
    JovHashmap_setValueI(map, e, 42);
    EXPECT_EQ(JovHashmap_valueI(e, -1), 42);
    EXPECT_EQ(JovHashmap_getIV(map, 7), nullptr);
    EXPECT_EQ(Jovhashmap_detachkey(map, &e, 0), nullptr); // absent
    int32_t seven = 7;
    EXPECT_EQ(Jovhashmap_detachkey(map, &seven, 4), nullptr); // integer: nothing to hand over

    JovHashmap_putVV(map, &target, &seven);
    EXPECT_EQ(JovHashmap_getVV(map, &target), &seven);
    JovHashmap_putVI(map, &seven, 12);
    EXPECT_EQ(JovHashmap_getVI(map, &seven, -3), 12);
    EXPECT_EQ(JovHashmap_getVI(map, &length, -3), -3);
    EXPECT_EQ(JovHashmap_removekey(map, &target, 0), &seven);

    // putstr keeps the caller's pointer: changes show through.
    char text[] = "one";
    JovHashmap_putstr(map, "s", text);
    text[0] = 'O';
    EXPECT_STREQ(static_cast<char *>(JovHashmap_getstr(map, "s")), "One");

    e = JovHashmap_put(map, "c", -1, nullptr);
    JovHashmap_setClientdata(e, &target);
    EXPECT_EQ(JovHashmap_getClientdata(e), &target);
}

TEST(Hashmap, CallbacksRunOncePerRemovalAndNeverForDetach)
{
    releases = 0;
    updates = 0;
    bool mapReleased = false;
    {
        MapPtr map;
        JovHashmap_setElementReleaseFunc(map, countRelease, &releases);
        JovHashmap_setElementUpdateFunc(map, countUpdate, nullptr);
        JovHashmap_setReleaseFunc(
            map, [](JovHashmap *, void *data) { *static_cast<bool *>(data) = true; }, &mapReleased);
        JovHashmapEntry *e = JovHashmap_put(map, "a", -1, nullptr);
        JovHashmap_setValueI(map, e, 1); // first value: no update
        JovHashmap_setValueI(map, e, 2);
        EXPECT_EQ(updates, 1);
        JovHashmap_remove(map, e);
        EXPECT_EQ(releases, 1);
        JovHashmap_detach(map, JovHashmap_put(map, "b", -1, nullptr));
        EXPECT_EQ(releases, 1);
        JovHashmap_put(map, "c", -1, nullptr);
        JovHashmap_put(map, "d", -1, nullptr);
        JovHashmap_removekey(map, "c", -1);
        EXPECT_EQ(releases, 2);
        JovHashmap_reset(map);
        EXPECT_EQ(releases, 3);
        EXPECT_TRUE(JovHashmap_isEmpty(map));
        JovHashmap_put(map, "e", -1, nullptr);
        EXPECT_EQ(JovHashmap_remove(map, nullptr), -1);
    }
    EXPECT_EQ(releases, 4); // destruction resets first
    EXPECT_TRUE(mapReleased);
}

TEST(Hashmap, ClassesForKeysAndValues)
{
    MapPtr map;
    JovClassPrototype *valueClass = JovValue_prototype();
    EXPECT_EQ(JovHashmap_setType(map, valueClass), 0);
    EXPECT_EQ(JovHashmap_setType(map, valueClass), 0);
    EXPECT_EQ(JovHashmap_setKeyType(map, valueClass), 0);

    JovValue *key = JovValue_createInteger(1);
    JovValue *value = JovValue_createInteger(2);
    JovHashmapEntry *e = JovHashmap_putV(map, key, nullptr);
    EXPECT_EQ(JovClassObject_refcount(key), 2);
    ASSERT_EQ(JovHashmap_setValue(map, e, value, 0), 0);
    EXPECT_EQ(JovClassObject_refcount(value), 2);
    EXPECT_EQ(JovHashmap_keyV(e), nullptr); // object keys are not raw pointers
    void *k = JovHashmap_keyObject(e);
    void *v = JovHashmap_valueObject(e);
    EXPECT_EQ(k, key);
    EXPECT_EQ(v, value);
    EXPECT_EQ(JovClassObject_refcount(value), 3);
    JovClassObject_release(k);
    JovClassObject_release(v);
    EXPECT_EQ(JovHashmap_setType(map, JovArray_prototype()), -1); // not empty
    EXPECT_EQ(JovHashmap_removekey(map, key, 0), nullptr); // object: released by the map
    EXPECT_EQ(JovClassObject_refcount(key), 1);
    EXPECT_EQ(JovClassObject_refcount(value), 1);

    e = JovHashmap_putV(map, key, nullptr);
    JovHashmap_setValue(map, e, value, 0);
    void *handed = Jovhashmap_detachkey(map, key, 0);
    EXPECT_EQ(handed, value); // with its reference
    EXPECT_EQ(JovClassObject_refcount(value), 2);
    JovValue_release(value);
    JovValue_release(value);
    JovValue_release(key);
}

namespace {

std::vector<std::string> iterate(JovHashmap *map)
{
    std::vector<std::string> keys;
    for (JovHashmapEntry *e = JovHashmap_getFirst(map); e != nullptr; e = JovHashmap_getNext(map, e)) {
        int32_t n;
        const char *k = static_cast<const char *>(JovHashmap_key(e, &n));
        keys.emplace_back(k, static_cast<size_t>(n));
    }
    return keys;
}

} // namespace

TEST(Hashmap, OrderLinks)
{
    for (int reverse = 0; reverse < 2; reverse++) {
        MapPtr map;
        JovHashmap_put(map, "x", -1, nullptr);
        JovHashmap_put(map, "y", -1, nullptr);
        std::vector<std::string> before = iterate(map); // bucket order
        ASSERT_EQ(reverse ? JovHashmap_rlink(map) : JovHashmap_link(map), 0);
        EXPECT_EQ(JovHashmap_link(map), 0); // already linked: nothing changes
        if (reverse) {
            std::reverse(before.begin(), before.end());
        }
        EXPECT_EQ(iterate(map), before);
        for (int i = 0; i < 40; i++) { // enough to make the buckets grow
            JovHashmap_put(map, std::string("k").append(std::to_string(i)).c_str(), -1, nullptr);
        }
        std::vector<std::string> keys = iterate(map);
        ASSERT_EQ(keys.size(), 42u);
        for (int i = 0; i < 40; i++) {
            size_t at = reverse ? 39 - static_cast<size_t>(i) : 2 + static_cast<size_t>(i);
            EXPECT_EQ(keys[at], std::string("k").append(std::to_string(i)));
        }
        JovHashmap_removekey(map, "k5", -1);
        EXPECT_EQ(iterate(map).size(), 41u);
    }
}

TEST(Hashmap, ForEach)
{
    MapPtr map;
    for (int i = 0; i < 50; i++) {
        JovHashmap_putI(map, i, nullptr);
    }
    EXPECT_EQ(JovHashmap_forEach(map, nullptr, nullptr), 50u);
    EXPECT_EQ(JovHashmap_forEach(
                  map, [](JovHashmap *, JovHashmapEntry *, void *) { return 1; }, nullptr),
              0u);
    EXPECT_EQ(
        JovHashmap_forEach(
            map, [](JovHashmap *m, JovHashmapEntry *e, void *) { return JovHashmap_remove(m, e); }, nullptr),
        50u);
    EXPECT_TRUE(JovHashmap_isEmpty(map));
    EXPECT_EQ(JovHashmap_forEach(nullptr, nullptr, nullptr), 0u);
}

TEST(Hashmap, CapacityCollisionsAndGrowth)
{
    MapPtr map;
    EXPECT_EQ(JovHashmap_capacity(map), 12u);
    EXPECT_EQ(JovHashmap_collisions(map), 0u);
    // Three inserts of one key share one bucket: two collisions.
    for (int i = 0; i < 3; i++) {
        JovHashmap_insert(map, "same", -1, nullptr);
    }
    EXPECT_EQ(JovHashmap_collisions(map), 2u);
    JovHashmap_reset(map);

    const int N = 100000;
    std::vector<std::string> texts;
    texts.reserve(N);
    std::vector<char> anchors(N);
    for (int i = 0; i < N; i++) {
        texts.push_back("key-" + std::to_string(i * 7919));
        ASSERT_NE(JovHashmap_putIV(map, i, nullptr), nullptr);
        JovHashmapEntry *t = JovHashmap_put(map, texts.back().c_str(), -1, nullptr);
        ASSERT_NE(t, nullptr);
        JovHashmap_setValueI(map, t, i);
        ASSERT_NE(JovHashmap_putVI(map, &anchors[i], i), nullptr);
    }
    EXPECT_EQ(JovHashmap_getSize(map), 3u * N);
    EXPECT_GE(JovHashmap_bucketCount(map), 4u * N);
    EXPECT_GE(JovHashmap_capacity(map), 3u * N);
    for (int i = 0; i < N; i++) {
        JovHashmapEntry *t = JovHashmap_find(map, texts[i].c_str(), -1);
        ASSERT_NE(t, nullptr) << texts[i];
        ASSERT_EQ(JovHashmap_valueI(t, -1), i);
        ASSERT_EQ(JovHashmap_getVI(map, &anchors[i], -1), i);
        ASSERT_NE(JovHashmap_findI(map, i), nullptr);
    }
    // Pointer keys spread over the buckets instead of sharing one chain.
    EXPECT_LT(JovHashmap_collisions(map), 3u * N / 2);
}

TEST(Hashmap, AlignedPointerKeysSpreadOverTheBuckets)
{
    // 10^5 addresses 1, 8, 16, 64 or 4096 bytes apart (as heap blocks and
    // array elements are) must scatter like random keys: at this load
    // (10^5 entries in 2^18 buckets) about a sixth of the entries share a
    // bucket with another. A hash that lets aligned addresses cluster piles
    // most of them into a fraction of the buckets.
    const uint32_t N = 100000;
    const uintptr_t base = 0x7f3a5c200000u;
    for (uintptr_t stride : {uintptr_t(1), uintptr_t(8), uintptr_t(16), uintptr_t(48), uintptr_t(64),
                             uintptr_t(4096), uintptr_t(1) << 20}) {
        MapPtr map;
        for (uint32_t i = 0; i < N; i++) {
            ASSERT_NE(JovHashmap_putV(map, reinterpret_cast<const void *>(base + i * stride), nullptr),
                      nullptr);
        }
        ASSERT_EQ(JovHashmap_getSize(map), N);
        EXPECT_LT(JovHashmap_collisions(map), N / 4) << "stride " << stride;
    }
}

// Text keys of every shape a program makes (numbered names, long common
// prefixes and suffixes, one to three bytes, numbers written out) scatter
// like random keys: 10^5 of them in 2^18 buckets share buckets with about
// a sixth of the entries.
TEST(Hashmap, TextKeysSpreadOverTheBuckets)
{
    const uint32_t N = 100000;
    const std::string prefix = "an/uncommonly/long/common/prefix/of/a/path/";
    std::function<std::string(uint32_t)> shapes[] = {
        [](uint32_t i) { return "key:" + std::to_string(i); },
        [](uint32_t i) { return std::to_string(i * 7919u); },
        [&](uint32_t i) { return prefix + std::to_string(i); },
        [&](uint32_t i) { return std::to_string(i) + prefix; },
        [](uint32_t i) {
            return std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26 % 26)) +
                   std::string(1, char('a' + i / 676 % 26)) + std::to_string(i / 17576);
        },
        [](uint32_t i) { return std::string(reinterpret_cast<const char *>(&i), 3) + "."; },
    };
    int shape = 0;
    for (const auto &make : shapes) {
        MapPtr map;
        for (uint32_t i = 0; i < N; i++) {
            std::string key = make(i);
            ASSERT_NE(JovHashmap_put(map, key.data(), static_cast<int32_t>(key.size()), nullptr), nullptr);
        }
        ASSERT_EQ(JovHashmap_getSize(map), N) << "shape " << shape;
        EXPECT_LT(JovHashmap_collisions(map), N / 4) << "shape " << shape;
        shape++;
    }
}

namespace {

uint64_t foldedProduct(uint64_t a, uint64_t b)
{
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t word(const std::string &bytes, size_t at, size_t size)
{
    uint64_t v = 0;
    memcpy(&v, bytes.data() + at, size);
    return v;
}

// The map's hash of exact byte keys, written out: two overlapping words (or
// four-byte halves, or three single bytes) of up to 16 bytes, 16 bytes per
// round before the last 16 of a longer key, each round a folded 128-bit
// product.
uint32_t mapHash(const std::string &bytes)
{
    size_t n = bytes.size();
    uint64_t seed = 0xA0761D6478BD642Full ^ n, a, b;
    if (n > 16) {
        size_t at = 0;
        for (; at < n - 16; at += 16) {
            seed = foldedProduct(word(bytes, at, 8) ^ 0xE7037ED1A0B428DBull, word(bytes, at + 8, 8) ^ seed);
        }
        a = word(bytes, n - 16, 8);
        b = word(bytes, n - 8, 8);
    } else if (n >= 8) {
        a = word(bytes, 0, 8);
        b = word(bytes, n - 8, 8);
    } else if (n >= 4) {
        a = word(bytes, 0, 4);
        b = word(bytes, n - 4, 4);
    } else if (n > 0) {
        auto byte = [&](size_t i) { return uint64_t(static_cast<unsigned char>(bytes[i])); };
        a = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
        b = 0;
    } else {
        a = b = 0;
    }
    uint64_t x = foldedProduct(a ^ 0x8EBC6AF09C88C6E3ull, b ^ seed);
    uint32_t h = static_cast<uint32_t>(x ^ (x >> 32));
    return h == 0 ? 1 : h;
}

// Two different keys of the length with the same hash (a birthday search
// over random lowercase keys: about 2^16 tries), or two empty keys when
// none turned up.
std::pair<std::string, std::string> collidingKeys(size_t length, uint32_t seed)
{
    std::unordered_map<uint32_t, std::string> seen;
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + length;
    for (int tries = 0; tries < (1 << 21); tries++) {
        std::string key(length, 'a');
        for (char &c : key) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>('a' + (state >> 33) % 26);
        }
        auto [at, fresh] = seen.emplace(mapHash(key), key);
        if (!fresh && at->second != key) {
            return {at->second, key};
        }
    }
    return {};
}

} // namespace

// Keys whose hashes collide are told apart by their bytes, at every length
// the key comparison treats in its own way (5 to 7 bytes, 8 to 16, longer),
// found as text and as counted bytes.
TEST(Hashmap, CollidingKeysOfEveryLengthStayApart)
{
    for (size_t length : {5, 7, 8, 12, 16, 17, 40}) {
        auto [first, second] = collidingKeys(length, 1);
        ASSERT_EQ(first.size(), length);
        ASSERT_EQ(mapHash(first), mapHash(second));
        MapPtr map;
        JovHashmapEntry *a = JovHashmap_put(map, first.c_str(), -1, nullptr);
        JovHashmapEntry *b = JovHashmap_put(map, second.c_str(), -1, nullptr);
        ASSERT_NE(a, b) << length;
        // One bucket, so the map's hash is the one written out above.
        EXPECT_EQ(JovHashmap_collisions(map), 1u) << length;
        EXPECT_EQ(JovHashmap_find(map, first.c_str(), -1), a) << length;
        EXPECT_EQ(JovHashmap_find(map, second.data(), static_cast<int32_t>(length)), b) << length;
        EXPECT_EQ(JovHashmap_remove(map, a), 0);
        EXPECT_EQ(JovHashmap_find(map, first.c_str(), -1), nullptr) << length;
        EXPECT_EQ(JovHashmap_find(map, second.c_str(), -1), b) << length;
    }
    // Up to 3 bytes every byte is compared: keys differing in one place.
    MapPtr map;
    const std::string shortKeys[] = {"a", "b", "ab", "ac", "cb", "abc", "abd", "xbc", "aXc"};
    for (const std::string &key : shortKeys) {
        JovHashmap_setValueI(map, JovHashmap_put(map, key.c_str(), -1, nullptr),
                             static_cast<int32_t>(key[0] + key.size()));
    }
    EXPECT_EQ(JovHashmap_getSize(map), 9u);
    for (const std::string &key : shortKeys) {
        JovHashmapEntry *entry = JovHashmap_find(map, key.data(), static_cast<int32_t>(key.size()));
        ASSERT_NE(entry, nullptr) << key;
        int32_t keyLength = 0;
        EXPECT_EQ(std::string(static_cast<const char *>(JovHashmap_key(entry, &keyLength))), key);
    }
}

// A text key hashes its bytes as a counted key with the same bytes does, at
// every length from 1 to 40 (the text hash reads eight bytes per turn):
// each form finds the entry the other one made.
TEST(Hashmap, TextAndCountedKeysAgreeAtEveryLength)
{
    MapPtr map;
    for (size_t length = 1; length <= 40; length++) {
        std::string key = "k" + std::to_string(length) + std::string(length, 'x');
        key.resize(length);
        std::string padded = key + "tail";
        bool text = length % 2 == 0;
        JovHashmapEntry *entry =
            text ? JovHashmap_put(map, key.c_str(), -1, nullptr)
                 : JovHashmap_put(map, padded.data(), static_cast<int32_t>(length), nullptr);
        ASSERT_NE(entry, nullptr) << length;
        EXPECT_EQ(JovHashmap_find(map, key.c_str(), -1), entry) << length;
        EXPECT_EQ(JovHashmap_find(map, padded.data(), static_cast<int32_t>(length)), entry) << length;
    }
    EXPECT_EQ(JovHashmap_getSize(map), 40u);
}
