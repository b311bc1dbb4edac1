// bench_html_widget.cpp -- the widget against Chromium on the same pages,
// Chromium measured inside the page with performance.now():
// - relayout of 5,000 nested blocks and 500 floats after a width change
//   (`configure -width` then `_force`; Chromium: width change + offsetHeight);
// - full restyle of 10,000 elements under 500 author rules with layout off
//   (`_relayout -style` + `_force`; Chromium: a class change on <html> then
//   getComputedStyle of the last element), reporting the number of shared
//   computed records;
// - a class change on one element of that document that changes which rule
//   styles its 19 children (`attribute class` + `_force`; Chromium: the same
//   className change then getComputedStyle of its last child).
// - parse and layout of 2,000 to 100,000 nested <div> and unclosed <b>;
// - relayout after a width change of pages of 1,000 and 4,000 paragraphs,
//   each with one small left float, against Chromium, and the ratio of our
//   times at 4,000 and 1,000 floats (at most 4.5 for n log n growth). Our
//   side runs FLOAT_REPEATS repetitions of each size, interleaved with each
//   other in random order, and the ratios use their medians, so that a
//   change of the machine's load falls on both sizes alike; Chromium is
//   measured once per size (its page times its own loop) and that time
//   stands for each of its repetitions.
// The pages' <style> sheets reach our widget through a style handler that
// hands them to the `style` subcommand, as an application registers one
// (without it the widget keeps the sheet's text as text in the body), so
// that both sides lay out the same styled page.
// Each of our cases is timed by the wall clock, as Chromium's are, and
// printed with its ratio to Chromium's case (bench_ratio.h); cases run
// interleaved when repeated. Needs an X display (DISPLAY) and chromium: a
// case that could not be measured prints an error line and the program
// exits with status 1.
#include <chrono>
#include <map>
#include <string>

#include "bench_ratio.h"
#include "html.h"
#include "html_bench_util.h"
#include "htmlcomputed.h"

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
    return html_bench::onceInterp([](Tcl_Interp *i) {
        Tcl_SetVar(i, "doc", document().c_str(), TCL_GLOBAL_ONLY);
        return Tcl_Eval(i, "wm geometry . 800x600; html .h -width 800 -height 600 -forcewidth 1; pack .h; "
                           ".h handler script style {apply {{attributes sheet} {.h style $sheet}}}; "
                           ".h parse -final $doc; .h _force; update") == TCL_OK;
    });
}

/* Evaluates script(i) for iteration i, each timed by the wall clock; false
 * (the case skipped with the error) when a script fails. */
template <class Script>
bool timeScripts(benchmark::State &state, Tcl_Interp *interp, Script script)
{
    int i = 0;
    for (auto _ : state) {
        const char *text = script(i++);
        auto start = std::chrono::steady_clock::now();
        int status = Tcl_Eval(interp, text);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            return false;
        }
    }
    return true;
}

void BM_JovhtmlRelayoutAfterWidthChange(benchmark::State &state)
{
    Tcl_Interp *interp = widget();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    timeScripts(state, interp, [](int i) {
        return (i & 1) ? ".h configure -width 800; .h _force" : ".h configure -width 780; .h _force";
    });
}
BENCHMARK(BM_JovhtmlRelayoutAfterWidthChange)->UseManualTime()->Unit(benchmark::kMillisecond);

/* Runs the page in headless Chromium; the page's script leaves its mean
 * time in milliseconds in <pre id=ms>. Negative when it could not run. */
double chromiumMs(std::string doc, const std::string &script)
{
    doc.insert(doc.rfind("</body>"), "<script>window.onload=function(){var ms=(function(){" + script +
                                         "})();var p=document.createElement('pre');p.id='ms';"
                                         "p.textContent=String(ms);document.documentElement.appendChild(p);};"
                                         "</script>");
    return html_bench::chromiumPageMs(doc, 10000);
}

/* Chromium measures 20 forced layouts inside the page; the mean is used as
 * the iteration time. */
void BM_ChromiumRelayoutAfterWidthChange(benchmark::State &state)
{
    double ms = chromiumMs(document(), "var b=document.body,t=0;b.offsetHeight;"
                                       "for(var i=0;i<20;i++){var s=performance.now();"
                                       "b.style.width=(i&1?800:780)+'px';b.offsetHeight;"
                                       "t+=performance.now()-s;}return t/20;");
    html_bench::reportChromiumMs(state, ms);
}
BENCHMARK(BM_ChromiumRelayoutAfterWidthChange)->UseManualTime()->Unit(benchmark::kMillisecond);

/* n paragraphs, each with one small left float and text that wraps
 * beside it. */
