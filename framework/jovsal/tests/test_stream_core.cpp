// The stream core over test engines that count what they are asked: limits,
// lines, blocks, push-back, cache sizes, the cache bypass, write caching,
// write failures and counts, and the positioning operations.
#include "jovsal.h"
#include "stream_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A readable (and optionally seekable, writable) engine over a byte string
// that records its calls. maxPiece limits the bytes one read call returns.
struct TestEngine {
    std::string data;
    size_t position = 0;
    size_t maxPiece = SIZE_MAX;
    int reads = 0;
    std::vector<int64_t> readCounts;
    std::string written;
    int writes = 0;
    int64_t writeBudget = -1;  // bytes still accepted before failing; -1: no limit
    bool stallEveryOther = false;
    bool stall = false;
    bool closed = false;
};

TestEngine *engineOf(Jstream *stream)
{
    return static_cast<TestEngine *>(Jstream_getEngine(stream));
}

int64_t testRead(Jstream *stream, void *buffer, int64_t count, int64_t)
{
    TestEngine *e = engineOf(stream);
    e->reads++;
    e->readCounts.push_back(count);
    if (e->position >= e->data.size()) {
        return JSTREAM_END;
    }
    size_t n = std::min({static_cast<size_t>(count), e->data.size() - e->position, e->maxPiece});
    memcpy(buffer, e->data.data() + e->position, n);
    e->position += n;
    return static_cast<int64_t>(n);
}

int testSeek(Jstream *stream, uint64_t position)
{
    TestEngine *e = engineOf(stream);
    if (position > e->data.size()) {
        return -1;
    }
    e->position = position;
    return 0;
}

int64_t testSize(Jstream *stream)
{
    TestEngine *e = engineOf(stream);
    return static_cast<int64_t>(e->data.size() - e->position);
}

int32_t testWrite(Jstream *stream, const void *bytes, int32_t count)
{
    TestEngine *e = engineOf(stream);
    e->writes++;
    if (e->stallEveryOther) {
        e->stall = !e->stall;
        if (e->stall) {
            return 0;
        }
        count = std::min(count, 7);
    }
    if (e->writeBudget == 0) {
        return -1;
    }
    if (e->writeBudget > 0 && count > e->writeBudget) {
        count = static_cast<int32_t>(e->writeBudget);
    }
    if (e->writeBudget > 0) {
        e->writeBudget -= count;
    }
    e->written.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    return count;
}

int testClose(Jstream *stream)
{
    engineOf(stream)->closed = true;
    return 0;
}

Jstream *readStream(TestEngine *e, bool seekable = false)
{
    Jstream *s = Jstream_createReadable("test", e, testRead, nullptr, testClose);
    if (seekable) {
        Jstream_setSeekFunc(s, testSeek);
        Jstream_setSizeFunc(s, testSize);
    }
    return s;
}

Jstream *writeStream(TestEngine *e)
{
    return Jstream_createWritable("test", e, testWrite, nullptr, testClose);
}

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return s;
}

} // namespace

TEST(StreamCore, LengthLimitCutsTheRead)
{
    TestEngine e;
    e.data = pattern(100);
    Jstream *s = readStream(&e);
    Jstream_setLength(s, 10);
    char buffer[16];
    EXPECT_EQ(Jstream_read(s, buffer, 16), 10);
    EXPECT_EQ(std::string(buffer, 10), e.data.substr(0, 10));
    EXPECT_EQ(Jstream_read(s, buffer, 16), -1);
    EXPECT_EQ(Jstream_eof(s), 1);
    EXPECT_EQ(Jstream_error(s), 0);
    EXPECT_EQ(Jstream_getLength(s), 10u);
    Jstream_release(s);
    EXPECT_TRUE(e.closed);
}

