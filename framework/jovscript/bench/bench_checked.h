/*
 * bench_checked.h -- the main of the JavaScript benchmarks: the usual
 * console report, then a non-zero exit status when any run reported an
 * error (our run gave a wrong result or failed, a peer did not run or
 * failed), so that a comparison with a missing side fails loudly instead
 * of reading as a result.
 */
#ifndef JOVSCRIPT_BENCH_CHECKED_H
#define JOVSCRIPT_BENCH_CHECKED_H

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace jsbench {

class CheckedReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed_.push_back(run.benchmark_name() + ": " + run.error_message);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /* The runs that failed, one line each, on standard error. */
    int finish() const
    {
        for (const std::string &line : failed_) {
            fprintf(stderr, "FAILED %s\n", line.c_str());
        }
        return failed_.empty() ? 0 : 1;
    }

private:
    std::vector<std::string> failed_;
};

inline int runChecked(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CheckedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.finish();
}

} // namespace jsbench

/* Defines main: runs the benchmarks; exit status 1 when any run failed. */
#define JSBENCH_CHECKED_MAIN() \
    int main(int argc, char **argv) { return jsbench::runChecked(argc, argv); }

#endif /* JOVSCRIPT_BENCH_CHECKED_H */
