/*
 * test_jovwasm_wasi.cpp -- WASI calls from hostile programs: every guest
 * pointer or range that is not wholly inside the memory answers 21 (EFAULT)
 * and never traps (a table of calls, one export each), and vectored reads
 * and writes check every vector before a byte moves (a bad second vector
 * writes nothing, consumes nothing and leaves the count alone).
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "jovwasm/jovwasm.h"
#include "wasm_fixture.h"

namespace {

// Runs small WebAssembly modules against the runtime's WASI functions and checks the error numbers
// they return and the memory they leave behind. Each test composes a module body; start() joins it
// to these shared imports, assembles and instantiates it, and the test then calls its exports by
// name. The table test turns each row into an export of its own, while the two vector tests share
// one body whose exports lay out the vectors, make the call and read memory back. The fixture's
// handles carry the instance from start() to TearDown(), so start() has to come before any call.
const char kImports[] = R"(
  (import "wasi_snapshot_preview1" "args_get" (func $args_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "args_sizes_get" (func $args_sizes_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "environ_get" (func $environ_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "environ_sizes_get" (func $environ_sizes_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "clock_res_get" (func $clock_res_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "clock_time_get" (func $clock_time_get (param i32 i64 i32) (result i32)))
  (import "wasi_snapshot_preview1" "path_open"
    (func $path_open (param i32 i32 i32 i32 i32 i64 i64 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_read" (func $fd_read (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "random_get" (func $random_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_fdstat_get" (func $fd_fdstat_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_seek" (func $fd_seek (param i32 i64 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_prestat_get" (func $fd_prestat_get (param i32 i32) (result i32)))
  (memory 1)
  (data (i32.const 100) "data.txt")
)";

/* BAD lies wholly outside the one page of memory; other rows straddle its
 * end (65536). */
struct PointerRow {
    // Names the failing row in the messages, since one assertion in a loop serves the whole table.
    int line;
    // Becomes the entire body of an export, so it must leave exactly one i32. BAD is not valid
    // module text until it has been replaced.
    const char *call;
    int32_t error;
};

// Straddling rows by number: an 8-byte timestamp or vector at 65532 would end at 65540, and an
// 8-byte path at 65530 at 65538. 0x20000000 vectors of 8 bytes make 2^32, which a 32-bit product
// would wrap to 0 and take for an empty array. A zero length does not excuse a bad pointer. The
// first row is the control that succeeds. The last two differ only in the pointer: a bad one
// answers 21, a good one 8 (bad descriptor), so the pointer outranks the descriptor.
const PointerRow kPointerRows[] = {
    {__LINE__, "(call $args_sizes_get (i32.const 0) (i32.const 4))", 0},
    {__LINE__, "(call $args_sizes_get (i32.const BAD) (i32.const 4))", 21},
    {__LINE__, "(call $args_sizes_get (i32.const 0) (i32.const BAD))", 21},
    {__LINE__, "(call $args_get (i32.const BAD) (i32.const 200))", 21},
    {__LINE__, "(call $args_get (i32.const 200) (i32.const BAD))", 21},
    /* the argument's text ("prog" and its NUL) would end past the memory */
    {__LINE__, "(call $args_get (i32.const 200) (i32.const 65534))", 21},
    {__LINE__, "(call $environ_sizes_get (i32.const BAD) (i32.const 0))", 21},
    {__LINE__, "(call $environ_get (i32.const BAD) (i32.const 0))", 21},
    {__LINE__, "(call $environ_get (i32.const 0) (i32.const BAD))", 21},
    {__LINE__, "(call $clock_res_get (i32.const 0) (i32.const BAD))", 21},
    {__LINE__, "(call $clock_time_get (i32.const 0) (i64.const 0) (i32.const BAD))", 21},
    {__LINE__, "(call $clock_time_get (i32.const 1) (i64.const 0) (i32.const 65532))", 21},
    {__LINE__,
     "(call $path_open (i32.const 3) (i32.const 0) (i32.const BAD) (i32.const 8) (i32.const 0) (i64.const 0)"
     " (i64.const 0) (i32.const 0) (i32.const 0))",
     21},
    {__LINE__,
     "(call $path_open (i32.const 3) (i32.const 0) (i32.const 65530) (i32.const 8) (i32.const 0) (i64.const 0)"
     " (i64.const 0) (i32.const 0) (i32.const 0))",
     21},
    /* the descriptor's slot is checked before anything opens */
    {__LINE__,
     "(call $path_open (i32.const 3) (i32.const 0) (i32.const 100) (i32.const 8) (i32.const 0) (i64.const 0)"
     " (i64.const 0) (i32.const 0) (i32.const BAD))",
     21},
    {__LINE__, "(call $fd_write (i32.const 1) (i32.const BAD) (i32.const 1) (i32.const 0))", 21},
    {__LINE__, "(call $fd_write (i32.const 1) (i32.const 65532) (i32.const 1) (i32.const 0))", 21},
    {__LINE__, "(call $fd_write (i32.const 1) (i32.const 0) (i32.const 0) (i32.const BAD))", 21},
    /* 2^29 vectors: 4 GiB of array */
    {__LINE__, "(call $fd_write (i32.const 1) (i32.const 0) (i32.const 0x20000000) (i32.const 0))", 21},
    {__LINE__, "(call $fd_read (i32.const 3) (i32.const BAD) (i32.const 1) (i32.const 0))", 21},
    {__LINE__, "(call $random_get (i32.const BAD) (i32.const 4))", 21},
    {__LINE__, "(call $random_get (i32.const 65530) (i32.const 10))", 21},
    {__LINE__, "(call $random_get (i32.const BAD) (i32.const 0))", 21},
    {__LINE__, "(call $fd_fdstat_get (i32.const 1) (i32.const BAD))", 21},
    {__LINE__, "(call $fd_seek (i32.const 3) (i64.const 0) (i32.const 0) (i32.const BAD))", 21},
    {__LINE__, "(call $fd_prestat_get (i32.const 3) (i32.const BAD))", 21},
    {__LINE__, "(call $fd_prestat_get (i32.const 3) (i32.const 0))", 8},
};

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again. The pattern must not be empty, because an empty one matches at every
    // position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

