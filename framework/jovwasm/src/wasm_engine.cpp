/*
 * wasm_engine.cpp -- JovWasm, JovWasmInstance and JovWasmExec over wabt's
 * interpreter: validated loading with the supported feature set and import
 * module names, instantiation with imports resolved through a JovWasmImport
 * table (unresolved ones trap when called) in a store of the instance's own,
 * memory limits, exports, calls with 32-bit cells run in slices between
 * interrupt checks, nested calls from host functions, failures raised by
 * host functions, program runs with proc_exit unwinding, the error slot,
 * memory checks, the locked wrapper map and the engine port's log bridge.
 * Import tables are in wasm_import.cpp, WASI in wasm_wasi.cpp.
 */
#include <wabt/binary-reader.h>
#include <wabt/cast.h>
#include <wabt/error.h>
#include <wabt/interp/binary-reader-interp.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "jovwasm_platform.h"
#include "wabt_access.h"
#include "wasm_internal.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"

using namespace wabt;
using namespace wabt::interp;

namespace {

/* Trap text of a program that called proc_exit. */
const char kExitTrap[] = "wasi proc exit";
/* Trap text of a call stopped by its interrupt check. */
const char kInterruptTrap[] = "execution interrupted";
/* New engine objects (traps, mostly) an instance's store may gather before
 * the end of a call collects them. */
const size_t kCollectAfter = 256;

/* Calls under way on this thread, nested through host functions. */
thread_local int callDepth = 0;

std::mutex wrapperMutex;
std::unordered_map<const void *, void *> *wrapperMap = nullptr;

int portVerbosity = 2;

Features engineFeatures()
{
    Features features;
    features.disable_simd();
    features.disable_threads();
    features.disable_exceptions();
    features.disable_tail_call();
    features.disable_memory64();
    features.disable_multi_memory();
    features.disable_function_references();
    features.disable_gc();
    features.enable_mutable_globals();
    features.enable_sign_extension();
    features.enable_sat_float_to_int();
    features.enable_multi_value();
    features.enable_bulk_memory();
    features.enable_reference_types();
    return features;
}

/* wabt's static initialisers, which every link of the layer places between
 * these two symbols instead of in .init_array (wabt-init.ld defines them,
 * the range empty when nothing is there). */
using WabtInitializer = void (*)();
extern "C" {
extern WabtInitializer vorn_wabt_init_begin[] __attribute__((visibility("hidden")));
extern WabtInitializer vorn_wabt_init_end[] __attribute__((visibility("hidden")));
}

/* Runs them once, before the layer's first use of wabt: JovWasm_load, the
 * only way to a module (its opcode table is read by the binary reader and the
 * validator, and everything else works on a loaded module). */
void initWabt()
{
    static const bool done = [] {
        for (WabtInitializer *init = vorn_wabt_init_begin; init < vorn_wabt_init_end; init++) {
            (*init)();
        }
        return true;
    }();
    (void)done;
}

bool allowedImportModule(const std::string &name)
{
    return name.empty() || name == "env" || name == "wasi_unstable" || name == "wasi_snapshot_preview1";
}

void *wasmInit(void *object)
{
    auto *wasm = new (object) JovWasm();
    wasm->memoryLimit = JovWasm_defaultMemoryLimit();
    return wasm;
}

void wasmDestroy(void *object)
{
    auto *wasm = static_cast<JovWasm *>(object);
    if (wasm->desc) {
        JovWasm_removeWrapper(wasm->desc.get());
    }
    JovWasmImport_release(wasm->import);
    wasm->~JovWasm();
}

void setModuleError(JovWasm *wasm, const std::string &message)
{
    wasm->error = message;
    wasm->hasError = true;
}

void *instanceInit(void *object)
{
    return new (object) JovWasmInstance();
}

void instanceDestroy(void *object)
{
    auto *instance = static_cast<JovWasmInstance *>(object);
    /* Every engine reference goes before the store that holds the objects. */
    instance->exports.clear();
    instance->instance.reset();
    instance->module.reset();
    instance->store.reset();
    JovWasmImport_release(instance->import);
    JovWasm_release(instance->wasm);
    instance->~JovWasmInstance();
}

void *execInit(void *object)
{
    return new (object) JovWasmExec();
}

void execDestroy(void *object)
{
    auto *exec = static_cast<JovWasmExec *>(object);
    exec->args.clear();
    JovWasmWasiRuntime_release(exec->wasi);
    JovWasmInstance_release(exec->instance);
    JovWasm_removeWrapper(exec);
    exec->~JovWasmExec();
}

using jovwasm::frame;

/* Makes exec the running wrapper for the length of a call. */
class RunningExec {
public:
    explicit RunningExec(JovWasmExec *exec) : saved_(frame) { frame.exec = exec; }
    ~RunningExec() { frame = saved_; }

private:
    jovwasm::CallFrame saved_;
};

Memory *memoryOf(JovWasmInstance *instance)
{
    if (instance == nullptr || !instance->instance || instance->instance->memories().empty()) {
        return nullptr;
    }
    return instance->store->UnsafeGet<Memory>(instance->instance->memories()[0]).get();
}

/* A value from 32-bit cells by type; advances the cell index. */
Value cellsToValue(ValueType type, const uint32_t *cells, int &at)
{
    uint64_t low = cells[at], both = low;
    switch (type) {
    case Type::I64:
    case Type::F64:
        both = low | ((uint64_t)cells[at + 1] << 32);
        at += 2;
        break;
    default:
        at += 1;
        break;
    }
    switch (type) {
    case Type::I32:
        return Value::Make((u32)low);
    case Type::I64:
        return Value::Make((u64)both);
    case Type::F32: {
        f32 f;
        uint32_t bits = (uint32_t)low;
        memcpy(&f, &bits, 4);
        return Value::Make(f);
    }
    case Type::F64: {
        f64 d;
        memcpy(&d, &both, 8);
        return Value::Make(d);
    }
    default:
        return Value::Make((u32)0);
    }
}

int valueCells(ValueType type)
{
    return type == Type::I64 || type == Type::F64 ? 2 : 1;
}

void valueToCells(ValueType type, const Value &value, uint32_t *cells, int &at)
{
    uint64_t bits = 0;
    switch (type) {
    case Type::I32:
        bits = value.Get<u32>();
        break;
    case Type::I64:
        bits = value.Get<u64>();
        break;
    case Type::F32: {
        f32 f = value.Get<f32>();
        uint32_t b;
        memcpy(&b, &f, 4);
        bits = b;
        break;
    }
    case Type::F64: {
        f64 d = value.Get<f64>();
        memcpy(&bits, &d, 8);
        break;
    }
    default:
        break;
    }
    cells[at++] = (uint32_t)bits;
    if (valueCells(type) == 2) {
        cells[at++] = (uint32_t)(bits >> 32);
    }
}

/* Runs a call of func to its end in slices of JOVWASM_SLICE_STEPS
 * instructions, asking the instance's interrupt check between two slices.
 * This is what Func::Call does, with the check added. */
Result callInSlices(JovWasmInstance &instance, Func &func, const Values &params, Values &results, Trap::Ptr *trap)
{
    Store &store = *instance.store;
    auto *defined = dyn_cast<DefinedFunc>(&func);
    if (defined == nullptr) {
        /* An exported import: its results are stored into slots already
         * there. */
        results.resize(func.type().results.size());
        return func.Call(store, params, results, trap);
    }
    using namespace jovwasm::wabtaccess;
    Thread thread(store);
    (thread.*get(PushValues{}))(defined->type().params, params);
    RunResult run = (thread.*get(PushCall{}))(*defined, trap);
    while (run == RunResult::Ok) {
        run = thread.Run(JOVWASM_SLICE_STEPS, trap);
        if (run == RunResult::Ok && instance.interrupt != nullptr && instance.interrupt(instance.interruptData) != 0) {
            *trap = Trap::New(store, kInterruptTrap);
            return Result::Error;
        }
    }
    if (run == RunResult::Exception) {
        *trap = Trap::New(store, "uncaught exception");
    }
    if (run != RunResult::Return) {
        return Result::Error;
    }
    (thread.*get(PopValues{}))(defined->type().results, &results);
    return Result::Ok;
}

/* The length of one call on an exec: the exec (and so its instance and
 * store) stays alive whatever host functions release, the exec is the
 * running wrapper, and the call counts towards the thread's nesting. When
 * the instance's outermost call ends, its store is collected once enough
 * garbage (traps, mostly) has gathered. */
class CallScope {
public:
    explicit CallScope(JovWasmExec *exec) : exec_(JovWasmExec_retain(exec)), running_(exec)
    {
        callDepth++;
        exec->instance->running++;
    }
    ~CallScope()
    {
        JovWasmInstance *instance = exec_->instance;
        if (--instance->running == 0 && instance->store->object_count() > instance->collectedAt + kCollectAfter) {
            instance->store->Collect();
            instance->collectedAt = instance->store->object_count();
        }
        callDepth--;
        JovWasmExec_release(exec_);
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

private:
    JovWasmExec *exec_;
    RunningExec running_;
};

/* Runs a function on the exec (inside its CallScope); the trap text (or the
 * exit) is recorded. */
int runFunction(JovWasmExec *exec, JovWasmFunction *function, const Values &params, Values &results)
{
    JovWasmInstance *instance = exec->instance;
    exec->exited = false;
    Trap::Ptr trap;
    Result result = callInSlices(*instance, *function->func, params, results, &trap);
    if (exec->exited) {
        instance->exitStatus = exec->exitStatus;
        return exec->exitStatus == 0 ? 0 : -1;
    }
    if (Failed(result)) {
        JovWasmInstance_setException(instance, trap ? trap->message().c_str() : "call failed");
        return -1;
    }
    return 0;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovWasm, "JovWasm", sizeof(JovWasm), wasmInit, wasmDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovWasmInstance, "JovWasmInstance", sizeof(JovWasmInstance), instanceInit, instanceDestroy,
                    nullptr)
JOVSAL_CLASS_DEFINE(JovWasmExec, "JovWasmExec", sizeof(JovWasmExec), execInit, execDestroy, nullptr)

namespace jovwasm {

void portLog(int level, const char *format, ...)
{
    static const int priorities[] = {JOVLOG_FATAL, JOVLOG_ERROR, JOVLOG_WARNING, JOVLOG_DEBUG, JOVLOG_VERBOSE};
    if (level > portVerbosity) {
        return;
    }
    int priority = level >= 0 && level <= 4 ? priorities[level] : JOVLOG_DEFAULT;
    va_list args;
    va_start(args, format);
    JovLog_vprint(priority, JOVWASM_ENGINE_TAG, format, args);
    va_end(args);
}

} // namespace jovwasm

/* ---- the engine port ---------------------------------------------------- */

extern "C" void *JovWasmPort_malloc(size_t size)
{
    return JovMem_malloc(size == 0 ? 1 : size);
}

extern "C" void *JovWasmPort_realloc(void *block, size_t size)
{
    return JovMem_realloc(block, size == 0 ? 1 : size);
}

extern "C" void JovWasmPort_free(void *block)
{
    JovMem_free(block);
}

extern "C" void JovWasmPort_setLogVerbosity(int level)
{
    portVerbosity = level;
}

extern "C" int JovWasmPort_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int status = JovLog_vprint(JOVLOG_INFO, JOVWASM_LOG_TAG, format, args);
    va_end(args);
    return status;
}

extern "C" void JovWasmPort_log(int level, const char *file, int line, const char *format, ...)
{
    (void)file;
    (void)line;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    jovwasm::portLog(level, "%s", text);
}

/* ---- wrapper map -------------------------------------------------------- */

void *JovWasm_findWrapper(const void *engine)
{
    std::lock_guard<std::mutex> guard(wrapperMutex);
    if (wrapperMap == nullptr || engine == nullptr) {
        return nullptr;
    }
    auto found = wrapperMap->find(engine);
    return found != wrapperMap->end() ? found->second : nullptr;
}

int JovWasm_setWrapper(const void *engine, void *wrapper)
{
    if (engine == nullptr) {
        return -1;
    }
    if (wrapper == nullptr) {
        JovWasm_removeWrapper(engine);
        return 0;
    }
    std::lock_guard<std::mutex> guard(wrapperMutex);
    if (wrapperMap == nullptr) {
        wrapperMap = new (std::nothrow) std::unordered_map<const void *, void *>;
        if (wrapperMap == nullptr) {
            return -1;
        }
    }
    (*wrapperMap)[engine] = wrapper;
    return 0;
}

int JovWasm_removeWrapper(const void *engine)
{
    std::lock_guard<std::mutex> guard(wrapperMutex);
    if (wrapperMap == nullptr || wrapperMap->erase(engine) == 0) {
        return -1;
    }
    if (wrapperMap->empty()) {
        delete wrapperMap;
        wrapperMap = nullptr;
    }
    return 0;
}

/* ---- modules ------------------------------------------------------------ */

JovWasm *JovWasm_create(void)
{
    return JovWasm_allocate();
}

int JovWasm_load(JovWasm *wasm, const unsigned char *bytes, size_t length)
{
    static const unsigned char magic[4] = {0x00, 0x61, 0x73, 0x6D};
    if (wasm == nullptr || wasm->loaded || bytes == nullptr || length < 4 || memcmp(bytes, magic, 4) != 0) {
        return -1;
    }
    initWabt();
    wasm->hasError = false;
    Features features = engineFeatures();
    ReadBinaryOptions options(features, nullptr, false, true, true);
    Errors errors;
    auto desc = std::unique_ptr<ModuleDesc>(new (std::nothrow) ModuleDesc);
    if (desc == nullptr) {
        return -1;
    }
    if (Failed(ReadBinaryInterp("module.wasm", bytes, length, options, &errors, desc.get()))) {
        setModuleError(wasm, errors.empty() ? "invalid module" : errors.front().message);
        return -1;
    }
    for (const ImportDesc &import : desc->imports) {
        if (!allowedImportModule(import.type.module)) {
            setModuleError(wasm, "import from unknown module \"" + import.type.module + "\"");
            return -1;
        }
    }
    wasm->desc = std::move(desc);
    wasm->loaded = true;
    JovWasm_setWrapper(wasm->desc.get(), wasm);
    return 0;
}

const char *JovWasm_getError(JovWasm *wasm)
{
    return wasm != nullptr && wasm->hasError ? wasm->error.c_str() : nullptr;
}

uint64_t JovWasm_defaultMemoryLimit(void)
{
    static const uint64_t limit = [] {
        uint64_t bytes = 1ull << 30;
        uint64_t half = JovwasmP_physicalMemory() / 2;
        if (half != 0 && half < bytes) {
            bytes = std::max<uint64_t>(half, 16ull << 20);
        }
        return bytes / JOVWASM_PAGE_SIZE * JOVWASM_PAGE_SIZE;
    }();
    return limit;
}

int JovWasm_setMemoryLimit(JovWasm *wasm, uint64_t bytes)
{
    if (wasm == nullptr || bytes < JOVWASM_PAGE_SIZE) {
        return -1;
    }
    wasm->memoryLimit = std::min<uint64_t>(bytes, JOVWASM_MAX_MEMORY_LIMIT) / JOVWASM_PAGE_SIZE * JOVWASM_PAGE_SIZE;
    return 0;
}

uint64_t JovWasm_getMemoryLimit(JovWasm *wasm)
{
    return wasm != nullptr ? wasm->memoryLimit : 0;
}

int JovWasm_setInterrupt(JovWasm *wasm, JovWasmInterruptCheck check, void *data)
{
    if (wasm == nullptr) {
        return -1;
    }
    wasm->interrupt = check;
    wasm->interruptData = check != nullptr ? data : nullptr;
    return 0;
}

int JovWasm_setImport(JovWasm *wasm, JovWasmImport *table)
{
    if (wasm == nullptr) {
        return -1;
    }
    if (table != nullptr && JovWasmImport_retain(table) == nullptr) {
        return -1;
    }
    JovWasmImport *previous = wasm->import;
    wasm->import = table;
    JovWasmImport_release(previous);
    return 0;
}

JovWasmImport *JovWasm_getImport(JovWasm *wasm)
{
    return wasm != nullptr ? wasm->import : nullptr;
}

namespace {

/* Reserves a memory's whole maximum (its limit) as capacity, so that growing
 * never moves its bytes again: done before the first pointer into it is
 * handed out (a host function's pointer argument, appToNative), not at
 * instantiation, where copying the fresh bytes would double its cost.
 * Untouched capacity is address space only. The vector's allocation failure
 * would end the process (no exceptions here), so a block of the size is
 * asked for first; false when there is none. */
bool reserveWhole(Memory *memory)
{
    using namespace jovwasm::wabtaccess;
    Buffer &bytes = (*memory).*get(MemoryBytes{});
    uint64_t whole = memory->type().limits.max * JOVWASM_PAGE_SIZE;
    if (bytes.capacity() >= whole) {
        return true;
    }
    void *probe = malloc(whole);
    if (probe == nullptr) {
        return false;
    }
    free(probe);
    bytes.reserve(whole);
    return true;
}

/* Cells of a call kept on the native stack; a function with more parameters
 * takes a heap block. */
const size_t kInlineCells = 16;

/* wabt's Value is a union of the value types, each starting at its first
 * byte: the first 8 bytes of a value, masked by its type's width, are its
 * cell; and a cell made a value of the integer type of its width has the
 * bytes the value of its own type would have. */
static_assert(sizeof(Value) >= 8 && std::is_trivially_copyable<Value>::value, "wabt's Value layout");

/* The bits of a value of this type that make its cell: all 64 for i64 and
 * f64, the low 32 for i32 and f32, none for the other types (references),
 * whose cells are 0. */
uint64_t cellMask(ValueType type)
{
    switch (type) {
    case Type::I32:
    case Type::F32:
        return 0xFFFFFFFFu;
    case Type::I64:
    case Type::F64:
        return ~0ull;
    default:
        return 0;
    }
}

/* A parameter's cell: the bits of its value that its type's width keeps. */
inline uint64_t paramBits(const Value &value, uint64_t mask)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return bits & mask;
}

/* Each of count parameters' bits in a 64-bit cell of cells (which has one
 * cell more than there are parameters: the result comes back in the
 * first). A call in line gives a constant count of at most kPlainParams:
 * g++ -O2 leaves even three a loop (six instructions a parameter against
 * three) unless told to unroll it. */
inline void paramCells(const jovwasm::ImportBinding &binding, const Values &params, size_t count,
                       uint64_t *cells)
{
    const uint64_t *masks = binding.paramMasks.data();
    const Value *values = params.data();
#pragma GCC unroll 4
    for (size_t i = 0; i < count; i++) {
        cells[i] = paramBits(values[i], masks[i]);
    }
    cells[count] = 0;
}

/* Pointer arguments of the signature (`*` a range, `~` its length after it,
 * `$` a zero-terminated string): each is checked against the memory and its
 * cell made a native address. False when one falls outside. */
bool nativePointers(const std::string &sig, const Values &params, Memory *memory, uint64_t *cells)
{
    bool ok = true;
    for (size_t i = 0; i < params.size() && i + 1 < sig.size() && ok; i++) {
        char c = sig[i + 1];
        if (c != '*' && c != '$') {
            continue;
        }
        uint64_t offset = (uint32_t)cells[i];
        if (c == '*') {
            bool ranged = i + 2 < sig.size() && sig[i + 2] == '~' && i + 1 < params.size();
            uint64_t size = ranged ? (uint32_t)params[i + 1].Get<u32>() : 1;
            ok = jovwasm::frameValidApp(offset, size);
        } else {
            ok = memory != nullptr && offset < memory->ByteSize() &&
                 memchr(memory->UnsafeData() + offset, 0, memory->ByteSize() - offset) != nullptr;
        }
        if (ok) {
            cells[i] = reinterpret_cast<uint64_t>(memory->UnsafeData() + offset);
        }
    }
    return ok;
}

/* storeResults for any results but one of a 32-bit type. */
__attribute__((noinline)) void storeMaskedResults(const jovwasm::ImportBinding &binding, uint64_t bits,
                                                  Values &results)
{
    const uint64_t *masks = binding.resultMasks.data();
    size_t count = binding.resultCount;
    for (size_t i = 0; i < count; i++) {
        uint64_t mask = masks[i];
        if (mask == 0xFFFFFFFFu) {
            results[i] = Value::Make((u32)bits);
        } else if (mask != 0) {
            results[i] = Value::Make((u64)bits);
        }
    }
}

/* The results from the first cell, each by its declared type's width (a
 * reference result is left as it is). One i32 result is the common case
 * (every WASI row): it is stored in line, the rest apart. */
inline void storeResults(const jovwasm::ImportBinding &binding, uint64_t bits, Values &results)
{
    if (__builtin_expect(binding.wordResult, 1)) {
        results[0] = Value::Make((u32)bits);
    } else {
        storeMaskedResults(binding, bits, results);
    }
}

/* A host call's end other than a plain return: the failure it raised, taken
 * out of the exec (which is left with none), or the exit it asked for. */
__attribute__((noinline)) bool endedByFailure(Store &store, JovWasmExec *exec, Trap::Ptr *out_trap)
{
    std::string raised;
    raised.swap(exec->raised);
    bool hasRaised = exec->hasRaised;
    exec->hasRaised = false;
    if (exec->exited) {
        *out_trap = Trap::New(store, kExitTrap);
    } else if (hasRaised) {
        *out_trap = Trap::New(store, raised);
    } else {
        return true;
    }
    return false;
}

/* The bound function over the cells, for the exec (null: none). */
inline void runBound(const jovwasm::ImportBinding &binding, JovWasmExec *exec, uint64_t *cells)
{
    if (binding.host != nullptr) {
        binding.host(exec, cells);
    } else {
        jovwasm::CallEnv env = {exec, binding.attachment};
        binding.function(&env, cells);
    }
}

/* The bound function run for the exec over the cells, no failure raised
 * before it; the frame is put back as saved when it returns. False, with
 * the trap the call ends with. */
inline bool runForExec(Store &store, const jovwasm::ImportBinding &binding, const jovwasm::CallFrame &saved,
                       uint64_t *cells, Trap::Ptr *out_trap, JovWasmExec *exec)
{
    exec->inImport++;
    runBound(binding, exec, cells);
    frame = saved;
    exec->inImport--;
    return exec->exited || exec->hasRaised ? endedByFailure(store, exec, out_trap) : true;
}

/* runForExec under a failure raised before (by a caller further out): it is
 * kept aside for the length of the call and put back after it. */
__attribute__((noinline)) bool runAside(Store &store, const jovwasm::ImportBinding &binding,
                                        const jovwasm::CallFrame &saved, uint64_t *cells, Trap::Ptr *out_trap,
                                        JovWasmExec *exec)
{
    std::string outer;
    outer.swap(exec->raised);
    exec->hasRaised = false;
    bool ok = runForExec(store, binding, saved, cells, out_trap, exec);
    exec->raised.swap(outer);
    exec->hasRaised = true;
    return ok;
}

/* Runs the bound function over the cells with the frame's memory set; the
 * frame is put back as saved when it returns. The running exec lives until
 * its call ends (CallScope), even when the function releases it. A failure
 * it raises is this call's alone: one raised before (by a caller further
 * out) is kept aside and put back. False, with the trap the call ends
 * with. */
inline bool runNative(Store &store, const jovwasm::ImportBinding &binding, const jovwasm::CallFrame &saved,
                      uint64_t *cells, Trap::Ptr *out_trap)
{
    JovWasmExec *exec = frame.exec;
    if (exec == nullptr) {
        jovwasm::CallEnv env = {nullptr, binding.attachment};
        binding.function(&env, cells);
        frame = saved;
        return true;
    }
    /* An unset failure's text is always empty: only a raised one is moved. */
    if (exec->hasRaised) {
        return runAside(store, binding, saved, cells, out_trap, exec);
    }
    return runForExec(store, binding, saved, cells, out_trap, exec);
}

/* The first memory of the instance calling an import (null without one, or
 * when no instance calls it: an exported import called from outside). The
 * binding keeps the last answer: a store holds one instance, whose memory
 * object never changes. The caller is the instance of the frame beneath
 * the import's own, read as Thread::GetCallerInstance does, without the
 * call. */
__attribute__((noinline)) Memory *newCallerMemory(jovwasm::ImportBinding &binding, Thread &thread,
                                                  Instance *caller)
{
    binding.callerMemory =
        !caller->memories().empty() ? thread.store().UnsafeGet<Memory>(caller->memories()[0]).get() : nullptr;
    binding.caller = caller;
    return binding.callerMemory;
}

inline Memory *callerMemory(jovwasm::ImportBinding &binding, Thread &thread)
{
    using namespace jovwasm::wabtaccess;
    const std::vector<Frame> &frames = thread.*get(Frames{});
    if (frames.size() < 2) {
        return nullptr;
    }
    /* The binding's memory is null while its caller is (nothing cached
     * yet), so a cached caller is never null and the test for one comes
     * after the common answer. */
    Instance *caller = frames[frames.size() - 2].inst;
    if (__builtin_expect(caller == binding.caller, 1)) {
        return binding.callerMemory;
    }
    return caller != nullptr ? newCallerMemory(binding, thread, caller) : nullptr;
}

/* One call of a resolved import over cells with room for its parameters
 * and one more: the parameters into the cells, pointer arguments made
 * native, the function run with the caller's first memory as the frame's,
 * the result back. */
inline Result callImportWith(jovwasm::ImportBinding &binding, Thread &thread, const Values &params,
                             Values &results, Trap::Ptr *out_trap, uint64_t *cells)
{
    Store &store = thread.store();
    Memory *memory = callerMemory(binding, thread);
    paramCells(binding, params, binding.paramCount, cells);
    jovwasm::CallFrame saved = frame;
    frame.memory = memory;
    if (binding.pointers) {
        /* Pointers go into a memory whose base no longer moves. */
        if (memory != nullptr && !reserveWhole(memory)) {
            frame = saved;
            *out_trap = Trap::New(store, "cannot reserve the memory limit's address space");
            return Result::Error;
        }
        if (!nativePointers(binding.signature, params, memory, cells)) {
            frame = saved;
            *out_trap = Trap::New(store, "out of bounds memory access");
            return Result::Error;
        }
    }
    if (!runNative(store, binding, saved, cells, out_trap)) {
        return Result::Error;
    }
    storeResults(binding, cells[0], results);
    return Result::Ok;
}

/* An import of more parameters than the stack's cells hold: a heap block. */
__attribute__((noinline)) Result callImportWide(jovwasm::ImportBinding &binding, Thread &thread,
                                                const Values &params, Values &results, Trap::Ptr *out_trap)
{
    std::vector<uint64_t> cells(params.size() + 1);
    return callImportWith(binding, thread, params, results, out_trap, cells.data());
}

/* A call of a resolved import that is not plain or has more parameters
 * than a call in line takes, or made outside any exec, or under a failure
 * raised before: every step as callImportWith takes it, its cells on the
 * stack for up to 15 parameters. */
__attribute__((noinline)) Result callImportGeneral(jovwasm::ImportBinding &binding, Thread &thread,
                                                   const Values &params, Values &results, Trap::Ptr *out_trap)
{
    if (params.size() + 1 > kInlineCells) {
        return callImportWide(binding, thread, params, results, out_trap);
    }
    uint64_t cells[kInlineCells];
    return callImportWith(binding, thread, params, results, out_trap, cells);
}

/* The end of a plain call whose function exited or raised a failure. */
__attribute__((noinline)) Result plainCallEnded(Store &store, const jovwasm::ImportBinding &binding,
                                                JovWasmExec *exec, uint64_t bits, Values &results,
                                                Trap::Ptr *out_trap)
{
    if (!endedByFailure(store, exec, out_trap)) {
        return Result::Error;
    }
    storeResults(binding, bits, results);
    return Result::Ok;
}

/* One call of a plain import of N parameters called by an exec with no
 * failure raised (every WASI call: its rows take their pointers as plain
 * offsets): the steps of callImportWith in line, its parameters into cells
 * on the stack, the frame's memory the caller's, the function (a host row
 * when HOST, else a native function with its environment) run for the exec
 * and the result stored; a call outside any exec or under a failure raised
 * before, and one that exits or fails, go apart. The count and the kind of
 * function are fixed when the import is bound, so that a call neither
 * dispatches on the count nor tests which function it runs. */
template <size_t N, bool HOST>
Result callPlain(jovwasm::ImportBinding &binding, Thread &thread, const Values &params, Values &results,
                 Trap::Ptr *out_trap)
{
    /* The caller's memory is looked up first, so that no call (a new
     * caller's lookup) comes between reading the frame's exec and setting
     * its memory: the thread's frame, its address worked out once. */
    Memory *memory = callerMemory(binding, thread);
    jovwasm::CallFrame &current = frame;
    JovWasmExec *exec = current.exec;
    if (exec == nullptr || exec->hasRaised) {
        return callImportGeneral(binding, thread, params, results, out_trap);
    }
    uint64_t cells[N + 1];
    paramCells(binding, params, N, cells);
    /* The frame's memory is read by host functions alone, and every import
     * call sets it before its function runs: it is left as set here, since
     * the end of the exec's call (RunningExec) puts the whole frame back
     * for whoever called it. The frame's exec is this one again when the
     * function returns: a call it makes puts the frame back itself. */
    current.memory = memory;
    exec->inImport++;
    if constexpr (HOST) {
        binding.host(exec, cells);
    } else {
        jovwasm::CallEnv env = {exec, binding.attachment};
        binding.function(&env, cells);
    }
    exec->inImport--;
    if (exec->exited || exec->hasRaised) {
        return plainCallEnded(thread.store(), binding, exec, cells[0], results, out_trap);
    }
    storeResults(binding, cells[0], results);
    return Result::Ok;
}

/* Parameters of the most a plain import's call takes in line. */
const size_t kPlainParams = 4;

/* The host function calling the bound import by CALL. The callback holds
 * one pointer: std::function keeps it without a block of its own. */
template <Result (*CALL)(jovwasm::ImportBinding &, Thread &, const Values &, Values &, Trap::Ptr *)>
HostFunc::Ptr importFunc(Store &store, const FuncType &type, jovwasm::ImportBinding *bound)
{
    return HostFunc::New(store, type,
                         [bound](Thread &thread, const Values &params, Values &results,
                                 Trap::Ptr *out_trap) -> Result {
                             return CALL(*bound, thread, params, results, out_trap);
                         });
}

/* The host function of a bound import: the in-line call for its count of
 * parameters and kind of function when it is plain and takes no more than
 * kPlainParams, every call through callImportGeneral otherwise. */
template <bool HOST> HostFunc::Ptr plainImportFunc(Store &store, const FuncType &type, jovwasm::ImportBinding *bound)
{
    switch (bound->paramCount) {
    case 0:
        return importFunc<callPlain<0, HOST>>(store, type, bound);
    case 1:
        return importFunc<callPlain<1, HOST>>(store, type, bound);
    case 2:
        return importFunc<callPlain<2, HOST>>(store, type, bound);
    case 3:
        return importFunc<callPlain<3, HOST>>(store, type, bound);
    default:
        static_assert(kPlainParams == 4, "one case per count");
        return importFunc<callPlain<4, HOST>>(store, type, bound);
    }
}

HostFunc::Ptr boundImportFunc(Store &store, const FuncType &type, jovwasm::ImportBinding *bound)
{
    if (!bound->plain || bound->paramCount > kPlainParams) {
        return importFunc<callImportGeneral>(store, type, bound);
    }
    return bound->host != nullptr ? plainImportFunc<true>(store, type, bound)
                                  : plainImportFunc<false>(store, type, bound);
}

/* The host function of one import: resolved through the table (its binding
 * kept by the instance), or a trap for an import nothing resolved. */
HostFunc::Ptr bindImport(JovWasm *wasm, JovWasmInstance *instance, JovWasmImport *table, const ImportDesc &import,
                         const FuncType &type)
{
    Store &store = *instance->store;
    std::vector<uint8_t> types;
    for (ValueType t : type.params) {
        types.push_back((uint8_t)(0x80 + (int)t)); /* wabt's -1 is 0x7F (i32) */
    }
    for (ValueType t : type.results) {
        types.push_back((uint8_t)(0x80 + (int)t));
    }
    JovWasmFuncType described = {(uint32_t)type.params.size(), (uint32_t)type.results.size(), types.data()};
    const char *signature = nullptr;
    void *attachment = nullptr;
    int raw = 0;
    JovWasmNativeFunc function =
        table != nullptr ? JovWasmImport_resolve(table, wasm, import.type.module.c_str(), import.type.name.c_str(),
                                                 &described, &signature, &attachment, &raw)
                         : nullptr;
    if (function == nullptr) {
        jovwasm::portLog(2, "warning: failed to link import function (%s, %s)", import.type.module.c_str(),
                         import.type.name.c_str());
        std::string message =
            "failed to call unlinked import function (" + import.type.module + ", " + import.type.name + ")";
        return HostFunc::New(store, type,
                             [message](Thread &thread, const Values &, Values &, Trap::Ptr *out_trap) -> Result {
                                 *out_trap = Trap::New(thread.store(), message);
                                 return Result::Error;
                             });
    }
    auto binding = std::make_unique<jovwasm::ImportBinding>();
    binding->function = function;
    binding->attachment = attachment;
    /* The trampoline only calls its attachment with the exec: done here
     * without the step between. */
    if (function == JovWasmImport_trampoline && attachment != nullptr) {
        binding->host = reinterpret_cast<JovWasmHostFunc>(attachment);
    }
    for (ValueType t : type.params) {
        binding->paramMasks.push_back(cellMask(t));
    }
    for (ValueType t : type.results) {
        binding->resultMasks.push_back(cellMask(t));
    }
    binding->paramCount = (uint32_t)type.params.size();
    binding->resultCount = (uint32_t)type.results.size();
    binding->wordResult = binding->resultCount == 1 && binding->resultMasks[0] == 0xFFFFFFFFu;
    binding->signature = signature != nullptr ? signature : "";
    binding->pointers = binding->signature.find_first_of("*$") != std::string::npos;
    binding->plain = !binding->pointers && type.params.size() + 1 <= kInlineCells;
    jovwasm::ImportBinding *bound = binding.get();
    instance->bindings.push_back(std::move(binding));
    return boundImportFunc(store, type, bound);
}

} // namespace

