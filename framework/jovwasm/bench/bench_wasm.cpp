/*
 * bench_wasm.cpp -- the WebAssembly layer against wabt's own interpreter, the
 * one the layer runs: fib(30) and CRC-32 over 256 KiB against wasm-interp (run
 * with --run-all-exports on the same files), and 1,000,000 imported host
 * calls (clock_time_get) from a wasm loop against the same interpreter
 * embedded directly (a module, an instance and one host function written
 * straight against wabt's API, as a program embedding it without our layer
 * would: the floor of what the layer adds, its WASI table, interrupt checks
 * and value conversion). Node.js (a JIT, which compiles the loop instead of
 * interpreting it, so it does less of the work) runs the same modules, its
 * fib and its WASI host calls, for how far a JIT is ahead; those rows are not
 * held to a ratio. Modules are assembled by wat2wasm at start; wasm-interp and
 * node are child processes whose start-up is taken out: node times the run
 * itself in the process (after instantiating), and each wasm-interp run is
 * followed by a run of an empty module through the same command, whose time
 * is subtracted (loading a module this small costs next to nothing beside
 * the process start). Every row reports that manual time. The host-call
 * rows of ours and of the direct embedding, both in this process, take the
 * median of fifteen runs, interleaved (with seven, the same binary read
 * 0.96x one run and 1.39x the next).
 *
 * The 1M-call loop is mostly the interpreter's own instructions around the
 * call (about a dozen per round), so a second pair isolates the host call:
 * each side runs, in one iteration, the clock loop and the same loop with the
 * call's three arguments evaluated and dropped where the call would take them
 * (its result's drop becoming the third), and reports the difference: the
 * call instruction, the host-call path and the clock read, per million.
 * Node runs both in one process, each on a WASI instance of its own. A row
 * of ours alone does the same with an import that does nothing: what the
 * interpreter spends on an import call before any host work (its value
 * vectors, call frame and callback), the floor of the pair above.
 */
#include "bench_ratio.h"

#include <chrono>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "jovwasm/jovwasm.h"
#include "wabt_peer.h"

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
  (memory 5)
  (func (export "run") (result i32) (local $i i32) (local $c i32) (local $k i32)
    (local.set $c (i32.const -1))
    (block $done (loop $bytes
      (br_if $done (i32.ge_u (local.get $i) (i32.const 262144)))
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

/* The clock loop without the call: the same instructions around it, the
 * arguments dropped instead of passed. */
const char kClockBase[] = R"(
(module
  (import "wasi_snapshot_preview1" "clock_time_get" (func $time (param i32 i64 i32) (result i32)))
  (memory (export "memory") 1)
  (func (export "_start") (local $i i32)
    (loop $l
      (drop (i32.const 1)) (drop (i64.const 0)) (drop (i32.const 16))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (i32.const 1000000))))))
)";

/* The clock loop calling an import of the same type that does nothing. */
const char kNoopCall[] = R"(
(module
  (import "env" "noop" (func $time (param i32 i64 i32) (result i32)))
  (memory (export "memory") 1)
  (func (export "_start") (local $i i32)
    (loop $l
      (drop (call $time (i32.const 1) (i64.const 0) (i32.const 16)))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $i) (i32.const 1000000))))))
)";

void noop(void *, uint64_t *cells)
{
    cells[0] = 0;
}

/* A module that does nothing: wasm-interp's start-up and loading. */
const char kEmpty[] = R"(
(module
  (func (export "run") (result i32) (i32.const 0)))
)";

/* The node scripts print the milliseconds of the run alone. */
const char kNodeWasi[] = "import { WASI } from 'node:wasi'; import fs from 'node:fs';\n"
                         "const wasi = new WASI({ version: 'preview1', args: ['bench'] });\n"
                         "const m = await WebAssembly.instantiate(fs.readFileSync(process.argv[2]), wasi.getImportObject());\n"
                         "const t = performance.now(); wasi.start(m.instance);\n"
                         "console.log(performance.now() - t);\n";

/* Both modules, each on a WASI instance of its own: the milliseconds of the
 * first's run less the second's. */
