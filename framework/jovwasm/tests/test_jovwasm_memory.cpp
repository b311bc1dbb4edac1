/*
 * test_jovwasm_memory.cpp -- the memory an instance may hold and what it
 * gives back: initial memories and tables beyond the limit refused at once
 * (naming the limit), memory.grow answering -1 beyond it, the limit's own
 * rules (whole pages, at most 4 GiB), and resident memory that stays flat
 * over 5,000 instantiate/release cycles and over many runs of one instance.
 * The resident bounds are skipped under a sanitizer.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <string>

#include "jovwasm/jovwasm.h"
#include "wasm_fixture.h"

namespace {

// The monotonic clock does not jump when the wall clock is set, so differences are reliable; a
// single value means nothing by itself.
double seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}

TEST(WasmMemoryLimit, DefaultFitsTheMachine)
{
    uint64_t limit = JovWasm_defaultMemoryLimit();
    // The default lies between 256 pages (16 MiB) and 16384 pages (1 GiB), and is a whole number
    // of pages.
    EXPECT_LE(limit, 1ull << 30);
    EXPECT_GE(limit, 16ull << 20);
    EXPECT_EQ(limit % JOVWASM_PAGE_SIZE, 0u);
    JovWasm *wasm = JovWasm_create();
    EXPECT_EQ(JovWasm_getMemoryLimit(wasm), limit);
    // Limits round down to whole pages. 1000 bytes hold no page and are refused; 100000 bytes
    // become one page, 65536; a value above the maximum is accepted but cut down to it.
    EXPECT_EQ(JovWasm_setMemoryLimit(wasm, 1000), -1);
    EXPECT_EQ(JovWasm_setMemoryLimit(wasm, 100000), 0);
    EXPECT_EQ(JovWasm_getMemoryLimit(wasm), 65536u);
    EXPECT_EQ(JovWasm_setMemoryLimit(wasm, 1ull << 40), 0);
    EXPECT_EQ(JovWasm_getMemoryLimit(wasm), JOVWASM_MAX_MEMORY_LIMIT);
    JovWasm_release(wasm);
}

// The error is a std::string because the first row's text contains the default limit, known only
// at run time.
struct RefusedRow {
    int line;
    const char *module;
    uint64_t limit; /* 0: the default */
    std::string error;
};

TEST(WasmMemoryLimit, InitialSizesBeyondTheLimitAreRefusedAtOnce)
{
    uint64_t fallback = JovWasm_defaultMemoryLimit();
    // The initial size counts, not the declared maximum: 17 pages are 17 * 65536 = 1114112 bytes,
    // over the 1048576 allowed. Table elements count 8 bytes each, so 200000 of them make 1600000.
    const RefusedRow rows[] = {
        /* the old engine spent half a minute and 4 GB on this one */
        {__LINE__, "(module (memory 65536))", 0,
         "memory of 65536 pages (4294967296 bytes) exceeds the memory limit of " + std::to_string(fallback) +
             " bytes"},
        {__LINE__, "(module (memory 17 20))", 1 << 20,
         "memory of 17 pages (1114112 bytes) exceeds the memory limit of 1048576 bytes"},
        {__LINE__, "(module (table 200000 funcref))", 1 << 20,
         "table of 200000 elements (1600000 bytes) exceeds the memory limit of 1048576 bytes"},
    };
    for (const RefusedRow &row : rows) {
        JovWasm *wasm = wasmfixture::load(row.module);
        ASSERT_NE(wasm, nullptr) << "line " << row.line;
        if (row.limit != 0) {
            JovWasm_setMemoryLimit(wasm, row.limit);
        }
        // Only the instantiation is timed. The bound holds when the refusal comes from comparing
        // sizes, before memory of that size is prepared.
        double start = seconds();
        EXPECT_EQ(JovWasm_instantiate(wasm, nullptr, 0, 0), nullptr) << "line " << row.line;
        EXPECT_LT(seconds() - start, 1.0) << "line " << row.line;
        // Building a std::string from a null pointer is undefined, so a missing error becomes an
        // empty text and fails the comparison normally.
        const char *error = JovWasm_getError(wasm);
        EXPECT_EQ(std::string(error != nullptr ? error : ""), row.error) << "line " << row.line;
        JovWasm_release(wasm);
    }
}

// This is a printf format: %s takes the memory's optional maximum, and any other percent sign
// would have to be doubled. An empty argument declares no maximum, "2" gives (memory 1 2).
const char kGrowModule[] = R"(
(module
  (memory (export "memory") 1 %s)
  (table 1 funcref)
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
  (func (export "size") (result i32) (memory.size))
  (func (export "growTable") (param i32) (result i32) (table.grow 0 (ref.null func) (local.get 0))))
)";

struct GrowRow {
    int line;
    const char *export_;
    uint32_t delta;
    int32_t result;
};

