// The stream engines over real files, descriptors and buffers, and the
// base64 filter: published vectors, the decoder's alphabet, padding and
// error rules, and where it leaves its source.
#include "jovsal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A temporary file with the given content, removed at the end of the scope.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &content)
    {
        // mkstemp writes the chosen name over the X's, so the template must be a writable array,
        // and path can be taken from it only after the call.
        char name[] = "/tmp/jovsal_stream_XXXXXX";
        int fd = mkstemp(name);
        // The checks here are EXPECT because a fatal ASSERT returns from the function, which
        // GoogleTest does not support in a constructor.
        EXPECT_GE(fd, 0);
        path = name;
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Gives every byte value, NUL included, in an order that shows misplaced data. The i * 131 term
// alone would repeat every 256 bytes; adding i / 251 moves the values 256 bytes further on by 1 or
// 2, so content shifted by one such block cannot match. The first bytes are 0, 131 and 6 (262 &
// 0xFF).
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return s;
}

// Stops at the first result that is not positive, so a clean end and a failure look the same here;
// callers tell them apart with Jstream_eof and Jstream_error.
std::string drain(Jstream *s)
{
    std::string out;
    char buffer[4096];
    int64_t n;
    while ((n = Jstream_read(s, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// The decoded bytes of a base64 text, and whether it ended by an error.
std::string decode(const std::string &text, bool *error)
{
    Jstream *source = Jstream_createMemory(text.data(), text.size());
    Jstream *s = Jstream_createBase64(source);
    // The local reference goes before the first read, so the decoding stream has to keep the
    // source alive by itself.
    Jstream_release(source);
    // Draining comes before the error check because decoding happens as the stream is read; bad
    // input is not known until then.
    std::string out = drain(s);
    *error = Jstream_error(s) != 0;
    // An error is expected to set the end flag too, so this holds for valid and invalid text
    // alike.
    EXPECT_EQ(Jstream_eof(s), 1);
    Jstream_release(s);
    return out;
}

} // namespace

// Both read engines over the same files: content, size, seeks behind and
// past the cache, rewind.
TEST(StreamEngines, DescriptorAndFileRead)
{
    // Much larger than the 65536-byte default read cache, so the seeks to 250000 and back to 5
    // both leave the cached range and have to move the file position.
    std::string content = pattern(300000);
    TempFile file(content);
    for (int kind = 0; kind < 2; kind++) {
        int fd = open(file.path.c_str(), O_RDONLY);
        // fdopen takes over the descriptor, so for kind 1 closing the FILE also closes fd, and the
        // one fcntl check at the end serves both kinds.
        FILE *f = kind == 1 ? fdopen(fd, "rb") : nullptr;
        Jstream *s = kind == 0 ? Jstream_createFd(fd, 0) : Jstream_createFile(f, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Jstream_isSeekable(s), 1);
        EXPECT_EQ(Jstream_getLength(s), content.size());
        char buffer[100];
        ASSERT_EQ(Jstream_read(s, buffer, 100), 100);
        // Asked again after 100 bytes were read: the length is the total from the start of the
        // stream, not what remains.
        EXPECT_EQ(Jstream_getLength(s), content.size());
        EXPECT_EQ(Jstream_seek(s, 250000), 0);
        ASSERT_EQ(Jstream_read(s, buffer, 100), 100);
        EXPECT_EQ(std::string(buffer, 100), content.substr(250000, 100));
        EXPECT_EQ(Jstream_seek(s, 5), 0);
        ASSERT_EQ(Jstream_read(s, buffer, 100), 100);
        EXPECT_EQ(std::string(buffer, 100), content.substr(5, 100));
        EXPECT_EQ(Jstream_rewind(s), 0);
        EXPECT_EQ(drain(s), content) << kind;
        EXPECT_EQ(Jstream_eof(s), 1);
        EXPECT_EQ(Jstream_error(s), 0);
        // Setting this late is enough, since closing happens at release.
        Jstream_setAutoRelease(s, 1);
        EXPECT_EQ(Jstream_getAutoRelease(s), 1);
        Jstream_release(s);
        // F_GETFD fails on a closed number. Nothing may open a file between the release and this
        // check, or the number could be reused and look open.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // auto-release closed it
    }
}

TEST(StreamEngines, DescriptorStaysOpenWithoutAutoRelease)
{
    TempFile file("");
    int fd = open(file.path.c_str(), O_RDONLY);
    Jstream *s = Jstream_createFd(fd, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Jstream_getAutoRelease(s), 0);
    char c;
    EXPECT_EQ(Jstream_read(s, &c, 1), -1);  // an empty file ends at once
    EXPECT_EQ(Jstream_eof(s), 1);
    EXPECT_EQ(Jstream_error(s), 0);
    Jstream_release(s);
    // The descriptor is still the caller's, so the test closes it itself; the creation with the
    // stale number below relies on that close.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
    EXPECT_EQ(Jstream_createFd(-1, 0), nullptr);
    EXPECT_EQ(Jstream_createFd(fd, 1), nullptr);  // closed now
    EXPECT_EQ(Jstream_createFile(nullptr, 0), nullptr);
}

// A failing read (a directory) ends the stream as an error, not a clean end.
TEST(StreamEngines, ReadFailureIsAnError)
{
    for (int kind = 0; kind < 2; kind++) {
        // Opening a directory read-only succeeds and only reading from it fails, so the stream is
        // created normally and the failure comes from the engine's first read.
        int fd = open("/tmp", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        FILE *f = kind == 1 ? fdopen(fd, "rb") : nullptr;
        Jstream *s = kind == 0 ? Jstream_createFd(fd, 0) : Jstream_createFile(f, 0);
        ASSERT_NE(s, nullptr);
        Jstream_setAutoRelease(s, 1);
        char c;
        EXPECT_EQ(Jstream_read(s, &c, 1), -1) << kind;
        // The end flag accompanies the error, so a loop that tests only Jstream_eof stops as well.
        EXPECT_EQ(Jstream_eof(s), 1);
        EXPECT_EQ(Jstream_error(s), 1) << kind;
        Jstream_release(s);
    }
}

TEST(StreamEngines, DescriptorAndFileWrite)
{
    std::string content = pattern(100000);
    for (int kind = 0; kind < 2; kind++) {
        TempFile file("");
        int fd = open(file.path.c_str(), O_WRONLY | O_TRUNC);
        FILE *f = kind == 1 ? fdopen(fd, "wb") : nullptr;
        Jstream *s = kind == 0 ? Jstream_createFd(fd, 1) : Jstream_createFile(f, 1);
        ASSERT_NE(s, nullptr);
        // Ten bytes fit in the write cache, while the 99990 that follow exceed its 32768-byte
        // default. The pair checks that cached bytes reach the file ahead of the large write.
        EXPECT_EQ(Jstream_write(s, content.data(), 10), 10);
        EXPECT_EQ(Jstream_write(s, content.data() + 10, content.size() - 10),
                  static_cast<int64_t>(content.size() - 10));
        EXPECT_EQ(Jstream_flush(s), 0);
        Jstream_setAutoRelease(s, 1);
        EXPECT_EQ(Jstream_release(s), 0);
        // Read back through a new descriptor after the release has closed the writer, so no bytes
        // can still be waiting in the stream's cache or the FILE's own buffer.
        int in = open(file.path.c_str(), O_RDONLY);
        Jstream *r = Jstream_createFd(in, 0);
        Jstream_setAutoRelease(r, 1);
        EXPECT_EQ(drain(r), content) << kind;
        Jstream_release(r);
    }
}

// A full device refuses the bytes: the flush says so, and so does the
// release that drops the last reference.
TEST(StreamEngines, FullDeviceFlushFails)
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // One mebibyte is far beyond the write cache, so the engine meets the failure during the write
    // itself. That write's count is left unchecked, as it may include bytes that were cached
    // before the device refused them.
    std::vector<char> block(1 << 20, 'x');
    Jstream *s = Jstream_createFd(fd, 1);
    Jstream_write(s, block.data(), block.size());
    EXPECT_EQ(Jstream_flush(s), -1);
    EXPECT_EQ(Jstream_error(s), 1);
    EXPECT_EQ(Jstream_release(s), -1);

    // The same descriptor serves again: the first stream had no auto-release, so its release left
    // fd open.
    Jstream *small = Jstream_createFd(fd, 1);
    EXPECT_EQ(Jstream_write(small, "0123456789", 10), 10);  // cached
    EXPECT_EQ(Jstream_flush(small), -1);
    Jstream_release(small);
    close(fd);
}

TEST(StreamEngines, BufferStreamAppends)
{
    std::string content = pattern(100);
    for (bool viaRelease : {false, true}) {
        Jbuffer *buffer = Jbuffer_create();
        Jstream *s = Jstream_createBuffer(buffer);
        EXPECT_EQ(Jstream_write(s, content.data(), 100), 100);
        // The 100 bytes are still in the stream's write cache; the buffer receives them at the
        // flush or release.
        EXPECT_EQ(Jbuffer_length(buffer), 0u);
        if (viaRelease) {
            Jstream_release(s);
        } else {
            EXPECT_EQ(Jstream_flush(s), 0);
        }
        size_t length = 0;
        char *bytes = Jbuffer_get(buffer, &length);
        EXPECT_EQ(std::string(bytes, length), content);
        if (!viaRelease) {
            // In the flush case the stream still holds its reference to the buffer, so it must go
            // before the sharing check below.
            Jstream_release(s);
        }
        EXPECT_EQ(Jbuffer_isshared(buffer), 0);  // the stream gave its reference back
        Jbuffer_release(buffer);
    }
}

TEST(StreamBase64, PublishedVectors)
{
    // Decoded lengths 0 to 6 cover groups with two, one and no padding characters. In "Zg==", Z is
    // 25 (011001) and g is 32 (100000); the first eight bits, 01100110, are 'f' and the other four
    // are dropped.
    const struct {
        const char *text;
        const char *bytes;
    } rows[] = {
        {"", ""},           {"Zg==", "f"},         {"Zm8=", "fo"},
        {"Zm9v", "foo"},    {"Zm9vYg==", "foob"},  {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
    };
    for (const auto &row : rows) {
        // Starts as true so that the check fails unless decode stores a result.
        bool error = true;
        EXPECT_EQ(decode(row.text, &error), row.bytes) << row.text;
        EXPECT_FALSE(error) << row.text;
    }
}

TEST(StreamBase64, AlphabetPaddingAndErrors)
{
    // Bytes decoded before an error are kept: "aGVs*bG8=" still yields "hel". A final group needs
    // two values to make a byte, since one carries six bits, so "Zm9vY" fails after "foo" while
    // "Zm9vYg" gives "foob". In "PDw-" the values 15, 3, 48 and 62 join to the bytes 3C 3C 3E,
    // "<<>".
    const struct {
        std::string text;
        std::string bytes;
        bool error;
    } rows[] = {
        {"aGVsbG8=", "hello", false},
        {"aGVs bG8h\nIQ==", "hello!!", false},  // white space skipped
        {"aGVs*bG8=", "hel", true},             // outside the alphabet
        {"PDw-", "<<>", false},                 // URL-safe 62
        {"PDw+", "<<>", false},
        {"P__=", "?\xff", false},               // URL-safe 63
        {"P//=", "?\xff", false},
        {"P,,=", "?\xff", false},
        {"Zg", "f", false},                     // unpadded final groups decode
        {"Zm8", "fo", false},
        {"Zm9vYg", "foob", false},
        {"Zm9vY", "foo", true},                 // a lone value cannot
        {"=Zg", "", true},                      // padding opens no group
        {"Zm9vZ=", "foo", true},
        {"Zm9v\x01", "foo", true},              // control byte
        {"Zm9v\xc3\xa9", "foo", true},          // non-ASCII
        {"Zg==Zm8=", "f", false},               // the first padding ends the data
        {" \t\r\n\v\f", "", false},
    };
    for (const auto &row : rows) {
        bool error = false;
        EXPECT_EQ(decode(row.text, &error), row.bytes) << row.text;
        EXPECT_EQ(error, row.error) << row.text;
    }
}

// Where the decoder leaves its source: just after the byte that stopped it.
TEST(StreamBase64, SourcePosition)
{
    // Only the first '=' is consumed, so the "==" ending leaves one behind. An invalid character
    // is consumed as well: after '*' the source continues at "bG8=".
    const struct {
        const char *text;
        const char *left;
    } rows[] = {
        {"aGVsbG8=", ""},
        {"aGVs bG8h\nIQ==", "="},
        {"aGVs*bG8=", "bG8="},
    };
    for (const auto &row : rows) {
        size_t length = strlen(row.text);
        // Unlike in decode, the source reference is kept until the end, because the test reads on
        // from the source after the decoder has stopped.
        Jstream *source = Jstream_createMemory(row.text, length);
        Jstream *s = Jstream_createBase64(source);
        drain(s);
        char rest[32];
        int64_t n = Jstream_read(source, rest, sizeof rest);
        // A source at its end returns -1, which must not become a string length; it counts as
        // nothing left.
        EXPECT_EQ(n > 0 ? std::string(rest, static_cast<size_t>(n)) : std::string(), row.left)
            << row.text;
        Jstream_release(s);
        Jstream_release(source);
    }
}

TEST(StreamBase64, GroupWaitsForRoom)
{
    // One group that decodes to the three bytes "hel", one more than the room of two offered by
    // each call.
    Jstream *source = Jstream_createMemory("aGVs", 4);
    Jfilter *filter = Jfilter_createBase64(source);
    Jstream_release(source);
    char out[2];
    // Zero means no bytes this time, not the end; the end is -1. The group is then handed out as
    // two bytes and one, with nothing lost.
    EXPECT_EQ(Jfilter_read(filter, out, 2, 2), 0);
    EXPECT_EQ(Jfilter_read(filter, out, 2, 2), 2);
    EXPECT_EQ(std::string(out, 2), "he");
    EXPECT_EQ(Jfilter_read(filter, out, 2, 2), 1);
    EXPECT_EQ(out[0], 'l');
    EXPECT_EQ(Jfilter_read(filter, out, 2, 2), -1);
    Jfilter_release(filter);
}

TEST(StreamBase64, FilterBasics)
{
    EXPECT_EQ(Jfilter_createBase64(nullptr), nullptr);
    EXPECT_EQ(Jstream_createBase64(nullptr), nullptr);
    EXPECT_EQ(Jstream_createFilter(nullptr), nullptr);
    EXPECT_EQ(Jfilter_read(nullptr, nullptr, 1, 1), -1);
    // A filter without a read function can still be created; reading it, directly or through a
    // stream, reports the end.
    Jfilter *bare = Jfilter_create(nullptr, nullptr);
    EXPECT_EQ(Jfilter_read(bare, nullptr, 1, 1), -1);
    Jstream *s = Jstream_createFilter(bare);
    Jfilter_release(bare);
    char c;
    EXPECT_EQ(Jstream_read(s, &c, 1), -1);
    Jstream_release(s);

    // Skipping through a filter without a skip function reads and drops.
    std::string text = "Zm9vYmFyZm9vYmFy";
    Jstream *source = Jstream_createMemory(text.data(), text.size());
    Jstream *b = Jstream_createBase64(source);
    Jstream_release(source);
    // The count is in decoded bytes, not base64 characters. The text decodes to "foobarfoobar",
    // and seven is not a multiple of three, so the skip ends inside the third group, whose
    // remaining "oo" must still be delivered.
    EXPECT_EQ(Jstream_skip(b, 7), 7u);
    EXPECT_EQ(drain(b), "oobar");
    Jstream_release(b);
}

namespace {

// A readable engine of its own over a string: the kind other layers build.
struct StringEngine {
    std::string bytes;
    size_t at = 0;
};

// Returns what is left when that is less than count, and JSTREAM_END once nothing is. at never
// passes the size, so the subtraction cannot wrap.
int64_t readString(Jstream *s, void *buffer, int64_t count, int64_t)
{
    auto *e = static_cast<StringEngine *>(Jstream_getEngine(s));
    if (e->at >= e->bytes.size()) {
        return JSTREAM_END;
    }
    size_t n = std::min(static_cast<size_t>(count), e->bytes.size() - e->at);
    memcpy(buffer, e->bytes.data() + e->at, n);
    e->at += n;
    return static_cast<int64_t>(n);
}

// The stream owns its engine: this deletes the object allocated with new where the stream is
// created, so the engine must not be used after the close.
int closeString(Jstream *s)
{
    delete static_cast<StringEngine *>(Jstream_getEngine(s));
    return 0;
}

} // namespace

// Reaching the length limit sets the end flag on every kind of stream, so a
// loop on Jstream_eof ends after exactly the limited bytes.
TEST(StreamEngines, LengthLimitSetsEnd)
{
    std::string content = pattern(5000);
    std::string encoded;
    {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Encodes whole triples only, so no padding is needed. Of the 5000 bytes the last two are
        // left out, which is harmless while the Base64 limit stays below 4998.
        for (size_t i = 0; i + 3 <= content.size(); i += 3) {
            // The casts stop a negative char from being sign-extended over the bits of its
            // neighbours.
            uint32_t v = (static_cast<uint8_t>(content[i]) << 16) |
                         (static_cast<uint8_t>(content[i + 1]) << 8) | static_cast<uint8_t>(content[i + 2]);
            // Takes the highest six bits first. The leading bytes 0, 131 and 6 form 0x008306,
            // which splits into 0, 8, 12 and 6 and is written as "AIMG".
            for (int k = 3; k >= 0; k--) {
                encoded += alphabet[(v >> (6 * k)) & 63];
            }
        }
    }
    TempFile file(content);
    enum Kind { Memory, Fd, File, Base64, Custom };
    struct Row {
        // The source line of the row, put in the trace so that a failure names the table entry it
        // came from.
        int line;
        Kind kind;
        uint64_t limit;
        size_t piece;  // bytes asked for per read (1: through Jstream_getc)
    };
    const Row rows[] = {
        {__LINE__, Memory, 10, 3},
        {__LINE__, Memory, 10, 1},
        {__LINE__, Memory, 0, 4},      // a zero limit ends at once
        {__LINE__, Fd, 10, 3},
        {__LINE__, Fd, 4000, 1000},    // limit inside the second cache fill
        {__LINE__, File, 10, 1},
        {__LINE__, File, 100, 7},
        {__LINE__, Base64, 10, 3},
        {__LINE__, Custom, 10, 4},
        {__LINE__, Custom, 100, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        Jstream *s = nullptr;
        int fd = -1;
        switch (row.kind) {
        case Memory:
            s = Jstream_createMemory(content.data(), content.size());
            break;
        case Fd:
            fd = open(file.path.c_str(), O_RDONLY);
            s = Jstream_createFd(fd, 0);
            // Smaller than the 5000-byte file, so a single cache fill cannot hold all of it.
            Jstream_setCacheSize(s, 1024);
            break;
        case File:
            s = Jstream_createFile(fopen(file.path.c_str(), "rb"), 0);
            break;
        // The braces give source its own scope; without them the jump to the next case would cross
        // its initialization, which C++ rejects.
        case Base64: {
            Jstream *source = Jstream_createMemory(encoded.data(), encoded.size());
            s = Jstream_createBase64(source);
            Jstream_release(source);
            break;
        }
        case Custom:
            s = Jstream_createReadable("string", new StringEngine{content, 0}, readString, nullptr, closeString);
            break;
        }
        ASSERT_NE(s, nullptr);
        // Nothing else closes the descriptor and the FILE opened above, so the stream has to do it
        // at release.
        Jstream_setAutoRelease(s, 1);
        Jstream_setLength(s, row.limit);
        std::string got;
        // The guard keeps a stream that never sets its end flag from hanging the test; the check
        // after the loop then fails instead. Reads that return nothing are tolerated and add no
        // bytes.
        for (int guard = 0; !Jstream_eof(s) && guard < 20000; guard++) {
            if (row.piece == 1) {
                int c = Jstream_getc(s);
                if (c >= 0) {
                    got += static_cast<char>(c);
                }
            } else {
                // Must hold the largest piece in the table, which is 1000.
                char buffer[1000];
                int64_t n = Jstream_read(s, buffer, row.piece);
                if (n > 0) {
                    got.append(buffer, static_cast<size_t>(n));
                }
            }
        }
        EXPECT_EQ(Jstream_eof(s), 1);
        EXPECT_EQ(got, content.substr(0, row.limit));
        EXPECT_EQ(Jstream_error(s), 0);
        // Lifting the limit reads on.
        Jstream_resetLength(s);
        char c;
        // content[row.limit] exists only when the limit lies inside the content.
        if (row.limit < content.size()) {
            // Removing the limit must clear the end flag by itself, before another read is tried.
            EXPECT_EQ(Jstream_eof(s), 0);
            EXPECT_EQ(Jstream_read(s, &c, 1), 1);
            // With a limit of 10 the next byte is content[10], so stopping at the limit neither
            // lost nor repeated a byte.
            EXPECT_EQ(c, content[row.limit]);
        }
        Jstream_release(s);
    }
}
