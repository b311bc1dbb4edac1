/*
 * bench_scene_swap.cpp -- frames per second of a 400 x 400 scene widget
 * whose display script clears and swaps, driven by `render` in a loop (in
 * the engine's test shell), against the same clear and swap on a GLX
 * window of the same size through libGL in this process (linked directly:
 * the bench links none of the engine's GL layer). Both run on a
 * private Xvfb with llvmpipe. The goal is at least 0.9 x the raw loop's
 * frame rate (its frame time over ours at most 1.11).
 *
 * Both sides draw into the same buffers, in two rows:
 *   /0  colour only: the widget with -stencil 0, a GLX visual without
 *       depth or stencil;
 *   /1  the widget's default pixel format: 8 stencil bits (the 2-D context
 *       counts windings in them), which Mesa gives packed with 24 depth
 *       bits, so `clear` (colour and depth) also clears a depth-stencil
 *       buffer of the window's size; the GLX visual asks for the same.
 *
 * Each row runs eleven repetitions, interleaved (a frame costs about a
 * quarter of a millisecond, and single runs spread by 15 percent).
 */
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include "bench_ratio.h"
#include "xvfb.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kFrames = 500;

XvfbServer &server()
{
    /* Stopped at exit: a server left running would keep the output open. */
    static XvfbServer xvfb("1280x1024x24");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    return xvfb;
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
    std::string format = state.range(0) == 0 ? "-stencil 0 " : "";
    std::string script = "package require Tk\npackage require scene\n"
                         "scene .s " + format + "-swapinterval 0 -displaycommand {.s clearcolor blue; .s clear; .s swapbuffers; "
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
BENCHMARK(BM_SceneWidgetRenderLoop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Repetitions(11)->Unit(benchmark::kMillisecond);

void BM_RawGlxClearSwap(benchmark::State &state)
{
    if (!server().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    Display *display = XOpenDisplay(server().display().c_str());
    if (display == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                        None, 0, None, 0, None};
    if (state.range(0) == 1) {
        attributes[8] = GLX_DEPTH_SIZE;
        attributes[9] = 24;
        attributes[10] = GLX_STENCIL_SIZE;
        attributes[11] = 8;
    }
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr) {
        XCloseDisplay(display);
        state.SkipWithError("no GLX visual");
        return;
    }
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
    Window window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, 400, 400, 0, visual->depth,
                                  InputOutput, visual->visual, CWColormap, &wa);
    XMapWindow(display, window);
    XSync(display, False);
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    glXMakeCurrent(display, window, context);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glXSwapBuffers(display, window);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(seconds);
        state.counters["fps"] = kFrames / seconds;
    }
    glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XFree(visual);
    XCloseDisplay(display);
}
BENCHMARK(BM_RawGlxClearSwap)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Repetitions(11)->Unit(benchmark::kMillisecond);

} // namespace

/* Ratio of frame times, ours over the raw loop's: at most 1.11, that is at
 * least 0.9 x its frame rate. */
JOVBENCH_MAIN_WITH_RATIOS({"BM_SceneWidgetRenderLoop", "BM_RawGlxClearSwap", 1.11})
