// Eight threads log 10,000 lines each into one file: every line must parse
// whole (no interleaving), and each thread's lines arrive complete and in
// order. Then short and long lines (built whole, or written piece by piece)
// mix with another thread's styled writes of the terminal, and lines logged
// inside a styled write while other threads log (no deadlock).
#include "jovsal.h"
#include "log_redirect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

RedirectStderr redirect("/tmp/jovsal-logmt-XXXXXX");
const std::string &logPath = redirect.path;

constexpr int Threads = 8;
constexpr int Lines = 10000;

} // namespace

TEST(ConcurrencyLog, LinesNeverInterleave)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < Lines; i++) {
                // Lines of varied length, some longer than a pipe's atomic write.
                JovLog_print(3 + (i % 4), "jovsal::stress", "thread %d line %d %.*s end", t, i,
                             (i * 37) % 700, std::string(700, (char)('a' + t)).c_str());
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }

    std::ifstream in(logPath);
    std::vector<int> next(Threads, 0);
    std::string text;
    int total = 0;
    while (std::getline(in, text)) {
        // "[" 10-column seconds "." millis "] " letter " " tag padded to 23 " thread T line I " run " end"
        unsigned long seconds = 0;
        unsigned millis = 0;
        int t = -1;
        int i = -1;
        int run = 0;
        char letter = 0;
        bool ok = sscanf(text.c_str(), "[%10lu.%3u] %c jovsal::stress          thread %d line %d %n",
                         &seconds, &millis, &letter, &t, &i, &run) == 5 &&
                  text[11] == '.' && text[15] == ']' && std::string("IWEF").find(letter) != std::string::npos &&
                  t >= 0 && t < Threads;
        ASSERT_TRUE(ok) << "line " << total << ": " << text.substr(0, 200);
        std::string rest = text.substr((size_t)run);
        ASSERT_GE(rest.size(), 3u);
        ASSERT_EQ(rest.substr(rest.size() - 3), "end") << text.substr(0, 200);
        std::string letters = rest.substr(0, rest.size() - 3);
        if (!letters.empty()) {
            letters.pop_back(); // the blank before "end"
        }
        size_t expected = (size_t)((i * 37) % 700);
        ASSERT_EQ(letters.size(), expected) << text.substr(0, 200);
        ASSERT_EQ(letters.find_first_not_of((char)('a' + t)), std::string::npos);
        ASSERT_EQ(i, next[t]) << "thread " << t;
        next[t]++;
        total++;
    }
    EXPECT_EQ(total, Threads * Lines);
}

TEST(ConcurrencyLog, LongLinesAndStyledWritesStayWhole)
{
    constexpr int Loggers = 4;
    constexpr int Count = 1500;
    constexpr int Blocks = 2000;
    size_t start;
    {
        std::ifstream in(logPath, std::ios::binary | std::ios::ate);
        start = (size_t)in.tellg();
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < Loggers; t++) {
        threads.emplace_back([t] {
            std::string run(6000, (char)('a' + t));
            for (int i = 0; i < Count; i++) {
                JovLog_print(3, "jovsal::mixed", "thread %d line %d %.*s end", t, i, (i * 131) % 6000,
                             run.c_str());
            }
        });
    }
    threads.emplace_back([] {
        JovTerm *term = JovTerm_default();
        for (int b = 0; b < Blocks; b++) {
            if (JovTerm_beginWrite(term, JOVTERM_STREAM_STDERR) == 0) {
                JovTerm_printf(term, "block %d ", b);
                JovTerm_printf(term, "%s", std::string((size_t)(b % 3000), 'Z').c_str());
                JovTerm_printf(term, " done\n");
                JovTerm_endWrite(term);
            }
        }
    });
    for (auto &thread : threads) {
        thread.join();
    }

    std::ifstream in(logPath, std::ios::binary);
    in.seekg((std::streamoff)start);
    std::stringstream rest;
    rest << in.rdbuf();
    std::istringstream lines(rest.str());
    std::vector<int> next(Loggers, 0);
    int nextBlock = 0;
    std::string text;
    while (std::getline(lines, text)) {
        int b = -1;
        int at = 0;
        if (sscanf(text.c_str(), "block %d%n", &b, &at) == 1 && at > 0) {
            ASSERT_EQ(b, nextBlock);
            std::string want = " " + std::string((size_t)(b % 3000), 'Z') + " done";
            ASSERT_EQ(text.substr((size_t)at), want) << text.substr(0, 120);
            nextBlock++;
            continue;
        }
        unsigned long seconds = 0;
        unsigned millis = 0;
        int t = -1;
        int i = -1;
        int run = 0;
        ASSERT_EQ(sscanf(text.c_str(), "[%10lu.%3u] I jovsal::mixed           thread %d line %d%n", &seconds,
                         &millis, &t, &i, &run),
                  4)
            << text.substr(0, 120);
        ASSERT_TRUE(t >= 0 && t < Loggers && run > 0) << text.substr(0, 120);
        ASSERT_EQ(i, next[t]);
        std::string want = " " + std::string((size_t)((i * 131) % 6000), (char)('a' + t)) + " end";
        ASSERT_EQ(text.substr((size_t)run), want) << text.substr(0, 120);
        next[t]++;
    }
    EXPECT_EQ(nextBlock, Blocks);
    for (int t = 0; t < Loggers; t++) {
        EXPECT_EQ(next[t], Count) << "thread " << t;
    }
}

// A thread that logs inside its own styled write holds the terminal's lock
// and then asks for the log's; the loggers beside it must never hold the
// log's lock while they wait for the terminal's, or both wait forever.
TEST(ConcurrencyLog, LinesInsideStyledWritesBesideOtherLoggers)
{
    constexpr int Loggers = 3;
    constexpr int Count = 2000;
    auto run = [] {
        std::vector<std::thread> threads;
        for (int t = 0; t < Loggers; t++) {
            threads.emplace_back([t] {
                for (int i = 0; i < Count; i++) {
                    JovLog_print(3, "jovsal::beside", "thread %d line %d", t, i);
                }
            });
        }
        threads.emplace_back([] {
            JovTerm *term = JovTerm_default();
            for (int b = 0; b < Count; b++) {
                if (JovTerm_beginWrite(term, JOVTERM_STREAM_STDERR) == 0) {
                    JovTerm_printf(term, "block %d ", b);
                    JovLog_print(3, "jovsal::inside", "block %d", b);
                    JovTerm_endWrite(term);
                }
            }
        });
        for (auto &thread : threads) {
            thread.join();
        }
    };
    auto done = std::async(std::launch::async, run);
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // The threads are stuck for good: no join can end the test.
        ADD_FAILURE() << "logging inside styled writes deadlocked";
        fflush(stdout);
        _exit(1);
    }
}
