// Jov_qsort against std::sort over element sizes 1-24 at every base offset
// 0-15 and six input shapes, a geometric sweep of lengths up to 10^6, the
// comparison budget under McIlroy's adversary, the no-call cases, and the
// fixed-size sorters and the block scan leaving the same bytes as the
// run-time-size sorter and the plain scan.
#include "jovsal.h"
#include "sort_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

struct Context {
    size_t size;
    size_t calls = 0;
};

uint32_t keyOf(const void *element, size_t size)
{
    uint32_t key = 0;
    memcpy(&key, element, size < 4 ? size : 4);
    return key;
}

int compareKeys(const void *a, const void *b, void *data)
{
    auto *context = static_cast<Context *>(data);
    context->calls++;
    uint32_t ka = keyOf(a, context->size);
    uint32_t kb = keyOf(b, context->size);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

enum Shape { Random, Sorted, Reversed, AllEqual, OrganPipe, FewDistinct };
const char *const ShapeNames[] = {"random", "sorted", "reversed", "equal", "organ-pipe", "few-distinct"};

uint32_t keyFor(Shape shape, size_t i, size_t n, std::mt19937 &rng)
{
    switch (shape) {
    case Random: return rng();
    case Sorted: return static_cast<uint32_t>(i);
    case Reversed: return static_cast<uint32_t>(n - i);
    case AllEqual: return 7;
    case OrganPipe: return static_cast<uint32_t>(std::min(i, n - 1 - i));
    case FewDistinct: return rng() % 5;
    }
    return 0;
}

uint8_t filler(size_t index, size_t j)
{
    return static_cast<uint8_t>(index * 31 + j * 7);
}

/* Sorts n elements of the given size at the offset and checks the key order
 * against std::sort and that every element survived intact. */
void checkSort(size_t size, size_t offset, Shape shape, size_t n, uint32_t seed)
{
    SCOPED_TRACE(testing::Message() << "size " << size << " offset " << offset << " " << ShapeNames[shape]
                                    << " n " << n);
    std::mt19937 rng(seed);
    const uint32_t keyMask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    std::vector<unsigned char> storage(n * size + 32);
    unsigned char *aligned = reinterpret_cast<unsigned char *>(
        (reinterpret_cast<uintptr_t>(storage.data()) + 15) & ~static_cast<uintptr_t>(15));
    unsigned char *base = aligned + offset;
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; i++) {
        uint32_t key = keyFor(shape, i, n, rng) & keyMask;
        keys[i] = key;
        unsigned char *e = base + i * size;
        memcpy(e, &key, size < 4 ? size : 4);
        if (size >= 8) {
            uint32_t index = static_cast<uint32_t>(i);
            memcpy(e + 4, &index, 4);
            for (size_t j = 8; j < size; j++) {
                e[j] = filler(i, j);
            }
        } else {
            for (size_t j = 4; j < size; j++) {
                e[j] = 0;
            }
        }
    }
    std::vector<uint32_t> originalKeys = keys;
    std::sort(keys.begin(), keys.end());

    Context context{size};
    Jov_qsort(base, n, size, compareKeys, &context);
    if (n < 2) {
        EXPECT_EQ(context.calls, 0u);
    }
    std::vector<bool> seen(size >= 8 ? n : 0);
    for (size_t i = 0; i < n; i++) {
        const unsigned char *e = base + i * size;
        ASSERT_EQ(keyOf(e, size), keys[i]) << "at " << i;
        if (size >= 8) {
            uint32_t index;
            memcpy(&index, e + 4, 4);
            ASSERT_LT(index, n);
            ASSERT_FALSE(seen[index]) << "element duplicated";
            seen[index] = true;
            ASSERT_EQ(keyOf(e, size), originalKeys[index]);
            for (size_t j = 8; j < size; j++) {
                ASSERT_EQ(e[j], filler(index, j));
            }
        }
    }
}

} // namespace

