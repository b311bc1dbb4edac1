/*
 * bench_jovscript_tcl.cpp -- package jovscript from Tcl against what a Tcl
 * user would otherwise do: 10,000 `jovscript::call add $i 1` against the same
 * 10,000 calls of a Tcl procedure doing the same sum, the same
 * 10,000 calls sent as lines to a node co-process over a Tcl pipe, and
 * 10,000 chained setTimeout(f, 0) callbacks drained through Tcl's event
 * loop (`update`, since no Tcl variable tells when JavaScript is done)
 * against the same chain of Tcl `after 0` drained by vwait. Each side
 * checks its answers; a failing run fails the program (bench_ratio.h).
 *
 * The two call rows time the calls alone: each iteration also runs the
 * same loop with the same check and no call (`$i + 1` where the call was),
 * right before, and the loop's time is taken off (manual time). The loop is
 * a third of a procedure call's row and would hide how much more a call
 * into JavaScript costs; the goal is a call at most 1.5 times a procedure
 * call, net.
 *
 * A fixed part of the JavaScript row is SpiderMonkey's own: every outermost
 * entry into a script (js::RunScript, reached from JS::Call,
 * JS_CallFunctionValue and JS_CallFunctionName alike through
 * InternalCallOrConstruct) reads the monotonic clock before and after it
 * (mozilla::TimeStamp::Now, two clock_gettime calls), for the execution
 * time it adds up per realm (JS::GetJSTimers). The read depends on a flag
 * of the engine's context that only RunScript sets, while a script runs:
 * no option of the public API turns it off, and a native function called
 * first does not help, since the script it calls is then the outermost
 * one. Nested entries (JavaScript calling JavaScript) do not read it. The
 * engine also enters the callee's realm around every call, each change of
 * realm an atomic add to the zone's allocation count (the layer itself
 * stays in the realm between calls, so that it adds no change of its own).
 *
 * Where a call's time goes (measured on a shared VM whose clock_gettime
 * takes about 32 ns): Tcl's own dispatch of a C command with the same
 * arguments and an integer result is about 58 ns; JS::Call about 140 ns,
 * 64 of them the two clock reads; the layer between them about 45 ns (the
 * row with JS::Call taken out, less the C command). A procedure call is
 * about 157 ns, so the fixed parts alone are about 1.3 times it. Instruction counts (callgrind) are a poor guide to this row:
 * callgrind runs one thread at a time, and the engine's off-thread
 * compilation of the caller with its optimizing tier then finishes late
 * or not at all, so callgrind counts the caller in its baseline tier
 * (about 180 instructions a call more than with compilation on the main
 * thread). A plain run takes the optimized code up either way: JIT code
 * is about 2.7 % of the samples of a run of the JavaScript row alone (its
 * empty loop included) with the engine's defaults, 3 %
 * with compilation on the main thread and 6 % with the optimizing tier
 * off (perf, two runs each). Cutting a sixth of the layer's instructions
 * did not show in time either: the two clock reads, which take few
 * instructions, are 8 to 11 % of the same samples.
 *
 * Measured again with a driver running the loops alone (no hardware
 * counters on the VM, so time and cpu-clock samples): the row net of its
 * loop is about 30 ns of Tcl's own for a C command with the same
 * arguments and result, about 95 ns of JS::Call (the clock reads about
 * 20 % of all samples, the two atomic adds of the realm changes about
 * 5 %) and what the layer adds. The layer's entry into the context
 * (HostEntry) is made in place, without calls for the busy mark, the
 * thread-local holder's construction check and the destructor, and the
 * caller goes to JS::Call from its own root with this undefined, an
 * integer answer taken at once. The layer was about 19 ns before; this
 * took about 10 ns a call off the row of a g++ build (medians of three
 * interleaved rounds: 1.45 against 1.35, 1.445 against 1.345 and 1.61
 * against 1.51 ms) and at most 2 ns off that of a clang build (1.35
 * against 1.33, 1.57 against 1.57). The proc row, which runs none of the
 * layer's code, moved by up to a tenth between the two g++ programs
 * (their code laid out differently) and between rounds, and the ratio
 * with it (1.40 to 1.60): a change of a few ns is judged by the
 * JavaScript row's time over several rounds and builds.
 *
 * The call rows run 15 repetitions each, interleaved in random order
 * (bench_ratio.h), and their ratio is that of the two medians.
 */