// Lines over engines that return everything at once, one byte per call (so
// every CR LF pair is split between reads), and over borrowed memory.
TEST(StreamCore, ReadLineBreaks)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // what successive calls store
    };
    const Case cases[] = {
        {"ab\r\ncd", {"ab\n", "cd"}},
        {"a\n\rb", {"a\n", "b"}},         // LF CR is one break
        {"a\r\rb", {"a\n", "\n", "b"}},   // CR CR are two
        {"a\n\nb\r", {"a\n", "\n", "b\n"}},
        {"\r\n\r", {"\n", "\n"}},
        {"", {}},
    };
    for (const Case &c : cases) {
        for (int kind = 0; kind < 3; kind++) {
            TestEngine e;
            e.data = c.input;
            e.maxPiece = kind == 1 ? 1 : SIZE_MAX;
            Jstream *s = kind == 2 ? Jstream_createMemory(c.input.data(), c.input.size())
                                   : readStream(&e);
            if (kind == 1) {
                Jstream_setCacheSize(s, 0);
            }
            char line[16];
            for (const std::string &want : c.lines) {
                int64_t n = Jstream_readLine(s, line, sizeof line);
                EXPECT_EQ(n, static_cast<int64_t>(want.size())) << c.input << " kind " << kind;
                EXPECT_EQ(std::string(line), want) << kind;
            }
            EXPECT_EQ(Jstream_readLine(s, line, sizeof line), 0) << kind;
            Jstream_release(s);
        }
    }
}

TEST(StreamCore, ReadLineRoomAndNullBuffer)
{
    Jstream *s = Jstream_createMemory("abcdef\nxy\n", 10);
    char line[4];
    EXPECT_EQ(Jstream_readLine(s, line, 1), 0);   // room for the NUL only
    EXPECT_STREQ(line, "");
    EXPECT_EQ(Jstream_readLine(s, line, 4), 3);   // a long line comes in pieces
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(Jstream_readLine(s, nullptr, 100), 4);  // "def\n" counted, not stored
    EXPECT_EQ(Jstream_readLine(s, line, 4), 3);
    EXPECT_STREQ(line, "xy\n");
    Jstream_release(s);
}

namespace {

// What successive Jstream_readLine calls with `size` bytes of room store:
// up to size - 1 bytes up to the first CR or LF, the break stored as LF and
// the second byte of a CR LF or LF CR pair consumed with it.
std::vector<std::string> modelLines(const std::string &data, size_t size)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < data.size()) {
        std::string line;
        while (line.size() < size - 1 && at < data.size()) {
            char c = data[at++];
            if (c == '\r' || c == '\n') {
                line += '\n';
                char partner = c == '\r' ? '\n' : '\r';
                if (at < data.size() && data[at] == partner) {
                    at++;
                }
                break;
            }
            line += c;
        }
        lines.push_back(line);
    }
    return lines;
}

// Random lines of every length from 0 to 150 (so breaks fall at every offset
// of the 16-byte loads and of the cache), all four break forms, runs of
// breaks, and a last line without a break.
std::string randomLines(uint32_t seed, size_t count)
{
    std::mt19937 rng(seed);
    const char *const breaks[] = {"\n", "\r", "\r\n", "\n\r"};
    std::string data;
    for (size_t i = 0; i < count; i++) {
        size_t n = rng() % 4 == 0 ? rng() % 151 : rng() % 20;
        for (size_t j = 0; j < n; j++) {
            data += static_cast<char>('!' + rng() % 90);
        }
        data += breaks[rng() % 4];
    }
    data += "the last line has no break";
    return data;
}

} // namespace

