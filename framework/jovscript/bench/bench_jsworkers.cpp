/*
 * bench_jsworkers.cpp -- worker message round trips against Node.js's
 * worker_threads on the same protocol: 10,000 ping-pongs of a small object
 * and 1,000 of a 64 KiB Uint8Array. The process CPU time per round trip is
 * reported beside the wall time (cpu_us_per_trip). A round that fails or
 * stalls (no trip for ten seconds) fails the program (bench_ratio.h).
 */
#include "bench_ratio.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "jovscript/jovscript.h"
#include "jovsal/log.h"

namespace {

// Worker side of the protocol: each message goes straight back, so the payload crosses between the
// threads twice per trip.
const char kEcho[] = "onmessage = (e) => postMessage(e.data);\n";

/* A file holding text; empty when it cannot be written. */
std::string writeTemp(const char *name, const char *text)
{
    std::string path = std::string("/tmp/jovscript-bench-") + name;
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        return "";
    }
    bool written = fputs(text, f) >= 0;
    // fclose runs first in the condition so the file is closed even after a failed fputs. It also
    // flushes the buffer, so a full disk may show up only here.
    written = fclose(f) == 0 && written;
    return written ? path : "";
}

/* The string form of the script's value; "<exception>" when it threw. */
std::string evalText(JovJSContext *context, const std::string &source)
{
    JovJSValue *value = JovJSContext_eval(context, source.c_str(), -1, "<bench>", 0);
    const char *text = JovJSValue_isException(value) ? nullptr : JovJSValue_toString(value, nullptr);
    // The text is copied before the release because the pointer from JovJSValue_toString is valid
    // only while the value lives.
    std::string out = text ? text : "<exception>";
    JovJSValue_release(value);
    return out;
}

// The worker is created once, outside the timed loop. Each iteration posts one message, then steps
// the context from this thread until the script's counter left reaches 0; the onmessage handler
// sends the further messages.
void roundTrips(benchmark::State &state, int trips, const char *message)
{
    /* The per-message info line of the workers would dominate the timing. */
    JovLog_setPriority(JOVLOG_WARNING);
    std::string echo = writeTemp("echo.js", kEcho);
    JovJSRuntime *runtime = JovJSRuntime_create();
    JovJSContext *context = JovJSContext_create(runtime, nullptr);
    // The feature must be registered before the script can name Worker. The script ends in 0, so
    // any text other than "0" means it threw.
    if (echo.empty() || JovJSContext_register(context, "worker") != 0 ||
        evalText(context, "globalThis.w = new Worker('" + echo + "'); globalThis.left = 0;"
                          "w.onmessage = (e) => { if (--left > 0) w.postMessage(e.data); }; 0") != "0") {
        state.SkipWithError("worker set-up failed");
    }
    double cpu = 0;
    for (auto _ : state) {
        // clock() counts the CPU time of the whole process, so the worker thread's share is
        // included.
        clock_t before = clock();
        // left is set before the first post. With trips = 3, this post and two from the handler
        // make three: the replies take left to 2, 1 and 0, and the last is not sent on.
        if (evalText(context, "left = " + std::to_string(trips) + "; w.postMessage(" + message + "); 0") != "0") {
            state.SkipWithError("postMessage failed");
            break;
        }
        /* Stalled: no trip completed for ten seconds. */
        std::string left;
        std::string seen;
        auto progress = std::chrono::steady_clock::now();
        while ((left = evalText(context, "String(left)")) != "0") {
            if (left == "<exception>" || std::chrono::steady_clock::now() - progress > std::chrono::seconds(10)) {
                break;
            }
            // The ten seconds restart whenever the count moves, so they limit a single stall and
            // not the whole round.
            if (left != seen) {
                seen = left;
                progress = std::chrono::steady_clock::now();
            }
            // 0 or -1 means the pass did no work; the short sleep keeps the wait from spinning and
            // inflating the CPU figure.
            if (JovJSContext_step(context) <= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        cpu += (double)(clock() - before) / CLOCKS_PER_SEC;
        if (left != "0") {
            state.SkipWithError("round trips stalled or failed");
            break;
        }
    }
    // For example, 0.4 s of CPU over 2 iterations of 10,000 trips gives 20 us per trip.
    state.counters["cpu_us_per_trip"] = cpu * 1e6 / ((double)state.iterations() * trips);
    evalText(context, "w.terminate(); 0");
    JovJSContext_release(context);
    JovJSRuntime_release(runtime);
    // Waits up to about two seconds for worker threads to end, so that they do not run into the
    // next benchmark.
    for (int i = 0; i < 2000 && JovJSWorker_liveThreads() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Each iteration is a whole node process, so its start-up and the worker's creation are part of
// the time. The script terminates its worker after the last reply; a live worker would keep the
// process from exiting.
void node(benchmark::State &state, int trips, const char *message)
{
    std::string script = std::string("const { Worker } = require('worker_threads');\n"
                                     "const w = new Worker('const { parentPort } = require(\"worker_threads\");"
                                     " parentPort.on(\"message\", m => parentPort.postMessage(m));', { eval: true });\n"
                                     "let left = ") + std::to_string(trips) + ";\n"
                         "w.on('message', (m) => { if (--left > 0) w.postMessage(m); else w.terminate(); });\n"
                         "w.postMessage(" + message + ");\n";
    std::string path = writeTemp("node-pingpong.js", script.c_str());
    if (path.empty()) {
        state.SkipWithError("cannot write node's script");
        return;
    }
    std::string command = "node " + path;
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("node did not run or failed");
            break;
        }
    }
}

// JavaScript source text, pasted into both sides' scripts so that both engines build the same
// payload.
const char kSmall[] = "{a: 1, b: 'two', c: [3]}";
const char kLarge[] = "new Uint8Array(65536)";

void BM_PingPong10kSmallOurs(benchmark::State &state) { roundTrips(state, 10000, kSmall); }
void BM_PingPong10kSmallNode(benchmark::State &state) { node(state, 10000, kSmall); }
void BM_PingPong1k64KiBOurs(benchmark::State &state) { roundTrips(state, 1000, kLarge); }
void BM_PingPong1k64KiBNode(benchmark::State &state) { node(state, 1000, kLarge); }

} // namespace

// Real time is used because much of the work happens in a worker thread or child process, which
// the main thread's CPU time would miss.
BENCHMARK(BM_PingPong10kSmallOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PingPong10kSmallNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PingPong1k64KiBOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PingPong1k64KiBNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

JOVBENCH_MAIN_WITH_RATIOS()
