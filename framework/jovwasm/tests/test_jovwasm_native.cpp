/*
 * test_jovwasm_native.cpp -- host imports written in C, the way the layer
 * calls them: values of every type through the cells both ways (bit for
 * bit, with as many parameters as fit on the stack and more; references as
 * empty cells), the traps a host call ends with (a raised failure, an
 * unlinked import, pointers outside the memory, proc_exit) with the
 * instance still usable after each, a failure raised before a nested call,
 * memory growth between host calls and inside one (a nested WASI call
 * writing into the page just grown), WASI's clocks against the framework's
 * own, and an exported import called from outside any instance. Meant to
 * run under ASan as well.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "jovsal/jtime.h"
#include "jovwasm/jovwasm.h"
#include "wasm_fixture.h"

namespace {

/* Each import's cells as it saw them, and what the "raise" import does. */
struct Seen {
    std::vector<uint64_t> cells;
    const char *raise = nullptr;
    bool withdraw = false;
    int growth = 0; /* errno the nested call of "nested" answered */
    int nestedStatus = 0; /* what the nested call of "nestRaise" answered */
    uint32_t nestedResult = 0;
};
Seen seen;

/* Answers its first cell unchanged. */
void echo(void *, uint64_t *cells)
{
    seen.cells.assign(cells, cells + 1);
}

/* The sum of its i32 cells as an i64; the parameter count comes with the
 * attachment. */
void sum(void *environment, uint64_t *cells)
{
    auto count = (size_t)reinterpret_cast<uintptr_t>(JovWasmImport_envAttachment(environment));
    seen.cells.assign(cells, cells + count + 1);
    uint64_t total = 0;
    for (size_t i = 0; i < count; i++) {
        total += (uint32_t)cells[i];
    }
    cells[0] = total;
}

/* (i32 i64 f32 f64) -> f64: keeps the cells, answers their numbers added. */
void mixed(void *, uint64_t *cells)
{
    seen.cells.assign(cells, cells + 5);
    float f;
    uint32_t bits = (uint32_t)cells[2];
    memcpy(&f, &bits, 4);
    double d;
    memcpy(&d, &cells[3], 8);
    double total = (double)(int32_t)(uint32_t)cells[0] + (double)(int64_t)cells[1] + (double)f + d;
    memcpy(&cells[0], &total, 8);
}

/* (externref i32 funcref) -> externref: keeps the cells, answers bits that
 * a reference result does not take. */
void refs(void *, uint64_t *cells)
{
    seen.cells.assign(cells, cells + 4);
    cells[0] = 0x1234;
}

void raiseFailure(void *environment, uint64_t *cells)
{
    JovWasmExec *exec = JovWasmImport_envExec(environment);
    JovWasmExec_setException(exec, seen.raise);
    if (seen.withdraw) {
        JovWasmExec_setException(exec, nullptr);
    }
    cells[0] = 7;
}

/* Writes "WXYZ" through the native pointer it was given. */
void poke(void *, uint64_t *cells)
{
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(cells[0])), "WXYZ", 4);
    cells[0] = 1;
}

/* Calls back into the export "growAndTime" of its exec's instance, which
 * grows the memory and has a WASI call write into the new page; answers
 * what that call answered. */
void nested(void *environment, uint64_t *cells)
{
    JovWasmExec *exec = JovWasmImport_envExec(environment);
    JovWasmFunction *function =
        JovWasmInstance_findFunction(JovWasmExec_moduleInstance(exec), "growAndTime", nullptr);
    uint32_t inner[2] = {0, 0};
    seen.growth = JovWasmExec_call(exec, function, 0, inner) == 0 ? (int)inner[0] : -1;
    cells[0] = (uint32_t)seen.growth;
}

/* Raises "outer", then calls the export "raise" (whose import raises
 * seen.raise) and keeps what that call answered. */
void raiseThenNest(void *environment, uint64_t *cells)
{
    JovWasmExec *exec = JovWasmImport_envExec(environment);
    JovWasmExec_setException(exec, "outer");
    JovWasmFunction *function = JovWasmInstance_findFunction(JovWasmExec_moduleInstance(exec), "raise", nullptr);
    uint32_t inner[2] = {0, 0};
    seen.nestedStatus = JovWasmExec_call(exec, function, 0, inner);
    seen.nestedResult = inner[0];
    cells[0] = 1;
}