namespace {

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...)
{
    char text[256];
    va_list args;
    va_start(args, pattern);
    vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

/* Bounds the memories and tables of an instance's description by its limit:
 * a maximum above the limit (or none) becomes the limit, so that growing
 * beyond it fails as WebAssembly says (memory.grow answers -1). False, with
 * the reason, when an initial size already exceeds it. */
bool applyLimit(ModuleDesc &desc, uint64_t limit, std::string &error)
{
    const unsigned long long bytes = limit;
    uint64_t pages = limit / JOVWASM_PAGE_SIZE;
    for (MemoryDesc &memory : desc.memories) {
        Limits &limits = memory.type.limits;
        if (limits.initial > pages) {
            error = format("memory of %llu pages (%llu bytes) exceeds the memory limit of %llu bytes",
                           (unsigned long long)limits.initial,
                           (unsigned long long)limits.initial * JOVWASM_PAGE_SIZE, bytes);
            return false;
        }
        if (!limits.has_max || limits.max > pages) {
            limits.max = pages;
            limits.has_max = true;
        }
    }
    uint64_t elements = limit / sizeof(Ref);
    for (TableDesc &table : desc.tables) {
        Limits &limits = table.type.limits;
        if (limits.initial > elements) {
            error = format("table of %llu elements (%llu bytes) exceeds the memory limit of %llu bytes",
                           (unsigned long long)limits.initial,
                           (unsigned long long)(limits.initial * sizeof(Ref)), bytes);
            return false;
        }
        if (!limits.has_max || limits.max > elements) {
            limits.max = elements;
            limits.has_max = true;
        }
    }
    return true;
}

/* Builds the engine side of an instance: its store, its own module from the
 * loaded description (limits applied, the start function left out), the
 * imports, the engine instance and the exports.
 * False with the reason. */
bool buildInstance(JovWasm *wasm, JovWasmInstance *instance, JovWasmImport *table, std::string &error)
{
    ModuleDesc desc = *wasm->desc;
    if (!applyLimit(desc, instance->memoryLimit, error)) {
        return false;
    }
    desc.starts.clear();
    instance->store = std::make_unique<Store>(engineFeatures());
    Store &store = *instance->store;
    instance->module = Module::New(store, std::move(desc));
    RefVec imports;
    JovWasm_setImport(wasm, table);
    for (const ImportDesc &import : wasm->desc->imports) {
        if (import.type.type->kind != ExternKind::Func) {
            error = "import \"" + import.type.module + "\" \"" + import.type.name + "\" is not a function";
            break;
        }
        auto *type = cast<FuncType>(import.type.type.get());
        imports.push_back(bindImport(wasm, instance, table, import, *type).ref());
    }
    JovWasm_setImport(wasm, nullptr);
    if (!error.empty()) {
        return false;
    }
    Trap::Ptr trap;
    instance->instance = Instance::Instantiate(store, instance->module.ref(), imports, &trap);
    if (!instance->instance) {
        error = trap ? trap->message() : "instantiation failed";
        return false;
    }
    for (const ExportDesc &exported : wasm->desc->exports) {
        if (exported.type.type->kind != ExternKind::Func) {
            continue;
        }
        auto function = std::make_unique<JovWasmFunction>();
        function->name = exported.type.name;
        function->func = store.UnsafeGet<Func>(instance->instance->funcs()[exported.index]);
        instance->exports.push_back(std::move(function));
    }
    instance->collectedAt = store.object_count();
    return true;
}

/* Runs the module's start function on an execution wrapper of its own (so
 * that WASI calls and interrupt checks work in it). False with the reason. */
bool runStart(JovWasm *wasm, JovWasmInstance *instance, std::string &error)
{
    if (wasm->desc->starts.empty()) {
        return true;
    }
    JovWasmFunction start;
    start.func = instance->store->UnsafeGet<Func>(instance->instance->funcs()[wasm->desc->starts[0].func_index]);
    JovWasmExec *starter = JovWasmExec_create(instance, 0);
    if (starter == nullptr) {
        error = "out of memory";
        return false;
    }
    int status = JovWasmExec_call(starter, &start, 0, nullptr);
    JovWasmExec_release(starter);
    if (status != 0) {
        const char *trap = JovWasmInstance_getException(instance);
        error = instance->exitStatus > 0 ? format("start function exited with status %d", instance->exitStatus)
                                         : std::string(trap != nullptr ? trap : "start function failed");
        return false;
    }
    instance->exitStatus = -1;
    return true;
}

} // namespace

