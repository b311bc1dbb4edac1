/*
 * fuzz_wasmexec.cpp -- libFuzzer target of execution. An even first byte:
 * the rest is a module, instantiated with WASI (no files) under a 1 MiB
 * memory limit and an interrupt after a few slices per call, and every
 * export called with zero arguments. An odd first byte: a fixed WASI module
 * (assembled by wat2wasm at start) gets the next bytes as memory contents
 * and then runs WASI calls whose pointers, lengths and descriptors come
 * from the input, with memory grown in between; every one of them must
 * answer an error number, never trap.
 */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jovwasm/jovwasm.h"

namespace {

/* One export dispatches to fifteen WASI functions by which % 15. */
const char kWasiModule[] = R"(
(module
  (import "wasi_snapshot_preview1" "args_get" (func $args_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "args_sizes_get" (func $args_sizes_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "environ_get" (func $environ_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "environ_sizes_get" (func $environ_sizes_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "clock_res_get" (func $clock_res_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "clock_time_get" (func $clock_time_get (param i32 i64 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_prestat_get" (func $fd_prestat_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_write" (func $fd_write (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_read" (func $fd_read (param i32 i32 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_seek" (func $fd_seek (param i32 i64 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_tell" (func $fd_tell (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_fdstat_get" (func $fd_fdstat_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "path_open"
    (func $path_open (param i32 i32 i32 i32 i32 i64 i64 i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "random_get" (func $random_get (param i32 i32) (result i32)))
  (import "wasi_snapshot_preview1" "fd_close" (func $fd_close (param i32) (result i32)))
  (memory 1 4)
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))
  (func (export "call") (param $which i32) (param $a i32) (param $b i32) (param $c i32) (param $d i32)
                        (param $e i64) (result i32)
    (block $path (block $random (block $close (block $fdstat (block $tell (block $seek (block $read (block $write
    (block $prestat (block $time (block $res (block $esizes (block $env (block $asizes (block $args
      (br_table $args $asizes $env $esizes $res $time $prestat $write $read $seek $tell $fdstat $close $random $path
                (i32.rem_u (local.get $which) (i32.const 15))))
      (return (call $args_get (local.get $a) (local.get $b))))
      (return (call $args_sizes_get (local.get $a) (local.get $b))))
      (return (call $environ_get (local.get $a) (local.get $b))))
      (return (call $environ_sizes_get (local.get $a) (local.get $b))))
      (return (call $clock_res_get (local.get $a) (local.get $b))))
      (return (call $clock_time_get (local.get $a) (local.get $e) (local.get $b))))
      (return (call $fd_prestat_get (local.get $a) (local.get $b))))
      (return (call $fd_write (local.get $a) (local.get $b) (local.get $c) (local.get $d))))
      (return (call $fd_read (local.get $a) (local.get $b) (local.get $c) (local.get $d))))
      (return (call $fd_seek (local.get $a) (local.get $e) (local.get $b) (local.get $c))))
      (return (call $fd_tell (local.get $a) (local.get $b))))
      (return (call $fd_fdstat_get (local.get $a) (local.get $b))))
      (return (call $fd_close (local.get $a))))
      (return (call $random_get (local.get $a) (local.get $b))))
    (call $path_open (local.get $a) (i32.const 0) (local.get $b) (local.get $c) (i32.const 0)
                     (local.get $e) (local.get $e) (i32.const 0) (local.get $d))))
)";
// Position of $write in the br_table of the module above, counted from 0; it must change whenever
// that list is reordered.
const unsigned kWrite = 7;

// The assembled module, filled once by LLVMFuzzerInitialize and only read afterwards, by each
// runWasiCalls.
std::string wasiBytes;

/* Stops a call after a few slices. */
int slicesLeft = 0;
// From a count of 8 the first seven checks answer 0 and the eighth answers 1. The count then stays
// at or below zero, so later checks keep answering 1 until slicesLeft is set again.
int countDown(void *)
{
    return --slicesLeft <= 0 ? 1 : 0;
}

// The caller owns the returned table and releases it once the instance has been made.
JovWasmImport *confinedWasi()
{
    JovWasmImport *table = JovWasmImport_create();
    JovWasmWasiRuntime_register(table);
    JovWasmWasiRuntime_setConfined(table, 1);
    return table;
}

// Reads up to four bytes and moves data and size past them. Input that runs out is filled with
// zeros: on a little-endian host the last two bytes 34 12 give 0x1234, and an empty rest gives 0,
// so a call cut short still has all its arguments.
uint32_t take32(const uint8_t *&data, size_t &size)
{
    uint32_t value = 0;
    size_t n = size < 4 ? size : 4;
    memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

// A module that does not load is simply released, since arbitrary bytes are expected to fail. The
// limit and the interrupt are set on the module before it is instantiated.
void runModule(const uint8_t *data, size_t size)
{
    JovWasm *wasm = JovWasm_create();
    if (JovWasm_load(wasm, data, size) == 0) {
        JovWasm_setMemoryLimit(wasm, 1 << 20);
        JovWasm_setInterrupt(wasm, countDown, nullptr);
        JovWasmImport *table = confinedWasi();
        // Instantiation can already run guest code, the module's start function, and the previous
        // input may have left the count at zero.
        slicesLeft = 8;
        JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0, 0);
        JovWasmImport_release(table);
        JovWasmExec *exec = JovWasmExec_create(instance, 0);
        std::vector<uint32_t> cells(2048);
        for (uint32_t i = 0; exec != nullptr && i < JovWasmInstance_getExportCount(instance); i++) {
            // Cleared for each export, so that nothing left in the cells by one call becomes an
            // argument of the next.
            std::fill(cells.begin(), cells.end(), 0);
            slicesLeft = 8;
            // The result is ignored: a trap or an interrupted call is a normal outcome for an
            // arbitrary module. What this half looks for is a crash of the host.
            JovWasmExec_call(exec, JovWasmInstance_getExportFunction(instance, i), (int)cells.size(), cells.data());
        }
        // Released in the reverse order of creation, as the exec points to its instance and the
        // instance to its module.
        JovWasmExec_release(exec);
        JovWasmInstance_release(instance);
    }
    JovWasm_release(wasm);
}

// Memory lives on from call to call within one input, so what one WASI call writes can serve as
// vectors or text for a later one. No interrupt is needed, as the fixed module has no loops.
void runWasiCalls(const uint8_t *data, size_t size)
{
    JovWasm *wasm = JovWasm_create();
    // These bytes are the harness's own, so a failed load means a broken set-up and not an
    // uninteresting input.
    if (JovWasm_load(wasm, reinterpret_cast<const unsigned char *>(wasiBytes.data()), wasiBytes.size()) != 0) {
        abort();
    }
    JovWasmImport *table = confinedWasi();
    JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0, 0);
    JovWasmImport_release(table);
    JovWasmExec *exec = JovWasmExec_create(instance, 0);
    // With their terminators the two arguments take 5 + 2 = 7 bytes, the size args_sizes_get
    // reports beside the count 2.
    const char *argv[] = {"fuzz", "x"};
    JovWasmExec_setArgs(exec, 2, argv);
    JovWasmFunction *call = JovWasmInstance_findFunction(instance, "call", nullptr);
    JovWasmFunction *grow = JovWasmInstance_findFunction(instance, "grow", nullptr);
    /* A 16-bit length, then that many first bytes of memory (vectors, paths
     * and counts to point at); then the calls, 25 bytes each. */
    size_t prefill = size >= 2 ? (size_t)(data[0] | data[1] << 8) % 4097 : 0;
    // A lone byte cannot hold the length and is dropped, which leaves no calls to make.
    data += size >= 2 ? 2 : size;
    size -= size >= 2 ? 2 : size;
    // The length is at most 4096 after the remainder, and here no more than the input left; the
    // copy thus fits in the module's first 64 KiB page. The native address is used at once, before
    // any growth could move the memory.
    prefill = prefill < size ? prefill : size;
    memcpy(JovWasmInstance_appToNative(instance, 0), data, prefill);
    data += prefill;
    size -= prefill;
    while (size > 0) {
        uint32_t which = *data++;
        size--;
        // One byte serves twice: its top bit asks for growth by the low two bits, and the whole
        // byte then picks the function. 0x87 (135) grows by 3 pages and, as 135 % 15 is 0, calls
        // args_get.
        if (which & 0x80) {
            uint32_t cells[2] = {which & 3, 0};
            // Growing past the module's maximum of 4 pages gives the guest -1 and does not trap,
            // so a failed call here is a real fault.
            if (JovWasmExec_call(exec, grow, 1, cells) != 0) {
                abort();
            }
        }
        uint32_t cells[8];
        cells[0] = which;
        // Cells 1 to 4 are the i32 parameters $a to $d; cells 5 and 6 together make the i64 $e.
        // With $which that is the 7 cells passed below.
        for (int i = 1; i <= 6; i++) {
            cells[i] = take32(data, size);
        }
        cells[7] = 0;
        // For fd_write, cells[1] is the descriptor. A 0 would only be answered with a
        // bad-descriptor error, while 1 reaches the writing loop; numbers above 2 are left alone
        // and still exercise that error.
        if (which % 15 == kWrite && (cells[1] == 2 || cells[1] == 0)) {
            cells[1] = 1; /* standard output is /dev/null, standard error is the fuzzer's */
        }
        /* A hostile pointer answers an error number; a trap is a finding. */
        if (JovWasmExec_call(exec, call, 7, cells) != 0) {
            // The number printed is the br_table position, so 8 means fd_read.
            fprintf(stderr, "WASI call %u trapped: %s\n", which % 15, JovWasmExec_getException(exec));
            abort();
        }
    }
    JovWasmExec_release(exec);
    JovWasmInstance_release(instance);
    JovWasm_release(wasm);
}

} // namespace

// libFuzzer calls this once before the first input. The module is assembled through a temporary
// directory, and a failed assembly aborts, as the odd inputs could not run without it.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* What the programs write goes nowhere. */
    int null = open("/dev/null", O_WRONLY);
    // Only descriptor 1 is redirected; standard error still carries the harness's own messages.
    dup2(null, 1);
    close(null);
    char dir[] = "/tmp/fuzz-wasmexec-XXXXXX";
    // mkdtemp writes the final name over the X's, so dir must be a writable array and is copied
    // into base only afterwards.
    if (mkdtemp(dir) == nullptr) {
        abort();
    }
    std::string base = dir;
    FILE *f = fopen((base + "/wasi.wat").c_str(), "w");
    fputs(kWasiModule, f);
    // Closing flushes the text to disk before wat2wasm, a separate process, reads it.
    fclose(f);
    std::string command = "wat2wasm " + base + "/wasi.wat -o " + base + "/wasi.wasm";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "fuzz_wasmexec: wat2wasm (Debian's wabt) is needed\n");
        abort();
    }
    f = fopen((base + "/wasi.wasm").c_str(), "rb");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Appended with its length, because a wasm binary contains zero bytes, the very first
        // among them.
        wasiBytes.append(buffer, n);
    }
    fclose(f);
    command = "rm -rf " + base;
    if (system(command.c_str()) != 0) {
        abort();
    }
    return 0;
}

// Each input builds and releases its own module, instance and exec, so one input's guest state
// does not reach the next. An empty input has no byte to choose the mode by.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        runModule(data + 1, size - 1);
    } else {
        runWasiCalls(data + 1, size - 1);
    }
    return 0;
}
