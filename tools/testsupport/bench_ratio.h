/*
 * bench_ratio.h -- a main for benchmark programs that compare our routine
 * with a peer in the same binary: the usual console report, then one line
 * per pair of runs with the ratio ours/peer (CPU time per iteration, or real
 * time for benchmarks measured in real time) and the goal it is held to; a
 * pair naming a counter compares that counter of the two runs instead of
 * their times. Runs pair up by name: a run of the "ours" benchmark and the
 * run of the peer benchmark with the same arguments. A run that reported an
 * error (a wrong result, a peer that could not run) and a pair whose peer
 * has no run make the program exit with status 1, so that a comparison
 * with a missing side fails instead of reading as a result.
 *
 * A ratio line is the parseable form tools/run-bench collects, one word
 * per field (imvara's peer_ratio.h prints the same form):
 *
 *   ratio NAME RATIOx PEER goal <= GOALx [(over)]
 *
 * NAME is the benchmark run of ours ("name#counter" when a counter is
 * compared), PEER the run it is compared with; "(over)" ends the line of
 * a ratio above its goal.
 */
#ifndef VORN_BENCH_RATIO_H
#define VORN_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace jovbench {

/* One ratio line (the form described above). */
inline void printRatioLine(const std::string &name, double ratio, const std::string &peer, double goal)
{
    printf("ratio %-48s %6.2fx %-40s goal <= %.2fx%s\n", name.c_str(), ratio, peer.c_str(), goal,
           ratio <= goal ? "" : "  (over)");
}

struct Pair {
    const char *ours;  /* benchmark name of our routine */
    const char *peer;  /* benchmark name of the peer doing the same work */
    double goal;       /* the ratio ours/peer should stay at or below */
    const char *counter = nullptr; /* a counter compared instead of the time */
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed_.push_back(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            /* With repetitions the median stands for the benchmark; a
             * program may repeat some benchmarks and not others, and with
             * interleaving their reports come in any order. */
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            std::string name = run.benchmark_name();
            if (median) name = name.substr(0, name.size() - 7); /* "_median" */
            if (median || (run.run_type == Run::RT_Iteration && run.iterations > 0 && medians_.count(name) == 0)) {
                /* CPU time, steadier on a shared machine; real (or manual)
                 * time for the benchmarks that ask for it. */
                if (median) medians_.insert(name);
                bool wall = name.find("real_time") != std::string::npos || name.find("manual_time") != std::string::npos;
                times_[name] = wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
                for (const auto &[key, counter] : run.counters) {
                    counters_[name + "#" + key] = counter.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        /* The colour reset after the last row has no line end: without one
         * here the first ratio line would start with it, hidden from a
         * search for lines that begin with "ratio". */
        printf("\n");
        for (const Pair &pair : pairs_) {
            std::string ours = pair.ours;
            for (const auto &[name, time] : times_) {
                /* "ours" alone or "ours/arguments" */
                if (name.compare(0, ours.size(), ours) != 0 ||
                    (name.size() > ours.size() && name[ours.size()] != '/')) {
                    continue;
                }
                std::string peer = pair.peer + name.substr(ours.size());
                auto found = times_.find(peer);
                if (found == times_.end() || found->second <= 0) {
                    failed_.push_back(name + ": its peer " + peer + " did not run");
                    continue;
                }
                double ratio = time / found->second;
                std::string label = name;
                if (pair.counter != nullptr) {
                    auto mine = counters_.find(name + "#" + pair.counter);
                    auto theirs = counters_.find(peer + "#" + pair.counter);
                    if (mine == counters_.end() || theirs == counters_.end() || theirs->second <= 0) {
                        failed_.push_back(name + ": no counter " + pair.counter + " beside its peer's");
                        continue;
                    }
                    ratio = mine->second / theirs->second;
                    label = name + "#" + pair.counter;
                }
                printRatioLine(label, ratio, peer, pair.goal);
            }
        }
        fflush(stdout);
        for (const std::string &line : failed_) {
            fprintf(stderr, "FAILED %s\n", line.c_str());
        }
    }

    /* 0, or 1 when a run failed or a ratio lacked its peer. */
    int status() const { return failed_.empty() ? 0 : 1; }

private:
    std::vector<Pair> pairs_;
    std::vector<std::string> failed_;
    std::map<std::string, double> times_;
    std::map<std::string, double> counters_; /* "name#counter" */
    std::set<std::string> medians_; /* runs whose median was reported */
};

inline int runWithRatios(int argc, char **argv, std::vector<Pair> pairs)
{
    /* Repeated benchmarks run interleaved in random order, so a change of
     * the machine's load falls on both sides of a pair alike. */
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.status();
}

} // namespace jovbench

/* Defines main: runs the benchmarks and prints the ratio of each pair. */
#define JOVBENCH_MAIN_WITH_RATIOS(...)                                                             \
    int main(int argc, char **argv) { return jovbench::runWithRatios(argc, argv, {__VA_ARGS__}); }

#endif /* VORN_BENCH_RATIO_H */
