/*
 * wabt_peer.cpp -- a module on wabt's interpreter without the layer: the
 * module, its instance and one host function written straight against
 * wabt's API. The host function is what clock_time_get has to do: read the
 * clock the id names and store its nanoseconds at the address the call
 * gives, inside the memory, or answer a fault (WASI's errno 21) when the
 * eight bytes do not fit. The layer loads the module first: its first load
 * starts wabt's static tables, which the engine's link keeps from running
 * before main.
 */
#include "wabt_peer.h"

#include <string.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include <wabt/binary-reader.h>
#include <wabt/error.h>
#include <wabt/interp/binary-reader-interp.h>
#include <wabt/interp/interp.h>

#include "jovwasm/jovwasm.h"

using namespace wabt;
using namespace wabt::interp;

struct WabtPeer {
    Store store;
    Module::Ptr module;
    Instance::Ptr instance;
    Func::Ptr function;
    Memory::Ptr memory;

    u32 clockTimeGet(const Values &params)
    {
        u32 id = params[0].Get<u32>(), at = params[2].Get<u32>();
        if (at > memory->ByteSize() || memory->ByteSize() - at < 8) {
            return 21;
        }
        struct timespec now;
        clock_gettime(id == 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC, &now);
        u64 nanos = (u64)now.tv_sec * 1000000000u + (u64)now.tv_nsec;
        memcpy(memory->UnsafeData() + at, &nanos, 8);
        return 0;
    }
};

WabtPeer *WabtPeer_create(const unsigned char *bytes, size_t length, const char *entry)
{
    JovWasm *layer = JovWasm_create();
    JovWasm_load(layer, bytes, length);
    JovWasm_release(layer);

    auto peer = std::make_unique<WabtPeer>();
    Features features;
    ReadBinaryOptions options(features, nullptr, false, true, true);
    Errors errors;
    ModuleDesc desc;
    if (Failed(ReadBinaryInterp("bench.wasm", bytes, length, options, &errors, &desc))) {
        return nullptr;
    }
    Store &store = peer->store;
    peer->module = Module::New(store, desc);
    RefVec imports;
    WabtPeer *self = peer.get();
    for (const ImportDesc &import : desc.imports) {
        if (import.type.type->kind != ExternKind::Func) {
            return nullptr;
        }
        auto *type = cast<FuncType>(import.type.type.get());
        imports.push_back(HostFunc::New(store, *type,
                                        [self](Thread &, const Values &params, Values &results,
                                               Trap::Ptr *) -> Result {
                                            results[0] = Value::Make(self->clockTimeGet(params));
                                            return Result::Ok;
                                        })
                              .ref());
    }
    Trap::Ptr trap;
    peer->instance = Instance::Instantiate(store, peer->module.ref(), imports, &trap);
    if (!peer->instance) {
        return nullptr;
    }
    for (const ExportDesc &exported : desc.exports) {
        if (exported.type.type->kind == ExternKind::Func && exported.type.name == entry) {
            peer->function = store.UnsafeGet<Func>(peer->instance->funcs()[exported.index]);
        } else if (exported.type.type->kind == ExternKind::Memory) {
            peer->memory = store.UnsafeGet<Memory>(peer->instance->memories()[exported.index]);
        }
    }
    if (!peer->function || !peer->memory) {
        return nullptr;
    }
    return peer.release();
}

double WabtPeer_run(WabtPeer *peer)
{
    Values params, results;
    Trap::Ptr trap;
    auto start = std::chrono::steady_clock::now();
    if (Failed(peer->function->Call(peer->store, params, results, &trap))) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WabtPeer_release(WabtPeer *peer)
{
    delete peer;
}
