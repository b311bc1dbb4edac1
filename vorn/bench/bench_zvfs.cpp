/*
 * bench_zvfs.cpp -- reading archive members through the "zvfs" filesystem
 * (Tcl channels, as scripts read them): a 20 MB deflated member against
 * `unzip -p`, and a 20 MB stored member against the same bytes in a plain
 * file, both read whole in 64 KB calls. And the tree of an application
 * kit's archive (20,220 entries): opening it, opening it and finding one
 * member, opening it and listing every directory (`unzip -l` as the peer).
 * The peers whose ratios are printed read the same archives with Python's
 * zipfile, timed inside the Python process (its start-up left out): the
 * members read whole in 64 KB calls, and the kit's archive opened with its
 * central directory read into the list of every entry. Those rows and ours
 * beside them report wall time per iteration (manual time); the unzip rows
 * include a process start and are shown for reference.
 */
#include "bench_ratio.h"

#include <chrono>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

/* A stored archive of 20 directories of 10 of 100 empty members, in the
 * order zip(1) lists a tree, written by Python's zipfile. */
struct Kit {
    fs::path dir;
    std::string image;

    Kit()
    {
        dir = fs::temp_directory_path() / ("zvfs-kit-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::string cmd = "cd '" + dir.string() + "' && python3 -c \""
                          "import zipfile\n"
                          "with zipfile.ZipFile('kit.zip', 'w') as z:\n"
                          "    for d in range(20):\n"
                          "        z.writestr('d%02d/' % d, b'')\n"
                          "        for s in range(10):\n"
                          "            z.writestr('d%02d/s%02d/' % (d, s), b'')\n"
                          "            for f in range(100):\n"
                          "                z.writestr('d%02d/s%02d/f%03d.tcl' % (d, s, f), b'')\n"
                          "\"";
        if (system(cmd.c_str()) == 0) {
            std::ifstream in(dir / "kit.zip", std::ios::binary);
            image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    ~Kit() { fs::remove_all(dir); }
};

Kit &kit()
{
    static Kit k;
    return k;
}

/* The kit's archive opened from its (borrowed) image, or null. */
ZvfsArchive *openKit()
{
    const std::string &image = kit().image;
    return zvfsArchiveFromBytes(reinterpret_cast<const unsigned char *>(image.data()), image.size(), nullptr, 0, 1,
                                nullptr);
}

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

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* Runs a Python script that prints the seconds of the work it timed; -1
 * when it printed none. */
double pythonSeconds(const std::string &script)
{
    std::string cmd = "/usr/bin/python3 -c \"" + script + "\"";
    FILE *p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (p != nullptr) {
        if (fscanf(p, "%lf", &seconds) != 1) {
            seconds = -1;
        }
        if (pclose(p) != 0) {
            seconds = -1;
        }
    }
    return seconds;
}

void pythonPeer(benchmark::State &state, const std::string &script, bool ready)
{
    if (!ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        double seconds = pythonSeconds(script);
        if (seconds < 0) {
            state.SkipWithError("python3 zipfile did not answer");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

/* Python reading one member whole in 64 KB calls. */
std::string pythonMember(const fs::path &archive)
{
    return "import time, zipfile\n"
           "t = time.perf_counter()\n"
           "with zipfile.ZipFile('" + archive.string() + "') as z:\n"
           "    with z.open('big.txt') as f:\n"
           "        while f.read(65536): pass\n"
           "print(time.perf_counter() - t)\n";
}

void BM_PyZipDeflatedMember(benchmark::State &state)
{
    pythonPeer(state, pythonMember(fixture().dir / "deflated.zip"), fixture().ok);
    report(state, kSize);
}

void BM_PyZipStoredMember(benchmark::State &state)
{
    pythonPeer(state, pythonMember(fixture().dir / "stored.zip"), fixture().ok);
    report(state, kSize);
}

/* Python opening the kit's archive and listing every entry. */
void BM_PyZipKitOpenListAll(benchmark::State &state)
{
    pythonPeer(state,
               "import time, zipfile\n"
               "t = time.perf_counter()\n"
               "with zipfile.ZipFile('" + (kit().dir / "kit.zip").string() + "') as z:\n"
               "    n = len(z.infolist())\n"
               "print(time.perf_counter() - t)\n",
               !kit().image.empty());
}

void BM_ZvfsDeflatedMember(benchmark::State &state)
{
    if (!fixture().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    size_t n = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        n = readThroughTcl("/bench-deflated/big.txt");
        state.SetIterationTime(secondsSince(start));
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
        auto start = std::chrono::steady_clock::now();
        n = readThroughTcl("/bench-stored/big.txt");
        state.SetIterationTime(secondsSince(start));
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

/* Opening the kit's archive: its central directory checked. */
void BM_ZvfsKitOpen(benchmark::State &state)
{
    if (kit().image.empty()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        ZvfsArchive *archive = openKit();
        benchmark::DoNotOptimize(archive);
        zvfsArchiveRelease(archive);
    }
}

/* Opening it and finding one member, as a kit's start-up finds its main
 * script. */
void BM_ZvfsKitOpenFindOne(benchmark::State &state)
{
    if (kit().image.empty()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        ZvfsArchive *archive = openKit();
        ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
        if (zvfsTreeInsert(root, "d07/s03/f042.tcl", -1, ZVFS_NODE_LOOKUP, 0) == nullptr) {
            state.SkipWithError("member not found");
        }
        zvfsArchiveRelease(archive);
    }
}

/* Opening it and listing every directory: the walk visits every node. */
void BM_ZvfsKitOpenListAll(benchmark::State &state)
{
    if (kit().image.empty()) {
        state.SkipWithError("set-up failed");
        return;
    }
    int nodes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ZvfsArchive *archive = openKit();
        nodes = 0;
        zvfsArchiveWalk(
            archive,
            [](void *count, const char *, const ZvfsNode *) {
                ++*static_cast<int *>(count);
                return 0;
            },
            &nodes);
        zvfsArchiveRelease(archive);
        state.SetIterationTime(secondsSince(start));
    }
    if (nodes != 20220) {
        state.SkipWithError("wrong node count");
    }
}

/* The peer: `unzip -l` on the same archive (a process of its own). */
void BM_UnzipListKit(benchmark::State &state)
{
    if (kit().image.empty()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::string cmd = "unzip -l '" + (kit().dir / "kit.zip").string() + "' > /dev/null";
    for (auto _ : state) {
        if (system(cmd.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
}

BENCHMARK(BM_ZvfsKitOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZvfsKitOpenFindOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZvfsKitOpenListAll)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PyZipKitOpenListAll)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_UnzipListKit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ZvfsDeflatedMember)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PyZipDeflatedMember)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_UnzipPipe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZvfsStoredMember)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PyZipStoredMember)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_ZvfsDeflatedMember", "BM_PyZipDeflatedMember", 1.0},
                          {"BM_ZvfsStoredMember", "BM_PyZipStoredMember", 1.0},
                          {"BM_ZvfsKitOpenListAll", "BM_PyZipKitOpenListAll", 1.0})
