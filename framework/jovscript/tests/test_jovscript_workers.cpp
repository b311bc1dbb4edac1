/*
 * test_jovscript_workers.cpp -- the Worker class: argument and handler
 * checks, message order (one per parent pass), structured clones against
 * Node.js's structuredClone, shared array buffers, terminate and close,
 * and idle CPU use.
 */
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "jstest.h"

namespace {

// Runs real workers against a parent context that each test steps by hand. A test writes the
// worker's source with script(), creates the Worker through text(), and has its onmessage push
// into a global array named received. pump() then steps the parent until a condition on that array
// holds, since the handlers run in the parent's steps. The tests share no files, as each one gets
// its own temporary directory.
class WorkerTest : public JsTest {
protected:
    std::string dir;

    void SetUp() override
    {
        JsTest::SetUp();
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char path[] = "/tmp/jovscript-workers-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir = path;
        ASSERT_EQ(JovJSContext_register(context, "worker"), 0);
    }

    // The order matters: the context goes first, then the worker threads get time to end, and only
    // then are their script files deleted and the runtime released.
    void TearDown() override
    {
        JovJSContext_release(context);
        context = nullptr;
        waitForThreads();
        std::string command = "rm -rf " + dir;
        (void)system(command.c_str());
        JovJSRuntime_release(runtime);
        runtime = nullptr;
    }

    // Returns an absolute path that callers paste into single-quoted JavaScript, so name must not
    // contain a quote or backslash. Writing the same name again in one test replaces the file.
    std::string script(const std::string &name, const std::string &body)
    {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        fputs(body.c_str(), f);
        fclose(f);
        return path;
    }

    /* Steps the parent until the expression is true (or 10 s passed). */
    bool pump(const char *condition, int *maxPerStep = nullptr)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            // The length is read on every pass, whatever the condition says, so received must be
            // set up before pumping.
            int before = atoi(text("received.length").c_str());
            JovJSContext_step(context);
            int after = atoi(text("received.length").c_str());
            // Keeps the largest growth seen in a single step: going from 2 to 3 messages records
            // 1, while two deliveries in one step would record 2.
            if (maxPerStep != nullptr && after - before > *maxPerStep) {
                *maxPerStep = after - before;
            }
            // The result is compared as text, so the condition must yield a real boolean; a truthy
            // number would run into the timeout.
            if (text(condition) == "true") {
                return true;
            }
            // Sleeps only when nothing is due at once, which leaves the processor to the workers
            // without delaying work that is ready.
            if (JovJSContext_nextDueMs(context) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return false;
    }

