// Tk photos read and written through the image library's photo formats
// against Tk 8.6's own PNG and GIF formats, with Tk on a private Xvfb
// display: a 12-megapixel PNG and a 2000 x 2000 GIF read into a photo, and
// a 12-megapixel photo written as PNG. Tk's PNG writer leaves every row
// unfiltered (its file of this picture is about 40 percent larger), while
// ours picks a filter per row with libpng's adaptive heuristic at zlib's
// default level, which is what PIL's save does: the write is held to PIL
// saving the same picture, and Tk's unfiltered write is shown beside them
// without a ratio ("tk/write_png_12mp_unfiltered"). Tk keeps one list of photo formats
// per process and the library's "png" record takes that name over, so Tk's
// own cases run in a child process that never registers the library's
// formats; it runs each script it is sent and answers the time it took.
// Both sides are timed the same way (the script's evaluation alone) and
// every case repeats three times, interleaved in random order with the
// others, so a change of the machine's load reaches both sides. Each read
// case starts from a new, empty photo (made untimed): the photo "big" was
// shared by all cases of a process, so a GIF read that came after that
// process's 12-megapixel PNG case blanked and filled a 4000 x 3000 photo
// (three times the memory to clear, and rows narrower than the photo, which
// Tk copies one by one), and the random order gave the two sides different
// photo sizes from run to run.
#include <benchmark/benchmark.h>

#include "../../../bench/peer_ratio.h"
#include "imvaratk.h"
#include "xvfb.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* An interpreter with Tk, in the fixtures' folder; nullptr when Tk did not
 * start. */
Tcl_Interp *makeInterp(const std::string &dir)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) == TCL_OK && Tcl_Eval(interp, "package require Tk; wm withdraw .") == TCL_OK &&
        Tcl_Eval(interp, ("cd " + dir).c_str()) == TCL_OK &&
        Tcl_Eval(interp, "image create photo big") == TCL_OK) {
        return interp;
    }
    return nullptr;
}

/* The child's loop: a line "E script" evaluates untimed, "T script" timed;
 * each answers "ok SECONDS" or "error MESSAGE" on one line. */
[[noreturn]] void serveTk(const std::string &dir, FILE *in, FILE *out)
{
    Tcl_Interp *interp = makeInterp(dir);
    char line[4096];
    while (fgets(line, sizeof line, in)) {
        std::string script(line + 2);
        if (!script.empty() && script.back() == '\n') {
            script.pop_back();
        }
        if (!interp) {
            fprintf(out, "error no Tk under Xvfb\n");
        } else {
            double start = now();
            int code = Tcl_Eval(interp, script.c_str());
            double took = now() - start;
            if (code != TCL_OK) {
                std::string message = Tcl_GetStringResult(interp);
                for (char &c : message) {
                    c = c == '\n' ? ' ' : c;
                }
                fprintf(out, "error %s\n", message.c_str());
            } else {
                fprintf(out, "ok %.9f\n", line[0] == 'T' ? took : 0.0);
            }
        }
        fflush(out);
    }
    _exit(0);
}

/* The fixtures, the child that runs Tk's own formats, and this process's
 * interpreter with the library's formats registered. */
