/*
 * bench_jsengine.cpp -- the JavaScript layer against SpiderMonkey's own shell
 * (js102) and Node.js on the same work: a CPU-bound script (recursive fib
 * and a string/array workload) through JovJSContext_eval, and the cost of
 * 100,000 evaluations of a one-line expression (the shell runs evaluate()
 * on the same string). The peers run as child processes; their start-up is
 * measured separately (an empty script) so it can be subtracted.
 */
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "jovscript/jovscript.h"

extern char **environ;

namespace {

const char kWork[] = "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
                     "let s = 0; for (let i = 0; i < 200000; i++) { s += String(i).length; }\n"
                     "const a = []; for (let i = 0; i < 200000; i++) a.push(i * 2);\n"
                     "a.sort((x, y) => y - x); fib(30) + s + a[0];\n";

const char kEvalLoop[] = "for (let i = 0; i < 100000; i++) evaluate('1+1');\n";

std::string writeTemp(const char *text, const char *suffix)
{
    std::string pattern = std::string("/tmp/jovscript-bench-XXXXXX") + suffix;
    int fd = mkstemps(pattern.data(), (int)strlen(suffix));
    if (fd >= 0) {
        if (write(fd, text, strlen(text)) < 0) {
            perror("write");
        }
        close(fd);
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
    JovJSRuntime *runtime = JovJSRuntime_create();
    JovJSContext *context = JovJSContext_create(runtime, nullptr);
    for (auto _ : state) {
        JovJSValue *value = JovJSContext_eval(context, kWork, -1, "work.js", 0);
        benchmark::DoNotOptimize(JovJSValue_toFloat(value));
        JovJSValue_release(value);
    }
    JovJSContext_release(context);
    JovJSRuntime_release(runtime);
}

void peer(benchmark::State &state, const char *program, const char *text)
{
    std::string file = writeTemp(text, ".js");
    for (auto _ : state) {
        if (!run(program, file)) {
            state.SkipWithError("peer failed");
            break;
        }
    }
    unlink(file.c_str());
}

void BM_WorkJs102(benchmark::State &state) { peer(state, "js102", kWork); }
void BM_WorkNode(benchmark::State &state) { peer(state, "node", kWork); }
void BM_StartupJs102(benchmark::State &state) { peer(state, "js102", "0\n"); }

void BM_Eval100kOurs(benchmark::State &state)
{
    JovJSRuntime *runtime = JovJSRuntime_create();
    JovJSContext *context = JovJSContext_create(runtime, nullptr);
    for (auto _ : state) {
        for (int i = 0; i < 100000; i++) {
            JovJSValue_release(JovJSContext_eval(context, "1+1", 3, "<bench>", 0));
        }
    }
    JovJSContext_release(context);
    JovJSRuntime_release(runtime);
}

void BM_Eval100kJs102(benchmark::State &state) { peer(state, "js102", kEvalLoop); }

} // namespace

BENCHMARK(BM_WorkOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WorkJs102)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WorkNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StartupJs102)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Eval100kOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Eval100kJs102)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