class Native : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen = Seen();
        table_ = JovWasmImport_create();
        JovWasmWasiRuntime_register(table_);
        reg("echoI", echo, "(i)i");
        reg("echoL", echo, "(I)I");
        reg("echoF", echo, "(f)f");
        reg("echoD", echo, "(F)F");
        reg("mixed", mixed, "(iIfF)F");
        reg("sum15", sum, nullptr, 15);
        reg("sum16", sum, nullptr, 16);
        reg("sum40", sum, nullptr, 40);
        reg("refs", refs, nullptr);
        reg("raise", raiseFailure, "(i)i");
        reg("nestRaise", raiseThenNest, "()i");
        reg("poke", poke, "(*)i");
        reg("pokeRange", poke, "(*~)i");
        reg("pokeText", poke, "($)i");
        reg("nested", nested, "()i");
    }
    void TearDown() override
    {
        JovWasmExec_release(exec_);
        JovWasmInstance_release(instance_);
        JovWasmImport_release(table_);
    }
    void reg(const char *name, JovWasmNativeFunc function, const char *signature, uintptr_t count = 0)
    {
        ASSERT_EQ(JovWasmImport_register(table_, "env", name, function, 1, signature,
                                         reinterpret_cast<void *>(count)),
                  0);
    }
    void start(const std::string &text)
    {
        JovWasm *wasm = wasmfixture::load(text);
        ASSERT_NE(wasm, nullptr) << text;
        instance_ = JovWasm_instantiate(wasm, table_, 0, 0);
        JovWasm_release(wasm);
        ASSERT_NE(instance_, nullptr);
        exec_ = JovWasmExec_create(instance_, 0);
    }
    /* Calls an export with raw cells; the status. */
    int callCells(const char *name, std::vector<uint32_t> &cells)
    {
        JovWasmFunction *function = JovWasmInstance_findFunction(instance_, name, nullptr);
        if (function == nullptr) {
            return -2;
        }
        size_t argc = cells.size();
        cells.resize(argc + 4, 0);
        return JovWasmExec_call(exec_, function, (int)argc, cells.data());
    }
    std::string trap() const
    {
        const char *text = JovWasmExec_getException(exec_);
        return text != nullptr ? text : "";
    }

    JovWasmImport *table_ = nullptr;
    JovWasmInstance *instance_ = nullptr;
    JovWasmExec *exec_ = nullptr;
};

std::string params(int count, const char *type)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        text += std::string(" ") + type;
    }
    return text;
}

/* Import "sum<N>" of N i32 parameters, and an export "call<N>" passing its
 * own N parameters to it. */
std::string sumImport(int count)
{
    std::string n = std::to_string(count);
    return "(import \"env\" \"sum" + n + "\" (func $sum" + n + " (param" + params(count, "i32") +
           ") (result i64)))\n";
}

std::string sumExport(int count)
{
    std::string n = std::to_string(count), gets;
    for (int i = 0; i < count; i++) {
        gets += " (local.get " + std::to_string(i) + ")";
    }
    return "(func (export \"call" + n + "\") (param" + params(count, "i32") + ") (result i64) (call $sum" + n +
           gets + "))\n";
}

