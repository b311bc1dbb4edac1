// Dynamic arrays: the growth steps, trim/pop/fetch/prune/set with the
// release callback, resize and grow, detach, bisection search and the float
// helpers, for pointer and inline elements.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// Both callbacks log here and free nothing, so the order of entries is the order of release. The
// logs outlive a single test, which is why each test clears what it is about to compare.
std::vector<intptr_t> released;
std::vector<const void *> releaseData;

// In a pointer array the callback gets the stored value itself, so the cast back gives the small
// integer the test put in.
void recordPointer(void *element, const void *data, int32_t, JovArray *)
{
    released.push_back(reinterpret_cast<intptr_t>(element));
    releaseData.push_back(data);
}

// In an inline array the callback gets the address of the element's bytes, still holding the old
// value. The copy goes into four bytes, so size must not exceed 4.
void recordInline(void *element, const void *data, int32_t size, JovArray *)
{
    int32_t v = 0;
    memcpy(&v, element, static_cast<size_t>(size));
    released.push_back(v);
    releaseData.push_back(data);
}

// Owns one reference and gives it up at scope end, also when an ASSERT leaves the test early. The
// conversion lets it stand wherever a JovArray pointer is expected. Do not copy it, since both
// copies would release the same array.
struct ArrayPtr {
    JovArray *a;
    explicit ArrayPtr(JovArray *array) : a(array) {}
    ~ArrayPtr() { JovArray_release(a); }
    operator JovArray *() const { return a; }
};

// The caller's data pointer is a call counter. The key comes before the element, and a negative
// result means that the key sorts first.
int compareInts(JovArray *, void *data, const void *key, const void *element)
{
    ++*static_cast<int *>(data);
    int k = *static_cast<const int *>(key);
    int e = *static_cast<const int *>(element);
    return k < e ? -1 : (k > e ? 1 : 0);
}

} // namespace

// The first append allocates 64 slots, and each later step adds a quarter, rounded down: 64 + 16 =
// 80, 80 + 20 = 100, 100 + 25 = 125, 125 + 31 = 156.
TEST(Array, GrowthSteps)
{
    ArrayPtr a(JovArray_create());
    struct {
        size_t appended;
        size_t capacity;
    } steps[] = {{1, 64}, {64, 64}, {65, 80}, {80, 80}, {81, 100}, {101, 125}, {126, 156}};
    size_t n = 0;
    for (const auto &s : steps) {
        // The counts are cumulative, so n carries over between rows. Storing n + 1 keeps the first
        // element distinct from the null that a bad index returns.
        while (n < s.appended) {
            ASSERT_EQ(JovArray_append(a, reinterpret_cast<void *>(n + 1)), 0);
            n++;
        }
        EXPECT_EQ(JovArray_getCapacity(a), s.capacity) << "after " << n;
    }
    EXPECT_EQ(JovArray_getLength(a), n);
    EXPECT_EQ(JovArray_getAt(a, 0), reinterpret_cast<void *>(1));
    EXPECT_EQ(JovArray_getBack(a), reinterpret_cast<void *>(n));
    EXPECT_EQ(JovArray_getBackAt(a, 1), reinterpret_cast<void *>(n - 1));
    // Both indexes are one step outside: n is past the last element from the front and before the
    // first from the back.
    EXPECT_EQ(JovArray_getAt(a, n), nullptr);
    EXPECT_EQ(JovArray_getBackAt(a, n), nullptr);

    EXPECT_EQ(JovArray_resize(a, n), 0); // the count: no change
    EXPECT_EQ(JovArray_getCapacity(a), 156u);
    EXPECT_EQ(JovArray_resize(a, n - 1), -1);
    EXPECT_EQ(JovArray_resize(a, 200), 0);
    EXPECT_EQ(JovArray_getCapacity(a), 200u);
    EXPECT_EQ(JovArray_grow(a, 0), 0);
    // The argument is room beyond the count, not beyond the capacity: with 126 elements the result
    // is 136, which is less than the 200 set before.
    EXPECT_EQ(JovArray_grow(a, 10), 0);
    EXPECT_EQ(JovArray_getCapacity(a), n + 10);
    // Adding 126 to SIZE_MAX would wrap round, so the call must fail and leave the 136 slots
    // alone.
    EXPECT_EQ(JovArray_grow(a, SIZE_MAX), -1);
    EXPECT_EQ(JovArray_getCapacity(a), n + 10);
    EXPECT_EQ(JovArray_append(nullptr, nullptr), 0);
}

