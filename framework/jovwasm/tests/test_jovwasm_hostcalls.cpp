/*
 * test_jovwasm_hostcalls.cpp -- host imports that are Tcl procedures, the
 * way a binding calls them: a pointer handed to an import stays valid while
 * the procedure grows the memory through an export; the running exec
 * released inside an import; an error in a procedure failing the call (also
 * through nested calls); endless re-entry stopped by the layer's own depth
 * limit even with Tcl's recursion limit raised; and the interrupt check
 * stopping endless loops (in a call and in a start function) with the
 * instance still usable. Meant to run under ASan as well.
 */
#include <gtest/gtest.h>
#include <tcl.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "jovwasm/jovwasm.h"
#include "wasm_fixture.h"

namespace {

/* The interpreter and the exec of the import running now (the one `wasm`
 * works on), and the deepest native stack an import saw. */
struct Host {
    Tcl_Interp *interp = nullptr;
    JovWasmExec *exec = nullptr;
    bool releasedExec = false;
    uintptr_t stackTop = 0, stackLow = 0;
};
Host host;

/* An import that runs the Tcl procedure of its field name with its i32
 * arguments: the procedure's integer result is the import's; its error
 * fails the call. A "poke" import then writes "WXYZ" through the pointer it
 * was given; a "count" import then adds the export count of its exec's
 * instance. */
struct ImportRow {
    const char *field;
    const char *signature;
};

void tclImport(void *environment, uint64_t *cells)
{
    int marker = 0;
    auto address = reinterpret_cast<uintptr_t>(&marker);
    if (host.stackTop == 0 || address > host.stackTop) {
        host.stackTop = address;
    }
    if (host.stackLow == 0 || address < host.stackLow) {
        host.stackLow = address;
    }
    JovWasmExec *exec = JovWasmImport_envExec(environment);
    auto *row = static_cast<const ImportRow *>(JovWasmImport_envAttachment(environment));
    JovWasmExec *saved = host.exec;
    host.exec = exec;
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(row->field, -1));
    bool pointer = strcmp(row->field, "poke") == 0;
    if (!pointer) {
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewWideIntObj((int32_t)cells[0]));
    }
    int status = Tcl_EvalObjEx(host.interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    host.exec = saved;
    if (status != TCL_OK) {
        JovWasmExec_setException(exec, Tcl_GetStringResult(host.interp));
        cells[0] = 0;
        return;
    }
    int result = 0;
    Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(host.interp), &result);
    if (pointer) {
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(cells[0])), "WXYZ", 4);
    }
    if (strcmp(row->field, "count") == 0) {
        result += (int)JovWasmInstance_getExportCount(JovWasmExec_moduleInstance(exec));
    }
    cells[0] = (uint32_t)result;
}

const ImportRow kImports[] = {{"poke", "(*)i"}, {"host", "(i)i"}, {"count", "(i)i"}};

/* wasm call name ?arg...?: calls an export on the running import's exec;
 * a failed call is a Tcl error with the trap text. wasm release: drops the
 * test's reference to that exec. */
int wasmCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc >= 2 && strcmp(Tcl_GetString(objv[1]), "release") == 0) {
        host.releasedExec = true;
        JovWasmExec_release(host.exec);
        return TCL_OK;
    }
    if (objc < 3 || host.exec == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: wasm call name ?arg...?", -1));
        return TCL_ERROR;
    }
    std::vector<uint32_t> args;
    for (int i = 3; i < objc; i++) {
        int value = 0;
        if (Tcl_GetIntFromObj(interp, objv[i], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        args.push_back((uint32_t)value);
    }
    int32_t result = 0;
    if (wasmfixture::call(host.exec, Tcl_GetString(objv[2]), args, &result) != 0) {
        const char *trap = JovWasmExec_getException(host.exec);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(trap != nullptr ? trap : "call failed", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
    return TCL_OK;
}

class HostCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = Host();
        host.interp = Tcl_CreateInterp();
        Tcl_CreateObjCommand(host.interp, "wasm", wasmCmd, nullptr, nullptr);
        table_ = JovWasmImport_create();
        for (const ImportRow &row : kImports) {
            JovWasmImport_register(table_, "env", row.field, tclImport, 1, row.signature,
                                   const_cast<ImportRow *>(&row));
        }
    }
    void TearDown() override
    {
        JovWasmInstance_release(instance_);
        JovWasmImport_release(table_);
        Tcl_DeleteInterp(host.interp);
    }
    /* Instantiates the text with the table; the exec of a first call. */
    JovWasmExec *start(const std::string &text)
    {
        JovWasm *wasm = wasmfixture::load(text);
        EXPECT_NE(wasm, nullptr);
        instance_ = JovWasm_instantiate(wasm, table_, 0, 0);
        JovWasm_release(wasm);
        EXPECT_NE(instance_, nullptr);
        return JovWasmExec_create(instance_, 0);
    }
    void eval(const char *script) { ASSERT_EQ(Tcl_Eval(host.interp, script), TCL_OK) << script; }

    JovWasmImport *table_ = nullptr;
    JovWasmInstance *instance_ = nullptr;
};

const char kPokeModule[] = R"(
(module
  (import "env" "poke" (func $poke (param i32) (result i32)))
  (memory 1)
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
  (func (export "size") (result i32) (memory.size))
  (func (export "run") (result i32)
    (drop (call $poke (i32.const 100)))
    (i32.load (i32.const 100))))
)";

