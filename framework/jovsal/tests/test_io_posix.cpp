// Descriptor I/O and clocks: open flags, whole-count loops, 64-bit seek,
// pipe, the line scanner's cases and the clock arithmetic.
#include "jovsal.h"
#include "jtime_internal.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/jovsal-io-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
    // Counts the names that do not start with a dot, which leaves out the directory's own two
    // entries but also any hidden file.
    int entries() const
    {
        int count = 0;
        DIR *dir = opendir(path.c_str());
        while (struct dirent *entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
        return count;
    }
};

// The arguments of one callback call, kept so that the test can compare them after the scan has
// ended.
struct Piece {
    std::string text;
    int32_t breakLength;
    int64_t delivered;
    int32_t complete;
    int64_t consumed;
    int64_t line;
};

void collect(const char *line, int32_t length, const char *, int32_t breakLength, int64_t delivered,
             int32_t complete, int64_t consumed, int64_t lineNumber, void *data)
{
    // The text is copied by its length, because the scanner reuses its buffer for the next piece
    // and the bytes need no terminator.
    static_cast<std::vector<Piece> *>(data)->push_back(
        {std::string(line, (size_t)length), breakLength, delivered, complete, consumed, lineNumber});
}

/* Scans the bytes through a pipe, written in the given chunks by a thread
 * (each chunk a separate write, so reads can split there). */
std::vector<Piece> scan(const std::vector<std::string> &chunks, size_t bufferSize, int64_t *total)
{
    int r;
    int w;
    EXPECT_EQ(JovPosixIO_pipe(&r, &w), 0);
    std::thread writer([&] {
        for (const auto &chunk : chunks) {
            JovPosixIO_writeBlocking(w, chunk.data(), (int32_t)chunk.size());
            // The pause gives the reader time to take this chunk before the next arrives;
            // otherwise one read could return both, and the split cases would not exercise a
            // split.
            usleep(20000);
        }
        // Closing the write end is what gives the scanner its end of file; without it the scan
        // would wait forever.
        JovPosixIO_close(w);
    });
    std::vector<Piece> pieces;
    // A size of 0 passes a null buffer, which makes the scanner fall back on its own.
    std::string buffer(bufferSize, '\0');
    *total = JovPosixIO_scanLineBuffer(r, bufferSize ? &buffer[0] : nullptr, bufferSize, collect, &pieces);
    // The thread uses chunks and w by reference, so it must end before this function returns. The
    // read end closes after that, as a write to a pipe without a reader raises SIGPIPE.
    writer.join();
    JovPosixIO_close(r);
    return pieces;
}

} // namespace

TEST(PosixIO, OpenFlags)
{
    TempDir dir;
    std::string path = dir.file("a.bin");
    EXPECT_EQ(JovPosixIO_open(nullptr, 1), -1);
    EXPECT_EQ(JovPosixIO_open("", 1), -1);
    EXPECT_EQ(JovPosixIO_open(path.c_str(), JOVPOSIXIO_READ), -1); // missing, no create
    EXPECT_EQ(JovPosixIO_open(std::string(4096, 'a').c_str(), JOVPOSIXIO_READ), -1);

    int fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_WRITE | JOVPOSIXIO_CREATE, JOVPOSIXIO_PERM_WRITE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(JovPosixIO_isValid(fd), 1);
    EXPECT_EQ(JovPosixIO_writeBlocking(fd, "0123456789", 10), 10);
    EXPECT_EQ(JovPosixIO_sync(fd), 0);
    EXPECT_EQ(JovPosixIO_close(fd), 0);
    // This holds only while nothing else in the process opens a descriptor, since the system hands
    // out the lowest free number again.
    EXPECT_EQ(JovPosixIO_isValid(fd), 0);
    EXPECT_EQ(JovPosixIO_isValid(-1), 0);

    // Exclusive creation of an existing file fails.
    EXPECT_EQ(JovPosixIO_open(path.c_str(), JOVPOSIXIO_WRITE | JOVPOSIXIO_CREATE | JOVPOSIXIO_EXCLUSIVE,
                              JOVPOSIXIO_PERM_WRITE),
              -1);
    // Append writes at the end whatever the position.
    fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_RDWR | JOVPOSIXIO_APPEND);
    ASSERT_GE(fd, 0);
    // Moving to the start first makes the append flag matter: the two bytes must land after the
    // ten present ones and give an end of 12. Written at the position, they would leave it at 10.
    EXPECT_EQ(JovPosixIO_seek(fd, 0, 0), 0);
    EXPECT_EQ(JovPosixIO_write(fd, "ab", 2), 2);
    // The last argument is the origin (0 start, 1 current position, 2 end) and the result is the
    // new offset, so seeking 0 from the end yields the file size.
    EXPECT_EQ(JovPosixIO_seek(fd, 0, 2), 12);
    JovPosixIO_close(fd);
    // Truncate empties it; descriptors do not leak into child processes.
    fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_RDWR | JOVPOSIXIO_TRUNCATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(JovPosixIO_seek(fd, 0, 2), 0);
    // The close-on-exec flag must be set by the open itself, as no caller here asks for it.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    JovPosixIO_close(fd);
}

