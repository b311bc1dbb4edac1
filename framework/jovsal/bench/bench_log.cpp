// The logger's costs: a call filtered out by the threshold, and whole lines
// written to a file from 1 and 8 threads, against fprintf(stderr) of the
// same line (the peer whose ratio is printed: the same text, time stamp
// and one write per line to the same file; standard error has no stdio
// buffer, so fprintf also makes one write per line, and a log line is in
// the file once its call returns). The filtered call has no peer and
// prints no ratio. Standard error goes to an unlinked temporary file, set
// up before the log first looks at it.
//
// Most of a line's time is the kernel's write to the file system, which
// drifts over seconds with the file's state and the journal: every run
// starts from an empty file (the run before may have left megabytes), and
// the line rows take the median of 15 short repetitions (0.05 s each)
// interleaved with the peer's, so that both sides sample the same spells.
#include "jovsal.h"

#include "bench_ratio.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

struct StderrToFile {
    StderrToFile()
    {
        char pattern[] = "/tmp/jovsal-benchlog-XXXXXX";
        int fd = mkstemp(pattern);
        unlink(pattern);
        dup2(fd, 2);
        close(fd);
    }
} redirect;

/* Keeps the file small: every thread truncates it now and then. */
void rewindFile()
{
    if (ftruncate(2, 0) != 0) {
        return;
    }
    lseek(2, 0, SEEK_SET);
}

void LogFiltered(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(JovLog_print(JOVLOG_DEBUG, "jovsal::bench", "value %d", i++));
    }
}
BENCHMARK(LogFiltered)->Threads(1)->Threads(8);

void LogLines(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        rewindFile();
    }
    int i = 0;
    for (auto _ : state) {
        JovLog_print(JOVLOG_INFO, "jovsal::bench", "line %d of thread %d", i++, state.thread_index());
        if ((i & 0xFFFF) == 0 && state.thread_index() == 0) {
            rewindFile();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogLines)->Threads(1)->Threads(8)->UseRealTime()->MinTime(0.05)->Repetitions(15);

void FprintfLines(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        rewindFile();
    }
    int i = 0;
    for (auto _ : state) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        fprintf(stderr, "[%10lu.%03d] %c %-23s line %d of thread %d\n", (unsigned long)now.tv_sec,
                (int)(now.tv_nsec / 1000000), 'I', "jovsal::bench", i++, state.thread_index());
        if ((i & 0xFFFF) == 0 && state.thread_index() == 0) {
            rewindFile();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FprintfLines)->Threads(1)->Threads(8)->UseRealTime()->MinTime(0.05)->Repetitions(15);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"LogLines", "FprintfLines", 1.0})