TEST_F(Native, ValuesGoThroughTheCellsBitForBit)
{
    start("(module\n"
          "(import \"env\" \"echoI\" (func $echoI (param i32) (result i32)))\n"
          "(import \"env\" \"echoL\" (func $echoL (param i64) (result i64)))\n"
          "(import \"env\" \"echoF\" (func $echoF (param f32) (result f32)))\n"
          "(import \"env\" \"echoD\" (func $echoD (param f64) (result f64)))\n"
          "(import \"env\" \"mixed\" (func $mixed (param i32 i64 f32 f64) (result f64)))\n"
          "(import \"env\" \"refs\" (func $refs (param externref i32 funcref) (result externref)))\n" +
          sumImport(15) + sumImport(16) + sumImport(40) + sumExport(15) + sumExport(16) + sumExport(40) +
          "(func (export \"i\") (param i32) (result i32) (call $echoI (local.get 0)))\n"
          "(func (export \"l\") (param i64) (result i64) (call $echoL (local.get 0)))\n"
          "(func (export \"w\") (param i64) (result i32) (call $echoI (i32.wrap_i64 (local.get 0))))\n"
          "(func (export \"r\") (param i32) (result i32)\n"
          "  (ref.is_null (call $refs (ref.null extern) (local.get 0) (ref.null func))))\n"
          "(func (export \"f\") (param i32) (result i32)\n"
          "  (i32.reinterpret_f32 (call $echoF (f32.reinterpret_i32 (local.get 0)))))\n"
          "(func (export \"d\") (param i64) (result i64)\n"
          "  (i64.reinterpret_f64 (call $echoD (f64.reinterpret_i64 (local.get 0)))))\n"
          "(func (export \"m\") (result f64)\n"
          "  (call $mixed (i32.const -3) (i64.const -0x100000000) (f32.const 0.5) (f64.const 1e15))))\n");
    struct Row {
        int line;
        const char *name;
        std::vector<uint32_t> cells; /* the arguments, and the result expected in the same cells */
    };
    const Row rows[] = {
        {__LINE__, "i", {0xFFFFFFFFu}},
        {__LINE__, "i", {0x80000000u}},
        {__LINE__, "l", {0x00000001u, 0x80000000u}},
        {__LINE__, "l", {0xFFFFFFFFu, 0xFFFFFFFFu}},
        /* a NaN with a payload, and the smallest subnormal */
        {__LINE__, "f", {0x7FA00001u}},
        {__LINE__, "f", {0x00000001u}},
        {__LINE__, "d", {0x00000001u, 0x7FF40000u}},
        {__LINE__, "d", {0x00000000u, 0x80000000u}},
    };
    for (const Row &row : rows) {
        std::vector<uint32_t> cells = row.cells;
        ASSERT_EQ(callCells(row.name, cells), 0) << "line " << row.line << ": " << trap();
        for (size_t i = 0; i < row.cells.size(); i++) {
            EXPECT_EQ(cells[i], row.cells[i]) << "line " << row.line << " cell " << i;
        }
        uint64_t wide = row.cells[0] | (row.cells.size() > 1 ? (uint64_t)row.cells[1] << 32 : 0);
        ASSERT_EQ(seen.cells.size(), 1u);
        EXPECT_EQ(seen.cells[0], wide) << "line " << row.line;
    }

    /* An i32 made of an i64 is its low 32 bits alone in its cell. */
    std::vector<uint32_t> cells = {0x00000005u, 0xFFFFFFFFu};
    ASSERT_EQ(callCells("w", cells), 0) << trap();
    EXPECT_EQ(cells[0], 5u);
    ASSERT_EQ(seen.cells.size(), 1u);
    EXPECT_EQ(seen.cells[0], 5u);

    /* References pass as empty cells, and a reference result takes no bits
     * of its cell: the null one comes back. */
    cells = {0xFFFFFFFEu};
    ASSERT_EQ(callCells("r", cells), 0) << trap();
    EXPECT_EQ(cells[0], 1u);
    ASSERT_EQ(seen.cells.size(), 4u);
    EXPECT_EQ(seen.cells[0], 0u);
    EXPECT_EQ(seen.cells[1], 0xFFFFFFFEu);
    EXPECT_EQ(seen.cells[2], 0u);
    EXPECT_EQ(seen.cells[3], 0u);

    cells.clear();
    ASSERT_EQ(callCells("m", cells), 0) << trap();
    double total;
    memcpy(&total, cells.data(), 8);
    EXPECT_EQ(total, -3.0 - 4294967296.0 + 0.5 + 1e15);
    ASSERT_EQ(seen.cells.size(), 5u);
    EXPECT_EQ(seen.cells[0], 0xFFFFFFFDu); /* an i32 cell holds its 32 bits alone */
    EXPECT_EQ(seen.cells[1], 0xFFFFFFFF00000000ull);
    EXPECT_EQ(seen.cells[2], 0x3F000000u);
    EXPECT_EQ(seen.cells[4], 0u); /* the spare cell starts empty */

    /* 15 parameters keep to the stack, 16 and 40 take a block. */
    for (int count : {15, 16, 40}) {
        std::vector<uint32_t> args;
        uint64_t expected = 0;
        for (int i = 0; i < count; i++) {
            args.push_back(0xFFFFFF00u + (uint32_t)i);
            expected += 0xFFFFFF00u + (uint32_t)i;
        }
        std::string name = "call" + std::to_string(count);
        ASSERT_EQ(callCells(name.c_str(), args), 0) << name << ": " << trap();
        EXPECT_EQ(args[0] | (uint64_t)args[1] << 32, expected) << name;
        ASSERT_EQ(seen.cells.size(), (size_t)count + 1) << name;
        EXPECT_EQ(seen.cells[count - 1], 0xFFFFFF00u + (uint32_t)(count - 1)) << name;
        EXPECT_EQ(seen.cells[count], 0u) << name;
    }
}

