/*
 * bench_seeformat.cpp -- the ::see::format pretty-printer on generated
 * JavaScript of 1 MiB and 2 MiB (doubling the input should at most double
 * the time), and js-beautify (Debian python3-jsbeautifier) on the 1 MiB file
 * as the peer, run as a child process when installed; it times its own
 * formatting (Python's start-up and import left out), and both sides report
 * that wall time as manual time for the printed ratio at 1 MiB.
 */
#include "bench_ratio.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tclsee/seeformat.h"

namespace {

std::string code(size_t bytes)
{
    std::string out;
    int i = 0;
    while (out.size() < bytes) {
        out += "function f" + std::to_string(i) + "(a,b){if(a<b){return a*b+" + std::to_string(i) +
               ";}else{for(var j=0;j<b;j++){a+=j/2;}var r=/x\\/y/g;return 'it\\'s'+a;}}\n";
        i++;
    }
    return out;
}

void BM_Format(benchmark::State &state)
{
    std::string text = code((size_t)state.range(0) << 20);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SeeFormat_format(text.data(), text.size()));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_JsBeautify(benchmark::State &state)
{
    if (system("/usr/bin/python3 -c 'import jsbeautifier' > /dev/null 2>&1") != 0) {
        state.SkipWithError("js-beautify is not installed (python3-jsbeautifier)");
        return;
    }
    char path[] = "/tmp/seeformat-bench-XXXXXX.js";
    int fd = mkstemps(path, 3);
    std::string text = code((size_t)1 << 20);
    if (write(fd, text.data(), text.size()) < 0) {
        perror("write");
    }
    close(fd);
    std::string command = std::string("/usr/bin/python3 -c 'import sys, time, jsbeautifier; "
                                      "t = time.perf_counter(); out = jsbeautifier.beautify_file(sys.argv[1]); "
                                      "print(time.perf_counter() - t)' ") +
                          path;
    for (auto _ : state) {
        double seconds = -1;
        FILE *p = popen(command.c_str(), "r");
        if (p != nullptr) {
            if (fscanf(p, "%lf", &seconds) != 1)
                seconds = -1;
            if (pclose(p) != 0)
                seconds = -1;
        }
        if (seconds < 0) {
            state.SkipWithError("js-beautify failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    unlink(path);
}

} // namespace

BENCHMARK(BM_Format)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JsBeautify)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

JOVBENCH_MAIN_WITH_RATIOS({"BM_Format/1", "BM_JsBeautify/1", 1.0})
