// bench_html_codec.cpp -- URI parse+resolve and base64 decoding of the html
// widget's codecs against their Tcl peers in one process: tcllib's
// uri::resolve and Tcl's `binary decode base64`.
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <random>
#include <string>
#include <vector>

#include "htmlcodec.h"

namespace {

// Both resolvers get the same input from here: the list is built on the first call, and later
// calls return copies of it. The fixed seed makes the sequence repeatable from run to run, and the
// index suffix keeps the references distinct, so form "a/b" at i = 12 becomes "a/b12".
std::vector<std::string> references()
{
    static std::vector<std::string> refs;
    if (refs.empty()) {
        std::mt19937 rng(7);
        const char *forms[] = {"a/b", "../c/d", "./e", "/f/g?h=1", "#frag", "?q=2", "//other/x", "../../y#z"};
        for (int i = 0; i < 10000; i++) {
            refs.push_back(std::string(forms[rng() % 8]) + std::to_string(i));
        }
    }
    return refs;
}

void BM_JovhtmlUriResolve(benchmark::State &state)
{
    const auto refs = references();
    // Parsed once, outside the timed loop, whereas the Tcl peer passes the base as text in every
    // call.
    HtmlUri base = HtmlUri_parse("http://example.com/a/b/c/index.html?x=1");
    for (auto _ : state) {
        for (const std::string &r : refs) {
            benchmark::DoNotOptimize(HtmlUri_format(HtmlUri_resolve(base, HtmlUri_parse(r)), true));
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)refs.size());
}
BENCHMARK(BM_JovhtmlUriResolve)->Unit(benchmark::kMillisecond);

// One interpreter serves both Tcl benchmarks and lives until the process ends, so variables and
// procs set by one run are still there in the next. Tcl_Init loads the script library that package
// lookup depends on.
Tcl_Interp *tclInterp()
{
    static Tcl_Interp *interp = nullptr;
    if (interp == nullptr) {
        interp = Tcl_CreateInterp();
        Tcl_Init(interp);
    }
    return interp;
}

void BM_TcllibUriResolve(benchmark::State &state)
{
    Tcl_Interp *interp = tclInterp();
    if (Tcl_Eval(interp, "package require uri") != TCL_OK) {
        state.SkipWithError("tcllib uri not available");
        return;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &r : references()) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(r.c_str(), -1));
    }
    // Set with no proc active, so the variable is global, which is why the proc below reads it as
    // $::refs.
    Tcl_SetVar2Ex(interp, "refs", nullptr, list, 0);
    Tcl_Eval(interp, "proc run {} {foreach r $::refs {uri::resolve http://example.com/a/b/c/index.html?x=1 $r}}");
    for (auto _ : state) {
        Tcl_Eval(interp, "run");
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)references().size());
}
BENCHMARK(BM_TcllibUriResolve)->Unit(benchmark::kMillisecond);

std::string base64Text()
{
    static std::string text;
    if (text.empty()) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::mt19937 rng(3);
        // 1,048,576 characters is a multiple of four, so the text needs no "=" padding and decodes
        // to 786,432 bytes.
        text.resize(1 << 20);
        // The modulus keeps the index off the array's terminating NUL at position 64.
        for (char &c : text) c = alphabet[rng() % 64];
    }
    return text;
}

void BM_JovhtmlDecodeBase64(benchmark::State &state)
{
    const std::string text = base64Text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(HtmlCodec_decode(text, false, true));
    }
    // Throughput counts encoded input characters, not decoded bytes; the Tcl peer counts the same
    // way, so the rates compare directly.
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_JovhtmlDecodeBase64)->Unit(benchmark::kMillisecond);

void BM_TclBinaryDecodeBase64(benchmark::State &state)
{
    Tcl_Interp *interp = tclInterp();
    const std::string text = base64Text();
    // Stored before timing starts, so the loop doesn't pay for copying the text into a Tcl value.
    Tcl_SetVar2Ex(interp, "data", nullptr, Tcl_NewStringObj(text.data(), (int)text.size()), 0);
    for (auto _ : state) {
        Tcl_Eval(interp, "binary decode base64 $::data");
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_TclBinaryDecodeBase64)->Unit(benchmark::kMillisecond);

} // namespace
