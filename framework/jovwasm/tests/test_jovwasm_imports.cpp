/*
 * test_jovwasm_imports.cpp -- import tables: the signature check (a table of
 * strings against function types), registration keeping the first entry,
 * the leading-underscore fallback, the resolver that bypasses the tables,
 * the invalid-signature debug line, and the engine port's log bridge.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "jovsal/log.h"
#include "jovwasm/jovwasm.h"
#include "wasm_fixture.h"

// C linkage makes these declarations refer to the unmangled C symbols. LogBridge below calls both
// directly, with no module loaded.
extern "C" int JovWasmPort_printf(const char *format, ...);
extern "C" void JovWasmPort_log(int level, const char *file, int line, const char *format, ...);

namespace {


// Short names for the value types keep the rows below readable. They are bytes because
// JovWasmFuncType takes its types as a byte array.
const uint8_t I = JOVWASM_I32, L = JOVWASM_I64, F = JOVWASM_F32, D = JOVWASM_F64;

// The test joins params and results into one array. The line field puts the row's own source line
// into a failure message, since the check itself sits in a shared loop.
struct SignatureRow {
    int line;
    const char *signature;
    std::vector<uint8_t> params;
    std::vector<uint8_t> results;
    int matches;
};

TEST(WasmSignatures, TableOfSignatures)
{
    const SignatureRow rows[] = {
        {__LINE__, "(i*i*)i", {I, I, I, I}, {I}, 1},
        /* an i64 where a pointer is asked */
        {__LINE__, "(i*i*)i", {I, L, I, I}, {I}, 0},
        {__LINE__, "(i*~)i", {I, I, I}, {I}, 1},
        /* the result letter is missing */
        {__LINE__, "(i*~)", {I, I, I}, {I}, 0},
        {__LINE__, "(iI*)i", {I, L, I}, {I}, 1},
        {__LINE__, "(i)", {I}, {}, 1},
        {__LINE__, "(i)i", {I}, {}, 0},
        {__LINE__, "(fF)I", {F, D}, {L}, 1},
        {__LINE__, "($)i", {I}, {I}, 1},
        {__LINE__, "()i", {}, {I}, 1},
        /* results never take pointers; two results never match */
        {__LINE__, "(i)*", {I}, {I}, 0},
        {__LINE__, "(i)ii", {I}, {I, I}, 0},
        {__LINE__, "i)i", {I}, {I}, 0},
        {__LINE__, "(", {}, {}, 0},
    };
    for (const SignatureRow &row : rows) {
        // The type array holds the parameters first and the results right after them; only the two
        // counts tell where one ends. The row "(fF)I" gives {F, D, L} with counts 2 and 1.
        std::vector<uint8_t> types = row.params;
        types.insert(types.end(), row.results.begin(), row.results.end());
        JovWasmFuncType type = {(uint32_t)row.params.size(), (uint32_t)row.results.size(), types.data()};
        EXPECT_EQ(JovWasmImport_checkSignature(row.signature, &type), row.matches)
            << "line " << row.line << ": " << row.signature;
    }
}

// Never called here: the tests compare its address with what resolution returns. Storing another
// value than second does keeps the two bodies different, so a linker that folds identical
// functions cannot give them one address.
void first(void *, uint64_t *cells)
{
    cells[0] = 1;
}

void second(void *, uint64_t *cells)
{
    cells[0] = 2;
}

// Answers every module and field name with the same function, and writes none of its output
// pointers.
JovWasmNativeFunc resolveAll(JovWasmImport *, JovWasm *, const char *, const char *, const JovWasmFuncType *,
                             const char **, void **, int *)
{
    return second;
}