// Lines through caches of several sizes, engines that deliver pieces of
// several sizes (so lines and CR LF pairs straddle refills), line buffers
// of several sizes (long lines come in pieces), with and without a length
// limit (which takes the general path), against the model.
TEST(StreamCore, ReadLinesAcrossCacheBoundaries)
{
    const std::string data = randomLines(7, 700);
    const size_t cacheSizes[] = {1, 16, 17, 100, 65536};
    const size_t pieces[] = {1, 16, 33, SIZE_MAX};
    const size_t rooms[] = {2, 16, 17, 64, 65, 300};
    for (size_t cacheSize : cacheSizes) {
        for (size_t piece : pieces) {
            for (size_t room : rooms) {
                for (int limited = 0; limited < 2; limited++) {
                    SCOPED_TRACE(testing::Message() << "cache " << cacheSize << " piece " << piece << " room "
                                                    << room << " limited " << limited);
                    std::string input = limited ? data.substr(0, data.size() - 300) : data;
                    TestEngine e;
                    e.data = data;
                    e.maxPiece = piece;
                    Jstream *s = readStream(&e);
                    Jstream_setCacheSize(s, static_cast<int64_t>(cacheSize));
                    if (limited) {
                        Jstream_setLength(s, input.size());
                    }
                    std::vector<char> line(room);
                    size_t index = 0;
                    for (const std::string &want : modelLines(input, room)) {
                        int64_t n = Jstream_readLine(s, line.data(), room);
                        ASSERT_EQ(std::string(line.data()), want) << "line " << index;
                        ASSERT_EQ(n, static_cast<int64_t>(want.size()));
                        index++;
                    }
                    EXPECT_EQ(Jstream_readLine(s, line.data(), room), 0);
                    Jstream_release(s);
                }
            }
        }
    }
}

// A cache filled to its last byte: a line that ends exactly there, a CR whose
// LF is the first byte of the next fill, and a line as long as the cache.
TEST(StreamCore, ReadLineAtTheEndOfAFullCache)
{
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"0123456789abcde\nXY", {"0123456789abcde\n", "XY"}}, // LF is the cache's last byte
        {"0123456789abcde\r\nXY", {"0123456789abcde\n", "XY"}}, // its LF comes with the next fill
        {"0123456789abcde\n\rXY", {"0123456789abcde\n", "XY"}},
        {"0123456789abcdef\nXY", {"0123456789abcdef\n", "XY"}}, // a whole cache, then the break
        {"0123456789abcdefghijklmnopqrstu\r", {"0123456789abcdefghijklmnopqrstu\n"}},
    };
    for (const Case &c : cases) {
        TestEngine e;
        e.data = c.input;
        Jstream *s = readStream(&e);
        Jstream_setCacheSize(s, 16);
        char line[64];
        for (const std::string &want : c.lines) {
            EXPECT_EQ(Jstream_readLine(s, line, sizeof line), static_cast<int64_t>(want.size())) << c.input;
            EXPECT_EQ(std::string(line), want);
        }
        EXPECT_EQ(Jstream_readLine(s, line, sizeof line), 0);
        Jstream_release(s);
    }
}

TEST(StreamCore, ReadBlockIsAllOrNothing)
{
    TestEngine e;
    e.data = "12345";
    Jstream *s = readStream(&e);
    char buffer[8];
    EXPECT_EQ(Jstream_readBlock(s, buffer, 8), -1);
    EXPECT_EQ(Jstream_eof(s), 0);  // the five bytes are back in the stream
    EXPECT_EQ(Jstream_read(s, buffer, 8), 5);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_EQ(Jstream_read(s, buffer, 8), -1);
    Jstream_release(s);

    Jstream *m = Jstream_createMemory("abcdefgh", 8);
    EXPECT_EQ(Jstream_readBlock(m, buffer, 8), 8);
    EXPECT_EQ(Jstream_readBlock(nullptr, buffer, 8), -1);
    Jstream_release(m);
}