JovWasmInstance *JovWasm_instantiate(JovWasm *wasm, JovWasmImport *table, uint32_t stackSize, uint32_t heapSize)
{
    (void)stackSize;
    (void)heapSize;
    if (wasm == nullptr || !wasm->loaded) {
        return nullptr;
    }
    wasm->hasError = false;
    if (table != nullptr && JovWasmImport_retain(table) == nullptr) {
        return nullptr;
    }
    JovWasmInstance *instance = JovWasmInstance_allocate();
    if (instance == nullptr) {
        JovWasmImport_release(table);
        setModuleError(wasm, "out of memory");
        return nullptr;
    }
    instance->wasm = JovWasm_retain(wasm);
    instance->import = table;
    instance->noFiles = jovwasm::importNoFiles(table);
    instance->memoryLimit = wasm->memoryLimit;
    instance->interrupt = wasm->interrupt;
    instance->interruptData = wasm->interruptData;
    std::string error;
    if (!buildInstance(wasm, instance, table, error) || !runStart(wasm, instance, error)) {
        JovWasmInstance_release(instance);
        setModuleError(wasm, error);
        return nullptr;
    }
    return instance;
}

/* ---- instances ---------------------------------------------------------- */

JovWasmFunction *JovWasmInstance_findFunction(JovWasmInstance *instance, const char *name, const char *signature)
{
    (void)signature;
    if (instance == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto &function : instance->exports) {
        if (function->name == name) {
            return function.get();
        }
    }
    return nullptr;
}

