/*
 * bench_wasm.cpp -- the WebAssembly layer against wabt's own wasm-interp (the
 * same interpreter, run with --run-all-exports on the same files) and Node.js
 * (a JIT, the upper bound): fib(30), CRC-32 over 8 MiB, and 1,000,000
 * imported host calls (clock_time_get) from a wasm loop against Node's WASI.
 * Modules are assembled by wat2wasm at start; the peers are child processes.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "jovwasm/jovwasm.h"

namespace {

const char kFib[] = R"(
(module
  (func $fib (param i32) (result i32)
    (if (result i32) (i32.lt_u (local.get 0) (i32.const 2)) (then (local.get 0))
      (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1))) (call $fib (i32.sub (local.get 0) (i32.const 2)))))))
  (func (export "run") (result i32) (call $fib (i32.const 30))))
)";

const char kCrc[] = R"(
(module
  (memory 129)
  (func (export "run") (result i32) (local $i i32) (local $c i32) (local $k i32)
    (local.set $c (i32.const -1))
    (block $done (loop $bytes
      (br_if $done (i32.ge_u (local.get $i) (i32.const 8388608)))
      (local.set $c (i32.xor (local.get $c) (i32.load8_u (local.get $i))))
      (local.set $k (i32.const 8))
      (loop $bits
        (local.set $c (i32.xor (i32.shr_u (local.get $c) (i32.const 1))
                               (i32.and (i32.const 0xEDB88320) (i32.sub (i32.const 0) (i32.and (local.get $c) (i32.const 1))))))
        (local.set $k (i32.sub (local.get $k) (i32.const 1)))
        (br_if $bits (local.get $k)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $bytes)))
    (i32.xor (local.get $c) (i32.const -1))))
)";

const char kClock[] = R"(
(module
  (import "wasi_snapshot_preview1" "clock_time_get" (func $time (param i32 i64 i32) (result i32)))
  (memory (export "memory") 1)
  (func (export "_start") (local $i i32)
    (loop $l
      (drop (call $time (i32.const 1) (i64.const 0) (i32.const 16)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (i32.const 1000000))))))
)";

const char kNodeWasi[] = "import { WASI } from 'node:wasi'; import fs from 'node:fs';\n"
                         "const wasi = new WASI({ version: 'preview1', args: ['bench'] });\n"
                         "const m = await WebAssembly.instantiate(fs.readFileSync(process.argv[2]), wasi.getImportObject());\n"
                         "wasi.start(m.instance);\n";

const char kNodeRun[] = "import fs from 'node:fs';\n"
                        "const m = await WebAssembly.instantiate(fs.readFileSync(process.argv[2]));\n"
                        "m.instance.exports.run();\n";

std::string assemble(const char *name, const char *text)
{
    std::string base = std::string("/tmp/jovwasm-bench-") + name;
    FILE *f = fopen((base + ".wat").c_str(), "w");
    fputs(text, f);
    fclose(f);
    std::string command = "wat2wasm " + base + ".wat -o " + base + ".wasm";
    if (system(command.c_str()) != 0) {
        return std::string();
    }
    return base + ".wasm";
}

std::string readAll(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    char buffer[65536];
    size_t n;
    while (f != nullptr && (n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, n);
    }
    if (f != nullptr) {
        fclose(f);
    }
    return out;
}

std::string writeText(const char *name, const char *text)
{
    std::string path = std::string("/tmp/jovwasm-bench-") + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text, f);
    fclose(f);
    return path;
}

void ours(benchmark::State &state, const char *name, const char *text, const char *entry)
{
    std::string file = assemble(name, text);
    std::string bytes = readAll(file);
    JovWasm *wasm = JovWasm_create();
    JovWasmImport *table = JovWasmImport_create();
    JovWasmWasiRuntime_register(table);
    if (JovWasm_load(wasm, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0x4000, 0x4000);
    JovWasmExec *exec = JovWasmExec_create(instance, 0x4000);
    JovWasmFunction *function = JovWasmInstance_findFunction(instance, entry, nullptr);
    for (auto _ : state) {
        uint32_t cells[4] = {0, 0, 0, 0};
        if (JovWasmExec_call(exec, function, 4, cells) != 0) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(cells[0]);
    }
    JovWasmExec_release(exec);
    JovWasmInstance_release(instance);
    JovWasmImport_release(table);
    JovWasm_release(wasm);
}

void peer(benchmark::State &state, const std::string &command)
{
    for (auto _ : state) {
        if (system((command + " > /dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError(("peer failed: " + command).c_str());
            break;
        }
    }
}

void BM_FibOurs(benchmark::State &state) { ours(state, "fib", kFib, "run"); }
void BM_FibWasmInterp(benchmark::State &state) { peer(state, "wasm-interp --run-all-exports " + assemble("fib", kFib)); }
void BM_FibNode(benchmark::State &state)
{
    peer(state, "node " + writeText("run.mjs", kNodeRun) + " " + assemble("fib", kFib));
}
void BM_Crc8MiBOurs(benchmark::State &state) { ours(state, "crc", kCrc, "run"); }
void BM_Crc8MiBWasmInterp(benchmark::State &state)
{
    peer(state, "wasm-interp --run-all-exports " + assemble("crc", kCrc));
}
void BM_HostCalls1MOurs(benchmark::State &state) { ours(state, "clock", kClock, "_start"); }
void BM_HostCalls1MNodeWasi(benchmark::State &state)
{
    peer(state, "node --no-warnings " + writeText("wasi.mjs", kNodeWasi) + " " + assemble("clock", kClock));
}

} // namespace

BENCHMARK(BM_FibOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FibWasmInterp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FibNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Crc8MiBOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Crc8MiBWasmInterp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HostCalls1MOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HostCalls1MNodeWasi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