TEST(Array, TrimPopFetchPruneSet)
{
    ArrayPtr a(JovArray_create());
    for (intptr_t i = 0; i < 5; i++) {
        JovArray_append(a, reinterpret_cast<void *>(i));
    }
    released.clear();
    releaseData.clear();
    ASSERT_EQ(JovArray_setElementReleaseFunc(a, recordPointer), 0);
    EXPECT_EQ(JovArray_trim(a, 2), 0);
    // Elements go from the back, so values 4, 3 and 2 are released in that order.
    EXPECT_EQ(released, (std::vector<intptr_t>{4, 3, 2}));
    EXPECT_EQ(JovArray_getLength(a), 2u);
    EXPECT_EQ(JovArray_trim(a, 7), 0); // not below the count: nothing
    EXPECT_EQ(JovArray_getLength(a), 2u);

    released.clear();
    // Fetching hands the element to the caller: the slot becomes null and the count stays, but the
    // callback does not run.
    EXPECT_EQ(JovArray_fetch(a, 1), reinterpret_cast<void *>(1));
    EXPECT_EQ(JovArray_getAt(a, 1), nullptr); // the slot is cleared
    EXPECT_EQ(JovArray_getLength(a), 2u);
    EXPECT_TRUE(released.empty());

    int tag = 0;
    JovArray_set(a, 1, reinterpret_cast<void *>(9));
    // Unlike a fetch, pruning does run the callback, with the caller's tag as its data.
    EXPECT_EQ(JovArray_prune(a, 1, &tag), reinterpret_cast<void *>(9));
    EXPECT_EQ(released.back(), 9);
    EXPECT_EQ(releaseData.back(), &tag);

    released.clear();
    EXPECT_EQ(JovArray_set(a, 0, reinterpret_cast<void *>(7)), nullptr); // old value was 0
    // A replacing set passes the new value as the callback's data. The callback runs even though
    // the old value is null.
    EXPECT_EQ(releaseData.back(), reinterpret_cast<void *>(7));
    EXPECT_EQ(JovArray_set(a, 5, nullptr), nullptr);

    EXPECT_EQ(JovArray_pop(a), 0);
    EXPECT_EQ(JovArray_pop(a), 0);
    EXPECT_EQ(JovArray_pop(a), -1);
    EXPECT_EQ(JovArray_pop(nullptr), -1);
    // The first 0 comes from the set at index 0, the second from popping the slot that prune
    // cleared, and the 7 from the last pop. The set at index 5 and the failed pops add nothing.
    EXPECT_EQ(released, (std::vector<intptr_t>{0, 0, 7}));
}