#include <tcl.h>

#include "bench_ratio.h"

#include "jovscript/jovscript_tcl.h"

#include <chrono>
#include <string>

namespace {

Tcl_Interp *makeInterp()
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Jovscript_InitStandAlone(interp);
    return interp;
}

void runScript(benchmark::State &state, const char *setup, const char *work)
{
    Tcl_Interp *interp = makeInterp();
    if (Tcl_Eval(interp, setup) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        Tcl_DeleteInterp(interp);
        return;
    }
    for (auto _ : state) {
        if (Tcl_Eval(interp, work) != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
    }
    Tcl_DeleteInterp(interp);
}

/* The call loops run inside a procedure, as a program's loops do: compiled,
 * with local variables, so the loop costs little beside the calls. */
const char *const kEmptyLoop = " proc empty {} { for {set i 0} {$i < 10000} {incr i} {"
                               " if {$i + 1 != $i + 1} { error \"wrong sum for $i\" } } }";

/* Runs `loop` against `empty` (the same loop without the call), each
 * iteration both, and reports the difference as the iteration's time. */
void runNetCalls(benchmark::State &state, const std::string &setup)
{
    Tcl_Interp *interp = makeInterp();
    if (Tcl_Eval(interp, (setup + ";" + kEmptyLoop).c_str()) != TCL_OK) {
        state.SkipWithError(Tcl_GetStringResult(interp));
        Tcl_DeleteInterp(interp);
        return;
    }
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = Clock::now();
        int empty = Tcl_Eval(interp, "empty");
        auto t1 = Clock::now();
        int calls = Tcl_Eval(interp, "loop");
        auto t2 = Clock::now();
        if (empty != TCL_OK || calls != TCL_OK) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            break;
        }
        double net = std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
        state.SetIterationTime(net > 1e-9 ? net : 1e-9);
    }
    Tcl_DeleteInterp(interp);
}

void BM_Calls10kJovscript(benchmark::State &state)
{
    runNetCalls(state, "jovscript::eval {function add(a, b) { return a + b }};"
                       " proc loop {} { for {set i 0} {$i < 10000} {incr i} {"
                       " if {[jovscript::call add $i 1] != $i + 1} { error \"wrong sum for $i\" } } }");
}

void BM_Calls10kTclProc(benchmark::State &state)
{
    runNetCalls(state, "proc add {a b} { expr {$a + $b} };"
                       " proc loop {} { for {set i 0} {$i < 10000} {incr i} {"
                       " if {[add $i 1] != $i + 1} { error \"wrong sum for $i\" } } }");
}

void BM_Calls10kNodePipe(benchmark::State &state)
{
    runScript(state,
              "set node [open {|node -e {const rl = require('readline').createInterface({input: process.stdin});"
              " rl.on('line', l => { const [a, b] = l.split(' ').map(Number); process.stdout.write((a + b) + '\\n'); });}} r+];"
              " fconfigure $node -buffering line",
              "for {set i 0} {$i < 10000} {incr i} { puts $node \"$i 1\";"
              " if {[gets $node sum] < 0 || $sum != $i + 1} { error \"node answered '$sum' for $i\" } }");
}

void BM_Timers10kJovscript(benchmark::State &state)
{
    runScript(state, "jovscript::eval {globalThis.n = 0; function tick() { if (++n < 10000) setTimeout(tick, 0); }}",
              "jovscript::eval {n = 0; setTimeout(tick, 0)}; "
              "set end [expr {[clock seconds] + 30}];"
              " while {[jovscript::eval n] < 10000} { update;"
              " if {[clock seconds] > $end} { error {timers stalled} } }");
}

void BM_Timers10kTclAfter(benchmark::State &state)
{
    runScript(state, "proc tick {} { if {[incr ::n] < 10000} { after 0 tick } else { set ::done 1 } }",
              "set ::n 0; after 0 tick; vwait ::done");
}

} // namespace

/* Interleaved repetitions, medians compared: the machine may be shared. */
BENCHMARK(BM_Calls10kJovscript)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_Calls10kTclProc)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_Calls10kNodePipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Timers10kJovscript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Timers10kTclAfter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

JOVBENCH_MAIN_WITH_RATIOS({"BM_Calls10kJovscript", "BM_Calls10kTclProc", 1.5})