const char kNodeWasiLess[] = "import { WASI } from 'node:wasi'; import fs from 'node:fs';\n"
                             "const times = [];\n"
                             "for (const file of process.argv.slice(2)) {\n"
                             "  const wasi = new WASI({ version: 'preview1', args: ['bench'] });\n"
                             "  const m = await WebAssembly.instantiate(fs.readFileSync(file), wasi.getImportObject());\n"
                             "  const t = performance.now(); wasi.start(m.instance); times.push(performance.now() - t);\n"
                             "}\n"
                             "console.log(Math.max(0, times[0] - times[1]));\n";

const char kNodeRun[] = "import fs from 'node:fs';\n"
                        "const m = await WebAssembly.instantiate(fs.readFileSync(process.argv[2]));\n"
                        "const t = performance.now(); m.instance.exports.run();\n"
                        "console.log(performance.now() - t);\n";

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

/* An instance of a module on our layer with WASI, and the call of one of its
 * exports. */
class OurRun {
public:
    OurRun(const char *name, const char *text, const char *entry)
    {
        std::string bytes = readAll(assemble(name, text));
        wasm_ = JovWasm_create();
        table_ = JovWasmImport_create();
        JovWasmWasiRuntime_register(table_);
        JovWasmImport_register(table_, "env", "noop", noop, 1, "(iIi)i", nullptr);
        if (JovWasm_load(wasm_, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) == 0) {
            instance_ = JovWasm_instantiate(wasm_, table_, 0x4000, 0x4000);
            exec_ = JovWasmExec_create(instance_, 0x4000);
            function_ = JovWasmInstance_findFunction(instance_, entry, nullptr);
        }
    }
    ~OurRun()
    {
        JovWasmExec_release(exec_);
        JovWasmInstance_release(instance_);
        JovWasmImport_release(table_);
        JovWasm_release(wasm_);
    }
    bool ready() const { return function_ != nullptr; }
    /* The seconds of one call, or -1 when it fails. */
    double seconds()
    {
        uint32_t cells[4] = {0, 0, 0, 0};
        auto start = std::chrono::steady_clock::now();
        if (JovWasmExec_call(exec_, function_, 4, cells) != 0) {
            return -1;
        }
        benchmark::DoNotOptimize(cells[0]);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    JovWasm *wasm_ = nullptr;
    JovWasmImport *table_ = nullptr;
    JovWasmInstance *instance_ = nullptr;
    JovWasmExec *exec_ = nullptr;
    JovWasmFunction *function_ = nullptr;
};

/* The same module on wabt's interpreter without our layer (wabt_peer.h). */
class WabtRun {
public:
    WabtRun(const char *name, const char *text, const char *entry)
    {
        std::string bytes = readAll(assemble(name, text));
        peer_ = WabtPeer_create(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), entry);
    }
    ~WabtRun() { WabtPeer_release(peer_); }
    bool ready() const { return peer_ != nullptr; }
    double seconds() { return WabtPeer_run(peer_); }

private:
    WabtPeer *peer_;
};

/* Runs of one kind (ours or wabt's alone) on the module, or the first
 * module's run less the second's, both in each iteration. */
template <class Run>
void runLess(benchmark::State &state, const char *name, const char *text, const char *baseName,
             const char *baseText, const char *entry)
{
    Run run(name, text, entry);
    std::unique_ptr<Run> base(baseName != nullptr ? new Run(baseName, baseText, entry) : nullptr);
    if (!run.ready() || (base && !base->ready())) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        double seconds = run.seconds(), baseSeconds = base ? base->seconds() : 0.0;
        if (seconds < 0 || baseSeconds < 0) {
            state.SkipWithError("call failed");
            break;
        }
        state.SetIterationTime(seconds > baseSeconds ? seconds - baseSeconds : 0.0);
    }
}

