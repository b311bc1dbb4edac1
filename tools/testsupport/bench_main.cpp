/*
 * bench_main.cpp -- the main of the benchmark programs that have none of
 * their own (the library vorn_bench_main, in place of Google Benchmark's):
 * the usual console report, and a run that reported an error (no X
 * display, a peer that could not run, a wrong result) makes the program
 * exit with status 1, so a benchmark that did not measure never reads as a
 * success. It is bench_ratio.h's main without pairs.
 */
#include "bench_ratio.h"

int main(int argc, char **argv)
{
    return jovbench::runWithRatios(argc, argv, {});
}
