// Streams over Tcl channels and Tcl channels over streams: channel names,
// reading and writing through both adapters, a 3 MB file read exactly and
// seeked, read-only and write-only ends, options, file events and closing.
#include "jovtcl/jovtcl.h"
#include "jovsal.h"

#include <gtest/gtest.h>

#include <random>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exercises the two adapters in both directions against an in-process interpreter. One pair of
// tests wraps a Jstream as a Tcl channel, registers it and drives it with scripts; the other pair
// wraps a Tcl channel as a Jstream and drives it with Jstream calls. This wrapper ties an
// interpreter's life to a test's scope, and eval folds failure into the returned string, so a
// single comparison checks both the outcome and the text. Ownership is part of what is tested:
// releases and closes are placed so that the other side still has to work afterwards.
struct Interp {
    Tcl_Interp *interp;
    Interp() : interp(Tcl_CreateInterp()) {}
    ~Interp() { Tcl_DeleteInterp(interp); }
    operator Tcl_Interp *() const { return interp; }
    /* The result of a script; "ERROR: message" when it failed. */
    std::string eval(const std::string &script)
    {
        int rc = Tcl_Eval(interp, script.c_str());
        std::string result = Tcl_GetStringResult(interp);
        return rc == TCL_OK ? result : "ERROR: " + result;
    }
};

// The mt19937 sequence is fixed by the C++ standard, so a given seed yields the same bytes in
// every run and a failure can be repeated.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v) {
        b = static_cast<unsigned char>(rng());
    }
    return v;
}

std::string tempFile(const std::vector<unsigned char> &bytes)
{
    // mkstemp overwrites the six X characters in place, so the string has to be writable and holds
    // the real path afterwards. The caller unlinks the file.
    std::string path = "/tmp/jovtcl-chan-XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

} // namespace

// Runs first: the first two channels of the process are jstream0 and jstream1.
TEST(JovtclChannels, StreamChannelsReadAndName)
{
    Tcl_FindExecutable(nullptr);
    Interp tcl;
    const char text[] = "hello\nworld\n";
    // Leaving out the terminating zero gives 12 bytes; the second stream gets the first 5, "hello"
    // without a newline.
    Jstream *a = Jstream_createMemory(text, sizeof text - 1);
    Jstream *b = Jstream_createMemory(text, 5);
    Tcl_Channel ca = Jovtcl_createStreamChannel(nullptr, a);
    Tcl_Channel cb = Jovtcl_createStreamChannel(tcl, b);
    Jstream_release(a); // the channels hold their own references
    Jstream_release(b);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_STREQ(Tcl_GetChannelName(ca), "jstream0");
    EXPECT_STREQ(Tcl_GetChannelName(cb), "jstream1");
    // Registration makes the channels reachable by name from scripts, so it has to precede the
    // first eval.
    Tcl_RegisterChannel(tcl, ca);
    Tcl_RegisterChannel(tcl, cb);
    EXPECT_EQ(tcl.eval("fconfigure jstream0 -translation binary; gets jstream0"), "hello");
    EXPECT_EQ(tcl.eval("read jstream0"), "world\n");
    EXPECT_EQ(tcl.eval("eof jstream0"), "1");
    // "hello\n" takes offsets 0 to 5, so offset 6 is the "w". In the next check, 2 back from the
    // end of 12 is offset 10, which leaves "d\n".
    EXPECT_EQ(tcl.eval("seek jstream0 6; read jstream0 3"), "wor");
    EXPECT_EQ(tcl.eval("seek jstream0 -2 end; read jstream0"), "d\n");
    EXPECT_EQ(tcl.eval("seek jstream0 0; tell jstream0"), "0");
    EXPECT_EQ(tcl.eval("fconfigure jstream0 -buffering"), "none");
    EXPECT_EQ(tcl.eval("fconfigure jstream0 -blocking"), "0");
    EXPECT_EQ(tcl.eval("fconfigure jstream0 -foo"),
              "ERROR: bad option \"-foo\": should be one of -blocking, -buffering, -buffersize, "
              "-encoding, -eofchar, or -translation");
    // Writing to a read-only stream fails with EINVAL.
    EXPECT_EQ(tcl.eval("puts -nonewline jstream1 abc"),
              "ERROR: error writing \"jstream1\": invalid argument");
    // The refused write must not have disturbed the read side.
    EXPECT_EQ(tcl.eval("read jstream1"), "hello");
    // A readable file event fires, as for a plain file.
    EXPECT_EQ(tcl.eval("seek jstream0 0; set got {}\n"
                       "fileevent jstream0 readable {lappend got [gets jstream0]; "
                       "if {[eof jstream0]} {fileevent jstream0 readable {}; set done 1}}\n"
                       "after 5000 {set done timeout}; vwait done; set got"),
              "hello world {}");
    EXPECT_EQ(tcl.eval("close jstream0; close jstream1"), "");
}