double secondsOf(const std::string &command)
{
    auto start = std::chrono::steady_clock::now();
    if (system((command + " > /dev/null 2>&1").c_str()) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* wasm-interp on the module, less its run of the empty module. */
void interpPeer(benchmark::State &state, const std::string &module)
{
    const std::string command = "wasm-interp --run-all-exports ";
    const std::string empty = assemble("empty", kEmpty);
    for (auto _ : state) {
        double run = secondsOf(command + module), idle = secondsOf(command + empty);
        if (run < 0 || idle < 0) {
            state.SkipWithError(("peer failed: " + command + module).c_str());
            break;
        }
        state.SetIterationTime(run > idle ? run - idle : 0.0);
    }
}

/* A node script that prints the milliseconds of its run. */
void nodePeer(benchmark::State &state, const std::string &command)
{
    for (auto _ : state) {
        double ms = -1;
        FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
        if (p != nullptr) {
            if (fscanf(p, "%lf", &ms) != 1) {
                ms = -1;
            }
            if (pclose(p) != 0) {
                ms = -1;
            }
        }
        if (ms < 0) {
            state.SkipWithError(("peer failed: " + command).c_str());
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_FibOurs(benchmark::State &state) { runLess<OurRun>(state, "fib", kFib, nullptr, nullptr, "run"); }
void BM_FibWasmInterp(benchmark::State &state) { interpPeer(state, assemble("fib", kFib)); }
void BM_FibNode(benchmark::State &state)
{
    nodePeer(state, "node " + writeText("run.mjs", kNodeRun) + " " + assemble("fib", kFib));
}
void BM_Crc256KiBOurs(benchmark::State &state) { runLess<OurRun>(state, "crc", kCrc, nullptr, nullptr, "run"); }
void BM_Crc256KiBWasmInterp(benchmark::State &state)
{
    interpPeer(state, assemble("crc", kCrc));
}
void BM_HostCalls1MOurs(benchmark::State &state)
{
    runLess<OurRun>(state, "clock", kClock, nullptr, nullptr, "_start");
}
void BM_HostCalls1MWabt(benchmark::State &state)
{
    runLess<WabtRun>(state, "clock", kClock, nullptr, nullptr, "_start");
}
void BM_HostCalls1MNodeWasi(benchmark::State &state)
{
    nodePeer(state, "node --no-warnings " + writeText("wasi.mjs", kNodeWasi) + " " + assemble("clock", kClock));
}

void BM_HostCallCost1MOurs(benchmark::State &state)
{
    runLess<OurRun>(state, "clock", kClock, "clockbase", kClockBase, "_start");
}
void BM_HostCallCost1MWabt(benchmark::State &state)
{
    runLess<WabtRun>(state, "clock", kClock, "clockbase", kClockBase, "_start");
}
void BM_HostCallCost1MNoopImportOurs(benchmark::State &state)
{
    runLess<OurRun>(state, "noop", kNoopCall, "clockbase", kClockBase, "_start");
}
void BM_HostCallCost1MNodeWasi(benchmark::State &state)
{
    nodePeer(state, "node --no-warnings " + writeText("wasiless.mjs", kNodeWasiLess) + " " +
                        assemble("clock", kClock) + " " + assemble("clockbase", kClockBase));
}

} // namespace

/* The rows with a printed ratio are medians of repetitions interleaved
 * with each other's (bench_ratio.h's main asks for random interleaving):
 * single samples of fib and CRC read 1.06x-1.12x one run and under 1.0x the
 * next on a shared machine. Both sides of the CRC pair run the same
 * interpreter code on the same module (callgrind counts the same
 * instructions for the two, within 0.1%), so its ratio is the machine's
 * noise around 1.0: a sample of 8 MiB took 12 s to 21 s within one run,
 * and three of them read anywhere from 0.89x to 1.45x; eleven of 1 MiB
 * still read 0.72x to 0.89x. Over 256 KiB a run takes 0.35 s to 0.7 s,
 * and 25 samples of each side, finely interleaved, average the machine's
 * slow swings out of the medians (the loop per byte is the same at every
 * size, so is the ratio). */
BENCHMARK(BM_FibOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_FibWasmInterp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_FibNode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Crc256KiBOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(25);
BENCHMARK(BM_Crc256KiBWasmInterp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(25);
BENCHMARK(BM_HostCalls1MOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_HostCalls1MWabt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_HostCalls1MNodeWasi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_HostCallCost1MOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_HostCallCost1MWabt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(15);
BENCHMARK(BM_HostCallCost1MNodeWasi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_HostCallCost1MNoopImportOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

JOVBENCH_MAIN_WITH_RATIOS({"BM_FibOurs", "BM_FibWasmInterp", 1.0}, {"BM_Crc256KiBOurs", "BM_Crc256KiBWasmInterp", 1.0},
                          {"BM_HostCalls1MOurs", "BM_HostCalls1MWabt", 1.0},
                          {"BM_HostCallCost1MOurs", "BM_HostCallCost1MWabt", 1.0})
