/*
 * fuzz_wasmload.cpp -- libFuzzer target of module loading: arbitrary bytes
 * given to JovWasm_load must be refused or load, and a module that loads
 * must instantiate (or be refused) without a crash, under a 16 MiB memory
 * limit and with its start function stopped after a few slices.
 */
#include <stddef.h>
#include <stdint.h>

#include "jovwasm/jovwasm.h"

namespace {

int slicesLeft = 0;
int countDown(void *)
{
    return --slicesLeft <= 0 ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JovWasm *wasm = JovWasm_create();
    if (JovWasm_load(wasm, data, size) == 0) {
        JovWasmImport *table = JovWasmImport_create();
        JovWasmWasiRuntime_register(table);
        JovWasmWasiRuntime_setConfined(table, 1);
        JovWasm_setMemoryLimit(wasm, 16 << 20);
        JovWasm_setInterrupt(wasm, countDown, nullptr);
        slicesLeft = 8;
        JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0x4000, 0x4000);
        JovWasmImport_release(table);
        JovWasmInstance_release(instance);
    }
    JovWasm_release(wasm);
    return 0;
}