TEST_F(HostCalls, PointerStaysValidWhileTheImportGrowsMemory)
{
    JovWasmExec *exec = start(kPokeModule);
    /* Sixteen pages more: the old engine moved the bytes to a new block. */
    eval("proc poke {} { wasm call grow 16 }");
    int32_t result = 0;
    ASSERT_EQ(wasmfixture::call(exec, "run", {}, &result), 0) << JovWasmExec_getException(exec);
    uint32_t expected;
    memcpy(&expected, "WXYZ", 4);
    EXPECT_EQ((uint32_t)result, expected);
    ASSERT_EQ(wasmfixture::call(exec, "size", {}, &result), 0);
    EXPECT_EQ(result, 17);
    JovWasmExec_release(exec);
}

const char kHostModule[] = R"(
(module
  (import "env" "host" (func $host (param i32) (result i32)))
  (import "env" "count" (func $count (param i32) (result i32)))
  (memory 1)
  ;; the sum of host(n), host(n - 1), ..., host(1)
  (func (export "run") (param $n i32) (result i32) (local $sum i32)
    (block $done (loop $l
      (br_if $done (i32.eqz (local.get $n)))
      (local.set $sum (i32.add (local.get $sum) (call $host (local.get $n))))
      (local.set $n (i32.sub (local.get $n) (i32.const 1)))
      (br $l)))
    (local.get $sum))
  (func (export "twice") (param i32) (result i32) (i32.mul (local.get 0) (i32.const 2)))
  (func (export "counted") (result i32) (call $count (i32.const 0))))
)";

struct FailureRow {
    int line;
    const char *proc;
    uint32_t n;
    int status;
    int32_t result;
    const char *trap;
};

TEST_F(HostCalls, ErrorsOfProceduresFailTheCall)
{
    const FailureRow rows[] = {
        {__LINE__, "proc host {n} { return 200 }", 5, 0, 1000, nullptr},
        /* the old engine dropped the error and answered 1000 */
        {__LINE__, "proc host {n} { error boom }", 5, -1, 0, "boom"},
        {__LINE__, "proc host {n} { wasm call twice $n }", 3, 0, 12, nullptr},
        /* a nested call that worked does not hide the error after it */
        {__LINE__, "proc host {n} { wasm call twice $n; error \"after $n\" }", 3, -1, 0, "after 3"},
        /* the innermost error comes out through three calls */
        {__LINE__, "proc host {n} { if {$n > 1} { wasm call run [expr {$n - 1}] } else { error deep } }", 3, -1, 0,
         "deep"},
        /* an error caught inside the procedure is no failure */
        {__LINE__, "proc host {n} { catch {wasm call run 0; error x}; return 1 }", 4, 0, 4, nullptr},
    };
    JovWasmExec *exec = start(kHostModule);
    for (const FailureRow &row : rows) {
        eval(row.proc);
        JovWasmExec_clearException(exec);
        int32_t result = 0;
        int status = wasmfixture::call(exec, "run", {row.n}, &result);
        EXPECT_EQ(status, row.status) << "line " << row.line;
        if (row.status == 0) {
            EXPECT_EQ(result, row.result) << "line " << row.line;
        } else {
            const char *trap = JovWasmExec_getException(exec);
            EXPECT_STREQ(trap != nullptr ? trap : "", row.trap) << "line " << row.line;
        }
    }
    JovWasmExec_release(exec);
}

