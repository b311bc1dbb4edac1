/*
 * bench_digest_file.cpp -- the digest of a 1 GB file in a script
 * (`::jov::digest append` over 1 MiB reads of a binary channel) against
 * `openssl dgst`, for SHA-256, SHA-512 and MD5. Each iteration runs both on
 * the same file, back to back, and checks that they print the same digest;
 * the report closes with the median of the iterations' wall-time ratios
 * (each pair shares the machine's load of its moment). The file is made
 * once, read once untimed so both sides find it in the page cache, and goes
 * with the run.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr size_t FILE_BYTES = size_t(1) << 30;

struct Work {
    std::string dir;    /* the temporary directory */
    std::string data;   /* the 1 GB file */
    std::string script; /* the digest script */
};

bool workMade = false;

const char SCRIPT[] = "package require jov\n"
                      "lassign $argv path algorithm\n"
                      "set f [open $path rb]\n"
                      "fconfigure $f -buffersize 1048576\n"
                      "set h [::jov::digest create $algorithm]\n"
                      "while {![eof $f]} {::jov::digest append $h [read $f 1048576]}\n"
                      "close $f\n"
                      "puts [::jov::digest close $h -format hexadecimal]\n";

const Work &work()
{
    static Work made = [] {
        Work w;
        char pattern[] = "/tmp/vorn-bench-digest-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            perror("mkdtemp");
            return w;
        }
        workMade = true;
        w.dir = pattern;
        w.data = w.dir + "/data.bin";
        w.script = w.dir + "/digest.tcl";
        FILE *script = fopen(w.script.c_str(), "wb");
        FILE *data = fopen(w.data.c_str(), "wb");
        if (script == nullptr || data == nullptr) {
            if (script != nullptr) fclose(script);
            if (data != nullptr) fclose(data);
            w.data.clear();
            return w;
        }
        fputs(SCRIPT, script);
        fclose(script);
        /* Random 1 MiB blocks, each a little different: the digests do not
         * care about the content, only that it is not all zeros. */
        std::mt19937_64 random(20261218);
        std::vector<uint64_t> block((1 << 20) / 8);
        for (uint64_t &word : block) word = random();
        for (size_t done = 0; done < FILE_BYTES; done += block.size() * 8) {
            block[done / (1 << 20) % block.size()] ^= random();
            fwrite(block.data(), 8, block.size(), data);
        }
        if (fclose(data) != 0) {
            w.data.clear();
        }
        return w;
    }();
    return made;
}

/* Runs a program with its output into a file; the wall time in seconds, or
 * a negative time when it failed. */
double run(std::vector<std::string> words, const std::string &output)
{
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
}

/* The hexadecimal digest in a program's output: the last word of its first
 * line ("SHA2-256(path)= hex" from openssl, the digest alone from ours). */
std::string digestIn(const std::string &path)
{
    std::string line;
    if (FILE *file = fopen(path.c_str(), "rb")) {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, file) != nullptr) line = buffer;
        fclose(file);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t space = line.rfind(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

std::map<std::string, std::vector<double>> ratios;

void digestFile(benchmark::State &state, const char *ours, const char *openssl)
{
    const Work &w = work();
    if (w.data.empty()) {
        state.SkipWithError("cannot make the file");
        return;
    }
    std::string vornOut = w.dir + "/vorn.txt", sslOut = w.dir + "/openssl.txt";
    /* Untimed: the file into the page cache. */
    if (run({"openssl", "dgst", std::string("-") + openssl, w.data}, sslOut) < 0) {
        state.SkipWithError("openssl dgst did not run");
        return;
    }
    for (auto _ : state) {
        double v = run({VORN_EXECUTABLE, w.script, w.data, ours}, vornOut);
        double o = run({"openssl", "dgst", std::string("-") + openssl, w.data}, sslOut);
        if (v < 0 || o < 0) {
            state.SkipWithError(v < 0 ? "the script failed" : "openssl dgst failed");
            return;
        }
        if (digestIn(vornOut) != digestIn(sslOut)) {
            state.SkipWithError("the digests differ");
            return;
        }
        state.SetIterationTime(v);
        ratios[ours].push_back(v / o);
    }
}

BENCHMARK_CAPTURE(digestFile, sha256, "sha256", "sha256")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(digestFile, sha512, "sha512", "sha512")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(digestFile, md5, "md5", "md5")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (workMade && !work().dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(work().dir, ignored);
    }
    /* Every benchmark that ran must have left its ratios: one that stopped
     * with an error has none, and then the comparison did not happen. */
    int status = ratios.size() == ran && ran > 0 ? 0 : 1;
    printf("\n");
    for (auto &[name, list] : ratios) {
        std::sort(list.begin(), list.end());
        double median = list[list.size() / 2];
        std::string row = "digest_file_1GB/" + name + " (median)";
        printf("ratio %-48s %6.2fx %-40s goal <= %.2fx%s\n", row.c_str(), median, "openssl dgst", 1.0,
               median <= 1.0 ? "" : "  (over)");
    }
    if (status != 0) printf("a comparison did not run\n");
    fflush(stdout);
    return status;
}
