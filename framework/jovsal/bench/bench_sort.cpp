// Jov_qsort against std::sort (the peer its ratio is held to) and glibc's
// qsort_r, all three with the very same comparator: 32-bit integers, 24-byte
// records keyed by their first 8 bytes, and C strings (pointers compared
// with strcmp). std::sort calls the comparator through the same function
// pointer (kept opaque, so it is not inlined into the sort), since our sort
// can only call it that way: the peer does the same comparisons, not a
// cheaper inlined "<". Each iteration copies an unsorted input in first; the
// copy is the same for every sort. The 1000-element rows take 16 orderings
// of their input in turn, the same for every sort: sorting one short input
// again and again lets the processor learn the outcome of every comparison
// branch, which flatters branchy sorts and matches no sort of fresh data. The "compares" counter is the number
// of comparator calls per element of one sort.
#include "jovsal.h"

#include "bench_ratio.h"

#include <algorithm>

#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

struct Record {
    uint64_t key;
    uint64_t payload[2];
};

int compareInt(const void *a, const void *b, void *)
{
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

int compareRecord(const void *a, const void *b, void *)
{
    uint64_t x = static_cast<const Record *>(a)->key;
    uint64_t y = static_cast<const Record *>(b)->key;
    return (x > y) - (x < y);
}

int compareString(const void *a, const void *b, void *)
{
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

template <typename T>
std::vector<T> input(size_t n);

template <>
std::vector<int> input<int>(size_t n)
{
    std::mt19937 rng(1);
    std::vector<int> v(n);
    for (int &x : v) {
        x = static_cast<int>(rng());
    }
    return v;
}

template <>
std::vector<Record> input<Record>(size_t n)
{
    std::mt19937_64 rng(2);
    std::vector<Record> v(n);
    for (Record &r : v) {
        r = Record{rng(), {rng(), rng()}};
    }
    return v;
}

std::vector<std::string> words;

template <>
std::vector<const char *> input<const char *>(size_t n)
{
    std::mt19937 rng(3);
    words.resize(n);
    std::vector<const char *> v(n);
    for (size_t i = 0; i < n; i++) {
        words[i].assign(1, 'w');
        words[i] += std::to_string(rng() % 1000000);
        words[i] += '-';
        words[i] += std::to_string(i);
        v[i] = words[i].c_str();
    }
    return v;
}

enum class Peer { Ours, StdSort, Qsort };

template <typename T, Peer Which>
void Sort(benchmark::State &state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<T> original = input<T>(n);
    /* Short arrays cycle through orderings of the input: a processor that
     * sorts one short input over and over learns the outcomes of its
     * branches, which no sort of fresh data enjoys. */
    std::vector<std::vector<T>> orderings(n <= 10000 ? 16 : 1, original);
    std::mt19937 shuffler(4);
    for (size_t k = 1; k < orderings.size(); k++) {
        std::shuffle(orderings[k].begin(), orderings[k].end(), shuffler);
    }
    size_t next = 0;
    std::vector<T> data(n);
    JovSortCompare compare = nullptr;
    if constexpr (std::is_same_v<T, int>) {
        compare = compareInt;
    } else if constexpr (std::is_same_v<T, Record>) {
        compare = compareRecord;
    } else {
        compare = compareString;
    }
    /* Opaque to the optimiser, as the pointer handed to the C sorts is. */
    benchmark::DoNotOptimize(compare);
    /* One untimed sort through a counting comparator: the comparisons per
     * element each side makes, shown beside the times. */
    {
        struct Counting {
            JovSortCompare compare;
            size_t calls;
        } counting{compare, 0};
        JovSortCompare counted = [](const void *a, const void *b, void *data) {
            auto *c = static_cast<Counting *>(data);
            c->calls++;
            return c->compare(a, b, nullptr);
        };
        memcpy(data.data(), original.data(), n * sizeof(T));
        if constexpr (Which == Peer::Ours) {
            Jov_qsort(data.data(), n, sizeof(T), counted, &counting);
        } else if constexpr (Which == Peer::StdSort) {
            std::sort(data.begin(), data.end(),
                      [&](const T &a, const T &b) { return counted(&a, &b, &counting) < 0; });
        } else {
            qsort_r(data.data(), n, sizeof(T), counted, &counting);
        }
        state.counters["compares"] = static_cast<double>(counting.calls) / static_cast<double>(n);
    }
    for (auto _ : state) {
        memcpy(data.data(), orderings[next].data(), n * sizeof(T));
        next = next + 1 < orderings.size() ? next + 1 : 0;
        if constexpr (Which == Peer::Ours) {
            Jov_qsort(data.data(), n, sizeof(T), compare, nullptr);
        } else if constexpr (Which == Peer::StdSort) {
            std::sort(data.begin(), data.end(), [compare](const T &a, const T &b) { return compare(&a, &b, nullptr) < 0; });
        } else {
            qsort_r(data.data(), n, sizeof(T), compare, nullptr);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/* Each row is the median of 9 repetitions (0.05 s for 1000 elements, 0.1 s
 * for 100000, about a dozen sorts), run interleaved with the other rows'
 * (bench_ratio.h's main asks for random interleaving): a single run of each
 * side in turn let a spell of load on the shared machine fall on one side
 * only and move a ratio by a fifth. */
#define SORT_ROWS(benchmark, name)                                                                 \
    BENCHMARK(benchmark)->Name(name)->Arg(1000)->Repetitions(9)->MinTime(0.05)->ReportAggregatesOnly(true); \
    BENCHMARK(benchmark)->Name(name)->Arg(100000)->Repetitions(9)->MinTime(0.1)->ReportAggregatesOnly(true)
#define SORTS(name, T)                                                                             \
    SORT_ROWS((Sort<T, Peer::Ours>), "ours/" name);                                                \
    SORT_ROWS((Sort<T, Peer::StdSort>), "std_sort/" name);                                         \
    SORT_ROWS((Sort<T, Peer::Qsort>), "qsort_r/" name)

SORTS("int", int);
SORTS("record", Record);
SORTS("string", const char *);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"ours/int", "std_sort/int", 1.0}, {"ours/record", "std_sort/record", 1.0},
                          {"ours/string", "std_sort/string", 1.0})
