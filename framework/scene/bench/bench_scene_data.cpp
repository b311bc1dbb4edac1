/*
 * bench_scene_data.cpp -- the scene widget's data paths against what a
 * script user would write in Python (Debian's python3 with numpy and
 * PyOpenGL), each side on a private Xvfb with llvmpipe:
 *   - `bindattribute triangles` of a 100,000 x 3 float tensor per frame
 *     against glBufferData + glVertexAttribPointer + glDrawArrays of the
 *     same numpy array (goal: at least as fast);
 *   - `texture configure -image` of a 1024 x 1024 Tk photo per frame
 *     against glTexSubImage2D of the same pixels from numpy (goal: within
 *     1.5 x);
 *   - 100,000 `::scene::matrix rotate` + `apply` pairs against numpy doing
 *     the same one by one (goal: faster).
 * Every peer prints its time in microseconds as its last line.
 */
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "xvfb.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Both peers of a pair loop this many times and measure() divides by the same constant, so the
// per-frame counters compare directly.
const int kFrames = 50;
const int kPairs = 100000;

// The static starts Xvfb on the first call and later calls get the same server, so the benchmarks
// in this program share one display.
XvfbServer &server()
{
    /* Stopped at exit: a server left running would keep the output open. */
    static XvfbServer xvfb("1280x1024x24");
    // The peers are child processes and inherit DISPLAY from here, so this has to run before
    // popen().
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    return xvfb;
}

/* Runs a program on a script file; the last line it prints. */
std::string run(const std::string &program, const std::string &script, const char *suffix)
{
    // The suffix keeps the Tcl and Python scripts in separate files; a later run with the same
    // suffix overwrites the file, which works because run() waits for its peer to end.
    std::string path = std::string("/tmp/bench_scene_data") + suffix;
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        // An empty result turns into 0 in measure(), which reports it as a missing time.
        return "";
    }
    std::fputs(script.c_str(), file);
    std::fclose(file);
    // The command goes through the shell, and stderr is dropped so that a peer's warnings do not
    // mix with the benchmark's own output.
    FILE *pipe = popen((program + " " + path + " 2>/dev/null").c_str(), "r");
    char line[512];
    std::string last;
    // Reads to the end of the output and keeps the last piece, so anything a library prints before
    // the time is ignored. A line over 511 characters would arrive in several pieces.
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
        last = line;
    }
    if (pipe != nullptr) {
        // pclose() waits for the peer to exit, so two peers never compete for the CPU within one
        // benchmark.
        pclose(pipe);
    }
    return last;
}

// Each iteration runs the whole script in a new process but reports the time the script measured
// itself, so interpreter start, imports and setup stay out of the result. The count must equal the
// loop count written into the script, or the counter is wrong.
void measure(benchmark::State &state, const std::string &program, const std::string &script, const char *suffix,
             int count, const char *counter)
{
    if (!server().ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        double micros = std::atof(run(program, script, suffix).c_str());
        // atof() gives 0 for empty or non-numeric text, so a peer that failed before printing its
        // time ends the benchmark with an error rather than a zero time.
        if (micros <= 0) {
            state.SkipWithError("the peer gave no time");
            return;
        }
        // The library wants seconds: 2,500,000 microseconds become 2.5 s, and over 50 frames the
        // counter shows 50,000. The counter is overwritten per iteration, so it holds the last
        // run's value.
        state.SetIterationTime(micros / 1e6);
        state.counters[counter] = micros / count;
    }
}

/* The Tcl side's widget and timing frame around a body run n times. */
std::string tclTimed(const std::string &setup, const std::string &body, int n)
{
    // The setup runs at global level while the body becomes a proc, so the body must name the
    // setup's variables with global. One call before t0 keeps first-call costs untimed, and exit
    // is needed because a Tk shell would otherwise stay in its event loop.
    return "package require Tk\npackage require scene\nscene .s -width 400 -height 400\npack .s\nupdate\n" +
           setup + "\nproc body {} {\n" + body + "\n}\nbody\nset t0 [clock microseconds]\n" +
           "for {set i 0} {$i < " + std::to_string(n) + "} {incr i} body\n" +
           "puts [expr {[clock microseconds] - $t0}]\nexit\n";
}