TEST(PosixIO, TemporaryFileLeavesNoName)
{
    TempDir dir;
    std::string path = dir.file("scratch.tmp");
    int fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_RDWR | JOVPOSIXIO_CREATE | JOVPOSIXIO_TEMPORARY,
                             JOVPOSIXIO_PERM_WRITE);
    ASSERT_GE(fd, 0);
    // The name must be gone while the descriptor is still open; the file then lives on through the
    // descriptor alone, as the write and read below show.
    EXPECT_EQ(dir.entries(), 0);
    EXPECT_EQ(JovPosixIO_writeBlocking(fd, "hello", 5), 5);
    EXPECT_EQ(JovPosixIO_seek(fd, 0, 0), 0);
    // Eight zeroed bytes leave a terminator behind the five that are read, which the string
    // comparison needs.
    char back[8] = {0};
    EXPECT_EQ(JovPosixIO_readBlocking(fd, back, 5), 5);
    EXPECT_STREQ(back, "hello");
    JovPosixIO_close(fd);
    EXPECT_EQ(dir.entries(), 0);
}

TEST(PosixIO, NonAsciiPathAndBlockingLoops)
{
    TempDir dir;
    std::string path = dir.file("\xc3\xbc \xc3\xb1.bin"); // ü ñ.bin
    int fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_WRITE | JOVPOSIXIO_CREATE, JOVPOSIXIO_PERM_WRITE);
    ASSERT_GE(fd, 0);
    std::string forty(40, 'z');
    EXPECT_EQ(JovPosixIO_writeBlocking(fd, forty.data(), 40), 40);
    // Writing nothing is a success with count 0, while a null buffer with a positive count is an
    // error.
    EXPECT_EQ(JovPosixIO_writeBlocking(fd, forty.data(), 0), 0);
    EXPECT_EQ(JovPosixIO_writeBlocking(fd, nullptr, 4), -1);
    JovPosixIO_close(fd);
    // Looking the file up by the same bytes shows that the path reached the system unchanged.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);

    fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_READ);
    ASSERT_GE(fd, 0);
    char buffer[100];
    EXPECT_EQ(JovPosixIO_readBlocking(fd, buffer, 100), 40); // stops at the end of file
    // A read at the end of file gives 0, which callers can tell from the -1 of a failure.
    EXPECT_EQ(JovPosixIO_readBlocking(fd, buffer, 100), 0);
    JovPosixIO_close(fd);
    EXPECT_EQ(JovPosixIO_readBlocking(-1, buffer, 1), -1);
    EXPECT_EQ(JovPosixIO_writeBlocking(-1, buffer, 1), -1);
}

TEST(PosixIO, SeekBeyondFourGigabytes)
{
    TempDir dir;
    std::string path = dir.file("sparse");
    int fd = JovPosixIO_open(path.c_str(), JOVPOSIXIO_RDWR | JOVPOSIXIO_CREATE, JOVPOSIXIO_PERM_WRITE);
    ASSERT_GE(fd, 0);
    // 5 * 2^30 = 5368709120 does not fit 32 bits, so an offset cut anywhere on the way would show.
    // The cast comes before the shift because an int would overflow.
    const int64_t far = (int64_t)5 << 30;
    EXPECT_EQ(JovPosixIO_seek(fd, far, 0), far);
    // One byte past a gap is enough: the file gets its full length without 5 GiB being written.
    EXPECT_EQ(JovPosixIO_write(fd, "x", 1), 1);
    EXPECT_EQ(JovPosixIO_seek(fd, 0, 2), far + 1);
    // The previous seek left the position at far + 1, so one step back from there is far.
    EXPECT_EQ(JovPosixIO_seek(fd, -1, 1), far);
    // An origin other than 0, 1 or 2 must be refused by the wrapper, since Linux's lseek gives 3 a
    // meaning of its own (SEEK_DATA).
    EXPECT_EQ(JovPosixIO_seek(fd, 0, 3), -1);
    JovPosixIO_close(fd);
}