TEST(JovtclChannels, WritableStreamChannel)
{
    Interp tcl;
    Jbuffer *buffer = Jbuffer_create();
    Jstream *w = Jstream_createBuffer(buffer);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(Jstream_isWritable(w), 1);
    Tcl_Channel c = Jovtcl_createStreamChannel(tcl, w);
    ASSERT_NE(c, nullptr);
    Tcl_RegisterChannel(tcl, c);
    // The name is asked for, not written out, because its number depends on the channels created
    // before this test.
    std::string name = Tcl_GetChannelName(c);
    EXPECT_EQ(tcl.eval("puts -nonewline " + name + " {written bytes}; flush " + name), "");
    EXPECT_EQ(tcl.eval("close " + name), "");
    // The test's own reference outlives the script's close, so w is still valid here. The buffer
    // is read only after both are gone.
    Jstream_release(w);
    size_t length = 0;
    char *bytes = Jbuffer_get(buffer, &length);
    EXPECT_EQ(std::string(bytes, length), "written bytes");
    Jbuffer_release(buffer);

    EXPECT_EQ(Jovtcl_createStreamChannel(tcl, nullptr), nullptr);
    Jstream *neither = Jstream_create("none", nullptr, nullptr);
    EXPECT_EQ(Jovtcl_createStreamChannel(tcl, neither), nullptr);
    Jstream_release(neither);
}

TEST(JovtclChannels, ChannelStreamReadsFileAndSeeks)
{
    Interp tcl;
    std::vector<unsigned char> data = randomBytes(3 * 1024 * 1024, 1);
    std::string path = tempFile(data);
    Tcl_Channel channel = Tcl_OpenFileChannel(nullptr, path.c_str(), "r", 0);
    ASSERT_NE(channel, nullptr);
    // Without binary translation, Tcl could convert line ends and encodings, and random bytes
    // would not come back unchanged.
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    Jstream *s = Jovtcl_createChannelStream(channel, 0);
    ASSERT_NE(s, nullptr);
    Jstream_setAutoRelease(s, 1);
    EXPECT_EQ(Jstream_isReadable(s), 1);
    std::vector<unsigned char> got;
    // The size does not divide the file: 3145728 bytes are 44 chunks of 70000 and a rest of 65728,
    // so a short last read is covered.
    std::vector<unsigned char> chunk(70000);
    for (;;) {
        int64_t n = Jstream_read(s, chunk.data(), chunk.size());
        // Only a negative count ends the loop, so the end of the data has to be reported that way.
        // The error check after the loop tells a plain end from a failure.
        if (n < 0) {
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(Jstream_error(s), 0);

    // Seeking starts from a stream that has already hit its end, so this also shows that reading
    // can resume.
    ASSERT_EQ(Jstream_seek(s, 1000000), 0);
    unsigned char sixteen[16];
    ASSERT_EQ(Jstream_read(s, sixteen, 16), 16);
    EXPECT_EQ(memcmp(sixteen, data.data() + 1000000, 16), 0);
    EXPECT_EQ(Jstream_rewind(s), 0);
    ASSERT_EQ(Jstream_read(s, sixteen, 16), 16);
    EXPECT_EQ(memcmp(sixteen, data.data(), 16), 0);
    EXPECT_EQ(Jstream_release(s), 0); // auto-release closes the channel too
    unlink(path.c_str());
    EXPECT_EQ(Jovtcl_createChannelStream(nullptr, 0), nullptr);
}

TEST(JovtclChannels, ChannelStreamWritesAndLeavesChannelOpen)
{
    Interp tcl;
    std::string path = tempFile({});
    EXPECT_EQ(tcl.eval("set f [open " + path + " w]; fconfigure $f -translation binary"), "");
    // The script's variable f holds the channel name, which leads to the same channel object the
    // script uses.
    Tcl_Channel channel = Tcl_GetChannel(tcl, Tcl_GetVar(tcl, "f", 0), nullptr);
    ASSERT_NE(channel, nullptr);
    Jstream *s = Jovtcl_createChannelStream(channel, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Jstream_write(s, "0123456789", 10), 10);
    Jstream_release(s); // no auto-release: the script's channel stays open
    // The X must land right after the ten bytes, which shows that both writers share one channel
    // and position. Closing $f flushes it before the file is opened again.
    EXPECT_EQ(tcl.eval("puts -nonewline $f X; close $f; set g [open " + path +
                       " rb]; set d [read $g]; close $g; set d"),
              "0123456789X");
    unlink(path.c_str());
}
