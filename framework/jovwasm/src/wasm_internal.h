/*
 * wasm_internal.h -- the WebAssembly layer's private records over wabt's
 * interpreter (compiled as C++17: g++ 12 refuses wabt's interpreter header
 * in C++20 mode), the per-thread call frame that host functions read, and
 * the engine port's log bridge. Only the layer's sources include this.
 */
#ifndef JOVWASM_WASM_INTERNAL_H
#define JOVWASM_WASM_INTERNAL_H

#include <wabt/interp/interp.h>

#include <memory>
#include <string>
#include <vector>

#include "jovwasm/jovwasm.h"

#define JOVWASM_LOG_TAG "jovwasm"
#define JOVWASM_ENGINE_TAG "wasm"

struct JovWasmFunction {
    std::string name;
    wabt::interp::Func::Ptr func;
};

/* A loaded module: its validated description, from which every instance
 * builds its own engine module in a store of its own. */
struct JovWasm {
    std::unique_ptr<wabt::interp::ModuleDesc> desc;
    JovWasmImport *import = nullptr;
    uint64_t memoryLimit = 0;
    JovWasmInterruptCheck interrupt = nullptr;
    void *interruptData = nullptr;
    std::string error;
    bool hasError = false;
    bool loaded = false;
};

namespace jovwasm {

/* A resolved import as its calls need it, worked out once when it is bound:
 * the native function (or, for a WASI row, the host function the trampoline
 * would call), how each parameter and result makes its cell, where the
 * pointer arguments are, and the memory of the last calling instance. */
struct ImportBinding {
    JovWasmNativeFunc function = nullptr;
    JovWasmHostFunc host = nullptr; /* set: called straight with the exec */
    void *attachment = nullptr;
    /* Per parameter and per result, the bits of a value that make its
     * cell (the width of its type; none for a reference); their counts are
     * those of the function type, and so of every call's value vectors. */
    std::vector<uint64_t> paramMasks;
    std::vector<uint64_t> resultMasks;
    uint32_t paramCount = 0;
    uint32_t resultCount = 0;
    bool wordResult = false; /* one result, of a 32-bit type */
    std::string signature;  /* empty: none */
    bool pointers = false;  /* '*' or '$' in the signature */
    /* Neither pointer arguments nor more parameters than the stack's cells
     * hold: a call takes the short way when nothing else is special. */
    bool plain = false;
    const wabt::interp::Instance *caller = nullptr;
    wabt::interp::Memory *callerMemory = nullptr;
};

} // namespace jovwasm

/* An instance owns its store: releasing the instance frees every engine
 * object it made. The engine references are declared after the store so
 * that they go first; the import bindings, which the store's host functions
 * point to, before it, so that they outlive it. */
struct JovWasmInstance {
    JovWasm *wasm = nullptr;
    JovWasmImport *import = nullptr;
    std::vector<std::unique_ptr<jovwasm::ImportBinding>> bindings;
    std::unique_ptr<wabt::interp::Store> store;
    wabt::interp::Module::Ptr module;
    wabt::interp::Instance::Ptr instance;
    std::vector<std::unique_ptr<JovWasmFunction>> exports;
    std::string error;
    bool hasError = false;
    int exitStatus = -1;
    bool noFiles = false;
    uint64_t memoryLimit = 0;
    JovWasmInterruptCheck interrupt = nullptr;
    void *interruptData = nullptr;
    int running = 0;          /* calls of this instance under way */
    size_t collectedAt = 0;   /* store objects after the last collection */
};

struct JovWasmExec {
    JovWasmInstance *instance = nullptr;
    void *spare[2] = {nullptr, nullptr};
    std::vector<std::string> args;
    JovWasmWasiRuntime *wasi = nullptr;
    bool exited = false;
    int exitStatus = 0;
    bool noFiles = false;
    /* A failure raised by the running host function (JovWasmExec_setException). */
    std::string raised;
    bool hasRaised = false;
    int inImport = 0; /* host functions of this exec under way */
};

namespace jovwasm {

/* What a host function call sees: the execution wrapper (null when none
 * runs, e.g. outside any call) and the caller's memory 0 (null without).
 * One per thread, defined here (constant-initialised, so that every source
 * reads it straight, without a call) for the checks below to be inlined
 * into the host functions that use them at every call. */
struct CallFrame {
    JovWasmExec *exec = nullptr;
    wabt::interp::Memory *memory = nullptr;
};
inline thread_local CallFrame frame;

inline CallFrame &currentFrame()
{
    return frame;
}

/* Environment handed to a native function. */
struct CallEnv {
    JovWasmExec *exec;
    void *attachment;
};

/* 1 when [offset, offset + size) lies in the frame's memory. */
inline bool frameValidApp(uint64_t offset, uint64_t size)
{
    wabt::interp::Memory *memory = frame.memory;
    return memory != nullptr && offset <= memory->ByteSize() && size <= memory->ByteSize() - offset;
}

/* 1 when [pointer, pointer + size) lies in the frame's memory. */
inline bool frameValidNative(const void *pointer, uint64_t size)
{
    wabt::interp::Memory *memory = frame.memory;
    if (memory == nullptr || pointer == nullptr) {
        return false;
    }
    auto address = reinterpret_cast<uintptr_t>(pointer);
    auto base = reinterpret_cast<uintptr_t>(memory->UnsafeData());
    return address >= base && address - base <= memory->ByteSize() && size <= memory->ByteSize() - (address - base);
}

/* The native address of [offset, offset + size) in the frame's memory, or
 * null when the range is not wholly inside it. Read afresh at each call, so
 * that it stays right after the memory grows. */
inline uint8_t *frameRange(uint64_t offset, uint64_t size)
{
    return frameValidApp(offset, size) ? frame.memory->UnsafeData() + offset : nullptr;
}

inline uint8_t *frameAppToNative(uint64_t offset)
{
    return frameRange(offset, 0);
}

inline uint64_t frameNativeToApp(const void *pointer)
{
    return frameValidNative(pointer, 0)
               ? (uint64_t)(static_cast<const uint8_t *>(pointer) - frame.memory->UnsafeData())
               : 0;
}

/* The port's log bridge: engine levels 0 fatal .. 4 verbose. */
void portLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Whether the table refuses file access (safe interpreters). */
bool importNoFiles(JovWasmImport *table);

} // namespace jovwasm

#endif /* JOVWASM_WASM_INTERNAL_H */