struct Setup {
    XvfbServer xvfb{"320x240x24"};
    Tcl_Interp *interp = nullptr;
    std::string dir;
    pid_t child = -1;
    FILE *toChild = nullptr, *fromChild = nullptr;
    bool ok = false;
    Setup()
    {
        Tcl_FindExecutable(nullptr);
        if (!xvfb.ok()) {
            return;
        }
        char tmpl[] = "/tmp/bench-tkphoto-XXXXXX";
        if (!mkdtemp(tmpl)) {
            return;
        }
        dir = tmpl;
        std::string make = "/usr/bin/python3 -c '\n"
                           "import sys, os\n"
                           "from PIL import Image\n"
                           "os.chdir(sys.argv[1])\n"
                           "w, h = 4000, 3000\n"
                           "r = Image.linear_gradient(\"L\").resize((w, h))\n"
                           "g = Image.effect_noise((w, h), 20)\n"
                           "b = Image.radial_gradient(\"L\").resize((w, h))\n"
                           "Image.merge(\"RGB\", (r, g, b)).save(\"big.png\")\n"
                           "q = Image.merge(\"RGB\", (r, g, b)).resize((2000, 2000)).quantize(256)\n"
                           "q.save(\"big.gif\")\n"
                           "' " +
                           dir;
        if (system(make.c_str()) != 0) {
            return;
        }
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            return;
        }
        fflush(nullptr);
        child = fork();
        if (child == 0) {
            close(down[1]);
            close(up[0]);
            serveTk(dir, fdopen(down[0], "r"), fdopen(up[1], "w"));
        }
        close(down[0]);
        close(up[1]);
        toChild = fdopen(down[1], "w");
        fromChild = fdopen(up[0], "r");
        interp = makeInterp(dir);
        ok = child > 0 && toChild && fromChild && interp && ImvaraTcl_registerPhotoFormats(interp) == 0;
    }
    ~Setup()
    {
        if (toChild) {
            fclose(toChild); /* the child's loop ends at end of input */
        }
        if (child > 0) {
            waitpid(child, nullptr, 0);
        }
        if (fromChild) {
            fclose(fromChild);
        }
        if (!dir.empty()) {
            (void)!system(("rm -rf '" + dir + "'").c_str());
        }
    }

    /* Runs a script in the child ('E' untimed, 'T' timed); the seconds it
     * took, or -1 with the message in error. */
    double inChild(char how, const char *script, std::string &error)
    {
        fprintf(toChild, "%c %s\n", how, script);
        fflush(toChild);
        char line[4096];
        if (!fgets(line, sizeof line, fromChild)) {
            error = "Tk's process did not answer";
            return -1;
        }
        if (strncmp(line, "ok ", 3) != 0) {
            error = line;
            return -1;
        }
        return atof(line + 3);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

/* The untimed preparation of the read cases: a new, empty photo, so that a
 * read never lands in a photo another case left at another size. */
const char *const kFreshPhoto = "image delete big; image create photo big";

/* Times one script after an untimed preparation, with the library's
 * formats here or with Tk's own in the child. */
void runScript(benchmark::State &state, const char *prep, const char *script, bool ours)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no Tk under Xvfb, no fixtures or no photo formats");
        return;
    }
    std::string error;
    if (ours ? Tcl_Eval(s.interp, prep) != TCL_OK : s.inChild('E', prep, error) < 0) {
        state.SkipWithError(ours ? Tcl_GetStringResult(s.interp) : error.c_str());
        return;
    }
    for (auto _ : state) {
        double took;
        if (ours) {
            double start = now();
            if (Tcl_Eval(s.interp, script) != TCL_OK) {
                state.SkipWithError(Tcl_GetStringResult(s.interp));
                return;
            }
            took = now() - start;
        } else if ((took = s.inChild('T', script, error)) < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(took);
    }
}

void tkReadPng(benchmark::State &st)
{
    runScript(st, kFreshPhoto, "big blank; big read big.png -format png", false);
}
void tkReadGif(benchmark::State &st)
{
    runScript(st, kFreshPhoto, "big blank; big read big.gif -format gif", false);
}
void tkWritePng(benchmark::State &st)
{
    runScript(st, "big read big.png -format png", "big write out.png -format png", false);
}
void pilWritePng(benchmark::State &st)
{
    Setup &s = setup();
    if (!s.ok) {
        st.SkipWithError("no fixtures");
        return;
    }
    std::string code = "import time\n"
                       "from PIL import Image\n"
                       "im = Image.open('" +
                       s.dir +
                       "/big.png')\n"
                       "im.load()\n"
                       "t = time.perf_counter()\n"
                       "im.save('" +
                       s.dir + "/pil.png')\n";
    peer_ratio::manualSeconds(
        st, [&] { return peer_ratio::pythonSeconds(code); }, "python3-pil did not answer");
}
void oursReadPng(benchmark::State &st)
{
    runScript(st, kFreshPhoto, "big blank; big read big.png -format imvara:png", true);
}
void oursReadGif(benchmark::State &st)
{
    runScript(st, kFreshPhoto, "big blank; big read big.gif -format imvara:gif", true);
}
void oursWritePng(benchmark::State &st)
{
    runScript(st, "big read big.png -format imvara:png", "big write out.png -format imvara:png", true);
}

} // namespace

BENCHMARK(tkReadPng)
    ->Name("tk/read_png_12mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(tkReadGif)
    ->Name("tk/read_gif_4mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(tkWritePng)
    ->Name("tk/write_png_12mp_unfiltered")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(pilWritePng)
    ->Name("pil/write_png_12mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(oursReadPng)
    ->Name("ours/read_png_12mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(oursReadGif)
    ->Name("ours/read_gif_4mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->UseManualTime();
BENCHMARK(oursWritePng)
    ->Name("ours/write_png_12mp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime();

PEER_RATIO_MAIN()
