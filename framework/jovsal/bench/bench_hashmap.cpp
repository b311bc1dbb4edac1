// JovHashmap against std::unordered_map and Tcl's Tcl_HashTable: insertion
// of N keys into a fresh map (its destruction included), look-up of every
// key (in a shuffled order, so that no map profits from keys that lie next
// to each other in memory), and a walk over every entry, for text keys and
// random pointer keys at N = 10^3 to 10^6. Every map gets the same keys in
// the same order, and every result is kept alive. The ratios to
// std::unordered_map close the report.
#include "jovsal.h"

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include <tcl.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Keys {
    std::vector<std::string> text;
    std::vector<const void *> pointers;
    std::vector<size_t> lookupOrder;
};

const Keys &keys(size_t n)
{
    static std::unordered_map<size_t, Keys> cache;
    Keys &k = cache[n];
    if (k.text.empty()) {
        /* Random, distinct, 16-byte aligned addresses in a 47-bit space, in
         * no order: what a map keyed by heap objects sees. */
        std::mt19937_64 random(11);
        std::unordered_map<uintptr_t, bool> seen;
        while (k.pointers.size() < n) {
            uintptr_t address = (random() & ((uintptr_t(1) << 47) - 1)) & ~uintptr_t(15);
            if (address != 0 && seen.emplace(address, true).second) {
                k.pointers.push_back(reinterpret_cast<const void *>(address));
            }
        }
        for (size_t i = 0; i < n; i++) {
            k.text.push_back("key:" + std::to_string(i * 2654435761u % 1000000007u));
            k.lookupOrder.push_back(i);
        }
        std::shuffle(k.lookupOrder.begin(), k.lookupOrder.end(), std::mt19937(7));
    }
    return k;
}

const void *pointerKey(const Keys &k, size_t i)
{
    return k.pointers[i];
}

/* The kind of key a benchmark uses, named in its report line. */
struct TextKeys {
    static constexpr bool text = true;
};
struct PointerKeys {
    static constexpr bool text = false;
};

struct JovMap {
    JovHashmap *map = JovHashmap_create();
    ~JovMap() { JovHashmap_release(map); }
    void insertText(const std::string &key, size_t i) { JovHashmap_setValueI(map, JovHashmap_put(map, key.c_str(), -1, nullptr), (int32_t)i); }
    void insertPointer(const void *key, size_t i) { JovHashmap_putVI(map, key, (int32_t)i); }
    bool findText(const std::string &key) { return JovHashmap_find(map, key.c_str(), -1) != nullptr; }
    bool findPointer(const void *key) { return JovHashmap_findV(map, key) != nullptr; }
    size_t size() { return JovHashmap_getSize(map); }
    size_t walk()
    {
        size_t n = 0;
        for (JovHashmapEntry *e = JovHashmap_getFirst(map); e != nullptr; e = JovHashmap_getNext(map, e)) {
            n += (size_t)JovHashmap_valueI(e, 0);
        }
        return n;
    }
};

struct StdMap {
    std::unordered_map<std::string, int> text;
    std::unordered_map<const void *, int> pointers;
    void insertText(const std::string &key, size_t i) { text[key] = (int)i; }
    void insertPointer(const void *key, size_t i) { pointers[key] = (int)i; }
    bool findText(const std::string &key) { return text.find(key) != text.end(); }
    bool findPointer(const void *key) { return pointers.find(key) != pointers.end(); }
    size_t size() { return text.size() + pointers.size(); }
    size_t walk()
    {
        size_t n = 0;
        for (const auto &kv : text) {
            n += (size_t)kv.second;
        }
        for (const auto &kv : pointers) {
            n += (size_t)kv.second;
        }
        return n;
    }
};

