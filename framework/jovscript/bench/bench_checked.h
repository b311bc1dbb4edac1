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

#include <map>
#include <string>
#include <vector>

namespace jsbench {

/* A comparison printed after the report: ours against a peer, with the
 * ratio it should stay under. */
struct Ratio {
    const char *ours;
    const char *peer;
    double goal;
};

/* The comparisons of this program; a bench file fills it before main runs. */
inline std::vector<Ratio> &ratios()
{
    static std::vector<Ratio> list;
    return list;
}

class CheckedReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed_.push_back(run.benchmark_name() + ": " + run.error_message);
            } else if (run.iterations > 0) {
                std::string name = run.run_name.function_name;
                times_[name] = run.real_accumulated_time / (double)run.iterations;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /* The runs that failed, one line each, on standard error. */
    int finish()
    {
        for (const Ratio &r : ratios()) {
            auto ours = times_.find(r.ours), peer = times_.find(r.peer);
            if (ours == times_.end() || peer == times_.end() || peer->second <= 0) {
                failed_.push_back(std::string("ratio ") + r.ours + " / " + r.peer + ": a side did not run");
                continue;
            }
            double ratio = ours->second / peer->second;
            printf("ratio %-28s %5.2fx %-28s goal <= %.2fx%s\n", r.ours, ratio, r.peer, r.goal,
                   ratio > r.goal ? "  (over)" : "");
        }
        for (const std::string &line : failed_) {
            fprintf(stderr, "FAILED %s\n", line.c_str());
        }
        return failed_.empty() ? 0 : 1;
    }

private:
    std::vector<std::string> failed_;
    std::map<std::string, double> times_;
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
