// End-to-end camera capture through the Tcl command: a generated 1920 x 1080
// YUYV device (JOVMEDIA_FAKE_V4L2, uncapped rate) converted by the capture
// thread, published by `refresh` and copied by `fetch` into an RGBA image.
// Reports frames delivered per second (goal: at least 60).
#include "imvaratcl_int.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

namespace {

struct Shell {
    Tcl_Interp *interp = nullptr;
    Shell()
    {
        Tcl_FindExecutable(nullptr);
        setenv("JOVMEDIA_FAKE_V4L2", "size=1920x1080,fps=1000", 1);
        interp = Tcl_CreateInterp();
        if (Imvara_InitStandAlone(interp) != TCL_OK ||
            eval("set m [::imvara::media create]; ::imvara::media list $m;"
                 "set s [::imvara::media open $m];"
                 "set img [imvara create]") != TCL_OK)
            std::fprintf(stderr, "set-up failed: %s\n", Tcl_GetStringResult(interp));
    }
    ~Shell() { Tcl_DeleteInterp(interp); }
    int eval(const char *script) { return Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL); }
};

// One delivered frame per iteration, as a script takes them: request the
// next frame, refresh until it is published, fetch it into the image.
void fetch1080p(benchmark::State &state)
{
    static Shell shell;
    Tcl_Obj *step = Tcl_NewStringObj(
        "::imvara::media request $s;"
        "while {[::imvara::media refresh $s] != 1} {after 0}; ::imvara::media fetch $s $img", -1);
    Tcl_IncrRefCount(step);
    for (auto _ : state) {
        if (Tcl_EvalObjEx(shell.interp, step, TCL_EVAL_GLOBAL) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(shell.interp));
            break;
        }
    }
    Tcl_DecrRefCount(step);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(fetch1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
