/*
 * bench_scene_swap.cpp -- frames per second of a 400 x 400 scene widget
 * whose display script clears and swaps, driven by `render` in a loop (in
 * the engine's test shell), against the same clear and swap on a GLX
 * window of the same size through libGL in a plain program. Both run on a
 * private Xvfb with llvmpipe. The goal is at least 0.9 x the raw loop.
 */
#include <benchmark/benchmark.h>

#include "xvfb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kFrames = 500;

XvfbServer &server()
{
    static XvfbServer *xvfb = new XvfbServer("1280x1024x24");
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    return *xvfb;
}

/* Runs the engine's test shell on a script; its last line of output. */
std::string runShell(const std::string &script)
{
    std::string path = "/tmp/bench_scene_swap.tcl";
    FILE *file = std::fopen(path.c_str(), "w");
    std::fputs(script.c_str(), file);
    std::fclose(file);
    std::string command = std::string(VORN_TESTSH) + " " + path + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    char line[512];
    std::string last;
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        last = line;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return last;
}

void BM_SceneWidgetRenderLoop(benchmark::State &state)
{
    if (!server().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::string script = "package require Tk\npackage require scene\n"
                         "scene .s -swapinterval 0 -displaycommand {.s clearcolor blue; .s clear; .s swapbuffers; "
                         "incr ::frames}\npack .s\nupdate\nset ::frames 0\n"
                         "set t0 [clock microseconds]\n"
                         "for {set i 0} {$i < " + std::to_string(kFrames) + "} {incr i} {\n"
                         "    .s render\n    vwait ::frames\n}\n"
                         "puts [expr {[clock microseconds] - $t0}]\nexit\n";
    for (auto _ : state) {
        double micros = std::atof(runShell(script).c_str());
        if (micros <= 0) {
            state.SkipWithError("the shell gave no time");
            return;
        }
        state.SetIterationTime(micros / 1e6);
        state.counters["fps"] = kFrames / (micros / 1e6);
    }
}
BENCHMARK(BM_SceneWidgetRenderLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

/* The peer: the same clear and swap on a GLX window through libGL, in a
 * plain program of its own (rawglx_peer). */
void BM_RawGlxClearSwap(benchmark::State &state)
{
    if (!server().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::string command = std::string(RAWGLX_PEER) + " " + std::to_string(kFrames) + " 2>/dev/null";
    for (auto _ : state) {
        std::string out;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, pipe) != nullptr) {
                out = line;
            }
            pclose(pipe);
        }
        double micros = std::atof(out.c_str());
        if (micros <= 0) {
            state.SkipWithError("the GLX peer did not draw");
            return;
        }
        state.SetIterationTime(micros / 1e6);
        state.counters["fps"] = kFrames / (micros / 1e6);
    }
}
BENCHMARK(BM_RawGlxClearSwap)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
