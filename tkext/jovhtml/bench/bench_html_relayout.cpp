// bench_html_relayout.cpp -- relayout of a generated document of 5,000
// nested blocks and 500 floats after a width change (`configure -width`
// then `_force`), against Chromium's forced layout of the same document
// measured inside the page (performance.now() around a width change and a
// read of offsetHeight). Needs an X display (DISPLAY) and chromium; either
// missing skips its benchmark.
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "jovhtml/jovhtml.h"

namespace {

/* 100 sections of 50 nested divs; every tenth div has a float beside it. */
std::string document()
{
    std::string body;
    for (int s = 0; s < 100; s++) {
        std::string open, close;
        for (int d = 0; d < 50; d++) {
            open += "<div style=\"margin:1px 0 0 1px;padding:1px;border-left:1px solid\">";
            if (d % 10 == 0) open += "<div style=\"float:left;width:20px;height:3px\"></div>";
            close += "</div>";
        }
        body += open + close;
    }
    return "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>";
}

Tcl_Interp *widget()
{
    static Tcl_Interp *interp = nullptr;
    static bool tried = false;
    if (tried) return interp;
    tried = true;
    if (getenv("DISPLAY") == nullptr) return nullptr;
    Tcl_Interp *i = Tcl_CreateInterp();
    if (Tcl_Init(i) != TCL_OK || Tk_Init(i) != TCL_OK || Jovhtml_Init(i) != TCL_OK) return nullptr;
    Tcl_SetVar(i, "doc", document().c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(i, "wm geometry . 800x600; html .h -width 800 -height 600 -forcewidth 1; pack .h; "
                    ".h parse -final $doc; .h _force; update") != TCL_OK) {
        return nullptr;
    }
    interp = i;
    return interp;
}

void BM_JovhtmlRelayoutAfterWidthChange(benchmark::State &state)
{
    Tcl_Interp *interp = widget();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    int flip = 0;
    for (auto _ : state) {
        const char *script = (flip++ & 1) ? ".h configure -width 800; .h _force" : ".h configure -width 780; .h _force";
        if (Tcl_Eval(interp, script) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            return;
        }
    }
}
BENCHMARK(BM_JovhtmlRelayoutAfterWidthChange)->Unit(benchmark::kMillisecond);

/* Chromium measures 20 forced layouts inside the page; the mean is used as
 * the iteration time. */
void BM_ChromiumRelayoutAfterWidthChange(benchmark::State &state)
{
    char dir[] = "/tmp/benchrelayoutXXXXXX";
    if (mkdtemp(dir) == nullptr || system("command -v chromium > /dev/null") != 0) {
        state.SkipWithError("chromium not available");
        return;
    }
    std::string page = std::string(dir) + "/page.html";
    {
        std::string doc = document();
        doc.insert(doc.rfind("</body>"),
                   "<script>window.onload=function(){var b=document.body,t=0;b.offsetHeight;"
                   "for(var i=0;i<20;i++){var s=performance.now();b.style.width=(i&1?800:780)+'px';"
                   "b.offsetHeight;t+=performance.now()-s;}"
                   "var p=document.createElement('pre');p.id='ms';p.textContent=String(t/20);"
                   "document.documentElement.appendChild(p);};</script>");
        std::ofstream(page) << doc;
    }
    std::string cmd = "chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + std::string(dir) +
                      " --virtual-time-budget=10000 --dump-dom file://" + page + " 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    std::string rm = "rm -rf " + std::string(dir);
    if (system(rm.c_str()) != 0) { /* best effort */
    }
    size_t at = out.find("<pre id=\"ms\">");
    if (at == std::string::npos) {
        state.SkipWithError("no measurement from chromium");
        return;
    }
    double ms = atof(out.c_str() + at + 13);
    for (auto _ : state) state.SetIterationTime(ms / 1000.0);
}
BENCHMARK(BM_ChromiumRelayoutAfterWidthChange)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
