/*
 * bench_zvfs.cpp -- reading archive members through the "zvfs" filesystem
 * (Tcl channels, as scripts read them): a 20 MB deflated member against
 * `unzip -p`, and a 20 MB stored member against the same bytes in a plain
 * file, both read whole in 64 KB calls.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vorn/zvfs.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kSize = 20u << 20;

struct Fixture {
    fs::path dir;
    bool ok = false;

    Fixture()
    {
        Tcl_FindExecutable(nullptr);
        dir = fs::temp_directory_path() / ("zvfs-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        /* Text-like data that deflates about 3:1. */
        std::string data;
        data.reserve(kSize);
        uint32_t x = 12345;
        static const char *const words[] = {"archive ", "member ", "deflate ", "stored ", "vorn ", "tcl ",
                                            "channel ", "read "};
        while (data.size() < kSize) {
            x = x * 1103515245u + 12345u;
            data += words[(x >> 16) & 7];
            if (((x >> 8) & 15) == 0) {
                data += std::to_string(x) + "\n";
            }
        }
        data.resize(kSize);
        std::ofstream(dir / "big.txt", std::ios::binary).write(data.data(), std::streamsize(data.size()));
        std::string cmd = "cd '" + dir.string() + "' && zip -q deflated.zip big.txt && zip -q -0 stored.zip big.txt";
        if (system(cmd.c_str()) != 0) {
            return;
        }
        Tcl_Obj *d = Tcl_NewStringObj((dir / "deflated.zip").c_str(), -1);
        Tcl_Obj *s = Tcl_NewStringObj((dir / "stored.zip").c_str(), -1);
        Tcl_Obj *dm = Tcl_NewStringObj("/bench-deflated", -1);
        Tcl_Obj *sm = Tcl_NewStringObj("/bench-stored", -1);
        for (Tcl_Obj *o : {d, s, dm, sm}) {
            Tcl_IncrRefCount(o);
        }
        ok = vfsMountFile(nullptr, d, dm, nullptr, 0, 0) != nullptr &&
             vfsMountFile(nullptr, s, sm, nullptr, 0, 0) != nullptr;
        for (Tcl_Obj *o : {d, s, dm, sm}) {
            Tcl_DecrRefCount(o);
        }
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

/* Reads a path whole through Tcl's filesystem; the byte count. */
size_t readThroughTcl(const std::string &path)
{
    static char buffer[65536];
    Tcl_Obj *p = Tcl_NewStringObj(path.data(), int(path.size()));
    Tcl_IncrRefCount(p);
    Tcl_Channel c = Tcl_FSOpenFileChannel(nullptr, p, "r", 0);
    Tcl_DecrRefCount(p);
    if (c == nullptr) {
        return 0;
    }
    Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
    size_t total = 0;
    int n;
    while ((n = Tcl_Read(c, buffer, sizeof buffer)) > 0) {
        total += size_t(n);
    }
    Tcl_Close(nullptr, c);
    return total;
}

void report(benchmark::State &state, size_t bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ZvfsDeflatedMember(benchmark::State &state)
{
    if (!fixture().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        n = readThroughTcl("/bench-deflated/big.txt");
    }
    if (n != kSize) {
        state.SkipWithError("short read");
    }
    report(state, kSize);
}

void BM_UnzipPipe(benchmark::State &state)
{
    if (!fixture().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::string cmd = "unzip -p '" + (fixture().dir / "deflated.zip").string() + "' big.txt > /dev/null";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
    report(state, kSize);
}

void BM_ZvfsStoredMember(benchmark::State &state)
{
    if (!fixture().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        n = readThroughTcl("/bench-stored/big.txt");
    }
    if (n != kSize) {
        state.SkipWithError("short read");
    }
    report(state, kSize);
}

void BM_PlainFile(benchmark::State &state)
{
    if (!fixture().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::string path = (fixture().dir / "big.txt").string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(readThroughTcl(path));
    }
    report(state, kSize);
}

BENCHMARK(BM_ZvfsDeflatedMember)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipPipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZvfsStoredMember)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond);

} // namespace