/* The Python side's GLX context of the same size (a pbuffer). */
const char kPythonContext[] =
    "import ctypes, ctypes.util, time\nimport numpy as np\nfrom OpenGL import GL, GLX\n"
    "x = ctypes.CDLL(ctypes.util.find_library('X11'))\nx.XOpenDisplay.restype = ctypes.c_void_p\n"
    "d = x.XOpenDisplay(None)\n"
    "attrs = (ctypes.c_int * 11)(GLX.GLX_DRAWABLE_TYPE, GLX.GLX_PBUFFER_BIT, GLX.GLX_RENDER_TYPE,"
    " GLX.GLX_RGBA_BIT, GLX.GLX_RED_SIZE, 8, GLX.GLX_GREEN_SIZE, 8, GLX.GLX_BLUE_SIZE, 8, 0)\n"
    "n = ctypes.c_int(0)\ndp = ctypes.cast(d, ctypes.POINTER(GLX.Display))\n"
    "configs = GLX.glXChooseFBConfig(dp, 0, attrs, ctypes.byref(n))\n"
    "ctx = GLX.glXCreateNewContext(dp, configs[0], GLX.GLX_RGBA_TYPE, None, True)\n"
    "pb = GLX.glXCreatePbuffer(dp, configs[0], (ctypes.c_int * 5)(GLX.GLX_PBUFFER_WIDTH, 400,"
    " GLX.GLX_PBUFFER_HEIGHT, 400, 0))\nGLX.glXMakeContextCurrent(dp, pb, pb, ctx)\n";

// This needs the widget .s, so it belongs in the setup that tclTimed() places after the widget's
// creation. The input's name, position, is the one bindattribute refers to.
const char kShaders[] = "set p [.s program create -vertex {DECL_IN vec3 position; void main() { gl_Position = "
                        "vec4(position, 1.0); }} -fragment {void main() { FRAGMENTOUTPUT = vec4(1.0); }}]\n"
                        ".s program use $p\n";

