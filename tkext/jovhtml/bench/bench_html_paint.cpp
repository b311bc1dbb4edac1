// bench_html_paint.cpp -- painting benchmarks:
// - scrolling through 1 MB of preformatted text: 100 `yview scroll 1 pages`
//   each followed by `update` (so every page is painted), in the html widget
//   and in Tk's text widget holding the same text;
// - time to the first full display of three documents (1 MB of paragraphs,
//   a 2,000 x 6 table, 200 floats and positioned boxes): `parse -final`,
//   `_force` and `update`, against `chromium --headless --screenshot` of the
//   same file minus Chromium's time for an empty page (one run).
// Needs an X display (DISPLAY); without one the widget cases are skipped,
// without chromium its cases.
#include <chrono>
#include <string>
#include <unistd.h>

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

/* The three first-display documents. */
std::string firstDocument(int which)
{
    std::string body;
    if (which == 0) {
        std::string words;
        for (int i = 0; i < 60; i++) words += (i % 7 == 0 ? "<b>word</b> " : "lorem ipsum ");
        while (body.size() < 1000000) body += "<p>" + words + "</p>\n";
    } else if (which == 1) {
        body = "<table border=1>";
        for (int r = 0; r < 2000; r++) {
            body += "<tr>";
            for (int c = 0; c < 6; c++) body += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
            body += "</tr>\n";
        }
        body += "</table>";
    } else {
        for (int i = 0; i < 100; i++) {
            body += "<div style=\"float:" + std::string(i % 2 ? "left" : "right") +
                    ";width:60px;height:30px;margin:2px;background:#" + (i % 3 ? "c0d0ff" : "ffd0c0") +
                    "\">f" + std::to_string(i) + "</div>";
            body += "<div style=\"position:absolute;left:" + std::to_string((i * 37) % 700) +
                    "px;top:" + std::to_string((i * 53) % 2000) + "px;width:50px;height:20px;border:1px solid;"
                    "background:#e0ffe0;z-index:" + std::to_string(i % 5) + "\">p" + std::to_string(i) + "</div>";
        }
    }
    return "<!DOCTYPE html><html><body>" + body + "</body></html>";
}

void BM_JovhtmlFirstDisplay(benchmark::State &state)
{
    Tcl_Interp *interp = widgets();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    Tcl_SetVar(interp, "doc", firstDocument((int)state.range(0)).c_str(), TCL_GLOBAL_ONLY);
    Tcl_Eval(interp, "catch {destroy .f}; toplevel .f; wm geometry .f 800x600+0+0; html .f.h -width 800 -height 600;"
                     "pack .f.h; update");
    for (auto _ : state) {
        state.PauseTiming();
        Tcl_Eval(interp, ".f.h reset; update");
        state.ResumeTiming();
        if (Tcl_Eval(interp, ".f.h parse -final $doc; .f.h _force; update") != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            return;
        }
    }
    Tcl_Eval(interp, "destroy .f");
}
BENCHMARK(BM_JovhtmlFirstDisplay)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

/* Wall time of one headless Chromium screenshot of the page, in ms;
 * negative when Chromium is missing or failed. */
double chromiumScreenshotMs(const std::string &page)
{
    char dir[] = "/tmp/benchpaintXXXXXX";
    if (mkdtemp(dir) == nullptr || system("command -v chromium > /dev/null") != 0) return -1;
    std::string file = std::string(dir) + "/page.html";
    std::ofstream(file) << page;
    std::string cmd = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + std::string(dir) +
                      "/profile --window-size=800,600 --screenshot=" + dir + "/shot.png file://" + file +
                      " > /dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    int rc = system(cmd.c_str());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::string rm = "rm -rf " + std::string(dir);
    if (system(rm.c_str()) != 0) { /* best effort */
    }
    return rc == 0 ? ms : -1;
}

void BM_ChromiumFirstDisplay(benchmark::State &state)
{
    double empty = chromiumScreenshotMs("<!DOCTYPE html><html><body></body></html>");
    double full = chromiumScreenshotMs(firstDocument((int)state.range(0)));
    html_bench::reportChromiumMs(state, empty < 0 || full < 0 ? -1 : std::max(0.001, full - empty));
}
BENCHMARK(BM_ChromiumFirstDisplay)->DenseRange(0, 2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
