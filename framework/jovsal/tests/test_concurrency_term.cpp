// Threads print lines through the default terminal while another thread
// writes log lines (styled writes gathered on standard error): every printed
// line must arrive whole on standard output, and standard error must hold
// nothing but whole log lines.
#include "jovsal.h"
#include "log_redirect.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Standard error goes to a file before the log is set up (it keeps the
// descriptor it finds); standard output only while the threads run, so the
// test's own report stays on the real one. The terminal writes to
// descriptor 1, whatever it is at the time.
RedirectStderr redirectErr("/tmp/jovsal-termmt-err-XXXXXX");

struct StdoutToFile {
    std::string path = "/tmp/jovsal-termmt-out-XXXXXX";
    int saved;
    StdoutToFile()
    {
        fflush(stdout);
        saved = dup(1);
        int fd = mkstemp(path.data());
        dup2(fd, 1);
        close(fd);
    }
    void restore()
    {
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
            saved = -1;
        }
    }
    ~StdoutToFile()
    {
        restore();
        unlink(path.c_str());
    }
};

constexpr int Printers = 4;
constexpr int Lines = 5000;
constexpr int LogLines = 5000;

std::vector<std::string> readLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string text;
    while (std::getline(in, text)) {
        lines.push_back(text);
    }
    return lines;
}

} // namespace

TEST(ConcurrencyTerm, PrintsStayOffLogLines)
{
    StdoutToFile out;
    std::vector<std::thread> threads;
    threads.emplace_back([] {
        for (int i = 0; i < LogLines; i++) {
            JovLog_print(JOVLOG_WARNING, "jovsal::termmt", "log %d end", i);
        }
    });
    for (int t = 0; t < Printers; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < Lines; i++) {
                JovTerm_printlnf(JovTerm_default(), "print %d %d end", t, i);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    out.restore();

    std::vector<int> next(Printers, 0);
    for (const std::string &line : readLines(out.path)) {
        int t = -1;
        int i = -1;
        int used = 0;
        ASSERT_EQ(sscanf(line.c_str(), "print %d %d end%n", &t, &i, &used), 2) << line;
        ASSERT_EQ((size_t)used, line.size()) << line;
        ASSERT_TRUE(t >= 0 && t < Printers) << line;
        ASSERT_EQ(i, next[t]) << line;
        next[t]++;
    }
    for (int t = 0; t < Printers; t++) {
        EXPECT_EQ(next[t], Lines) << "printer " << t;
    }

    int logged = 0;
    for (const std::string &line : readLines(redirectErr.path)) {
        ASSERT_EQ(line.find("print"), std::string::npos) << line;
        ASSERT_NE(line.find("jovsal::termmt"), std::string::npos) << line;
        ASSERT_EQ(line.substr(line.size() - 3), "end") << line;
        logged++;
    }
    EXPECT_EQ(logged, LogLines);
}