const char kTrapModule[] = R"(
(module
  (import "env" "raise" (func $raise (param i32) (result i32)))
  (import "env" "poke" (func $poke (param i32) (result i32)))
  (import "env" "pokeRange" (func $pokeRange (param i32 i32) (result i32)))
  (import "env" "pokeText" (func $pokeText (param i32) (result i32)))
  (import "env" "missing" (func $missing (result i32)))
  (import "env" "nestRaise" (func $nestRaise (result i32)))
  (import "wasi_snapshot_preview1" "proc_exit" (func $exit (param i32)))
  (memory 1)
  (data (i32.const 65532) "abc")
  (func (export "raise") (result i32) (i32.add (call $raise (i32.const 1)) (i32.const 1)))
  (func (export "poke") (param i32) (result i32) (call $poke (local.get 0)))
  (func (export "pokeRange") (param i32 i32) (result i32) (call $pokeRange (local.get 0) (local.get 1)))
  (func (export "pokeText") (param i32) (result i32) (call $pokeText (local.get 0)))
  (func (export "missing") (result i32) (call $missing))
  (func (export "nestRaise") (result i32) (call $nestRaise))
  (func (export "exit") (param i32) (result i32) (call $exit (local.get 0)) (i32.const 99))
  (func (export "load") (param i32) (result i32) (i32.load (local.get 0))))
)";

TEST_F(Native, TrapsOfHostCalls)
{
    start(kTrapModule);
    struct Row {
        int line;
        const char *name;
        std::vector<uint32_t> args;
        const char *raise;
        bool withdraw;
        int status;
        int32_t result;
        const char *trap;
    };
    const Row rows[] = {
        {__LINE__, "raise", {}, nullptr, false, 0, 8, ""},
        {__LINE__, "raise", {}, "host said no", false, -1, 0, "host said no"},
        /* a failure withdrawn before the import returns is none */
        {__LINE__, "raise", {}, "changed its mind", true, 0, 8, ""},
        {__LINE__, "missing", {}, nullptr, false, -1, 0, "failed to call unlinked import function (env, missing)"},
        {__LINE__, "poke", {0x7FFFFFF0u}, nullptr, false, -1, 0, "out of bounds memory access"},
        /* "abc" and a NUL end the memory; once "WXYZ" is written over
         * them, no NUL is left */
        {__LINE__, "pokeText", {65532}, nullptr, false, 0, 1, ""},
        {__LINE__, "pokeText", {65532}, nullptr, false, -1, 0, "out of bounds memory access"},
        /* "*~" takes the given length: all of it must fit */
        {__LINE__, "pokeRange", {65533, 4}, nullptr, false, -1, 0, "out of bounds memory access"},
        {__LINE__, "pokeRange", {65532, 4}, nullptr, false, 0, 1, ""},
        {__LINE__, "exit", {3}, nullptr, false, -1, 0, ""},
        {__LINE__, "exit", {0}, nullptr, false, 0, 0, ""},
    };
    for (const Row &row : rows) {
        seen.raise = row.raise;
        seen.withdraw = row.withdraw;
        JovWasmExec_clearException(exec_);
        int32_t result = -1;
        int status = wasmfixture::call(exec_, row.name, row.args, &result);
        EXPECT_EQ(status, row.status) << "line " << row.line;
        EXPECT_EQ(trap(), row.trap) << "line " << row.line;
        if (status == 0 && strcmp(row.name, "exit") != 0) {
            EXPECT_EQ(result, row.result) << "line " << row.line;
        }
        /* The instance goes on working after each. */
        seen.raise = nullptr;
        ASSERT_EQ(wasmfixture::call(exec_, "raise", {}, &result), 0) << "line " << row.line << ": " << trap();
        EXPECT_EQ(result, 8) << "line " << row.line;
    }
    EXPECT_EQ(JovWasmInstance_getExitStatus(instance_), 0);
    int32_t result = 0;
    uint32_t expected;
    memcpy(&expected, "WXYZ", 4);
    ASSERT_EQ(wasmfixture::call(exec_, "load", {65532}, &result), 0);
    EXPECT_EQ((uint32_t)result, expected);
}

