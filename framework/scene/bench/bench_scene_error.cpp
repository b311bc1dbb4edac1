/*
 * bench_scene_error.cpp -- 100,000 `.s error` subcommands of a scene
 * widget (make-current, glGetError, the error check, leave), in the
 * engine's test shell, against 100,000 glGetError() calls from Python with
 * PyOpenGL on a current context, the script user's alternative. Both on a
 * private Xvfb with llvmpipe; the goal is to be faster than PyOpenGL.
 */
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "xvfb.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kCalls = 100000;

XvfbServer &server()
{
    /* Stopped at exit: a server left running would keep the output open. */
    static XvfbServer xvfb("1280x1024x24");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    return xvfb;
}

/* Runs a command with a script file; the last line it prints. */
std::string run(const std::string &program, const std::string &script, const char *suffix)
{
    std::string path = std::string("/tmp/bench_scene_error") + suffix;
    FILE *file = std::fopen(path.c_str(), "w");
    std::fputs(script.c_str(), file);
    std::fclose(file);
    FILE *pipe = popen((program + " " + path + " 2>/dev/null").c_str(), "r");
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

void report(benchmark::State &state, const std::string &out)
{
    double micros = std::atof(out.c_str());
    if (micros <= 0) {
        state.SkipWithError("the peer gave no time");
        return;
    }
    state.SetIterationTime(micros / 1e6);
    state.counters["ns_per_call"] = micros * 1000.0 / kCalls;
}

void BM_SceneErrorSubcommand(benchmark::State &state)
{
    if (!server().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    std::string script = "package require Tk\npackage require scene\nscene .s\npack .s\nupdate\n"
                         "proc run {n} { for {set i 0} {$i < $n} {incr i} { .s error } }\nrun 10\n"
                         "set t0 [clock microseconds]\nrun " + std::to_string(kCalls) + "\n"
                         "puts [expr {[clock microseconds] - $t0}]\nexit\n";
    for (auto _ : state) {
        report(state, run(VORN_TESTSH, script, ".tcl"));
    }
}
BENCHMARK(BM_SceneErrorSubcommand)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_PyOpenGLGetError(benchmark::State &state)
{
    if (!server().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    /* PyOpenGL with a pbuffer context made through its GLX binding. */
    std::string script = "import ctypes, ctypes.util, time\n"
             "from OpenGL import GL, GLX\n"
             "x = ctypes.CDLL(ctypes.util.find_library('X11'))\n"
             "x.XOpenDisplay.restype = ctypes.c_void_p\n"
             "d = x.XOpenDisplay(None)\n"
             "attrs = (ctypes.c_int * 11)(GLX.GLX_DRAWABLE_TYPE, GLX.GLX_PBUFFER_BIT, GLX.GLX_RENDER_TYPE,"
             " GLX.GLX_RGBA_BIT, GLX.GLX_RED_SIZE, 8, GLX.GLX_GREEN_SIZE, 8, GLX.GLX_BLUE_SIZE, 8, 0)\n"
             "n = ctypes.c_int(0)\n"
             "dp = ctypes.cast(d, ctypes.POINTER(GLX.Display))\n"
             "configs = GLX.glXChooseFBConfig(dp, 0, attrs, ctypes.byref(n))\n"
             "ctx = GLX.glXCreateNewContext(dp, configs[0], GLX.GLX_RGBA_TYPE, None, True)\n"
             "pb = GLX.glXCreatePbuffer(dp, configs[0], (ctypes.c_int * 5)(GLX.GLX_PBUFFER_WIDTH, 16,"
             " GLX.GLX_PBUFFER_HEIGHT, 16, 0))\n"
             "GLX.glXMakeContextCurrent(dp, pb, pb, ctx)\n"
             "for i in range(10): GL.glGetError()\n"
             "t0 = time.perf_counter()\n"
             "for i in range(" + std::to_string(kCalls) + "): GL.glGetError()\n"
             "print((time.perf_counter() - t0) * 1e6)\n";
    for (auto _ : state) {
        /* Debian's python3, which python3-opengl installs into. */
        report(state, run("/usr/bin/python3", script, ".py"));
    }
}
BENCHMARK(BM_PyOpenGLGetError)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_SceneErrorSubcommand", "BM_PyOpenGLGetError", 1.0})
