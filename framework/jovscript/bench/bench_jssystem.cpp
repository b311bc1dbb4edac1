/*
 * bench_jssystem.cpp -- the std module against Node.js on the same data:
 * reading a 1,000,000-line file with FILE getline against Node's readline
 * over a read stream, and 1,000,000 std.sprintf("%d:%s:%.3f", ...) against
 * util.format with the same values (Node has no %.3f: its third value is
 * toFixed(3), the same text). Node runs as a child process; its start-up is
 * taken out: each node iteration runs the script and then an empty script,
 * and reports the difference of their wall times as its manual time (ours
 * reports the time of the module's evaluation, so both sides are manual
 * time and the printed ratio compares the work alone). Node's CPU time,
 * less the empty script's, is reported beside as a counter.
 * Both sides check their results; a failing run fails the program
 * (bench_ratio.h).
 */
#include "bench_ratio.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "jovscript/jovscript.h"

extern char **environ;

namespace {

constexpr int kLines = 1000000;

/* The shared input: 1,000,000 lines of about 40 bytes, made once. */
const std::string &linesFile()
{
    static std::string path = [] {
        std::string p = "/tmp/jovscript-bench-lines-" + std::to_string(getpid()) + ".txt";
        FILE *f = fopen(p.c_str(), "w");
        for (int i = 0; f != nullptr && i < kLines; i++) {
            fprintf(f, "%07d the quick brown fox %d jumps\n", i, i * 7);
        }
        if (f != nullptr) {
            fclose(f);
        }
        atexit([] { unlink(linesFile().c_str()); });
        return p;
    }();
    return path;
}

/* A temporary script holding text; empty when it cannot be written. */
std::string writeTemp(const std::string &text)
{
    std::string pattern = "/tmp/jovscript-bench-XXXXXX.js";
    int fd = mkstemps(pattern.data(), 3);
    if (fd < 0) {
        return "";
    }
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!written) {
        unlink(pattern.c_str());
        return "";
    }
    return pattern;
}

/* Runs node on the script (a non-zero exit is a failure); adds the
 * child's CPU time to *cpu (seconds). */
bool runNode(const std::string &file, double *cpu)
{
    char *argv[] = {const_cast<char *>("node"), const_cast<char *>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    pid_t pid;
    int status = posix_spawnp(&pid, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        return false;
    }
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    *cpu += (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
            (double)usage.ru_stime.tv_usec / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void node(benchmark::State &state, const std::string &script)
{
    std::string file = writeTemp(script);
    if (file.empty()) {
        state.SkipWithError("cannot write node's script");
        return;
    }
    std::string empty = writeTemp("0\n");
    double cpu = 0, idleCpu = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = runNode(file, &cpu);
        double work = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        ok = !empty.empty() && runNode(empty, &idleCpu) && ok;
        double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("node did not run or failed");
            break;
        }
        state.SetIterationTime(work > idle ? work - idle : 0.0);
    }
    /* The child's own CPU time per run less its start-up's (the CPU column
     * is the parent's). */
    state.counters["node_cpu_ms"] = benchmark::Counter((cpu - idleCpu) * 1000 / (double)state.iterations());
    unlink(file.c_str());
    if (!empty.empty()) {
        unlink(empty.c_str());
    }
}

/* Runs the module text in a context with the "system" feature; the module
 * sets globalThis.result, which must equal expected. */
void ours(benchmark::State &state, const std::string &module, const char *expected)
{
    JovJSRuntime *runtime = JovJSRuntime_create();
    JovJSContext *context = JovJSContext_create(runtime, nullptr);
    JovJSContext_register(context, "system");
    for (auto _ : state) {
        /* A result left by the run before must not pass for this one's. */
        JovJSValue_release(JovJSContext_eval(context, "globalThis.result = undefined", -1, "reset.js", 0));
        auto start = std::chrono::steady_clock::now();
        JovJSValue *run = JovJSContext_eval(context, module.c_str(), -1, "bench.js", 1);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bool threw = run == nullptr || JovJSValue_isException(run);
        JovJSValue_release(run);
        if (threw) {
            state.SkipWithError("bench.js failed");
            break;
        }
        JovJSValue *result = JovJSContext_eval(context, "String(globalThis.result)", -1, "check.js", 0);
        size_t length = 0;
        const char *text = JovJSValue_toString(result, &length);
        bool ok = text != nullptr && std::string(text, length) == expected;
        JovJSValue_release(result);
        if (!ok) {
            state.SkipWithError("wrong result");
            break;
        }
    }
    JovJSContext_release(context);
    JovJSRuntime_release(runtime);
}

void BM_GetlineOurs(benchmark::State &state)
{
    ours(state,
         "import * as std from 'std';\n"
         "const f = std.open('" + linesFile() + "', 'r'); let n = 0, bytes = 0, l;\n"
         "while ((l = f.getline()) !== null) { n++; bytes += l.length; }\n"
         "f.close(); globalThis.result = n;\n",
         "1000000");
}

void BM_GetlineNode(benchmark::State &state)
{
    node(state, "const fs = require('fs'), readline = require('readline');\n"
                "const rl = readline.createInterface({input: fs.createReadStream('" + linesFile() +
                    "'), crlfDelay: Infinity});\n"
                "let n = 0, bytes = 0;\n"
                "rl.on('line', (l) => { n++; bytes += l.length; });\n"
                "rl.on('close', () => { if (n !== 1000000) process.exit(1); });\n");
}

void BM_SprintfOurs(benchmark::State &state)
{
    ours(state,
         "import * as std from 'std';\n"
         "let s = '', total = 0;\n"
         "for (let i = 0; i < 1000000; i++) { s = std.sprintf('%d:%s:%.3f', i, 'abc', i / 7); total += s.length; }\n"
         "globalThis.result = s;\n",
         "999999:abc:142857.000");
}

void BM_SprintfNode(benchmark::State &state)
{
    node(state, "const util = require('util');\n"
                "let s = '', total = 0;\n"
                "for (let i = 0; i < 1000000; i++) { s = util.format('%d:%s:%s', i, 'abc', (i / 7).toFixed(3));"
                " total += s.length; }\n"
                "if (s !== '999999:abc:142857.000') process.exit(1);\n");
}

/* The start-up taken out of node's rows, for reference (real time). */
void BM_StartupNode(benchmark::State &state)
{
    std::string empty = writeTemp("0\n");
    double cpu = 0;
    for (auto _ : state) {
        if (empty.empty() || !runNode(empty, &cpu)) {
            state.SkipWithError("node did not run or failed");
            break;
        }
    }
    state.counters["node_cpu_ms"] = benchmark::Counter(cpu * 1000 / (double)state.iterations());
    if (!empty.empty()) {
        unlink(empty.c_str());
    }
}

} // namespace

/* The compared rows are medians of 7 repetitions, interleaved with each
 * other (bench_ratio.h's main asks for random interleaving): single runs of
 * three iterations read the sprintf pair at 0.79x to 1.65x across runs of
 * one build on a shared machine. */
#define REPEATED ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true)
BENCHMARK(BM_GetlineOurs) REPEATED;
BENCHMARK(BM_GetlineNode) REPEATED;
BENCHMARK(BM_SprintfOurs) REPEATED;
BENCHMARK(BM_SprintfNode) REPEATED;
BENCHMARK(BM_StartupNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

JOVBENCH_MAIN_WITH_RATIOS({"BM_GetlineOurs", "BM_GetlineNode", 1.0}, {"BM_SprintfOurs", "BM_SprintfNode", 1.0})
