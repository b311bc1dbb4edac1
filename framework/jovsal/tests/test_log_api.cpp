// The logger's API: threshold setting and stepping, filtering, results, and
// line splitting, with standard error redirected to a file before the log
// starts (the log keeps the descriptor it finds at set-up).
#include "jovsal.h"
#include "log_redirect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

RedirectStderr redirect("/tmp/jovsal-log-XXXXXX");
const std::string &logPath = redirect.path;

/* The messages of the lines written since the last call. */
std::vector<std::string> newMessages()
{
    static size_t seen = 0;
    std::ifstream in(logPath);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str().substr(seen);
    seen += text.size();
    std::vector<std::string> messages;
    std::istringstream lines(text);
    std::string one;
    while (std::getline(lines, one)) {
        // "[" 10-column seconds "." 3 digits "] " letter " " 23-column tag " " message
        unsigned long seconds = 0;
        unsigned millis = 0;
        int end = 0;
        bool ok = sscanf(one.c_str(), "[%10lu.%3u]%n", &seconds, &millis, &end) == 2 && end == 16 &&
                  one.size() >= 43 && one[16] == ' ' && one[18] == ' ' && one[42] == ' ' &&
                  std::string("VDIWEF?").find(one[17]) != std::string::npos;
        EXPECT_TRUE(ok) << one;
        if (ok) {
            messages.push_back(std::string(1, one[17]) + "|" + one.substr(43));
        }
    }
    return messages;
}

} // namespace

TEST(Log, Threshold)
{
    EXPECT_EQ(JovLog_getPriority(), 3);
    EXPECT_EQ(JovLog_setPriority(-1), 3);   // -1 changes nothing
    EXPECT_EQ(JovLog_setPriority(-7), 3);
    EXPECT_EQ(JovLog_setPriority(0), 3);    // 0 means 3
    EXPECT_EQ(JovLog_incrPriority(-5), 3);  // would drop below 1
    EXPECT_EQ(JovLog_setPriority(6), 6);
    EXPECT_EQ(JovLog_incrPriority(-5), 1);
    EXPECT_EQ(JovLog_incrPriority(0), 1);
    EXPECT_EQ(JovLog_incrPriority(2), 3);
    EXPECT_EQ(JovLog_setPriority(-2), -2);
    EXPECT_EQ(JovLog_incrPriority(1), -2);  // -2 and -3 are never stepped
    EXPECT_EQ(JovLog_setPriority(-3), -3);
    EXPECT_EQ(JovLog_incrPriority(-1), -3);
    EXPECT_EQ(JovLog_setPriority(3), 3);
}

TEST(Log, FilterAndResults)
{
    newMessages();
    EXPECT_EQ(JovLog_setup(), 0);
    EXPECT_EQ(JovLog_print(2, "jovsal::test", "hidden"), 0);
    EXPECT_EQ(JovLog_print(-4, "jovsal::test", "negative"), 0);
    EXPECT_EQ(JovLog_print(0, "jovsal::test", "default %s", "priority"), 16);
    EXPECT_EQ(JovLog_print(9, "jovsal::test", "nine"), 4);
    EXPECT_EQ(JovLog_print(5, nullptr, "%d%%", 50), 3);
    JovLog_setPriority(-3);
    EXPECT_EQ(JovLog_print(6, "jovsal::test", "silenced"), 0);
    JovLog_setPriority(-2);
    EXPECT_EQ(JovLog_print(1, "jovsal::test", "everything"), 10);
    JovLog_setPriority(3);
    auto messages = newMessages();
    std::vector<std::string> want = {"I|default priority", "?|nine", "E|50%", "V|everything"};
    EXPECT_EQ(messages, want);
}

TEST(Log, WriteSplitsLines)
{
    newMessages();
    struct Case {
        const char *why;
        std::string bytes;
        int lines;
        std::vector<std::string> messages;
    } cases[] = {
        {"CR LF, LF, empty line", "a\r\nb\n\nc", 4, {"I|a", "I|b", "I|", "I|c"}},
        {"trailing break adds nothing", "x\n", 1, {"I|x"}},
        {"CR alone ends a line", "p\rq", 2, {"I|p", "I|q"}},
        {"LF CR is two breaks", "u\n\rv", 3, {"I|u", "I|", "I|v"}},
        {"empty range writes one empty line", "", 1, {"I|"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JovLog_write(3, "jovsal::test", c.bytes.data(), c.bytes.size()), c.lines) << c.why;
        EXPECT_EQ(newMessages(), c.messages) << c.why;
    }
    EXPECT_EQ(JovLog_puts(4, "jovsal::test", nullptr), 1);
    EXPECT_EQ(JovLog_puts(4, "jovsal::test", "one\ntwo"), 2);
    std::vector<std::string> want = {"W|", "W|one", "W|two"};
    EXPECT_EQ(newMessages(), want);
    EXPECT_EQ(JovLog_write(2, "jovsal::test", "filtered\n", 9), 0);
    EXPECT_TRUE(newMessages().empty());
}