std::string floatDocument(int n)
{
    std::string body;
    for (int i = 0; i < n; i++) {
        body += "<p><span style=\"float:left;width:20px;height:10px\"></span>Paragraph " + std::to_string(i) +
                " with a few words of text beside its float, enough for two lines at the narrow width of "
                "the page.</p>";
    }
    return "<!DOCTYPE html><html><head><style>body{margin:0;font:14px sans-serif}</style></head><body>" + body +
           "</body></html>";
}

/* Repetitions of the float relayout of each size. */
constexpr int FLOAT_REPEATS = 9;

void BM_JovhtmlFloatRelayout(benchmark::State &state)
{
    Tcl_Interp *interp = widget();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    Tcl_SetVar(interp, "fdoc", floatDocument((int)state.range(0)).c_str(), TCL_GLOBAL_ONLY);
    /* Two relayouts before the timed ones, as at every size: the page is
     * laid out at both widths once (its parse, or a browser started for
     * the peer just before, no longer in the caches). */
    if (Tcl_Eval(interp, "html .f -width 800 -height 600 -forcewidth 1; "
                         ".f handler script style {apply {{attributes sheet} {.f style $sheet}}}; "
                         ".f parse -final $fdoc; .f _force; "
                         ".f configure -width 780; .f _force; .f configure -width 800; .f _force") != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        return;
    }
    timeScripts(state, interp, [](int i) {
        return (i & 1) ? ".f configure -width 800; .f _force" : ".f configure -width 780; .f _force";
    });
    Tcl_Eval(interp, "destroy .f");
}
BENCHMARK(BM_JovhtmlFloatRelayout)
    ->ArgName("floats")->Arg(1000)->Arg(4000)
    ->Repetitions(FLOAT_REPEATS)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumFloatRelayout(benchmark::State &state)
{
    /* One Chromium run per size; its later repetitions report the same
     * time (a browser start per repetition would only add minutes). */
    static std::map<int, double> measured;
    int n = (int)state.range(0);
    auto found = measured.find(n);
    if (found == measured.end()) {
        double ms = chromiumMs(floatDocument(n), "var b=document.body,t=0;b.offsetHeight;"
                                                 "for(var i=0;i<10;i++){var s=performance.now();"
                                                 "b.style.width=(i&1?800:780)+'px';b.offsetHeight;"
                                                 "t+=performance.now()-s;}return t/10;");
        found = measured.emplace(n, ms).first;
    }
    html_bench::reportChromiumMs(state, found->second);
}
BENCHMARK(BM_ChromiumFloatRelayout)
    ->ArgName("floats")->Arg(1000)->Arg(4000)
    ->Repetitions(FLOAT_REPEATS)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

/* 10,000 elements in 500 groups with classes c0..c499, and 500 rules. */
std::string styleSheet()
{
    std::string sheet;
    for (int i = 0; i < 500; i++) {
        sheet += ".on .c" + std::to_string(i) + " span{color:#" + std::to_string(100 + i % 900) +
                 ";padding-left:" + std::to_string(i % 7) + "px}\n";
    }
    return sheet;
}

std::string styledDocument()
{
    std::string sheet = styleSheet(), body;
    for (int g = 0; g < 500; g++) {
        body += "<div class=\"c" + std::to_string(g) + "\">";
        for (int k = 0; k < 19; k++) body += "<span>x</span>";
        body += "</div>";
    }
    return "<!DOCTYPE html><html><head><style>" + sheet + "</style></head><body>" + body + "</body></html>";
}

/* A widget .NAME with layout off holding the styled document, <html> of
 * class "on"; false (the case skipped) when it could not be made. */
bool styledWidget(benchmark::State &state, Tcl_Interp *interp, const char *name)
{
    Tcl_SetVar(interp, "sdoc", styledDocument().c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar(interp, "ssheet", styleSheet().c_str(), TCL_GLOBAL_ONLY);
    std::string script = std::string("html ") + name + " -enablelayout 0; " + name + " style $ssheet; " + name +
                         " parse -final $sdoc; " + name + " _force; [" + name + " search html] attribute class on; " +
                         name + " _force";
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        return false;
    }
    return true;
}