uint32_t JovWasmInstance_getExportCount(JovWasmInstance *instance)
{
    return instance != nullptr ? (uint32_t)instance->exports.size() : 0;
}

const char *JovWasmInstance_getExportName(JovWasmInstance *instance, uint32_t index)
{
    return instance != nullptr && index < instance->exports.size() ? instance->exports[index]->name.c_str()
                                                                   : nullptr;
}

JovWasmFunction *JovWasmInstance_getExportFunction(JovWasmInstance *instance, uint32_t index)
{
    return instance != nullptr && index < instance->exports.size() ? instance->exports[index].get() : nullptr;
}

int JovWasmInstance_hasStart(JovWasmInstance *instance)
{
    return JovWasmInstance_findFunction(instance, "_start", nullptr) != nullptr ? 1 : 0;
}

int JovWasmInstance_getExitStatus(JovWasmInstance *instance)
{
    return instance != nullptr ? instance->exitStatus : -1;
}

int JovWasmInstance_runMain(JovWasmInstance *instance, int argc, const char **argv)
{
    if (instance == nullptr) {
        return -1;
    }
    instance->exitStatus = -1;
    JovWasmFunction *start = JovWasmInstance_findFunction(instance, "_start", nullptr);
    if (start == nullptr) {
        return -1;
    }
    JovWasmExec *exec = JovWasmExec_create(instance, 0x40000);
    if (exec == nullptr) {
        return -1;
    }
    int status = JovWasmExec_setArgs(exec, argc, argv);
    if (status == 0) {
        status = JovWasmExec_call(exec, start, 0, nullptr);
    }
    JovWasmExec_release(exec);
    return status;
}

