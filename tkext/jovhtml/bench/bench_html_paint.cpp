// bench_html_paint.cpp -- painting benchmark: scrolling through 1 MB of
// preformatted text, 100 `yview scroll 1 pages` each followed by `update` (so
// every page is painted), in the html widget and in Tk's text widget holding
// the same text. Time to the first full display is in bench_html_display.cpp.
// Needs an X display (DISPLAY); without one the cases are skipped.
#include <string>

#include "html_bench_util.h"

namespace {

/* About 1 MB of lines of words. */
std::string text()
{
    static const char *const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::string out;
    for (int line = 0; out.size() < 1000000; line++) {
        std::string l = "line " + std::to_string(line);
        for (int i = 0; l.size() < 72; i++) l += std::string(" ") + words[(line + i) % 8];
        out += l + "\n";
    }
    return out;
}

Tcl_Interp *widgets()
{
    return html_bench::onceInterp([](Tcl_Interp *i) {
        Tcl_SetVar(i, "text", text().c_str(), TCL_GLOBAL_ONLY);
        return Tcl_Eval(i, "wm geometry . 800x600+0+0; html .h -width 800 -height 600; pack .h;"
                           ".h parse -final \"<html><body><pre>$text</pre></body></html>\"; update;"
                           "toplevel .t; wm geometry .t 800x600+0+0;"
                           "text .t.t -width 1 -height 1 -wrap none -font {Courier -13}; pack .t.t -fill both -expand 1;"
                           ".t.t insert end $text; update") == TCL_OK;
    });
}

void scrollPages(benchmark::State &state, const char *widget)
{
    Tcl_Interp *interp = widgets();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    std::string top = std::string(widget) + " yview moveto 0; update";
    std::string page = std::string("for {set i 0} {$i < 100} {incr i} {") + widget + " yview scroll 1 pages; update}";
    for (auto _ : state) {
        state.PauseTiming();
        Tcl_Eval(interp, top.c_str());
        state.ResumeTiming();
        if (Tcl_Eval(interp, page.c_str()) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            return;
        }
    }
}

void BM_JovhtmlScrollPages(benchmark::State &state) { scrollPages(state, ".h"); }
BENCHMARK(BM_JovhtmlScrollPages)->Unit(benchmark::kMillisecond);

void BM_TkTextScrollPages(benchmark::State &state) { scrollPages(state, ".t.t"); }
BENCHMARK(BM_TkTextScrollPages)->Unit(benchmark::kMillisecond);

} // namespace