TEST(Sort, AllSizesOffsetsAndShapes)
{
    const size_t sizes[] = {1, 2, 3, 4, 8, 12, 16, 24};
    // Geometric lengths: every short length, then roughly doubling.
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 31, 64, 100, 255, 1000, 4099};
    uint32_t seed = 1;
    for (size_t size : sizes) {
        for (size_t offset = 0; offset < 16; offset++) {
            for (int shape = Random; shape <= FewDistinct; shape++) {
                for (size_t n : lengths) {
                    // The longest length at three offsets only, to stay fast.
                    if (n > 1000 && offset != 0 && offset != 1 && offset != 8) {
                        continue;
                    }
                    checkSort(size, offset, static_cast<Shape>(shape), n, seed++);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

TEST(Sort, LargeArrays)
{
    struct Row {
        size_t size, offset;
        Shape shape;
        size_t n;
    } rows[] = {
        {4, 0, Random, 1000000},
        {24, 5, FewDistinct, 1000000},
        {3, 1, Random, 100000},
        {8, 0, OrganPipe, 100000},
        {12, 4, Reversed, 100000},
        {16, 0, Sorted, 100000},
        {2, 3, AllEqual, 100000},
    };
    for (const Row &r : rows) {
        checkSort(r.size, r.offset, r.shape, r.n, 99);
    }
}

namespace {

/* McIlroy's adversary ("A Killer Adversary for Quicksort"): values start as
 * gas and are frozen as the sort compares them, so that every pivot comes
 * out as bad as possible. */
struct Adversary {
    std::vector<int> value;
    int gas;
    int solid = 0;
    int candidate = 0;
    size_t calls = 0;
};

int adversaryCompare(const void *a, const void *b, void *data)
{
    auto *adv = static_cast<Adversary *>(data);
    adv->calls++;
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    if (adv->value[x] == adv->gas && adv->value[y] == adv->gas) {
        if (x == adv->candidate) {
            adv->value[x] = adv->solid++;
        } else {
            adv->value[y] = adv->solid++;
        }
    }
    if (adv->value[x] == adv->gas) {
        adv->candidate = x;
    } else if (adv->value[y] == adv->gas) {
        adv->candidate = y;
    }
    return adv->value[x] < adv->value[y] ? -1 : (adv->value[x] > adv->value[y] ? 1 : 0);
}

int valueCompare(const void *a, const void *b, void *data)
{
    auto *counter = static_cast<size_t *>(data);
    (*counter)++;
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

TEST(Sort, AdversaryStaysWithinNLogN)
{
    const int n = 100000;
    const double budget = 4.0 * n * std::log2(static_cast<double>(n));
    Adversary adv;
    adv.gas = n;
    adv.value.assign(n, n);
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) {
        order[i] = i;
    }
    Jov_qsort(order.data(), n, sizeof(int), adversaryCompare, &adv);
    EXPECT_LE(static_cast<double>(adv.calls), budget);
    for (int i = 1; i < n; i++) {
        ASSERT_LE(adv.value[order[i - 1]], adv.value[order[i]]);
    }

    // The input the adversary built, sorted again by value, also stays in budget.
    std::vector<int> input(adv.value.begin(), adv.value.end());
    size_t calls = 0;
    Jov_qsort(input.data(), n, sizeof(int), valueCompare, &calls);
    EXPECT_LE(static_cast<double>(calls), budget);
    EXPECT_TRUE(std::is_sorted(input.begin(), input.end()));
}

TEST(Sort, TrivialInputsAndEqualElements)
{
    int one = 5;
    size_t calls = 0;
    Jov_qsort(&one, 1, sizeof one, valueCompare, &calls);
    Jov_qsort(&one, 0, sizeof one, valueCompare, &calls);
    int two[2] = {2, 1};
    Jov_qsort(two, 2, 0, valueCompare, &calls);
    Jov_qsort(nullptr, 5, 4, valueCompare, &calls);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(two[0], 2);

    // 1000 equal elements: one partition step (3 pivot comparisons at most,
    // then each other element once) and nothing left to sort.
    std::vector<int> equal(1000, 42);
    Jov_qsort(equal.data(), equal.size(), sizeof(int), valueCompare, &calls);
    EXPECT_LE(calls, 3u + 999u);
}

namespace {

struct KeyCount {
    size_t calls = 0;
};

/* Orders by the first byte only, so most elements have equal keys and the
 * order they end up in shows every exchange the sort made. */
int compareFirstByte(const void *a, const void *b, void *data)
{
    static_cast<KeyCount *>(data)->calls++;
    int x = *static_cast<const unsigned char *>(a);
    int y = *static_cast<const unsigned char *>(b);
    return (x > y) - (x < y);
}

} // namespace

// The sizes with a sorter of their own (a size fixed at compile time) leave
// the same bytes, after the same number of comparisons, as the sorter that
// reads the size at run time, which a byte-aligned base selects; sizes next
// to them (which always take the run-time one) are in the table too.
TEST(Sort, FixedSizeSortersMatchTheGeneralOne)
{
    const size_t sizes[] = {1, 2, 4, 8, 12, 16, 20, 24, 32, 40};
    const size_t lengths[] = {2, 6, 7, 8, 15, 16, 17, 50, 1000, 20000};
    const int distinctKeys[] = {2, 7, 256};
    std::mt19937 rng(11);
    for (size_t size : sizes) {
        for (size_t n : lengths) {
            for (int keys : distinctKeys) {
                SCOPED_TRACE(testing::Message() << "size " << size << " n " << n << " keys " << keys);
                std::vector<unsigned char> input(n * size);
                for (size_t i = 0; i < n; i++) {
                    unsigned char *e = &input[i * size];
                    e[0] = static_cast<unsigned char>(rng() % keys);
                    for (size_t j = 1; j < size; j++) {
                        e[j] = static_cast<unsigned char>(i >> (8 * ((j - 1) % 4)));
                    }
                }
                std::vector<std::vector<unsigned char>> results;
                std::vector<size_t> calls;
                // Offsets 0, 8 and 4 of a 16-byte boundary select the 16-, 8- and
                // 4-byte units where the size allows; 1 selects bytes.
                for (size_t offset : {0, 8, 4, 1}) {
                    std::vector<unsigned char> storage(n * size + 32);
                    unsigned char *base =
                        reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(storage.data()) + 15) &
                                                          ~static_cast<uintptr_t>(15)) +
                        offset;
                    memcpy(base, input.data(), input.size());
                    KeyCount count;
                    Jov_qsort(base, n, size, compareFirstByte, &count);
                    results.emplace_back(base, base + input.size());
                    calls.push_back(count.calls);
                }
                for (size_t k = 1; k < results.size(); k++) {
                    ASSERT_TRUE(results[k] == results[0]) << "offset path " << k;
                    ASSERT_EQ(calls[k], calls[0]);
                }
                for (size_t i = 1; i < n; i++) {
                    ASSERT_LE(results[0][(i - 1) * size], results[0][i * size]);
                }
            }
        }
    }
}

namespace {

enum BlockShape {
    BlockRandom,
    BlockFewKeys,
    BlockEqual,
    BlockSorted,
    BlockReversed,
    BlockPipe,
    BlockSawtooth,
    BlockRuns
};

uint8_t blockKey(BlockShape shape, size_t i, size_t n, std::mt19937 &rng)
{
    switch (shape) {
    case BlockRandom:
        return static_cast<uint8_t>(rng());
    case BlockFewKeys:
        return static_cast<uint8_t>(rng() % 3);
    case BlockEqual:
        return 9;
    case BlockSorted:
        return static_cast<uint8_t>(i * 256 / n);
    case BlockReversed:
        return static_cast<uint8_t>(255 - i * 256 / n);
    case BlockPipe:
        return static_cast<uint8_t>(std::min(i, n - 1 - i) * 511 / n);
    case BlockSawtooth:
        return static_cast<uint8_t>(i % 97);
    case BlockRuns:
        return static_cast<uint8_t>((i / 150) % 2 == 0 ? 200 : rng() % 3 * 100);
    }
    return 0;
}

} // namespace

// Long segments are scanned in blocks of comparisons; the plain scan is the
// reference: the same bytes (so the same place for every equal element)
// over shapes that stress its bookkeeping: many equal keys on one side,
// blocks with no smaller or no greater element, long runs of one key.
TEST(Sort, BlockScanLeavesWhatThePlainScanLeaves)
{
    const size_t lengths[] = {127, 128, 129, 191, 200, 255, 256, 300, 1000, 4096, 30000};
    std::mt19937 rng(5);
    for (size_t size : {4, 8, 24, 5}) {
        for (size_t n : lengths) {
            for (int shape = BlockRandom; shape <= BlockRuns; shape++) {
                SCOPED_TRACE(testing::Message() << "size " << size << " n " << n << " shape " << shape);
                std::vector<unsigned char> input(n * size);
                for (size_t i = 0; i < n; i++) {
                    unsigned char *e = &input[i * size];
                    e[0] = blockKey(static_cast<BlockShape>(shape), i, n, rng);
                    for (size_t j = 1; j < size; j++) {
                        e[j] = static_cast<unsigned char>(i >> (8 * ((j - 1) % 4)));
                    }
                }
                std::vector<unsigned char> blocks = input;
                std::vector<unsigned char> plain = input;
                KeyCount blockCalls;
                KeyCount plainCalls;
                jov_qsortWith(blocks.data(), n, size, compareFirstByte, &blockCalls, JovSortScan::Blocks);
                jov_qsortWith(plain.data(), n, size, compareFirstByte, &plainCalls, JovSortScan::Plain);
                ASSERT_TRUE(blocks == plain);
                // Each element is compared once per scan; the plain scan may
                // compare the element where its scans meet twice.
                EXPECT_LE(blockCalls.calls, plainCalls.calls);
            }
        }
    }
}
