/*
 * bench_jsengine.cpp -- the JavaScript layer against SpiderMonkey's own shell
 * (js102) and Node.js on the same work: a CPU-bound script (recursive fib
 * and a string/array workload) through JovJSContext_eval, and the cost of
 * 100,000 evaluations of a one-line expression (the shell runs evaluate()
 * on the same string; node the global eval of it). The peers run as child
 * processes, and their start-up is taken out: each peer iteration runs the
 * script and then an empty script through the same program, and reports the
 * difference as its manual time (ours reports the time of the evaluation
 * alone, so both sides are manual time). The printed ratios are ours
 * against node and against js102, the same engine's shell. Each run
 * of the workload gets a fresh context, as each peer run gets a fresh
 * process (the script declares globals with let and const, which a second
 * run in the same context would refuse), and its result is checked; a
 * failing run on either side fails the program (bench_ratio.h).
 */
#include "bench_ratio.h"

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "jovscript/jovscript.h"

extern char **environ;

namespace {

const char kWork[] = "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
                     "let s = 0; for (let i = 0; i < 200000; i++) { s += String(i).length; }\n"
                     "const a = []; for (let i = 0; i < 200000; i++) a.push(i * 2);\n"
                     "a.sort((x, y) => y - x); fib(30) + s + a[0];\n";

/* fib(30) + the digits of 0..199999 + the largest element. */
constexpr double kWorkResult = 832040 + 1088890 + 399998;

const char kEvalLoop[] = "for (let i = 0; i < 100000; i++) evaluate('1+1');\n";
const char kEvalLoopNode[] = "for (let i = 0; i < 100000; i++) if ((0, eval)('1+1') !== 2) process.exit(1);\n";

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/* A temporary file holding text; empty when it cannot be written. */
std::string writeTemp(const char *text, const char *suffix)
{
    std::string pattern = std::string("/tmp/jovscript-bench-XXXXXX") + suffix;
    int fd = mkstemps(pattern.data(), (int)strlen(suffix));
    if (fd < 0) {
        return "";
    }
    bool written = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
    close(fd);
    if (!written) {
        unlink(pattern.c_str());
        return "";
    }
    return pattern;
}

bool run(const char *program, const std::string &file)
{
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    pid_t pid;
    int status = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        return false;
    }
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_WorkOurs(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        JovJSRuntime *runtime = JovJSRuntime_create();
        JovJSContext *context = JovJSContext_create(runtime, nullptr);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        JovJSValue *value = JovJSContext_eval(context, kWork, -1, "work.js", 0);
        bool ok = value != nullptr && !JovJSValue_isException(value) && JovJSValue_toFloat(value) == kWorkResult;
        JovJSValue_release(value);
        state.SetIterationTime(secondsSince(start));
        state.PauseTiming();
        JovJSContext_release(context);
        JovJSRuntime_release(runtime);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("work.js failed or gave a wrong result");
            break;
        }
    }
}

void peer(benchmark::State &state, const char *program, const char *text)
{
    std::string file = writeTemp(text, ".js"), empty = writeTemp("0\n", ".js");
    if (file.empty() || empty.empty()) {
        state.SkipWithError("cannot write the peer's script");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = run(program, file);
        double work = secondsSince(start);
        start = std::chrono::steady_clock::now();
        ok = run(program, empty) && ok;
        double idle = secondsSince(start);
        if (!ok) {
            state.SkipWithError((std::string(program) + " did not run or failed").c_str());
            break;
        }
        state.SetIterationTime(work > idle ? work - idle : 0.0);
    }
    unlink(file.c_str());
    unlink(empty.c_str());
}

void BM_WorkJs102(benchmark::State &state) { peer(state, "js102", kWork); }
void BM_WorkNode(benchmark::State &state) { peer(state, "node", kWork); }
/* The start-up taken out of the peers' rows, for reference (real time). */
void BM_StartupJs102(benchmark::State &state)
{
    std::string empty = writeTemp("0\n", ".js");
    for (auto _ : state) {
        if (empty.empty() || !run("js102", empty)) {
            state.SkipWithError("js102 did not run or failed");
            break;
        }
    }
    unlink(empty.c_str());
}

void BM_Eval100kOurs(benchmark::State &state)
{
    JovJSRuntime *runtime = JovJSRuntime_create();
    JovJSContext *context = JovJSContext_create(runtime, nullptr);
    for (auto _ : state) {
        int wrong = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100000; i++) {
            JovJSValue *value = JovJSContext_eval(context, "1+1", 3, "<bench>", 0);
            wrong += JovJSValue_getTag(value) != JOVJS_KIND_INT || JovJSValue_toInt64(value) != 2;
            JovJSValue_release(value);
        }
        state.SetIterationTime(secondsSince(start));
        if (wrong != 0) {
            state.SkipWithError("1+1 failed or gave a wrong result");
            break;
        }
    }
    JovJSContext_release(context);
    JovJSRuntime_release(runtime);
}

void BM_Eval100kJs102(benchmark::State &state) { peer(state, "js102", kEvalLoop); }
void BM_Eval100kNode(benchmark::State &state) { peer(state, "node", kEvalLoopNode); }

} // namespace

/* The work and evaluation rows are medians of 7 repetitions, interleaved
 * with each other (bench_ratio.h's main asks for random interleaving): single
 * samples of either side swung by half across runs of one build on a shared
 * machine. */
BENCHMARK(BM_WorkOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorkJs102)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_WorkNode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_StartupJs102)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Eval100kOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Eval100kJs102)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Eval100kNode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);

JOVBENCH_MAIN_WITH_RATIOS({"BM_WorkOurs", "BM_WorkNode", 1.0}, {"BM_WorkOurs", "BM_WorkJs102", 1.0},
                          {"BM_Eval100kOurs", "BM_Eval100kNode", 1.0}, {"BM_Eval100kOurs", "BM_Eval100kJs102", 1.0})
