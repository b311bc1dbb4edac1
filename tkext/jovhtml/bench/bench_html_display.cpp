// bench_html_display.cpp -- time to first full display of three documents
// (1 MB of paragraphs, a 2,000 x 6 table, a page of 200 floats and
// positioned boxes): `parse -final` + `_force` + `update` in an 800x600
// widget, against the wall-clock time of `chromium --headless --screenshot
// --window-size=800,600` on the same file minus its time for an empty page.
// One run each (a first display is not a steady state). Needs an X display
// (DISPLAY) and chromium: a case that could not be measured (either missing,
// a failed run, a Chromium time no longer than its empty page's) prints an
// error line and the program exits with status 1.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "html_bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string page(const std::string &body)
{
    return "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>";
}

/* About 1 MB of paragraphs of words. */
std::string paragraphs()
{
    static const char *const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                        "elit", "sed", "do", "eiusmod", "tempor", "incididunt", "labore"};
    std::string body;
    unsigned k = 0;
    while (body.size() < 1000000) {
        body += "<p>";
        for (int w = 0; w < 80; w++) {
            k = k * 1103515245u + 12345u;
            body += words[(k >> 16) % 14];
            body += ' ';
        }
        body += "</p>\n";
    }
    return page(body);
}

std::string table()
{
    std::string body = "<table border=1>";
    for (int r = 0; r < 2000; r++) {
        body += "<tr>";
        for (int c = 0; c < 6; c++) body += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
        body += "</tr>";
    }
    return page(body + "</table>");
}

/* 100 floats with text beside them and 100 absolutely positioned boxes. */
std::string floats()
{
    std::string body;
    for (int i = 0; i < 100; i++) {
        body += "<div style=\"float:" + std::string(i % 2 ? "left" : "right") + ";width:" + std::to_string(40 + i % 7 * 10) +
                "px;height:30px;margin:2px;background:#" + (i % 3 ? "c88" : "8c8") + "\"></div>";
        body += "<p>Some text beside float " + std::to_string(i) + " that wraps around it.</p>";
    }
    for (int i = 0; i < 100; i++) {
        body += "<div style=\"position:absolute;left:" + std::to_string(i * 37 % 700) + "px;top:" +
                std::to_string(i * 53 % 2000) + "px;width:60px;height:40px;z-index:" + std::to_string(i % 5) +
                ";background:#88c;border:2px solid #333\"></div>";
    }
    return page(body);
}

/* Seconds of one `parse -final` + `_force` + `update` of the document;
 * *height gets the laid-out document height. */
double widgetSeconds(const std::string &doc, double *height)
{
    static Tcl_Interp *interp = html_bench::onceInterp([](Tcl_Interp *i) {
        return Tcl_Eval(i, "wm geometry . 800x600; html .h -width 800 -height 600; pack .h; update") == TCL_OK;
    });
    if (interp == nullptr) return -1;
    Tcl_SetVar(interp, "doc", doc.c_str(), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(interp, ".h reset; update") != TCL_OK) return -1;
    auto start = Clock::now();
    if (Tcl_Eval(interp, ".h parse -final $doc; .h _force; update") != TCL_OK) return -1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    /* The document height, to show the whole document was laid out. */
    if (Tcl_Eval(interp, "lindex [.h bbox] 3") != TCL_OK) return -1;
    *height = atof(Tcl_GetStringResult(interp));
    return seconds;
}

/* Wall-clock seconds of one headless Chromium screenshot of the document;
 * negative when Chromium is missing, failed or wrote no screenshot. */
double chromiumSeconds(const std::string &doc)
{
    char dir[] = "/tmp/benchhtmlXXXXXX";
    if (mkdtemp(dir) == nullptr || system("command -v chromium > /dev/null") != 0) return -1;
    std::string file = std::string(dir) + "/page.html";
    std::ofstream(file) << doc;
    std::string cmd = "cd " + std::string(dir) + " && chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                      std::string(dir) + " --window-size=800,600 --screenshot=" + dir + "/shot.png file://" + file +
                      " > /dev/null 2>&1";
    auto start = Clock::now();
    int rc = system(cmd.c_str());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream shot(std::string(dir) + "/shot.png", std::ios::binary | std::ios::ate);
    bool drawn = shot.is_open() && shot.tellg() > 0;
    std::string rm = "rm -rf " + std::string(dir);
    if (system(rm.c_str()) != 0) { /* best effort */
    }
    return rc == 0 && drawn ? seconds : -1;
}

/* Documents by benchmark argument: 0 paragraphs, 1 table, 2 floats and
 * positioned boxes. */
const std::string &document(int which)
{
    static const std::string docs[3] = {paragraphs(), table(), floats()};
    return docs[which];
}

/* The measured time, or the case stopped with `failure` (which fails the
 * program) when nothing was measured. */
void report(benchmark::State &state, double seconds, const char *failure)
{
    if (seconds < 0) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
}

/* Both peers: one run per document, timed by the program itself. */
void firstDisplay(benchmark::internal::Benchmark *b)
{
    b->ArgName("doc")->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

void BM_JovhtmlFirstDisplay(benchmark::State &state)
{
    double height = 0;
    report(state, widgetSeconds(document((int)state.range(0)), &height), "no X display or the widget failed");
    state.counters["height"] = height;
}
BENCHMARK(BM_JovhtmlFirstDisplay)->Apply(firstDisplay);

void BM_ChromiumFirstDisplay(benchmark::State &state)
{
    /* The empty page's time is Chromium's start-up and shut-down; the least
     * of three runs, so that one slow start does not hide a document's cost. */
    static const double empty = [] {
        double least = -1;
        for (int i = 0; i < 3; i++) {
            double s = chromiumSeconds(page(""));
            if (s >= 0 && (least < 0 || s < least)) least = s;
        }
        return least;
    }();
    if (empty < 0) {
        state.SkipWithError("chromium is missing or failed on the empty page");
        return;
    }
    double seconds = chromiumSeconds(document((int)state.range(0)));
    if (seconds < 0) {
        state.SkipWithError("chromium failed on the document");
        return;
    }
    /* A document that took no longer than the empty page was not measured
     * (Chromium gave up on it, or the start-up varied more than its cost). */
    if (seconds <= empty) {
        state.SkipWithError("chromium took no longer than on an empty page: not measured");
        return;
    }
    report(state, seconds - empty, "chromium failed");
}
BENCHMARK(BM_ChromiumFirstDisplay)->Apply(firstDisplay);

} // namespace

int main(int argc, char **argv)
{
    return html_bench::runAll(argc, argv);
}
