// What the widget-against-Chromium benchmarks share: a Tk interpreter with
// the html package loaded (none without an X display), a page run in
// headless Chromium whose script leaves its time in <pre id=ms>, that time
// reported as the manual iteration time, and a main that fails the program
// when any case could not be measured (so no comparison is read from a
// peer that never ran).
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "jovhtml/jovhtml.h"

namespace html_bench {

/* A new interpreter with Tk and the html package; null when there is no X
 * display or a package failed to load. */
inline Tcl_Interp *createTkInterp()
{
    if (getenv("DISPLAY") == nullptr) return nullptr;
    Tcl_Interp *i = Tcl_CreateInterp();
    if (Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || Jovhtml_Init(i) != TCL_OK) return nullptr;
    return i;
}

/* The benchmark program's interpreter: made by createTkInterp and set up by
 * setup (which answers false when that failed) on the first call; the same
 * interpreter, or null, on every later call. */
template <class Setup>
Tcl_Interp *onceInterp(Setup setup)
{
    static Tcl_Interp *interp = nullptr;
    static bool tried = false;
    if (tried) return interp;
    tried = true;
    Tcl_Interp *i = createTkInterp();
    if (i != nullptr && setup(i)) interp = i;
    return interp;
}

/* Loads page in headless Chromium (virtual time budget in ms) and returns
 * the milliseconds its script left in <pre id=ms> (appended last to the
 * document); negative when Chromium is missing or no time came back. */
inline double chromiumPageMs(const std::string &page, int budgetMs)
{
    char dir[] = "/tmp/benchhtmlXXXXXX";
    if (mkdtemp(dir) == nullptr || system("command -v chromium > /dev/null") != 0) return -1;
    std::string file = std::string(dir) + "/page.html";
    std::ofstream(file) << page;
    std::string cmd = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + std::string(dir) +
                      " --virtual-time-budget=" + std::to_string(budgetMs) + " --dump-dom file://" + file +
                      " 2>/dev/null | tail -c 4096";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buffer[8192];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    std::string rm = "rm -rf " + std::string(dir);
    if (system(rm.c_str()) != 0) { /* best effort */
    }
    size_t at = out.find("<pre id=\"ms\">");
    if (at == std::string::npos) return -1;
    return atof(out.c_str() + at + 13);
}

/* Chromium's measured time as every iteration's manual time, or the case
 * skipped when it could not run. */
inline void reportChromiumMs(benchmark::State &state, double ms)
{
    if (ms < 0) {
        state.SkipWithError("chromium not available");
        return;
    }
    for (auto _ : state) state.SetIterationTime(ms / 1000.0);
}

/* Relayout of doc after width changes, ours: a widget .NAME of its own
 * (800 px, the width forced) toggled between 800 and 780 px and forced,
 * each iteration timed by the wall clock; the widget is destroyed after.
 * Skips the case when there is no display or a script fails. */
inline void widgetRelayout(benchmark::State &state, const char *name, const std::string &doc)
{
    Tcl_Interp *interp = onceInterp([](Tcl_Interp *i) { return Tcl_Eval(i, "wm geometry . 800x600") == TCL_OK; });
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    Tcl_SetVar(interp, "relayoutdoc", doc.c_str(), TCL_GLOBAL_ONLY);
    std::string w = name;
    std::string setup = "html " + w + " -width 800 -height 600 -forcewidth 1; " + w + " parse -final $relayoutdoc; " +
                        w + " _force";
    if (Tcl_Eval(interp, setup.c_str()) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        return;
    }
    const std::string narrow = w + " configure -width 780; " + w + " _force";
    const std::string wide = w + " configure -width 800; " + w + " _force";
    int i = 0;
    for (auto _ : state) {
        const std::string &text = (i++ & 1) ? wide : narrow;
        auto start = std::chrono::steady_clock::now();
        int status = Tcl_Eval(interp, text.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
    }
    Tcl_Eval(interp, ("destroy " + w).c_str());
}

/* The same relayout in headless Chromium: the body's width toggled between
 * 800 and 780 px and offsetHeight read, `times` times inside the page; the
 * mean is every iteration's time. doc must end in </body></html>. */
inline void chromiumRelayout(benchmark::State &state, std::string doc, int times)
{
    std::string n = std::to_string(times);
    doc.insert(doc.rfind("</body>"),
               "<script>window.onload=function(){var b=document.body,t=0;b.offsetHeight;for(var i=0;i<" + n +
                   ";i++){var s=performance.now();b.style.width=(i&1?800:780)+'px';b.offsetHeight;"
                   "t+=performance.now()-s;}var p=document.createElement('pre');p.id='ms';"
                   "p.textContent=String(t/" + n + ");document.documentElement.appendChild(p);};</script>");
    reportChromiumMs(state, chromiumPageMs(doc, 20000));
}

/* The console report, plus an "error:" line on standard error for every
 * case that stopped with an error (its peer missing, its run failed). */
class FailureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (!r.error_occurred) continue;
            failed_ = true;
            std::fprintf(stderr, "error: %s was not measured: %s\n", r.benchmark_name().c_str(),
                         r.error_message.c_str());
        }
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

/* The benchmark programs' main: runs the cases and answers 1 when any of
 * them was not measured, else 0. */
inline int runAll(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FailureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed()) {
        std::fprintf(stderr, "error: some cases were not measured; no comparison holds\n");
        return 1;
    }
    return 0;
}

} // namespace html_bench