int JovWasmInstance_executeFunction(JovWasmInstance *instance, const char *name, int argc, const char **argv)
{
    JovWasmFunction *function = JovWasmInstance_findFunction(instance, name, nullptr);
    if (function == nullptr) {
        return -1;
    }
    const FuncType &type = function->func->type();
    if ((size_t)argc != type.params.size()) {
        return -1;
    }
    std::vector<uint32_t> cells(2 * (type.params.size() + type.results.size()) + 2, 0);
    int at = 0;
    for (int i = 0; i < argc; i++) {
        const char *text = argv != nullptr && argv[i] != nullptr ? argv[i] : "0";
        Value value;
        switch (type.params[i]) {
        case Type::I32:
            value = Value::Make((u32)strtoll(text, nullptr, 0));
            break;
        case Type::I64:
            value = Value::Make((u64)strtoull(text, nullptr, 0));
            break;
        case Type::F32:
            value = Value::Make((f32)strtod(text, nullptr));
            break;
        case Type::F64:
            value = Value::Make((f64)strtod(text, nullptr));
            break;
        default:
            return -1;
        }
        valueToCells(type.params[i], value, cells.data(), at);
    }
    JovWasmExec *exec = JovWasmExec_create(instance, 0x4000);
    int status = JovWasmExec_call(exec, function, at, cells.data());
    JovWasmExec_release(exec);
    return status;
}

