// The logger's API: threshold setting and stepping, filtering, results, and
// line splitting, with standard error redirected to a file before the log
// starts (the log keeps the descriptor it finds at set-up).
#include "jovsal.h"
#include "log_internal.h"
#include "log_redirect.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

RedirectStderr redirect("/tmp/jovsal-log-XXXXXX");
const std::string &logPath = redirect.path;

/* The bytes written to the log file since the last call. */
std::string freshText()
{
    static size_t seen = 0;
    std::ifstream in(logPath);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str().substr(seen);
    seen += text.size();
    return text;
}

/* The messages of the lines written since the last call. */
std::vector<std::string> newMessages()
{
    std::string text = freshText();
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

/* The line the log writes for a stamp, in the C library's printf: the
 * outside oracle of the line format. */
std::string expectedLine(unsigned long seconds, unsigned millis, char letter, const std::string &tag,
                         const std::string &message)
{
    std::vector<char> line(64 + tag.size() + message.size());
    int n = snprintf(line.data(), line.size(), "[%10lu.%03u] %c %-23s %s\n", seconds, millis, letter,
                     tag.empty() ? "-" : tag.c_str(), message.c_str());
    return std::string(line.data(), (size_t)n);
}

/* Splits text into lines, each with its LF. */
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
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

// Every line, short or long, with short, padded, long and huge tags, has the
// bytes of the C library's printf of the line format; the stamps are the
// wall clock and never go backwards. Message lengths sweep past a few
// thousand bytes so that lines built whole and lines written piece by piece
// are both covered, up to one far beyond any fixed buffer.
TEST(Log, LineBytes)
{
    freshText();
    const std::string tags[] = {"", "jovsal::test", std::string(23, 't'), std::string(40, 'u'),
                                std::string(1500, 'v'), std::string(3000, 'w')};
    std::vector<size_t> lengths = {0, 1, 100, 1000, 3000, 5000, 70000};
    for (size_t n = 1900; n <= 2100; n++) {
        lengths.push_back(n);
    }
    struct Written {
        std::string tag;
        std::string message;
        int priority;
    };
    std::vector<Written> written;
    int64_t before = Jtime_epochms();
    for (const auto &tag : tags) {
        for (size_t length : lengths) {
            std::string message;
            for (size_t i = 0; i < length; i++) {
                message.push_back((char)('a' + (i * 7 + length) % 26));
            }
            int priority = 3 + (int)(written.size() % 4);
            EXPECT_EQ(JovLog_print(priority, tag.empty() ? nullptr : tag.c_str(), "%s", message.c_str()),
                      (int)length);
            written.push_back({tag, message, priority});
        }
    }
    int64_t after = Jtime_epochms();
    auto lines = splitLines(freshText());
    ASSERT_EQ(lines.size(), written.size());
    unsigned long long last = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        unsigned long seconds = 0;
        unsigned millis = 0;
        ASSERT_EQ(sscanf(lines[i].c_str(), "[%10lu.%3u]", &seconds, &millis), 2) << lines[i].substr(0, 80);
        unsigned long long stamp = seconds * 1000ull + millis;
        EXPECT_GE(stamp, last);
        EXPECT_GE((int64_t)stamp, before - 1000);
        EXPECT_LE((int64_t)stamp, after + 1000);
        last = stamp;
        const Written &w = written[i];
        EXPECT_EQ(lines[i], expectedLine(seconds, millis, "?VDIWEF"[w.priority], w.tag, w.message))
            << "tag " << w.tag.size() << " bytes, message " << w.message.size() << " bytes";
    }
}