TEST_F(HostCalls, EndlessReentryStopsAtTheDepthLimit)
{
    JovWasmExec *exec = start(kHostModule);
    /* Tcl's own limit out of the way: the old engine went on until the
     * native stack overflowed. */
    eval("interp recursionlimit {} 1000000");
    eval("proc host {n} { wasm call run 1 }");
    int32_t result = 0;
    EXPECT_EQ(wasmfixture::call(exec, "run", {1}, &result), -1);
    const char *trap = JovWasmExec_getException(exec);
    std::string expected = "call depth limit exceeded (" + std::to_string(JOVWASM_MAX_CALL_DEPTH) + " nested calls)";
    EXPECT_STREQ(trap != nullptr ? trap : "", expected.c_str());
    /* The whole depth keeps well inside a thread's stack. */
    EXPECT_LT(host.stackTop - host.stackLow, (uintptr_t)4 << 20);
    printf("native stack of %d nested calls: %lu bytes\n", JOVWASM_MAX_CALL_DEPTH,
           (unsigned long)(host.stackTop - host.stackLow));
    /* The instance still works. */
    eval("proc host {n} { return 1 }");
    EXPECT_EQ(wasmfixture::call(exec, "run", {3}, &result), 0);
    EXPECT_EQ(result, 3);
    JovWasmExec_release(exec);
}

TEST_F(HostCalls, ReleasingTheRunningExecInsideAnImport)
{
    JovWasmExec *exec = start(kHostModule);
    /* The procedure drops the only reference to the exec; the import then
     * reaches the instance through it. */
    eval("proc count {n} { wasm release; return 40 }");
    int32_t result = 0;
    ASSERT_EQ(wasmfixture::call(exec, "counted", {}, &result), 0);
    EXPECT_TRUE(host.releasedExec);
    EXPECT_EQ(result, 43); /* 40 and the three exports */
}

/* ---- the interrupt check ---- */

struct Counter {
    int calls = 0;
    int stopAt = 0; /* 0: never */
};

int countSlices(void *data)
{
    auto *counter = static_cast<Counter *>(data);
    counter->calls++;
    return counter->stopAt != 0 && counter->calls >= counter->stopAt ? 1 : 0;
}

const char kSpinModule[] = R"(
(module
  (global $entered (mut i32) (i32.const 0))
  (func $spin (global.set $entered (i32.add (global.get $entered) (i32.const 1))) (loop $l (br $l)))
  (func (export "spin") (call $spin))
  (func (export "entered") (result i32) (global.get $entered))
  ;; 3,000,000 rounds of a few instructions each: many slices, then an answer
  (func (export "count") (result i32) (local $i i32)
    (loop $l
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (i32.const 3000000))))
    (local.get $i)))
)";

TEST(WasmInterrupt, StopsEndlessLoopsAndLeavesTheInstanceUsable)
{
    JovWasm *wasm = wasmfixture::load(kSpinModule);
    ASSERT_NE(wasm, nullptr);
    Counter counter;
    counter.stopAt = 3;
    JovWasm_setInterrupt(wasm, countSlices, &counter);
    JovWasmInstance *instance = JovWasm_instantiate(wasm, nullptr, 0, 0);
    ASSERT_NE(instance, nullptr);
    JovWasmExec *exec = JovWasmExec_create(instance, 0);
    EXPECT_EQ(wasmfixture::call(exec, "spin", {}, nullptr), -1);
    EXPECT_STREQ(JovWasmExec_getException(exec), "execution interrupted");
    EXPECT_EQ(counter.calls, 3);
    int32_t result = 0;
    ASSERT_EQ(wasmfixture::call(exec, "entered", {}, &result), 0);
    EXPECT_EQ(result, 1);
    /* A check that never stops changes nothing. */
    counter = Counter();
    ASSERT_EQ(wasmfixture::call(exec, "count", {}, &result), 0);
    EXPECT_EQ(result, 3000000);
    EXPECT_GT(counter.calls, 10);
    JovWasmExec_release(exec);
    JovWasmInstance_release(instance);
    JovWasm_release(wasm);
}

TEST(WasmInterrupt, StopsAnEndlessStartFunction)
{
    JovWasm *wasm = wasmfixture::load("(module (func $spin (loop $l (br $l))) (start $spin))");
    ASSERT_NE(wasm, nullptr);
    Counter counter;
    counter.stopAt = 2;
    JovWasm_setInterrupt(wasm, countSlices, &counter);
    EXPECT_EQ(JovWasm_instantiate(wasm, nullptr, 0, 0), nullptr);
    EXPECT_STREQ(JovWasm_getError(wasm), "execution interrupted");
    JovWasm_release(wasm);
}

} // namespace