namespace {

Memory *instanceMemory(JovWasmInstance *instance)
{
    return memoryOf(instance);
}

} // namespace

int JovWasmInstance_validateNativeAddr(JovWasmInstance *instance, const void *pointer, uint64_t size)
{
    Memory *memory = instanceMemory(instance);
    if (memory == nullptr || pointer == nullptr) {
        return 0;
    }
    auto address = reinterpret_cast<uintptr_t>(pointer), base = reinterpret_cast<uintptr_t>(memory->UnsafeData());
    return address >= base && address - base <= memory->ByteSize() &&
                   size <= memory->ByteSize() - (address - base)
               ? 1
               : 0;
}

int JovWasmInstance_validateAppAddr(JovWasmInstance *instance, uint64_t offset, uint64_t size)
{
    Memory *memory = instanceMemory(instance);
    return memory != nullptr && offset <= memory->ByteSize() && size <= memory->ByteSize() - offset ? 1 : 0;
}

int JovWasmInstance_validateAppString(JovWasmInstance *instance, uint64_t offset)
{
    Memory *memory = instanceMemory(instance);
    return memory != nullptr && offset < memory->ByteSize() &&
                   memchr(memory->UnsafeData() + offset, 0, memory->ByteSize() - offset) != nullptr
               ? 1
               : 0;
}