struct TclMap {
    Tcl_HashTable text;
    Tcl_HashTable pointers;
    TclMap()
    {
        Tcl_InitHashTable(&text, TCL_STRING_KEYS);
        Tcl_InitHashTable(&pointers, TCL_ONE_WORD_KEYS);
    }
    ~TclMap()
    {
        Tcl_DeleteHashTable(&text);
        Tcl_DeleteHashTable(&pointers);
    }
    void insertText(const std::string &key, size_t i)
    {
        int isNew;
        Tcl_SetHashValue(Tcl_CreateHashEntry(&text, key.c_str(), &isNew), (ClientData)i);
    }
    void insertPointer(const void *key, size_t i)
    {
        int isNew;
        Tcl_SetHashValue(Tcl_CreateHashEntry(&pointers, (const char *)key, &isNew), (ClientData)i);
    }
    bool findText(const std::string &key) { return Tcl_FindHashEntry(&text, key.c_str()) != nullptr; }
    bool findPointer(const void *key) { return Tcl_FindHashEntry(&pointers, (const char *)key) != nullptr; }
    size_t size() { return (size_t)text.numEntries + (size_t)pointers.numEntries; }
    size_t walk()
    {
        size_t n = 0;
        Tcl_HashSearch search;
        for (Tcl_HashTable *table : {&text, &pointers}) {
            for (Tcl_HashEntry *e = Tcl_FirstHashEntry(table, &search); e != nullptr; e = Tcl_NextHashEntry(&search)) {
                n += (size_t)Tcl_GetHashValue(e);
            }
        }
        return n;
    }
};

template <typename Map>
void fill(Map &map, const Keys &k, bool text)
{
    for (size_t i = 0; i < k.text.size(); i++) {
        if (text) {
            map.insertText(k.text[i], i);
        } else {
            map.insertPointer(pointerKey(k, i), i);
        }
    }
}

template <typename Map, typename Kind>
void Insert(benchmark::State &state)
{
    const Keys &k = keys((size_t)state.range(0));
    for (auto _ : state) {
        Map map;
        fill(map, k, Kind::text);
        benchmark::DoNotOptimize(map.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <typename Map, typename Kind>
void Find(benchmark::State &state)
{
    const Keys &k = keys((size_t)state.range(0));
    Map map;
    fill(map, k, Kind::text);
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i : k.lookupOrder) {
            found += Kind::text ? map.findText(k.text[i]) : map.findPointer(pointerKey(k, i));
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <typename Map, typename Kind>
void Iterate(benchmark::State &state)
{
    const Keys &k = keys((size_t)state.range(0));
    Map map;
    fill(map, k, Kind::text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.walk());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

int tclReady = (Tcl_FindExecutable(nullptr), 0);

/* The pairs whose ratios are reported run five interleaved repetitions each,
 * and their medians are compared: one run of a few-microsecond look-up loop
 * moves by a third when another process wakes up. */
#define PAIRED ->Repetitions(5)->ReportAggregatesOnly(true)
#define MAP_BENCHMARKS(Op)                                                                                   \
    BENCHMARK_TEMPLATE(Op, JovMap, TextKeys)->RangeMultiplier(10)->Range(1000, 1000000) PAIRED;              \
    BENCHMARK_TEMPLATE(Op, StdMap, TextKeys)->RangeMultiplier(10)->Range(1000, 1000000) PAIRED;              \
    BENCHMARK_TEMPLATE(Op, TclMap, TextKeys)->RangeMultiplier(10)->Range(1000, 1000000);                     \
    BENCHMARK_TEMPLATE(Op, JovMap, PointerKeys)->RangeMultiplier(10)->Range(1000, 1000000) PAIRED;           \
    BENCHMARK_TEMPLATE(Op, StdMap, PointerKeys)->RangeMultiplier(10)->Range(1000, 1000000) PAIRED;           \
    BENCHMARK_TEMPLATE(Op, TclMap, PointerKeys)->RangeMultiplier(10)->Range(1000, 1000000);

MAP_BENCHMARKS(Insert)
MAP_BENCHMARKS(Find)
MAP_BENCHMARKS(Iterate)

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"Insert<JovMap, PointerKeys>", "Insert<StdMap, PointerKeys>", 1.5},
                          {"Find<JovMap, PointerKeys>", "Find<StdMap, PointerKeys>", 1.2},
                          {"Insert<JovMap, TextKeys>", "Insert<StdMap, TextKeys>", 1.5},
                          {"Find<JovMap, TextKeys>", "Find<StdMap, TextKeys>", 1.2})