/* A WASI instance of the module text with the program argument "prog". */
class Wasi : public ::testing::Test {
protected:
    void start(const std::string &body)
    {
        // The imports go first because the text format wants them ahead of any function, and they
        // bring the memory and the $names that the body uses.
        wasm_ = wasmfixture::load("(module " + std::string(kImports) + body + ")");
        ASSERT_NE(wasm_, nullptr);
        table_ = JovWasmImport_create();
        // The table has to hold the WASI functions before instantiation, which takes the module's
        // imports from it.
        JovWasmWasiRuntime_register(table_);
        instance_ = JovWasm_instantiate(wasm_, table_, 0, 0);
        ASSERT_NE(instance_, nullptr);
        exec_ = JovWasmExec_create(instance_, 0);
        // "prog" and its NUL take 5 bytes, so the args_get row that puts the text at 65534 would
        // end at 65539.
        const char *argv[] = {"prog"};
        JovWasmExec_setArgs(exec_, 1, argv);
    }
    void TearDown() override
    {
        // Released in reverse order of creation, users before what they were made from.
        JovWasmExec_release(exec_);
        JovWasmInstance_release(instance_);
        JovWasmImport_release(table_);
        JovWasm_release(wasm_);
    }

    JovWasm *wasm_ = nullptr;
    JovWasmImport *table_ = nullptr;
    JovWasmInstance *instance_ = nullptr;
    JovWasmExec *exec_ = nullptr;
};

TEST_F(Wasi, PointersOutsideMemoryAnswerEfaultAndNeverTrap)
{
    std::string body;
    int index = 0;
    for (const PointerRow &row : kPointerRows) {
        body += "(func (export \"f" + std::to_string(index++) + "\") (result i32) " + row.call + ")\n";
    }
    // The replacement is far above 65536 yet positive as a signed number, and adding a small size
    // to it does not overflow 32 bits.
    start(replaceAll(body, "BAD", "0x7FFFFFF0"));
    index = 0;
    for (const PointerRow &row : kPointerRows) {
        std::string name = "f" + std::to_string(index++);
        // No row expects -1, so a result that was not stored cannot pass.
        int32_t result = -1;
        JovWasmExec_clearException(exec_);
        /* the old engine trapped ("out of bounds memory access") */
        ASSERT_EQ(wasmfixture::call(exec_, name.c_str(), {}, &result), 0)
            << "line " << row.line << ": " << JovWasmExec_getException(exec_);
        // A wrong answer lets the remaining rows run, whereas a trap above ends the test.
        EXPECT_EQ(result, row.error) << "line " << row.line << ": " << row.call;
    }
}


