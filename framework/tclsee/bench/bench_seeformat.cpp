/*
 * bench_seeformat.cpp -- the ::see::format pretty-printer on generated
 * JavaScript of 1 MiB and 2 MiB (doubling the input should at most double
 * the time), and js-beautify (Debian python3-jsbeautifier) on the 1 MiB file
 * as the peer, run as a child process when installed.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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
        benchmark::DoNotOptimize(SeeFormat_format(text.data(), text.size()));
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
    std::string command = std::string("/usr/bin/python3 -c 'import sys, jsbeautifier; "
                                      "sys.stdout.write(jsbeautifier.beautify_file(sys.argv[1]))' ") +
                          path + " > /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("js-beautify failed");
            break;
        }
    }
    unlink(path);
}

} // namespace

BENCHMARK(BM_Format)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsBeautify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
