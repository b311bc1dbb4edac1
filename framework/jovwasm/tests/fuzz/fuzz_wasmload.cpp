/*
 * fuzz_wasmload.cpp -- libFuzzer target of module loading: arbitrary bytes
 * given to JovWasm_load must be refused or load, and a module that loads
 * must instantiate (or be refused) without a crash.
 */
#include <stddef.h>
#include <stdint.h>

#include "jovwasm/jovwasm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JovWasm *wasm = JovWasm_create();
    if (JovWasm_load(wasm, data, size) == 0) {
        JovWasmImport *table = JovWasmImport_create();
        JovWasmWasiRuntime_register(table);
        JovWasmWasiRuntime_setConfined(table, 1);
        JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0x4000, 0x4000);
        JovWasmImport_release(table);
        JovWasmInstance_release(instance);
    }
    JovWasm_release(wasm);
    return 0;
}