TEST(StreamCore, PushTakesTheLastBytesUpToTheOffset)
{
    Jstream *s = Jstream_createMemory("abcdef", 6);
    char buffer[8];
    ASSERT_EQ(Jstream_read(s, buffer, 2), 2);
    EXPECT_EQ(Jstream_push(s, "WXYZ", 4), 2u);
    EXPECT_EQ(Jstream_getOffset(s), 0u);
    ASSERT_EQ(Jstream_read(s, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "YZcdef");
    EXPECT_EQ(Jstream_push(s, "x", 0), 0u);
    EXPECT_EQ(Jstream_push(nullptr, "x", 1), 0u);
    Jstream_release(s);
}

TEST(StreamCore, CacheSizesAreClamped)
{
    const struct {
        int64_t asked;
        uint64_t read;
        uint64_t write;
    } rows[] = {
        {-5, 65536, 32768},
        {0, 0, 0},
        {100, 100, 100},
        {2147483647, 1073741824, 1073741824},
    };
    for (const auto &row : rows) {
        Jstream *s = Jstream_create("test", nullptr, nullptr);
        Jstream_setCacheSize(s, row.asked);
        Jstream_setWriteSize(s, row.asked);
        EXPECT_EQ(s->readCacheSize, row.read) << row.asked;
        EXPECT_EQ(s->writeCacheSize, row.write) << row.asked;
        Jstream_release(s);
    }
    EXPECT_EQ(Jstream_setCacheSize(nullptr, 1), nullptr);
}

TEST(StreamCore, SmallWritesReachTheEngineOnlyOnFlushOrRelease)
{
    for (bool viaRelease : {false, true}) {
        TestEngine e;
        Jstream *s = writeStream(&e);
        EXPECT_EQ(Jstream_write(s, "0123456789", 10), 10);
        EXPECT_EQ(e.writes, 0);
        if (viaRelease) {
            EXPECT_EQ(Jstream_release(s), 0);
        } else {
            EXPECT_EQ(Jstream_flush(s), 0);
            EXPECT_EQ(e.written, "0123456789");
            Jstream_release(s);
        }
        EXPECT_EQ(e.written, "0123456789");
        EXPECT_EQ(e.writes, 1);
        EXPECT_TRUE(e.closed);
    }
}

// A caller that retries only what was not counted must deliver every byte
// exactly once, through an engine that takes nothing every other call.
TEST(StreamCore, RetriedWritesNeverDuplicate)
{
    for (int64_t cacheSize : {0, 16, 100, 32768}) {
        TestEngine e;
        e.stallEveryOther = true;
        Jstream *s = writeStream(&e);
        Jstream_setWriteSize(s, cacheSize);
        std::string payload = pattern(5000);
        size_t done = 0;
        for (int guard = 0; done < payload.size() && guard < 100000; guard++) {
            size_t piece = std::min<size_t>(payload.size() - done, 1 + guard % 300);
            int64_t taken = Jstream_write(s, payload.data() + done, piece);
            ASSERT_GE(taken, 0);
            ASSERT_LE(static_cast<size_t>(taken), piece);
            done += static_cast<size_t>(taken);
        }
        ASSERT_EQ(done, payload.size());
        for (int guard = 0; Jstream_flush(s) != 0 && guard < 10000; guard++) {
        }
        EXPECT_EQ(e.written, payload) << cacheSize;
        Jstream_release(s);
    }
}

// After the engine fails, flush and the final release report it; what was
// delivered is a prefix of what was counted, never more.
TEST(StreamCore, WriteErrorsAreReported)
{
    for (int64_t cacheSize : {0, 16, 32768}) {
        TestEngine e;
        e.writeBudget = 20;
        Jstream *s = writeStream(&e);
        Jstream_setWriteSize(s, cacheSize);
        std::string payload = pattern(1000);
        size_t done = 0;
        for (int round = 0; round < 200 && done < payload.size(); round++) {
            done += static_cast<size_t>(Jstream_write(s, payload.data() + done, 10));
        }
        EXPECT_EQ(Jstream_flush(s), -1) << cacheSize;
        EXPECT_EQ(Jstream_error(s), 1);
        EXPECT_EQ(Jstream_write(s, "x", 1), 0);
        EXPECT_EQ(e.written, payload.substr(0, 20));
        EXPECT_LE(e.written.size(), done);
        EXPECT_EQ(Jstream_release(s), -1) << cacheSize;
    }
}

TEST(StreamCore, ReadEndDoesNotDropPendingWrites)
{
    TestEngine e;
    e.data = "abc";
    Jstream *s = readStream(&e);
    Jstream_setWriteFunc(s, testWrite);
    Jstream_setMode(s, 1, 1);
    EXPECT_EQ(Jstream_write(s, "0123456789", 10), 10);
    char buffer[8];
    while (Jstream_read(s, buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(Jstream_eof(s), 1);
    EXPECT_EQ(Jstream_flush(s), 0);
    EXPECT_EQ(e.written, "0123456789");
    Jstream_release(s);
}

TEST(StreamCore, LargeReadsBypassTheCache)
{
    TestEngine e;
    e.data = pattern(3 << 20);
    Jstream *s = readStream(&e);
    std::vector<char> buffer(1 << 20);
    char small[10];
    ASSERT_EQ(Jstream_read(s, small, 10), 10);            // fills the cache
    ASSERT_EQ(e.readCounts.back(), 65536);
    ASSERT_EQ(Jstream_read(s, buffer.data(), buffer.size()), 1 << 20);  // cache, then direct
    EXPECT_EQ(e.readCounts.back(), (1 << 20) - (65536 - 10));
    ASSERT_EQ(Jstream_read(s, buffer.data(), buffer.size()), 1 << 20);
    EXPECT_EQ(e.readCounts.back(), 1 << 20);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), e.data.substr((1 << 20) + 10, 1 << 20));
    // A short read after direct ones continues exactly where they stopped.
    ASSERT_EQ(Jstream_read(s, small, 10), 10);
    EXPECT_EQ(std::string(small, 10), e.data.substr((2 << 20) + 10, 10));
    Jstream_release(s);
}

TEST(StreamCore, NullBufferSkipsAndUnknownLength)
{
    TestEngine e;
    e.data = pattern(300);
    Jstream *s = readStream(&e);
    EXPECT_EQ(Jstream_getLength(s), JSTREAM_NO_LENGTH);
    EXPECT_EQ(Jstream_read(s, nullptr, 100), 100);
    EXPECT_EQ(Jstream_getc(s), static_cast<uint8_t>(e.data[100]));
    EXPECT_EQ(Jstream_getOffset(s), 101u);
    EXPECT_EQ(Jstream_getBuffered(s), 199u);
    Jstream_release(s);

    EXPECT_EQ(Jstream_read(nullptr, nullptr, 1), -1);
    EXPECT_EQ(Jstream_getLength(nullptr), 0u);
    EXPECT_EQ(Jstream_eof(nullptr), 1);
    TestEngine w;
    Jstream *ws = writeStream(&w);
    EXPECT_EQ(Jstream_read(ws, nullptr, 1), -1);
    EXPECT_EQ(Jstream_getOffset(ws), 0u);
    Jstream_release(ws);
}

// Skip, backup and seek over a plain engine (read through the cache) and a
// seekable one (seeks past and behind the cache).
TEST(StreamCore, SkipBackupSeek)
{
    for (bool seekable : {false, true}) {
        TestEngine e;
        e.data = pattern(200000);
        Jstream *s = readStream(&e, seekable);
        EXPECT_EQ(Jstream_skip(s, 70000), 70000u);
        EXPECT_EQ(Jstream_getc(s), static_cast<uint8_t>(e.data[70000]));
        EXPECT_EQ(Jstream_backup(s, 1), 1u);
        EXPECT_EQ(Jstream_getc(s), static_cast<uint8_t>(e.data[70000]));
        // Back behind the cache: only a seekable engine gets there.
        int status = Jstream_seek(s, 10);
        EXPECT_EQ(status, seekable ? 0 : -1);
        if (seekable) {
            EXPECT_EQ(Jstream_getc(s), static_cast<uint8_t>(e.data[10]));
            EXPECT_EQ(Jstream_getLength(s), 200000u);
        }
        EXPECT_EQ(Jstream_seek(s, 150000), 0);
        EXPECT_EQ(Jstream_getc(s), static_cast<uint8_t>(e.data[150000]));
        EXPECT_EQ(Jstream_skip(s, 100000), 200000u - 150001u);
        EXPECT_EQ(Jstream_read(s, nullptr, 1), -1);
        EXPECT_EQ(Jstream_rewind(s), seekable ? 0 : -1);
        if (seekable) {
            char buffer[5];
            EXPECT_EQ(Jstream_read(s, buffer, 5), 5);
            EXPECT_EQ(std::string(buffer, 5), e.data.substr(0, 5));
        }
        Jstream_release(s);
    }
}

TEST(StreamCore, SkipRespectsTheLimit)
{
    TestEngine e;
    e.data = pattern(1000);
    Jstream *s = readStream(&e, true);
    Jstream_setLength(s, 100);
    EXPECT_EQ(Jstream_skip(s, 500), 100u);
    EXPECT_EQ(Jstream_read(s, nullptr, 1), -1);
    Jstream_release(s);
}

TEST(StreamCore, FetchToAndCompleteLine)
{
    Jstream *s = Jstream_createMemory("key=value;rest", 14);
    int64_t n = 0;
    const uint8_t *p = Jstream_fetchTo(s, 100, &n, '=');
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), 4), "key=");
    p = Jstream_fetchTo2(s, 100, &n, ';', 256);
    ASSERT_EQ(n, 6);
    p = Jstream_fetchTo2(s, 2, &n, 256, 256);
    EXPECT_EQ(n, 2);
    p = Jstream_fetch(s, 100, &n);
    EXPECT_EQ(n, 2);
    p = Jstream_fetch(s, 100, &n);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, -1);
    Jstream_release(s);

    Jstream *t = Jstream_createMemory("a\r\nb", 4);
    p = Jstream_fetchLine(t, 10, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Jstream_completeLine(t), 1);
    EXPECT_EQ(Jstream_completeLine(t), 0);  // not after a break
    EXPECT_EQ(Jstream_getc(t), 'b');
    Jstream_release(t);
}