/* A failure a host function raised before it calls back into the instance
 * is kept aside for that call: whatever the import inside it raises fails
 * the nested call alone, and the outer failure still ends the outer call. */
TEST_F(Native, FailureRaisedBeforeANestedCallOutlivesIt)
{
    start(kTrapModule);
    struct Row {
        int line;
        const char *innerRaise;
        int innerStatus;
        uint32_t innerResult;
    };
    const Row rows[] = {
        {__LINE__, nullptr, 0, 8},
        {__LINE__, "inner", -1, 0},
    };
    for (const Row &row : rows) {
        seen.raise = row.innerRaise;
        seen.nestedStatus = 99;
        JovWasmExec_clearException(exec_);
        int32_t result = 0;
        EXPECT_EQ(wasmfixture::call(exec_, "nestRaise", {}, &result), -1) << "line " << row.line;
        EXPECT_EQ(trap(), "outer") << "line " << row.line;
        EXPECT_EQ(seen.nestedStatus, row.innerStatus) << "line " << row.line;
        if (row.innerStatus == 0) {
            EXPECT_EQ(seen.nestedResult, row.innerResult) << "line " << row.line;
        }
        /* Nothing is left raised: the next call works. */
        seen.raise = nullptr;
        ASSERT_EQ(wasmfixture::call(exec_, "raise", {}, &result), 0) << "line " << row.line << ": " << trap();
        EXPECT_EQ(result, 8) << "line " << row.line;
    }
}

const char kGrowModule[] = R"(
(module
  (import "wasi_snapshot_preview1" "clock_time_get" (func $time (param i32 i64 i32) (result i32)))
  (import "env" "nested" (func $nested (result i32)))
  (memory 1)
  (func (export "time") (param i32) (result i32) (call $time (i32.const 1) (i64.const 0) (local.get 0)))
  (func (export "grow") (result i32) (memory.grow (i32.const 1)))
  (func (export "growAndTime") (result i32)
    (drop (memory.grow (i32.const 1)))
    (call $time (i32.const 1) (i64.const 0) (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 8))))
  (func (export "nested") (result i32) (call $nested))
  (func (export "read") (param i32) (result i64) (i64.load (local.get 0)))
  (func (export "size") (result i32) (memory.size)))
)";

