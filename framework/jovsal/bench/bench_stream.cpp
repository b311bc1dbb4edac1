// Reading a file from the page cache through a descriptor stream in 4 KiB,
// 64 KiB and 1 MiB requests against fread and read, and iterating the lines
// of a text file against getline. The files are made once in TMPDIR (256 MiB
// of data and 64 MiB of lines by default; JOVSAL_BENCH_STREAM_MB and
// JOVSAL_BENCH_LINES_MB change the sizes) and removed at exit.
// The printed ratios: stream reads against fread of the same request size,
// and copied lines against getline (both copy each line out). fread buffers
// a block of the file system (4 KiB here), no larger than any request, so it
// reads every request straight into the caller's buffer; the stream does so
// for requests of its cache size (64 KiB) or more and serves smaller ones
// from its cache, in fewer system calls. At 64 KiB and 1 MiB both sides thus
// make the same read calls into the caller's buffer, and the time is the
// kernel's copy out of the page cache: those ratios sit at 1 give or take
// the machine's noise. Lines fetched in place copy nothing, which getline
// cannot do, so that row has no ratio; plain read() is shown as the floor.
#include "jovsal.h"

#include "bench_ratio.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

size_t sizeFromEnv(const char *name, size_t fallbackMiB)
{
    const char *text = getenv(name);
    size_t mib = text != nullptr ? strtoull(text, nullptr, 10) : 0;
    return (mib != 0 ? mib : fallbackMiB) << 20;
}

// A file made on first use and removed when the program ends.
struct BenchFile {
    std::string path;
    size_t size = 0;
    ~BenchFile()
    {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
};

std::string tempPath(const char *stem)
{
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0) {
        close(fd);
    }
    return path;
}

void fill(const std::string &path, size_t size, bool lines)
{
    FILE *f = fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 20);
    uint32_t seed = 12345;
    size_t column = 0;
    for (char &c : block) {
        seed = seed * 1103515245u + 12345u;
        if (lines) {
            // Lines of 1 to 120 printable bytes.
            column++;
            c = column > 1 + (seed >> 16) % 120 ? '\n' : static_cast<char>(' ' + (seed >> 20) % 95);
            if (c == '\n') {
                column = 0;
            }
        } else {
            c = static_cast<char>(seed >> 24);
        }
    }
    for (size_t done = 0; done < size; done += block.size()) {
        fwrite(block.data(), 1, std::min(block.size(), size - done), f);
    }
    fclose(f);
}

const BenchFile &dataFile()
{
    static BenchFile file;
    if (file.path.empty()) {
        file.size = sizeFromEnv("JOVSAL_BENCH_STREAM_MB", 256);
        file.path = tempPath("jovsal_bench_data");
        fill(file.path, file.size, false);
    }
    return file;
}

const BenchFile &linesFile()
{
    static BenchFile file;
    if (file.path.empty()) {
        file.size = sizeFromEnv("JOVSAL_BENCH_LINES_MB", 64);
        file.path = tempPath("jovsal_bench_lines");
        fill(file.path, file.size, true);
    }
    return file;
}

void BM_JstreamRead(benchmark::State &state)
{
    const BenchFile &file = dataFile();
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        int fd = open(file.path.c_str(), O_RDONLY);
        Jstream *s = Jstream_createFd(fd, 0);
        int64_t n;
        while ((n = Jstream_read(s, buffer.data(), buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer.data());
        }
        Jstream_release(s);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void BM_Fread(benchmark::State &state)
{
    const BenchFile &file = dataFile();
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        FILE *f = fopen(file.path.c_str(), "rb");
        while (fread(buffer.data(), 1, buffer.size(), f) > 0) {
            benchmark::DoNotOptimize(buffer.data());
        }
        fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void BM_Read(benchmark::State &state)
{
    const BenchFile &file = dataFile();
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        int fd = open(file.path.c_str(), O_RDONLY);
        while (read(fd, buffer.data(), buffer.size()) > 0) {
            benchmark::DoNotOptimize(buffer.data());
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void BM_JstreamReadLine(benchmark::State &state)
{
    const BenchFile &file = linesFile();
    std::vector<char> line(4096);
    size_t count = 0;
    for (auto _ : state) {
        int fd = open(file.path.c_str(), O_RDONLY);
        Jstream *s = Jstream_createFd(fd, 0);
        while (Jstream_readLine(s, line.data(), line.size()) > 0) {
            count++;
        }
        Jstream_release(s);
        close(fd);
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

// Lines found in place in the cache, without copying.
void BM_JstreamFetchLine(benchmark::State &state)
{
    const BenchFile &file = linesFile();
    size_t count = 0;
    for (auto _ : state) {
        int fd = open(file.path.c_str(), O_RDONLY);
        Jstream *s = Jstream_createFd(fd, 0);
        int64_t n;
        while (Jstream_fetchTo(s, 4096, &n, '\n') != nullptr) {
            count++;
        }
        Jstream_release(s);
        close(fd);
    }
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

void BM_Getline(benchmark::State &state)
{
    const BenchFile &file = linesFile();
    size_t count = 0;
    char *line = nullptr;
    size_t capacity = 0;
    for (auto _ : state) {
        FILE *f = fopen(file.path.c_str(), "rb");
        while (getline(&line, &capacity, f) > 0) {
            count++;
        }
        fclose(f);
    }
    free(line);
    benchmark::DoNotOptimize(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size));
}

} // namespace

/* Each row is the median of 9 repetitions of 0.05 s, interleaved with the
 * other rows' (bench_ratio.h's main asks for random interleaving): a single
 * sample of a page-cache read swung 0.8x-1.9x against fread across runs of
 * one build on a shared machine. */
#define STREAM_ROW(row) \
    BENCHMARK(row)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.05)->ReportAggregatesOnly(true)
STREAM_ROW(BM_JstreamRead)->Arg(4096)->Arg(65536)->Arg(1 << 20);
STREAM_ROW(BM_Fread)->Arg(4096)->Arg(65536)->Arg(1 << 20);
STREAM_ROW(BM_Read)->Arg(4096)->Arg(65536)->Arg(1 << 20);
STREAM_ROW(BM_JstreamReadLine);
STREAM_ROW(BM_JstreamFetchLine);
STREAM_ROW(BM_Getline);

JOVBENCH_MAIN_WITH_RATIOS({"BM_JstreamRead", "BM_Fread", 1.0}, {"BM_JstreamReadLine", "BM_Getline", 1.0})
