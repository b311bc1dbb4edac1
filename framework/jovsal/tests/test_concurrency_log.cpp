// Eight threads log 10,000 lines each into one file: every line must parse
// whole (no interleaving), and each thread's lines arrive complete and in
// order.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string logPath;

struct RedirectStderr {
    RedirectStderr()
    {
        char pattern[] = "/tmp/jovsal-logmt-XXXXXX";
        int fd = mkstemp(pattern);
        logPath = pattern;
        dup2(fd, 2);
        close(fd);
    }
    ~RedirectStderr() { unlink(logPath.c_str()); }
} redirect;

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
    static const std::regex line(
        R"(^\[ *[0-9]{1,10}\.[0-9]{3}\] [IWEF] jovsal::stress {9} thread ([0-9]) line ([0-9]+) ([a-h]*) end$)");
    std::vector<int> next(Threads, 0);
    std::string text;
    int total = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << "line " << total << ": " << text.substr(0, 200);
        int t = std::stoi(m[1]);
        int i = std::stoi(m[2]);
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ASSERT_EQ(m[3].length(), (size_t)((i * 37) % 700));
        ASSERT_TRUE(m[3].length() == 0 || m[3].str()[0] == 'a' + t);
        next[t]++;
        total++;
    }
    EXPECT_EQ(total, Threads * Lines);
}