void *JovWasmInstance_appToNative(JovWasmInstance *instance, uint64_t offset)
{
    Memory *memory = instanceMemory(instance);
    return memory != nullptr && offset <= memory->ByteSize() && reserveWhole(memory) ? memory->UnsafeData() + offset
                                                                                     : nullptr;
}

uint64_t JovWasmInstance_nativeToApp(JovWasmInstance *instance, const void *pointer)
{
    if (!JovWasmInstance_validateNativeAddr(instance, pointer, 0)) {
        return 0;
    }
    return (uint64_t)(static_cast<const uint8_t *>(pointer) - instanceMemory(instance)->UnsafeData());
}

void JovWasmInstance_setException(JovWasmInstance *instance, const char *message)
{
    if (instance == nullptr) {
        return;
    }
    instance->error = message != nullptr ? message : "";
    instance->hasError = message != nullptr;
}

const char *JovWasmInstance_getException(JovWasmInstance *instance)
{
    return instance != nullptr && instance->hasError ? instance->error.c_str() : nullptr;
}

void JovWasmInstance_clearException(JovWasmInstance *instance)
{
    JovWasmInstance_setException(instance, nullptr);
}

/* ---- execution wrappers ------------------------------------------------- */

JovWasmExec *JovWasmExec_create(JovWasmInstance *instance, uint32_t stackSize)
{
    (void)stackSize;
    if (instance == nullptr) {
        return nullptr;
    }
    JovWasmExec *exec = JovWasmExec_allocate();
    if (exec == nullptr) {
        JovWasmInstance_setException(instance, "allocate memory failed");
        return nullptr;
    }
    exec->instance = JovWasmInstance_retain(instance);
    exec->noFiles = instance->noFiles;
    JovWasm_setWrapper(exec, exec);
    return exec;
}