TEST(PosixIO, PipeAndTerminalTest)
{
    int r;
    int w;
    ASSERT_EQ(JovPosixIO_pipe(&r, &w), 0);
    EXPECT_EQ(JovPosixIO_isTerminal(r), 0);
    EXPECT_EQ(JovPosixIO_sync(w), 0); // nothing to flush on a pipe
    EXPECT_EQ(JovPosixIO_write(w, "abc", 3), 3);
    char buffer[4] = {0};
    EXPECT_EQ(JovPosixIO_read(r, buffer, 3), 3);
    EXPECT_STREQ(buffer, "abc");
    JovPosixIO_close(w);
    // With its only write end closed, the drained pipe reports end of file instead of blocking.
    EXPECT_EQ(JovPosixIO_read(r, buffer, 3), 0);
    JovPosixIO_close(r);
    int null = JovPosixIO_open("/dev/null", JOVPOSIXIO_READ);
    EXPECT_EQ(JovPosixIO_isTerminal(null), 0); // a character device, not a terminal
    JovPosixIO_close(null);
    EXPECT_EQ(JovPosixIO_sync(-1), -1);
}

// A pair of CR and LF is one break of length 2 if the scanner can see both. When the CR fills the
// buffer, as "abc\r" does with 4 bytes, the line is delivered with break length 1, and the LF read
// next must be swallowed rather than start an empty line. It still counts in the total: 4 + 2 = 6.
TEST(ScanLine, Cases)
{
    struct Case {
        const char *why;
        std::vector<std::string> chunks;
        size_t buffer;
        // Bytes read including the breaks, so "a\r\nb\nc" gives 6.
        int64_t total;
        std::vector<std::pair<std::string, int>> lines; // text and break length
    } cases[] = {
        {"CR LF, LF, none", {"a\r\nb\nc"}, 2048, 6, {{"a", 2}, {"b", 1}, {"c", 0}}},
        {"LF CR is one break too", {"a\n\rb"}, 2048, 4, {{"a", 2}, {"b", 0}}},
        {"LF LF is two", {"a\n\nb\n"}, 2048, 5, {{"a", 1}, {"", 1}, {"b", 1}}},
        {"CR LF split across reads", {"one\r", "\ntwo"}, 2048, 8, {{"one", 2}, {"two", 0}}},
        {"split pair in a full buffer", {"abc\r", "\nd"}, 4, 6, {{"abc", 1}, {"d", 0}}},
        {"own 2-byte buffer", {"a\r\nb"}, 0, 4, {{"a", 1}, {"b", 0}}},
        {"empty input", {}, 2048, 0, {}},
        {"trailing break adds no line", {"x\n"}, 2048, 2, {{"x", 1}}},
    };
    for (const auto &c : cases) {
        int64_t total = -1;
        auto pieces = scan(c.chunks, c.buffer, &total);
        EXPECT_EQ(total, c.total) << c.why;
        ASSERT_EQ(pieces.size(), c.lines.size()) << c.why;
        for (size_t i = 0; i < pieces.size(); i++) {
            EXPECT_EQ(pieces[i].text, c.lines[i].first) << c.why;
            EXPECT_EQ(pieces[i].breakLength, c.lines[i].second) << c.why;
            EXPECT_EQ(pieces[i].line, (int64_t)i + 1) << c.why;
            // A last line without a break counts as complete too.
            EXPECT_EQ(pieces[i].complete, 1) << c.why;
        }
    }
}

TEST(ScanLine, LongLineArrivesInPieces)
{
    int64_t total = 0;
    auto pieces = scan({std::string(5000, 'x') + "\nnext"}, 2048, &total);
    ASSERT_EQ(pieces.size(), 4u);
    // 5000 bytes arrive as 2048, 2048 and 904, and each piece tells how much of its line came
    // before. On the first line that equals the bytes consumed from the input so far, so one table
    // serves both checks.
    int64_t delivered[] = {0, 2048, 4096};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pieces[i].line, 1);
        EXPECT_EQ(pieces[i].complete, i == 2 ? 1 : 0);
        EXPECT_EQ(pieces[i].delivered, delivered[i]);
        EXPECT_EQ(pieces[i].consumed, delivered[i]);
    }
    EXPECT_EQ(pieces[2].text.size(), 904u);
    EXPECT_EQ(pieces[3].text, "next");
    EXPECT_EQ(pieces[3].line, 2);
    // 5000 bytes, one break and the four of "next".
    EXPECT_EQ(total, 5005);
}

TEST(ScanLine, WithoutCallbackCounts)
{
    int r;
    int w;
    ASSERT_EQ(JovPosixIO_pipe(&r, &w), 0);
    // Eight bytes fit into the pipe's own buffer, so no writer thread is needed, provided the
    // write end is closed before the scan.
    JovPosixIO_writeBlocking(w, "a\nbb\nccc", 8);
    JovPosixIO_close(w);
    // The result is the number of bytes, 2 + 3 + 3 with the breaks, not the number of lines.
    EXPECT_EQ(JovPosixIO_scanLine(r, nullptr, nullptr), 8);
    JovPosixIO_close(r);
}