void BM_JovhtmlRestyle(benchmark::State &state)
{
    Tcl_Interp *interp = widget();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    if (!styledWidget(state, interp, ".s")) return;
    timeScripts(state, interp, [](int) { return ".s _relayout -style [.s search html]; .s _force"; });
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, ".s", &info)) {
        auto *w = static_cast<HtmlWidget *>(info.objClientData);
        state.counters["shared_records"] = (double)HtmlComputed_internedCount(w->computed);
    }
    Tcl_Eval(interp, "destroy .s");
}
BENCHMARK(BM_JovhtmlRestyle)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumRestyle(benchmark::State &state)
{
    double ms = chromiumMs(styledDocument(),
                           "var h=document.documentElement,l=document.querySelectorAll('span');l=l[l.length-1];"
                           "getComputedStyle(l).color;var t=0;for(var i=0;i<20;i++){var s=performance.now();"
                           "h.className=(i&1)?'on':'';getComputedStyle(l).color;t+=performance.now()-s;}"
                           "return t/20;");
    html_bench::reportChromiumMs(state, ms);
}
BENCHMARK(BM_ChromiumRestyle)->UseManualTime()->Unit(benchmark::kMillisecond);

/* The div of class c250 switches to c251 and back: the rules of its 19
 * spans change, nothing else does. */
void BM_JovhtmlRestyleOneElement(benchmark::State &state)
{
    Tcl_Interp *interp = widget();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    if (!styledWidget(state, interp, ".o")) return;
    if (Tcl_Eval(interp, "set ::one [.o search .c250]") != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        return;
    }
    timeScripts(state, interp, [](int i) {
        return (i & 1) ? "$::one attribute class c250; .o _force" : "$::one attribute class c251; .o _force";
    });
    Tcl_Eval(interp, "destroy .o");
}
BENCHMARK(BM_JovhtmlRestyleOneElement)->UseManualTime()->Unit(benchmark::kMicrosecond);

/* The same change in Chromium, 400 times in one timed loop (the page's
 * clock is too coarse for one change). */
void BM_ChromiumRestyleOneElement(benchmark::State &state)
{
    double ms = chromiumMs(styledDocument(),
                           "var h=document.documentElement,d=document.querySelectorAll('div')[250],"
                           "l=d.lastElementChild;h.className='on';getComputedStyle(l).color;var n=400,"
                           "s=performance.now();for(var i=0;i<n;i++){d.className=(i&1)?'c250':'c251';"
                           "getComputedStyle(l).color;}return (performance.now()-s)/n;");
    html_bench::reportChromiumMs(state, ms);
}
BENCHMARK(BM_ChromiumRestyleOneElement)->UseManualTime()->Unit(benchmark::kMicrosecond);

/* Parse and layout of n nested elements: <div> (blocks) for the first
 * argument 0, unclosed <b> (inline borders) for 1. The nesting cap keeps
 * the cost near linear in n. */
void BM_JovhtmlDeepNesting(benchmark::State &state)
{
    Tcl_Interp *interp = widget();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    const std::string tag = state.range(0) == 0 ? "div" : "b";
    const int n = (int)state.range(1);
    std::string open, close;
    for (int i = 0; i < n; i++) open += "<" + tag + ">x";
    if (tag == "div") {
        for (int i = 0; i < n; i++) close += "</div>";
    }
    Tcl_SetVar(interp, "ddoc", ("<!DOCTYPE html><body>" + open + close).c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(interp, "html .d -width 800 -height 600") != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        return;
    }
    for (auto _ : state) {
        if (Tcl_Eval(interp, ".d parse -final $ddoc; .d _force") != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
        state.PauseTiming();
        Tcl_Eval(interp, ".d reset");
        state.ResumeTiming();
    }
    Tcl_Eval(interp, "destroy .d");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_JovhtmlDeepNesting)
    ->ArgNames({"unclosed_b", "n"})
    ->Args({0, 2000})->Args({0, 8000})->Args({0, 100000})
    ->Args({1, 2000})->Args({1, 8000})->Args({1, 100000})
    ->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char **argv)
{
    /* the names of the repeated float runs carry their repetitions */
    const std::string floats4000 = "BM_JovhtmlFloatRelayout/floats:4000/repeats:" + std::to_string(FLOAT_REPEATS);
    const std::string floats1000 = "BM_JovhtmlFloatRelayout/floats:1000/repeats:" + std::to_string(FLOAT_REPEATS);
    return jovbench::runWithRatios(argc, argv,
                                   {{"BM_JovhtmlRelayoutAfterWidthChange", "BM_ChromiumRelayoutAfterWidthChange", 1.0},
                                    {"BM_JovhtmlFloatRelayout", "BM_ChromiumFloatRelayout", 1.0},
                                    /* growth from 1,000 to 4,000 floats: n log n is about 4.8, linear 4 */
                                    {floats4000.c_str(), floats1000.c_str(), 4.5},
                                    {"BM_JovhtmlRestyle", "BM_ChromiumRestyle", 1.0},
                                    {"BM_JovhtmlRestyleOneElement", "BM_ChromiumRestyleOneElement", 1.0}});
}