void BM_SceneBindAttribute(benchmark::State &state)
{
    // The points walk a 200 x 200 grid: k = 201 gives (-0.99, -0.99, 0), and y starts over after
    // 40,000 points. Three neighbours mostly share a row and form a triangle without area, so the
    // frame's cost is mainly data transfer, not filling pixels.
    std::string setup = std::string(kShaders) +
                        "set rows {}\nfor {set k 0} {$k < 100000} {incr k} { lappend rows [list [expr {($k % 200) "
                        "/ 100.0 - 1}] [expr {($k / 200 % 200) / 100.0 - 1}] 0] }\n";
    measure(state, VORN_TESTSH, tclTimed(setup, "global rows; .s bindattribute triangles position $rows; .s finish",
                                         kFrames),
            ".tcl", kFrames, "us_per_frame");
}
// Manual time makes the library use SetIterationTime(). The iteration count is fixed because one
// iteration is a complete peer process with its own 50-frame loop.
BENCHMARK(BM_SceneBindAttribute)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_PyOpenGLBufferDraw(benchmark::State &state)
{
    // Builds the same grid as the Tcl side, converted to float32 before the clock starts, so a
    // frame uploads 1,200,000 bytes without conversion. The None pointer means offset 0 in the
    // bound buffer. The doubled backslash leaves a newline escape for Python, which puts #version
    // on a line of its own.
    std::string script = std::string(kPythonContext) +
        "from OpenGL.GL import shaders\n"
        "vs = shaders.compileShader('#version 130\\nin vec3 position; void main() { gl_Position = vec4(position, 1.0); }', GL.GL_VERTEX_SHADER)\n"
        "fs = shaders.compileShader('#version 130\\nout vec4 c; void main() { c = vec4(1.0); }', GL.GL_FRAGMENT_SHADER)\n"
        "prog = shaders.compileProgram(vs, fs)\nGL.glUseProgram(prog)\nloc = GL.glGetAttribLocation(prog, 'position')\n"
        "k = np.arange(100000)\n"
        "data = np.stack([(k % 200) / 100.0 - 1, (k // 200 % 200) / 100.0 - 1, np.zeros(100000)], 1).astype(np.float32)\n"
        "vao = GL.glGenVertexArrays(1)\nGL.glBindVertexArray(vao)\nbuf = GL.glGenBuffers(1)\n"
        "def frame():\n"
        "    GL.glBindBuffer(GL.GL_ARRAY_BUFFER, buf)\n"
        "    GL.glBufferData(GL.GL_ARRAY_BUFFER, data.nbytes, data, GL.GL_STATIC_DRAW)\n"
        "    GL.glEnableVertexAttribArray(loc)\n"
        "    GL.glVertexAttribPointer(loc, 3, GL.GL_FLOAT, False, 0, None)\n"
        "    GL.glDrawArrays(GL.GL_TRIANGLES, 0, 100000)\n"
        "    GL.glDisableVertexAttribArray(loc)\n    GL.glFinish()\n"
        "frame()\nt0 = time.perf_counter()\nfor i in range(" + std::to_string(kFrames) + "): frame()\n"
        "print((time.perf_counter() - t0) * 1e6)\n";
    measure(state, "/usr/bin/python3", script, ".py", kFrames, "us_per_frame");
}
BENCHMARK(BM_PyOpenGLBufferDraw)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_SceneTextureFromPhoto(benchmark::State &state)
{
    // The photo's colour and size match the numpy pixels of the peer. The texture is created once
    // here, so the timed body only replaces its image.
    std::string setup = "image create photo src -width 1024 -height 1024\nsrc put {{#336699}} -to 0 0 1024 1024\n"
                        "set t [.s texture create -width 1024 -height 1024]\n";
    measure(state, VORN_TESTSH, tclTimed(setup, "global t; .s texture configure $t -image src; .s finish", kFrames),
            ".tcl", kFrames, "us_per_frame");
}
BENCHMARK(BM_SceneTextureFromPhoto)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_PyOpenGLTexSubImage(benchmark::State &state)
{
    // glTexImage2D with None allocates the storage once; each frame then replaces all 4,194,304
    // bytes, and glFinish keeps the transfer inside the measured time.
    std::string script = std::string(kPythonContext) +
        "pixels = np.zeros((1024, 1024, 4), np.uint8)\npixels[...] = (0x33, 0x66, 0x99, 255)\n"
        "tex = GL.glGenTextures(1)\nGL.glBindTexture(GL.GL_TEXTURE_2D, tex)\n"
        "GL.glTexImage2D(GL.GL_TEXTURE_2D, 0, GL.GL_RGBA, 1024, 1024, 0, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, None)\n"
        "def frame():\n"
        "    GL.glTexSubImage2D(GL.GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL.GL_RGBA, GL.GL_UNSIGNED_BYTE, pixels)\n"
        "    GL.glFinish()\n"
        "frame()\nt0 = time.perf_counter()\nfor i in range(" + std::to_string(kFrames) + "): frame()\n"
        "print((time.perf_counter() - t0) * 1e6)\n";
    measure(state, "/usr/bin/python3", script, ".py", kFrames, "us_per_frame");
}
BENCHMARK(BM_PyOpenGLTexSubImage)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_SceneMatrixRotateApply(benchmark::State &state)
{
    // No widget is involved, so the script is written out instead of going through tclTimed(). The
    // loop sits in a proc, which Tcl compiles to bytecode, and run 10 gets that done before the
    // clock starts. measure() still asks for the X server.
    std::string script = "package require scene\nset I [::scene::matrix identity]\nset v {1 2 3}\n"
                         "proc run {n} { global I v; for {set i 0} {$i < $n} {incr i} {\n"
                         "    ::scene::matrix apply [::scene::matrix rotate $I $i {0 0 1}] $v } }\nrun 10\n"
                         "set t0 [clock microseconds]\nrun " + std::to_string(kPairs) + "\n"
                         "puts [expr {[clock microseconds] - $t0}]\nexit\n";
    measure(state, VORN_TESTSH, script, ".tcl", kPairs, "us_per_pair");
}
BENCHMARK(BM_SceneMatrixRotateApply)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_NumpyRotateApply(benchmark::State &state)
{
    // rotate() builds the matrix from the axis-angle formula c*I + s*K + (1-c)*u*u^T. At i = 90
    // about z, c is 0 and s is 1, so (1, 2, 3) becomes (-2, 1, 3). The vector carries w = 1 for
    // the 4 x 4 product, and [:3] drops it again.
    std::string script =
        "import time\nimport numpy as np\nI = np.eye(4, dtype=np.float32)\nv = np.array([1, 2, 3, 1], np.float32)\n"
        "def rotate(m, degrees, axis):\n"
        "    a = np.radians(degrees); c, s = np.cos(a), np.sin(a)\n"
        "    u = np.asarray(axis, np.float32); u = u / np.linalg.norm(u)\n"
        "    k = np.array([[0, -u[2], u[1]], [u[2], 0, -u[0]], [-u[1], u[0], 0]], np.float32)\n"
        "    r = np.eye(4, dtype=np.float32); r[:3, :3] = c * np.eye(3) + s * k + (1 - c) * np.outer(u, u)\n"
        "    return m @ r\n"
        "t0 = time.perf_counter()\nfor i in range(" + std::to_string(kPairs) + "): (rotate(I, i, (0, 0, 1)) @ v)[:3]\n"
        "print((time.perf_counter() - t0) * 1e6)\n";
    measure(state, "/usr/bin/python3", script, ".py", kPairs, "us_per_pair");
}
BENCHMARK(BM_NumpyRotateApply)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

} // namespace

// Each entry pairs a scene benchmark with its peer and the limit from the goals above. The names
// are plain strings, so renaming a benchmark function means changing its entry here too.
JOVBENCH_MAIN_WITH_RATIOS({"BM_SceneBindAttribute", "BM_PyOpenGLBufferDraw", 1.0},
                          {"BM_SceneTextureFromPhoto", "BM_PyOpenGLTexSubImage", 1.5},
                          {"BM_SceneMatrixRotateApply", "BM_NumpyRotateApply", 1.0})
