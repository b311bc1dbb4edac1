// Shared main of the image benchmarks that run beside a peer library: each
// case is registered as "ours/<case>" and "<peer>/<case>", and after the
// normal console report the ratio of our time to each peer's is printed, one
// ratio line per pair in the form tools/testsupport/bench_ratio.h prints
// ("ratio ours/<case> 0.52x <peer>/<case> goal <= 1.00x"), which
// tools/run-bench collects; the goal is at most the peer's time. The ratio
// to our own scalar path ("scalar/<case>") is printed apart, as a note.
// Also the timing of peers that run as a Python script (PIL). A case of ours
// whose peer did not run (skipped with an error, or filtered out) makes the
// program fail, so no ratio is ever missing silently.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace peer_ratio {

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            /* With repetitions the median stands for the case; otherwise
             * the one run does. */
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median) {
                continue;
            }
            std::string name = r.run_name.str();
            size_t slash = name.find('/');
            if (slash == std::string::npos) {
                continue;
            }
            /* "<peer>/<case>" and any suffix the library adds ("/iterations:5/manual_time"). */
            std::string what = name.substr(slash + 1);
            what = what.substr(0, what.find('/'));
            std::string peer = name.substr(0, slash);
            if (r.error_occurred) {
                failed_.push_back(name);
            } else if (median || !medians_.count(what + "/" + peer)) {
                times_[what][peer] = r.GetAdjustedRealTime();
            }
            if (median) {
                medians_.insert(what + "/" + peer);
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const auto &[what, byPeer] : times_) {
            auto ours = byPeer.find("ours");
            if (ours == byPeer.end()) {
                continue;
            }
            for (const auto &[peer, t] : byPeer) {
                if (peer == "ours" || t <= 0) {
                    continue;
                }
                if (peer == "scalar") {
                    std::printf("  ours/%s vs our scalar path %.2fx\n", what.c_str(), ours->second / t);
                } else {
                    jovbench::printRatioLine("ours/" + what, ours->second / t, peer + "/" + what, 1.0);
                }
            }
            bool peerRan = false;
            for (const auto &[peer, t] : byPeer) {
                peerRan = peerRan || (peer != "ours" && peer != "scalar" && t > 0);
            }
            if (!peerRan) {
                std::printf("  %-28s has no peer time: FAILED\n", what.c_str());
                missing_ = true;
            }
        }
        for (const std::string &name : failed_) {
            std::printf("  %-28s did not run: FAILED\n", name.c_str());
        }
    }
    /* Whether a case of ours lacks a peer's time or any case failed. */
    bool incomplete() const { return missing_ || !failed_.empty(); }

private:
    std::map<std::string, std::map<std::string, double>> times_;
    std::vector<std::string> failed_;
    std::set<std::string> medians_;
    bool missing_ = false;
};

/* Runs code under Debian's python3; code starts its clock as t, and the
 * elapsed seconds it then prints are returned (-1 when it printed none). */
inline double pythonSeconds(std::string code)
{
    code += "print(time.perf_counter() - t)\n";
    std::string cmd = "/usr/bin/python3 -c \"" + code + "\"";
    FILE *p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (p) {
        if (fscanf(p, "%lf", &seconds) != 1) {
            seconds = -1;
        }
        pclose(p);
    }
    return seconds;
}

/* Each iteration's manual time is what peer() returns in seconds; a negative
 * answer stops the case with the failure message. */
template <class Peer>
void manualSeconds(benchmark::State &state, Peer peer, const char *failure)
{
    for (auto _ : state) {
        double s = peer();
        if (s < 0) {
            state.SkipWithError(failure);
            break;
        }
        state.SetIterationTime(s);
    }
}

inline int run(int argc, char **argv)
{
    /* Repetitions run interleaved in random order, as bench_ratio.h's
     * programs do, so a change of load falls on ours and the peer alike. */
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
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.incomplete() ? 1 : 0;
}

} // namespace peer_ratio

#define PEER_RATIO_MAIN()                                                                                    \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return peer_ratio::run(argc, argv);                                                                  \
    }