// Memory map: the two 8-byte vectors at 0, the path at 100, "AB" at 200, the count at 300, the
// opened descriptor at 304 and the read buffer at 400. $vectors presets the count before each
// call, so a later load tells an untouched cell from a written one. The "One" exports pass a
// vector count of 1, which leaves the bad second vector in memory but out of the call.
const char kVectors[] = R"(
  (data (i32.const 200) "AB")
  ;; two vectors at 0: "AB", then one wholly outside the memory
  (func $vectors (param $first i32) (param $length i32)
    (i32.store (i32.const 0) (local.get $first)) (i32.store (i32.const 4) (local.get $length))
    (i32.store (i32.const 8) (i32.const 0x7FFFFFF0)) (i32.store (i32.const 12) (i32.const 4))
    (i32.store (i32.const 300) (i32.const 0xDEADBEEF)))
  (func (export "write") (result i32)
    (call $vectors (i32.const 200) (i32.const 2))
    (call $fd_write (i32.const 1) (i32.const 0) (i32.const 2) (i32.const 300)))
  (func (export "writeOne") (result i32)
    (call $vectors (i32.const 200) (i32.const 2))
    (call $fd_write (i32.const 1) (i32.const 0) (i32.const 1) (i32.const 300)))
  (func (export "open") (result i32)
    (drop (call $path_open (i32.const 3) (i32.const 0) (i32.const 100) (i32.const 8) (i32.const 0)
                           (i64.const 0) (i64.const 0) (i32.const 0) (i32.const 304)))
    (i32.load (i32.const 304)))
  (func (export "read") (param $fd i32) (result i32)
    (call $vectors (i32.const 400) (i32.const 4))
    (call $fd_read (local.get $fd) (i32.const 0) (i32.const 2) (i32.const 300)))
  (func (export "readOne") (param $fd i32) (result i32)
    (call $vectors (i32.const 400) (i32.const 8))
    (call $fd_read (local.get $fd) (i32.const 0) (i32.const 1) (i32.const 300)))
  (func (export "count") (result i32) (i32.load (i32.const 300)))
  (func (export "bytes") (result i64) (i64.load (i32.const 400)))
)";

TEST_F(Wasi, VectoredWritesCheckEveryVectorFirst)
{
    start(kVectors);
    int32_t result = -1;
    // A failed assertion returns from the lambda only, so the capture still restores descriptor 1.
    std::string written = wasmfixture::captureDescriptor(
        1, [&] { ASSERT_EQ(wasmfixture::call(exec_, "write", {}, &result), 0); });
    /* the old engine wrote "AB" and then answered 21 */
    EXPECT_EQ(result, 21);
    EXPECT_EQ(written, "");
    ASSERT_EQ(wasmfixture::call(exec_, "count", {}, &result), 0);
    // Compared unsigned because the preset reads as -559038737 in an int32_t.
    EXPECT_EQ((uint32_t)result, 0xDEADBEEFu);
    written = wasmfixture::captureDescriptor(
        1, [&] { ASSERT_EQ(wasmfixture::call(exec_, "writeOne", {}, &result), 0); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(written, "AB");
    ASSERT_EQ(wasmfixture::call(exec_, "count", {}, &result), 0);
    EXPECT_EQ(result, 2);
}

TEST_F(Wasi, VectoredReadsCheckEveryVectorFirst)
{
    char dir[] = "/tmp/jovwasm-wasi-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The guest opens the bare name "data.txt", so the working directory must be the one holding
    // the file when "open" runs.
    ASSERT_EQ(chdir(dir), 0);
    FILE *f = fopen("data.txt", "w");
    fputs("abcdefgh", f);
    fclose(f);
    start(kVectors);
    int32_t fd = -1, result = -1;
    ASSERT_EQ(wasmfixture::call(exec_, "open", {}, &fd), 0);
    // Guest descriptors 0 to 2 are the standard streams, which makes 3 the first one free.
    EXPECT_EQ(fd, 3);
    // This read must come before "readOne" on the same descriptor: had it consumed the 4 bytes of
    // its good first vector, the next read would start at "efgh" and count 4 instead of 8.
    ASSERT_EQ(wasmfixture::call(exec_, "read", {(uint32_t)fd}, &result), 0);
    /* the old engine consumed "abcd" and answered 28 */
    EXPECT_EQ(result, 21);
    ASSERT_EQ(wasmfixture::call(exec_, "count", {}, &result), 0);
    EXPECT_EQ((uint32_t)result, 0xDEADBEEFu);
    ASSERT_EQ(wasmfixture::call(exec_, "readOne", {(uint32_t)fd}, &result), 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(wasmfixture::call(exec_, "count", {}, &result), 0);
    EXPECT_EQ(result, 8);
    // An i64 result fills two 32-bit cells, and wasmfixture::call hands back only the first, so
    // this export is called directly.
    uint32_t cells[2] = {0, 0};
    JovWasmFunction *bytes = JovWasmInstance_findFunction(instance_, "bytes", nullptr);
    ASSERT_EQ(JovWasmExec_call(exec_, bytes, 0, cells), 0);
    // The explicit length is needed because the cells hold no NUL. The i64 was loaded
    // little-endian, so its low byte is the "a".
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cells), 8), "abcdefgh");
    // The relative name resolves only while still inside the directory, and rmdir needs it empty.
    unlink("data.txt");
    ASSERT_EQ(chdir(here), 0);
    rmdir(dir);
}

} // namespace