TEST(WasmImports, RegistrationAndResolution)
{
    JovWasmImport *table = JovWasmImport_create();
    ASSERT_NE(table, nullptr);
    // The second registration of the same module and field returns -1, and the resolve calls below
    // still find first, so a duplicate does not replace the entry.
    EXPECT_EQ(JovWasmImport_register(table, "wasi_snapshot_preview1", "fd_write", first, 1, "(i*i*)i", nullptr), 0);
    EXPECT_EQ(JovWasmImport_register(table, "wasi_snapshot_preview1", "fd_write", second, 1, "(i*i*)i", nullptr),
              -1);
    EXPECT_EQ(JovWasmImport_register(table, "", "x", first, 1, nullptr, nullptr), -1);
    EXPECT_EQ(JovWasmImport_register(nullptr, "m", "x", first, 1, nullptr, nullptr), -1);

    // Four parameters, then one result. The bad type differs only in its second parameter, an i64
    // where the signature has a pointer.
    uint8_t good[] = {I, I, I, I, I};
    uint8_t bad[] = {I, L, I, I, I};
    JovWasmFuncType goodType = {4, 1, good}, badType = {4, 1, bad};
    const char *signature = nullptr;
    int raw = 0;
    EXPECT_EQ(JovWasmImport_resolve(table, nullptr, "wasi_snapshot_preview1", "fd_write", &goodType, &signature,
                                    nullptr, &raw),
              first);
    EXPECT_STREQ(signature, "(i*i*)i");
    EXPECT_EQ(raw, 1);
    /* A leading underscore finds the plain name. */
    EXPECT_EQ(JovWasmImport_resolve(table, nullptr, "wasi_snapshot_preview1", "_fd_write", &goodType, nullptr,
                                    nullptr, nullptr),
              first);
    /* A mismatch stays unresolved and says so at debug priority. */
    int threshold = JovLog_getPriority();
    // The mismatch line appears only at debug priority, so the threshold must change before the
    // capture starts. It is put back afterwards because it outlives this test, and LogBridge
    // expects debug lines to be held back.
    JovLog_setPriority(JOVLOG_DEBUG);
    std::string log = wasmfixture::captureDescriptor(2, [&] {
        EXPECT_EQ(JovWasmImport_resolve(table, nullptr, "wasi_snapshot_preview1", "fd_write", &badType, nullptr,
                                        nullptr, nullptr),
                  nullptr);
    });
    JovLog_setPriority(threshold);
    EXPECT_NE(log.find("invalid signature '(i*i*)i' for wasi_snapshot_preview1::fd_write"), std::string::npos)
        << log;
    /* A resolver that answers bypasses the tables. */
    JovWasmImport_setResolver(table, resolveAll);
    // The same name and type resolved to first above, so this shows the resolver winning over a
    // registered entry that matches.
    EXPECT_EQ(JovWasmImport_resolve(table, nullptr, "wasi_snapshot_preview1", "fd_write", &goodType, nullptr,
                                    nullptr, nullptr),
              second);
    JovWasmImport_release(table);
}

TEST(WasmImports, WasiTableHasBothModules)
{
    JovWasmImport *table = JovWasmImport_create();
    ASSERT_EQ(JovWasmWasiRuntime_register(table), 0);
    uint8_t types[] = {I, I, I, I, I};
    JovWasmFuncType type = {4, 1, types};
    for (const char *module : {"wasi_unstable", "wasi_snapshot_preview1"}) {
        // Both modules answer with the shared trampoline, so this shows that the name and type
        // resolve, not which function runs behind the trampoline.
        EXPECT_EQ(JovWasmImport_resolve(table, nullptr, module, "fd_write", &type, nullptr, nullptr, nullptr),
                  JovWasmImport_trampoline)
            << module;
    }
    JovWasmImport_release(table);
}

TEST(WasmPort, LogBridge)
{
    // No priority is set here: the expectations rely on the threshold in force letting warnings
    // and information through and holding debug back. Level 2 comes out as a warning, level 3
    // counts as debug.
    std::string log = wasmfixture::captureDescriptor(2, [] {
        JovWasmPort_log(2, "file.c", 1, "engine %s", "warning");
        JovWasmPort_log(3, "file.c", 2, "engine %s", "debug");
        JovWasmPort_printf("printed %d", 42);
    });
    // The spaces belong to the match: the shorter name is padded further, so both messages start
    // in the same column.
    EXPECT_NE(log.find("W wasm                    engine warning"), std::string::npos) << log;
    EXPECT_EQ(log.find("engine debug"), std::string::npos) << log;
    EXPECT_NE(log.find("I jovwasm                 printed 42"), std::string::npos) << log;
}

TEST(WasmModules, RefusedBeforeTheEngine)
{
    JovWasm *wasm = JovWasm_create();
    // The first array is shorter than the header, the second differs from the third only in its
    // upper-case letters, and the third is a bare header without sections, which is a valid
    // module.
    const unsigned char three[] = {0x00, 0x61, 0x73};
    const unsigned char upper[] = {0x00, 0x41, 0x53, 0x4D, 0x01, 0x00, 0x00, 0x00};
    const unsigned char empty[] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(JovWasm_load(wasm, three, sizeof three), -1);
    EXPECT_EQ(JovWasm_load(wasm, upper, sizeof upper), -1);
    // Two refused loads leave the handle without a module, so there is nothing to instantiate, yet
    // the same handle still accepts a good module on the next line.
    EXPECT_EQ(JovWasm_instantiate(wasm, nullptr, 0x4000, 0x4000), nullptr);
    ASSERT_EQ(JovWasm_load(wasm, empty, sizeof empty), 0);
    // A handle takes one module only: a second load fails even with bytes that were just accepted.
    EXPECT_EQ(JovWasm_load(wasm, empty, sizeof empty), -1);
    JovWasmInstance *instance = JovWasm_instantiate(wasm, nullptr, 0x4000, 0x4000);
    ASSERT_NE(instance, nullptr);
    /* The instance keeps its module alive. */
    JovWasm_release(wasm);
    EXPECT_EQ(JovWasmInstance_getExportCount(instance), 0u);
    // With no exports there is no entry function to run, and runMain reports that as a failure,
    // not as an empty success.
    EXPECT_EQ(JovWasmInstance_runMain(instance, 0, nullptr), -1);
    EXPECT_EQ(JovWasmInstance_hasStart(instance), 0);
    JovWasmInstance_release(instance);
}

} // namespace