// The rows run in order on one instance, each starting from the sizes the one before left. Memory
// starts at 1 page: growing by 16 would make 17 and fails, growing by 15 returns the old size 1
// and reaches 16, and growing by 0 just reports 16. The table limit is 16 * 65536 / 8 = 131072
// elements, so adding 131071 to the first one fills it exactly.
TEST(WasmMemoryLimit, GrowthBeyondTheLimitAnswersMinusOne)
{
    char text[1024];
    /* no maximum of its own: the limit (16 pages) is the maximum */
    snprintf(text, sizeof text, kGrowModule, "");
    JovWasm *wasm = wasmfixture::load(text);
    ASSERT_NE(wasm, nullptr);
    JovWasm_setMemoryLimit(wasm, 16 * JOVWASM_PAGE_SIZE);
    JovWasmInstance *instance = JovWasm_instantiate(wasm, nullptr, 0, 0);
    ASSERT_NE(instance, nullptr);
    JovWasmExec *exec = JovWasmExec_create(instance, 0);
    const GrowRow rows[] = {
        /* the old engine allocated the whole 4 GiB here */
        {__LINE__, "grow", 65535, -1},
        {__LINE__, "grow", 16, -1},
        {__LINE__, "grow", 15, 1},
        {__LINE__, "size", 0, 16},
        {__LINE__, "grow", 1, -1},
        {__LINE__, "grow", 0, 16},
        /* a table holds at most the limit's bytes in 8-byte references */
        {__LINE__, "growTable", 131071, 1},
        {__LINE__, "growTable", 1, -1},
    };
    for (const GrowRow &row : rows) {
        int32_t result = 0;
        // A refused growth is an ordinary answer, not a trap: the call itself must succeed, and
        // the -1 arrives as its result.
        ASSERT_EQ(wasmfixture::call(exec, row.export_, {row.delta}, &result), 0) << "line " << row.line;
        EXPECT_EQ(result, row.result) << "line " << row.line;
    }
    JovWasmExec_release(exec);
    JovWasmInstance_release(instance);
    JovWasm_release(wasm);

    /* A maximum below the limit stays the maximum. */
    snprintf(text, sizeof text, kGrowModule, "2");
    wasm = wasmfixture::load(text);
    ASSERT_NE(wasm, nullptr);
    // No limit is set this time, and the default is at least 256 pages, so the module's own
    // maximum of 2 is what stops the second growth.
    instance = JovWasm_instantiate(wasm, nullptr, 0, 0);
    exec = JovWasmExec_create(instance, 0);
    int32_t result = 0;
    ASSERT_EQ(wasmfixture::call(exec, "grow", {1}, &result), 0);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(wasmfixture::call(exec, "grow", {1}, &result), 0);
    EXPECT_EQ(result, -1);
    JovWasmExec_release(exec);
    JovWasmInstance_release(instance);
    JovWasm_release(wasm);
}

// Each instance owns two pages of memory, a table, a global and a data segment, and every run ends
// through proc_exit with code 0, which runMain must report as success.
const char kProgram[] = R"(
(module
  (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
  (memory 2)
  (table 4 funcref)
  (global $g (mut i32) (i32.const 0))
  (data (i32.const 64) "x")
  (func (export "_start")
    (global.set $g (i32.add (global.get $g) (i32.const 1)))
    ;; no vectors: nothing is written
    (drop (call $fd_write (i32.const 1) (i32.const 0) (i32.const 0) (i32.const 8)))
    (call $exit (i32.const 0))))
)";

TEST(WasmMemoryGiveBack, InstancesGiveTheirMemoryBack)
{
    // The module and the import table are made once, outside the cycle, so the growth measured is
    // that of instances and their runs.
    JovWasm *wasm = wasmfixture::load(kProgram);
    ASSERT_NE(wasm, nullptr);
    JovWasmImport *table = JovWasmImport_create();
    JovWasmWasiRuntime_register(table);
    // ASSERT macros need a function returning void, as this lambda is; a failure leaves only the
    // current cycle, not the test.
    auto cycle = [&] {
        JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0, 0);
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(JovWasmInstance_runMain(instance, 0, nullptr), 0);
        JovWasmInstance_release(instance);
    };
    // The first cycles let one-time allocations and the allocator's own reserves settle before the
    // baseline is read.
    for (int i = 0; i < 100; i++) {
        cycle();
    }
    uint64_t before = wasmfixture::residentBytes();
    for (int i = 0; i < 5000; i++) {
        cycle();
    }
    uint64_t grown = wasmfixture::residentBytes() - before;
    printf("5,000 cycles: resident memory grew by %llu bytes\n", (unsigned long long)grown);
    // Sanitizers hold back freed memory and add bookkeeping of their own, so the bound would not
    // measure the engine. Without one, 10 MiB over 5000 cycles allows about 2 KiB each; a single 4
    // KiB page kept per cycle would add up to some 20 MB and fail.
    if (!wasmfixture::underSanitizer()) {
        /* the old engine kept every instance until the module went: 347 MB */
        EXPECT_LT(grown, 10ull << 20);
    }
    JovWasmImport_release(table);
    JovWasm_release(wasm);
}

TEST(WasmMemoryGiveBack, RunsOfOneInstanceKeepNothing)
{
    JovWasm *wasm = wasmfixture::load(kProgram);
    ASSERT_NE(wasm, nullptr);
    JovWasmImport *table = JovWasmImport_create();
    JovWasmWasiRuntime_register(table);
    JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0, 0);
    ASSERT_NE(instance, nullptr);
    // The same instance runs again after each proc_exit, with its global carried over. These runs
    // are the warm-up before the baseline.
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(JovWasmInstance_runMain(instance, 0, nullptr), 0);
    }
    // This counts the bytes in allocated blocks, not resident pages, so it also shows small blocks
    // that would fit unnoticed into memory the process already holds.
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(JovWasmInstance_runMain(instance, 0, nullptr), 0);
    }
    size_t after = mallinfo2().uordblks;
    // Both values are made signed before the subtraction, so a heap that shrank gives a negative
    // number instead of wrapping.
    long long grown = (long long)after - (long long)before;
    printf("20,000 runs: heap in use grew by %lld bytes\n", grown);
    // 256 KiB over 20000 runs is about 13 bytes a run, so even one small block kept by each run
    // goes over the bound.
    if (!wasmfixture::underSanitizer()) {
        /* the old engine kept about 170 bytes per run: 3.4 MB */
        EXPECT_LT(grown, 256 * 1024);
    }
    JovWasmInstance_release(instance);
    JovWasmImport_release(table);
    JovWasm_release(wasm);
}

} // namespace
