// Tk photos read and written through the image library's photo formats
// against Tk 8.6's own PNG and GIF formats, in one interpreter with Tk on a
// private Xvfb display: a 12-megapixel PNG and a 2000 x 2000 GIF read into a
// photo, and a 12-megapixel photo written as PNG. Tk's cases run first,
// before the library's formats are registered (the library's "png" record
// takes the name over from then on).
#include <benchmark/benchmark.h>

#include "../../../bench/peer_ratio.h"
#include "imvaratk.h"
#include "xvfb.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

/* The interpreter with Tk and the fixtures, made once. */
struct Setup {
    XvfbServer xvfb{"320x240x24"};
    Tcl_Interp *interp = nullptr;
    std::string dir;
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
        interp = Tcl_CreateInterp();
        ok = Tcl_Init(interp) == TCL_OK && Tcl_Eval(interp, "package require Tk; wm withdraw .") == TCL_OK &&
             Tcl_Eval(interp, ("cd " + dir).c_str()) == TCL_OK &&
             Tcl_Eval(interp, "image create photo big") == TCL_OK;
    }
    ~Setup()
    {
        if (!dir.empty()) {
            (void)!system(("rm -rf '" + dir + "'").c_str());
        }
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

/* Times one script after an untimed preparation; `ours` registers the
 * library's formats first. */
void runScript(benchmark::State &state, const char *prep, const char *script, bool ours)
{
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no Tk under Xvfb or no fixtures");
        return;
    }
    if (ours && ImvaraTcl_registerPhotoFormats(s.interp) != 0) {
        state.SkipWithError("photo formats not registered");
        return;
    }
    if (Tcl_Eval(s.interp, prep) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(s.interp));
        return;
    }
    for (auto _ : state) {
        if (Tcl_Eval(s.interp, script) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(s.interp));
            return;
        }
    }
}

void tkReadPng(benchmark::State &st)
{
    runScript(st, "", "big blank; big read big.png -format png", false);
}
void tkReadGif(benchmark::State &st)
{
    runScript(st, "", "big blank; big read big.gif -format gif", false);
}
void tkWritePng(benchmark::State &st)
{
    runScript(st, "big read big.png -format png", "big write out.png -format png", false);
}
void oursReadPng(benchmark::State &st)
{
    runScript(st, "", "big blank; big read big.png -format imvara:png", true);
}
void oursReadGif(benchmark::State &st)
{
    runScript(st, "", "big blank; big read big.gif -format imvara:gif", true);
}
void oursWritePng(benchmark::State &st)
{
    runScript(st, "big read big.png -format imvara:png", "big write out.png -format imvara:png", true);
}

} // namespace

/* Tk's cases first: once the library's formats are in, "png" is theirs. */
BENCHMARK(tkReadPng)->Name("tk/read_png_12mp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(tkReadGif)->Name("tk/read_gif_4mp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(tkWritePng)->Name("tk/write_png_12mp")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(oursReadPng)->Name("ours/read_png_12mp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(oursReadGif)->Name("ours/read_gif_4mp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(oursWritePng)->Name("ours/write_png_12mp")->Unit(benchmark::kMillisecond)->Iterations(2);

PEER_RATIO_MAIN()
