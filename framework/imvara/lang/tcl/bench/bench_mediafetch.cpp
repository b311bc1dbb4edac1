// End-to-end camera capture through the Tcl command: a generated 1920 x 1080
// YUYV device (JOVMEDIA_FAKE_V4L2, uncapped rate) converted by the capture
// thread, published by `refresh` and copied by `fetch` into an RGBA image.
// Reports frames delivered per second (goal: at least 60).
//
// The peer is ffmpeg reading the same generated frames: the device plays a
// raw YUYV file in a loop (8 frames of the pattern the fake device draws),
// and ffmpeg reads that file in a loop and converts each frame to RGBA
// (rawvideo in, swscale to rgba, the null muxer out; one thread). No V4L2
// device can be given to ffmpeg or v4l2-ctl here (the generated device
// lives inside this process), so the file the device plays stands in for
// it. ffmpeg's start-up is taken out: each of its iterations runs it for 1
// and for 1 + kFrames frames and keeps the difference. Both sides report
// manual time per frame over kFrames frames per iteration.
#include "imvaratcl_int.h"

#include "bench_ratio.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFileFrames = 8, kFrames = 30;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The raw YUYV file both sides read, removed at exit.
struct Frames {
    std::string path;
    Frames()
    {
        char pattern[] = "/tmp/imvara-mediafetch-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) {
            return;
        }
        const size_t row = (size_t)kWidth * 2;
        std::vector<uint8_t> frame(row * kHeight);
        bool ok = true;
        for (int f = 0; f < kFileFrames && ok; f++) {
            for (size_t y = 0; y < (size_t)kHeight; y++) {
                for (size_t x = 0; x < row; x++) {
                    frame[y * row + x] = (uint8_t)(x * 3 + y * 5 + f * 17);
                }
            }
            ok = write(fd, frame.data(), frame.size()) == (ssize_t)frame.size();
        }
        close(fd);
        if (ok) {
            path = pattern;
        } else {
            unlink(pattern);
        }
    }
    ~Frames()
    {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
};

Frames &frames()
{
    static Frames f;
    return f;
}

struct Shell {
    Tcl_Interp *interp = nullptr;
    Shell()
    {
        Tcl_FindExecutable(nullptr);
        std::string device = "size=1920x1080,fps=1000,formats=YUYV,source=" + frames().path;
        setenv("JOVMEDIA_FAKE_V4L2", device.c_str(), 1);
        interp = Tcl_CreateInterp();
        if (Imvara_InitStandAlone(interp) != TCL_OK ||
            eval("set m [::imvara::media create]; ::imvara::media list $m;"
                 "set s [::imvara::media open $m];"
                 "set img [imvara create]") != TCL_OK) {
            std::fprintf(stderr, "set-up failed: %s\n", Tcl_GetStringResult(interp));
        }
    }
    ~Shell() { Tcl_DeleteInterp(interp); }
    int eval(const char *script) { return Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL); }
};

// kFrames delivered frames per iteration, as a script takes them: request
// the next frame, refresh until it is published, fetch it into the image.
void fetch1080p(benchmark::State &state)
{
    if (frames().path.empty()) {
        state.SkipWithError("the frame file could not be written");
        return;
    }
    static Shell shell;
    Tcl_Obj *step =
        Tcl_NewStringObj("::imvara::media request $s;"
                         "while {[::imvara::media refresh $s] != 1} {after 0}; ::imvara::media fetch $s $img",
                         -1);
    Tcl_IncrRefCount(step);
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; i++) {
            if (Tcl_EvalObjEx(shell.interp, step, TCL_EVAL_GLOBAL) != TCL_OK) {
                state.SkipWithError(Tcl_GetStringResult(shell.interp));
                break;
            }
        }
        double seconds = secondsSince(start) / kFrames;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    Tcl_DecrRefCount(step);
    state.counters["fps"] = total > 0 ? (double)state.iterations() / total : 0;
}

/* Seconds of one ffmpeg run over n frames of the file; -1 on failure. */
double ffmpegSeconds(int n)
{
    std::string cmd = "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -stream_loop -1"
                      " -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -i '" +
                      frames().path + "' -frames:v " + std::to_string(n) +
                      " -pix_fmt rgba -f null - > /dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    if (system(cmd.c_str()) != 0) {
        return -1;
    }
    return secondsSince(start);
}

void ffmpeg1080p(benchmark::State &state)
{
    if (frames().path.empty() || system("ffmpeg -version > /dev/null 2>&1") != 0) {
        state.SkipWithError("no ffmpeg (Debian package ffmpeg) or no frame file");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        double one = ffmpegSeconds(1), many = ffmpegSeconds(1 + kFrames);
        if (one < 0 || many < 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        double seconds = many > one ? (many - one) / kFrames : 0.0;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["fps"] = total > 0 ? (double)state.iterations() / total : 0;
}

BENCHMARK(fetch1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(ffmpeg1080p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"fetch1080p", "ffmpeg1080p", 1.0})