    static void waitForThreads()
    {
        // Gives up silently after at least 10 s, so a test that depends on the threads being gone
        // must check the count itself.
        for (int i = 0; i < 10000 && JovJSWorker_liveThreads() > 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_F(WorkerTest, ArgumentsAndHandlers)
{
    std::string idle = script("idle.js", "onmessage = () => {};");
    EXPECT_EQ(text("try { new Worker() } catch (e) { e.name + ': ' + e.message }"),
              "SyntaxError: wrong number of arguments");
    EXPECT_EQ(text("try { new Worker('a','b','c') } catch (e) { e.name + ': ' + e.message }"),
              "SyntaxError: wrong number of arguments");
    std::string make = "globalThis.w = new Worker('" + idle + "'); w.onmessage";
    EXPECT_EQ(text(make.c_str()), "null");
    EXPECT_EQ(text("try { w.onmessage = 5 } catch (e) { e.name + ': ' + e.message }"), "TypeError: not a function");
    // A function is set first so that the null read back comes from the reset and not from the
    // initial value.
    EXPECT_EQ(text("w.onmessage = () => 1; w.onmessage = null; String(w.onmessage)"), "null");
    EXPECT_EQ(text("w.terminate(); try { w.postMessage(1) } catch (e) { e.name + ': ' + e.message }"),
              "InternalError: failed to queue message");
}

TEST_F(WorkerTest, MessagesArriveInOrderOnePerPass)
{
    std::string counter = script("count.js", "for (let i = 0; i < 5; i++) postMessage(i);");
    // The handler is attached in the same evaluation that creates the worker, before any step, so
    // messages posted at start-up still find it.
    std::string setup = "globalThis.received = []; globalThis.w = new Worker('" + counter +
                        "'); w.onmessage = (e) => received.push(e.data); 0";
    text(setup.c_str());
    int maxPerStep = 0;
    ASSERT_TRUE(pump("received.length == 5", &maxPerStep));
    EXPECT_EQ(text("received.join()"), "0,1,2,3,4");
    EXPECT_LE(maxPerStep, 1);
    text("w.terminate()");
}

/* A description of a value that tells clones apart: types, contents,
 * prototypes and shared references (the cycle). */
const char kDescribe[] = R"JS(
function describe(v, seen = new Map()) {
  if (v === null || typeof v !== 'object') return typeof v + ':' + String(v);
  if (seen.has(v)) return 'ref' + seen.get(v);
  seen.set(v, seen.size);
  const tag = Object.prototype.toString.call(v);
  if (v instanceof Date) return tag + v.toISOString();
  if (v instanceof RegExp) return tag + v.source + '/' + v.flags;
  if (v instanceof Map) return tag + '{' + [...v].map(([k, x]) => describe(k, seen) + '=>' + describe(x, seen)).join() + '}';
  if (v instanceof Set) return tag + '{' + [...v].map(x => describe(x, seen)).join() + '}';
  if (ArrayBuffer.isView(v)) return tag + '[' + Array.from(v).join() + ']';
  return tag + '{' + Object.keys(v).map(k => k + ':' + describe(v[k], seen)).join() + '}';
}
function sample() {
  const o = { d: new Date(86400000), m: new Map([[1, 'a'], ['k', [2, 3]]]), s: new Set([1, 'x']),
              r: /a+b/gi, u: new Uint8Array([1, 2, 255]), b: 12345678901234567890n, n: [1, [2, [3]]] };
  o.self = o;
  return o;
}
)JS";

TEST_F(WorkerTest, StructuredClonesMatchNode)
{
    std::string echo = script("echo.js", "globalThis.count = 0; onmessage = (e) => { count++; postMessage(e.data); };");
    std::string ours = std::string(kDescribe) + "globalThis.received = []; globalThis.w = new Worker('" + echo +
                       "'); w.onmessage = (e) => received.push(e.data); w.postMessage(sample()); 0";
    text(ours.c_str());
    ASSERT_TRUE(pump("received.length == 1"));
    // The value has been cloned twice by now, to the worker and back, so a loss in either
    // direction shows. describe() numbers objects as it meets them: the outer object is 0, so an
    // intact cycle prints self:ref0.
    std::string echoed = text("describe(received[0])");
    EXPECT_EQ(echoed, text("describe(sample())"));

    std::string node = script("node.js", std::string(kDescribe) +
                                             "process.stdout.write(describe(structuredClone(sample())));");
    std::string command = "node " + node + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string nodeText;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        nodeText.append(buffer, n);
    }
    // A non-zero status, as when node is not installed, skips this comparison; the check against a
    // fresh sample() above still counts.
    if (pclose(pipe) == 0) {
        EXPECT_EQ(echoed, nodeText);
    }

    /* A method cannot be cloned: the post throws and nothing is queued. */
    EXPECT_EQ(text("try { w.postMessage({ f() {} }); 'posted' } catch (e) { 'threw' }"), "threw");
    text("w.postMessage('last')");
    ASSERT_TRUE(pump("received.length == 2"));
    // received[0] is the echoed sample, so a message left over from the failed post would have
    // taken index 1 ahead of 'last'.
    EXPECT_EQ(text("received[1]"), "last");
    text("w.terminate()");
}

TEST_F(WorkerTest, SharedArrayBuffersAreShared)
{
    std::string writer = script("sab.js", "onmessage = (e) => { Atomics.store(new Int32Array(e.data), 0, 1234); "
                                          "postMessage('done'); };");
    std::string setup = "globalThis.received = []; globalThis.sab = new SharedArrayBuffer(16); "
                        "globalThis.w = new Worker('" + writer + "'); w.onmessage = (e) => received.push(e.data);"
                        "w.postMessage(sab); 0";
    text(setup.c_str());
    ASSERT_TRUE(pump("received.length == 1"));
    // Read through the parent's own buffer after 'done', which the worker posts after its store; a
    // copied buffer would still hold 0 here.
    EXPECT_EQ(text("Atomics.load(new Int32Array(sab), 0)"), "1234");
    text("w.terminate()");
}

TEST_F(WorkerTest, CloseTerminateAndRoundTrips)
{
    // The script keeps running after close(), and since it can no longer post, it reports the
    // error through print.
    std::string closer = script("close.js", "close(); try { postMessage(1) } catch (e) { print(e.name + ': ' + e.message) }");
    std::string out = captureStdout([&] {
        std::string start = "globalThis.w2 = new Worker('" + closer + "'); 0";
        text(start.c_str());
        // The worker prints from its own thread, so the capture has to stay open until that thread
        // has ended.
        waitForThreads();
    });
    EXPECT_EQ(out, "InternalError: worker not alive\n");

    std::string answer = script("answer.js", "onmessage = (e) => postMessage(e.data + 1);");
    // Each answer is sent back until three have arrived: 0 returns as 1, 1 as 2 and 2 as 3, where
    // the length check stops the exchange.
    std::string setup = "globalThis.received = []; globalThis.w = new Worker('" + answer +
                        "'); w.onmessage = (e) => { received.push(e.data); if (received.length < 3) w.postMessage(e.data); };"
                        "w.postMessage(0); 0";
    text(setup.c_str());
    ASSERT_TRUE(pump("received.length == 3"));
    EXPECT_EQ(text("received.join()"), "1,2,3");
    // The closed worker's thread is already gone, so the one left is the answering worker, kept
    // alive by its handler.
    EXPECT_EQ(JovJSWorker_liveThreads(), 1);
    text("w.terminate()");
    waitForThreads();
    EXPECT_EQ(JovJSWorker_liveThreads(), 0);
}

TEST_F(WorkerTest, IdleWorkerUsesNoProcessor)
{
    std::string idle = script("idle.js", "onmessage = () => {};");
    std::string start = "globalThis.w = new Worker('" + idle + "'); 0";
    text(start.c_str());
    // Leaves the worker's start-up out of the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // clock() counts processor time of the whole process, worker threads included, so the sleeping
    // test thread adds almost nothing. A worker polling in a busy loop would use about 1.5 s, far
    // over the 0.2 s limit.
    clock_t before = clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT((double)(clock() - before) / CLOCKS_PER_SEC, 0.2);
    text("w.terminate()");
}

/* Many workers under random terminations: test_concurrency_jsworkers.cpp. */

} // namespace