// The header of a plain line keeps the text of the seconds from the line
// before and rewrites it when the second changes: every header of a run of
// stamps across second, minute, day and digit-count boundaries (and back,
// and between threads, each with a cache of its own) has the bytes of the
// C library's printf.
TEST(Log, HeaderAcrossSeconds)
{
    const int64_t runs[][2] = {
        {0, 2},                         // seconds 0, the widest padding
        {998, 3},                       // 0.998 -> 1.000
        {59998, 4},                     // a minute
        {3599999, 2},                   // an hour
        {86399998, 4},                  // a day
        {1767225599998, 4},             // a year, ten digits
        {9999999999998, 4},             // ten digits -> eleven, no padding
        {86399998, 2},                  // back to a smaller, padded second
        {INT64_MAX - 2, 3},             // the largest stamp
    };
    const std::string tags[] = {"jovsal::test", "-", std::string(23, 't'), std::string(30, 'u')};
    auto check = [&](int priority) {
        size_t k = 0;
        for (const auto &run : runs) {
            for (int64_t i = 0; i < run[1]; i++, k++) {
                int64_t ms = run[0] + i;
                const std::string &tag = tags[k % 4];
                char line[128];
                size_t n = jovlog_header(line, ms, priority, tag.c_str(), tag.size());
                char want[128];
                int m = snprintf(want, sizeof want, "[%10lu.%03d] %c %-23s ", (unsigned long)(ms / 1000),
                                 (int)(ms % 1000), "?VDIWEF?"[priority >= 1 && priority <= 6 ? priority : 0],
                                 tag.c_str());
                EXPECT_EQ(std::string(line, n), std::string(want, (size_t)m)) << "stamp " << ms;
            }
        }
    };
    check(3);
    std::thread other(check, 5);
    check(9);
    other.join();
}

// A line logged inside the same thread's styled write of the terminal joins
// that write in its place.
TEST(Log, LineInsideStyledWrite)
{
    freshText();
    JovTerm *term = JovTerm_default();
    ASSERT_EQ(JovTerm_beginWrite(term, JOVTERM_STREAM_STDERR), 0);
    JovTerm_write(term, "<", 1);
    EXPECT_EQ(JovLog_print(3, "jovsal::test", "inside"), 6);
    std::string longer(3000, 'q');
    EXPECT_EQ(JovLog_print(3, "jovsal::test", "%s", longer.c_str()), 3000);
    JovTerm_write(term, ">\n", 2);
    EXPECT_TRUE(freshText().empty()) << "nothing may leave before the styled write ends";
    EXPECT_EQ(JovTerm_endWrite(term), 0);
    auto lines = splitLines(freshText());
    ASSERT_EQ(lines.size(), 3u);
    unsigned long seconds = 0;
    unsigned millis = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(), "<[%10lu.%3u]", &seconds, &millis), 2) << lines[0];
    EXPECT_EQ(lines[0], "<" + expectedLine(seconds, millis, 'I', "jovsal::test", "inside"));
    ASSERT_EQ(sscanf(lines[1].c_str(), "[%10lu.%3u]", &seconds, &millis), 2);
    EXPECT_EQ(lines[1], expectedLine(seconds, millis, 'I', "jovsal::test", longer));
    EXPECT_EQ(lines[2], ">\n");
}

// A write that fails is reported: -1 from the formatted calls, no line
// counted by the splitting ones, for short and long lines alike.
TEST(Log, WriteErrorsReported)
{
    freshText();
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_EQ(dup2(full, 2), 2);
    close(full);
    std::string longer(5000, 'z');
    int shortResult = JovLog_print(3, "jovsal::test", "lost %d", 1);
    int longResult = JovLog_print(3, "jovsal::test", "%s", longer.c_str());
    int lines = JovLog_write(3, "jovsal::test", "one\ntwo\n", 8);
    int filtered = JovLog_print(2, "jovsal::test", "hidden");
    ASSERT_EQ(dup2(saved, 2), 2);
    close(saved);
    EXPECT_EQ(shortResult, -1);
    EXPECT_EQ(longResult, -1);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(filtered, 0);
    EXPECT_EQ(JovLog_print(3, "jovsal::test", "back"), 4);
    EXPECT_EQ(newMessages(), std::vector<std::string>{"I|back"});
}