TEST(Array, InlineElementsAndFloats)
{
    ArrayPtr a(JovArray_createFixed(4));
    EXPECT_EQ(JovArray_createFixed(-1), nullptr);
    EXPECT_EQ(JovArray_getArrayFloat(a), nullptr);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(JovArray_appendFloat(a, i * 0.5f), 0);
    }
    EXPECT_EQ(JovArray_getFloat(a, 99), 49.5f);
    EXPECT_EQ(JovArray_getFloat(a, 100), 0.0f);
    EXPECT_EQ(JovArray_getArrayFloat(a)[3], 1.5f);
    // An inline array copies from the given address, so null is an error here, while a pointer
    // array can store it as a value.
    EXPECT_EQ(JovArray_append(a, nullptr), -1);

    ArrayPtr p(JovArray_create());
    EXPECT_EQ(JovArray_appendFloat(p, 1.0f), -1);
    EXPECT_EQ(JovArray_getFloat(p, 0), 0.0f);
    EXPECT_EQ(JovArray_appendFloat(nullptr, 1.0f), 0);

    // Inline set: the callback sees the old bytes, the slot gets the new ones.
    ArrayPtr ints(JovArray_createFixed(4));
    for (int32_t i = 10; i < 15; i++) {
        JovArray_append(ints, &i);
    }
    released.clear();
    JovArray_setElementReleaseFunc(ints, recordInline);
    int32_t fresh = 99;
    void *slot = JovArray_set(ints, 2, &fresh);
    EXPECT_EQ(slot, JovArray_getAt(ints, 2));
    EXPECT_EQ(*static_cast<int32_t *>(slot), 99);
    // Values start at 10, so slot 2 held 12.
    EXPECT_EQ(released, (std::vector<intptr_t>{12}));
    // Fetching an inline element leaves it in place.
    EXPECT_EQ(*static_cast<int32_t *>(JovArray_fetch(ints, 0)), 10);
    EXPECT_EQ(*static_cast<int32_t *>(JovArray_getAt(ints, 0)), 10);
    JovArray_trim(ints, 3);
    // Trimming to three drops index 4, then index 3. The fetch in between logged nothing.
    EXPECT_EQ(released, (std::vector<intptr_t>{12, 14, 13}));
}

TEST(Array, Detach)
{
    ArrayPtr a(JovArray_createFixed(8));
    for (int64_t i = 0; i < 70; i++) {
        JovArray_append(a, &i);
    }
    size_t count = 0;
    auto *data = static_cast<int64_t *>(JovArray_detach(a, &count));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(count, 70u);
    // The block now belongs to the caller and must hold at least 70 * 8 = 560 bytes.
    EXPECT_GE(JovMem_msize(data), 70 * sizeof(int64_t));
    EXPECT_EQ(data[69], 69);
    JovMem_free(data);
    EXPECT_EQ(JovArray_getLength(a), 0u);
    EXPECT_EQ(JovArray_getCapacity(a), 0u);
    EXPECT_EQ(JovArray_getArray(a), nullptr);
    int64_t v = 5;
    ASSERT_EQ(JovArray_append(a, &v), 0); // fresh storage
    EXPECT_EQ(JovArray_getCapacity(a), 64u);
    EXPECT_EQ(*static_cast<int64_t *>(JovArray_getAt(a, 0)), 5);

    ArrayPtr empty(JovArray_create());
    // The preset 9 shows that the count is written even when there is no block to return.
    count = 9;
    EXPECT_EQ(JovArray_detach(empty, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(Array, FindSorted)
{
    ArrayPtr a(JovArray_createFixed(4));
    int calls = 0;
    int key = 3;
    EXPECT_EQ(JovArray_findSorted(a, &key, compareInts, &calls), nullptr);
    // An empty array is answered without calling the comparison.
    EXPECT_EQ(calls, 0);
    for (int n = 1; n <= 40; n++) {
        JovArray_reset(a);
        for (int i = 0; i < n; i++) {
            int v = 2 * i;
            JovArray_append(a, &v);
        }
        // The array holds 0, 2, up to 2n - 2, so an even key k sits at index k / 2. Odd keys fall
        // in gaps, and -1 and 2n lie just outside either end; for n = 3, keys 0, 2 and 4 are found
        // and 6 is not.
        for (int k = -1; k <= 2 * n; k++) {
            void *found = JovArray_findSorted(a, &k, compareInts, &calls);
            if (k >= 0 && k % 2 == 0 && k / 2 < n) {
                ASSERT_NE(found, nullptr) << n << " " << k;
                EXPECT_EQ(*static_cast<int *>(found), k);
            } else {
                EXPECT_EQ(found, nullptr) << n << " " << k;
            }
        }
    }
}