TEST(Time, ClockArithmetic)
{
    EXPECT_EQ(jtime_resolutionFor(10000000), 100);     // a 10 MHz counter
    EXPECT_EQ(jtime_resolutionFor(1000000000), 1);
    // 10^9 / (3 * 10^9) is 0 in integers, so the result is raised to 1 ns.
    EXPECT_EQ(jtime_resolutionFor(3000000000u), 1);
    EXPECT_EQ(jtime_resolutionFor(0), 1000000);         // millisecond tick count
    // An unknown clock number gives 0.
    EXPECT_EQ(Jtime_resolution(2), 0);
    EXPECT_EQ(Jtime_resolution(JTIME_MONOTONIC), 1);
    // The split formula does not overflow where counter x 10^9 would.
    EXPECT_EQ(jtime_counterToNanos(10000000ull * 1000000, 10000000), 1000000000000000ll);
    // 15 ticks at 10 Hz are one whole second and 5 left over, and 5 * 10^9 / 10 adds the half
    // second.
    EXPECT_EQ(jtime_counterToNanos(15, 10), 1500000000);
    // Frequency 0 stands for a counter of milliseconds, so 7 ticks are 7000000 ns.
    EXPECT_EQ(jtime_counterToNanos(7, 0), 7000000);
    // A nanosecond counter reads as itself, as the split formula gives it.
    for (uint64_t counter : {0ull, 999999999ull, 1000000000ull, 1234567890123456789ull, 9223372036854775807ull}) {
        // The last counter is the largest int64_t, so the sum still fits the signed result.
        uint64_t whole = counter / 1000000000u;
        uint64_t part = counter % 1000000000u;
        EXPECT_EQ(jtime_counterToNanos(counter, 1000000000u), (int64_t)(whole * 1000000000u + part)) << counter;
    }
    // Seconds past 2^31 (after January 2038) stay exact.
    const int64_t late = ((int64_t)1 << 31) + 12345;
    EXPECT_EQ(jtime_wallNanos(late, 678000000), late * 1000000000 + 678000000);
    EXPECT_EQ(jtime_wallNanos(late, 678000000) / 1000000, late * 1000 + 678);
    // 2^32 seconds are about 4.3 * 10^18 ns, under the int64_t limit of about 9.2 * 10^18.
    EXPECT_EQ(jtime_wallNanos((int64_t)1 << 32, 0) / 1000000000, (int64_t)1 << 32);
}

TEST(Time, SleepRounding)
{
    struct {
        int64_t us;
        // Halves round up, so 1499 gives 1 and 1500 gives 2; negative times become 0 instead of a
        // wait.
        int64_t ms;
    } table[] = {{0, 0}, {499, 0}, {500, 1}, {1499, 1}, {1500, 2}, {-5, 0}, {2000000, 2000}};
    for (auto row : table) {
        EXPECT_EQ(jtime_sleepRoundUs(row.us), row.ms) << row.us;
    }
    // Sleeps that round to 0 ms return at once (the table above fixes the
    // rounding; their duration is not timed here, as a loaded machine can
    // deschedule the thread for longer than any bound that would tell).
    EXPECT_EQ(Jtime_sleepus(499), 0);
    EXPECT_EQ(Jtime_sleepms(0), 0);
    int64_t before = Jtime_ticksus();
    EXPECT_EQ(Jtime_sleepms(20), 0);
    // Only the lower bound is tested, because a sleep may last longer than asked but never less.
    EXPECT_GE(Jtime_ticksus() - before, 20000);
}

TEST(Time, MonotonicNeverDecreases)
{
    EXPECT_EQ(Jtime_init(), nullptr);
    int64_t last = Jtime_ticks();
    for (int i = 0; i < 1000000; i++) {
        int64_t now = Jtime_ticks();
        // Equal readings are allowed, as two calls can fall within one step of the clock.
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_EQ(Jtime_ticksms(), Jtime_ticks() / 1000000);
    int64_t epoch = Jtime_epoch();
    EXPECT_GT(epoch, 1700000000);
    // epoch holds whole seconds and so can lag the millisecond reading by almost 1000; the rest of
    // the tolerance covers the time between the calls.
    EXPECT_NEAR((double)Jtime_epochms(), (double)epoch * 1000, 2000);
    EXPECT_NEAR((double)Jtime_epochus() / 1000, (double)Jtime_epochms(), 1000);
}
