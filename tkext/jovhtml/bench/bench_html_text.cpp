// bench_html_text.cpp -- first layout of text-heavy documents in the widget
// against Chromium (measured inside the page with performance.now(): from
// before setting document.body.innerHTML to after reading offsetHeight):
// - 1 MB of paragraphs with inline markup;
// - a 2,000 x 6 table;
// and the same 1 MB of plain text in Tk's text widget (insert + update)
// against the widget showing it as <pre> (parse + update; the escaped
// document is made before timing, like the text widget's string), and
// both laying out every line of it.
// Each pair is printed as a ratio line (bench_ratio.h), wall time on both
// sides. Needs an X display (DISPLAY) and chromium; a case that could not be
// measured fails the program.
#include <chrono>
#include <string>

#include "bench_ratio.h"
#include "html_bench_util.h"

namespace {

const char *const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"};

std::string paragraphs()
{
    std::string body;
    for (int i = 0; body.size() < 1000000; i++) {
        body += "<p>";
        for (int k = 0; k < 20; k++) body += std::string(kWords[(i + k) % 10]) + " ";
        body += "<b>bold words</b> and <i>italic</i> with <a href=\"#x\">a link</a> more text.</p>\n";
    }
    return body;
}

std::string table()
{
    std::string body = "<table>";
    for (int r = 0; r < 2000; r++) {
        body += "<tr>";
        for (int c = 0; c < 6; c++) body += "<td>" + std::string(kWords[(r + c) % 10]) + " " + std::to_string(r) + "</td>";
        body += "</tr>";
    }
    return body + "</table>";
}

/* The 1 MB of plain text, made once: the text cases run many times. */
const std::string &plainText()
{
    static const std::string text = [] {
        std::string t;
        for (int i = 0; t.size() < 1000000; i++) {
            for (int k = 0; k < 12; k++) {
                t += std::string(kWords[(i + k) % 10]) + " ";
            }
            t += "\n";
        }
        return t;
    }();
    return text;
}

Tcl_Interp *interpreter()
{
    return html_bench::onceInterp([](Tcl_Interp *i) {
        return Tcl_Eval(i, "wm geometry . 800x600; html .h -width 800 -height 600; pack .h; update") == TCL_OK;
    });
}

/* Evaluates script as the iteration, timed by the wall clock as the
 * peers' cases are; false (the case skipped with the error) when it fails. */
bool timedEval(benchmark::State &state, Tcl_Interp *interp, const char *script)
{
    auto start = std::chrono::steady_clock::now();
    int status = Tcl_Eval(interp, script);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status == TCL_OK) return true;
    state.SkipWithError(Tcl_GetStringResult(interp));
    return false;
}

/* One parse + style + layout of `body` in the widget per iteration. */
void runWidget(benchmark::State &state, const std::string &body)
{
    Tcl_Interp *interp = interpreter();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    Tcl_SetVar(interp, "doc", ("<!DOCTYPE html><html><body>" + body + "</body></html>").c_str(), TCL_GLOBAL_ONLY);
    for (auto _ : state) {
        if (!timedEval(state, interp, ".h reset; .h parse -final $doc; .h _force; .h bbox")) return;
    }
    Tcl_Eval(interp, ".h reset");
}

/* Chromium: the page's script sets body.innerHTML from a string and reads
 * offsetHeight; the time in ms comes back in <pre id=ms>. */
double chromiumMs(const std::string &body)
{
    std::string escaped;
    for (char c : body) {
        if (c == '\\' || c == '`' || c == '$') escaped += '\\';
        escaped += c;
    }
    return html_bench::chromiumPageMs(
        "<!DOCTYPE html><html><body><script>window.onload=function(){var html=`" + escaped +
            "`;var s=performance.now();document.body.innerHTML=html;document.body.offsetHeight;"
            "var ms=performance.now()-s;var p=document.createElement('pre');p.id='ms';"
            "p.textContent=String(ms);document.documentElement.appendChild(p);};</script></body></html>",
        20000);
}

void runChromium(benchmark::State &state, const std::string &body)
{
    html_bench::reportChromiumMs(state, chromiumMs(body));
}