TEST_F(Native, MemoryGrowsBetweenAndDuringHostCalls)
{
    start(kGrowModule);
    int32_t result = -1;
    /* Past the one page: the clock's answer does not fit. */
    ASSERT_EQ(wasmfixture::call(exec_, "time", {65536}, &result), 0) << trap();
    EXPECT_EQ(result, 21);
    ASSERT_EQ(wasmfixture::call(exec_, "time", {65528}, &result), 0);
    EXPECT_EQ(result, 0);
    /* Grown by the module between two host calls: the next one sees it. */
    ASSERT_EQ(wasmfixture::call(exec_, "grow", {}, &result), 0);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(wasmfixture::call(exec_, "time", {65536}, &result), 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(wasmfixture::call(exec_, "time", {131064}, &result), 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(wasmfixture::call(exec_, "time", {131065}, &result), 0);
    EXPECT_EQ(result, 21);

    /* Grown inside a host call, 100 times over (the bytes move to new
     * blocks as they do): the nested clock call writes into the last 8
     * bytes of the page just added, which the module then reads. */
    for (int round = 0; round < 100; round++) {
        int64_t before = Jtime(JTIME_MONOTONIC);
        ASSERT_EQ(wasmfixture::call(exec_, "nested", {}, &result), 0) << "round " << round << ": " << trap();
        ASSERT_EQ(result, 0) << "round " << round;
        ASSERT_EQ(seen.growth, 0);
        int32_t pages = 0;
        ASSERT_EQ(wasmfixture::call(exec_, "size", {}, &pages), 0);
        ASSERT_EQ(pages, 3 + round);
        std::vector<uint32_t> cells = {(uint32_t)pages * 65536u - 8};
        ASSERT_EQ(callCells("read", cells), 0);
        uint64_t written = cells[0] | (uint64_t)cells[1] << 32;
        ASSERT_GE(written, (uint64_t)before) << "round " << round;
        ASSERT_LE(written, (uint64_t)Jtime(JTIME_MONOTONIC)) << "round " << round;
        /* and the outer frame's memory is whole again: past its end fails */
        ASSERT_EQ(wasmfixture::call(exec_, "time", {(uint32_t)pages * 65536u - 7}, &result), 0);
        ASSERT_EQ(result, 21);
    }
}

const char kClockModule[] = R"(
(module
  (import "wasi_snapshot_preview1" "clock_time_get" (func $time (param i32 i64 i32) (result i32)))
  (import "wasi_snapshot_preview1" "clock_res_get" (func $res (param i32 i32) (result i32)))
  (export "exportedTime" (func $time))
  (memory 1)
  (func (export "time") (param i32) (result i64)
    (if (call $time (local.get 0) (i64.const 0) (i32.const 64)) (then (unreachable)))
    (i64.load (i32.const 64)))
  (func (export "res") (param i32) (result i64)
    (if (call $res (local.get 0) (i32.const 72)) (then (unreachable)))
    (i64.load (i32.const 72))))
)";

TEST_F(Native, WasiClocksAreTheFrameworkClocks)
{
    start(kClockModule);
    struct Row {
        uint32_t id;
        int kind;
        uint64_t resolution;
    };
    /* ids 0, 2 and 3 the wall clock, 1 and any other id the monotonic one */
    const Row rows[] = {{0, JTIME_WALL, 1000}, {1, JTIME_MONOTONIC, 1}, {2, JTIME_WALL, 1000},
                        {3, JTIME_WALL, 1000}, {4, JTIME_MONOTONIC, 1}, {0xFFFFFFFFu, JTIME_MONOTONIC, 1}};
    for (const Row &row : rows) {
        int64_t before = Jtime(row.kind);
        std::vector<uint32_t> cells = {row.id};
        ASSERT_EQ(callCells("time", cells), 0) << "id " << row.id << ": " << trap();
        int64_t after = Jtime(row.kind);
        auto value = (int64_t)(cells[0] | (uint64_t)cells[1] << 32);
        EXPECT_GE(value, before) << "id " << row.id;
        EXPECT_LE(value, after) << "id " << row.id;
        cells = {row.id};
        ASSERT_EQ(callCells("res", cells), 0) << "id " << row.id;
        EXPECT_EQ(cells[0] | (uint64_t)cells[1] << 32, row.resolution) << "id " << row.id;
    }
    /* An import called from outside any instance has no memory to write
     * into: it answers EFAULT (which the old engine dropped, leaving the
     * cells as they were), not a write through a stale pointer. */
    std::vector<uint32_t> cells = {1, 0, 0, 64};
    ASSERT_EQ(callCells("exportedTime", cells), 0) << trap();
    EXPECT_EQ(cells[0], 21u);
}

} // namespace
