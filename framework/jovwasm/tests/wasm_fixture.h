/*
 * wasm_fixture.h -- what the layer's GoogleTest programs share: WebAssembly
 * text assembled by wabt's wat2wasm at test time, a module loaded and
 * instantiated from it, a call of an export with 32-bit cells, and the
 * process's resident memory. Header-only; for tests alone.
 */
#ifndef JOVWASM_TESTS_WASM_FIXTURE_H
#define JOVWASM_TESTS_WASM_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "jovwasm/jovwasm.h"

namespace wasmfixture {

/* What the process writes to descriptor fd (1 or 2) while fn runs. */
inline std::string captureDescriptor(int fd, const std::function<void()> &fn)
{
    char path[] = "/tmp/jovwasm-capture-XXXXXX";
    int file = mkstemp(path);
    fflush(fd == 1 ? stdout : stderr);
    int saved = dup(fd);
    dup2(file, fd);
    fn();
    fflush(fd == 1 ? stdout : stderr);
    dup2(saved, fd);
    close(saved);
    std::string out;
    lseek(file, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(file, buffer, sizeof buffer)) > 0) {
        out.append(buffer, (size_t)n);
    }
    close(file);
    unlink(path);
    return out;
}

/* The module's bytes, or empty when wat2wasm refuses the text. */
inline std::string assemble(const std::string &text)
{
    char dir[] = "/tmp/jovwasm-fixture-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return std::string();
    }
    std::string base = dir;
    FILE *f = fopen((base + "/m.wat").c_str(), "w");
    if (f == nullptr) {
        return std::string();
    }
    fputs(text.c_str(), f);
    fclose(f);
    std::string command = "wat2wasm " + base + "/m.wat -o " + base + "/m.wasm";
    std::string bytes;
    if (system(command.c_str()) == 0) {
        if (FILE *in = fopen((base + "/m.wasm").c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
                bytes.append(buffer, n);
            }
            fclose(in);
        }
    }
    std::string cleanup = "rm -rf " + base;
    if (system(cleanup.c_str()) != 0) {
        bytes.clear();
    }
    return bytes;
}

/* A loaded module of the text, or null. */
inline JovWasm *load(const std::string &text)
{
    std::string bytes = assemble(text);
    JovWasm *wasm = JovWasm_create();
    if (bytes.empty() ||
        JovWasm_load(wasm, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) != 0) {
        JovWasm_release(wasm);
        return nullptr;
    }
    return wasm;
}

/* Calls export name on exec with i32 arguments; the status, and the first
 * result cell in result. */
inline int call(JovWasmExec *exec, const char *name, std::vector<uint32_t> args, int32_t *result)
{
    JovWasmFunction *function = JovWasmInstance_findFunction(JovWasmExec_moduleInstance(exec), name, nullptr);
    if (function == nullptr) {
        return -2;
    }
    int argc = (int)args.size();
    args.resize(args.size() + 4, 0);
    int status = JovWasmExec_call(exec, function, argc, args.data());
    if (result != nullptr) {
        *result = (int32_t)args[0];
    }
    return status;
}

/* The process's resident memory in bytes (0 when unknown). */
inline uint64_t residentBytes()
{
    unsigned long long size = 0, resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%llu %llu", &size, &resident) != 2) {
            resident = 0;
        }
        fclose(f);
    }
    return resident * (uint64_t)sysconf(_SC_PAGESIZE);
}

/* Memory bounds mean nothing under a sanitizer (its quarantine keeps what
 * was freed). */
inline bool underSanitizer()
{
    return getenv("VORN_SANITIZER") != nullptr;
}

} // namespace wasmfixture

#endif /* JOVWASM_TESTS_WASM_FIXTURE_H */
