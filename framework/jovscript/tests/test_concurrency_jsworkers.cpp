/*
 * test_concurrency_jsworkers.cpp -- workers under stress for the thread
 * sanitizer: 30 workers x 50 ping-pongs with random terminations from the
 * parent and random closes inside the workers; every worker thread ends.
 * Workers stuck in endless loops end when terminated (the parent's thread
 * interrupts the engines of theirs).
 *
 * SpiderMonkey is not instrumented: its own helper threads and lock-free
 * structures are invisible to the sanitizer and would be reported. The
 * suppressions below name only the engine library's frames.
 */
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "jstest.h"

extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libmozjs-102.so\n"
           "race:libmozjs-102.so\n";
}

namespace {

TEST_F(JsTest, ThirtyWorkersPingPong)
{
    ASSERT_EQ(JovJSContext_register(context, "worker"), 0);
    char dir[] = "/tmp/jovscript-tsan-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string pong = std::string(dir) + "/pong.js";
    FILE *f = fopen(pong.c_str(), "w");
    fputs("let n = 0; onmessage = (e) => { n++; if (n == 30 && Math.random() < 0.3) close(); "
          "else postMessage(e.data); };",
          f);
    fclose(f);
    std::string setup = "globalThis.received = 0; globalThis.ws = []; for (let i = 0; i < 30; i++) {"
                        " const w = new Worker('" + pong + "'); ws.push(w); w.rounds = 0;"
                        " w.onmessage = (e) => { received++; if (++w.rounds < 50) {"
                        "   if (Math.random() < 0.01) w.terminate(); else try { w.postMessage(e.data) } catch (x) {} } };"
                        " w.postMessage(i); } 0";
    text(setup.c_str());
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto lastProgress = std::chrono::steady_clock::now();
    std::string seen = "0";
    while (JovJSWorker_liveThreads() > 0 && std::chrono::steady_clock::now() < end) {
        JovJSContext_step(context);
        std::string now = text("received");
        if (now != seen) {
            seen = now;
            lastProgress = std::chrono::steady_clock::now();
        } else if (seen != "0" && std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(500)) {
            text("ws.forEach(w => w.terminate())");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    text("ws.forEach(w => w.terminate())");
    for (int i = 0; i < 10000 && JovJSWorker_liveThreads() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(JovJSWorker_liveThreads(), 0);
    EXPECT_GT(atoi(seen.c_str()), 300);
    std::string cleanup = std::string("rm -rf ") + dir;
    (void)system(cleanup.c_str());
}

TEST_F(JsTest, TerminatedWorkersLeaveEndlessLoops)
{
    ASSERT_EQ(JovJSContext_register(context, "worker"), 0);
    char path[] = "/tmp/jovscript-loop-XXXXXX.js";
    int fd = mkstemps(path, 3);
    ASSERT_GE(fd, 0);
    const char loop[] = "postMessage(0); for (;;);";
    ASSERT_EQ(write(fd, loop, sizeof loop - 1), (ssize_t)(sizeof loop - 1));
    close(fd);
    std::string start = std::string("globalThis.ws = []; globalThis.started = 0;"
                                    " for (let i = 0; i < 4; i++) { const w = new Worker('") +
                        path + "'); w.onmessage = () => started++; ws.push(w); } 0";
    EXPECT_EQ(text(start.c_str()), "0");
    /* Each worker says it has started just before its endless loop. */
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text("started") != "4" && std::chrono::steady_clock::now() < end) {
        JovJSContext_step(context);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(text("started"), "4");
    EXPECT_EQ(JovJSWorker_liveThreads(), 4);
    text("ws.forEach(w => w.terminate())");
    for (int i = 0; i < 10000 && JovJSWorker_liveThreads() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(JovJSWorker_liveThreads(), 0);
    unlink(path);
}

} // namespace