TEST(StreamCore, FetchAllCopyAndLoad)
{
    TestEngine e;
    e.data = pattern(300000);
    Jstream *s = readStream(&e);
    Jbuffer *buffer = Jbuffer_create();
    EXPECT_EQ(Jbuffer_loadStream(buffer, s), 300000u);
    size_t length = 0;
    char *content = Jbuffer_get(buffer, &length);
    EXPECT_EQ(std::string(content, length), e.data);
    Jstream_release(s);

    Jstream *m = Jstream_createMemory(e.data.data(), e.data.size());
    TestEngine out;
    Jstream *w = writeStream(&out);
    EXPECT_EQ(Jstream_copy(w, m), 300000u);
    Jstream_release(w);
    EXPECT_EQ(out.written, e.data);
    EXPECT_EQ(Jstream_rewind(m), 0);
    EXPECT_EQ(Jstream_copy(nullptr, m), 300000u);
    Jstream_release(m);
    Jbuffer_release(buffer);
}

TEST(StreamCore, PrintfPutsPutc)
{
    TestEngine e;
    Jstream *s = writeStream(&e);
    EXPECT_EQ(Jstream_printf(s, "%d-%s", 42, "x"), 4);
    EXPECT_EQ(Jstream_puts(s, "yz"), 2);
    EXPECT_EQ(Jstream_putc(s, '!'), 0);
    EXPECT_EQ(Jstream_printf(s, ""), 0);
    EXPECT_EQ(Jstream_puts(s, nullptr), 0);
    EXPECT_EQ(Jstream_flush(s), 0);
    EXPECT_EQ(e.written, "42-xyz!");
    Jstream_release(s);
    EXPECT_EQ(Jstream_putc(nullptr, 'a'), -1);
    EXPECT_EQ(Jstream_flush(nullptr), 0);
}

TEST(StreamCore, MemoryStream)
{
    const char text[] = "0123456789";
    Jstream *s = Jstream_createMemory(text, 10);
    EXPECT_EQ(Jstream_getLength(s), 10u);
    EXPECT_EQ(Jstream_getBuffered(s), 10u);
    char buffer[20];
    EXPECT_EQ(Jstream_read(s, buffer, 20), 10);
    EXPECT_EQ(Jstream_read(s, buffer, 20), -1);
    EXPECT_EQ(Jstream_backup(s, 4), 4u);
    EXPECT_EQ(Jstream_eof(s), 0);
    EXPECT_EQ(Jstream_read(s, buffer, 20), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(Jstream_rewind(s), 0);
    EXPECT_EQ(Jstream_getc(s), '0');
    Jstream_release(s);
    EXPECT_EQ(Jstream_createMemory(nullptr, 3), nullptr);
    Jstream *empty = Jstream_createMemory(nullptr, 0);
    EXPECT_EQ(Jstream_read(empty, buffer, 1), -1);
    Jstream_release(empty);
}
