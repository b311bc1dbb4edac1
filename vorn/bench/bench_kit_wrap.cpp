/*
 * bench_kit_wrap.cpp -- `vorn -applet wrap` against `zip -r -q` (Info-ZIP,
 * level 6 both) on the same generated tree: 50 MB in 2,000 files
 * (text-like files of many sizes, some incompressible ones, dot-files, empty
 * directories). Each iteration runs both, one after the other, and the
 * counters give the wall-time ratio vorn/zip, the kit size ratio and the
 * engine's peak memory beside the largest member. The report closes with
 * the median of the iterations' time ratios (each iteration times both
 * tools back to back, so a change of the machine's load hits both).
 */
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Tree {
    std::string root;      /* the directory that is wrapped */
    std::string work;      /* where the kits go */
    size_t largest = 0;
};

/* A deterministic tree: words from a small vocabulary make text that
 * compresses like source code and documents; one file in twelve is random
 * bytes. */
bool treeBuilt = false;

const Tree &tree()
{
    static Tree made = [] {
        Tree t;
        char pattern[] = "/tmp/vorn-bench-wrap-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            perror("mkdtemp");
            return t;
        }
        t.work = pattern;
        treeBuilt = true;
        t.root = t.work + "/tree";
        std::mt19937 random(20261216);
        std::vector<std::string> words;
        for (int i = 0; i < 3000; i++) {
            std::string word;
            int length = 2 + int(random() % 9);
            for (int j = 0; j < length; j++) {
                word += char('a' + random() % 26);
            }
            words.push_back(word);
        }
        mkdir(t.root.c_str(), 0755);
        const char *dirs[] = {"", "lib/", "lib/tk/", "lib/tk/images/", "src/", "src/.cache/", "doc/", ".config/"};
        for (const char *dir : dirs) {
            mkdir((t.root + "/" + dir).c_str(), 0755);
        }
        mkdir((t.root + "/empty").c_str(), 0755);
        /* 2,000 files of 100 bytes to 512 KB, most of them small, scaled
         * to 50 MB in all. */
        constexpr int FILES = 2000;
        constexpr double TOTAL = 50.0 * (1 << 20);
        std::vector<double> sizes;
        double sum = 0;
        for (int i = 0; i < FILES; i++) {
            sizes.push_back(100 * std::pow(5243.0, double(random() % 1000) / 1000.0));
            sum += sizes.back();
        }
        size_t total = 0;
        for (int i = 0; i < FILES; i++) {
            std::string name = t.root + "/" + dirs[i % 8] + (i % 17 == 0 ? ".f" : "f") + std::to_string(i);
            size_t size = size_t(sizes[size_t(i)] * TOTAL / sum);
            std::string data;
            data.reserve(size + 16);
            if (i % 12 == 11) {
                while (data.size() < size) {
                    data += char(random() & 0xff);
                }
            } else {
                while (data.size() < size) {
                    data += words[random() % words.size()];
                    data += (random() % 12 == 0) ? '\n' : ' ';
                }
            }
            FILE *file = fopen(name.c_str(), "wb");
            if (file != nullptr) {
                fwrite(data.data(), 1, data.size(), file);
                fclose(file);
            }
            total += data.size();
            if (data.size() > t.largest) {
                t.largest = data.size();
            }
        }
        return t;
    }();
    return made;
}

/* Runs a program in a directory, output discarded; the wall time in
 * seconds, the peak resident size in KiB and the CPU seconds (user and
 * system, all threads), or a negative time when it failed. */
double runIn(const std::string &dir, std::vector<std::string> words, long *maxRssKiB, double *cpu)
{
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    /* A regular file, not /dev/null: the engine then counts as having a
     * console and does not try the Tk console. */
    std::string output = dir + "/output.txt";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string cwd = "cd '" + dir + "' && exec \"$0\" \"$@\"";
    std::vector<char *> shell = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), cwd.data()};
    shell.insert(shell.end(), argv.begin(), argv.end());
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, shell.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    *maxRssKiB = usage.ru_maxrss;
    *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
}

long long fileSize(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -1;
}

/* The iterations' ratios vorn/zip and the last kit size ratio, for the
 * closing line. */
std::vector<double> timeRatios;
std::vector<double> cpuRatios;
double sizeRatio = 0;

/* One iteration wraps the tree with both tools; the time counted is the
 * two runs together, the counters split it. */
void BM_KitWrap_VornAppletWrap_vs_ZipRQ(benchmark::State &state)
{
    const Tree &t = tree();
    if (t.root.empty()) {
        state.SkipWithError("cannot make the tree");
        return;
    }
    double vornTime = 0, zipTime = 0;
    long vornRss = 0, rss = 0;
    std::string vornKit = t.work + "/vorn.zip";
    std::string zipKit = t.work + "/zip.zip";
    for (auto _ : state) {
        unlink(vornKit.c_str());
        unlink(zipKit.c_str());
        double vCpu = 0, zCpu = 0;
        double v = runIn(t.work, {VORN_EXECUTABLE, "-applet", "wrap", "tree", "vorn.zip"}, &rss, &vCpu);
        if (rss > vornRss) {
            vornRss = rss;
        }
        double z = runIn(t.root, {"zip", "-r", "-q", "../zip.zip", "."}, &rss, &zCpu);
        if (v < 0 || z < 0) {
            state.SkipWithError("a wrap failed");
            return;
        }
        vornTime += v;
        zipTime += z;
        timeRatios.push_back(v / z);
        cpuRatios.push_back(vCpu / zCpu);
    }
    state.counters["vorn_s"] = vornTime / double(state.iterations());
    state.counters["zip_s"] = zipTime / double(state.iterations());
    state.counters["time_ratio"] = vornTime / zipTime;
    sizeRatio = double(fileSize(vornKit)) / double(fileSize(zipKit));
    state.counters["size_ratio"] = sizeRatio;
    state.counters["vorn_peak_MiB"] = double(vornRss) / 1024.0;
    state.counters["largest_member_MiB"] = double(t.largest) / (1024.0 * 1024.0);
}

BENCHMARK(BM_KitWrap_VornAppletWrap_vs_ZipRQ)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    /* The console report; a run that failed fails the program. */
    jovbench::RatioReporter reporter({});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    /* The generated tree and the kits (some 100 MB) go with the run. */
    if (treeBuilt && !tree().work.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tree().work, ignored);
    }
    if (!timeRatios.empty()) {
        std::sort(timeRatios.begin(), timeRatios.end());
        double median = timeRatios[timeRatios.size() / 2];
        printf("ratio %-48s %6.2fx %-40s goal <= %.2fx%s\n", "KitWrap_VornAppletWrap/time (median)", median,
               "zip -r -q", 0.5, median <= 0.5 ? "" : "  (over)");
        /* CPU time of all threads: what the work costs whatever the
         * machine's load lets the workers run side by side. */
        std::sort(cpuRatios.begin(), cpuRatios.end());
        double cpuMedian = cpuRatios[cpuRatios.size() / 2];
        printf("ratio %-48s %6.2fx %-40s goal <= %.2fx%s\n", "KitWrap_VornAppletWrap/cpu (median)", cpuMedian,
               "zip -r -q", 1.0, cpuMedian <= 1.0 ? "" : "  (over)");
        printf("ratio %-48s %6.2fx %-40s goal <= %.2fx%s\n", "KitWrap_VornAppletWrap/size", sizeRatio,
               "zip -r -q", 1.01, sizeRatio <= 1.01 ? "" : "  (over)");
        fflush(stdout);
    }
    return reporter.status();
}