int JovWasmExec_setArgs(JovWasmExec *exec, int count, const char **argv)
{
    if (exec == nullptr) {
        return -1;
    }
    if (count <= 0) {
        exec->args.clear();
        return 0;
    }
    if (argv == nullptr) {
        return -1;
    }
    for (int i = 0; i < count; i++) {
        if (argv[i] == nullptr) {
            return -1;
        }
    }
    exec->args.assign(argv, argv + count);
    return 0;
}

int JovWasmExec_getArgCount(JovWasmExec *exec)
{
    return exec != nullptr ? (int)exec->args.size() : 0;
}

uint64_t JovWasmExec_getArgLength(JovWasmExec *exec, int index)
{
    return exec != nullptr && index >= 0 && (size_t)index < exec->args.size() ? exec->args[index].size() : 0;
}

const char *JovWasmExec_getArg(JovWasmExec *exec, int index)
{
    return exec != nullptr && index >= 0 && (size_t)index < exec->args.size() ? exec->args[index].c_str() : nullptr;
}

int JovWasmExec_call(JovWasmExec *exec, JovWasmFunction *function, int argc, uint32_t *cells)
{
    if (exec == nullptr || exec->instance == nullptr || function == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVWASM_ENGINE_TAG, "Invalid exec env stack info.");
        return -1;
    }
    const FuncType &type = function->func->type();
    int needed = 0;
    for (ValueType t : type.params) {
        needed += valueCells(t);
    }
    if (argc < needed || (needed > 0 && cells == nullptr)) {
        JovWasmInstance_setException(exec->instance, "missing arguments.");
        return -1;
    }
    if (callDepth >= JOVWASM_MAX_CALL_DEPTH) {
        char message[64];
        snprintf(message, sizeof message, "call depth limit exceeded (%d nested calls)", JOVWASM_MAX_CALL_DEPTH);
        JovWasmInstance_setException(exec->instance, message);
        return -1;
    }
    CallScope scope(exec);
    Values params, results;
    int at = 0;
    for (ValueType t : type.params) {
        params.push_back(cellsToValue(t, cells, at));
    }
    int status = runFunction(exec, function, params, results);
    if (status == 0 && cells != nullptr) {
        at = 0;
        for (size_t i = 0; i < results.size(); i++) {
            valueToCells(type.results[i], results[i], cells, at);
        }
    }
    return status;
}

JovWasmExec *JovWasmExec_fromEnv(const void *environment)
{
    auto *exec = static_cast<JovWasmExec *>(JovWasm_findWrapper(environment));
    if (exec == nullptr) {
        JovLog_print(JOVLOG_WARNING, nullptr, "missing wrapper for exec env %p", environment);
    }
    return exec;
}

JovWasmInstance *JovWasmExec_moduleInstance(JovWasmExec *exec)
{
    return exec != nullptr ? exec->instance : nullptr;
}

JovWasmWasiRuntime *JovWasmExec_getWasiRuntime(JovWasmExec *exec)
{
    if (exec == nullptr) {
        return nullptr;
    }
    if (exec->wasi == nullptr) {
        exec->wasi = JovWasmWasiRuntime_create();
    }
    return exec->wasi;
}

void JovWasmExec_setException(JovWasmExec *exec, const char *message)
{
    if (exec == nullptr) {
        return;
    }
    if (exec->inImport > 0) {
        exec->raised = message != nullptr ? message : "";
        exec->hasRaised = message != nullptr;
    }
    JovWasmInstance_setException(exec->instance, message);
}

const char *JovWasmExec_getException(JovWasmExec *exec)
{
    return JovWasmInstance_getException(JovWasmExec_moduleInstance(exec));
}

void JovWasmExec_clearException(JovWasmExec *exec)
{
    JovWasmExec_setException(exec, nullptr);
}

int JovWasmExec_hasInstance(JovWasmExec *exec)
{
    return exec != nullptr && exec->instance != nullptr ? 1 : 0;
}

void JovWasmExec_exit(JovWasmExec *exec, int status)
{
    if (exec != nullptr) {
        exec->exited = true;
        exec->exitStatus = status;
    }
}