void BM_JovhtmlParagraphs1MB(benchmark::State &state) { runWidget(state, paragraphs()); }
BENCHMARK(BM_JovhtmlParagraphs1MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ChromiumParagraphs1MB(benchmark::State &state) { runChromium(state, paragraphs()); }
BENCHMARK(BM_ChromiumParagraphs1MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JovhtmlTable2000x6(benchmark::State &state) { runWidget(state, table()); }
BENCHMARK(BM_JovhtmlTable2000x6)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_ChromiumTable2000x6(benchmark::State &state) { runChromium(state, table()); }
BENCHMARK(BM_ChromiumTable2000x6)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

/* The plain-text cases: a few timed iterations in each repetition, the
 * repetitions of both sides interleaved in random order (bench_ratio.h), and
 * the median repetition compared, so that a moment of load on the shared
 * machine moves neither side alone. */
constexpr int kTextIterations = 5;
constexpr int kTextRepetitions = 15;

/* Plain text: Tk's text widget (insert + update) and the widget (<pre>).
 * Tk's text widget measures the heights of its lines in the background, a
 * few at a time, so `update` and `count -ypixels` (an estimate) leave most
 * lines unmeasured; the widget lays out the lines in and near the view and
 * only counts the height and width of the rest (laid out shortly after, or
 * when something reads them), so its scroll extent is exact at once. In
 * the AllLines cases both lay out every line: Tk's `count -update`, and a
 * node box query for the <pre> in the widget, which makes its every line. */
void tkText(benchmark::State &state, const char *count)
{
    Tcl_Interp *interp = interpreter();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    Tcl_SetVar(interp, "plain", plainText().c_str(), TCL_GLOBAL_ONLY);
    Tcl_Eval(interp, "pack forget .h; text .t -width 100 -height 40; pack .t; update");
    std::string script = std::string(".t delete 1.0 end; .t insert end $plain; update; .t count ") + count + " 1.0 end";
    for (auto _ : state) {
        if (!timedEval(state, interp, script.c_str())) return;
    }
    Tcl_Eval(interp, "destroy .t; pack .h; update");
}

void BM_TkTextPlain1MB(benchmark::State &state) { tkText(state, "-ypixels"); }
BENCHMARK(BM_TkTextPlain1MB)
    ->Iterations(kTextIterations)
    ->Repetitions(kTextRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TkTextPlain1MBAllLines(benchmark::State &state) { tkText(state, "-update -ypixels"); }
BENCHMARK(BM_TkTextPlain1MBAllLines)
    ->Iterations(kTextIterations)
    ->Repetitions(kTextRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void jovhtmlPre(benchmark::State &state, const char *query)
{
    Tcl_Interp *interp = interpreter();
    if (interp == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    /* The document is made before timing, as the text widget's text is:
     * both peers time taking the text in and showing it. */
    static const std::string doc = [] {
        std::string d = "<pre>";
        for (char c : plainText()) {
            if (c == '&') {
                d += "&amp;";
            } else if (c == '<') {
                d += "&lt;";
            } else {
                d += c;
            }
        }
        return d + "</pre>";
    }();
    Tcl_SetVar(interp, "predoc", doc.c_str(), TCL_GLOBAL_ONLY);
    std::string script = std::string(".h reset; .h parse -final $predoc; update; ") + query;
    for (auto _ : state) {
        if (!timedEval(state, interp, script.c_str())) return;
    }
    Tcl_Eval(interp, ".h reset");
}

void BM_JovhtmlPrePlain1MB(benchmark::State &state) { jovhtmlPre(state, ".h bbox"); }
BENCHMARK(BM_JovhtmlPrePlain1MB)
    ->Iterations(kTextIterations)
    ->Repetitions(kTextRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_JovhtmlPrePlain1MBAllLines(benchmark::State &state) { jovhtmlPre(state, ".h bbox [.h search pre]"); }
BENCHMARK(BM_JovhtmlPrePlain1MBAllLines)
    ->Iterations(kTextIterations)
    ->Repetitions(kTextRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return jovbench::runWithRatios(argc, argv,
                                   {{"BM_JovhtmlParagraphs1MB", "BM_ChromiumParagraphs1MB", 1.0},
                                    {"BM_JovhtmlTable2000x6", "BM_ChromiumTable2000x6", 1.0},
                                    {"BM_JovhtmlPrePlain1MB", "BM_TkTextPlain1MB", 1.0},
                                    {"BM_JovhtmlPrePlain1MBAllLines", "BM_TkTextPlain1MBAllLines", 1.0}});
}
